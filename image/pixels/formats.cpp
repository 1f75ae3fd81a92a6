// The C interface's names and sizes of the pixel formats, from the one
// table of formats (pixels_convert_api.h), and the names of the results.
#include <targa/targa.h>

#include "pixels_convert_api.h"

namespace {

// Indexed by the result's value.
constexpr const char* result_names[] = {
    "ok",            "cannot_open",   "bad_data",      "unsupported",  "too_large",
    "out_of_memory", "bad_arguments", "cannot_create", "write_failed", "buffer_too_small",
};

}  // namespace

extern "C" {

int targa_bytes_per_pixel(int format) noexcept {
  const targa::detail::FormatRow* row = targa::detail::format_row(format);
  return row != nullptr ? static_cast<int>(row->bytes) : 0;
}

const char* targa_pixel_format_name(int format) noexcept {
  const targa::detail::FormatRow* row = targa::detail::format_row(format);
  // Stored pixels, a decoder's output only, have no fixed size, and are in
  // no table of formats the pixel table converts.
  const char* other = format == TARGA_FORMAT_STORED ? "stored" : "unknown";
  return row != nullptr ? row->name : other;
}

const char* targa_result_name(int result) noexcept {
  return result >= 0 && result < static_cast<int>(sizeof result_names / sizeof result_names[0]) ? result_names[result]
                                                                                              : "unknown";
}

}  // extern "C"
