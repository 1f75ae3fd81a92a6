// Placing rows: orientation, stride, and right-to-left columns.
#include "rows/rows.h"

#include <algorithm>
#include <cstring>

#include "kernels.h"

namespace targa::detail {

// The pixel table's output format for a public one; indexed output is a
// copy of the stored indices and has none.
bool table_target(PixelFormat format, pixels::Target& target) {
  switch (format) {
    case PixelFormat::grey: target = pixels::Target::grey; return true;
    case PixelFormat::grey_alpha: target = pixels::Target::grey_alpha; return true;
    case PixelFormat::rgb: target = pixels::Target::rgb; return true;
    case PixelFormat::rgba: target = pixels::Target::rgba; return true;
    case PixelFormat::bgra: target = pixels::Target::bgra; return true;
    case PixelFormat::bgr: target = pixels::Target::bgr; return true;
    case PixelFormat::indexed: return false;
  }
  return false;
}

RowWriter::RowWriter(const Format& format, const ImageInfo& info, RowOrder rows, std::uint8_t* pixels,
                     std::size_t stride, const std::uint8_t* lookup, pixels::AlphaStep step)
    : width_(static_cast<std::size_t>(info.width)),
      height_(static_cast<std::size_t>(info.height)),
      pixels_(pixels),
      stride_(stride),
      out_pixel_bytes_(static_cast<std::size_t>(bytes_per_pixel(info.format))),
      reverse_(format.header.right_to_left()),
      lookup_(lookup) {
  // Stored row r is image row r when the file is stored top first, and
  // output row r when the output is wanted the same way round.
  flip_ = format.header.top_to_bottom() != (rows == RowOrder::top_first);
  const pixels::Table& table = best_kernels().pixels;
  pixels::Target target{};
  const bool has_target = table_target(info.format, target);
  if (format.colour_mapped) {
    // The colour map's entries have had the alpha's work done already.
    if (!has_target) {
      copy_ = format.pixel_bytes == 1;
    } else {
      map_ = table.map(format.pixel_bytes, pixels::target_bytes(target));
    }
  } else if (has_target) {
    if (step == pixels::AlphaStep::none && !format.zero_check) {
      convert_ = table.row(format.source, target);
    } else {
      to_staging_ = table.row(format.source, pixels::Target::bgra);
      convert_ = table.row(pixels::Source::bgra32, target);
      step_ = step;
      zero_check_ = format.zero_check;
      staging_ = allocate_buffer(width_ * 4);
    }
  }
}

void RowWriter::write(std::size_t row, const std::uint8_t* in) const {
  std::uint8_t* out = pixels_ + (flip_ ? height_ - 1 - row : row) * stride_;
  if (map_ != nullptr) {
    map_(in, out, width_, lookup_);
  } else if (to_staging_ != nullptr) {
    std::uint8_t* staged = staging_.get();
    to_staging_(in, staged, width_);
    if (zero_check_ && !saw_alpha_) saw_alpha_ = pixels::any_alpha(staged, width_);
    if (step_ == pixels::AlphaStep::premultiply) {
      pixels::premultiply_row(staged, width_);
    } else if (step_ == pixels::AlphaStep::unpremultiply) {
      pixels::unpremultiply_row(staged, width_);
    }
    convert_(staged, out, width_);
  } else if (convert_ != nullptr) {
    convert_(in, out, width_);
  } else {
    std::memcpy(out, in, width_);
  }
  if (reverse_) reverse_pixels(out);
}

// Columns stored right to left are turned round.
void RowWriter::reverse_pixels(std::uint8_t* row) const {
  std::uint8_t* left = row;
  std::uint8_t* right = row + (width_ - 1) * out_pixel_bytes_;
  while (left < right) {
    std::swap_ranges(left, left + out_pixel_bytes_, right);
    left += out_pixel_bytes_;
    right -= out_pixel_bytes_;
  }
}

void flip_rows(std::uint8_t* pixels, std::size_t row_bytes, std::size_t rows) {
  if (rows < 2) return;
  std::uint8_t* first = pixels;
  std::uint8_t* last = pixels + (rows - 1) * row_bytes;
  while (first < last) {
    std::swap_ranges(first, first + row_bytes, last);
    first += row_bytes;
    last -= row_bytes;
  }
}

}  // namespace targa::detail
