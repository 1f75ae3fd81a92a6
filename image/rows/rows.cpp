// Placing rows: orientation, stride, and right-to-left columns.
#include "rows/rows.h"

#include <algorithm>
#include <cstring>

#include "kernels.h"
#include "packets/decode.h"
#include "pixels_convert_api.h"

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
    // Premultiplied output is the straight format's, its colours stepped
    // by the alpha step on the way.
    case PixelFormat::rgba_premultiplied: target = pixels::Target::rgba; return true;
    case PixelFormat::bgra_premultiplied: target = pixels::Target::bgra; return true;
    case PixelFormat::grey_alpha_premultiplied: target = pixels::Target::grey_alpha; return true;
  }
  return false;
}

namespace {

// The rows converted at a time are held in this much memory: with the rows
// they are converted from, it stays in the first-level cache (48 KiB on
// the machines of the benchmarks' figures), and each copy out is long
// enough for the C library's fastest copy.
constexpr std::size_t rows_buffer_bytes = std::size_t{16} << 10;

// The table of index pairs takes 512 KiB to make, about what looking up
// half a million pixels two at a time saves; it is made for images of
// twice that.
constexpr std::size_t pairs_worth = std::size_t{1} << 20;

}  // namespace

RowWriter::RowWriter(const Format& format, const ImageInfo& info, RowOrder rows, std::uint8_t* pixels,
                     std::size_t stride, const std::uint8_t* lookup, pixels::AlphaStep step)
    : width_(static_cast<std::size_t>(info.width)),
      height_(static_cast<std::size_t>(info.height)),
      pixels_(pixels),
      stride_(stride),
      out_pixel_bytes_(format_row(static_cast<int>(info.format))->bytes),
      out_row_bytes_(width_ * out_pixel_bytes_),
      reverse_(format.header.right_to_left()),
      lookup_(lookup) {
  // Stored row r is image row r when the file is stored top first, and
  // output row r when the output is wanted the same way round.
  flip_ = format.header.top_to_bottom() != (rows == RowOrder::top_first);
  const pixels::Table& table = best_kernels().pixels;
  has_target_ = table_target(info.format, target_);
  if (format.colour_mapped) {
    // The colour map's entries have had the alpha's work done already.
    if (!has_target_) {
      copy_ = format.pixel_bytes == 1;
    } else {
      map_ = table.map(format.pixel_bytes, pixels::target_bytes(target_));
      // The planes or the pairs are made once for the whole image; without
      // memory for them, the entries are looked up as they are.
      const bool four_byte_entries = format.pixel_bytes == 1 && pixels::target_bytes(target_) == 4;
      const std::size_t image_pixels = width_ * height_;
      if (four_byte_entries && table.map8_planes4 != nullptr) {
        planes_ = allocate_buffer(pixels::map_planes_bytes);
        if (planes_) {
          pixels::make_map_planes(lookup, planes_.get());
          map_ = table.map8_planes4;
          lookup_ = planes_.get();
        }
      } else if (four_byte_entries && table.map8_pairs4 != nullptr && image_pixels >= pairs_worth) {
        planes_ = allocate_buffer(pixels::map_pairs_bytes);
        if (planes_) {
          pixels::make_map_pairs(lookup, planes_.get());
          map_ = table.map8_pairs4;
          lookup_ = planes_.get();
        }
      }
    }
  } else if (has_target_) {
    if (step == pixels::AlphaStep::none && !format.zero_check) {
      convert_ = table.row(format.source, target_);
    } else {
      to_staging_ = table.row(format.source, pixels::Target::bgra);
      convert_ = table.row(pixels::Source::bgra32, target_);
      step_ = step;
      zero_check_ = format.zero_check;
      staging_ = allocate_buffer(width_ * 4);
    }
  }
  // Without memory for the rows, or for rows too wide for it, rows are
  // converted straight into the output.
  if (out_row_bytes_ != 0 && out_row_bytes_ <= rows_buffer_bytes) {
    rows_ = Scratch(Scratch::rows, rows_buffer_bytes);
    if (rows_) rows_held_ = rows_buffer_bytes / out_row_bytes_;
  }
}

void RowWriter::convert_row(const std::uint8_t* in, std::uint8_t* out) const {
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

void RowWriter::write(std::size_t row, const std::uint8_t* in) const { write_rows(row, in, 0, 1); }

void RowWriter::write_rows(std::size_t row, const std::uint8_t* in, std::size_t in_stride, std::size_t count) const {
  if (rows_held_ == 0) {
    for (std::size_t i = 0; i < count; ++i) convert_row(in + i * in_stride, output_row(row + i));
    return;
  }
  std::uint8_t* held = rows_.get();
  while (count > 0) {
    const std::size_t n = std::min(count, rows_held_);
    // Flipped rows go into the buffer last first, as they lie in the output.
    for (std::size_t i = 0; i < n; ++i) {
      convert_row(in + i * in_stride, held + (flip_ ? n - 1 - i : i) * out_row_bytes_);
    }
    std::uint8_t* first = output_row(flip_ ? row + n - 1 : row);
    if (stride_ == out_row_bytes_) {
      std::memcpy(first, held, n * out_row_bytes_);
    } else {
      for (std::size_t i = 0; i < n; ++i) std::memcpy(first + i * stride_, held + i * out_row_bytes_, out_row_bytes_);
    }
    row += n;
    in += n * in_stride;
    count -= n;
  }
}

bool RowWriter::takes_output_format(pixels::Source source, pixels::Target& target) const {
  if (!has_target_ || map_ != nullptr || copy_ || to_staging_ != nullptr || convert_ == nullptr) return false;
  if (!packets::decodes_into(source, target_)) return false;
  target = target_;
  return true;
}

void RowWriter::place_rows(std::size_t row, std::uint8_t* rows, std::size_t count) const {
  for (std::size_t i = 0; i < count; ++i, rows += out_row_bytes_) {
    if (reverse_) reverse_pixels(rows);
    std::memcpy(output_row(row + i), rows, out_row_bytes_);
  }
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

}  // namespace targa::detail
