// Tests of the decoder of the C interface (targa_decoder_*): bands equal to
// the whole picture over the sample images and byte-built files, from every
// kind of input; what an input, an option or the caller's memory may be;
// how far an input is read before a refusal; the memory a band at a time
// holds; failures that stay and refusals that do not; and the trailer's
// parts asked of the same decoder. The pictures decoded are held to the
// sample images' reference pictures and to pixels the tests lay out.
#include <targa/targa.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "targa_bytes.h"

namespace {

using targa_test::Bytes;
using targa_test::Header;
using targa_test::repeat;
using targa_test::targa;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif
#else
constexpr bool under_asan = false;
#endif

struct DecoderFree {
  void operator()(targa_decoder* decoder) const { targa_decoder_free(decoder); }
};
using Decoder = std::unique_ptr<targa_decoder, DecoderFree>;

Decoder new_decoder() {
  Decoder decoder(targa_decoder_new());
  if (!decoder) throw std::bad_alloc();
  return decoder;
}

std::string reason_of(const Decoder& d) { return targa_decoder_reason(d.get()); }

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string suite(const std::string& name) { return std::string(TGA_SUITE_DIR) + "/" + name; }

void put16(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A file written by the library's encoder, for the parts only it lays out:
// extension areas, stamps and developer fields. `top_first` holds the
// picture's rows top first, in `format`; they are given bottom first, as
// the default origin stores them. `set` gives the encoder what else the
// file carries, before it starts.
Bytes encoded(int width, int height, targa_pixel_format format, const Bytes& top_first,
              const std::function<targa_result(targa_encoder*)>& set = {}) {
  std::unique_ptr<targa_encoder, void (*)(targa_encoder*)> encoder(targa_encoder_new(), targa_encoder_free);
  if (!encoder) throw std::bad_alloc();
  targa_encoder* e = encoder.get();
  const std::size_t row_bytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(targa_bytes_per_pixel(format));
  targa_result result = targa_encoder_set_memory(e);
  if (result == TARGA_OK && set) result = set(e);
  if (result == TARGA_OK) result = targa_encoder_start(e, width, height, format);
  for (int y = height - 1; result == TARGA_OK && y >= 0; --y) {
    result = targa_encoder_write_rows(e, top_first.data() + static_cast<std::size_t>(y) * row_bytes, 0, 1);
  }
  if (result == TARGA_OK) result = targa_encoder_finish(e);
  void* bytes = nullptr;
  std::size_t size = 0;
  if (result == TARGA_OK) result = targa_encoder_take_memory(e, &bytes, &size);
  if (result != TARGA_OK) throw std::runtime_error(targa_encoder_reason(e));
  Bytes file(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + size);
  targa_free(bytes);
  return file;
}

// One byte a read, as a slow stream gives them.
struct Trickle {
  const Bytes* bytes = nullptr;
  std::size_t at = 0;
  static long long read(void* context, unsigned char* buffer, std::size_t size) {
    auto& t = *static_cast<Trickle*>(context);
    if (size == 0 || t.at == t.bytes->size()) return 0;
    buffer[0] = (*t.bytes)[t.at++];
    return 1;
  }
};

// How a test gives a file to a decoder: its bytes in memory, a path, a
// descriptor of its own, or a callback that gives one byte a read.
enum class Way { memory, path, descriptor, one_byte_callback };
const char* way_name(Way way) {
  switch (way) {
    case Way::memory: return "memory";
    case Way::path: return "path";
    case Way::descriptor: return "descriptor";
    case Way::one_byte_callback: return "one_byte_callback";
  }
  return "?";
}

class Given {
 public:
  Given(Way way, Bytes bytes, const std::string& name) : way_(way), bytes_(std::move(bytes)) {
    if (way == Way::path || way == Way::descriptor) path_ = targa_test::write_file(name, bytes_);
  }
  ~Given() {
    if (fd_ >= 0) ::close(fd_);
  }
  Given(const Given&) = delete;
  Given& operator=(const Given&) = delete;

  targa_result to(targa_decoder* d) {
    switch (way_) {
      case Way::memory: return targa_decoder_set_memory(d, bytes_.data(), bytes_.size());
      case Way::path: return targa_decoder_set_file(d, path_.c_str());
      case Way::descriptor:
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        return targa_decoder_set_fd(d, fd_);
      case Way::one_byte_callback: {
        trickle_.bytes = &bytes_;
        targa_read_callbacks callbacks;
        targa_read_callbacks_init(&callbacks);
        callbacks.context = &trickle_;
        callbacks.read = &Trickle::read;
        return targa_decoder_set_callbacks(d, &callbacks);
      }
    }
    return TARGA_BAD_ARGUMENTS;
  }

 private:
  Way way_;
  Bytes bytes_;
  std::string path_;
  int fd_ = -1;
  Trickle trickle_;
};

Decoder decoder_over(Given& given, const std::vector<std::pair<targa_option, std::int64_t>>& options = {}) {
  Decoder d = new_decoder();
  for (const auto& [key, value] : options) {
    if (targa_decoder_set_option(d.get(), key, value) != TARGA_OK) throw std::runtime_error(reason_of(d));
  }
  if (given.to(d.get()) != TARGA_OK) throw std::runtime_error(reason_of(d));
  return d;
}

// The decoder reads the caller's memory while it lives: the bytes must
// outlive it, so a temporary is not taken.
Decoder decoder_over(Bytes&& bytes, const std::vector<std::pair<targa_option, std::int64_t>>& options = {}) = delete;
Decoder decoder_over(const Bytes& bytes, const std::vector<std::pair<targa_option, std::int64_t>>& options = {}) {
  Decoder d = new_decoder();
  for (const auto& [key, value] : options) {
    if (targa_decoder_set_option(d.get(), key, value) != TARGA_OK) throw std::runtime_error(reason_of(d));
  }
  if (targa_decoder_set_memory(d.get(), bytes.data(), bytes.size()) != TARGA_OK) {
    throw std::runtime_error(reason_of(d));
  }
  return d;
}

targa_info info_of(const Decoder& d) {
  targa_info info;
  targa_info_init(&info);
  if (targa_decoder_get_info(d.get(), &info) != TARGA_OK) throw std::runtime_error(reason_of(d));
  return info;
}

std::size_t row_bytes_of(const targa_info& info, targa_pixel_format format) {
  return static_cast<std::size_t>(info.width) * static_cast<std::size_t>(targa_bytes_per_pixel(format));
}

// The whole picture in `format`, packed, in the row order set.
Bytes whole(const Decoder& d, targa_pixel_format format) {
  const targa_info info = info_of(d);
  Bytes out(row_bytes_of(info, format) * static_cast<std::size_t>(info.height));
  if (targa_decoder_decode(d.get(), format, out.data(), out.size(), 0) != TARGA_OK) {
    throw std::runtime_error(reason_of(d));
  }
  return out;
}

// The picture made from decode_rows' bands of `band` rows, each put at the
// picture row it says (top row first), with where each band said it went.
struct Banded {
  Bytes picture;
  std::vector<int> first_rows;
  std::vector<int> counts;
};

Banded in_bands(const Decoder& d, targa_pixel_format format, int band, std::size_t stride = 0) {
  const targa_info info = info_of(d);
  const std::size_t row_bytes = row_bytes_of(info, format);
  if (stride == 0) stride = row_bytes;
  Banded out;
  out.picture.assign(row_bytes * static_cast<std::size_t>(info.height), 0xEE);
  Bytes rows(stride * static_cast<std::size_t>(band));
  for (;;) {
    int first = -2;
    int count = -2;
    if (targa_decoder_decode_rows(d.get(), format, rows.data(), stride, band, &first, &count) != TARGA_OK) {
      throw std::runtime_error(reason_of(d));
    }
    if (count == 0) break;
    out.first_rows.push_back(first);
    out.counts.push_back(count);
    for (int i = 0; i < count; ++i) {
      const int y = info.top_to_bottom ? first + i : first - i;
      if (y < 0 || y >= info.height) throw std::runtime_error("a band row outside the picture");
      std::memcpy(out.picture.data() + static_cast<std::size_t>(y) * row_bytes,
                  rows.data() + static_cast<std::size_t>(i) * stride, row_bytes);
    }
  }
  return out;
}

// The formats a file is decoded into here: its own, the common ones, a
// premultiplied one, and indices where it has 8-bit ones.
std::vector<targa_pixel_format> formats_for(const targa_info& info) {
  std::vector<targa_pixel_format> formats = {static_cast<targa_pixel_format>(info.format), TARGA_FORMAT_RGBA,
                                             TARGA_FORMAT_BGR, TARGA_FORMAT_GREY_ALPHA,
                                             TARGA_FORMAT_BGRA_PREMULTIPLIED};
  if (info.colour_map_entries == 256) formats.push_back(TARGA_FORMAT_INDEXED);
  return formats;
}

// `rgba`, a picture of `info`'s size packed top row first, as a decode of
// its file into `format` gives it: converted by the pixel table, which the
// encoder's tests hold to a plain reference.
Bytes in_format(const Bytes& rgba, const targa_info& info, targa_pixel_format format) {
  Bytes out(row_bytes_of(info, format) * static_cast<std::size_t>(info.height));
  if (targa_convert_rows(TARGA_FORMAT_RGBA, rgba.data(), 0, format, out.data(), 0, info.width, info.height) !=
      TARGA_OK) {
    throw std::runtime_error(std::string("no conversion into ") + targa_pixel_format_name(format));
  }
  return out;
}

// Indexed output as RGBA, looked up in the decoder's own map.
Bytes looked_up(const Decoder& d, const Bytes& indices) {
  Bytes map(256 * 4);
  if (targa_decoder_get_colour_map(d.get(), TARGA_FORMAT_RGBA, map.data(), map.size()) != TARGA_OK) {
    throw std::runtime_error(reason_of(d));
  }
  Bytes rgba;
  for (const std::uint8_t index : indices) rgba.insert(rgba.end(), &map[index * 4u], &map[index * 4u] + 4);
  return rgba;
}

// ---------------------------------------------------------------------------
// Byte-built files for what the sample images lack.

// Run-length packets over `pixels` (pixel_bytes bytes each), of the given
// lengths in turn, runs and raw packets taking turns; a run repeats the
// first pixel of its stretch, so the picture is what the packets make.
Bytes packets_over(Bytes& pixels, std::size_t pixel_bytes, const std::vector<std::size_t>& lengths) {
  Bytes out;
  const std::size_t count = pixels.size() / pixel_bytes;
  std::size_t at = 0;
  for (std::size_t i = 0; at < count; ++i) {
    const std::size_t n = std::min(lengths[i % lengths.size()], count - at);
    const bool run = i % 2 == 0;
    out.push_back(static_cast<std::uint8_t>((run ? 0x80 : 0) | (n - 1)));
    if (run) {
      for (std::size_t k = 1; k < n; ++k) {
        std::memcpy(pixels.data() + (at + k) * pixel_bytes, pixels.data() + at * pixel_bytes, pixel_bytes);
      }
      out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at * pixel_bytes),
                 pixels.begin() + static_cast<std::ptrdiff_t>((at + 1) * pixel_bytes));
    } else {
      out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at * pixel_bytes),
                 pixels.begin() + static_cast<std::ptrdiff_t>((at + n) * pixel_bytes));
    }
    at += n;
  }
  return out;
}

Bytes counting(std::size_t bytes, unsigned seed) {
  Bytes out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(i * 37 + seed * 11 + (i >> 5));
  return out;
}

// Packets of 3 to 13 pixels on a picture 5 pixels wide: most of them run on
// from one row into the next.
const std::vector<std::size_t> crossing = {3, 7, 1, 12, 9, 13, 4};

// One stored pixel as red, green, blue, alpha.
using Rgba = std::array<std::uint8_t, 4>;
using PixelOf = std::function<Rgba(const std::uint8_t* stored)>;

// A 5-bit channel widened to 8 bits, its top bits repeated below.
std::uint8_t widened(unsigned five) { return static_cast<std::uint8_t>(five << 3 | five >> 2); }

// The picture that `stored` pixels make, as RGBA top row first: `stored`
// holds them in the file's order, its packets undone, `pixel_bytes` each;
// the descriptor's bit 5 says whether the top row comes first, bit 4
// whether each row runs right to left.
Bytes picture_of(const Bytes& stored, std::size_t pixel_bytes, int width, int height, std::uint8_t descriptor,
                 const PixelOf& pixel) {
  Bytes picture(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int i = 0; i < width * height; ++i) {
    const int stored_x = i % width, stored_y = i / width;
    const int x = descriptor & 0x10 ? width - 1 - stored_x : stored_x;
    const int y = descriptor & 0x20 ? stored_y : height - 1 - stored_y;
    const Rgba rgba = pixel(stored.data() + static_cast<std::size_t>(i) * pixel_bytes);
    std::copy(rgba.begin(), rgba.end(), picture.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * 4);
  }
  return picture;
}

// How a true-colour (type 10) or grey-scale (type 11) pixel of `bits` is
// stored: blue, green, red, and alpha where the descriptor gives it bits;
// 5 bits a channel for 15 and 16; grey, then alpha.
PixelOf stored_pixel(std::uint8_t type, std::uint8_t bits, std::uint8_t descriptor) {
  const bool alpha = (descriptor & 0x0F) != 0;
  if (type == 11 && bits == 8) return [](const std::uint8_t* p) { return Rgba{p[0], p[0], p[0], 255}; };
  if (type == 11 && bits == 16) {
    return [alpha](const std::uint8_t* p) { return Rgba{p[0], p[0], p[0], alpha ? p[1] : std::uint8_t{255}}; };
  }
  if (type == 10 && bits == 24) return [](const std::uint8_t* p) { return Rgba{p[2], p[1], p[0], 255}; };
  if (type == 10 && bits == 32) {
    return [alpha](const std::uint8_t* p) { return Rgba{p[2], p[1], p[0], alpha ? p[3] : std::uint8_t{255}}; };
  }
  if (type == 10 && (bits == 15 || bits == 16)) {
    const bool attribute_bit = bits == 16 && alpha;
    return [attribute_bit](const std::uint8_t* p) {
      const unsigned word = p[0] | unsigned{p[1]} << 8;
      const std::uint8_t a = !attribute_bit || (word & 0x8000) != 0 ? 255 : 0;
      return Rgba{widened(word >> 10 & 0x1F), widened(word >> 5 & 0x1F), widened(word & 0x1F), a};
    };
  }
  throw std::runtime_error("no stored pixel of type " + std::to_string(type) + " and " + std::to_string(bits) +
                           " bits is laid out here");
}

// A run-length file of `type` (10 or 11), its picture, as RGBA top row
// first, into `picture` where it is asked for.
Bytes run_length_file(std::uint8_t type, std::uint8_t bits, std::uint8_t descriptor, std::uint16_t width,
                      std::uint16_t height, unsigned seed, Bytes* picture = nullptr) {
  Header h;
  h.image_type = type;
  h.bits_per_pixel = bits;
  h.descriptor = descriptor;
  h.width = width;
  h.height = height;
  const std::size_t pixel_bytes = (bits + 7u) / 8u;
  Bytes pixels = counting(pixel_bytes * width * height, seed);
  const Bytes file = targa(h, {packets_over(pixels, pixel_bytes, crossing)});
  if (picture != nullptr) {
    *picture = picture_of(pixels, pixel_bytes, width, height, descriptor, stored_pixel(type, bits, descriptor));
  }
  return file;
}

// test_colour_map's entry for an index: blue i, green 255 - i, red i / 2.
Rgba test_map_entry(std::uint8_t i) {
  return Rgba{static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(255 - i), i, 255};
}

Bytes colour_mapped_file(std::uint8_t type, std::uint8_t descriptor, Bytes* picture = nullptr) {
  Header h = Header::colour_mapped(type, 7, 5);
  h.descriptor = descriptor;
  Bytes indices = counting(7 * 5, 3);
  const Bytes file =
      targa(h, {targa_test::test_colour_map(), type == 9 ? packets_over(indices, 1, crossing) : indices});
  if (picture != nullptr) {
    *picture = picture_of(indices, 1, 7, 5, descriptor, [](const std::uint8_t* p) { return test_map_entry(*p); });
  }
  return file;
}

// 16-bit indices into a map of 300 32-bit entries that starts at entry 2.
// An index the map does not cover is opaque black. The descriptor's alpha
// bits are the indices', which have none; the entries' fourth bytes are
// their alpha.
Bytes wide_index_file(Bytes* picture = nullptr) {
  Header h;
  h.image_type = 1;
  h.colour_map_type = 1;
  h.colour_map_start = 2;
  h.colour_map_length = 300;
  h.colour_map_bits = 32;
  h.bits_per_pixel = 16;
  h.width = 4;
  h.height = 3;
  const Bytes map = counting(300 * 4, 9);
  Bytes indices;
  for (unsigned i = 0; i < 12; ++i) put16(indices, i * 29 % 310);
  if (picture != nullptr) {
    *picture = picture_of(indices, 2, 4, 3, 0, [&map](const std::uint8_t* p) {
      const unsigned index = p[0] | unsigned{p[1]} << 8;
      if (index < 2 || index >= 302) return Rgba{0, 0, 0, 255};
      const std::uint8_t* entry = &map[(index - 2) * 4];
      return Rgba{entry[2], entry[1], entry[0], entry[3]};
    });
  }
  return targa(h, {map, indices});
}

// A file and the picture it shows, as RGBA top row first, to within
// `tolerance` levels a channel; and where it differs, the picture under
// the rules that take alpha wherever a pixel has room for it, whatever the
// file says.
struct Sample {
  std::string name;
  Bytes bytes;
  Bytes picture;
  int tolerance = 0;
  Bytes picture_with_stored_alpha;  // empty: the same as `picture`
};

void PrintTo(const Sample& s, std::ostream* out) { *out << s.name; }

// A PNG's pixels as RGBA, top row first.
Bytes png_rgba(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
  if (pixels == nullptr) throw std::runtime_error(path + " cannot be read");
  Bytes rgba(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  stbi_image_free(pixels);
  return rgba;
}

std::uint16_t u16_at(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// `picture` with the alpha a colour-mapped file of 8-bit indices and 16-bit
// entries stores: each pixel's entry's attribute bit. Its indices are laid
// out here from its bytes, raw (type 1) or run-length (type 9).
Bytes with_attribute_bits(const Bytes& file, Bytes picture) {
  const std::size_t map_at = 18 + file[0];
  const unsigned map_start = u16_at(file, 3), map_length = u16_at(file, 5);
  const int width = u16_at(file, 12), height = u16_at(file, 14);
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::size_t at = map_at + std::size_t{map_length} * 2;
  Bytes indices;
  if (file[2] == 1) {
    const auto first = file.begin() + static_cast<std::ptrdiff_t>(at);
    indices.assign(first, first + static_cast<std::ptrdiff_t>(count));
  }
  while (file[2] == 9 && indices.size() < count) {
    const std::uint8_t packet = file.at(at++);
    const std::size_t n = (packet & 0x7Fu) + 1;
    for (std::size_t k = 0; k < n; ++k) indices.push_back(file.at(packet & 0x80 ? at : at + k));
    at += packet & 0x80 ? 1 : n;
  }
  indices.resize(count);
  const Bytes alpha = picture_of(indices, 1, width, height, file[17], [&](const std::uint8_t* p) {
    const bool set = *p >= map_start && *p - map_start < map_length &&
                     (u16_at(file, map_at + (*p - map_start) * std::size_t{2}) & 0x8000) != 0;
    return Rgba{0, 0, 0, static_cast<std::uint8_t>(set ? 255 : 0)};
  });
  for (std::size_t i = 3; i < picture.size(); i += 4) picture[i] = alpha[i];
  return picture;
}

std::vector<Sample> samples() {
  std::vector<Sample> all;
  // The sample images and the pictures their README says they show; the
  // 16-bit ones hold 5-bit channels, which readers widen a few levels
  // apart.
  const struct {
    const char* name;
    const char* picture;
    int tolerance;
  } suite_files[] = {
      {"cbw8", "bw.png", 0},
      {"ccm8", "color.png", 4},
      {"ctc16", "color.png", 4},
      {"ctc24", "color.png", 0},
      {"ctc32", "color.png", 0},
      {"ubw8", "bw.png", 0},
      {"ucm8", "color.png", 4},
      {"utc16", "color.png", 4},
      {"utc24", "color.png", 0},
      {"utc32", "color.png", 0},
      {"monochrome16_top_left", "monochrome16.png", 0},
      {"monochrome16_top_left_rle", "monochrome16.png", 0},
      {"monochrome8_bottom_left", "monochrome8.png", 0},
      {"monochrome8_bottom_left_rle", "monochrome8.png", 0},
      {"rgb24_bottom_left_rle", "rgb24.0.png", 0},
      {"rgb24_top_left", "rgb24.0.png", 0},
      {"rgb24_top_left_colormap", "rgb24.1.png", 0},
      {"rgb32_bottom_left", "rgb32.0.png", 0},
      {"rgb32_top_left_rle", "rgb32.0.png", 0},
      {"rgb32_top_left_rle_colormap", "rgb32.1.png", 0},
  };
  for (const auto& f : suite_files) {
    Sample sample{f.name, read_file(suite(std::string(f.name) + ".tga")), png_rgba(suite(f.picture)), f.tolerance, {}};
    // The colour-mapped ones say their alpha is none (attribute type 0),
    // but their 16-bit entries have room for it: most have the attribute
    // bit set, some not.
    if (sample.bytes[1] == 1 && sample.bytes[7] == 16) {
      sample.picture_with_stored_alpha = with_attribute_bits(sample.bytes, sample.picture);
    }
    all.push_back(std::move(sample));
  }
  const auto add = [&all](const char* name, const std::function<Bytes(Bytes*)>& make) {
    Sample sample{name, {}, {}, 0, {}};
    sample.bytes = make(&sample.picture);
    all.push_back(std::move(sample));
  };
  add("rle32_crossing_rows_bottom_first", [](Bytes* p) { return run_length_file(10, 32, 8, 5, 9, 1, p); });
  add("rle32_crossing_rows_top_first", [](Bytes* p) { return run_length_file(10, 32, 8 | 0x20, 5, 9, 2, p); });
  add("rle24_right_to_left_bottom_first", [](Bytes* p) { return run_length_file(10, 24, 0x10, 5, 8, 3, p); });
  add("rle24_right_to_left_top_first", [](Bytes* p) { return run_length_file(10, 24, 0x30, 5, 8, 4, p); });
  add("rle16_grey_alpha", [](Bytes* p) { return run_length_file(11, 16, 8, 5, 6, 5, p); });
  add("rle15_wide_rows", [](Bytes* p) { return run_length_file(10, 15, 0x20, 300, 4, 6, p); });
  add("colour_mapped_rle_bottom_first", [](Bytes* p) { return colour_mapped_file(9, 0, p); });
  add("colour_mapped_rle_right_to_left_top_first", [](Bytes* p) { return colour_mapped_file(9, 0x30, p); });
  add("colour_mapped_raw", [](Bytes* p) { return colour_mapped_file(1, 0, p); });
  add("colour_mapped_16_bit_indices", [](Bytes* p) { return wide_index_file(p); });
  return all;
}

// The largest difference between two pictures' bytes, and where it is.
std::string differs_by_more_than(const Bytes& got, const Bytes& expected, int tolerance) {
  if (got.size() != expected.size()) {
    return std::to_string(got.size()) + " bytes instead of " + std::to_string(expected.size());
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::abs(int{got[i]} - int{expected[i]}) > tolerance) {
      return "pixel " + std::to_string(i / 4) + ", channel " + std::to_string(i % 4) + ": " + std::to_string(got[i]) +
             " instead of " + std::to_string(expected[i]);
    }
  }
  return "";
}

// ---------------------------------------------------------------------------
// decode_rows gives the rows decode gives.

class Bands : public testing::TestWithParam<Sample> {};

// A band of 7 rows ends inside a packet on most of these files: the packet
// state kept between calls and the rows' places are both on trial, from
// memory, from a file read in pieces, and from streams, one of which gives
// a byte a read. The whole decode is held to the picture the file shows,
// its alpha as stored under zero_is_opaque (which only the two files whose
// stored alpha is 0 everywhere, and whose extension area says it is none,
// read as opaque), and in every other format to that decode converted by
// the pixel table, or looked up in the colour map.
TEST_P(Bands, SevenRowsAtATimeGiveTheWholePictureFromEveryInput) {
  const Sample& sample = GetParam();
  for (const int rule : {TARGA_ALPHA_RULE_FILE, TARGA_ALPHA_RULE_ZERO_IS_OPAQUE}) {
    const Decoder from_memory = decoder_over(sample.bytes, {{TARGA_OPTION_ALPHA_RULE, rule}});
    const targa_info info = info_of(from_memory);
    const Bytes rgba = whole(from_memory, TARGA_FORMAT_RGBA);
    const Bytes& shows = rule == TARGA_ALPHA_RULE_FILE || sample.picture_with_stored_alpha.empty()
                             ? sample.picture
                             : sample.picture_with_stored_alpha;
    ASSERT_EQ(differs_by_more_than(rgba, shows, sample.tolerance), "") << "rule " << rule;
    for (const targa_pixel_format format : formats_for(info)) {
      SCOPED_TRACE(std::string("rule ") + std::to_string(rule) + ", " + targa_pixel_format_name(format));
      const Bytes picture = whole(from_memory, format);
      if (format == TARGA_FORMAT_INDEXED) {
        ASSERT_EQ(looked_up(from_memory, picture), rgba);
      } else {
        ASSERT_EQ(picture, in_format(rgba, info, format));
      }

      for (const Way way : {Way::memory, Way::path, Way::descriptor, Way::one_byte_callback}) {
        SCOPED_TRACE(way_name(way));
        Given given(way, sample.bytes, sample.name + ".tga");
        const Decoder d = decoder_over(given, {{TARGA_OPTION_ALPHA_RULE, rule}});
        const Banded banded = in_bands(d, format, 7);
        EXPECT_EQ(banded.picture, picture);
        // Bands of 7 in the order the file stores its rows.
        ASSERT_EQ(banded.first_rows.size(), static_cast<std::size_t>((info.height + 6) / 7));
        for (std::size_t b = 0; b < banded.first_rows.size(); ++b) {
          const int stored = static_cast<int>(b) * 7;
          EXPECT_EQ(banded.first_rows[b], info.top_to_bottom ? stored : info.height - 1 - stored) << "band " << b;
          EXPECT_EQ(banded.counts[b], std::min(7, info.height - stored)) << "band " << b;
        }
        EXPECT_EQ(info_of(d).alpha_zero_made_opaque, info_of(from_memory).alpha_zero_made_opaque);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Bands, testing::ValuesIn(samples()),
                         [](const auto& info) { return info.param.name; });

// Bands of every height from 1 row to more than the picture, at a stride
// with room to spare, on a file whose packets cross rows.
TEST(BandsOfEverySize, GiveThePictureAtAnyStride) {
  const Bytes file = run_length_file(10, 32, 8, 5, 9, 7);
  const Bytes picture = whole(decoder_over(file), TARGA_FORMAT_RGBA);
  for (int band = 1; band <= 10; ++band) {
    const Decoder d = decoder_over(file);
    EXPECT_EQ(in_bands(d, TARGA_FORMAT_RGBA, band, 5 * 4 + 3).picture, picture) << band << " rows a band";
  }
}

// Files of a few input pieces (256 KiB each), so that rows and packets lie
// across the pieces' ends, read from a path and a descriptor in bands of 7.
TEST(BandsOfEverySize, GiveThePictureAcrossTheInputsPieces) {
  Header raw;
  raw.width = 701;
  raw.height = 503;
  Header mapped = Header::colour_mapped(9, 1201, 503);
  mapped.descriptor = 0x20;
  Bytes indices = counting(1201 * 503, 11);
  const Bytes files[] = {run_length_file(10, 32, 8, 701, 503, 8),
                         targa(mapped, {targa_test::test_colour_map(), packets_over(indices, 1, crossing)}),
                         targa(raw, {counting(701 * 503 * 3, 10)})};
  for (const Bytes& file : files) {
    ASSERT_GT(file.size(), std::size_t{3} << 17);
    const Bytes picture = whole(decoder_over(file), TARGA_FORMAT_BGRA);
    for (const Way way : {Way::path, Way::descriptor}) {
      Given given(way, file, "pieces.tga");
      EXPECT_EQ(in_bands(decoder_over(given), TARGA_FORMAT_BGRA, 7).picture, picture) << way_name(way);
    }
  }
}

// ---------------------------------------------------------------------------
// The formats: premultiplied and straight colours each way, and the file's
// own format as stored.

struct FormCase {
  const char* name;
  bool premultiplied_file;
  bool grey;
  targa_pixel_format format;
  Bytes expected;  // the one pixel
};

void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

// A 1 x 1 file of one pixel with alpha 128: colours 200, 100, 50 stored
// straight (attribute type 3), or 100, 50, 25 stored premultiplied (type
// 4), and grey 200 or 100 the same way.
Bytes one_pixel(bool premultiplied, bool grey) {
  const std::uint8_t colour[] = {200, 100, 50, 128};
  const std::uint8_t multiplied[] = {100, 50, 25, 128};
  const std::uint8_t* rgba = premultiplied ? multiplied : colour;
  if (grey) {
    return encoded(1, 1, premultiplied ? TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED : TARGA_FORMAT_GREY_ALPHA,
                   {rgba[0], 128});
  }
  return encoded(1, 1, premultiplied ? TARGA_FORMAT_RGBA_PREMULTIPLIED : TARGA_FORMAT_RGBA, Bytes(rgba, rgba + 4));
}

const FormCase form_cases[] = {
    // (c * a + 127) / 255 of a straight file's colours.
    {"straight_to_rgba_premultiplied", false, false, TARGA_FORMAT_RGBA_PREMULTIPLIED, {100, 50, 25, 128}},
    {"straight_to_bgra_premultiplied", false, false, TARGA_FORMAT_BGRA_PREMULTIPLIED, {25, 50, 100, 128}},
    {"straight_to_rgba", false, false, TARGA_FORMAT_RGBA, {200, 100, 50, 128}},
    {"straight_grey_to_premultiplied", false, true, TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED, {100, 128}},
    // (c * 255 + a / 2) / a of a premultiplied file's, for every format
    // that is not premultiplied, those without alpha too.
    {"premultiplied_to_rgba", true, false, TARGA_FORMAT_RGBA, {199, 100, 50, 128}},
    {"premultiplied_to_bgr", true, false, TARGA_FORMAT_BGR, {50, 100, 199}},
    {"premultiplied_to_rgba_premultiplied", true, false, TARGA_FORMAT_RGBA_PREMULTIPLIED, {100, 50, 25, 128}},
    {"premultiplied_grey_to_grey_alpha", true, true, TARGA_FORMAT_GREY_ALPHA, {199, 128}},
    {"premultiplied_grey_to_grey", true, true, TARGA_FORMAT_GREY, {199}},
    {"premultiplied_grey_to_rgba", true, true, TARGA_FORMAT_RGBA, {199, 199, 199, 128}},
};

class Forms : public testing::TestWithParam<FormCase> {};

TEST_P(Forms, FollowTheFormatAskedFor) {
  const FormCase& c = GetParam();
  const Bytes file = one_pixel(c.premultiplied_file, c.grey);
  const Decoder d = decoder_over(file);
  EXPECT_EQ(whole(d, c.format), c.expected);
  EXPECT_EQ(in_bands(decoder_over(file), c.format, 1).picture, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Pixel, Forms, testing::ValuesIn(form_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The file's own format is said by get_info, and a decode into it gives the
// stored values.
TEST(OwnFormat, IsPremultipliedWhereTheFileSaysSoAndDecodesAsStored) {
  const struct {
    bool premultiplied;
    bool grey;
    int format;
    Bytes stored;
  } cases[] = {
      {false, false, TARGA_FORMAT_RGBA, {200, 100, 50, 128}},
      {true, false, TARGA_FORMAT_RGBA_PREMULTIPLIED, {100, 50, 25, 128}},
      {false, true, TARGA_FORMAT_GREY_ALPHA, {200, 128}},
      {true, true, TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED, {100, 128}},
  };
  for (const auto& c : cases) {
    const Bytes file = one_pixel(c.premultiplied, c.grey);
    const Decoder d = decoder_over(file);
    const targa_info info = info_of(d);
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.row_bytes, c.stored.size());
    EXPECT_EQ(whole(d, static_cast<targa_pixel_format>(info.format)), c.stored);
  }
}

TEST(Indexed, IsForColourMappedFilesWithByteIndicesAlone) {
  const Bytes mapped = colour_mapped_file(1, 0x20);
  const Decoder d = decoder_over(mapped);
  EXPECT_EQ(whole(d, TARGA_FORMAT_INDEXED), counting(7 * 5, 3));  // stored top first, as they are

  const struct {
    const char* name;
    Bytes file;
    const char* reason;
  } refused[] = {
      {"true_colour", run_length_file(10, 24, 0, 5, 8, 1),
       "indexed output is given for colour-mapped files only, and image type 10 (run-length true colour) is not one"},
      {"16-bit indices", wide_index_file(), "indexed output holds 8-bit indices, and this file's are 16 bits"},
  };
  for (const auto& c : refused) {
    const Decoder r = decoder_over(c.file);
    std::uint8_t out[4096];
    int first = 0, count = 0;
    EXPECT_EQ(targa_decoder_decode(r.get(), TARGA_FORMAT_INDEXED, out, sizeof out, 0), TARGA_BAD_ARGUMENTS) << c.name;
    EXPECT_EQ(reason_of(r), c.reason);
    EXPECT_EQ(targa_decoder_decode_rows(r.get(), TARGA_FORMAT_INDEXED, out, 0, 1, &first, &count),
              TARGA_BAD_ARGUMENTS)
        << c.name;
    // A refused format leaves the decoder as it was.
    EXPECT_EQ(targa_decoder_decode(r.get(), TARGA_FORMAT_RGBA, out, sizeof out, 0), TARGA_OK) << reason_of(r);
  }
}

// The map as a decode looks it up: in every format, with every index's
// entry, the file's entries at their place and opaque black beyond them.
TEST(ColourMap, IsTheMapTheDecodeLooksUp) {
  for (const Bytes& file : {colour_mapped_file(1, 0), wide_index_file()}) {
    const Decoder d = decoder_over(file);
    const targa_info info = info_of(d);
    for (const targa_pixel_format format : {TARGA_FORMAT_RGB, TARGA_FORMAT_RGBA, TARGA_FORMAT_GREY_ALPHA,
                                            TARGA_FORMAT_BGRA_PREMULTIPLIED, TARGA_FORMAT_BGR}) {
      SCOPED_TRACE(targa_pixel_format_name(format));
      const std::size_t bpp = static_cast<std::size_t>(targa_bytes_per_pixel(format));
      Bytes map(static_cast<std::size_t>(info.colour_map_entries) * bpp);
      ASSERT_EQ(targa_decoder_get_colour_map(d.get(), format, map.data(), map.size()), TARGA_OK) << reason_of(d);
      // Each pixel is its index's entry; the indices end the file.
      const Bytes picture = whole(d, format);
      const std::size_t pixel_offset = file.size() - static_cast<std::size_t>(info.width * info.height) *
                                                         (info.colour_map_entries == 256 ? 1 : 2);
      for (int i = 0; i < info.width * info.height; ++i) {
        const std::size_t index = info.colour_map_entries == 256
                                      ? file[pixel_offset + static_cast<std::size_t>(i)]
                                      : std::size_t{file[pixel_offset + 2 * static_cast<std::size_t>(i)]} |
                                            std::size_t{file[pixel_offset + 2 * static_cast<std::size_t>(i) + 1]} << 8;
        // Rows are stored bottom first: stored pixel i lies in picture row height - 1 - i / width.
        const int x = i % info.width;
        const int y = info.height - 1 - i / info.width;
        const std::uint8_t* pixel = picture.data() + (static_cast<std::size_t>(y * info.width + x)) * bpp;
        EXPECT_EQ(Bytes(pixel, pixel + bpp), Bytes(map.begin() + static_cast<std::ptrdiff_t>(index * bpp),
                                                    map.begin() + static_cast<std::ptrdiff_t>((index + 1) * bpp)))
            << "pixel " << i << ", index " << index;
      }
      // Room for one entry fewer is refused.
      EXPECT_EQ(targa_decoder_get_colour_map(d.get(), format, map.data(), map.size() - 1), TARGA_BAD_ARGUMENTS);
    }
    Bytes indexed(256);
    EXPECT_EQ(targa_decoder_get_colour_map(d.get(), TARGA_FORMAT_INDEXED, indexed.data(), indexed.size()),
              TARGA_BAD_ARGUMENTS);
  }
  const Bytes true_colour_file = run_length_file(10, 24, 0, 5, 8, 1);
  const Decoder true_colour = decoder_over(true_colour_file);
  Bytes map(256 * 4);
  EXPECT_EQ(targa_decoder_get_colour_map(true_colour.get(), TARGA_FORMAT_RGBA, map.data(), map.size()),
            TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(reason_of(true_colour),
            "a colour map is given for colour-mapped files only, "
            "and image type 10 (run-length true colour) is not one");
}

// ---------------------------------------------------------------------------
// zero_is_opaque: alpha seen in any row keeps the alpha; none anywhere makes
// the picture opaque, for decode and decode_rows alike.

// A 4 x 6 32-bit file whose alpha is 0 but in stored row `alpha_row` (none
// for -1), where one pixel has alpha 77; colours all 200, 100, 50.
Bytes alpha_in_row(int alpha_row, bool top_first, bool run_length) {
  Header h;
  h.image_type = run_length ? 10 : 2;
  h.bits_per_pixel = 32;
  h.descriptor = static_cast<std::uint8_t>(8 | (top_first ? 0x20 : 0));
  h.width = 4;
  h.height = 6;
  Bytes pixels;
  for (int i = 0; i < 24; ++i) {
    pixels.insert(pixels.end(), {50, 100, 200, static_cast<std::uint8_t>(i / 4 == alpha_row && i % 4 == 2 ? 77 : 0)});
  }
  return targa(h, {run_length ? packets_over(pixels, 4, {1}) : pixels});
}

TEST(ZeroIsOpaque, AlphaInAnyRowKeepsIt) {
  for (const bool run_length : {false, true}) {
    for (const bool top_first : {false, true}) {
      for (const int row : {-1, 0, 2, 5}) {
        SCOPED_TRACE(std::string(run_length ? "run-length" : "raw") + (top_first ? ", top first" : ", bottom first") +
                     ", alpha in stored row " + std::to_string(row));
        const Bytes file = alpha_in_row(row, top_first, run_length);
        const Decoder d = decoder_over(file, {{TARGA_OPTION_ALPHA_RULE, TARGA_ALPHA_RULE_ZERO_IS_OPAQUE}});
        const Bytes picture = whole(d, TARGA_FORMAT_RGBA_PREMULTIPLIED);
        const targa_info after = info_of(d);
        EXPECT_EQ(after.alpha_zero_made_opaque, row < 0 ? 1 : 0);
        EXPECT_EQ(after.alpha, row < 0 ? TARGA_ALPHA_NONE : TARGA_ALPHA_STRAIGHT);
        for (std::size_t i = 0; i < 24; ++i) {
          const int stored_row = static_cast<int>(i / 4);
          const int picture_row = top_first ? stored_row : 5 - stored_row;
          const std::uint8_t* p = picture.data() + (static_cast<std::size_t>(picture_row) * 4 + i % 4) * 4;
          if (row < 0) {
            // Opaque, the colours kept rather than multiplied away by 0.
            EXPECT_EQ(Bytes(p, p + 4), Bytes({200, 100, 50, 255})) << "pixel " << i;
          } else if (stored_row == row && i % 4 == 2) {
            EXPECT_EQ(p[3], 77) << "pixel " << i;
          } else {
            EXPECT_EQ(Bytes(p, p + 4), Bytes({0, 0, 0, 0})) << "pixel " << i;
          }
        }
        for (const int band : {1, 4}) {
          const Decoder banded = decoder_over(file, {{TARGA_OPTION_ALPHA_RULE, TARGA_ALPHA_RULE_ZERO_IS_OPAQUE}});
          EXPECT_EQ(in_bands(banded, TARGA_FORMAT_RGBA_PREMULTIPLIED, band).picture, picture) << band << " a band";
          EXPECT_EQ(info_of(banded).alpha_zero_made_opaque, row < 0 ? 1 : 0);
        }
      }
    }
  }
}

// A colour-mapped file's alpha is its map's: opaque only where every entry
// the map holds has alpha 0, and said so either way.
TEST(ZeroIsOpaque, AColourMappedFileSaysWhetherItsMapWasMadeOpaque) {
  for (const bool some_alpha : {false, true}) {
    Header h = Header::colour_mapped(1, 3, 2);
    h.colour_map_bits = 32;
    Bytes map;
    for (int i = 0; i < 256; ++i) {
      const std::uint8_t alpha = some_alpha && i == 200 ? 1 : 0;
      map.insert(map.end(), {static_cast<std::uint8_t>(i), 9, 9, alpha});
    }
    const Bytes file = targa(h, {map, {1, 2, 3, 4, 5, 6}});
    for (const bool banded : {false, true}) {
      const Decoder d = decoder_over(file, {{TARGA_OPTION_ALPHA_RULE, TARGA_ALPHA_RULE_ZERO_IS_OPAQUE}});
      EXPECT_EQ(info_of(d).alpha_zero_made_opaque, 0) << "before a decode";
      const Bytes picture = banded ? in_bands(d, TARGA_FORMAT_RGBA, 1).picture : whole(d, TARGA_FORMAT_RGBA);
      EXPECT_EQ(info_of(d).alpha_zero_made_opaque, some_alpha ? 0 : 1) << (banded ? "bands" : "whole");
      EXPECT_EQ(picture[3], some_alpha ? 0 : 255);
    }
  }
}

// ---------------------------------------------------------------------------
// What get_info says of the descriptor.

TEST(Info, RightToLeftAndTopToBottomComeFromTheirOwnBits) {
  const struct {
    std::uint8_t descriptor;
    int top_to_bottom;
    int right_to_left;
    Bytes rgb_top_row;  // of a 2 x 2 file whose stored pixels are 1, 2, 3, 4 (grey)
  } cases[] = {
      {0x00, 0, 0, {3, 4}},
      {0x10, 0, 1, {4, 3}},
      {0x20, 1, 0, {1, 2}},
      {0x30, 1, 1, {2, 1}},
  };
  for (const auto& c : cases) {
    Header h;
    h.image_type = 3;
    h.bits_per_pixel = 8;
    h.descriptor = c.descriptor;
    const Bytes file = targa(h, {{1, 2, 3, 4}});
    const Decoder d = decoder_over(file);
    const targa_info info = info_of(d);
    EXPECT_EQ(info.top_to_bottom, c.top_to_bottom) << int{c.descriptor};
    EXPECT_EQ(info.right_to_left, c.right_to_left) << int{c.descriptor};
    const Bytes picture = whole(d, TARGA_FORMAT_GREY);
    EXPECT_EQ(Bytes(picture.begin(), picture.begin() + 2), c.rgb_top_row) << int{c.descriptor};
  }
}

TEST(Info, SaysTheFileAndTheOptions) {
  const Bytes file = colour_mapped_file(9, 0x20);
  const Decoder d = decoder_over(file, {{TARGA_OPTION_ROW_ORDER, TARGA_ROWS_BOTTOM_FIRST}});
  const targa_info info = info_of(d);
  EXPECT_EQ(info.width, 7);
  EXPECT_EQ(info.height, 5);
  EXPECT_EQ(info.format, TARGA_FORMAT_INDEXED);
  EXPECT_EQ(info.rows, TARGA_ROWS_BOTTOM_FIRST);
  EXPECT_EQ(info.row_bytes, 7u);
  EXPECT_EQ(info.byte_size, 35u);
  EXPECT_EQ(info.colour_map_entries, 256);
  EXPECT_EQ(info.header.image_type, 9);
  EXPECT_EQ(info.header.colour_map_entry_bits, 24);
  EXPECT_EQ(info.attribute_type, -1);
  EXPECT_EQ(info.has_postage_stamp, 0);
  const Bytes wide = wide_index_file();
  EXPECT_EQ(info_of(decoder_over(wide)).colour_map_entries, 65536);
  // The row order set is the order decode gives.
  const Bytes top = whole(decoder_over(file), TARGA_FORMAT_INDEXED);
  const Bytes bottom = whole(d, TARGA_FORMAT_INDEXED);
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(Bytes(bottom.begin() + y * 7, bottom.begin() + y * 7 + 7),
              Bytes(top.begin() + (4 - y) * 7, top.begin() + (4 - y) * 7 + 7));
  }
}

// ---------------------------------------------------------------------------
// Options.

TEST(Options, OutOfRangeValuesAreRefusedAndLeaveTheOptionAsItWas) {
  const struct {
    targa_option option;
    std::int64_t good;
    std::int64_t bad;
    const char* reason;
  } cases[] = {
      {TARGA_OPTION_MAX_PIXELS, 34, -1, "the pixel limit -1 is below 0"},
      {TARGA_OPTION_ROW_ORDER, TARGA_ROWS_BOTTOM_FIRST, 2,
       "the row order 2 is none of 0 (top first) and 1 (bottom first)"},
      {TARGA_OPTION_ROW_ORDER, TARGA_ROWS_BOTTOM_FIRST, -1,
       "the row order -1 is none of 0 (top first) and 1 (bottom first)"},
      {TARGA_OPTION_ALPHA_RULE, TARGA_ALPHA_RULE_STORED, 3,
       "the alpha rule 3 is none of 0 (file), 1 (stored) and 2 (zero_is_opaque)"},
      {TARGA_OPTION_ALPHA_RULE, TARGA_ALPHA_RULE_STORED, -1,
       "the alpha rule -1 is none of 0 (file), 1 (stored) and 2 (zero_is_opaque)"},
  };
  // 5 x 7 is 35 pixels: within a limit of 35, not of 34.
  const Bytes file = run_length_file(10, 32, 0, 5, 7, 2);
  for (const auto& c : cases) {
    const Decoder d = new_decoder();
    ASSERT_EQ(targa_decoder_set_option(d.get(), c.option, c.good), TARGA_OK);
    EXPECT_EQ(targa_decoder_set_option(d.get(), c.option, c.bad), TARGA_BAD_ARGUMENTS);
    EXPECT_EQ(reason_of(d), c.reason);
    ASSERT_EQ(targa_decoder_set_memory(d.get(), file.data(), file.size()), TARGA_OK);
    targa_info info;
    targa_info_init(&info);
    const targa_result result = targa_decoder_get_info(d.get(), &info);
    switch (c.option) {
      case TARGA_OPTION_MAX_PIXELS:
        EXPECT_EQ(result, TARGA_TOO_LARGE);
        EXPECT_EQ(reason_of(d), "5 x 7 is 35 pixels, more than the 34 allowed");
        break;
      case TARGA_OPTION_ROW_ORDER: EXPECT_EQ(info.rows, TARGA_ROWS_BOTTOM_FIRST); break;
      default: EXPECT_EQ(info.alpha_rule, TARGA_ALPHA_RULE_STORED); break;
    }
  }
}

TEST(Options, ThePixelLimitIsAnyValueGivenZeroIncluded) {
  const Bytes file = run_length_file(10, 32, 0, 5, 7, 2);
  const struct {
    std::int64_t limit;
    targa_result result;
  } cases[] = {{0, TARGA_TOO_LARGE}, {34, TARGA_TOO_LARGE}, {35, TARGA_OK}};
  for (const auto& c : cases) {
    const Decoder d = decoder_over(file, {{TARGA_OPTION_MAX_PIXELS, c.limit}});
    targa_info info;
    targa_info_init(&info);
    EXPECT_EQ(targa_decoder_get_info(d.get(), &info), c.result) << c.limit << ": " << reason_of(d);
  }
  // The default is 2^28: 16384 x 16385 is one row over it.
  Header h;
  h.image_type = 10;
  h.width = 16384;
  h.height = 16385;
  const Bytes claim = targa_test::header_bytes(h);
  const Decoder d = decoder_over(claim);
  targa_info info;
  targa_info_init(&info);
  EXPECT_EQ(targa_decoder_get_info(d.get(), &info), TARGA_TOO_LARGE);
  EXPECT_EQ(reason_of(d), "16384 x 16385 is 268451840 pixels, more than the 268435456 allowed");
}

TEST(Options, EncoderKeysUnknownKeysAndLateOptionsAreRefused) {
  const Bytes file = run_length_file(10, 32, 0, 5, 7, 2);
  const Decoder d = decoder_over(file);
  const struct {
    int key;
    const char* reason;
  } keys[] = {
      {TARGA_OPTION_RUN_LENGTH, "option 4 is an encoder's, and a decoder takes none of those"},
      {TARGA_OPTION_ORIGIN, "option 5 is an encoder's, and a decoder takes none of those"},
      {0, "option 0 is none of a decoder's (1 to 3 and 6)"},
      {7, "option 7 is none of a decoder's (1 to 3 and 6)"},
  };
  for (const auto& k : keys) {
    EXPECT_EQ(targa_decoder_set_option(d.get(), static_cast<targa_option>(k.key), 0), TARGA_BAD_ARGUMENTS);
    EXPECT_EQ(reason_of(d), k.reason);
  }
  EXPECT_EQ(targa_decoder_set_option(d.get(), TARGA_OPTION_ROW_ORDER, 1), TARGA_OK);
  (void)info_of(d);
  EXPECT_EQ(targa_decoder_set_option(d.get(), TARGA_OPTION_ROW_ORDER, 0), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(reason_of(d), "options are set before the first call that reads, and this decoder has begun to read");
  EXPECT_EQ(info_of(d).rows, TARGA_ROWS_BOTTOM_FIRST);
}

// ---------------------------------------------------------------------------
// Inputs.

TEST(Inputs, ASecondInputIsRefusedAndTheFirstStays) {
  const Bytes file = run_length_file(10, 24, 0, 5, 8, 1);
  const Bytes other = colour_mapped_file(1, 0);
  for (const Way first : {Way::memory, Way::path, Way::descriptor, Way::one_byte_callback}) {
    for (const Way second : {Way::memory, Way::path, Way::descriptor, Way::one_byte_callback}) {
      SCOPED_TRACE(std::string(way_name(first)) + " then " + way_name(second));
      Given one(first, file, "first.tga");
      Given two(second, other, "second.tga");
      const Decoder d = new_decoder();
      ASSERT_EQ(one.to(d.get()), TARGA_OK);
      EXPECT_EQ(two.to(d.get()), TARGA_BAD_ARGUMENTS);
      EXPECT_EQ(reason_of(d), "the decoder has its input already; it reads one input, given once");
      EXPECT_EQ(info_of(d).header.image_type, 10);
    }
  }
}

TEST(Inputs, NoBytesAreAnEmptyInputAndNoDataForSomeIsRefused) {
  const Decoder empty = new_decoder();
  ASSERT_EQ(targa_decoder_set_memory(empty.get(), nullptr, 0), TARGA_OK);
  targa_info info;
  targa_info_init(&info);
  EXPECT_EQ(targa_decoder_get_info(empty.get(), &info), TARGA_BAD_DATA);
  EXPECT_EQ(reason_of(empty), "the file is 0 bytes, shorter than the 18-byte header");

  const Decoder d = new_decoder();
  EXPECT_EQ(targa_decoder_set_memory(d.get(), nullptr, 5), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(reason_of(d), "no data was given for its 5 bytes");
  // Refused, it is no input: one may still be given.
  const Bytes file = run_length_file(10, 24, 0, 5, 8, 1);
  EXPECT_EQ(targa_decoder_set_memory(d.get(), file.data(), file.size()), TARGA_OK);
  EXPECT_EQ(info_of(d).width, 5);

  const Decoder none = new_decoder();
  EXPECT_EQ(targa_decoder_get_info(none.get(), &info), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(reason_of(none), "no input was given: set memory, a file, a descriptor or callbacks first");
}

long long never_called(void*, unsigned char*, std::size_t) { return -EIO; }

// A struct smaller than any release's cannot have come from its init
// function, and a larger one, from a later header, is filled as far as
// this library knows it.
TEST(Inputs, StructsSmallerThanAnyReleaseAreRefused) {
  const Decoder d = new_decoder();
  targa_read_callbacks callbacks;
  targa_read_callbacks_init(&callbacks);
  callbacks.read = &never_called;
  callbacks.struct_size = sizeof callbacks - 1;
  EXPECT_EQ(targa_decoder_set_callbacks(d.get(), &callbacks), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(reason_of(d), "the read callbacks' struct_size is " + std::to_string(sizeof callbacks - 1) +
                              ", less than the " + std::to_string(sizeof callbacks) + " of any release");
  callbacks.struct_size = sizeof callbacks;
  callbacks.read = nullptr;
  EXPECT_EQ(targa_decoder_set_callbacks(d.get(), &callbacks), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(reason_of(d), "no read callback was given");

  const Bytes file = one_pixel(false, false);
  ASSERT_EQ(targa_decoder_set_memory(d.get(), file.data(), file.size()), TARGA_OK);
  struct {
    targa_info info;
    unsigned char later[16];
  } bigger;
  std::memset(&bigger, 0xAB, sizeof bigger);
  bigger.info.struct_size = sizeof(targa_info) - 4;
  EXPECT_EQ(targa_decoder_get_info(d.get(), &bigger.info), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(bigger.info.width, static_cast<int>(0xABABABAB));
  bigger.info.struct_size = sizeof bigger;
  EXPECT_EQ(targa_decoder_get_info(d.get(), &bigger.info), TARGA_OK);
  EXPECT_EQ(bigger.info.struct_size, sizeof bigger);
  EXPECT_EQ(bigger.info.width, 1);
  EXPECT_EQ(bigger.later[0], 0xAB);

  targa_metadata metadata;
  targa_metadata_init(&metadata);
  metadata.struct_size = sizeof metadata - 1;
  EXPECT_EQ(targa_decoder_get_metadata(d.get(), &metadata), TARGA_BAD_ARGUMENTS);
  metadata.struct_size = sizeof metadata;
  EXPECT_EQ(targa_decoder_get_metadata(d.get(), &metadata), TARGA_OK);
  EXPECT_EQ(metadata.attribute_type, 3);
}

// Read callbacks whose struct_size ends inside `context` or inside `read`:
// taken as far as they say, a pointer's low bytes would go over the default
// null, and the callback be called through what they make. Such sizes are
// refused, and give no input; the first release's size, which is today's,
// and a later release's larger struct are taken, and the decoder reads
// through the callback they hold.
TEST(StructSizes, ThatEndInsideAPointerAreRefused) {
  struct Later {
    targa_read_callbacks callbacks;
    unsigned char more[16];  // what a later release's fields might hold
  };
  const std::uint32_t today = sizeof(targa_read_callbacks);
  const struct {
    const char* name;
    std::uint32_t size;
    targa_result result;
  } cases[] = {
      {"inside_context", offsetof(targa_read_callbacks, context) + sizeof(void*) / 2, TARGA_BAD_ARGUMENTS},
      {"inside_read", offsetof(targa_read_callbacks, read) + sizeof(void*) / 2, TARGA_BAD_ARGUMENTS},
      {"the_first_releases_and_todays", today, TARGA_OK},
      {"a_later_releases", sizeof(Later), TARGA_OK},
  };
  const Bytes file = colour_mapped_file(9, 0);
  const Bytes expected = whole(decoder_over(file), TARGA_FORMAT_RGBA);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trickle trickle{&file};
    Later later;
    std::memset(&later, 0xAB, sizeof later);
    targa_read_callbacks_init(&later.callbacks);
    later.callbacks.context = &trickle;
    later.callbacks.read = &Trickle::read;
    later.callbacks.struct_size = c.size;
    const Decoder d = new_decoder();
    EXPECT_EQ(targa_decoder_set_callbacks(d.get(), &later.callbacks), c.result) << reason_of(d);
    if (c.result != TARGA_OK) {
      EXPECT_NE(reason_of(d).find("struct_size is " + std::to_string(c.size)), std::string::npos) << reason_of(d);
      // Refused, they are no input: callbacks of a release's size may follow.
      later.callbacks.struct_size = today;
      ASSERT_EQ(targa_decoder_set_callbacks(d.get(), &later.callbacks), TARGA_OK) << reason_of(d);
    }
    EXPECT_EQ(whole(d, TARGA_FORMAT_RGBA), expected);
    EXPECT_EQ(trickle.at, file.size()) << "the callback was not what read the file";
  }
}

// A path that cannot be opened is the decoder's input, failed: the failure
// stays, and no other input is taken in its place.
TEST(Inputs, APathThatCannotBeOpenedFailsTheDecoder) {
  const Decoder d = new_decoder();
  const std::string missing = targa_test::scratch_dir() + "/no-such-file.tga";
  EXPECT_EQ(targa_decoder_set_file(d.get(), missing.c_str()), TARGA_CANNOT_OPEN);
  EXPECT_EQ(reason_of(d), "the file cannot be opened: No such file or directory");
  targa_info info;
  targa_info_init(&info);
  EXPECT_EQ(targa_decoder_get_info(d.get(), &info), TARGA_CANNOT_OPEN);
  EXPECT_EQ(reason_of(d), "the file cannot be opened: No such file or directory");
  const Bytes file = one_pixel(false, false);
  EXPECT_EQ(targa_decoder_set_memory(d.get(), file.data(), file.size()), TARGA_BAD_ARGUMENTS);

  const Decoder folder = new_decoder();
  EXPECT_EQ(targa_decoder_set_file(folder.get(), targa_test::scratch_dir().c_str()), TARGA_CANNOT_OPEN);
  EXPECT_EQ(reason_of(folder), "the file cannot be read: Is a directory");
}

// A pipe is read from where it stands, once: get_info, then decode, from
// the bytes read the first time. A FIFO opened by its path likewise.
TEST(Inputs, APipeOrFifoIsReadOnceFromWhereItStands) {
  const Bytes file = colour_mapped_file(9, 0);
  const Bytes expected = whole(decoder_over(file), TARGA_FORMAT_RGBA);
  {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      const Bytes junk = {'j', 'u', 'n', 'k'};
      (void)!::write(fds[1], junk.data(), junk.size());
      (void)!::write(fds[1], file.data(), file.size());
      ::close(fds[1]);
    });
    char junk[4];
    ASSERT_EQ(::read(fds[0], junk, sizeof junk), 4);
    const Decoder d = new_decoder();
    ASSERT_EQ(targa_decoder_set_fd(d.get(), fds[0]), TARGA_OK);
    EXPECT_EQ(whole(d, TARGA_FORMAT_RGBA), expected);
    // Its 24-bit map has no room for alpha, so its pixels were decoded as
    // they came and not held: a second decode is refused, and the decoder
    // goes on.
    Bytes again(expected.size());
    EXPECT_EQ(targa_decoder_decode(d.get(), TARGA_FORMAT_RGBA, again.data(), again.size(), 0), TARGA_BAD_ARGUMENTS);
    targa_metadata metadata;
    targa_metadata_init(&metadata);
    EXPECT_EQ(targa_decoder_get_metadata(d.get(), &metadata), TARGA_OK) << reason_of(d);
    writer.join();
    ::close(fds[0]);
  }
  {
    const std::string fifo = targa_test::scratch_dir() + "/decoder.fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      (void)!::write(fd, file.data(), file.size());
      ::close(fd);
    });
    const Decoder d = new_decoder();
    ASSERT_EQ(targa_decoder_set_file(d.get(), fifo.c_str()), TARGA_OK) << reason_of(d);
    EXPECT_EQ(info_of(d).width, 7);
    EXPECT_EQ(in_bands(d, TARGA_FORMAT_RGBA, 2).picture, expected);
    writer.join();
  }
}

// A regular file's descriptor is read at offsets from the file's start,
// wherever the caller left it, and left there.
TEST(Inputs, ARegularFilesDescriptorIsReadAtOffsetsAndNotMoved) {
  const Bytes file = run_length_file(10, 24, 0, 5, 8, 1);
  const std::string path = targa_test::write_file("at_offsets.tga", file);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 30, SEEK_SET), 30);
  {
    const Decoder d = new_decoder();
    ASSERT_EQ(targa_decoder_set_fd(d.get(), fd), TARGA_OK);
    EXPECT_EQ(whole(d, TARGA_FORMAT_RGB), whole(decoder_over(file), TARGA_FORMAT_RGB));
  }
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 30);
  // The caller's to close: still open after the decoder is freed.
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
  ::close(fd);
}

// A callback's failures, with the callback's words.
long long failing_read(void* context, unsigned char* buffer, std::size_t size) {
  auto& given = *static_cast<std::size_t*>(context);
  if (given >= 10) return -EIO;
  std::memset(buffer, 0, 1);
  given += 1;
  return size == 0 ? 0 : 1;
}
long long overrunning_read(void*, unsigned char*, std::size_t size) { return static_cast<long long>(size) + 1; }

TEST(Inputs, ACallbacksFailureStays) {
  const struct {
    long long (*read)(void*, unsigned char*, std::size_t);
    targa_result result;
    const char* reason;
  } cases[] = {
      {&failing_read, TARGA_CANNOT_OPEN, "the read callback failed after 10 bytes: Input/output error"},
      {&overrunning_read, TARGA_BAD_ARGUMENTS,
       "the read callback said it gave 19 bytes when asked for 18, after 0 bytes"},
  };
  for (const auto& c : cases) {
    std::size_t given = 0;
    targa_read_callbacks callbacks;
    targa_read_callbacks_init(&callbacks);
    callbacks.context = &given;
    callbacks.read = c.read;
    const Decoder d = new_decoder();
    ASSERT_EQ(targa_decoder_set_callbacks(d.get(), &callbacks), TARGA_OK);
    targa_info info;
    targa_info_init(&info);
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(targa_decoder_get_info(d.get(), &info), c.result);
      EXPECT_EQ(reason_of(d), c.reason);
    }
  }
}

// ---------------------------------------------------------------------------
// How far an input is read before a refusal.

// An input that never ends: a header, then zeros for ever, counting what
// it gives. It fails past 64 MiB, so that a fault cannot hang the test.
struct Endless {
  Bytes header;
  std::size_t given = 0;
  static long long read(void* context, unsigned char* buffer, std::size_t size) {
    auto& e = *static_cast<Endless*>(context);
    if (e.given > (std::size_t{64} << 20)) return -EFBIG;
    for (std::size_t i = 0; i < size; ++i) {
      buffer[i] = e.given + i < e.header.size() ? e.header[e.given + i] : 0;
    }
    e.given += size;
    return static_cast<long long>(size);
  }
};

Bytes header_of(std::uint8_t type, std::uint16_t width, std::uint16_t height, std::uint8_t bits) {
  Header h;
  h.image_type = type;
  h.width = width;
  h.height = height;
  h.bits_per_pixel = bits;
  return targa_test::header_bytes(h);
}

// The pixel limit bounds the stream: a claim over it stops the reading at
// the header, where otherwise 65535 x 65535 run-length pixels would let
// 21.5 GB be read. At the limit itself the reading goes on.
TEST(StreamBound, AClaimOverThePixelLimitStopsTheReadingAtTheHeader) {
  const struct {
    const char* name;
    Bytes header;
    std::int64_t limit;
    targa_result result;
    const char* reason;
    std::size_t most_given;
  } cases[] = {
      {"huge_claim", header_of(10, 65535, 65535, 32), 1000, TARGA_TOO_LARGE,
       "65535 x 65535 is 4294836225 pixels, more than the 1000 allowed", 18},
      {"one_over", header_of(2, 100, 10, 24), 999, TARGA_TOO_LARGE,
       "100 x 10 is 1000 pixels, more than the 999 allowed", 18},
      {"type_zero", header_of(0, 100, 10, 24), 1000, TARGA_UNSUPPORTED,
       "image type 0 (no image data) holds no picture", 18},
      // At the limit: a stream whose picture depends on its trailer (32-bit
      // pixels, whose alpha the attribute type rules) is read up to what
      // its image can need, and one byte more.
      {"at_the_limit", header_of(2, 100, 10, 32), 1000, TARGA_OK, "", 18 + 768 + 4000 + (1 << 20) + 1},
      // One whose picture does not (24-bit pixels) is streamed: get_info
      // reads its header alone.
      {"at_the_limit_streamed", header_of(2, 100, 10, 24), 1000, TARGA_OK, "", 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Endless endless{c.header};
    targa_read_callbacks callbacks;
    targa_read_callbacks_init(&callbacks);
    callbacks.context = &endless;
    callbacks.read = &Endless::read;
    const Decoder d = new_decoder();
    ASSERT_EQ(targa_decoder_set_option(d.get(), TARGA_OPTION_MAX_PIXELS, c.limit), TARGA_OK);
    ASSERT_EQ(targa_decoder_set_callbacks(d.get(), &callbacks), TARGA_OK);
    targa_info info;
    targa_info_init(&info);
    EXPECT_EQ(targa_decoder_get_info(d.get(), &info), c.result);
    EXPECT_EQ(reason_of(d), c.reason);
    EXPECT_LE(endless.given, c.most_given);
    if (c.result == TARGA_OK) {
      EXPECT_EQ(endless.given, c.most_given);
    } else {
      EXPECT_LT(endless.given, std::size_t{64} << 10);
    }
  }
}

// The bytes a process has read, by any call: /proc/self/io's rchar.
long long bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = -1;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// A regular file is read at offsets: a 3 GiB file (sparse, its header at
// the start) whose header fails is read no further than its header, and
// one whose header passes costs get_info a few KiB (its footer), not the
// file. The same by a descriptor.
TEST(FileReads, StopAtTheFirstFailedCheck) {
  if (bytes_read_so_far() < 0) GTEST_SKIP() << "/proc/self/io cannot be read";
  const std::uint64_t three_gib = std::uint64_t{3} << 30;
  const struct {
    const char* name;
    Bytes header;
    targa_result result;
  } cases[] = {
      {"claim_over_the_limit", header_of(10, 65535, 65535, 32), TARGA_TOO_LARGE},
      {"type_zero", header_of(0, 100, 10, 24), TARGA_UNSUPPORTED},
      {"unread_depth", header_of(2, 32768, 24576, 4), TARGA_UNSUPPORTED},
      // 32768 x 24576 x 4 bytes: 3 GiB of pixels, within a limit of 2^30.
      {"header_passes", header_of(2, 32768, 24576, 32), TARGA_OK},
  };
  for (const auto& c : cases) {
    for (const bool by_descriptor : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (by_descriptor ? ", descriptor" : ", path"));
      const std::string path = targa_test::scratch_dir() + "/sparse.tga";
      {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, c.header.data(), c.header.size()), 18);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(three_gib + 18)), 0) << std::strerror(errno);
        ::close(fd);
      }
      const int fd = by_descriptor ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
      const long long before = bytes_read_so_far();
      {
        const Decoder d = new_decoder();
        ASSERT_EQ(targa_decoder_set_option(d.get(), TARGA_OPTION_MAX_PIXELS, std::int64_t{1} << 30), TARGA_OK);
        ASSERT_EQ(by_descriptor ? targa_decoder_set_fd(d.get(), fd) : targa_decoder_set_file(d.get(), path.c_str()),
                  TARGA_OK);
        targa_info info;
        targa_info_init(&info);
        EXPECT_EQ(targa_decoder_get_info(d.get(), &info), c.result) << reason_of(d);
        targa_metadata metadata;
        targa_metadata_init(&metadata);
        (void)targa_decoder_get_metadata(d.get(), &metadata);
      }
      const long long read = bytes_read_so_far() - before;
      EXPECT_LT(read, 64 << 10) << read << " bytes read";
      if (fd >= 0) ::close(fd);
      ::unlink(path.c_str());
    }
  }
}

// ---------------------------------------------------------------------------
// Files that change under the decoder, and headers that cannot be read.

// A file that shrinks after it is given ends the reading with a reason,
// whichever call meets the end, and is never waited on: the header that
// is no longer there is a file that cannot be read, not a short one.
TEST(ShrinkingFiles, EndTheReadingWithAReason) {
  const Bytes raw = [] {
    Header h;
    h.width = 64;
    h.height = 64;
    return targa(h, {counting(64 * 64 * 3, 1)});
  }();
  const Bytes run_length = run_length_file(10, 24, 0, 64, 64, 2);
  const struct {
    const char* name;
    const Bytes* file;
    off_t left;
    bool before_info;
    targa_result result;
    std::string reason;  // its start, where the figures depend on how far the reading got
  } cases[] = {
      {"raw_emptied", &raw, 0, true, TARGA_CANNOT_OPEN,
       "the file cannot be read: it ended at byte 0 of the " + std::to_string(raw.size()) + " it had when opened"},
      {"raw_inside_the_header", &raw, 10, true, TARGA_CANNOT_OPEN,
       "the file cannot be read: it ended at byte 10 of the " + std::to_string(raw.size()) + " it had when opened"},
      {"raw_inside_the_pixels", &raw, 18 + 1000, false, TARGA_BAD_DATA, "the pixel data ends in row 5 of 64"},
      {"run_length_inside_the_packets", &run_length, 18 + 100, false, TARGA_BAD_DATA,
       "run-length data ends after "},
  };
  for (const auto& c : cases) {
    for (const bool bands : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bands ? ", bands" : ", whole"));
      const std::string path = targa_test::write_file("shrinking.tga", *c.file);
      const Decoder d = new_decoder();
      ASSERT_EQ(targa_decoder_set_file(d.get(), path.c_str()), TARGA_OK);
      targa_info info;
      targa_info_init(&info);
      if (!c.before_info) {
        ASSERT_EQ(targa_decoder_get_info(d.get(), &info), TARGA_OK);
      }
      ASSERT_EQ(::truncate(path.c_str(), c.left), 0);
      Bytes out(64 * 64 * 4);
      int first = 0, count = 0;
      targa_result result = TARGA_OK;
      if (bands) {
        while ((result = targa_decoder_decode_rows(d.get(), TARGA_FORMAT_RGBA, out.data(), 0, 16, &first, &count)) ==
                   TARGA_OK &&
               count > 0) {
        }
      } else {
        result = targa_decoder_decode(d.get(), TARGA_FORMAT_RGBA, out.data(), out.size(), 0);
      }
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(reason_of(d).substr(0, c.reason.size()), c.reason);
      // The failure stays; nothing waits for the file to grow again.
      EXPECT_EQ(targa_decoder_decode(d.get(), TARGA_FORMAT_RGBA, out.data(), out.size(), 0), c.result);
    }
  }
}

// A broken file is refused with the same result and sentence, its own
// figures in it, whether it is decoded whole or in bands: one check decides
// and explains for both.
TEST(Reasons, AreTheSameWholeOrInBands) {
  Header wide;
  wide.width = 0;
  const Bytes rle = run_length_file(10, 24, 0, 64, 64, 2);
  Bytes short_map = colour_mapped_file(1, 0);
  short_map.resize(18 + 300);
  const struct {
    const char* name;
    Bytes file;
    targa_result result;
    const char* reason;
  } cases[] = {
      {"shorter_than_a_header", Bytes(10, 0), TARGA_BAD_DATA, "the file is 10 bytes, shorter than the 18-byte header"},
      {"width_0", targa_test::header_bytes(wide), TARGA_BAD_DATA, "width is 0"},
      {"raw_pixels_cut_short", targa(Header{}, {repeat(1, 5)}), TARGA_BAD_DATA,
       "the file is 23 bytes, shorter than the 30 that its header, image ID and pixels need"},
      {"packets_cut_short", Bytes(rle.begin(), rle.begin() + 18 + 200), TARGA_BAD_DATA,
       "run-length data ends after 101 of the image's 4096 pixels"},
      {"packets_cut_later", Bytes(rle.begin(), rle.begin() + 18 + static_cast<std::ptrdiff_t>(rle.size() - 18) / 2),
       TARGA_BAD_DATA, "run-length data ends after 2054 of the image's 4096 pixels"},
      {"over_the_limit", header_of(10, 65535, 65535, 32), TARGA_TOO_LARGE,
       "65535 x 65535 is 4294836225 pixels, more than the 268435456 allowed"},
      {"a_colour_map_cut_short", short_map, TARGA_BAD_DATA,
       "the file is 318 bytes, shorter than the 786 that its header, image ID and colour map need"},
  };
  for (const auto& c : cases) {
    for (const bool bands : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bands ? ", bands" : ", whole"));
      const Decoder d = decoder_over(c.file);
      Bytes out(64 * 64 * 4);
      int first = 0, count = 0;
      targa_result result = TARGA_OK;
      if (bands) {
        while ((result = targa_decoder_decode_rows(d.get(), TARGA_FORMAT_RGBA, out.data(), 0, 7, &first, &count)) ==
                   TARGA_OK &&
               count > 0) {
        }
      } else {
        result = targa_decoder_decode(d.get(), TARGA_FORMAT_RGBA, out.data(), out.size(), 0);
      }
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(reason_of(d), c.reason);
    }
  }
}

// ---------------------------------------------------------------------------
// The caller's memory.

TEST(Memory, RowsTimesStrideThatWouldWrapAreRefused) {
  const Bytes file = run_length_file(10, 24, 0, 5, 3, 1);  // 3 rows
  const Decoder d = decoder_over(file);
  Bytes out(64, 0x5A);
  const std::size_t stride = std::numeric_limits<std::size_t>::max() / 2;
  EXPECT_EQ(targa_decoder_decode(d.get(), TARGA_FORMAT_RGBA, out.data(), out.size(), stride), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(reason_of(d), "64 bytes cannot hold 3 rows of 20 bytes, " + std::to_string(stride) + " bytes apart");
  int first = 0, count = 0;
  EXPECT_EQ(targa_decoder_decode_rows(d.get(), TARGA_FORMAT_RGBA, out.data(), stride, 3, &first, &count),
            TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(out, Bytes(64, 0x5A));
  // Refusals of the caller's memory leave the decoder working.
  EXPECT_EQ(whole(d, TARGA_FORMAT_RGBA).size(), 60u);
  EXPECT_STREQ(targa_decoder_reason(d.get()), "");
}

TEST(Memory, TooSmallOrMissingIsRefused) {
  const Bytes file = run_length_file(10, 24, 0, 5, 3, 1);
  const Decoder d = decoder_over(file);
  Bytes out(100);
  const struct {
    void* pixels;
    std::size_t size;
    std::size_t stride;
    const char* reason;
  } cases[] = {
      {nullptr, 100, 0, "no memory was given for the pixels"},
      {out.data(), 100, 19, "a stride of 19 bytes is less than a row's 20"},
      {out.data(), 59, 0, "59 bytes cannot hold 3 rows of 20 bytes, 20 bytes apart"},
      {out.data(), 63, 22, "63 bytes cannot hold 3 rows of 20 bytes, 22 bytes apart"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(targa_decoder_decode(d.get(), TARGA_FORMAT_RGBA, c.pixels, c.size, c.stride), TARGA_BAD_ARGUMENTS);
    EXPECT_EQ(reason_of(d), c.reason);
  }
  EXPECT_EQ(targa_decoder_decode(d.get(), TARGA_FORMAT_RGBA, out.data(), 64, 22), TARGA_OK) << reason_of(d);
  // Values beyond what the enum's bits hold come only from C: decoder_c99.c
  // passes those.
  for (const int format : {0, 12, 15}) {
    EXPECT_EQ(targa_decoder_decode(d.get(), static_cast<targa_pixel_format>(format), out.data(), 100, 0),
              TARGA_BAD_ARGUMENTS);
    EXPECT_EQ(reason_of(d), "the pixel format " + std::to_string(format) + " is none of 1 to 11 (grey to stored)");
  }
}

// The decoder reads its input as it writes: memory that overlaps the input
// is refused before a byte of either is touched; memory just beside it is
// fine.
TEST(Memory, OverlappingTheInputIsRefused) {
  Header h;
  h.image_type = 2;
  h.bits_per_pixel = 32;
  h.width = 4;
  h.height = 4;
  Bytes buffer = targa(h, {counting(64, 1)});
  const std::size_t file_size = buffer.size();
  buffer.resize(file_size + 64, 0);
  const Bytes before = buffer;
  const Decoder d = new_decoder();
  ASSERT_EQ(targa_decoder_set_memory(d.get(), buffer.data(), file_size), TARGA_OK);
  for (const std::size_t at : {std::size_t{0}, std::size_t{40}, file_size - 1}) {
    EXPECT_EQ(targa_decoder_decode(d.get(), TARGA_FORMAT_RGBA, buffer.data() + at, 64, 0), TARGA_BAD_ARGUMENTS)
        << "at " << at;
    EXPECT_EQ(reason_of(d), "the memory for the pixels overlaps the input's, which the decoder reads as it writes");
    int first = 0, count = 0;
    EXPECT_EQ(targa_decoder_decode_rows(d.get(), TARGA_FORMAT_RGBA, buffer.data() + at, 0, 4, &first, &count),
              TARGA_BAD_ARGUMENTS)
        << "at " << at;
  }
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(targa_decoder_decode(d.get(), TARGA_FORMAT_RGBA, buffer.data() + file_size, 64, 0), TARGA_OK)
      << reason_of(d);
}

// ---------------------------------------------------------------------------
// Failures that stay, refusals that do not.

TEST(Failures, StayWithTheirReasonForEveryLaterRead) {
  const Bytes rle = run_length_file(10, 24, 0, 64, 64, 2);
  const Bytes cut(rle.begin(), rle.begin() + 18 + 600);
  const Decoder d = decoder_over(cut);
  ASSERT_EQ(info_of(d).width, 64);
  Bytes out(64 * 64 * 4);
  ASSERT_EQ(targa_decoder_decode(d.get(), TARGA_FORMAT_RGBA, out.data(), out.size(), 0), TARGA_BAD_DATA);
  const std::string reason = reason_of(d);
  EXPECT_NE(reason, "");
  targa_info info;
  targa_info_init(&info);
  targa_metadata metadata;
  targa_metadata_init(&metadata);
  int first = 0, count = 0;
  std::size_t entries = 0;
  std::uint8_t byte = 0;
  const targa_result later[] = {
      targa_decoder_get_info(d.get(), &info),
      targa_decoder_decode(d.get(), TARGA_FORMAT_RGBA, out.data(), out.size(), 0),
      targa_decoder_decode_rows(d.get(), TARGA_FORMAT_RGBA, out.data(), 0, 1, &first, &count),
      targa_decoder_get_metadata(d.get(), &metadata),
      targa_decoder_get_developer_directory(d.get(), nullptr, 0, &entries),
      targa_decoder_read_bytes(d.get(), 0, &byte, 1),
  };
  for (const targa_result result : later) EXPECT_EQ(result, TARGA_BAD_DATA);
  EXPECT_EQ(reason_of(d), reason);

  // A band decode that fails part way stays failed too.
  const Decoder bands = decoder_over(cut);
  targa_result result = TARGA_OK;
  while ((result = targa_decoder_decode_rows(bands.get(), TARGA_FORMAT_RGBA, out.data(), 0, 1, &first, &count)) ==
             TARGA_OK &&
         count > 0) {
  }
  EXPECT_EQ(result, TARGA_BAD_DATA);
  EXPECT_EQ(reason_of(bands), reason);
  EXPECT_EQ(targa_decoder_decode_rows(bands.get(), TARGA_FORMAT_RGBA, out.data(), 0, 1, &first, &count),
            TARGA_BAD_DATA);
  EXPECT_EQ(count, 0);
}

TEST(Failures, ABandDecodeKeepsItsFormatAndOtherDecodesStayFree) {
  const Bytes file = run_length_file(10, 32, 8, 5, 9, 3);
  const Decoder d = decoder_over(file);
  const Bytes picture = whole(d, TARGA_FORMAT_RGBA);
  Bytes rows(5 * 4 * 9);
  int first = 0, count = 0;
  ASSERT_EQ(targa_decoder_decode_rows(d.get(), TARGA_FORMAT_RGBA, rows.data(), 0, 2, &first, &count), TARGA_OK);
  EXPECT_EQ(targa_decoder_decode_rows(d.get(), TARGA_FORMAT_BGRA, rows.data(), 0, 2, &first, &count),
            TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(reason_of(d), "every call of one decode_rows takes the same format: rgba, not bgra");
  // A whole decode between bands, in another format, neither disturbs them
  // nor is disturbed.
  EXPECT_EQ(whole(d, TARGA_FORMAT_RGBA), picture);
  ASSERT_EQ(targa_decoder_decode_rows(d.get(), TARGA_FORMAT_RGBA, rows.data(), 0, 9, &first, &count), TARGA_OK);
  EXPECT_EQ(first, 9 - 1 - 2);
  EXPECT_EQ(count, 7);
  // Bottom first: stored row 2 is picture row 6, the band going up.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Bytes(rows.begin() + i * 20, rows.begin() + i * 20 + 20),
              Bytes(picture.begin() + (6 - i) * 20, picture.begin() + (6 - i) * 20 + 20))
        << "row " << i;
  }
  ASSERT_EQ(targa_decoder_decode_rows(d.get(), TARGA_FORMAT_RGBA, rows.data(), 0, 9, &first, &count), TARGA_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(first, -1);
  EXPECT_STREQ(targa_decoder_reason(d.get()), "");
}

// ---------------------------------------------------------------------------
// The trailer's parts, from the same decoder.

TEST(Trailer, MetadataDirectoryBytesAndStampComeFromTheDecoder) {
  Bytes rgba(6 * 5 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 13 + 7);
  Bytes stamp_rgba(3 * 2 * 4);
  for (std::size_t i = 0; i < stamp_rgba.size(); ++i) stamp_rgba[i] = static_cast<std::uint8_t>(i * 29 + 1);
  targa_metadata said;
  targa_metadata_init(&said);
  std::strcpy(said.author, "A. Painter");
  const std::uint8_t field_one[] = {1, 2, 3, 4, 5};
  const std::uint8_t field_two[] = {9, 8, 7};
  const targa_developer_field fields[] = {{100, field_one, 5}, {200, field_two, 3}};
  const Bytes file = encoded(6, 5, TARGA_FORMAT_RGBA, rgba, [&](targa_encoder* e) {
    targa_result result = targa_encoder_set_option(e, TARGA_OPTION_RUN_LENGTH, 1);
    if (result == TARGA_OK) result = targa_encoder_set_metadata(e, &said);
    if (result == TARGA_OK) result = targa_encoder_set_stamp(e, 3, 2, TARGA_FORMAT_RGBA, stamp_rgba.data(), 0);
    if (result == TARGA_OK) result = targa_encoder_set_developer_fields(e, fields, 2);
    return result;
  });

  for (const Way way : {Way::memory, Way::path, Way::one_byte_callback}) {
    SCOPED_TRACE(way_name(way));
    Given given(way, file, "trailer.tga");
    const Decoder d = decoder_over(given);
    const targa_info info = info_of(d);
    EXPECT_EQ(info.has_postage_stamp, 1);
    EXPECT_EQ(info.stamp_width, 3);
    EXPECT_EQ(info.stamp_height, 2);

    targa_metadata metadata;
    targa_metadata_init(&metadata);
    ASSERT_EQ(targa_decoder_get_metadata(d.get(), &metadata), TARGA_OK);
    EXPECT_STREQ(metadata.author, "A. Painter");
    EXPECT_EQ(metadata.developer_entries, 2);

    std::size_t count = 0;
    ASSERT_EQ(targa_decoder_get_developer_directory(d.get(), nullptr, 0, &count), TARGA_OK);
    EXPECT_EQ(count, 2u);
    targa_developer_entry entries[2];
    ASSERT_EQ(targa_decoder_get_developer_directory(d.get(), entries, 1, &count), TARGA_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(entries[0].tag, 100);
    ASSERT_EQ(targa_decoder_get_developer_directory(d.get(), entries, 2, &count), TARGA_OK);
    EXPECT_EQ(entries[1].tag, 200);
    std::uint8_t got[5];
    ASSERT_EQ(targa_decoder_read_bytes(d.get(), entries[0].offset, got, 5), TARGA_OK);
    EXPECT_EQ(Bytes(got, got + 5), Bytes(field_one, field_one + 5));
    ASSERT_EQ(targa_decoder_read_bytes(d.get(), entries[1].offset, got, 3), TARGA_OK);
    EXPECT_EQ(Bytes(got, got + 3), Bytes(field_two, field_two + 3));
    // Bytes past the end are refused, and the decoder goes on.
    EXPECT_EQ(targa_decoder_read_bytes(d.get(), file.size() - 2, got, 3), TARGA_BAD_DATA);
    EXPECT_EQ(reason_of(d), "3 bytes from byte " + std::to_string(file.size() - 2) + " are not all within the file's " +
                                std::to_string(file.size()));
    EXPECT_EQ(targa_decoder_read_bytes(d.get(), std::numeric_limits<std::uint64_t>::max(), got, 1), TARGA_BAD_DATA);
    EXPECT_EQ(targa_decoder_read_bytes(d.get(), file.size(), nullptr, 0), TARGA_OK);

    // The stamp in any format: the stamp given, converted by the pixel
    // table as the picture's pixels are.
    targa_info stamp_info = info;
    stamp_info.width = 3;
    stamp_info.height = 2;
    for (const targa_pixel_format format : {TARGA_FORMAT_RGBA, TARGA_FORMAT_GREY, TARGA_FORMAT_BGRA_PREMULTIPLIED}) {
      const std::size_t bpp = static_cast<std::size_t>(targa_bytes_per_pixel(format));
      Bytes out(3 * 2 * bpp);
      ASSERT_EQ(targa_decoder_decode_stamp(d.get(), format, out.data(), out.size(), 0), TARGA_OK) << reason_of(d);
      EXPECT_EQ(out, in_format(stamp_rgba, stamp_info, format)) << targa_pixel_format_name(format);
    }
    EXPECT_EQ(Bytes(stamp_rgba.begin(), stamp_rgba.end()), [&] {
      Bytes out(3 * 2 * 4);
      (void)targa_decoder_decode_stamp(d.get(), TARGA_FORMAT_RGBA, out.data(), out.size(), 0);
      return out;
    }());
    EXPECT_EQ(whole(d, TARGA_FORMAT_RGBA), rgba);
  }

  // A file without a stamp says so, and its picture reads as before.
  const Bytes without = run_length_file(10, 24, 0, 5, 3, 1);
  const Decoder none = decoder_over(without);
  Bytes out(64);
  EXPECT_EQ(targa_decoder_decode_stamp(none.get(), TARGA_FORMAT_RGBA, out.data(), out.size(), 0), TARGA_BAD_DATA);
  EXPECT_EQ(reason_of(none), "the file has no postage stamp");
  EXPECT_EQ(targa_decoder_decode(none.get(), TARGA_FORMAT_RGBA, out.data(), out.size(), 0), TARGA_OK);
}

// ---------------------------------------------------------------------------
// The memory a band at a time holds: fixed, whatever the picture's size.

// Runs `work` in a child process and gives back what it said and how far
// its peak resident memory rose above what it held when it began: the peak
// is reset first, so that what the parent once held does not count.
struct Measured {
  std::string said;
  long grown_kib = -1;
};

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

Measured in_child(const std::function<std::string()>& work) {
  int report[2];
  if (::pipe(report) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::close(report[0]);
    std::string line;
    {
      std::ofstream clear("/proc/self/clear_refs");
      clear << "5";
    }
    const long before = status_kib("VmRSS");
    const long reset_peak = status_kib("VmHWM");
    if (before < 0 || reset_peak < 0 || reset_peak > before + 1024) {
      line = "-1|the peak resident size cannot be reset here";
    } else {
      const std::string said = work();
      line = std::to_string(status_kib("VmHWM") - before) + "|" + said;
    }
    (void)!::write(report[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string line;
  char buffer[512];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  Measured m;
  const std::size_t bar = line.find('|');
  if (bar == std::string::npos) return m;
  m.grown_kib = std::stol(line.substr(0, bar));
  m.said = line.substr(bar + 1);
  return m;
}

constexpr long most_kib = 32 << 10;

// A folder for the large sparse files, in memory-backed storage where there
// is some: tmpfs reads a file's holes as the zero page, where a disk's file
// system makes page-cache pages of them, ten times and more as slowly.
// Removed at exit.
struct SparseDir {
  std::string path;
  SparseDir() {
    std::string pattern = "/dev/shm/targa-decoder-XXXXXX";
    path = ::mkdtemp(pattern.data()) != nullptr ? pattern : targa_test::scratch_dir();
  }
  ~SparseDir() {
    if (path != targa_test::scratch_dir()) ::rmdir(path.c_str());
  }
};
const std::string& sparse_dir() {
  static const SparseDir dir;
  return dir.path;
}

// Reads every row of the file at `path`, `band` rows at a time, into rows
// of `format`, and says "ok" with the rows' count, or the reason; `check`
// sees each band.
std::string read_in_bands(const std::string& path, int band, bool by_descriptor,
                          const std::function<bool(int first, int count, const std::uint8_t* rows)>& check) {
  const Decoder d = new_decoder();
  if (targa_decoder_set_option(d.get(), TARGA_OPTION_MAX_PIXELS, std::int64_t{1} << 30) != TARGA_OK) {
    return reason_of(d);
  }
  const int fd = by_descriptor ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if ((by_descriptor ? targa_decoder_set_fd(d.get(), fd) : targa_decoder_set_file(d.get(), path.c_str())) !=
      TARGA_OK) {
    return reason_of(d);
  }
  targa_info info;
  targa_info_init(&info);
  if (targa_decoder_get_info(d.get(), &info) != TARGA_OK) return reason_of(d);
  std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[static_cast<std::size_t>(info.width) * 4 * band]);
  long long total = 0;
  for (;;) {
    int first = 0, count = 0;
    if (targa_decoder_decode_rows(d.get(), TARGA_FORMAT_RGBA, rows.get(), 0, band, &first, &count) != TARGA_OK) {
      return reason_of(d);
    }
    if (count == 0) break;
    if (!check(first, count, rows.get())) return "band at " + std::to_string(first) + " is not as written";
    total += count;
  }
  if (fd >= 0) ::close(fd);
  return "ok " + std::to_string(total);
}

// 32768 x 32768 32-bit pixels, uncompressed: 4 GiB, sparse, so its pixels
// read as zeros. Read 16 rows at a time it holds the band (2 MiB) and the
// decoder's fixed pieces.
TEST(ConstantMemory, A4GiBFileReadSixteenRowsAtATime) {
  if (under_asan) GTEST_SKIP() << "AddressSanitizer's shadow memory distorts the resident size";
  const std::string path = sparse_dir() + "/four_gib.tga";
  {
    const Bytes header = header_of(2, 32768, 32768, 32);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, header.data(), header.size()), 18);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>((std::uint64_t{4} << 30) + 18)), 0) << std::strerror(errno);
    ::close(fd);
  }
  for (const bool by_descriptor : {false, true}) {
    const Measured m = in_child([&] {
      return read_in_bands(path, 16, by_descriptor, [](int first, int count, const std::uint8_t* rows) {
        // Bottom first, from row 32767 up; every pixel black, and opaque:
        // the file's descriptor says no alpha bits.
        const std::uint8_t black[] = {0, 0, 0, 255};
        return first % 16 == 15 && count == 16 && std::memcmp(rows, black, 4) == 0 &&
               std::memcmp(rows + 32768 * 4 * 16 - 4, black, 4) == 0;
      });
    });
    if (m.grown_kib < 0) GTEST_SKIP() << m.said;
    EXPECT_EQ(m.said, "ok 32768");
    EXPECT_LE(m.grown_kib, most_kib) << "the peak grew by " << m.grown_kib << " KiB";
    std::printf("[ figures  ] 4 GiB raw, 16 rows a band (%s): peak grew by %ld KiB\n",
                by_descriptor ? "descriptor" : "path", m.grown_kib);
  }
  ::unlink(path.c_str());
}

// The same picture run-length encoded, each row one colour in runs of 128:
// 40 MiB of packets read one row at a time.
TEST(ConstantMemory, A32768SquareRunLengthFileReadARowAtATime) {
  if (under_asan) GTEST_SKIP() << "AddressSanitizer's shadow memory distorts the resident size";
  const std::string path = targa_test::scratch_dir() + "/run_length_32768.tga";
  {
    Header h;
    h.image_type = 10;
    h.bits_per_pixel = 32;
    h.descriptor = 8 | 0x20;
    h.width = 32768;
    h.height = 32768;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const Bytes header = targa_test::header_bytes(h);
    ASSERT_EQ(::write(fd, header.data(), header.size()), 18);
    // 64 rows of 256 packets at a time.
    Bytes piece;
    for (int row = 0; row < 32768; ++row) {
      for (int packet = 0; packet < 256; ++packet) {
        piece.insert(piece.end(), {0xFF, static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(row >> 8), 7,
                                   static_cast<std::uint8_t>(255 - (row & 0xFF))});
      }
      if (row % 64 == 63) {
        ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        piece.clear();
      }
    }
    ::close(fd);
  }
  const Measured m = in_child([&] {
    return read_in_bands(path, 1, false, [](int first, int count, const std::uint8_t* rows) {
      // Stored blue, green, red, alpha: the row's number in its blue and green.
      const std::uint8_t expected[] = {7, static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first),
                                       static_cast<std::uint8_t>(255 - (first & 0xFF))};
      return count == 1 && std::memcmp(rows, expected, 4) == 0 && std::memcmp(rows + 32767 * 4, expected, 4) == 0;
    });
  });
  if (m.grown_kib < 0) GTEST_SKIP() << m.said;
  EXPECT_EQ(m.said, "ok 32768");
  EXPECT_LE(m.grown_kib, most_kib) << "the peak grew by " << m.grown_kib << " KiB";
  std::printf("[ figures  ] 32768 x 32768 run-length, 1 row a band: peak grew by %ld KiB\n", m.grown_kib);
  ::unlink(path.c_str());
}

// A colour-mapped run-length picture of 16384 x 16384, from memory, 16
// rows at a time: the map's lookup and the staging rows are all it holds
// beside the band (1 MiB) and the file (4 MiB, held before the count).
TEST(ConstantMemory, AColourMappedRunLengthPictureFromMemoryInBands) {
  if (under_asan) GTEST_SKIP() << "AddressSanitizer's shadow memory distorts the resident size";
  Header h = Header::colour_mapped(9, 16384, 16384);
  h.descriptor = 0x20;
  Bytes file = targa(h, {targa_test::test_colour_map()});
  file.reserve(file.size() + std::size_t{16384} * 128 * 2);
  for (int row = 0; row < 16384; ++row) {
    for (int packet = 0; packet < 128; ++packet) file.insert(file.end(), {0xFF, static_cast<std::uint8_t>(row)});
  }
  const Measured m = in_child([&] {
    const Decoder d = decoder_over(file, {{TARGA_OPTION_MAX_PIXELS, std::int64_t{1} << 28}});
    std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[std::size_t{16384} * 4 * 16]);
    int total = 0;
    for (;;) {
      int first = 0, count = 0;
      if (targa_decoder_decode_rows(d.get(), TARGA_FORMAT_RGBA, rows.get(), 0, 16, &first, &count) != TARGA_OK) {
        return reason_of(d);
      }
      if (count == 0) break;
      // Entry i is blue i, green 255 - i, red i / 2: as RGBA, red first.
      const std::uint8_t index = static_cast<std::uint8_t>(first + count - 1);
      const std::uint8_t* last = rows.get() + (static_cast<std::size_t>(count) * 16384 - 1) * 4;
      if (last[0] != index / 2 || last[1] != 255 - index || last[2] != index || last[3] != 255) {
        return "band at " + std::to_string(first) + " is not as written";
      }
      total += count;
    }
    return "ok " + std::to_string(total);
  });
  if (m.grown_kib < 0) GTEST_SKIP() << m.said;
  EXPECT_EQ(m.said, "ok 16384");
  EXPECT_LE(m.grown_kib, most_kib) << "the peak grew by " << m.grown_kib << " KiB";
  std::printf("[ figures  ] 16384 x 16384 colour-mapped run-length from memory, 16 rows a band: peak grew by %ld KiB\n",
              m.grown_kib);
}

// A whole decode writes into the caller's memory and allocates nothing of
// the picture's size: a 4 MiB file of one-pixel packets claiming 16384 x
// 16384 grey pixels (256 MiB) fails where its packets end, having touched
// only the caller's rows its packets made.
TEST(ConstantMemory, AWholeDecodeAllocatesNoPictureOfItsOwn) {
  if (under_asan) GTEST_SKIP() << "AddressSanitizer's shadow memory distorts the resident size";
  Header h;
  h.image_type = 11;
  h.bits_per_pixel = 8;
  h.width = 16384;
  h.height = 16384;
  Bytes packets;
  packets.reserve(std::size_t{4} << 20);
  for (std::size_t i = 0; i < (std::size_t{2} << 20); ++i) packets.insert(packets.end(), {0x00, 0x80});
  const Bytes file = targa(h, {packets});
  const std::size_t picture = std::size_t{16384} * 16384;
  const Measured m = in_child([&] {
    const Decoder d = decoder_over(file);
    // The caller's memory: mapped, its pages had only where written.
    void* pixels = ::mmap(nullptr, picture, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pixels == MAP_FAILED) return std::string("no memory for the caller's pixels");
    const targa_result result = targa_decoder_decode(d.get(), TARGA_FORMAT_GREY, pixels, picture, 0);
    return std::string(targa_result_name(result)) + ": " + reason_of(d);
  });
  if (m.grown_kib < 0) GTEST_SKIP() << m.said;
  EXPECT_EQ(m.said, "bad_data: run-length data ends after 2097152 of the image's 268435456 pixels");
  EXPECT_LE(m.grown_kib, most_kib) << "the peak grew by " << m.grown_kib << " KiB";
  std::printf("[ figures  ] a 256 MiB claim decoded into the caller's memory: peak grew by %ld KiB\n", m.grown_kib);
}

// Stored output: a file of `type` and `depth`, 5 x 3 pixels of `bytes`
// bytes each, stored from the corner its descriptor names. Stored pixels
// come in groups of three: an even group is one pixel three times (a run
// packet in run-length data), an odd one three different pixels (a raw
// packet), so that packets of both kinds cross row ends. `picture` gets the
// pixels by place, top row first, left to right.
struct StoredFile {
  Bytes file;
  Bytes picture;
};

constexpr int stored_width = 5;
constexpr int stored_height = 3;

StoredFile stored_file(std::uint8_t type, int depth, std::uint8_t descriptor, std::size_t bytes) {
  const bool mapped = type == 1 || type == 9;
  Header h = mapped ? Header::colour_mapped(type, stored_width, stored_height) : Header();
  h.image_type = type;
  h.width = stored_width;
  h.height = stored_height;
  h.bits_per_pixel = static_cast<std::uint8_t>(depth);
  h.descriptor = descriptor;
  StoredFile f;
  f.file = targa_test::header_bytes(h);
  if (mapped) {
    const Bytes map = targa_test::test_colour_map();
    f.file.insert(f.file.end(), map.begin(), map.end());
  }
  const int pixels = stored_width * stored_height;
  auto value = [&](int k) {
    Bytes p;
    const int group = k / 3;
    const int seed = group % 2 == 0 ? group * 3 : k;  // an even group's pixels are the same
    for (std::size_t b = 0; b < bytes; ++b) {
      p.push_back(static_cast<std::uint8_t>(seed * 37 + static_cast<int>(b) * 5 + 1));
    }
    return p;
  };
  f.picture.resize(static_cast<std::size_t>(pixels) * bytes);
  const bool top_first = (descriptor & 0x20) != 0;
  const bool right_to_left = (descriptor & 0x10) != 0;
  for (int k = 0; k < pixels; ++k) {
    const int stored_row = k / stored_width;
    const int stored_column = k % stored_width;
    const int y = top_first ? stored_row : stored_height - 1 - stored_row;
    const int x = right_to_left ? stored_width - 1 - stored_column : stored_column;
    const Bytes p = value(k);
    std::copy(p.begin(), p.end(), f.picture.begin() + static_cast<std::ptrdiff_t>((y * stored_width + x) * bytes));
  }
  const bool run_length = type >= 9;
  for (int k = 0; k < pixels; k += 3) {
    if (run_length) f.file.push_back(k / 3 % 2 == 0 ? 0x82 : 0x02);
    for (int i = 0; i < 3; ++i) {
      if (run_length && k / 3 % 2 == 0 && i > 0) break;
      const Bytes p = value(k + i);
      f.file.insert(f.file.end(), p.begin(), p.end());
    }
  }
  return f;
}

// The picture's rows in `rows` order, as a decode lays them out.
Bytes in_row_order(const Bytes& top_first, std::size_t row_bytes, targa_row_order rows) {
  if (rows == TARGA_ROWS_TOP_FIRST || row_bytes == 0) return top_first;
  Bytes out;
  for (std::size_t y = top_first.size() / row_bytes; y-- > 0;) {
    out.insert(out.end(), top_first.begin() + static_cast<std::ptrdiff_t>(y * row_bytes),
               top_first.begin() + static_cast<std::ptrdiff_t>((y + 1) * row_bytes));
  }
  return out;
}

// Stored output is the file's pixel bytes, of any depth and type, raw or
// run-length, from every corner, in the row order set, whole or in bands,
// from memory and from a stream (which gives its pixel data as it comes):
// each pixel takes (depth + 7) / 8 bytes, or depth / 8 counted in whole
// bytes. A depth that no converted format reads is the file's format, and
// a decode into a converted one is refused with unsupported, after which
// the decoder goes on and gives the stored bytes.
TEST(Stored, IsTheFilesPixelBytesOfAnyDepth) {
  const struct {
    std::uint8_t type;
    std::vector<int> readable;  // the depths the converted formats read
  } kinds[] = {{2, {15, 16, 24, 32}}, {10, {15, 16, 24, 32}}, {3, {8, 16}},
               {11, {8, 16}},         {1, {8, 16}},             {9, {8, 16}}};
  for (const auto& kind : kinds) {
    for (const int depth : {8, 12, 15, 16, 24, 32, 40, 48, 255}) {
      for (const bool whole_bytes : {false, true}) {
        const std::size_t bytes = static_cast<std::size_t>(whole_bytes ? depth / 8 : (depth + 7) / 8);
        const bool readable = std::find(kind.readable.begin(), kind.readable.end(), depth) != kind.readable.end() &&
                              bytes == static_cast<std::size_t>((depth + 7) / 8);
        const std::size_t row_bytes = stored_width * bytes;
        for (const std::uint8_t descriptor : {std::uint8_t{0}, std::uint8_t{0x20}, std::uint8_t{0x10}}) {
          for (const targa_row_order rows : {TARGA_ROWS_TOP_FIRST, TARGA_ROWS_BOTTOM_FIRST}) {
            SCOPED_TRACE("type " + std::to_string(kind.type) + ", " + std::to_string(depth) + " bits" +
                         (whole_bytes ? " in whole bytes" : "") + ", descriptor " + std::to_string(descriptor) +
                         (rows == TARGA_ROWS_TOP_FIRST ? ", top first" : ", bottom first"));
            const StoredFile f = stored_file(kind.type, depth, descriptor, bytes);
            const Bytes expected = in_row_order(f.picture, row_bytes, rows);
            const std::vector<std::pair<targa_option, std::int64_t>> options = {
                {TARGA_OPTION_ROW_ORDER, rows}, {TARGA_OPTION_WHOLE_BYTE_DEPTH, whole_bytes ? 1 : 0}};
            for (const Way way : {Way::memory, Way::one_byte_callback}) {
              SCOPED_TRACE(way_name(way));
              Given given(way, f.file, "stored.tga");
              const Decoder d = decoder_over(given, options);
              const targa_info info = info_of(d);
              EXPECT_EQ(info.format == TARGA_FORMAT_STORED, !readable) << info.format;
              if (!readable) {
                EXPECT_EQ(info.row_bytes, row_bytes);
                EXPECT_EQ(info.byte_size, row_bytes * stored_height);
                EXPECT_EQ(info.colour_map_entries, 0);
                Bytes rgba(stored_width * stored_height * 4, 0xEE);
                EXPECT_EQ(targa_decoder_decode(d.get(), TARGA_FORMAT_RGBA, rgba.data(), rgba.size(), 0),
                          TARGA_UNSUPPORTED);
                EXPECT_NE(reason_of(d).find(std::to_string(depth) + "-bit"), std::string::npos) << reason_of(d);
                EXPECT_EQ(rgba, Bytes(rgba.size(), 0xEE)) << "a refused decode writes nothing";
              }
              // One byte past the rows, which the decode must leave alone.
              Bytes out(expected.size() + 1, 0xEE);
              ASSERT_EQ(targa_decoder_decode(d.get(), TARGA_FORMAT_STORED, out.data(), expected.size(), 0), TARGA_OK)
                  << reason_of(d);
              EXPECT_EQ(Bytes(out.begin(), out.end() - 1), expected);
              EXPECT_EQ(out.back(), 0xEE);
              if (way != Way::memory) continue;
              // Bands of two rows, each where decode_rows says it goes.
              const Decoder banded = decoder_over(f.file, options);
              Bytes picture(f.picture.size(), 0xEE);
              Bytes band(2 * row_bytes + 1);
              for (;;) {
                int first = -2;
                int count = -2;
                ASSERT_EQ(
                    targa_decoder_decode_rows(banded.get(), TARGA_FORMAT_STORED, band.data(), 0, 2, &first, &count),
                    TARGA_OK)
                    << reason_of(banded);
                if (count == 0) break;
                for (int i = 0; i < count; ++i) {
                  const int y = info.top_to_bottom ? first + i : first - i;
                  std::copy_n(band.begin() + static_cast<std::ptrdiff_t>(i * row_bytes), row_bytes,
                              picture.begin() + static_cast<std::ptrdiff_t>(y * row_bytes));
                }
              }
              EXPECT_EQ(picture, f.picture);
            }
          }
        }
      }
    }
  }
}

// A pixel of fewer than 8 bits has no byte of its own, and no format reads
// it; counted in whole bytes it has none, and its picture of rows of no
// bytes needs no pixel data.
TEST(Stored, DepthsBelowEightAreReadInWholeBytesOnly) {
  for (const std::uint8_t type : {std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{10}}) {
    for (const int depth : {0, 1, 7}) {
      SCOPED_TRACE("type " + std::to_string(type) + ", " + std::to_string(depth) + " bits");
      const Bytes file = header_of(type, 4, 3, static_cast<std::uint8_t>(depth));  // no pixel data at all
      const Decoder refused = decoder_over(file);
      targa_info info;
      targa_info_init(&info);
      EXPECT_EQ(targa_decoder_get_info(refused.get(), &info), TARGA_UNSUPPORTED);
      EXPECT_NE(reason_of(refused).find(std::to_string(depth) + "-bit"), std::string::npos) << reason_of(refused);

      const Decoder d = decoder_over(file, {{TARGA_OPTION_WHOLE_BYTE_DEPTH, 1}});
      info = info_of(d);
      EXPECT_EQ(info.format, TARGA_FORMAT_STORED);
      EXPECT_EQ(info.row_bytes, 0u);
      std::uint8_t none = 0xEE;
      EXPECT_EQ(targa_decoder_decode(d.get(), TARGA_FORMAT_STORED, &none, 0, 0), TARGA_OK) << reason_of(d);
      EXPECT_EQ(none, 0xEE);
      int first = -2;
      int count = -2;
      int rows = 0;
      do {
        ASSERT_EQ(targa_decoder_decode_rows(d.get(), TARGA_FORMAT_STORED, &none, 0, 2, &first, &count), TARGA_OK)
            << reason_of(d);
        rows += count;
      } while (count != 0 && rows <= 3);
      EXPECT_EQ(rows, 3);
    }
  }
}

// The stored format is a decoder's output alone: it has no fixed size, the
// row converter and the encoder take no pixels in it, and a colour map is
// not given in it. A map of indices that no converted format reads is not
// given either, and the decoder goes on.
TEST(Stored, IsADecodersOutputOnly) {
  EXPECT_EQ(targa_bytes_per_pixel(TARGA_FORMAT_STORED), 0);
  EXPECT_STREQ(targa_pixel_format_name(TARGA_FORMAT_STORED), "stored");
  std::uint8_t pixel[4] = {1, 2, 3, 4};
  EXPECT_EQ(targa_convert_rows(TARGA_FORMAT_STORED, pixel, 0, TARGA_FORMAT_RGBA, pixel, 0, 1, 1), TARGA_BAD_ARGUMENTS);
  std::unique_ptr<targa_encoder, void (*)(targa_encoder*)> encoder(targa_encoder_new(), targa_encoder_free);
  ASSERT_EQ(targa_encoder_set_memory(encoder.get()), TARGA_OK);
  EXPECT_EQ(targa_encoder_start(encoder.get(), 1, 1, TARGA_FORMAT_STORED), TARGA_BAD_ARGUMENTS);

  const StoredFile f = stored_file(1, 24, 0, 3);
  const Decoder d = decoder_over(f.file);
  Bytes map(256 * 4);
  EXPECT_EQ(targa_decoder_get_colour_map(d.get(), TARGA_FORMAT_STORED, map.data(), map.size()), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(reason_of(d), "a colour map's entries are colours, and stored is no format for them");
  EXPECT_EQ(targa_decoder_get_colour_map(d.get(), TARGA_FORMAT_RGBA, map.data(), map.size()), TARGA_UNSUPPORTED);
  EXPECT_NE(reason_of(d).find("24-bit colour-map indices are not read"), std::string::npos) << reason_of(d);
  Bytes out(f.picture.size());
  EXPECT_EQ(targa_decoder_decode(d.get(), TARGA_FORMAT_STORED, out.data(), out.size(), 0), TARGA_OK) << reason_of(d);
  EXPECT_EQ(out, in_row_order(f.picture, stored_width * 3, TARGA_ROWS_TOP_FIRST));
}

// A stream of a depth that only the stored format reads is held whole, as
// a converted decode refuses it without reading its pixel data: cut short,
// it is refused by get_info with the reason a decode from memory gives.
TEST(Stored, AStreamOfAStoredOnlyDepthSaysWhatItsSizeSays) {
  StoredFile f = stored_file(2, 48, 0, 6);
  f.file.pop_back();
  const Decoder from_memory = decoder_over(f.file);
  targa_info info;
  targa_info_init(&info);
  ASSERT_EQ(targa_decoder_get_info(from_memory.get(), &info), TARGA_BAD_DATA);
  Given given(Way::one_byte_callback, f.file, "cut.tga");
  const Decoder streamed = decoder_over(given);
  EXPECT_EQ(targa_decoder_get_info(streamed.get(), &info), TARGA_BAD_DATA);
  EXPECT_EQ(reason_of(streamed), reason_of(from_memory));
}

}  // namespace
