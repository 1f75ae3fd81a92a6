// The pixel formats and the results, from one table each: the C
// interface's names for them, which the C++ face gives too.
#include <targa/targa.h>

namespace {

struct FormatRow {
  int format;
  int bytes;
  const char* name;
};

constexpr FormatRow formats[] = {
    {TARGA_FORMAT_GREY, 1, "grey"},
    {TARGA_FORMAT_GREY_ALPHA, 2, "grey_alpha"},
    {TARGA_FORMAT_RGB, 3, "rgb"},
    {TARGA_FORMAT_RGBA, 4, "rgba"},
    {TARGA_FORMAT_INDEXED, 1, "indexed"},
    {TARGA_FORMAT_BGRA, 4, "bgra"},
    {TARGA_FORMAT_BGR, 3, "bgr"},
    {TARGA_FORMAT_RGBA_PREMULTIPLIED, 4, "rgba_premultiplied"},
    {TARGA_FORMAT_BGRA_PREMULTIPLIED, 4, "bgra_premultiplied"},
    {TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED, 2, "grey_alpha_premultiplied"},
};

const FormatRow* row_of(int format) {
  for (const FormatRow& row : formats) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

// Indexed by the result's value.
constexpr const char* result_names[] = {
    "ok",          "cannot_open",   "bad_data",      "unsupported",  "too_large",
    "out_of_memory", "bad_arguments", "cannot_create", "write_failed", "buffer_too_small",
};

}  // namespace

extern "C" {

int targa_bytes_per_pixel(int format) noexcept {
  const FormatRow* row = row_of(format);
  return row != nullptr ? row->bytes : 0;
}

const char* targa_pixel_format_name(int format) noexcept {
  const FormatRow* row = row_of(format);
  return row != nullptr ? row->name : "unknown";
}

const char* targa_result_name(int result) noexcept {
  return result >= 0 && result < static_cast<int>(sizeof result_names / sizeof result_names[0]) ? result_names[result]
                                                                                              : "unknown";
}

}  // extern "C"
