/*
 * Formats printf-style text into text_, cut to fit capacity, and hands code back.
 */
#include "targa_reason.h"

#include <cstdarg>
#include <cstdio>

int TargaReason::set(int code, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text_, capacity, format, arguments);
  va_end(arguments);
  return code;
}
