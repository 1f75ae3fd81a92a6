// BMP, GIF (its first frame) and PSD (its merged picture) through
// stb_image, which takes a file whole in memory and decodes all of it at
// once. How much is read is settled from the header first, so that a short
// file is refused before stb_image fills what is missing with zeros, and an
// endless pipe is not read for ever:
//
// - a BMP's pixel data, at its offset, is its rows of 4-byte multiples:
//   exactly that much is read, and a file that ends sooner is refused. Its
//   height is negative for rows stored top first, and its size is the
//   height's magnitude. Run-length BMPs are refused by name, as stb_image
//   does not read them. A 32-bit BMP without bit masks has no alpha (its
//   fourth byte is padding), and a 16-bit one's samples are widened to 8
//   bits as Pillow widens them.
// - a GIF's or a PSD's coded size cannot be known from its header: a
//   regular file is read whole, anything else up to what the picture's
//   coded data could take beside 8 MiB for the rest (kept in memory as it
//   comes, as stb_image wants it).
//
// A GIF or a PSD whose alpha is 255 everywhere is handed out without it.
// stb_image takes a PSD's colours where its alpha is below 255 as matted
// against white and divides the white out again, which Pillow does not do:
// only where a PSD is opaque are its colours the file's.
#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "readers.h"

namespace tools {
namespace codecs {

namespace {

constexpr std::uint64_t around_the_data = std::uint64_t{8} << 20;

std::uint32_t u16le(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }
std::uint32_t u32le(const std::uint8_t* p) { return u16le(p) | u16le(p + 2) << 16; }
std::uint32_t u16be(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t u32be(const std::uint8_t* p) { return u16be(p) << 16 | u16be(p + 2); }

struct Plan {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t bytes = 0;   // to read, from the file's first byte
  bool exact = false;        // the file must hold all of `bytes`
  int channels = 0;          // asked of stb_image; 0 for its own
  int green_bits = 0;        // a 16-bit BMP's: 5 or 6 (red and blue have 5); 0 for others
};

// The BMP's size and pixel data from its headers, or false with `why`.
bool plan_bmp(const std::vector<std::uint8_t>& head, Plan& plan, std::string& why) {
  const std::uint32_t info_size = head.size() >= 18 ? u32le(&head[14]) : 0;  // the info header's
  if (head.size() < (info_size == 12 ? 26u : 54u)) {
    why = "cannot be read as a BMP image: it ends inside its header";
    return false;
  }
  const std::uint32_t offset = u32le(&head[10]);  // of the pixel data
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  if (info_size == 12) {  // OS/2's core header: unsigned 16-bit sides
    width = u16le(&head[18]);
    height = u16le(&head[20]);
    bits = u16le(&head[24]);
  } else if (info_size >= 40) {
    width = static_cast<std::int32_t>(u32le(&head[18]));
    height = static_cast<std::int32_t>(u32le(&head[22]));
    bits = u16le(&head[28]);
    compression = u32le(&head[30]);
  } else {
    why = "cannot be read as a BMP image: its info header of " + std::to_string(info_size) + " bytes is not known";
    return false;
  }
  if (compression == 1 || compression == 2) {
    why = "cannot be read: run-length BMP images are not read";
    return false;
  }
  if (compression != 0 && compression != 3 && compression != 6) {
    why = "cannot be read: BMP images of compression " + std::to_string(compression) + " are not read";
    return false;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    why = "cannot be read as a BMP image: " + std::to_string(bits) + " bits a pixel is not a BMP depth";
    return false;
  }
  if (width <= 0) {
    why = "cannot be read as a BMP image: its width is " + std::to_string(width);
    return false;
  }
  plan.width = static_cast<std::uint64_t>(width);
  plan.height = static_cast<std::uint64_t>(height < 0 ? -height : height);  // negative: stored top row first
  const std::uint64_t stride = (plan.width * bits + 31) / 32 * 4;
  plan.bytes = std::uint64_t{offset} + stride * plan.height;
  plan.exact = true;
  if (bits == 32 && compression == 0) plan.channels = 3;
  if (bits == 16) {
    // 5-5-5 without masks; with masks, 5-5-5 or 5-6-5 (the masks follow a
    // 40-byte header, and are inside a longer one at the same place).
    const std::uint32_t green_mask = compression == 0 ? 0x3e0 : head.size() >= 62 ? u32le(&head[58]) : 0;
    plan.green_bits = green_mask == 0x3e0 ? 5 : green_mask == 0x7e0 ? 6 : 0;
  }
  return true;
}

// stb_image widens a 16-bit BMP's samples by repeating their bits; Pillow
// scales them, v * 255 / (2^bits - 1) rounded down, which is one lower on
// some values. The sample is had back from stb_image's top bits.
void widen_as_pillow_does(std::uint8_t* rgb, std::size_t pixels, int green_bits) {
  for (std::size_t i = 0; i < 3 * pixels; ++i) {
    const int bits = i % 3 == 1 ? green_bits : 5;
    const int sample = rgb[i] >> (8 - bits);
    rgb[i] = static_cast<std::uint8_t>(sample * 255 / ((1 << bits) - 1));
  }
}

bool plan_gif(const std::vector<std::uint8_t>& head, Plan& plan, std::string& why) {
  if (head.size() < 10) {
    why = "cannot be read as a GIF image: it ends inside its header";
    return false;
  }
  plan.width = u16le(&head[6]);  // the logical screen's
  plan.height = u16le(&head[8]);
  // LZW codes of at most 12 bits, a clear code after each: 3 bytes a pixel.
  plan.bytes = around_the_data + 3 * plan.width * plan.height;
  return true;
}

bool plan_psd(const std::vector<std::uint8_t>& head, Plan& plan, std::string& why) {
  if (head.size() < 26) {
    why = "cannot be read as a PSD image: it ends inside its header";
    return false;
  }
  const std::uint64_t channels = u16be(&head[12]);
  plan.height = u32be(&head[14]);
  plan.width = u32be(&head[18]);
  const std::uint64_t depth = u16be(&head[22]);
  // The merged picture, raw or run-length (a packet's worst is 129 bytes
  // for 128), beside the layers and the rest.
  plan.bytes = around_the_data + 2 * channels * plan.width * plan.height * ((depth + 7) / 8);
  return true;
}

// stb_image's picture, handed out a band at a time.
class StbPicture : public PictureReader {
 public:
  StbPicture(stbi_uc* pixels, int width, int height, int channels) : pixels_(pixels) {
    static const targa_pixel_format by_channels[] = {TARGA_FORMAT_GREY, TARGA_FORMAT_GREY_ALPHA, TARGA_FORMAT_RGB,
                                                     TARGA_FORMAT_RGBA};
    width_ = width;
    height_ = height;
    format_ = by_channels[channels - 1];
    stride_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  }
  ~StbPicture() override { stbi_image_free(pixels_); }
  StbPicture(const StbPicture&) = delete;
  StbPicture& operator=(const StbPicture&) = delete;

  int read_rows(void* rows, std::size_t stride, int max_rows) override {
    const int count = std::max(0, std::min(max_rows, height_ - next_));
    for (int i = 0; i < count; ++i) {
      std::memcpy(static_cast<std::uint8_t*>(rows) + stride * static_cast<std::size_t>(i),
                  pixels_ + stride_ * static_cast<std::size_t>(next_ + i), stride_);
    }
    next_ += count;
    return count;
  }

 private:
  stbi_uc* pixels_;
  std::size_t stride_ = 0;
  int next_ = 0;
};

bool all_opaque(const std::uint8_t* rgba, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    if (rgba[4 * i + 3] != 255) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<PictureReader> open_with_stb(Input& input, FileKind kind, std::uint64_t max_pixels,
                                             std::string& why) {
  const char* words = file_kind_words(kind);
  if (!input.read_head()) {
    why = std::string("cannot be read: ") + std::strerror(input.read_error());
    return nullptr;
  }
  Plan plan;
  const bool planned = kind == FileKind::bmp   ? plan_bmp(input.head(), plan, why)
                       : kind == FileKind::gif ? plan_gif(input.head(), plan, why)
                                               : plan_psd(input.head(), plan, why);
  if (!planned || !size_allowed(plan.width, plan.height, max_pixels, why)) return nullptr;
  // stb_image takes its input's size in an int.
  const std::uint64_t most = INT_MAX;
  std::uint64_t limit = plan.exact || !input.regular() ? std::min(plan.bytes, most) : most;
  if (plan.bytes > most && plan.exact) {
    why = "is larger than the 2 GiB that stb_image reads";
    return nullptr;
  }
  std::vector<std::uint8_t> bytes;
  if (!input.read_whole(bytes, limit)) {
    why = std::string("cannot be read: ") + std::strerror(input.read_error());
    return nullptr;
  }
  if (plan.exact && bytes.size() < plan.bytes) {
    why = "cannot be read as " + std::string(words) + ": it is " + std::to_string(bytes.size()) +
          " bytes, shorter than the " + std::to_string(plan.bytes) + " its header needs";
    return nullptr;
  }
  if (!plan.exact && input.past_limit()) {
    why = "it goes on past the " + std::to_string(limit) + " bytes that " + words + " of " +
          std::to_string(plan.width) + " x " + std::to_string(plan.height) + " pixels can hold";
    return nullptr;
  }
  int width = 0, height = 0, channels = 0;
  stbi_uc* decoded = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels,
                                           plan.channels);
  if (decoded == nullptr) {
    why = "cannot be read as " + std::string(words) + ": " + stbi_failure_reason();
    return nullptr;
  }
  if (plan.channels != 0) channels = plan.channels;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (kind == FileKind::bmp && plan.green_bits != 0 && channels == 3) {
    widen_as_pillow_does(decoded, pixels, plan.green_bits);
  }
  if (channels == 4 && kind != FileKind::bmp && all_opaque(decoded, pixels)) {
    // Packed again without alpha, in place: each pixel moves down, never up.
    for (std::size_t i = 0; i < pixels; ++i) std::memmove(decoded + 3 * i, decoded + 4 * i, 3);
    channels = 3;
  }
  return std::make_unique<StbPicture>(decoded, width, height, channels);
}

}  // namespace codecs
}  // namespace tools
