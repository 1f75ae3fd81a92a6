// open_picture: the reader for the kind the input's signature gave, and
// what every reader shares.
#include "readers.h"

namespace tools {

namespace codecs {

bool size_allowed(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels, std::string& why) {
  const std::uint64_t pixels = width * height;  // each side is at most 2^32 - 1: no wrap
  if (pixels == 0) {
    why = std::to_string(width) + " x " + std::to_string(height) + " has no pixels";
    return false;
  }
  if (pixels > max_pixels) {
    why = std::to_string(width) + " x " + std::to_string(height) + " is " + std::to_string(pixels) +
          " pixels, more than the " + std::to_string(max_pixels) + " allowed";
    return false;
  }
  return true;
}

}  // namespace codecs

std::unique_ptr<PictureReader> open_picture(Input& input, FileKind kind, std::uint64_t max_pixels, std::string& why) {
  switch (kind) {
    case FileKind::png: return codecs::open_png(input, max_pixels, why);
    case FileKind::jpeg: return codecs::open_jpeg(input, max_pixels, why);
    case FileKind::pnm: return codecs::open_pnm(input, max_pixels, why);
    case FileKind::bmp:
    case FileKind::gif:
    case FileKind::psd: return codecs::open_with_stb(input, kind, max_pixels, why);
    default: break;
  }
  const char* words = file_kind_words(kind);
  why = std::string(words != nullptr ? words : "this format") + " is not read";
  return nullptr;
}

}  // namespace tools
