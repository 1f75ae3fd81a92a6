// The public pixel formats as the pixel table sees them, in one table: the
// C interface's targa_pixel_format (the C++ PixelFormat's values and the
// three premultiplied ones), each with its size, its alpha, how the pixel
// table reads it into a staging row and writes it back out, and how the
// writer stores it. targa_convert_rows, the encoder's postage stamp and
// the C interface's names and sizes all go by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <targa/read.h>

#include "pixels/pixels.h"

namespace targa::detail {

struct FormatRow {
  int format;          // the targa_pixel_format
  const char* name;    // as targa_pixel_format_name gives it
  std::size_t bytes;   // a pixel's
  bool alpha;          // the pixels carry alpha
  bool premultiplied;  // their colours are multiplied by it
  bool indexed;        // an index into a colour map; never converted
  // The pixel table's layout of the format: what a stored kind is written
  // into for it, and what the writer stores it from.
  pixels::Target target;
  // The kernel that reads the format into a staging row of blue, green,
  // red, alpha: table.row(staging_source, staging_target). A format whose
  // red comes first is read as the blue-first stored kind of its size into
  // the red-first layout, which is the same exchange of the first and third
  // byte.
  pixels::Source staging_source;
  pixels::Target staging_target;
  // How the writer stores it: the stored kind, the uncompressed image type
  // and the bits a stored pixel takes.
  pixels::Source stored;
  std::uint8_t image_type;
  int bits;
};

// The row of `format`, a targa_pixel_format's value; null for a value that
// names none.
const FormatRow* format_row(int format);

// Converts `rows` rows of `width` pixels from `from` to `to` through a
// staging row of blue, green, red, alpha small enough to stay in the first
// cache level, premultiplying or dividing out the colours there where one
// format is premultiplied and the other is not (a format without alpha
// counts as straight), with the kernels best_kernels() chose. Strides of 0
// are the packed rows' bytes. Returns Result::ok, or bad_arguments with
// `reason` (if not null) saying why: an indexed or unknown format, width or
// rows below 1, a null pointer, a stride below a row's bytes, rows that do
// not fit in memory at their stride, or memory that overlaps where it may
// not (the same memory is allowed where both formats take the same bytes a
// pixel and the strides are equal).
Result convert_rows(int from, const std::uint8_t* source, std::size_t source_stride, int to, std::uint8_t* target,
                    std::size_t target_stride, int width, int rows, std::string* reason = nullptr);
// The same with the kernels of `table`, for tests that compare the plain
// kernels with the vector ones.
Result convert_rows(const pixels::Table& table, int from, const std::uint8_t* source, std::size_t source_stride,
                    int to, std::uint8_t* target, std::size_t target_stride, int width, int rows,
                    std::string* reason = nullptr);

}  // namespace targa::detail
