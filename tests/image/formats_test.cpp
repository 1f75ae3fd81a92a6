// Every pixel format, both ways, and the alpha the caller asks for.
//
// The format's own sample images are decoded in every format and compared
// with their RGBA decode turned into that format here, by the test's own
// arithmetic (Pillow's luma for grey, the premultiplication for the
// premultiplied formats); each is then encoded from rows of that format at
// a padded stride and decoded back the same. Pillow's own "L" and "LA"
// conversions are compared byte for byte with grey and grey_alpha output.
// Small byte-built files show the alpha rules and the straight and
// premultiplied formats at their edges, decoded whole and a band at a time,
// and the refusals of what cannot be done.
#include <targa/decoder.h>
#include <targa/encoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "decoding.h"
#include "imagemagick_pictures.h"
#include "targa_bytes.h"

namespace {

using targa::AlphaRule;
using targa::PixelFormat;
using targa::Result;
using targa::RowOrder;
using targa_test::Ask;
using targa_test::Bytes;
using targa_test::Decoded;
using targa_test::describe;
using targa_test::Header;
using targa_test::targa;

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string suite(const std::string& name) { return std::string(TGA_SUITE_DIR) + "/" + name; }

// Pillow's "L": ITU-R 601-2 luma, rounded as Pillow rounds it.
std::uint8_t luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint8_t>((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
}

// A colour multiplied by its alpha, rounded: c * a / 255.
std::uint8_t times_alpha(unsigned c, unsigned a) { return static_cast<std::uint8_t>((c * a + 127) / 255); }

const PixelFormat every_format[] = {
    PixelFormat::rgba,       PixelFormat::bgra,
    PixelFormat::rgb,        PixelFormat::bgr,
    PixelFormat::grey,       PixelFormat::grey_alpha,
    PixelFormat::indexed,    PixelFormat::rgba_premultiplied,
    PixelFormat::bgra_premultiplied, PixelFormat::grey_alpha_premultiplied,
};

// Straight RGBA pixels in `format`, worked out here: what the decoder must
// give. The premultiplied formats multiply the colours first, and their
// grey is the luma of the multiplied colours.
Bytes from_rgba(const std::uint8_t* rgba, std::size_t pixels, PixelFormat format) {
  Bytes out;
  for (std::size_t i = 0; i < pixels; ++i, rgba += 4) {
    const std::uint8_t r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
    const std::uint8_t pr = times_alpha(r, a), pg = times_alpha(g, a), pb = times_alpha(b, a);
    switch (format) {
      case PixelFormat::rgba: out.insert(out.end(), {r, g, b, a}); break;
      case PixelFormat::bgra: out.insert(out.end(), {b, g, r, a}); break;
      case PixelFormat::rgb: out.insert(out.end(), {r, g, b}); break;
      case PixelFormat::bgr: out.insert(out.end(), {b, g, r}); break;
      case PixelFormat::grey: out.push_back(luma(r, g, b)); break;
      case PixelFormat::grey_alpha: out.insert(out.end(), {luma(r, g, b), a}); break;
      case PixelFormat::rgba_premultiplied: out.insert(out.end(), {pr, pg, pb, a}); break;
      case PixelFormat::bgra_premultiplied: out.insert(out.end(), {pb, pg, pr, a}); break;
      case PixelFormat::grey_alpha_premultiplied: out.insert(out.end(), {luma(pr, pg, pb), a}); break;
      case PixelFormat::indexed: ADD_FAILURE() << "indexed pixels are not made from colours"; break;
      case PixelFormat::stored: ADD_FAILURE() << "stored pixels are not made from colours"; break;
    }
  }
  return out;
}

// Encodes `height` rows of `format` given top row first, `stride` bytes
// apart, into a file at `path` with the default bottom-left origin: the
// rows go to the encoder bottom row first, as the file stores them, in one
// call at the same stride. An indexed picture takes `map`'s RGBA entries.
Result encode_top_first(const std::string& path, int width, int height, PixelFormat format,
                        const std::uint8_t* top_first, std::size_t stride, bool run_length, const Bytes& map,
                        std::string& reason) {
  Bytes stored(stride * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    std::memcpy(&stored[static_cast<std::size_t>(height - 1 - y) * stride], top_first + static_cast<std::size_t>(y) * stride,
                stride);
  }
  targa::Encoder encoder;
  Result result = encoder.set_file(path.c_str());
  if (result == Result::ok) result = encoder.set_run_length(run_length);
  if (result == Result::ok && !map.empty()) {
    result = encoder.set_colour_map(PixelFormat::rgba, map.data(), static_cast<int>(map.size() / 4));
  }
  if (result == Result::ok) result = encoder.start(width, height, format);
  if (result == Result::ok) result = encoder.write_rows(stored.data(), stride, height);
  if (result == Result::ok) result = encoder.finish();
  reason = encoder.reason();
  return result;
}

// The format's own sample images, every kind of stored pixel among them.
const char* const suite_files[] = {
    "cbw8.tga",          "ubw8.tga",
    "ccm8.tga",          "ucm8.tga",
    "ctc16.tga",         "utc16.tga",
    "ctc24.tga",         "utc24.tga",
    "ctc32.tga",         "utc32.tga",
    "monochrome16_top_left.tga",       "monochrome16_top_left_rle.tga",
    "monochrome8_bottom_left.tga",     "monochrome8_bottom_left_rle.tga",
    "rgb24_bottom_left_rle.tga",       "rgb24_top_left.tga",
    "rgb24_top_left_colormap.tga",     "rgb32_bottom_left.tga",
    "rgb32_top_left_rle.tga",          "rgb32_top_left_rle_colormap.tga",
};

class EveryFormat : public testing::TestWithParam<std::tuple<const char*, PixelFormat>> {};

// Decoded in the format: the RGBA decode in it. Encoded from rows of it, 5
// bytes of padding after each, and decoded back: the same pixels, and a
// file of the kind the format says.
TEST_P(EveryFormat, DecodesAndEncodesBack) {
  const auto& [file_name, format] = GetParam();
  const Bytes file = read_bytes(suite(file_name));
  ASSERT_FALSE(file.empty()) << file_name;
  const Decoded rgba = targa_test::decode(file);
  ASSERT_TRUE(rgba.ok()) << describe(rgba);
  const std::size_t pixels = static_cast<std::size_t>(rgba.width()) * static_cast<std::size_t>(rgba.height());
  const bool indexed_file = file[2] % 8 == 1 && file[16] == 8;

  const Decoded image = targa_test::decode(file, targa_test::in_format(format));
  if (format == PixelFormat::indexed && !indexed_file) {
    EXPECT_EQ(image.result, Result::bad_arguments);
    EXPECT_NE(image.reason.find("colour-mapped files only"), std::string::npos) << image.reason;
    return;
  }
  ASSERT_TRUE(image.ok()) << describe(image);
  if (format == PixelFormat::indexed) {
    Bytes looked_up;
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* entry = &image.colour_map[std::size_t{image.pixels[i]} * 4];
      looked_up.insert(looked_up.end(), entry, entry + 4);
    }
    EXPECT_EQ(looked_up, rgba.pixels);
  } else {
    EXPECT_EQ(image.pixels, from_rgba(rgba.pixels.data(), pixels, format));
  }

  const std::size_t row_bytes = image.row_bytes();
  const std::size_t stride = row_bytes + 5;
  Bytes padded(stride * static_cast<std::size_t>(image.height()), 0xEE);
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(&padded[static_cast<std::size_t>(y) * stride], &image.pixels[static_cast<std::size_t>(y) * row_bytes],
                row_bytes);
  }
  for (const bool run_length : {false, true}) {
    SCOPED_TRACE(run_length ? "run-length" : "uncompressed");
    const std::string path = targa_test::scratch_dir() + "/" + targa::pixel_format_name(format) +
                             (run_length ? "_rle.tga" : ".tga");
    std::string reason;
    const Result written = encode_top_first(path, image.width(), image.height(), format, padded.data(), stride,
                                            run_length, image.colour_map, reason);
    ASSERT_EQ(written, Result::ok) << describe(written, reason);
    const Bytes back_file = read_bytes(path);
    ASSERT_GE(back_file.size(), 18u);
    const int bits = targa::bytes_per_pixel(format) * 8;
    const bool grey = format == PixelFormat::grey || format == PixelFormat::grey_alpha ||
                      format == PixelFormat::grey_alpha_premultiplied;
    const int type = format == PixelFormat::indexed ? 1 : grey ? 3 : 2;
    EXPECT_EQ(back_file[2], type + (run_length ? 8 : 0));
    EXPECT_EQ(back_file[16], bits);
    const Decoded back = targa_test::decode(back_file, targa_test::in_format(format));
    ASSERT_TRUE(back.ok()) << describe(back);
    EXPECT_EQ(back.pixels, image.pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(Suite, EveryFormat, testing::Combine(testing::ValuesIn(suite_files), testing::ValuesIn(every_format)),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param)) + "_" +
                                              targa::pixel_format_name(std::get<1>(info.param));
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                           return name;
                         });

// A colour-mapped file's map in any format is what a decode into that
// format looks its indices up in: the indices looked up in it are the
// decode, for the colour-mapped sample images and every format but indices.
TEST(ColourMap, InEveryFormatIsWhatTheDecodeLooksUp) {
  for (const char* name : {"ccm8.tga", "ucm8.tga", "rgb24_top_left_colormap.tga", "rgb32_top_left_rle_colormap.tga"}) {
    const Bytes file = read_bytes(suite(name));
    const Decoded indices = targa_test::decode(file, targa_test::in_format(PixelFormat::indexed));
    ASSERT_TRUE(indices.ok()) << name << ": " << describe(indices);
    for (const PixelFormat format : every_format) {
      if (format == PixelFormat::indexed) continue;
      SCOPED_TRACE(std::string(name) + " in " + targa::pixel_format_name(format));
      const std::size_t bpp = static_cast<std::size_t>(targa::bytes_per_pixel(format));
      targa::Decoder decoder;
      ASSERT_EQ(decoder.set_memory(file.data(), file.size()), Result::ok);
      Bytes map(256 * bpp + 16, 0xA5);
      ASSERT_EQ(decoder.colour_map(format, map.data(), 256 * bpp), Result::ok) << decoder.reason();
      EXPECT_EQ(Bytes(map.end() - 16, map.end()), Bytes(16, 0xA5)) << "written past the map";
      Bytes looked_up;
      for (const std::uint8_t index : indices.pixels) {
        looked_up.insert(looked_up.end(), map.begin() + static_cast<std::ptrdiff_t>(index * bpp),
                         map.begin() + static_cast<std::ptrdiff_t>((index + 1) * bpp));
      }
      const Decoded image = targa_test::decode(decoder, targa_test::in_format(format));
      ASSERT_TRUE(image.ok()) << describe(image);
      EXPECT_TRUE(looked_up == image.pixels);
    }
  }
}

// Pillow's own conversions, byte for byte: grey of a 24-bit file and
// grey_alpha of a 32-bit run-length one, both written by Pillow.
TEST(PillowLuma, GreyIsPillowsL) {
  ASSERT_NE(std::string(PILLOW_PYTHON), "") << "Python with Pillow was not found when the build was configured";
  const std::string folder = targa_test::scratch_dir() + "/pillow_luma";
  const std::string command = targa_test::quoted(PILLOW_PYTHON) + " " + targa_test::quoted(PILLOW_LUMA_SCRIPT) + " " +
                              targa_test::quoted(folder);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  struct Case {
    const char* file;
    const char* pillow;
    PixelFormat format;
  };
  for (const Case& c : {Case{"colour.tga", "colour.L", PixelFormat::grey},
                        Case{"colour_alpha.tga", "colour_alpha.LA", PixelFormat::grey_alpha}}) {
    SCOPED_TRACE(c.file);
    const Decoded image = targa_test::decode_file(folder + "/" + c.file, targa_test::in_format(c.format));
    ASSERT_TRUE(image.ok()) << describe(image);
    const Bytes expected = read_bytes(folder + "/" + c.pillow);
    ASSERT_EQ(image.pixels.size(), expected.size());
    const Bytes& got = image.pixels;
    const auto at = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_TRUE(at.first == got.end()) << "byte " << (at.first - got.begin()) << ": " << int{*at.first}
                                       << " where Pillow has " << int{*at.second};
  }
}

// A Targa 2.0 extension area of attribute type `type`, and the footer
// that points at it, for a file of `before` bytes.
Bytes extension_and_footer(std::size_t before, std::uint8_t type) {
  Bytes out(495, 0);
  out[0] = 495 & 0xFF;
  out[1] = 495 >> 8;
  out[494] = type;
  const std::size_t offset = before;
  Bytes footer = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                  static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24), 0, 0, 0, 0};
  const char signature[] = "TRUEVISION-XFILE.";
  footer.insert(footer.end(), signature, signature + sizeof signature);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

// A 32-bit true-colour file of these blue, green, red, alpha pixels in one
// row, saying alpha with its descriptor's bits or not, and with an
// extension area of that attribute type (-1: none).
Bytes bgra_file(const Bytes& pixels, int alpha_bits, int attribute_type) {
  Header h;
  h.width = static_cast<std::uint16_t>(pixels.size() / 4);
  h.height = 1;
  h.bits_per_pixel = 32;
  h.descriptor = static_cast<std::uint8_t>(alpha_bits);
  Bytes file = targa(h, {pixels});
  if (attribute_type >= 0) {
    const Bytes tail = extension_and_footer(file.size(), static_cast<std::uint8_t>(attribute_type));
    file.insert(file.end(), tail.begin(), tail.end());
  }
  return file;
}

// A colour-mapped file of 32-bit entries (blue, green, red, alpha) and
// one index to each, the descriptor saying no alpha.
Bytes mapped_file(const Bytes& entries) {
  Header h;
  h.image_type = 1;
  h.colour_map_type = 1;
  h.colour_map_length = static_cast<std::uint16_t>(entries.size() / 4);
  h.colour_map_bits = 32;
  h.width = h.colour_map_length;
  h.height = 1;
  h.bits_per_pixel = 8;
  Bytes indices;
  for (std::uint16_t i = 0; i < h.colour_map_length; ++i) indices.push_back(static_cast<std::uint8_t>(i));
  return targa(h, {entries, indices});
}

// A 16-bit true-colour file of these little-endian words, saying no alpha.
Bytes words_file(const Bytes& words) {
  Header h;
  h.width = static_cast<std::uint16_t>(words.size() / 2);
  h.height = 1;
  h.bits_per_pixel = 16;
  return targa(h, {words});
}

struct AlphaCase {
  const char* name;
  Bytes file;
  AlphaRule rule;
  PixelFormat format;
  Bytes expected;    // the decoded pixels
  bool made_opaque;  // alpha_zero_made_opaque after the decode
  int alpha;         // info.alpha before the decode: what the rule reads
  int alpha_after;   // info.alpha after it: none where the alpha was made opaque
};

void PrintTo(const AlphaCase& c, std::ostream* out) { *out << c.name; }

constexpr int none = TARGA_ALPHA_NONE;
constexpr int straight = TARGA_ALPHA_STRAIGHT;
constexpr int premultiplied = TARGA_ALPHA_PREMULTIPLIED;

// The mask of OpenImageIO's round_grill.tga in small: 32 bits whose
// descriptor and extension area both say no alpha, a real cut-out in the
// fourth bytes. Pixels (blue, green, red, alpha).
const Bytes masked = {10, 20, 30, 0, 40, 50, 60, 255, 70, 80, 90, 128};
const Bytes zero_alpha = {10, 20, 30, 0, 40, 50, 60, 0};

const AlphaCase alpha_cases[] = {
    {"file_says_none", bgra_file(masked, 0, 0), AlphaRule::file, PixelFormat::rgba,
     {30, 20, 10, 255, 60, 50, 40, 255, 90, 80, 70, 255}, false, none, none},
    {"stored_keeps_the_mask", bgra_file(masked, 0, 0), AlphaRule::stored, PixelFormat::rgba,
     {30, 20, 10, 0, 60, 50, 40, 255, 90, 80, 70, 128}, false, straight, straight},
    {"zero_is_opaque_keeps_the_mask", bgra_file(masked, 0, -1), AlphaRule::zero_is_opaque, PixelFormat::bgra,
     {10, 20, 30, 0, 40, 50, 60, 255, 70, 80, 90, 128}, false, straight, straight},
    {"zero_is_opaque_all_zero", bgra_file(zero_alpha, 8, -1), AlphaRule::zero_is_opaque, PixelFormat::rgba,
     {30, 20, 10, 255, 60, 50, 40, 255}, true, straight, none},
    // Premultiplying would have made these black; the colours stay.
    {"zero_is_opaque_all_zero_premultiplied", bgra_file(zero_alpha, 8, 3), AlphaRule::zero_is_opaque,
     PixelFormat::grey_alpha_premultiplied, {22, 255, 52, 255}, true, straight, none},
    {"stored_all_zero", bgra_file(zero_alpha, 8, -1), AlphaRule::stored, PixelFormat::rgba,
     {30, 20, 10, 0, 60, 50, 40, 0}, false, straight, straight},
    {"zero_is_opaque_map_all_zero", mapped_file(zero_alpha), AlphaRule::zero_is_opaque, PixelFormat::rgba,
     {30, 20, 10, 255, 60, 50, 40, 255}, true, straight, none},
    {"stored_map", mapped_file(zero_alpha), AlphaRule::stored, PixelFormat::grey_alpha, {22, 0, 52, 0}, false,
     straight, straight},
    // 16-bit words x RRRRR GGGGG BBBBB: red 31 with the top bit clear, then set.
    {"zero_is_opaque_16_bit_clear", words_file({0x00, 0x7C, 0x00, 0x7C}), AlphaRule::zero_is_opaque,
     PixelFormat::rgba, {255, 0, 0, 255, 255, 0, 0, 255}, true, straight, none},
    {"stored_16_bit", words_file({0x00, 0x7C, 0x00, 0xFC}), AlphaRule::stored, PixelFormat::rgba,
     {255, 0, 0, 0, 255, 0, 0, 255}, false, straight, straight},

    // Straight (attribute type 3) into a premultiplied format:
    // (c * a + 127) / 255, alpha 0 and 255 at the edges.
    // Red 1 at alpha 128 is 0.502: rounded, 1.
    {"premultiplied_from_straight", bgra_file({200, 100, 1, 128, 200, 100, 50, 0, 200, 100, 50, 255}, 8, 3),
     AlphaRule::file, PixelFormat::rgba_premultiplied, {1, 50, 100, 128, 0, 0, 0, 0, 50, 100, 200, 255}, false,
     straight, straight},
    {"premultiplied_from_straight_bgra", bgra_file({200, 100, 50, 128, 200, 100, 50, 0}, 8, 3), AlphaRule::file,
     PixelFormat::bgra_premultiplied, {100, 50, 25, 128, 0, 0, 0, 0}, false, straight, straight},
    // A format without alpha is not premultiplied: the colours as they
    // are, the alpha dropped.
    {"straight_into_bgr", bgra_file({200, 100, 50, 128, 200, 100, 50, 0}, 8, 3), AlphaRule::file, PixelFormat::bgr,
     {200, 100, 50, 200, 100, 50}, false, straight, straight},
    {"premultiplied_map", mapped_file({200, 100, 1, 128, 200, 100, 50, 0}), AlphaRule::file,
     PixelFormat::rgba_premultiplied, {1, 50, 100, 128, 0, 0, 0, 0}, false, straight, straight},
    // Attribute type 4 is premultiplied already: its own format gives the
    // colours as stored.
    {"premultiplied_stays", bgra_file({100, 50, 25, 128}, 8, 4), AlphaRule::file, PixelFormat::rgba_premultiplied,
     {25, 50, 100, 128}, false, premultiplied, premultiplied},
    // Attribute type 4 into a straight format: min(255, (c * 255 + a / 2) / a),
    // alpha 0 giving 0, 255 leaving the colours, a colour above its alpha 255.
    {"straight_from_premultiplied",
     bgra_file({100, 50, 25, 128, 100, 50, 25, 0, 100, 50, 25, 255, 200, 90, 1, 100}, 8, 4), AlphaRule::file,
     PixelFormat::rgba, {50, 100, 199, 128, 0, 0, 0, 0, 25, 50, 100, 255, 3, 230, 255, 100}, false, premultiplied,
     premultiplied},
    // And into one without alpha: the colours divided out, then the alpha
    // dropped.
    {"straight_from_premultiplied_stored", bgra_file({100, 50, 25, 128}, 0, 4), AlphaRule::stored, PixelFormat::rgb,
     {50, 100, 199}, false, premultiplied, premultiplied},
    // Attribute type 3 is straight already.
    {"straight_stays", bgra_file({100, 50, 25, 128}, 8, 3), AlphaRule::file, PixelFormat::rgba, {25, 50, 100, 128},
     false, straight, straight},
};

class AlphaRules : public testing::TestWithParam<AlphaCase> {};

// Decoded whole, and a band of one and of two rows at a time: the pixels,
// and what the info says of the alpha before and after.
TEST_P(AlphaRules, GiveTheAlphaAskedFor) {
  const AlphaCase& c = GetParam();
  Ask ask = targa_test::in_format(c.format);
  ask.alpha_rule = c.rule;
  const Decoded before = targa_test::inspect(c.file, ask);
  ASSERT_TRUE(before.ok()) << describe(before);
  EXPECT_EQ(before.info.alpha, c.alpha);
  EXPECT_EQ(before.info.alpha_rule, static_cast<int>(c.rule));
  EXPECT_EQ(before.info.alpha_zero_made_opaque, 0);

  const Decoded image = targa_test::decode(c.file, ask);
  ASSERT_TRUE(image.ok()) << describe(image);
  EXPECT_EQ(image.pixels, c.expected);
  EXPECT_EQ(image.info.alpha_rule, static_cast<int>(c.rule));
  EXPECT_EQ(image.info.alpha_zero_made_opaque, c.made_opaque ? 1 : 0);
  EXPECT_EQ(image.info.alpha, c.alpha_after);

  for (const int band : {1, 2}) {
    const Decoded banded = targa_test::decode_in_bands(c.file, band, ask);
    ASSERT_TRUE(banded.ok()) << "bands of " << band << ": " << describe(banded);
    EXPECT_EQ(banded.pixels, c.expected) << "bands of " << band;
    EXPECT_EQ(banded.info.alpha_zero_made_opaque, c.made_opaque ? 1 : 0) << "bands of " << band;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AlphaRules, testing::ValuesIn(alpha_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The decoder and targa_convert_rows are one pixel table: a file decoded in
// any format is its decode in its own format converted to that one. For a
// colour-mapped file, whose own format is indices, the RGBA decode is
// converted instead. The sample images and the alpha fixtures, every rule
// but zero_is_opaque, whose output depends on the whole picture.
TEST(OnePixelTable, EveryFormatIsTheOwnFormatConverted) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const char* name : suite_files) files.emplace_back(name, read_bytes(suite(name)));
  for (const AlphaCase& c : alpha_cases) {
    if (c.rule != AlphaRule::zero_is_opaque) files.emplace_back(c.name, c.file);
  }
  for (const auto& [name, file] : files) {
    for (const AlphaRule rule : {AlphaRule::file, AlphaRule::stored}) {
      SCOPED_TRACE(name + (rule == AlphaRule::file ? ", the file's alpha" : ", the stored alpha"));
      Ask ask = targa_test::own_format();
      ask.alpha_rule = rule;
      Decoded source = targa_test::decode(file, ask);
      ASSERT_TRUE(source.ok()) << describe(source);
      if (source.format == PixelFormat::indexed) {
        ask.format = PixelFormat::rgba;
        source = targa_test::decode(file, ask);
        ASSERT_TRUE(source.ok()) << describe(source);
      }
      for (const PixelFormat format : every_format) {
        if (format == PixelFormat::indexed) continue;
        ask.format = format;
        const Decoded image = targa_test::decode(file, ask);
        ASSERT_TRUE(image.ok()) << describe(image);
        Bytes converted(image.pixels.size());
        const Result result = targa::convert_rows(source.format, source.pixels.data(), source.row_bytes(), format,
                                                  converted.data(), image.row_bytes(), image.width(), image.height());
        ASSERT_EQ(result, Result::ok) << targa::pixel_format_name(source.format) << " to "
                                      << targa::pixel_format_name(format);
        EXPECT_TRUE(converted == image.pixels)
            << targa::pixel_format_name(source.format) << " to " << targa::pixel_format_name(format);
      }
    }
  }
}

// targa_info says its own size: a caller's struct of a size that no
// release has had is refused, and nothing is written past that size.
TEST(InfoStruct, OfAnUnknownSizeIsRefused) {
  const Bytes file = bgra_file(masked, 0, -1);
  for (const std::uint32_t size : {std::uint32_t{0}, std::uint32_t{8},
                                   static_cast<std::uint32_t>(offsetof(targa_info, has_postage_stamp))}) {
    SCOPED_TRACE("struct_size " + std::to_string(size));
    targa::Decoder decoder;
    ASSERT_EQ(decoder.set_memory(file.data(), file.size()), Result::ok);
    targa::Info info;
    info.struct_size = size;
    Bytes before(sizeof info);
    std::memcpy(before.data(), &info, sizeof info);
    EXPECT_EQ(decoder.info(info), Result::bad_arguments);
    Bytes after(sizeof info);
    std::memcpy(after.data(), &info, sizeof info);
    EXPECT_TRUE(std::equal(before.begin() + std::max<std::size_t>(size, 4), before.end(),
                           after.begin() + std::max<std::size_t>(size, 4)))
        << "written past its size";
    // The refusal was of the caller's struct: a whole one is then filled.
    targa::Info whole;
    EXPECT_EQ(decoder.info(whole), Result::ok) << decoder.reason();
    EXPECT_EQ(whole.width, 3);
  }
}

// What a decode cannot give, refused as bad arguments with a reason. The
// refusal is of the call alone: the same decoder then decodes in RGBA.
struct DecodeRefusal {
  const char* name;
  Bytes file;
  PixelFormat format;
  const char* reason;  // a part of the reason
};

void PrintTo(const DecodeRefusal& c, std::ostream* out) { *out << c.name; }

Bytes sixteen_bit_indices() {
  Header h = Header::colour_mapped(1, 1, 1);
  h.bits_per_pixel = 16;
  return targa(h, {targa_test::test_colour_map(), {0, 0}});
}

const DecodeRefusal decode_refusals[] = {
    {"indexed_from_true_colour", bgra_file(masked, 0, -1), PixelFormat::indexed,
     "indexed output is given for colour-mapped files only, and image type 2 (true colour) is not one"},
    {"indexed_from_16_bit_indices", sixteen_bit_indices(), PixelFormat::indexed,
     "indexed output holds 8-bit indices, and this file's are 16 bits"},
    {"format_0", bgra_file(masked, 0, -1), PixelFormat{0}, "pixel format 0"},
    {"format_out_of_range", bgra_file(masked, 0, -1), PixelFormat{12}, "pixel format 12"},
};

class DecodeRefusals : public testing::TestWithParam<DecodeRefusal> {};

TEST_P(DecodeRefusals, SayWhyAndLeaveTheDecoderAsItWas) {
  const DecodeRefusal& c = GetParam();
  targa::Decoder decoder;
  ASSERT_EQ(decoder.set_memory(c.file.data(), c.file.size()), Result::ok);
  Bytes pixels(64, 0xA5);
  EXPECT_EQ(decoder.decode(c.format, pixels.data(), pixels.size()), Result::bad_arguments);
  EXPECT_NE(std::string(decoder.reason()).find(c.reason), std::string::npos) << decoder.reason();
  EXPECT_EQ(pixels, Bytes(64, 0xA5)) << "written before the refusal";
  EXPECT_EQ(decoder.colour_map(c.format, pixels.data(), pixels.size()), Result::bad_arguments);
  const Decoded rgba = targa_test::decode(decoder);
  EXPECT_TRUE(rgba.ok()) << describe(rgba);
}

INSTANTIATE_TEST_SUITE_P(Arguments, DecodeRefusals, testing::ValuesIn(decode_refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Options are checked as they are set: a value outside its range, a key of
// the encoder's, or any option once the decoder has read, is refused, and
// the option keeps the value it had.
TEST(DecoderOptions, RefusedValuesLeaveTheOptionAsItWas) {
  // Two rows, blue over red, whose alpha (0 and 128) the file does not claim.
  Header h;
  h.width = 1;
  h.bits_per_pixel = 32;
  h.descriptor = 0x20;
  const Bytes file = targa(h, {{255, 0, 0, 0, 0, 0, 255, 128}});
  const Bytes blue = {0, 0, 255, 0}, red = {255, 0, 0, 128};

  targa::Decoder decoder;
  ASSERT_EQ(decoder.set_memory(file.data(), file.size()), Result::ok);
  ASSERT_EQ(decoder.set_row_order(RowOrder::bottom_first), Result::ok);
  ASSERT_EQ(decoder.set_alpha_rule(AlphaRule::stored), Result::ok);
  const struct {
    const char* name;
    targa_option option;
    std::int64_t value;
  } refused[] = {
      {"row order 2", TARGA_OPTION_ROW_ORDER, 2},
      {"row order -1", TARGA_OPTION_ROW_ORDER, -1},
      {"alpha rule 3", TARGA_OPTION_ALPHA_RULE, 3},
      {"alpha rule -1", TARGA_OPTION_ALPHA_RULE, -1},
      {"max pixels -1", TARGA_OPTION_MAX_PIXELS, -1},
      {"the encoder's run length", TARGA_OPTION_RUN_LENGTH, 1},
      {"the encoder's origin", TARGA_OPTION_ORIGIN, 0},
      {"key 0", static_cast<targa_option>(0), 0},
      {"a whole-byte depth of 2", TARGA_OPTION_WHOLE_BYTE_DEPTH, 2},
      // Past the keys there are; 7 is the largest value the enum's own
      // range holds, so a C++ caller can name it.
      {"key 7", static_cast<targa_option>(7), 0},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(decoder.set_option(r.option, r.value), Result::bad_arguments) << r.name;
    EXPECT_STRNE(decoder.reason(), "") << r.name;
  }
  targa::Info info;
  ASSERT_EQ(decoder.info(info), Result::ok) << decoder.reason();
  EXPECT_EQ(info.rows, TARGA_ROWS_BOTTOM_FIRST);
  EXPECT_EQ(info.alpha_rule, TARGA_ALPHA_RULE_STORED);

  // Once it has read, no option is taken, a valid one neither.
  EXPECT_EQ(decoder.set_row_order(RowOrder::top_first), Result::bad_arguments);
  EXPECT_EQ(decoder.set_alpha_rule(AlphaRule::file), Result::bad_arguments);
  EXPECT_EQ(decoder.set_max_pixels(1), Result::bad_arguments);

  // Bottom row first, and the stored alpha.
  Bytes pixels(8);
  ASSERT_EQ(decoder.decode(PixelFormat::rgba, pixels.data(), pixels.size()), Result::ok) << decoder.reason();
  Bytes expected = red;
  expected.insert(expected.end(), blue.begin(), blue.end());
  EXPECT_EQ(pixels, expected);
}

// What an encoder cannot take, refused as bad arguments with a reason, and
// no file left behind.
struct EncodeRefusal {
  const char* name;
  std::function<Result(targa::Encoder&)> calls;  // after the output is set
  const char* reason;
};

void PrintTo(const EncodeRefusal& c, std::ostream* out) { *out << c.name; }

const std::uint8_t row[64] = {};

const EncodeRefusal encode_refusals[] = {
    {"stride_below_a_row",
     [](targa::Encoder& e) {
       const Result started = e.start(4, 2, PixelFormat::bgr);
       return started != Result::ok ? started : e.write_rows(row, 11, 2);
     },
     "a stride of 11 bytes is less than a row's 12"},
    {"stride_past_memory",
     [](targa::Encoder& e) {
       const Result started = e.start(4, 3, PixelFormat::grey_alpha);
       return started != Result::ok ? started : e.write_rows(row, std::numeric_limits<std::size_t>::max() / 2, 3);
     },
     "do not fit in this system's memory"},
    {"format_out_of_range", [](targa::Encoder& e) { return e.start(4, 2, PixelFormat{11}); }, "pixel format 11"},
    {"indexed_without_a_map", [](targa::Encoder& e) { return e.start(4, 2, PixelFormat::indexed); },
     "no colour map"},
};

class EncodeRefusals : public testing::TestWithParam<EncodeRefusal> {};

TEST_P(EncodeRefusals, SayWhyAndWriteNothing) {
  const EncodeRefusal& c = GetParam();
  const std::string path = targa_test::scratch_dir() + "/refused_" + c.name + ".tga";
  {
    targa::Encoder encoder;
    ASSERT_EQ(encoder.set_file(path.c_str()), Result::ok) << encoder.reason();
    EXPECT_EQ(c.calls(encoder), Result::bad_arguments);
    EXPECT_NE(std::string(encoder.reason()).find(c.reason), std::string::npos) << encoder.reason();
  }
  std::ifstream written(path);
  EXPECT_FALSE(written.good()) << "a file was written";
}

INSTANTIATE_TEST_SUITE_P(Arguments, EncodeRefusals, testing::ValuesIn(encode_refusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
