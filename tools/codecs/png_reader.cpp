// PNGs through libspng, a row at a time as the file stores them, so that
// a picture that is not interlaced takes a few rows of memory, whatever its
// size. The rows are libspng's RGBA, 8 or 16 bits a sample, with the colour
// map and the tRNS chunk's transparent colour applied (no gamma: Pillow
// applies none), packed in the picture's own kind: grey stays grey, and
// alpha is there where the file has an alpha channel or a tRNS chunk, as
// Pillow reads a PNG into RGBA. 16-bit samples are rounded to 8 bits.
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "readers.h"

namespace tools {
namespace codecs {

namespace {

// Chunks that libspng keeps in memory (text, ICC profile, sPLT...): a
// bound, so that a small file cannot make it allocate gigabytes.
constexpr std::size_t chunk_size_limit = std::size_t{16} << 20;
constexpr std::size_t chunk_cache_limit = std::size_t{64} << 20;

// Beside the image data, what the chunks around it may take in all.
constexpr std::uint64_t around_the_data = std::uint64_t{64} << 20;

// The most bytes a PNG of this header can need: its filtered rows (a
// filter byte each, and each interlaced pass's own) in deflate's stored
// blocks, 5 bytes for each 65535 bytes, in IDAT chunks of one byte each, 12
// bytes of chunk for each, beside what the other chunks may hold. An input
// that goes on past it, as an endless pipe does, is not a PNG that this
// header describes.
std::uint64_t most_bytes(const spng_ihdr& ihdr) {
  const std::uint64_t channels[] = {1, 0, 3, 1, 2, 0, 4};
  const std::uint64_t bits = std::uint64_t{ihdr.bit_depth} * channels[ihdr.color_type <= 6 ? ihdr.color_type : 6];
  const std::uint64_t row = (std::uint64_t{ihdr.width} * bits + 7) / 8 + 1;
  const std::uint64_t filtered = row * ihdr.height + 7 * (std::uint64_t{ihdr.height} + 8);
  const std::uint64_t deflated = filtered + 5 * (filtered / 65535 + 1) + 6;
  return around_the_data + 13 * deflated;
}

class PngReader : public PictureReader {
 public:
  explicit PngReader(Input& input) : input_(input) {}
  ~PngReader() override {
    if (context_ != nullptr) spng_ctx_free(context_);
  }

  bool open(std::uint64_t max_pixels, std::string& why);
  int read_rows(void* rows, std::size_t stride, int max_rows) override;

 private:
  static int read_stream(spng_ctx* context, void* user, void* to, std::size_t length);
  // The reason for libspng's error `code`, or the input's own where the
  // stream failed.
  std::string failure(int code) const;
  // One decoded row of libspng's RGBA into `to`, in the picture's format.
  void pack(const std::uint8_t* from, std::uint8_t* to) const;

  Input& input_;
  spng_ctx* context_ = nullptr;
  std::uint64_t taken_ = 0;
  std::uint64_t limit_ = around_the_data;
  int read_error_ = 0;
  bool past_limit_ = false;
  bool sixteen_ = false;
  bool interlaced_ = false;
  int next_ = 0;  // the next row handed out
  std::vector<std::uint8_t> row_;     // a row of libspng's RGBA
  std::vector<std::uint8_t> whole_;   // an interlaced picture, decoded whole
};

int PngReader::read_stream(spng_ctx*, void* user, void* to, std::size_t length) {
  auto* reader = static_cast<PngReader*>(user);
  auto* bytes = static_cast<std::uint8_t*>(to);
  while (length > 0) {
    if (reader->taken_ + length > reader->limit_) {
      reader->past_limit_ = true;
      return SPNG_IO_ERROR;
    }
    const long long n = reader->input_.read(bytes, length);
    if (n < 0) {
      reader->read_error_ = static_cast<int>(-n);
      return SPNG_IO_ERROR;
    }
    if (n == 0) return SPNG_IO_EOF;
    reader->taken_ += static_cast<std::uint64_t>(n);
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string PngReader::failure(int code) const {
  if (past_limit_) {
    return "it goes on past the " + std::to_string(limit_) + " bytes that a PNG of " + std::to_string(width_) +
           " x " + std::to_string(height_) + " pixels can hold";
  }
  if (read_error_ != 0) return std::string("cannot be read: ") + std::strerror(read_error_);
  if (code == SPNG_IO_EOF || code == SPNG_EOF) return "cannot be read as a PNG image: it ends early";
  return std::string("cannot be read as a PNG image: ") + spng_strerror(code);
}

bool PngReader::open(std::uint64_t max_pixels, std::string& why) {
  context_ = spng_ctx_new(0);
  if (context_ == nullptr) {
    why = "cannot be read: memory for the PNG reader cannot be had";
    return false;
  }
  int code = spng_set_png_stream(context_, read_stream, this);
  if (code == 0) code = spng_set_chunk_limits(context_, chunk_size_limit, chunk_cache_limit);
  spng_ihdr ihdr{};
  if (code == 0) code = spng_get_ihdr(context_, &ihdr);
  if (code != 0) {
    why = failure(code);
    return false;
  }
  if (!size_allowed(ihdr.width, ihdr.height, max_pixels, why)) return false;
  if (ihdr.width > 0x7fffffffu || ihdr.height > 0x7fffffffu) {
    why = std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height) + " is larger than can be converted";
    return false;
  }
  width_ = static_cast<int>(ihdr.width);
  height_ = static_cast<int>(ihdr.height);
  limit_ = most_bytes(ihdr);
  spng_trns trns{};
  const int trns_code = spng_get_trns(context_, &trns);
  if (trns_code != 0 && trns_code != SPNG_ECHUNKAVAIL) {
    why = failure(trns_code);
    return false;
  }
  const bool alpha = trns_code == 0 || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  const bool grey =
      ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  format_ = grey ? (alpha ? TARGA_FORMAT_GREY_ALPHA : TARGA_FORMAT_GREY)
                 : (alpha ? TARGA_FORMAT_RGBA : TARGA_FORMAT_RGB);
  sixteen_ = ihdr.bit_depth == 16;
  interlaced_ = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  const int spng_format = sixteen_ ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  std::size_t row_size = std::size_t{ihdr.width} * (sixteen_ ? 8 : 4);
  try {
    if (interlaced_) {
      // Each pass spreads its pixels over the whole picture: it is decoded
      // whole, then handed out as the others are.
      std::size_t size = 0;
      code = spng_decoded_image_size(context_, spng_format, &size);
      if (code == 0) {
        whole_.resize(size);
        code = spng_decode_image(context_, whole_.data(), whole_.size(), spng_format, SPNG_DECODE_TRNS);
      }
    } else {
      row_.resize(row_size);
      code = spng_decode_image(context_, nullptr, 0, spng_format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    }
  } catch (const std::bad_alloc&) {
    why = "cannot be read: memory for its pixels cannot be had";
    return false;
  }
  if (code != 0) {
    why = failure(code);
    return false;
  }
  return true;
}

void PngReader::pack(const std::uint8_t* from, std::uint8_t* to) const {
  const std::size_t channels = static_cast<std::size_t>(channels_of(format_));
  // RGBA's samples that the picture's format keeps: grey is red (red, green
  // and blue are equal), and alpha is the fourth.
  std::size_t keep[4] = {0, 1, 2, 3};
  if (channels == 2) keep[1] = 3;
  const std::size_t pixels = static_cast<std::size_t>(width_);
  if (sixteen_) {
    for (std::size_t x = 0; x < pixels; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        std::uint16_t sample;
        std::memcpy(&sample, from + 8 * x + 2 * keep[c], 2);  // host order
        to[x * channels + c] = eight_bits(sample);
      }
    }
  } else {
    for (std::size_t x = 0; x < pixels; ++x) {
      for (std::size_t c = 0; c < channels; ++c) to[x * channels + c] = from[4 * x + keep[c]];
    }
  }
}

int PngReader::read_rows(void* rows, std::size_t stride, int max_rows) {
  int count = 0;
  auto* out = static_cast<std::uint8_t*>(rows);
  const std::size_t decoded_row = static_cast<std::size_t>(width_) * (sixteen_ ? 8 : 4);
  while (count < max_rows && next_ < height_) {
    const std::uint8_t* from = nullptr;
    if (interlaced_) {
      from = whole_.data() + decoded_row * static_cast<std::size_t>(next_);
    } else {
      const int code = spng_decode_row(context_, row_.data(), row_.size());
      // The last row comes with SPNG_EOI: the image data is all there.
      if (code != 0 && !(code == SPNG_EOI && next_ == height_ - 1)) {
        reason_ = failure(code);
        return -1;
      }
      from = row_.data();
    }
    pack(from, out + stride * static_cast<std::size_t>(count));
    ++count;
    ++next_;
  }
  return count;
}

}  // namespace

std::unique_ptr<PictureReader> open_png(Input& input, std::uint64_t max_pixels, std::string& why) {
  auto reader = std::make_unique<PngReader>(input);
  if (!reader->open(max_pixels, why)) return nullptr;
  return reader;
}

}  // namespace codecs
}  // namespace tools
