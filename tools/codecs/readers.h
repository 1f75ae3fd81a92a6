// What the picture readers share inside tools/codecs: each format's opener,
// the size check that every one of them makes before it decodes a pixel,
// and the rounding of 16-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "picture.h"

namespace tools {
namespace codecs {

std::unique_ptr<PictureReader> open_png(Input& input, std::uint64_t max_pixels, std::string& why);
std::unique_ptr<PictureReader> open_jpeg(Input& input, std::uint64_t max_pixels, std::string& why);
std::unique_ptr<PictureReader> open_pnm(Input& input, std::uint64_t max_pixels, std::string& why);
// BMP, GIF and PSD, through stb_image.
std::unique_ptr<PictureReader> open_with_stb(Input& input, FileKind kind, std::uint64_t max_pixels,
                                             std::string& why);

// False, with the sentence in `why`, for a picture of no pixels or of more
// than max_pixels.
bool size_allowed(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels, std::string& why);

// A 16-bit sample in 8 bits, rounded to the nearest: 65535 is 255, and the
// values that round to v are those nearest v * 65535 / 255.
constexpr std::uint8_t eight_bits(std::uint32_t sample) {
  return static_cast<std::uint8_t>((sample * 255u + 32767u) / 65535u);
}

inline int channels_of(targa_pixel_format format) {
  return format == TARGA_FORMAT_GREY ? 1 : format == TARGA_FORMAT_GREY_ALPHA ? 2 : format == TARGA_FORMAT_RGB ? 3 : 4;
}

}  // namespace codecs
}  // namespace tools
