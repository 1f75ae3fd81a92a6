/*
 * Formats a reason into TargaReason's own buffer, at most 255 characters and a zero, and hands
 * back the code.
 */
#include "format/reason.h"

#include <cstdarg>
#include <cstdio>

namespace targa::detail {

int TargaReason::set(int code, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text_, capacity, format, arguments);
  va_end(arguments);
  return code;
}

}  // namespace targa::detail
