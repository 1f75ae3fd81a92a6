// The rows: each stored row, turned into the output format by the pixel
// table, goes to its place in the output, top first or bottom first as
// asked, turned round where the file stores its columns right to left, at
// the caller's stride.
#pragma once

#include <cstddef>
#include <cstdint>

#include <targa/read.h>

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

  // Whether a row written so far had an alpha other than 0 (looked at only
  // where format.zero_check is set).
  bool saw_alpha() const { return saw_alpha_; }

 private:
  void reverse_pixels(std::uint8_t* row) const;

  std::size_t width_;
  std::size_t height_;
  std::uint8_t* pixels_;
  std::size_t stride_;
  std::size_t out_pixel_bytes_;
  bool reverse_;
  bool flip_ = false;
  bool copy_ = false;  // indices, as they are
  pixels::ConvertRow convert_ = nullptr;
  pixels::MapRow map_ = nullptr;
  const std::uint8_t* lookup_;
  // The staged path: to blue, green, red, alpha, the step, then convert_.
  pixels::ConvertRow to_staging_ = nullptr;
  pixels::AlphaStep step_ = pixels::AlphaStep::none;
  bool zero_check_ = false;
  Buffer staging_;
  mutable bool saw_alpha_ = false;
};

// The pixel table's output format for a public one; false for indexed
// output, a copy of the stored indices.
bool table_target(PixelFormat format, pixels::Target& target);

// Reverses the order of `rows` rows of row_bytes bytes in place.
void flip_rows(std::uint8_t* pixels, std::size_t row_bytes, std::size_t rows);

}  // namespace targa::detail
