// The table of public pixel formats, and targa_convert_rows over the pixel
// table: any format to any other, in one kernel where there is one for the
// pair, else a staging row at a time.
#include "pixels_convert_api.h"

#include <targa/targa.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "c_structs.h"
#include "kernels.h"

namespace targa::detail {

namespace {

using pixels::Source;
using pixels::Target;

constexpr FormatRow format_rows[] = {
    {TARGA_FORMAT_GREY, "grey", 1, false, false, false, Target::grey, Source::grey8, Target::bgra, Source::grey8, 3, 8},
    {TARGA_FORMAT_GREY_ALPHA, "grey_alpha", 2, true, false, false, Target::grey_alpha, Source::grey_alpha16,
     Target::bgra, Source::grey_alpha16, 3, 16},
    {TARGA_FORMAT_RGB, "rgb", 3, false, false, false, Target::rgb, Source::bgr24, Target::rgba, Source::bgr24, 2, 24},
    {TARGA_FORMAT_RGBA, "rgba", 4, true, false, false, Target::rgba, Source::bgra32, Target::rgba, Source::bgra32, 2,
     32},
    // Indices are stored as they are given, as grey bytes are.
    {TARGA_FORMAT_INDEXED, "indexed", 1, false, false, true, Target::grey, Source::grey8, Target::bgra, Source::grey8,
     1, 8},
    {TARGA_FORMAT_BGRA, "bgra", 4, true, false, false, Target::bgra, Source::bgra32, Target::bgra, Source::bgra32, 2,
     32},
    {TARGA_FORMAT_BGR, "bgr", 3, false, false, false, Target::bgr, Source::bgr24, Target::bgra, Source::bgr24, 2, 24},
    {TARGA_FORMAT_RGBA_PREMULTIPLIED, "rgba_premultiplied", 4, true, true, false, Target::rgba, Source::bgra32,
     Target::rgba, Source::bgra32, 2, 32},
    {TARGA_FORMAT_BGRA_PREMULTIPLIED, "bgra_premultiplied", 4, true, true, false, Target::bgra, Source::bgra32,
     Target::bgra, Source::bgra32, 2, 32},
    {TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED, "grey_alpha_premultiplied", 2, true, true, false, Target::grey_alpha,
     Source::grey_alpha16, Target::bgra, Source::grey_alpha16, 3, 16},
};

// Pixels a staging row holds: 4 KiB, well within the first cache level
// beside the rows it is read from and written to.
constexpr std::size_t staging_pixels = 1024;

// The one kernel that makes `out` from `in` where the target is a colour
// format, whose bytes from the staging row's blue, green, red and alpha
// are only those bytes put in order: the staging source's kernel to the
// target, or, where `in` is staged with red and blue exchanged (rgba from
// red-first pixels read as blue-first ones), to the target with red and
// blue exchanged. Null where there is none, and the two kernels through
// the staging row are needed.
pixels::ConvertRow direct_kernel(const pixels::Table& table, const FormatRow& in, const FormatRow& out) {
  Target target = out.target;
  if (in.staging_target == Target::rgba) {
    switch (out.target) {
      case Target::rgb: target = Target::bgr; break;
      case Target::bgr: target = Target::rgb; break;
      case Target::rgba: target = Target::bgra; break;
      case Target::bgra: target = Target::rgba; break;
      default: return nullptr;
    }
  } else if (in.staging_target != Target::bgra || (out.target != Target::rgb && out.target != Target::bgr &&
                                                    out.target != Target::rgba && out.target != Target::bgra)) {
    return nullptr;
  }
  return table.row(in.staging_source, target);
}

Result refused(std::string* reason, std::string sentence) {
  if (reason != nullptr) *reason = std::move(sentence);
  return Result::bad_arguments;
}

// The bytes from the first row's start to the last one's end, or false
// when they do not fit in this system's memory.
bool extent(std::size_t row_bytes, std::size_t stride, int rows, std::size_t& bytes) {
  const std::size_t more = static_cast<std::size_t>(rows) - 1;
  if (more != 0 && more > (std::numeric_limits<std::size_t>::max() - row_bytes) / stride) return false;
  bytes = more * stride + row_bytes;
  return true;
}

}  // namespace

const FormatRow* format_row(int format) {
  for (const FormatRow& row : format_rows) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

Result convert_rows(int from, const std::uint8_t* source, std::size_t source_stride, int to, std::uint8_t* target,
                    std::size_t target_stride, int width, int rows, std::string* reason) {
  return convert_rows(best_kernels().pixels, from, source, source_stride, to, target, target_stride, width, rows,
                      reason);
}

Result convert_rows(const pixels::Table& table, int from, const std::uint8_t* source, std::size_t source_stride,
                    int to, std::uint8_t* target, std::size_t target_stride, int width, int rows,
                    std::string* reason) {
  const FormatRow* in = format_row(from);
  const FormatRow* out = format_row(to);
  for (const auto& [row, value] : {std::pair{in, from}, std::pair{out, to}}) {
    if (row == nullptr) return refused(reason, "the pixel format " + std::to_string(value) + " names none");
    if (row->indexed) return refused(reason, "indexed pixels are not converted: their colours are in a colour map");
  }
  if (width < 1 || rows < 1) {
    return refused(reason, "the width and rows must be 1 or more, not " + std::to_string(width) + " and " +
                               std::to_string(rows));
  }
  if (source == nullptr || target == nullptr) return refused(reason, "no source or no target was given");
  const std::size_t count = static_cast<std::size_t>(width);
  const std::size_t in_row = count * in->bytes;
  const std::size_t out_row = count * out->bytes;
  const std::size_t in_stride = source_stride != 0 ? source_stride : in_row;
  const std::size_t out_stride = target_stride != 0 ? target_stride : out_row;
  if (in_stride < in_row || out_stride < out_row) {
    return refused(reason, "a stride of " + std::to_string(in_stride < in_row ? in_stride : out_stride) +
                               " bytes is less than a row's " + std::to_string(in_stride < in_row ? in_row : out_row));
  }
  std::size_t in_bytes = 0;
  std::size_t out_bytes = 0;
  if (!extent(in_row, in_stride, rows, in_bytes) || !extent(out_row, out_stride, rows, out_bytes)) {
    return refused(reason, std::to_string(rows) + " rows at their strides do not fit in this system's memory");
  }
  // A staging row at a time reads a stretch of the source before it writes
  // the same stretch of the target: the same memory is safe only where each
  // pixel stays where it was.
  const auto in_start = reinterpret_cast<std::uintptr_t>(source);
  const auto out_start = reinterpret_cast<std::uintptr_t>(target);
  const bool overlap = in_start < out_start + out_bytes && out_start < in_start + in_bytes;
  if (overlap && !(in_start == out_start && in->bytes == out->bytes && in_stride == out_stride)) {
    return refused(reason, "the source and the target overlap, and are not the same memory at the same stride "
                           "and size a pixel");
  }

  const pixels::ConvertRow to_staging = table.row(in->staging_source, in->staging_target);
  const pixels::ConvertRow from_staging = table.row(Source::bgra32, out->target);
  // A format without alpha has none to divide by, and straight colours with
  // an alpha of 255 are already premultiplied, so only these change them.
  const bool premultiply = out->premultiplied && in->alpha && !in->premultiplied;
  const bool divide = in->premultiplied && !out->premultiplied;
  alignas(64) std::uint8_t staging[staging_pixels * 4];
  const pixels::ConvertRow direct = premultiply || divide ? nullptr : direct_kernel(table, *in, *out);
  if (direct != nullptr) {
    // One kernel from the source to the target; in place, through the
    // staging row, so that no kernel reads what it has written.
    for (int y = 0; y < rows; ++y) {
      const std::uint8_t* in_pixels = source + static_cast<std::size_t>(y) * in_stride;
      std::uint8_t* out_pixels = target + static_cast<std::size_t>(y) * out_stride;
      if (!overlap) {
        direct(in_pixels, out_pixels, count);
        continue;
      }
      for (std::size_t x = 0; x < count; x += staging_pixels) {
        const std::size_t n = std::min(staging_pixels, count - x);
        direct(in_pixels + x * in->bytes, staging, n);
        std::memcpy(out_pixels + x * out->bytes, staging, n * out->bytes);
      }
    }
    return Result::ok;
  }
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* in_pixels = source + static_cast<std::size_t>(y) * in_stride;
    std::uint8_t* out_pixels = target + static_cast<std::size_t>(y) * out_stride;
    for (std::size_t x = 0; x < count; x += staging_pixels) {
      const std::size_t n = std::min(staging_pixels, count - x);
      to_staging(in_pixels + x * in->bytes, staging, n);
      if (premultiply) pixels::premultiply_row(staging, n);
      if (divide) pixels::unpremultiply_row(staging, n);
      from_staging(staging, out_pixels + x * out->bytes, n);
    }
  }
  return Result::ok;
}

}  // namespace targa::detail

extern "C" {

targa_result targa_convert_rows(targa_pixel_format from, const void* source, size_t source_stride,
                                targa_pixel_format to, void* target, size_t target_stride, int width,
                                int rows) noexcept {
  try {
    return static_cast<targa_result>(targa::detail::convert_rows(
        targa::detail::c_enum_value(from), static_cast<const std::uint8_t*>(source), source_stride,
        targa::detail::c_enum_value(to), static_cast<std::uint8_t*>(target), target_stride, width, rows));
  } catch (...) {
    return TARGA_OUT_OF_MEMORY;  // a refusal's sentence could not be had
  }
}

}  // extern "C"
