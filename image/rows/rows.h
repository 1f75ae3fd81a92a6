// The rows: each stored row, turned into the output format by the pixel
// table, goes to its place in the output, top first or bottom first as
// asked, turned round where the file stores its columns right to left, at
// the caller's stride.
//
// Rows are converted into a buffer of a few rows that stays in the first-
// level cache and copied out from there: the conversion's loads and stores
// then stay in the cache, and the output is written once, by a copy whose
// long runs of stores the C library makes as fast as memory takes them.
// Rows of a file stored bottom first that go to the output top first are
// converted into the buffer last first, so that they lie in it as in the
// output and go out in one copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/read.h"

#include "bytes/buffer.h"
#include "format/format.h"
#include "pixels/colour_map.h"
#include "pixels/pixels.h"

namespace targa::detail {

class RowWriter {
 public:
  // `lookup` is the colour map in the output format for every value an
  // index can take, for colour-mapped files (see build_lookup), or as red,
  // green, blue, alpha for indexed output. `step` is done to the pixels of
  // other files; it and format.zero_check take each row through a staging
  // row of blue, green, red, alpha.
  RowWriter(const Format& format, const ImageInfo& info, RowOrder rows, std::uint8_t* pixels, std::size_t stride,
            const std::uint8_t* lookup, pixels::AlphaStep step = pixels::AlphaStep::none);

  // Whether the pixel table has a kernel for the file's kind and the
  // output format asked for, and the staging row, where one is needed, its
  // memory.
  bool has_kernel() const {
    return map_ != nullptr || copy_ || (convert_ != nullptr && (to_staging_ == nullptr || staging_));
  }

  // Writes stored row `row` (0 = the first in the file) from `in`.
  void write(std::size_t row, const std::uint8_t* in) const;

  // Writes `count` stored rows from `row` on, the first at `in` and each
  // next in_stride bytes after the last.
  void write_rows(std::size_t row, const std::uint8_t* in, std::size_t in_stride, std::size_t count) const;

  // Whether stored pixels of `source` may be decoded from run-length packets
  // straight into the output format (packets::decodes_into), and if so
  // that format: there is no alpha step and no check of the alpha, and the
  // file is not colour-mapped. Rows so decoded go to place_rows.
  bool takes_output_format(pixels::Source source, pixels::Target& target) const;

  // Places `count` rows already in the output format from `row` on, the
  // first at `rows` and each next a row's output bytes after the last. The
  // rows may be turned round in place.
  void place_rows(std::size_t row, std::uint8_t* rows, std::size_t count) const;

  // Where row `row` (0 = the first in the file) of the output format goes,
  // for packets decoded straight into the output; null where the rows must
  // be turned round, and so go through place_rows.
  std::uint8_t* row_in_place(std::size_t row) const { return reverse_ ? nullptr : output_row(row); }

  // Whether a row written so far had an alpha other than 0 (looked at only
  // where format.zero_check is set).
  bool saw_alpha() const { return saw_alpha_; }

 private:
  void reverse_pixels(std::uint8_t* row) const;
  // Converts one stored row into `out`, turned round where it must be.
  void convert_row(const std::uint8_t* in, std::uint8_t* out) const;
  std::uint8_t* output_row(std::size_t row) const { return pixels_ + (flip_ ? height_ - 1 - row : row) * stride_; }

  std::size_t width_;
  std::size_t height_;
  std::uint8_t* pixels_;
  std::size_t stride_;
  std::size_t out_pixel_bytes_;
  std::size_t out_row_bytes_;
  bool reverse_;
  bool flip_ = false;
  bool copy_ = false;  // indices, or stored output, as they are
  pixels::ConvertRow convert_ = nullptr;
  pixels::MapRow map_ = nullptr;
  const std::uint8_t* lookup_;
  // For map_, where it takes the map as byte planes or as a table of index
  // pairs: those.
  Buffer planes_;
  bool has_target_ = false;
  pixels::Target target_{};
  // The staged path: to blue, green, red, alpha, the step, then convert_.
  pixels::ConvertRow to_staging_ = nullptr;
  pixels::AlphaStep step_ = pixels::AlphaStep::none;
  bool zero_check_ = false;
  Buffer staging_;
  // The rows converted before they are copied out: room for rows_held_
  // rows, none where a row is too wide for it (rows are then converted
  // straight into the output).
  Scratch rows_;
  std::size_t rows_held_ = 0;
  mutable bool saw_alpha_ = false;
};

// The pixel table's output format for a public one; false for indexed
// output, a copy of the stored indices.
bool table_target(PixelFormat format, pixels::Target& target);

}  // namespace targa::detail
