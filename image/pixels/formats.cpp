// The output formats, from one table.
#include <targa/read.h>

namespace targa {

namespace {

struct FormatRow {
  PixelFormat format;
  int bytes;
  const char* name;
};

// Rows are found by their format field, so their order is free; the first match wins.
constexpr FormatRow formats[] = {
    {PixelFormat::grey, 1, "grey"},
    {PixelFormat::grey_alpha, 2, "grey_alpha"},
    {PixelFormat::rgb, 3, "rgb"},
    {PixelFormat::rgba, 4, "rgba"},
    {PixelFormat::indexed, 1, "indexed"},
    {PixelFormat::bgra, 4, "bgra"},
    {PixelFormat::bgr, 3, "bgr"},
};

const FormatRow* row_of(PixelFormat format) {
  for (const FormatRow& row : formats) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

}  // namespace

int bytes_per_pixel(PixelFormat format) {
  const FormatRow* row = row_of(format);
  // Zero means the format has no row, so check for it before dividing by the result.
  return row != nullptr ? row->bytes : 0;
}

const char* pixel_format_name(PixelFormat format) {
  const FormatRow* row = row_of(format);
  // Either way this is a string literal, valid for the whole run and not to be freed.
  return row != nullptr ? row->name : "unknown";
}

}  // namespace targa
