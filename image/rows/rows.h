// The rows: each stored row, turned into the output format by the pixel
// table, goes to its place in the output, top first or bottom first as
// asked, turned round where the file stores its columns right to left, at
// the caller's stride.
#pragma once

#include <cstddef>
#include <cstdint>

#include <targa/read.h>

#include "format/format.h"
#include "pixels/pixels.h"

namespace targa::detail {

class RowWriter {
 public:
  // `lookup` is the colour map as red, green, blue, alpha for every value
  // an index can take, for colour-mapped files (see build_lookup).
  RowWriter(const Format& format, const ImageInfo& info, RowOrder rows, std::uint8_t* pixels, std::size_t stride,
            const std::uint8_t* lookup);

  // Whether the pixel table has a kernel for the file's kind and the
  // output format asked for.
  bool has_kernel() const { return map_ != nullptr || convert_ != nullptr || copy_; }

  // Writes stored row `row` (0 = the first in the file) from `in`.
  void write(std::size_t row, const std::uint8_t* in) const;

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
};

// Reverses the order of `rows` rows of row_bytes bytes in place.
void flip_rows(std::uint8_t* pixels, std::size_t row_bytes, std::size_t rows);

}  // namespace targa::detail
