// Tests of the decoder's whole-picture decode: the format's own sample
// images against the pictures they should decode to, every format and row
// order over them, byte-built files for what no tool writes, the refusals
// with their reasons, and input from a pipe.
#include <targa/decoder.h>

#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "decoding.h"
#include "targa_bytes.h"

namespace {

using targa::PixelFormat;
using targa::Result;
using targa::RowOrder;
using targa_test::Ask;
using targa_test::Bytes;
using targa_test::Decoded;
using targa_test::describe;
using targa_test::Header;
using targa_test::repeat;
using targa_test::targa;

// A file that cannot be opened gives an empty vector rather than an error, so a missing sample
// shows up later, as a failed read in read_ok.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string suite(const std::string& name) { return std::string(TGA_SUITE_DIR) + "/" + name; }

Decoded decode_ok(const Bytes& file, const Ask& ask = {}) {
  Decoded decoded = targa_test::decode(file, ask);
  EXPECT_TRUE(decoded.ok()) << describe(decoded);
  return decoded;
}

// The format's own sample images, and the pictures they should look like.
// The 16-bit files hold 5-bit channels, which readers widen to 8 bits in
// slightly different ways; elsewhere the pixels are exact.
struct SuiteCase {
  const char* file;
  const char* picture;
  // The largest difference allowed in any one channel of any pixel; 0 asks for identical bytes.
  int tolerance;
};

// GoogleTest prints a failing case's parameter through this operator; without it the log would
// show the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const SuiteCase& c) { return out << c.file; }

// Shared by Conformance and Layouts, so a new row is tested both against its picture and in each
// layout. Raw and run-length files of one image name the same picture, which makes the two
// decoders answer to the same pixels.
const SuiteCase suite_cases[] = {
    {"cbw8.tga", "bw.png", 0},
    {"ubw8.tga", "bw.png", 0},
    {"ccm8.tga", "color.png", 4},
    {"ucm8.tga", "color.png", 4},
    {"ctc16.tga", "color.png", 4},
    {"utc16.tga", "color.png", 4},
    {"ctc24.tga", "color.png", 0},
    {"utc24.tga", "color.png", 0},
    {"ctc32.tga", "color.png", 0},
    {"utc32.tga", "color.png", 0},
    {"monochrome16_top_left.tga", "monochrome16.png", 0},
    {"monochrome16_top_left_rle.tga", "monochrome16.png", 0},
    {"monochrome8_bottom_left.tga", "monochrome8.png", 0},
    {"monochrome8_bottom_left_rle.tga", "monochrome8.png", 0},
    {"rgb24_bottom_left_rle.tga", "rgb24.0.png", 0},
    {"rgb24_top_left.tga", "rgb24.0.png", 0},
    {"rgb24_top_left_colormap.tga", "rgb24.1.png", 0},
    {"rgb32_bottom_left.tga", "rgb32.0.png", 0},
    {"rgb32_top_left_rle.tga", "rgb32.0.png", 0},
    {"rgb32_top_left_rle_colormap.tga", "rgb32.1.png", 0},
};

class Conformance : public testing::TestWithParam<SuiteCase> {};

TEST_P(Conformance, DecodesToItsPicture) {
  const SuiteCase& c = GetParam();
  int width = 0, height = 0, channels = 0;
  stbi_uc* expected = stbi_load(suite(c.picture).c_str(), &width, &height, &channels, 4);
  ASSERT_NE(expected, nullptr) << c.picture;
  const Bytes picture(expected, expected + static_cast<std::size_t>(width) * height * 4);
  stbi_image_free(expected);

  const Decoded image = targa_test::decode_file(suite(c.file));
  ASSERT_TRUE(image.ok()) << describe(image);
  ASSERT_EQ(image.width(), width);
  ASSERT_EQ(image.height(), height);
  const Bytes& got = image.pixels;
  int worst = 0;
  std::size_t worst_at = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const int difference = std::abs(int{got[i]} - int{picture[i]});
    if (difference > worst) {
      worst = difference;
      worst_at = i;
    }
  }
  EXPECT_LE(worst, c.tolerance) << "pixel " << worst_at / 4 << " (x " << worst_at / 4 % width << ", y "
                                << worst_at / 4 / width << "), channel " << worst_at % 4 << ": " << int{got[worst_at]}
                                << " instead of " << int{picture[worst_at]};

  // The same bytes from memory as from the file.
  const Bytes file = read_bytes(suite(c.file));
  EXPECT_EQ(decode_ok(file).pixels, got);
}

// GoogleTest accepts only letters, digits and underscores in a case's name, so "cbw8.tga" becomes
// "cbw8_tga". The names must also stay distinct after the change.
INSTANTIATE_TEST_SUITE_P(Suite, Conformance, testing::ValuesIn(suite_cases), [](const auto& info) {
  std::string name = info.param.file;
  // std::isalnum is undefined for negative values, which a plain char can hold, hence the cast.
  std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return name;
});

class OwnFormat : public testing::TestWithParam<SuiteCase> {};

// RGBA and the file's own format, top or bottom row first, show the same
// picture (the own format expanded by the test); so does the caller's
// memory at a wide stride, whose padding and surroundings stay as they
// were, as does the memory round the colour map.
TEST_P(OwnFormat, ShowsTheSamePicture) {
  const Bytes file = read_bytes(suite(GetParam().file));
  const Bytes expected = targa_test::as_rgba_top_first(decode_ok(file));
  const Decoded before = targa_test::inspect(file);
  ASSERT_TRUE(before.ok()) << describe(before);

  for (const bool own : {false, true}) {
    for (const RowOrder rows : {RowOrder::top_first, RowOrder::bottom_first}) {
      Ask ask = own ? targa_test::own_format() : Ask{};
      ask.rows = rows;
      const std::string what = std::string(own ? "own format" : "rgba") +
                               (rows == RowOrder::top_first ? ", top first" : ", bottom first");
      const Decoded image = decode_ok(file, ask);
      EXPECT_EQ(targa_test::as_rgba_top_first(image), expected) << what;
      // The info before a decode already says what the decode gives.
      EXPECT_EQ(image.info.format, before.info.format) << what;
      EXPECT_EQ(image.info.byte_size, before.info.byte_size) << what;
      EXPECT_EQ(image.info.colour_map_entries, before.info.colour_map_entries) << what;
      if (own) {
        EXPECT_EQ(image.info.byte_size, image.pixels.size()) << what;
      }

      // Into the caller's memory: rows 7 bytes wider than they need, in a
      // buffer with guard bytes on both sides.
      const std::size_t row_bytes = image.row_bytes();
      const std::size_t stride = row_bytes + 7, guard = 64;
      const std::size_t size = stride * static_cast<std::size_t>(image.height() - 1) + row_bytes;
      Bytes memory(guard + size + guard, 0xA5);
      targa::Decoder decoder;
      ASSERT_EQ(decoder.set_memory(file.data(), file.size()), Result::ok);
      ASSERT_EQ(decoder.set_row_order(rows), Result::ok);
      const Result result = decoder.decode(image.format, memory.data() + guard, size, stride);
      ASSERT_EQ(result, Result::ok) << what << ": " << describe(result, decoder.reason());
      for (std::size_t i = 0; i < guard; ++i) {
        ASSERT_EQ(memory[i], 0xA5) << what << ": written before the output";
        ASSERT_EQ(memory[guard + size + i], 0xA5) << what << ": written past the output";
      }
      for (int y = 0; y + 1 < image.height(); ++y) {
        for (std::size_t i = row_bytes; i < stride; ++i) {
          ASSERT_EQ(memory[guard + static_cast<std::size_t>(y) * stride + i], 0xA5) << what << ": padding of row " << y;
        }
      }
      for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = memory.data() + guard + static_cast<std::size_t>(y) * stride;
        ASSERT_TRUE(std::equal(row, row + row_bytes, image.pixels.data() + static_cast<std::size_t>(y) * row_bytes))
            << what << ": row " << y;
      }
      if (image.format == PixelFormat::indexed) {
        Bytes map(guard + 1024 + guard, 0xA5);
        ASSERT_EQ(decoder.colour_map(PixelFormat::rgba, map.data() + guard, 1024), Result::ok) << decoder.reason();
        EXPECT_TRUE(std::equal(map.begin() + guard, map.end() - guard, image.colour_map.begin())) << what;
        for (std::size_t i = 0; i < guard; ++i) {
          ASSERT_EQ(map[i], 0xA5) << what << ": written before the colour map";
          ASSERT_EQ(map[map.size() - 1 - i], 0xA5) << what << ": written past the colour map";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Suite, OwnFormat, testing::ValuesIn(suite_cases), [](const auto& info) {
  std::string name = info.param.file;
  std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return name;
});

// Lets a header be built inside an expression, as the case tables need: it starts from Header's
// defaults and changes only what the function sets.
Header header(const std::function<void(Header&)>& change) {
  Header h;
  change(h);
  return h;
}

// A Targa 2.0 footer with an extension area of the given attribute type.
Bytes extension_and_footer(std::size_t at, std::uint8_t attribute_type) {
  // The area begins with its own length, low byte first: 495 is 0x01EF, so the bytes are 0xEF and
  // 0x01. The attribute type is its last byte, at 494.
  Bytes out(495, 0);
  out[0] = 495 & 0xFF;
  out[1] = 495 >> 8;
  out[494] = attribute_type;
  // `at` must be the size of the file before this tail is appended, as the footer stores it as the
  // absolute offset of the extension area. The four zero bytes after it are the developer
  // directory's offset, meaning none.
  const std::uint32_t offset = static_cast<std::uint32_t>(at);
  out.insert(out.end(), {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                         static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24), 0, 0, 0, 0});
  const char signature[] = "TRUEVISION-XFILE.";
  // sizeof counts the terminating zero, which belongs to the signature: 18 bytes here and 8 of
  // offsets make the 26-byte footer, and the whole tail is 521 bytes.
  out.insert(out.end(), signature, signature + sizeof signature);
  return out;
}

Bytes with_extension(Bytes file, std::uint8_t attribute_type) {
  // The size is taken before anything is appended, so the offset in the footer leads to the first
  // byte of the tail.
  const Bytes tail = extension_and_footer(file.size(), attribute_type);
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

// Files that no tool at hand writes, built byte by byte, with the picture
// they hold as red, green, blue, alpha, top row first.
struct PixelCase {
  const char* name;
  Bytes file;
  int width;
  int height;
  // The format expected with Layout::native. It tells apart cases whose RGBA pixels would not,
  // such as a 32-bit file whose alpha is ignored, which must come out as rgb.
  PixelFormat native;
  Bytes rgba;
};

std::ostream& operator<<(std::ostream& out, const PixelCase& c) { return out << c.name; }

class BytePictures : public testing::TestWithParam<PixelCase> {};

TEST_P(BytePictures, DecodeToTheirPicture) {
  const PixelCase& c = GetParam();
  const Decoded image = decode_ok(c.file);
  EXPECT_EQ(image.width(), c.width);
  EXPECT_EQ(image.height(), c.height);
  EXPECT_EQ(image.pixels, c.rgba);
  const Decoded own = decode_ok(c.file, targa_test::own_format());
  EXPECT_EQ(own.info.pixel_format(), c.native);
  EXPECT_EQ(own.format, c.native);
  EXPECT_EQ(targa_test::as_rgba_top_first(own), c.rgba);
}

// In the descriptor, the low four bits count the alpha bits, 0x10 means columns run right to left
// and 0x20 means the top row comes first. So 0x28 is a top-left file with 8 alpha bits.
Header sized(std::uint8_t type, std::uint16_t width, std::uint16_t height, std::uint8_t depth, std::uint8_t descriptor) {
  return header([&](Header& h) {
    h.image_type = type;
    h.width = width;
    h.height = height;
    h.bits_per_pixel = depth;
    h.descriptor = descriptor;
  });
}

Header mapped(std::uint8_t type, std::uint16_t start, std::uint16_t length, std::uint8_t entry_bits, std::uint8_t depth,
              std::uint8_t descriptor) {
  // The picture is fixed at 2 x 1, so the cases need two indices of pixel data after the map.
  Header h = sized(type, 2, 1, depth, descriptor);
  h.colour_map_type = 1;
  // The index that the first stored entry answers to: with a start of 5, pixel value 5 picks the
  // first entry in the file and 6 the second.
  h.colour_map_start = start;
  h.colour_map_length = length;
  h.colour_map_bits = entry_bits;
  return h;
}

// 16-bit words A RRRRR GGGGG BBBBB, little-endian: white with A clear, pure
// red with A set, 1 in each channel, pure blue.
const Bytes words = {0xFF, 0x7F, 0x00, 0xFC, 0x21, 0x04, 0x1F, 0x00};

// A 40000 x 1 row: sides past 32767 are unsigned.
Bytes wide_row_file() {
  Bytes pixels;
  // The file stores blue first, so x goes into blue and wraps at 256: pixel 300 has blue 44. A row
  // cut short or shifted shows in the values.
  for (int x = 0; x < 40000; ++x) pixels.insert(pixels.end(), {static_cast<std::uint8_t>(x), 0, 0});
  // Taken as a signed 16-bit number, a width of 40000 would be -25536.
  return targa(sized(2, 40000, 1, 24, 0), {pixels});
}
Bytes wide_row_rgba() {
  Bytes rgba;
  for (int x = 0; x < 40000; ++x) rgba.insert(rgba.end(), {0, 0, static_cast<std::uint8_t>(x), 255});
  return rgba;
}

// Pixel bytes in the files are blue, green, red, while the expected pictures are red first. In
// packets_across_rows, 0x82 repeats one pixel three times, filling row 0 and starting row 1; 0x01
// then brings two raw pixels, of which only the first has a place left. In sixteen_bit_indices,
// the bytes 0x2C, 0x01 are index 300, the map's only entry, and index 0 lies below the map's start
// and so is opaque black.
INSTANTIATE_TEST_SUITE_P(
    Bytes, BytePictures,
    testing::Values(
        // The attribute bit is ignored without an alpha bit, and is alpha with one.
        PixelCase{"sixteen_bit_no_alpha", targa(sized(2, 2, 2, 16, 0x20), {words}), 2, 2, PixelFormat::rgb,
                  {255, 255, 255, 255, 255, 0, 0, 255, 8, 8, 8, 255, 0, 0, 255, 255}},
        PixelCase{"sixteen_bit_one_alpha_bit", targa(sized(2, 2, 2, 16, 0x21), {words}), 2, 2, PixelFormat::rgba,
                  {255, 255, 255, 0, 255, 0, 0, 255, 8, 8, 8, 0, 0, 0, 255, 0}},
        PixelCase{"fifteen_bit", targa(sized(2, 4, 1, 15, 0x00), {words}), 4, 1, PixelFormat::rgb,
                  {255, 255, 255, 255, 255, 0, 0, 255, 8, 8, 8, 255, 0, 0, 255, 255}},
        PixelCase{"sixteen_bit_run_length", targa(sized(10, 3, 1, 16, 0x01), {{0x82, 0x00, 0xFC}}), 3, 1,
                  PixelFormat::rgba, {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}},
        // Bottom-left rows come out top first, right-to-left columns left to right.
        PixelCase{"bottom_right_origin", targa(sized(2, 2, 2, 24, 0x10), {{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}}), 2, 2,
                  PixelFormat::rgb, {4, 4, 4, 255, 3, 3, 3, 255, 2, 2, 2, 255, 1, 1, 1, 255}},
        PixelCase{"top_right_origin", targa(sized(2, 2, 2, 24, 0x30), {{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}}), 2, 2,
                  PixelFormat::rgb, {2, 2, 2, 255, 1, 1, 1, 255, 4, 4, 4, 255, 3, 3, 3, 255}},
        // Colour maps from an entry past 0, of 16- and 32-bit entries, and 16-bit indices.
        PixelCase{"map_from_entry_5_of_24_bits", targa(mapped(1, 5, 2, 24, 8, 0x20), {{1, 2, 3, 4, 5, 6}, {6, 5}}), 2,
                  1, PixelFormat::indexed, {6, 5, 4, 255, 3, 2, 1, 255}},
        PixelCase{"map_of_16_bit_entries", targa(mapped(1, 0, 2, 16, 8, 0x20), {{0x00, 0xFC, 0x1F, 0x00}, {1, 0}}), 2,
                  1, PixelFormat::indexed, {0, 0, 255, 255, 255, 0, 0, 255}},
        PixelCase{"map_of_32_bit_entries_with_alpha",
                  targa(mapped(9, 0, 2, 32, 8, 0x28), {{1, 2, 3, 4, 5, 6, 7, 8}, {0x81, 1}}), 2, 1,
                  PixelFormat::indexed, {7, 6, 5, 8, 7, 6, 5, 8}},
        PixelCase{"index_outside_the_map_is_opaque_black", targa(mapped(1, 0, 1, 24, 8, 0x20), {{9, 9, 9}, {0, 7}}),
                  2, 1, PixelFormat::indexed, {9, 9, 9, 255, 0, 0, 0, 255}},
        PixelCase{"sixteen_bit_indices", targa(mapped(1, 300, 1, 24, 16, 0x20), {{1, 2, 3}, {0x2C, 0x01, 0, 0}}), 2,
                  1, PixelFormat::rgba, {3, 2, 1, 255, 0, 0, 0, 255}},
        // Grey-scale: 16-bit pixels are grey, then alpha.
        PixelCase{"grey_with_alpha", targa(sized(3, 2, 1, 16, 0x28), {{10, 20, 30, 40}}), 2, 1, PixelFormat::grey_alpha,
                  {10, 10, 10, 20, 30, 30, 30, 40}},
        PixelCase{"grey_sixteen_bit_without_alpha_bits", targa(sized(3, 2, 1, 16, 0x20), {{10, 20, 30, 40}}), 2, 1,
                  PixelFormat::grey, {10, 10, 10, 255, 30, 30, 30, 255}},
        PixelCase{"grey_run_length", targa(sized(11, 3, 1, 8, 0x20), {{0x81, 7, 0x00, 9}}), 3, 1, PixelFormat::grey,
                  {7, 7, 7, 255, 7, 7, 7, 255, 9, 9, 9, 255}},
        // A true-colour file may carry a colour map, which is stepped over.
        PixelCase{"true_colour_with_a_colour_map",
                  targa(header([](Header& h) {
                          // This assigns the whole header, so it must come before the colour-map
                          // fields, which it would otherwise reset.
                          h = sized(2, 1, 1, 24, 0);
                          h.colour_map_type = 1;
                          h.colour_map_length = 2;
                          // Two entries of 24 bits are the six 0xEE bytes. If they were not
                          // stepped over, the pixel would come out as 0xEE instead of 3, 2, 1.
                          h.colour_map_bits = 24;
                        }),
                        {repeat(0xEE, 6), {1, 2, 3}}),
                  1, 1, PixelFormat::rgb, {3, 2, 1, 255}},
        // Packets that run across row ends, and a last one cut at the image's end.
        PixelCase{"packets_across_rows", targa(sized(10, 2, 2, 24, 0x20), {{0x82, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9}}),
                  2, 2, PixelFormat::rgb, {3, 2, 1, 255, 3, 2, 1, 255, 3, 2, 1, 255, 6, 5, 4, 255}},
        // Alpha as the file says: the extension area, else the descriptor's alpha bits.
        PixelCase{"alpha_bits_0_is_opaque", targa(sized(2, 1, 1, 32, 0x20), {{1, 2, 3, 0}}), 1, 1, PixelFormat::rgb,
                  {3, 2, 1, 255}},
        PixelCase{"extension_says_no_alpha", with_extension(targa(sized(2, 1, 1, 32, 0x28), {{1, 2, 3, 0}}), 2), 1, 1,
                  PixelFormat::rgb, {3, 2, 1, 255}},
        PixelCase{"extension_says_alpha", with_extension(targa(sized(2, 1, 1, 32, 0x20), {{1, 2, 3, 9}}), 3), 1, 1,
                  PixelFormat::rgba, {3, 2, 1, 9}},
        PixelCase{"broken_extension_is_ignored",
                  [] {
                    // Attribute type 0 says there is no alpha, so an extension area that was
                    // believed would give an opaque rgb pixel. The expected alpha of 9 proves that
                    // the descriptor's 8 alpha bits decided instead.
                    Bytes file = with_extension(targa(sized(2, 1, 1, 32, 0x28), {{1, 2, 3, 9}}), 0);
                    // 26 bytes from the end is the footer's first byte, the low byte of the
                    // offset. It turns 22 into 240, and an area of 495 bytes from there would end
                    // at 735 in a file of 543.
                    file[file.size() - 26] = 0xF0;  // the extension area's offset points past the file
                    return file;
                  }(),
                  1, 1, PixelFormat::rgba, {3, 2, 1, 9}},
        PixelCase{"sides_over_32767", wide_row_file(), 40000, 1, PixelFormat::rgb, wide_row_rgba()}),
    [](const auto& info) { return std::string(info.param.name); });

// A premultiplied run-length file, top row first: its own format is the
// premultiplied one, and the info says so before any pixel is decoded.
TEST(Info, SaysWhatTheFileHolds) {
  const Bytes file = with_extension(targa(sized(10, 3, 2, 32, 0x28), {{0x85, 1, 2, 3, 4}}), 4);
  const Decoded before = targa_test::inspect(file);
  ASSERT_TRUE(before.ok()) << describe(before);
  const targa::Info& info = before.info;
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.pixel_format(), PixelFormat::rgba_premultiplied);
  EXPECT_EQ(info.row_bytes, 12u);
  EXPECT_EQ(info.byte_size, 24u);
  EXPECT_EQ(info.colour_map_entries, 0);
  EXPECT_EQ(info.alpha, TARGA_ALPHA_PREMULTIPLIED);
  EXPECT_EQ(info.attribute_type, 4);
  EXPECT_EQ(info.top_to_bottom, 1);
  EXPECT_EQ(info.right_to_left, 0);
  EXPECT_EQ(info.header.image_type, 10);
  EXPECT_EQ(info.header.pixel_depth, 32);
  EXPECT_EQ(info.has_postage_stamp, 0);
}

// Each rule that refuses a file, with the figures it names.
struct RefusalCase {
  const char* name;
  Bytes file;
  Result result;
  const char* reason;
  Ask ask = {};
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class Refusals : public testing::TestWithParam<RefusalCase> {};

// A decoder that refused a file stays refused: asked again, it gives the
// same result and reason.
TEST_P(Refusals, GiveTheResultAndReason) {
  const RefusalCase& c = GetParam();
  targa::Decoder decoder;
  ASSERT_EQ(decoder.set_memory(c.file.data(), c.file.size()), Result::ok);
  const Decoded refused = targa_test::decode(decoder, c.ask);
  EXPECT_EQ(refused.result, c.result) << describe(refused);
  EXPECT_NE(refused.reason.find(c.reason), std::string::npos) << "reason: \"" << refused.reason << "\"";
  EXPECT_TRUE(refused.pixels.empty());
  // Only the pixels' own faults are beyond what the info looks at.
  const Decoded info = targa_test::inspect(c.file, c.ask);
  if (info.ok()) {
    EXPECT_NE(std::string(c.reason).find("run-length data ends"), std::string::npos);
    Bytes room(info.info.byte_size * 4);
    EXPECT_EQ(decoder.decode(PixelFormat::rgba, room.data(), room.size()), refused.result);
  } else {
    EXPECT_EQ(info.result, c.result) << describe(info);
    EXPECT_EQ(info.reason, refused.reason);
    targa::Info again;
    EXPECT_EQ(decoder.info(again), refused.result);
  }
  EXPECT_EQ(decoder.reason(), refused.reason);
}

Ask at_most(std::uint64_t pixels) {
  Ask ask;
  ask.max_pixels = pixels;
  return ask;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Refusals,
    testing::Values(
        RefusalCase{"shorter_than_a_header", repeat(0, 17), Result::bad_data, "shorter than the 18-byte header"},
        RefusalCase{"no_image_data", targa(sized(0, 1, 1, 24, 0), {}), Result::unsupported, "holds no picture"},
        RefusalCase{"huffman_type", targa(sized(32, 1, 1, 8, 0), {{0}}), Result::unsupported, "image type 32"},
        RefusalCase{"colour_map_type_2", targa(header([](Header& h) { h.colour_map_type = 2; }), {repeat(0, 12)}),
                    Result::unsupported, "the colour-map type is 2"},
        // Pixels of fewer than 8 bits have no byte of their own; depths of
        // 8 and more that no converted format reads are given as stored.
        RefusalCase{"true_colour_of_4_bits", targa(sized(2, 1, 1, 4, 0), {{0}}), Result::unsupported,
                    "4-bit true-colour pixels are not read"},
        RefusalCase{"grey_of_1_bit", targa(sized(3, 1, 1, 1, 0), {{0}}), Result::unsupported,
                    "1-bit grey-scale pixels"},
        RefusalCase{"map_entries_of_8_bits", targa(mapped(1, 0, 2, 8, 8, 0), {{1, 2}, {0, 1}}),
                    Result::unsupported, "colour-map entries of 8 bits"},
        RefusalCase{"indices_of_7_bits", targa(mapped(1, 0, 2, 24, 7, 0), {repeat(0, 7)}), Result::unsupported,
                    "7-bit colour-map indices"},
        RefusalCase{"colour_mapped_without_a_map", targa(sized(1, 1, 1, 8, 0), {{0}}), Result::bad_data,
                    "needs a colour map"},
        RefusalCase{"map_of_no_entries", targa(mapped(1, 0, 0, 24, 8, 0), {{0, 0}}), Result::bad_data,
                    "the colour map has no entries"},
        RefusalCase{"width_0", targa(sized(2, 0, 1, 24, 0), {}), Result::bad_data, "width is 0"},
        RefusalCase{"height_0", targa(sized(2, 1, 0, 24, 0), {}), Result::bad_data, "height is 0"},
        RefusalCase{"more_pixels_than_allowed", targa(sized(2, 3, 2, 24, 0), {repeat(0, 18)}), Result::too_large,
                    "3 x 2 is 6 pixels, more than the 5 allowed", at_most(5)},
        RefusalCase{"map_past_the_file", targa(mapped(1, 0, 200, 24, 8, 0), {repeat(0, 10)}), Result::bad_data,
                    "shorter than the 618 that its header, image ID and colour map need"},
        RefusalCase{"raw_pixels_one_byte_short", targa(sized(2, 2, 2, 24, 0), {repeat(0, 11)}), Result::bad_data,
                    "the file is 29 bytes, shorter than the 30"},
        RefusalCase{"run_length_too_short_to_make_the_image", targa(sized(10, 200, 2, 24, 0), {{0xFF, 1, 2, 3}}),
                    Result::bad_data, "4 bytes of run-length data can make at most 128 of the image's 400 pixels"},
        RefusalCase{"run_length_data_ends_early", targa(sized(10, 4, 1, 24, 0), {{0x82, 1, 2, 3, 0x00, 1}}),
                    Result::bad_data, "run-length data ends after 3 of the image's 4 pixels"},
        // A packet counts only when all of its bytes are there, those of
        // pixels past the image's end too.
        // The last raw packet of 128 four-byte pixels is one byte short, and
        // starts just where a vector loop allowed a byte too little margin
        // would take it whole.
        RefusalCase{"last_full_raw_packet_one_byte_short",
                    targa(sized(10, 256, 1, 32, 0), {{0x7F}, repeat(0x11, 512), {0x7F}, repeat(0x22, 511)}),
                    Result::bad_data, "run-length data ends after 128 of the image's 256 pixels"},
        RefusalCase{"raw_packet_past_the_end_cut_by_the_file", targa(sized(10, 2, 1, 24, 0), {{0x02, 1, 2, 3, 4, 5, 6}}),
                    Result::bad_data, "run-length data ends after 0 of the image's 2 pixels"}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller's memory must hold the picture, and its colour map the 256
// entries. Each refusal is of the arguments alone: the same decoder then
// decodes into memory that fits.
TEST(CallersMemory, IsRefusedWhereItCannotHoldThePicture) {
  const Bytes file = targa(mapped(1, 0, 2, 24, 8, 0), {{1, 2, 3, 4, 5, 6}, {0, 1}});
  targa::Decoder decoder;
  ASSERT_EQ(decoder.set_memory(file.data(), file.size()), Result::ok);
  std::uint8_t pixels[16] = {};
  std::uint8_t map[1024] = {};
  const struct {
    const char* name;
    std::uint8_t* pixels;
    std::size_t size;
    std::size_t stride;
    const char* reason;
  } cases[] = {
      {"no_pixels", nullptr, 16, 0, "no memory was given"},
      {"stride_below_a_row", pixels, 16, 1, "a stride of 1 bytes is less than a row's 2"},
      {"too_small", pixels, 1, 0, "1 bytes cannot hold 1 rows of 2 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoder.decode(PixelFormat::indexed, c.pixels, c.size, c.stride), Result::bad_arguments) << c.name;
    EXPECT_NE(std::string(decoder.reason()).find(c.reason), std::string::npos) << c.name << ": " << decoder.reason();
  }
  EXPECT_EQ(decoder.colour_map(PixelFormat::rgba, map, 1023), Result::bad_arguments);
  EXPECT_NE(std::string(decoder.reason()).find("1024 bytes"), std::string::npos) << decoder.reason();
  EXPECT_EQ(decoder.colour_map(PixelFormat::rgba, nullptr, 0), Result::bad_arguments);

  const Result fits = decoder.decode(PixelFormat::indexed, pixels, 2);
  EXPECT_EQ(fits, Result::ok) << describe(fits, decoder.reason());
  EXPECT_EQ(Bytes(pixels, pixels + 2), (Bytes{0, 1}));
  ASSERT_EQ(decoder.colour_map(PixelFormat::rgba, map, sizeof map), Result::ok) << decoder.reason();
  EXPECT_EQ(Bytes(map, map + 8), (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
  // The entries past the file's two are opaque black, as an index past
  // the map decodes.
  EXPECT_EQ(Bytes(map + 8, map + 12), (Bytes{0, 0, 0, 255}));
}

// Rows are converted a few at a time into a buffer and copied out from it,
// those of a file stored the other way round last first, or straight into
// the output where a row is too wide for the buffer; run-length packets of
// three-byte pixels are decoded straight into the output format. Each row
// must land in its own place, in its own order, at the caller's stride,
// whatever the width (one pixel, rows of a few bytes of which the buffer
// holds thousands, rows about the buffer's size, rows wider than it), the
// height (one row, a few, more than the buffer holds), both stored orders
// and column orders, both output orders, and packets that run on across
// row ends. Every pixel is told apart by its value, and the bytes after
// each row up to the stride must stay as they were.
TEST(ReadRows, LandInTheirPlaces) {
  // Pixel i of the file, in stored order: blue, green, red. Every run of
  // the run-length files is 50 pixels of one value, every raw packet 50
  // pixels of their own.
  const auto stored = [](std::size_t i) {
    const std::size_t value = (i / 50) % 2 == 0 ? i / 50 * 977 : i * 7919;
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value >> 16)};
  };
  for (const std::uint16_t width : {1, 7, 1365, 4097}) {
    for (const std::uint16_t height : {1, 3, 40}) {
      if (std::size_t{width} * height > 100000) continue;
      const std::size_t pixels = std::size_t{width} * height;
      Bytes raw;
      for (std::size_t i = 0; i < pixels; ++i) {
        const auto p = stored(i);
        raw.insert(raw.end(), p.begin(), p.end());
      }
      Bytes packets;
      for (std::size_t i = 0; i < pixels; i += 50) {
        const std::size_t count = std::min<std::size_t>(50, pixels - i);
        if ((i / 50) % 2 == 0) {
          const auto p = stored(i);
          packets.insert(packets.end(), {static_cast<std::uint8_t>(0x80 | (count - 1)), p[0], p[1], p[2]});
        } else {
          packets.push_back(static_cast<std::uint8_t>(count - 1));
          packets.insert(packets.end(), raw.begin() + static_cast<std::ptrdiff_t>(i * 3),
                         raw.begin() + static_cast<std::ptrdiff_t>((i + count) * 3));
        }
      }
      for (const std::uint8_t descriptor : {0x00, 0x20, 0x10, 0x30}) {
        const bool top_stored = (descriptor & 0x20) != 0;
        const bool right_to_left = (descriptor & 0x10) != 0;
        for (const bool run_length : {false, true}) {
          const Bytes file = targa(sized(run_length ? 10 : 2, width, height, 24, descriptor), {run_length ? packets : raw});
          for (const PixelFormat format : {PixelFormat::rgba, PixelFormat::rgb}) {
            for (const RowOrder rows : {RowOrder::top_first, RowOrder::bottom_first}) {
              const std::size_t bytes = static_cast<std::size_t>(targa::bytes_per_pixel(format));
              const std::size_t row_bytes = width * bytes;
              for (const std::size_t stride : {row_bytes, row_bytes + 5}) {
                targa::Decoder decoder;
                Bytes out(stride * height, 0xA5);
                ASSERT_EQ(decoder.set_memory(file.data(), file.size()), Result::ok);
                ASSERT_EQ(decoder.set_row_order(rows), Result::ok);
                const Result decoded = decoder.decode(format, out.data(), out.size(), stride);
                const std::string what = std::to_string(width) + " x " + std::to_string(height) + ", descriptor " +
                                         std::to_string(descriptor) + (run_length ? ", run-length" : ", raw") +
                                         (format == PixelFormat::rgba ? ", rgba" : ", rgb") +
                                         (rows == RowOrder::top_first ? ", top first" : ", bottom first") +
                                         ", stride " + std::to_string(stride);
                ASSERT_EQ(decoded, Result::ok) << what << ": " << decoder.reason();
                Bytes expected(stride * height, 0xA5);
                for (std::size_t r = 0; r < height; ++r) {
                  // Stored row r is image row r from the top when stored top first.
                  const std::size_t from_top = top_stored ? r : height - 1 - r;
                  const std::size_t out_row = rows == RowOrder::top_first ? from_top : height - 1 - from_top;
                  for (std::size_t c = 0; c < width; ++c) {
                    const auto p = stored(r * width + c);
                    const std::size_t column = right_to_left ? width - 1 - c : c;
                    std::uint8_t* at = expected.data() + out_row * stride + column * bytes;
                    at[0] = p[2];
                    at[1] = p[1];
                    at[2] = p[0];
                    if (bytes == 4) at[3] = 255;
                  }
                }
                ASSERT_EQ(out, expected) << what;
              }
            }
          }
        }
      }
    }
  }
}

// One decode after another of the same file gets back the memory the last
// one gave back, already there, rather than a fresh block whose every page
// the kernel must zero first and the decode then writes again. Small pages
// only, so that a fresh block costs a fault a page: a 1024 x 1024 image is
// 1,024 of them. Raw and run-length files alike, whose reads use different
// working memory beside the image. The sanitizers' allocators keep freed
// memory apart on purpose, so there the check has nothing to say.
TEST(RepeatedReads, TakeWarmMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator does not hand freed memory back";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's allocator does not hand freed memory back";
#endif
#endif
  ASSERT_EQ(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0);
  const auto faults = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  };
  const std::uint16_t side = 1024;
  const std::size_t pixels = std::size_t{side} * side;
  for (const bool run_length : {true, false}) {
    {
      Bytes data;
      if (run_length) {
        for (std::size_t made = 0; made < pixels; made += 100) {
          data.insert(data.end(), {0xB1, 1, 2, 3, 0x31});  // a run of 50, then a raw packet of 50
          for (int i = 0; i < 150; ++i) data.push_back(static_cast<std::uint8_t>(made + i));
        }
      } else {
        for (std::size_t i = 0; i < pixels * 3; ++i) data.push_back(static_cast<std::uint8_t>(i * 7));
      }
      const std::string name = run_length ? "warm_memory_rle.tga" : "warm_memory_raw.tga";
      const std::string path =
          targa_test::write_file(name, targa(sized(run_length ? 10 : 2, side, side, 24, 0), {data}));
      // The picture's memory is the caller's, had once; what each decoder
      // has of its own (its pieces of the file, its rows) must come back
      // warm.
      Bytes picture(pixels * 4);
      const auto read_once = [&] {
        targa::Decoder decoder;
        ASSERT_EQ(decoder.set_file(path.c_str()), Result::ok) << decoder.reason();
        ASSERT_EQ(decoder.decode(PixelFormat::rgba, picture.data(), picture.size()), Result::ok) << decoder.reason();
      };
      // The first reads may map fresh memory while the allocator settles.
      for (int i = 0; i < 2; ++i) read_once();
      const long before = faults();
      for (int i = 0; i < 8; ++i) read_once();
      EXPECT_LT(faults() - before, 32) << "eight reads of " << name << " took fresh pages";
    }
  }
}

// Large files are read from disk a piece at a time: rows and packets that
// straddle the pieces decode as they do from memory.
TEST(FromAFile, InPiecesAsFromMemory) {
  std::vector<std::pair<const char*, Bytes>> files;
  Bytes raw;
  for (int i = 0; i < 1000 * 300 * 3; ++i) raw.push_back(static_cast<std::uint8_t>(i * 7 + i / 999));
  files.push_back({"raw", targa(sized(2, 1000, 300, 24, 0), {raw})});
  Bytes packets;
  for (int i = 0; packets.size() < 700000; ++i) {
    if (i % 3 == 0) {
      packets.insert(packets.end(), {static_cast<std::uint8_t>(0x80 | (i % 128)), 1, static_cast<std::uint8_t>(i), 3, 4});
    } else {
      const int count = i % 128 + 1;
      packets.push_back(static_cast<std::uint8_t>(count - 1));
      for (int p = 0; p < count * 4; ++p) packets.push_back(static_cast<std::uint8_t>(p * 13 + i));
    }
  }
  files.push_back({"run_length", targa(sized(10, 999, 200, 32, 0x28), {packets})});
  for (const auto& [name, file] : files) {
    const std::string path = targa_test::write_file(std::string("pieces_") + name + ".tga", file);
    const Decoded from_file = targa_test::decode_file(path);
    ASSERT_TRUE(from_file.ok()) << name << ": " << describe(from_file);
    EXPECT_EQ(from_file.pixels, decode_ok(file).pixels) << name;
  }
}

// A pipe has no size and cannot be read at offsets: it is read from its
// start once, by its name or by its descriptor, the info and then the
// pixels on one decoder.
TEST(FromAFile, APipe) {
  const Bytes file = with_extension(targa(sized(10, 2, 2, 32, 0x08), {{0x83, 1, 2, 3, 4}}), 3);
  for (const bool by_name : {true, false}) {
    SCOPED_TRACE(by_name ? "by name" : "by descriptor");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      close(ends[0]);
      const bool written = write(ends[1], file.data(), file.size()) == static_cast<ssize_t>(file.size());
      _exit(written ? 0 : 1);
    }
    close(ends[1]);
    targa::Decoder decoder;
    const Result set = by_name ? decoder.set_file(("/dev/fd/" + std::to_string(ends[0])).c_str())
                               : decoder.set_fd(ends[0]);
    ASSERT_EQ(set, Result::ok) << decoder.reason();
    const Decoded image = targa_test::decode(decoder);
    close(ends[0]);
    int exit_status = 0;
    ASSERT_EQ(waitpid(writer, &exit_status, 0), writer);
    ASSERT_TRUE(image.ok()) << describe(image);
    EXPECT_EQ(image.pixels, (Bytes{3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1, 4}));
  }
}

TEST(FromAFile, MissingFileAndFolderCannotBeOpened) {
  Decoded image = targa_test::decode_file(targa_test::scratch_dir() + "/missing.tga");
  EXPECT_EQ(image.result, Result::cannot_open);
  EXPECT_EQ(image.reason, "the file cannot be opened: No such file or directory");
  image = targa_test::decode_file(targa_test::scratch_dir());
  EXPECT_EQ(image.result, Result::cannot_open);
  EXPECT_EQ(image.reason, "the file cannot be read: Is a directory");
}

TEST(ResultName, NamesEveryResult) {
  EXPECT_STREQ(targa::result_name(Result::ok), "ok");
  EXPECT_STREQ(targa::result_name(Result::too_large), "too_large");
  EXPECT_STREQ(targa::result_name(Result::bad_arguments), "bad_arguments");
  EXPECT_STREQ(targa::result_name(static_cast<Result>(99)), "unknown");
}

}  // namespace
