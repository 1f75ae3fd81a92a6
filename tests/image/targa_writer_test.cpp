// Tests of the encoder: what it writes reads back through TargaImage as the
// same pixels in every true-colour form and at odd sizes, and through the
// decoder for every kind (grey, grey and alpha, colour-mapped, true colour)
// from rows held either way round to either origin; what the decoder gave
// in the file's own format is written back as its own kind; headers say
// what the file holds; run-length packets end at every row end and are the
// ones a good encoder picks; bad arguments and failed writes are reported
// and leave no file, or the old file, behind. A replaced file keeps its
// mode, symbolic links are written through, long names work and a killed
// writer leaves no file under the target's name. The committed textures
// are walked too, packet by packet.
#include <targa/encoder.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <targa/decoder.h>
#include <targa/image.h>

#include "decoding.h"
#include "encoding.h"
#include "packet_list.h"
#include "targa_bytes.h"

using targa::Origin;
using targa::PixelFormat;
using targa::Result;
using targa::RowOrder;
using targa::TargaImage;
using targa::TargaResult;

namespace {

namespace fs = std::filesystem;
using targa_test::Bytes;
using targa_test::Decoded;
using targa_test::Encoded;
using targa_test::Picture;
using targa_test::Settings;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file ends in a Targa 2.0 extension area of 495 bytes and the
// 26-byte footer that leads to it.
constexpr std::size_t trailer_bytes = 495 + 26;

// A folder of its own for each test, so that leftover files can be counted.
using targa_test::fresh_folder;
using targa_test::folder_entries;

struct Form {
  const char* name;
  bool run_length;
  PixelFormat format;  // rgb or rgba: 24- or 32-bit true colour
};

const Form forms[] = {
    {"type_2_24_bit", false, PixelFormat::rgb},
    {"type_2_32_bit", false, PixelFormat::rgba},
    {"type_10_24_bit", true, PixelFormat::rgb},
    {"type_10_32_bit", true, PixelFormat::rgba},
};

int bits_of(PixelFormat format) { return targa::bytes_per_pixel(format) * 8; }

struct Size {
  int width;
  int height;
};

// 1 x 1, a single column, a single row, one pixel past a full packet in
// each row, rows longer than two packets, and an odd rectangle.
const Size sizes[] = {{1, 1}, {1, 9}, {9, 1}, {129, 3}, {300, 2}, {37, 23}};

std::string size_name(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// Failure messages name the case rather than dump its bytes.
void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }
void PrintTo(const Size& size, std::ostream* out) { *out << size_name(size); }

const std::string longest_image_id(255, 'i');
const std::string image_ids[] = {"", "written by the round trip", longest_image_id};

class RoundTrip : public testing::TestWithParam<std::tuple<Form, Size, std::string>> {};

TEST_P(RoundTrip, TargaImageReadsBackTheSamePixels) {
  const auto& [form, size, image_id] = GetParam();
  const int bits_per_pixel = bits_of(form.format);
  const Bytes pixels = targa_test::runs_picture(size.width, size.height, bits_per_pixel / 8, 7);
  const std::string path = targa_test::scratch_dir() + "/round_trip.tga";
  Settings settings;
  settings.run_length = form.run_length;
  settings.image_id = image_id;
  // The rows held bottom first, in the order TargaImage keeps them.
  Picture given = targa_test::top_first(size.width, size.height, form.format, pixels);
  given.rows = RowOrder::bottom_first;
  const Encoded written = targa_test::encode_file(path, given, settings);
  ASSERT_TRUE(written.ok()) << targa_test::describe(written);

  // The header says what the file holds; the loader ignores some of these
  // fields, so they are read here.
  const Bytes file = read_file(path);
  ASSERT_GE(file.size(), 18 + image_id.size());
  EXPECT_EQ(file[0], image_id.size());
  EXPECT_EQ(file[1], 0);  // no colour map
  EXPECT_EQ(file[2], form.run_length ? 10 : 2);
  EXPECT_EQ(file[17], bits_per_pixel == 32 ? 8 : 0);  // alpha bits, bottom-left origin
  EXPECT_EQ(std::string(file.begin() + 18, file.begin() + 18 + static_cast<std::ptrdiff_t>(image_id.size())),
            image_id);
  if (!form.run_length) {
    EXPECT_EQ(file.size(), 18 + image_id.size() + pixels.size() + trailer_bytes);
  }

  TargaImage image;
  ASSERT_EQ(image.load(path.c_str()), static_cast<int>(TargaResult::ok));
  ASSERT_EQ(image.width(), size.width);
  ASSERT_EQ(image.height(), size.height);
  ASSERT_EQ(image.bits_per_pixel(), bits_per_pixel);
  EXPECT_EQ(Bytes(image.pixels(), image.pixels() + pixels.size()), pixels);
}

INSTANTIATE_TEST_SUITE_P(FormsAndSizes, RoundTrip,
                         testing::Combine(testing::ValuesIn(forms), testing::ValuesIn(sizes),
                                          testing::ValuesIn(image_ids)),
                         [](const auto& info) {
                           const std::string& id = std::get<2>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  size_name(std::get<1>(info.param)) + "_id_" + std::to_string(id.size());
                         });

// The kinds of pixels the encoder takes, as the kind round trips and packet
// walks write them: grey with and without alpha, colour maps of opaque
// entries and of some that are not, the latter short of 256 entries so
// that the largest index is not 255, and true colour.
struct Kind {
  const char* name;
  PixelFormat format;  // given to the encoder, and what the decoder gives as the file's own
  int map_entries;     // indexed: entries in the map; 0 otherwise
  bool opaque_map;     // every entry's alpha 255
};

const Kind kinds[] = {
    {"grey", PixelFormat::grey, 0, true},
    {"grey_alpha", PixelFormat::grey_alpha, 0, true},
    {"map_256", PixelFormat::indexed, 256, true},
    {"map_7_alpha", PixelFormat::indexed, 7, false},
    {"rgb", PixelFormat::rgb, 0, true},
    {"rgba", PixelFormat::rgba, 0, true},
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

// Pixels of one kind with runs that fall anywhere, and for colour-mapped
// pixels their map: entries that differ in every channel, and for a map
// that is not opaque, alphas of every sort with entry 0 transparent.
struct KindPicture {
  Bytes pixels;
  Bytes map;  // red, green, blue, alpha an entry

  Picture view(const Kind& kind, Size size, RowOrder rows) const {
    Picture p = targa_test::top_first(size.width, size.height, kind.format, pixels);
    p.rows = rows;
    if (!map.empty()) {
      p.colour_map = map.data();
      p.colour_map_entries = kind.map_entries;
    }
    return p;
  }
};

KindPicture make_picture(const Kind& kind, Size size, unsigned seed) {
  KindPicture picture;
  picture.pixels = targa_test::runs_picture(size.width, size.height, targa::bytes_per_pixel(kind.format), seed);
  if (kind.map_entries == 0) return picture;
  for (std::uint8_t& index : picture.pixels) index = static_cast<std::uint8_t>(index % kind.map_entries);
  std::mt19937 random(seed);
  for (int i = 0; i < kind.map_entries; ++i) {
    const std::uint32_t colour = static_cast<std::uint32_t>(random());
    picture.map.insert(picture.map.end(),
                       {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                        static_cast<std::uint8_t>(colour >> 16),
                        kind.opaque_map ? std::uint8_t{255} : static_cast<std::uint8_t>(colour >> 24)});
  }
  if (!kind.opaque_map) picture.map[3] = 0;
  return picture;
}

// The rows of `pixels` in the other order.
Bytes flip_rows(const Bytes& pixels, std::size_t row_bytes) {
  Bytes out;
  out.reserve(pixels.size());
  for (std::size_t end = pixels.size(); end > 0; end -= row_bytes) {
    out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(end - row_bytes),
               pixels.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

// Pixels of a kind as red, green, blue, alpha, each row where it was.
Bytes as_rgba(const Kind& kind, const KindPicture& picture) {
  Bytes out;
  const std::size_t bpp = static_cast<std::size_t>(targa::bytes_per_pixel(kind.format));
  for (std::size_t at = 0; at < picture.pixels.size(); at += bpp) {
    const std::uint8_t* p = &picture.pixels[at];
    switch (kind.format) {
      case PixelFormat::grey: out.insert(out.end(), {p[0], p[0], p[0], 255}); break;
      case PixelFormat::grey_alpha: out.insert(out.end(), {p[0], p[0], p[0], p[1]}); break;
      case PixelFormat::rgb: out.insert(out.end(), {p[0], p[1], p[2], 255}); break;
      case PixelFormat::rgba: out.insert(out.end(), p, p + 4); break;
      case PixelFormat::indexed: out.insert(out.end(), &picture.map[p[0] * 4u], &picture.map[p[0] * 4u] + 4); break;
      default: ADD_FAILURE() << "no kind is " << targa::pixel_format_name(kind.format); break;
    }
  }
  return out;
}

// The decoder's reading of a written file, in its own format or the one
// given, in the row order given.
Decoded read_back(const Bytes& file, std::optional<PixelFormat> format, RowOrder rows) {
  targa_test::Ask ask;
  ask.format = format;
  ask.rows = rows;
  Decoded decoded = targa_test::decode(file, ask);
  EXPECT_TRUE(decoded.ok()) << targa_test::describe(decoded);
  return decoded;
}

// The image type the encoder gives each format.
int image_type(PixelFormat format, bool run_length) {
  const int type = format == PixelFormat::indexed                                          ? 1
                   : format == PixelFormat::grey || format == PixelFormat::grey_alpha ||
                           format == PixelFormat::grey_alpha_premultiplied                 ? 3
                                                                                           : 2;
  return run_length ? type + 8 : type;
}

const RowOrder row_orders[] = {RowOrder::bottom_first, RowOrder::top_first};
const Origin origins[] = {Origin::bottom_left, Origin::top_left};

const char* row_order_name(RowOrder rows) { return rows == RowOrder::top_first ? "top" : "bottom"; }
const char* origin_name(Origin origin) { return origin == Origin::top_left ? "tl" : "bl"; }

// Every kind, raw and run-length, at each size, from rows held either way
// round to either origin, read back by the decoder in the file's own
// format (in the order the rows were held) and as red, green, blue, alpha
// (the other way round). Rows handed over in the wrong order for the
// origin, or an origin bit that says the other, flip the picture; a
// colour map in the wrong channel order, or its alpha lost, shows in the
// RGBA read; a packet of 1- or 2-byte pixels wrongly counted shifts every
// pixel after it.
class KindRoundTrip : public testing::TestWithParam<std::tuple<Kind, bool, Size, RowOrder, Origin>> {};

TEST_P(KindRoundTrip, TheDecoderGivesBackThePixelsAndMap) {
  const auto& [kind, run_length, size, rows, origin] = GetParam();
  const KindPicture picture = make_picture(kind, size, 5);
  Settings settings;
  settings.run_length = run_length;
  settings.origin = origin;
  const Encoded written = targa_test::encode(picture.view(kind, size, rows), settings);
  ASSERT_TRUE(written.ok()) << targa_test::describe(written);

  const Decoded native = read_back(written.file, std::nullopt, rows);
  ASSERT_EQ(native.width(), size.width);
  ASSERT_EQ(native.height(), size.height);
  EXPECT_EQ(native.info.header.image_type, image_type(kind.format, run_length));
  EXPECT_EQ(native.info.top_to_bottom != 0, origin == Origin::top_left);
  EXPECT_EQ(native.info.right_to_left, 0);
  ASSERT_EQ(native.format, kind.format);
  EXPECT_EQ(native.pixels, picture.pixels);
  // The map read back covers every index an 8-bit pixel can hold: the
  // entries written, then opaque black.
  if (kind.map_entries != 0) {
    EXPECT_EQ(native.info.colour_map_entries, 256);
    Bytes map = picture.map;
    for (int i = kind.map_entries; i < 256; ++i) map.insert(map.end(), {0, 0, 0, 255});
    EXPECT_EQ(native.colour_map, map);
  } else {
    EXPECT_EQ(native.info.colour_map_entries, 0);
  }

  const RowOrder other = rows == RowOrder::top_first ? RowOrder::bottom_first : RowOrder::top_first;
  const Decoded rgba = read_back(written.file, PixelFormat::rgba, other);
  EXPECT_EQ(rgba.pixels, flip_rows(as_rgba(kind, picture), static_cast<std::size_t>(size.width) * 4));
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindRoundTrip,
                         testing::Combine(testing::ValuesIn(kinds), testing::Bool(), testing::ValuesIn(sizes),
                                          testing::ValuesIn(row_orders), testing::ValuesIn(origins)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_rle_" : "_raw_") +
                                  size_name(std::get<2>(info.param)) + "_" + row_order_name(std::get<3>(info.param)) +
                                  "_to_" + origin_name(std::get<4>(info.param));
                         });

// What the header of a written 3 x 2 file holds, field by field, and the
// colour map after the image ID: the map's entries blue, green, red (,
// alpha), 24-bit while every alpha is 255 and 32-bit once one is not (254
// here, so that a check for alpha 0 alone is caught, in the first entry and
// in the last). Alpha bits say 8 for the pixels or entries that carry it;
// bit 5 says the origin.
struct HeaderCase {
  const char* name;
  PixelFormat format;
  int map_entries;
  int translucent_entry;  // the entry whose alpha is 254, or -1 for an opaque map
  bool run_length;
  Origin origin;
  const char* image_id;
  // Bytes 1, 2, 5-6, 7, 16 and 17.
  int map_type, type, map_length, entry_bits, depth, descriptor;
};

const HeaderCase header_cases[] = {
    {"grey", PixelFormat::grey, 0, -1, false, Origin::bottom_left, "", 0, 3, 0, 0, 8, 0x00},
    {"grey_rle_tl", PixelFormat::grey, 0, -1, true, Origin::top_left, "", 0, 11, 0, 0, 8, 0x20},
    {"grey_alpha", PixelFormat::grey_alpha, 0, -1, false, Origin::bottom_left, "", 0, 3, 0, 0, 16, 0x08},
    {"grey_alpha_rle_tl", PixelFormat::grey_alpha, 0, -1, true, Origin::top_left, "id", 0, 11, 0, 0, 16, 0x28},
    {"map_1", PixelFormat::indexed, 1, -1, false, Origin::bottom_left, "", 1, 1, 1, 24, 8, 0x00},
    {"map_256_rle_tl", PixelFormat::indexed, 256, -1, true, Origin::top_left, "id", 1, 9, 256, 24, 8, 0x20},
    {"map_256_last_254", PixelFormat::indexed, 256, 255, false, Origin::bottom_left, "", 1, 1, 256, 32, 8, 0x08},
    {"map_3_first_254_rle_tl", PixelFormat::indexed, 3, 0, true, Origin::top_left, "id", 1, 9, 3, 32, 8, 0x28},
    {"rgb_tl", PixelFormat::rgb, 0, -1, false, Origin::top_left, "", 0, 2, 0, 0, 24, 0x20},
    {"rgba_rle_tl", PixelFormat::rgba, 0, -1, true, Origin::top_left, "", 0, 10, 0, 0, 32, 0x28},
    // Blue first and premultiplied rows make the same kinds of file.
    {"bgr", PixelFormat::bgr, 0, -1, false, Origin::bottom_left, "", 0, 2, 0, 0, 24, 0x00},
    {"bgra_premultiplied", PixelFormat::bgra_premultiplied, 0, -1, false, Origin::bottom_left, "", 0, 2, 0, 0, 32,
     0x08},
};

void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class WrittenHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(WrittenHeader, SaysTheKindDepthMapAndOrigin) {
  const HeaderCase& c = GetParam();
  Bytes map;
  for (int i = 0; i < c.map_entries; ++i) {
    map.insert(map.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i ^ 0x55),
                           static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i == c.translucent_entry ? 254 : 255)});
  }
  const Bytes pixels(3 * 2 * static_cast<std::size_t>(targa::bytes_per_pixel(c.format)), 0);
  Picture image = targa_test::top_first(3, 2, c.format, pixels);
  if (c.map_entries > 0) {
    image.colour_map = map.data();
    image.colour_map_entries = c.map_entries;
  }
  Settings settings;
  settings.run_length = c.run_length;
  settings.origin = c.origin;
  settings.image_id = c.image_id;
  const Encoded written = targa_test::encode(image, settings);
  ASSERT_TRUE(written.ok()) << targa_test::describe(written);

  const Bytes& file = written.file;
  const std::size_t id = std::strlen(c.image_id);
  const Bytes expected_header{static_cast<std::uint8_t>(id),
                              static_cast<std::uint8_t>(c.map_type),
                              static_cast<std::uint8_t>(c.type),
                              0, 0,  // the map's first entry
                              static_cast<std::uint8_t>(c.map_length & 0xFF),
                              static_cast<std::uint8_t>(c.map_length >> 8),
                              static_cast<std::uint8_t>(c.entry_bits),
                              0, 0, 0, 0,  // x and y origin
                              3, 0, 2, 0,
                              static_cast<std::uint8_t>(c.depth),
                              static_cast<std::uint8_t>(c.descriptor)};
  ASSERT_GE(file.size(), 18 + id);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), expected_header);
  EXPECT_EQ(std::string(file.begin() + 18, file.begin() + 18 + static_cast<std::ptrdiff_t>(id)), c.image_id);

  Bytes expected_map;
  for (int i = 0; i < c.map_entries; ++i) {
    const std::uint8_t* entry = &map[static_cast<std::size_t>(i) * 4];
    expected_map.insert(expected_map.end(), {entry[2], entry[1], entry[0]});
    if (c.entry_bits == 32) expected_map.push_back(entry[3]);
  }
  const std::size_t map_at = 18 + id;
  ASSERT_GE(file.size(), map_at + expected_map.size());
  EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(map_at),
                  file.begin() + static_cast<std::ptrdiff_t>(map_at + expected_map.size())),
            expected_map);
  if (!c.run_length) {
    EXPECT_EQ(file.size(), map_at + expected_map.size() + pixels.size() + trailer_bytes);
  }
  // The extension area, just before the footer, says what the pixels
  // carry: 4 (premultiplied alpha) for premultiplied rows, 3 (alpha) where
  // the descriptor says 8 alpha bits, else 0.
  const bool premultiplied = c.format == PixelFormat::bgra_premultiplied;
  ASSERT_GE(file.size(), trailer_bytes);
  EXPECT_EQ(std::string(file.end() - 18, file.end()), std::string("TRUEVISION-XFILE.", 18));
  EXPECT_EQ(file[file.size() - 27], premultiplied ? 4 : (c.descriptor & 0x0F) != 0 ? 3 : 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WrittenHeader, testing::ValuesIn(header_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The format's sample images, which lie beside this file in the source
// tree.
Bytes tga_suite(const std::string& name) {
  return read_file(std::string(TARGA_DATA_DIR) + "/../tests/image/tga-suite/" + name);
}

Bytes byte_built(targa_test::Header header, const Bytes& map, const Bytes& pixels) {
  return targa_test::targa(header, {map, pixels});
}

targa_test::Header header_of(int type, int width, int height, int depth, int descriptor) {
  targa_test::Header h;
  h.image_type = static_cast<std::uint8_t>(type);
  h.width = static_cast<std::uint16_t>(width);
  h.height = static_cast<std::uint16_t>(height);
  h.bits_per_pixel = static_cast<std::uint8_t>(depth);
  h.descriptor = static_cast<std::uint8_t>(descriptor);
  return h;
}

targa_test::Header mapped_header(int type, int start, int length, int entry_bits, int width, int height, int depth,
                                 int descriptor) {
  targa_test::Header h = header_of(type, width, height, depth, descriptor);
  h.colour_map_type = 1;
  h.colour_map_start = static_cast<std::uint16_t>(start);
  h.colour_map_length = static_cast<std::uint16_t>(length);
  h.colour_map_bits = static_cast<std::uint8_t>(entry_bits);
  return h;
}

// Sources of a decode in each format, the file's own: the sample images
// (grey, run-length and not; grey and alpha; 16-, 24- and 32-bit true
// colour, utc16 and utc32 without alpha as their extension areas say; maps
// of 16-, 24- and 32-bit entries, of 256, 29 and 59 entries), and files
// built byte by byte for what they lack: 16-bit grey without alpha bits
// (grey, not grey_alpha), right-to-left columns, a map from entry 3 (whose
// entries below it the decoder fills with opaque black), 16-bit indices
// (looked up into RGBA).
struct ImageSource {
  const char* name;
  std::function<Bytes()> file;
  PixelFormat format;  // the file's own
};
const ImageSource image_sources[] = {
    {"cbw8", [] { return tga_suite("cbw8.tga"); }, PixelFormat::grey},
    {"mono8", [] { return tga_suite("monochrome8_bottom_left.tga"); }, PixelFormat::grey},
    {"mono16_rle", [] { return tga_suite("monochrome16_top_left_rle.tga"); }, PixelFormat::grey_alpha},
    {"ctc24", [] { return tga_suite("ctc24.tga"); }, PixelFormat::rgb},
    {"utc16", [] { return tga_suite("utc16.tga"); }, PixelFormat::rgb},
    {"utc32", [] { return tga_suite("utc32.tga"); }, PixelFormat::rgb},
    {"rgb32", [] { return tga_suite("rgb32_bottom_left.tga"); }, PixelFormat::rgba},
    {"rgb32_rle", [] { return tga_suite("rgb32_top_left_rle.tga"); }, PixelFormat::rgba},
    {"ccm8", [] { return tga_suite("ccm8.tga"); }, PixelFormat::indexed},
    {"map_24", [] { return tga_suite("rgb24_top_left_colormap.tga"); }, PixelFormat::indexed},
    {"map_32_rle", [] { return tga_suite("rgb32_top_left_rle_colormap.tga"); }, PixelFormat::indexed},
    {"grey16_no_alpha",
     [] { return byte_built(header_of(3, 3, 2, 16, 0x20), {}, {10, 1, 20, 2, 30, 3, 40, 4, 50, 5, 60, 6}); },
     PixelFormat::grey},
    {"rgb15_rtl",
     [] { return byte_built(header_of(2, 3, 2, 15, 0x10), {}, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F,
                                                               0x21, 0x04, 0x42, 0x08}); },
     PixelFormat::rgb},
    {"map_from_3",
     [] {
       // 16-bit entries with their attribute bit as alpha: red transparent,
       // then green, blue and white opaque.
       return byte_built(mapped_header(1, 3, 4, 16, 4, 2, 8, 0x01), {0x00, 0x7C, 0xE0, 0x83, 0x1F, 0x80, 0xFF, 0xFF},
                         {3, 4, 5, 6, 6, 5, 4, 3});
     },
     PixelFormat::indexed},
    {"indices16",
     [] {
       Bytes map(300 * 3);
       for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint8_t>(i * 7);
       return byte_built(mapped_header(1, 0, 300, 24, 2, 2, 16, 0x20), map, {0, 0, 0x2B, 0x01, 5, 0, 0x2B, 0x01});
     },
     PixelFormat::rgba},
};

void PrintTo(const ImageSource& source, std::ostream* out) { *out << source.name; }

Decoded read_native(const Bytes& file, RowOrder rows) { return read_back(file, std::nullopt, rows); }

// The picture a decode gave, as the encoder takes it: its rows in the order
// decoded, and for indexed pixels the map the decoder gave, every entry.
Picture picture_of(const Decoded& decoded) {
  Picture picture = targa_test::top_first(decoded.width(), decoded.height(), decoded.format, decoded.pixels);
  picture.rows = decoded.rows;
  if (decoded.format == PixelFormat::indexed) {
    picture.colour_map = decoded.colour_map.data();
    picture.colour_map_entries = static_cast<int>(decoded.colour_map.size() / 4);
  }
  return picture;
}

// What the decoder gives in a file's own format, in either row order,
// written raw or run-length to either origin, decodes back as the same: the
// same format, rows, pixels and colour map. The header says the kind the
// format stands for. Rows taken the wrong way round, or a map dropped,
// shortened or kept without its alpha, decode differently.
class ImageWrittenBack : public testing::TestWithParam<std::tuple<ImageSource, bool, Origin, RowOrder>> {};

TEST_P(ImageWrittenBack, DecodesAsTheSamePicture) {
  const auto& [source, run_length, origin, rows] = GetParam();
  const Bytes file = source.file();
  ASSERT_FALSE(file.empty()) << "cannot read " << source.name;
  const Decoded image = read_native(file, rows);
  ASSERT_EQ(image.format, source.format);

  Settings settings;
  settings.run_length = run_length;
  settings.origin = origin;
  const Encoded written = targa_test::encode(picture_of(image), settings);
  ASSERT_TRUE(written.ok()) << targa_test::describe(written);

  const Decoded again = read_back(written.file, std::nullopt, rows);
  const targa_header& header = again.info.header;
  const bool indexed = source.format == PixelFormat::indexed;
  EXPECT_EQ(header.image_type, image_type(source.format, run_length));
  EXPECT_EQ(header.pixel_depth, targa::bytes_per_pixel(source.format) * 8);
  EXPECT_EQ(header.colour_map_length, indexed ? 256 : 0);
  EXPECT_EQ(again.info.top_to_bottom != 0, origin == Origin::top_left);
  ASSERT_EQ(again.format, image.format);
  ASSERT_EQ(again.width(), image.width());
  ASSERT_EQ(again.height(), image.height());
  EXPECT_EQ(again.info.rows, image.info.rows);
  EXPECT_EQ(again.pixels, image.pixels);
  // An indexed picture's map is had for every 8-bit index; the colours of
  // 16-bit indices were looked up, and what is written back has no map.
  EXPECT_EQ(again.info.colour_map_entries, indexed ? 256 : 0);
  EXPECT_EQ(again.colour_map, image.colour_map);
}

INSTANTIATE_TEST_SUITE_P(Sources, ImageWrittenBack,
                         testing::Combine(testing::ValuesIn(image_sources), testing::Bool(), testing::ValuesIn(origins),
                                          testing::ValuesIn(row_orders)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_rle_" : "_raw_") +
                                  origin_name(std::get<2>(info.param)) + "_" + row_order_name(std::get<3>(info.param));
                         });

// An encoder given no picture writes nothing: finished before it was
// started, or given rows before it was, it refuses, and the folder stays
// empty.
struct NothingStarted {
  const char* name;
  std::function<Result(targa::Encoder&)> call;
};

const std::uint8_t one_row[4 * 4] = {};

const NothingStarted nothing_started[] = {
    {"finished", [](targa::Encoder& e) { return e.finish(); }},
    {"rows_given", [](targa::Encoder& e) { return e.write_rows(one_row, 0, 1); }},
};

void PrintTo(const NothingStarted& c, std::ostream* out) { *out << c.name; }

class NotStarted : public testing::TestWithParam<NothingStarted> {};

TEST_P(NotStarted, IsRefusedAndWritesNothing) {
  const NothingStarted& c = GetParam();
  const std::string folder = fresh_folder(std::string("not_started_") + c.name);
  {
    targa::Encoder encoder;
    ASSERT_EQ(encoder.set_file((folder + "/refused.tga").c_str()), Result::ok) << encoder.reason();
    EXPECT_EQ(c.call(encoder), Result::bad_arguments);
    EXPECT_NE(std::string(encoder.reason()), "");
    EXPECT_EQ(encoder.finish(), Result::bad_arguments);
  }
  EXPECT_TRUE(folder_entries(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, NotStarted, testing::ValuesIn(nothing_started),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose one-entry map does not cover its pixels' indices (0, 1, 200,
// 255): the map that the decoder gives covers every index, so a lookup of
// any pixel is in bounds, and the encoder takes the picture back as it was
// decoded.
TEST(IndexPastTheFilesMap, DecodesWithAFullMapAndWritesBack) {
  const Bytes file = byte_built(mapped_header(1, 0, 1, 24, 4, 1, 8, 0x20), {1, 2, 3}, {0, 1, 200, 255});
  const Decoded image = read_native(file, RowOrder::top_first);
  ASSERT_EQ(image.format, PixelFormat::indexed);
  ASSERT_EQ(image.info.colour_map_entries, 256);
  ASSERT_EQ(image.colour_map.size(), 256u * 4);
  for (const std::uint8_t index : {0, 1, 200, 255}) {
    const std::uint8_t* entry = image.colour_map.data() + index * 4;
    const Bytes expected = index == 0 ? Bytes{3, 2, 1, 255} : Bytes{0, 0, 0, 255};
    EXPECT_EQ(Bytes(entry, entry + 4), expected) << "index " << int{index};
  }
  const std::string folder = fresh_folder("index_past_map");
  const Encoded written = targa_test::encode_file(folder + "/written.tga", picture_of(image));
  ASSERT_TRUE(written.ok()) << targa_test::describe(written);
  const Decoded again = read_native(read_file(folder + "/written.tga"), RowOrder::top_first);
  EXPECT_EQ(again.pixels, image.pixels);
  EXPECT_EQ(again.colour_map, image.colour_map);
}

// Checks the packets of a run-length file: each one lies within one row,
// and they are the ones a good encoder picks. A run packet holds 2 or more
// equal pixels; a raw packet holds no two equal neighbours and does not stop
// just before a pixel equal to its last; and two packets of a row are split
// where they could have been one only because the first holds 128 pixels.
void expect_good_packets(const Bytes& file) {
  const targa_test::PacketWalk walk = targa_test::walk_packets(file);
  ASSERT_EQ(walk.error, "");
  const std::size_t width = static_cast<std::size_t>(walk.width);
  const std::size_t bpp = static_cast<std::size_t>(walk.bytes_per_pixel);
  auto same = [&](std::size_t a, std::size_t b) { return std::memcmp(&file[a], &file[b], bpp) == 0; };
  int crossings = 0, short_runs = 0, missed_runs = 0, needless_splits = 0;
  for (std::size_t i = 0; i < walk.packets.size(); ++i) {
    const targa_test::Packet& p = walk.packets[i];
    const std::size_t last_pixel = p.first_pixel + p.pixels - 1;
    if (p.first_pixel / width != last_pixel / width) ++crossings;
    if (p.run && p.pixels < 2) ++short_runs;
    if (!p.run) {
      for (std::size_t k = 1; k < p.pixels; ++k) missed_runs += same(p.data_offset + (k - 1) * bpp, p.data_offset + k * bpp);
    }
    const bool row_goes_on = i + 1 < walk.packets.size() && (last_pixel + 1) % width != 0;
    if (!row_goes_on) continue;
    const targa_test::Packet& next = walk.packets[i + 1];
    const std::size_t last_bytes = p.data_offset + (p.run ? 0 : (p.pixels - 1) * bpp);
    const bool continues = same(last_bytes, next.data_offset);
    if (!p.run && continues) ++missed_runs;  // the last raw pixel and the next one make a run
    const bool could_merge = (p.run && next.run && continues) || (!p.run && !next.run);
    if (could_merge && p.pixels < 128) ++needless_splits;
  }
  EXPECT_EQ(crossings, 0) << "packets that reach across a row end";
  EXPECT_EQ(short_runs, 0) << "run packets of one pixel";
  EXPECT_EQ(missed_runs, 0) << "equal neighbours left in raw packets";
  EXPECT_EQ(needless_splits, 0) << "packets split below 128 pixels";
}

class RunLengthPackets : public testing::TestWithParam<std::tuple<Form, Size>> {};

TEST_P(RunLengthPackets, EndAtEveryRowEndAndAreTheOnesAGoodEncoderPicks) {
  const auto& [form, size] = GetParam();
  Settings settings;
  settings.run_length = true;
  settings.image_id = "an ID the walk must step over";
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const Bytes pixels = targa_test::runs_picture(size.width, size.height, targa::bytes_per_pixel(form.format), seed);
    const Encoded written =
        targa_test::encode(targa_test::top_first(size.width, size.height, form.format, pixels), settings);
    ASSERT_TRUE(written.ok()) << targa_test::describe(written);
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_good_packets(written.file);
  }
}

const Form run_length_forms[] = {forms[2], forms[3]};
INSTANTIATE_TEST_SUITE_P(FormsAndSizes, RunLengthPackets,
                         testing::Combine(testing::ValuesIn(run_length_forms), testing::ValuesIn(sizes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  size_name(std::get<1>(info.param));
                         });

// walk_packets reads type 10 files. The packets of a type 9 or 11 file
// follow its colour map and are laid out the same, so the walk is given a
// copy that drops the map and says type 10.
Bytes as_type_10(const Bytes& file) {
  Bytes copy = file;
  if (copy.size() < 18) return copy;
  const std::size_t map_bytes =
      file[1] == 1 ? static_cast<std::size_t>(file[5] | file[6] << 8) * ((file[7] + 7u) / 8) : 0;
  const auto map = copy.begin() + 18 + file[0];
  copy.erase(map, map + static_cast<std::ptrdiff_t>(map_bytes));
  std::fill(copy.begin() + 1, copy.begin() + 8, std::uint8_t{0});
  copy[2] = 10;
  return copy;
}

// Grey, grey and alpha, and indices: 1- and 2-byte pixels, whose packets
// must end at row ends as true colour's do, in files of either origin.
class KindPackets : public testing::TestWithParam<std::tuple<Kind, Size>> {};

TEST_P(KindPackets, EndAtEveryRowEndAndAreTheOnesAGoodEncoderPicks) {
  const auto& [kind, size] = GetParam();
  for (const Origin origin : origins) {
    Settings settings;
    settings.run_length = true;
    settings.origin = origin;
    settings.image_id = "an ID the walk must step over";
    for (unsigned seed = 1; seed <= 4; ++seed) {
      const KindPicture picture = make_picture(kind, size, seed);
      const Encoded written = targa_test::encode(picture.view(kind, size, RowOrder::top_first), settings);
      ASSERT_TRUE(written.ok()) << targa_test::describe(written);
      ASSERT_EQ(written.file[2], image_type(kind.format, true));
      SCOPED_TRACE(std::string(origin_name(origin)) + ", seed " + std::to_string(seed));
      expect_good_packets(as_type_10(written.file));
    }
  }
}

const Kind packet_kinds[] = {kinds[0], kinds[1], kinds[2], kinds[3]};
INSTANTIATE_TEST_SUITE_P(Kinds, KindPackets,
                         testing::Combine(testing::ValuesIn(packet_kinds), testing::ValuesIn(sizes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + size_name(std::get<1>(info.param));
                         });

// One colour over a whole row longer than two packets: full runs of 128
// and the rest, and a new run at the start of each row.
TEST(RunLengthRows, OneColourFillsEachRowWithFullRunsAndTheRest) {
  const Bytes pixels(300 * 2 * 3, 0x5A);
  Settings settings;
  settings.run_length = true;
  const Encoded written = targa_test::encode(targa_test::top_first(300, 2, PixelFormat::rgb, pixels), settings);
  ASSERT_TRUE(written.ok()) << targa_test::describe(written);
  const targa_test::PacketWalk walk = targa_test::walk_packets(written.file);
  ASSERT_EQ(walk.error, "");
  std::vector<std::size_t> lengths;
  for (const auto& packet : walk.packets) {
    EXPECT_TRUE(packet.run);
    lengths.push_back(packet.pixels);
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{128, 128, 44, 128, 128, 44}));
}

// The textures the demo ships were painted by the writer: none of their
// packets may reach across a row end, or strict readers refuse them.
class CommittedTexture : public testing::TestWithParam<const char*> {};

TEST_P(CommittedTexture, NoPacketCrossesARowEnd) {
  const Bytes file = read_file(std::string(TARGA_DATA_DIR) + "/" + GetParam());
  ASSERT_FALSE(file.empty()) << "cannot read " << GetParam();
  const targa_test::PacketWalk walk = targa_test::walk_packets(file);
  ASSERT_EQ(walk.error, "");
  ASSERT_GT(walk.width, 1);
  int crossings = 0;
  for (const auto& p : walk.packets) {
    crossings += p.first_pixel / static_cast<std::size_t>(walk.width) !=
                 (p.first_pixel + p.pixels - 1) / static_cast<std::size_t>(walk.width);
  }
  EXPECT_EQ(crossings, 0);
}

INSTANTIATE_TEST_SUITE_P(RunLengthTextures, CommittedTexture, testing::Values("bark.tga", "floor.tga"),
                         [](const auto& info) {
                           const std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// An encode of a 2 x 2 picture into a fresh folder, as each bad call below
// changes it: the output, the options (by key, so that values no option
// has can be given), the image ID, the colour map, the picture's size and
// format, and the rows handed over.
struct Call {
  std::string path;
  std::vector<std::pair<targa_option, std::int64_t>> options = {{TARGA_OPTION_RUN_LENGTH, 0},
                                                                {TARGA_OPTION_ORIGIN, 0}};
  std::string image_id;
  const std::uint8_t* colour_map = nullptr;
  int colour_map_entries = 0;
  PixelFormat map_format = PixelFormat::rgba;
  int width = 2;
  int height = 2;
  PixelFormat format = PixelFormat::rgba;
  const std::uint8_t* pixels = nullptr;
  std::size_t stride = 0;
  int rows = 2;
};

// The result and reason of the first call of `call` that failed.
Encoded make(const Call& call) {
  targa::Encoder encoder;
  Encoded encoded;
  const auto failed = [&](Result result) {
    if (result == Result::ok) return false;
    encoded.result = result;
    encoded.reason = encoder.reason();
    return true;
  };
  if (failed(encoder.set_file(call.path.c_str()))) return encoded;
  for (const auto& [key, value] : call.options) {
    if (failed(encoder.set_option(key, value))) return encoded;
  }
  if (!call.image_id.empty()) {
    targa::Metadata metadata;
    std::memcpy(metadata.image_id, call.image_id.data(), std::min(call.image_id.size(), sizeof metadata.image_id));
    metadata.image_id_length = static_cast<int>(call.image_id.size());
    if (failed(encoder.set_metadata(metadata))) return encoded;
  }
  if ((call.colour_map != nullptr || call.colour_map_entries != 0) &&
      failed(encoder.set_colour_map(call.map_format, call.colour_map, call.colour_map_entries))) {
    return encoded;
  }
  if (failed(encoder.start(call.width, call.height, call.format)) ||
      failed(encoder.write_rows(call.pixels, call.stride, call.rows)) || failed(encoder.finish())) {
    return encoded;
  }
  return encoded;
}

struct BadCall {
  const char* name;
  std::function<void(Call&)> change;
  const char* says;  // words the reason must hold, so that the refusal is for the reason meant
};

const std::uint8_t some_pixels[4 * 4 * 2] = {};
// Four entries, and 2 x 2 indices of which only one is past them, in the
// first row given (the picture's bottom row, as a file from the default
// corner stores it) or in the last: a check that stops short of the last
// row, or lets index 4 pass as the map's length, lets it through.
const std::uint8_t four_entries[4 * 4] = {};
const std::uint8_t index_4_first[4] = {3, 4, 2, 0};
const std::uint8_t index_4_last[4] = {3, 0, 2, 4};

// Colour-mapped 2 x 2 pixels with their four entries: a call that is
// accepted until a row changes it.
void colour_mapped(Call& c) {
  c.format = PixelFormat::indexed;
  c.colour_map = four_entries;
  c.colour_map_entries = 4;
}

const BadCall bad_calls[] = {
    {"width_0", [](Call& c) { c.width = 0; }, "0 x 2"},
    {"height_negative", [](Call& c) { c.height = -2; }, "2 x -2"},
    {"width_65536", [](Call& c) { c.width = 65536; }, "1 to 65535"},
    {"height_65536", [](Call& c) { c.height = 65536; }, "1 to 65535"},
    {"format_0", [](Call& c) { c.format = static_cast<PixelFormat>(0); }, "format"},
    {"format_11", [](Call& c) { c.format = static_cast<PixelFormat>(11); }, "format"},
    {"no_pixels", [](Call& c) { c.pixels = nullptr; }, "no rows were given"},
    {"stride_short_of_a_row", [](Call& c) { c.stride = 2 * 4 - 1; }, "stride"},
    {"more_rows_than_the_height", [](Call& c) { c.rows = 3; }, "3 rows"},
    {"finished_before_the_last_row", [](Call& c) { c.rows = 1; }, "after 1 of the picture's 2 rows"},
    {"image_id_256_bytes", [](Call& c) { c.image_id = std::string(256, 'i'); }, "image ID"},
    {"empty_path", [](Call& c) { c.path.clear(); }, "file name"},
    {"run_length_2", [](Call& c) { c.options[0].second = 2; }, "RUN_LENGTH is 1 or 0"},
    {"origin_2", [](Call& c) { c.options[1].second = 2; }, "origin 2"},
    {"decoder_option", [](Call& c) { c.options.push_back({TARGA_OPTION_MAX_PIXELS, 10}); }, "decoder"},
    {"map_missing", [](Call& c) { colour_mapped(c); c.colour_map = nullptr; c.colour_map_entries = 0; },
     "no colour map"},
    {"map_0_entries", [](Call& c) { colour_mapped(c); c.colour_map_entries = 0; }, "not 0"},
    {"map_257_entries", [](Call& c) { colour_mapped(c); c.colour_map_entries = 257; }, "not 257"},
    {"map_negative", [](Call& c) { colour_mapped(c); c.colour_map_entries = -1; }, "not -1"},
    {"map_of_grey", [](Call& c) { colour_mapped(c); c.map_format = PixelFormat::grey; }, "grey"},
    {"index_past_map_first_row", [](Call& c) { colour_mapped(c); c.pixels = index_4_first; },
     "x 1 of given row 0 (counted from the bottom) is index 4, and the colour map has only 4 entries"},
    {"index_past_map_last_row", [](Call& c) { colour_mapped(c); c.pixels = index_4_last; },
     "x 1 of given row 1 (counted from the bottom) is index 4, and the colour map has only 4 entries"},
    // A map with pixels that are not colour-mapped: a format left out.
    {"map_with_rgba", [](Call& c) { colour_mapped(c); c.format = PixelFormat::rgba; }, "colour map"},
    {"map_with_grey", [](Call& c) { colour_mapped(c); c.format = PixelFormat::grey; }, "colour map"},
};

void PrintTo(const BadCall& call, std::ostream* out) { *out << call.name; }

class BadArguments : public testing::TestWithParam<BadCall> {};

TEST_P(BadArguments, AreRefusedAndWriteNothing) {
  const std::string folder = fresh_folder(std::string("bad_") + GetParam().name);
  Call call;
  call.path = folder + "/refused.tga";
  call.pixels = some_pixels;
  GetParam().change(call);
  const Encoded refused = make(call);
  EXPECT_EQ(refused.result, Result::bad_arguments) << targa_test::describe(refused);
  EXPECT_NE(refused.reason.find(GetParam().says), std::string::npos) << refused.reason;
  EXPECT_TRUE(folder_entries(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, BadArguments, testing::ValuesIn(bad_calls),
                         [](const auto& info) { return std::string(info.param.name); });

// The calls above that are refused only for what they change: unchanged,
// each is written, the indexed one with a fifth entry for index 4.
TEST(BadArgumentsBase, UnchangedIsWritten) {
  const std::string path = fresh_folder("bad_unchanged") + "/written.tga";
  Call true_colour;
  true_colour.path = path;
  true_colour.pixels = some_pixels;
  const Encoded written = make(true_colour);
  EXPECT_TRUE(written.ok()) << targa_test::describe(written);
  const std::uint8_t five_entries[5 * 4] = {};
  for (const std::uint8_t* indices : {index_4_first, index_4_last}) {
    Call mapped = true_colour;
    colour_mapped(mapped);
    mapped.pixels = indices;
    mapped.colour_map = five_entries;
    mapped.colour_map_entries = 5;  // index 4 is the last entry
    const Encoded indexed = make(mapped);
    EXPECT_TRUE(indexed.ok()) << targa_test::describe(indexed);
  }
}

// The largest width the header holds is written as such.
TEST(EncoderLimits, WidthOf65535FillsTheWidthField) {
  const Bytes pixels(65535 * 3, 1);
  const Encoded written = targa_test::encode(targa_test::top_first(65535, 1, PixelFormat::rgb, pixels));
  ASSERT_TRUE(written.ok()) << targa_test::describe(written);
  ASSERT_EQ(written.file.size(), 18 + pixels.size() + trailer_bytes);
  EXPECT_EQ(written.file[12], 0xFF);
  EXPECT_EQ(written.file[13], 0xFF);
}

// Lowers the largest file this process may write, so that a write fails as
// on a full disk (with EFBIG rather than ENOSPC), and puts it back after.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);  // else the kernel ends the process
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

struct FailedWrite {
  const char* name;
  Result result;
  std::string reason;  // the system's words for the errno behind it
  // Makes the target unwritable; returns what must be found at the
  // target afterwards ("" for nothing at all).
  std::function<std::string(const std::string& folder, std::string& path)> arrange;
  bool limit_file_size;
};

const FailedWrite failed_writes[] = {
    {"missing_folder", Result::cannot_create, std::strerror(ENOENT),
     [](const std::string& folder, std::string& path) {
       path = folder + "/no_such_folder/out.tga";
       return std::string();
     },
     false},
    {"target_is_a_folder", Result::cannot_create, std::strerror(EISDIR),
     [](const std::string&, std::string& path) {
       fs::create_directory(path);
       return std::string("folder");
     },
     false},
    {"file_size_limit_over_an_old_file", Result::write_failed, std::strerror(EFBIG),
     [](const std::string&, std::string& path) {
       std::ofstream(path, std::ios::binary) << "the old file";
       return std::string("the old file");
     },
     true},
};

void PrintTo(const FailedWrite& write, std::ostream* out) { *out << write.name; }

class FailedWrites : public testing::TestWithParam<FailedWrite> {};

TEST_P(FailedWrites, AreReportedAndLeaveNoHalfFile) {
  const FailedWrite& write = GetParam();
  const std::string folder = fresh_folder(std::string("failed_") + write.name);
  std::string path = folder + "/out.tga";
  const std::string left_at_target = write.arrange(folder, path);
  const auto entries_before = folder_entries(folder);

  // 100 x 100 32-bit pixels make 40,018 bytes, past the 4 KiB limit and
  // over several buffer flushes.
  const Bytes pixels = targa_test::runs_picture(100, 100, 4, 3);
  Encoded written;
  {
    std::unique_ptr<FileSizeLimit> limit;
    if (write.limit_file_size) limit = std::make_unique<FileSizeLimit>(4096);
    written = targa_test::encode_file(path, targa_test::top_first(100, 100, PixelFormat::rgba, pixels));
  }
  EXPECT_EQ(written.result, write.result) << targa_test::describe(written);
  EXPECT_NE(written.reason.find(write.reason), std::string::npos) << written.reason;
  EXPECT_EQ(folder_entries(folder), entries_before) << "a temporary file was left behind";
  if (left_at_target.empty()) {
    EXPECT_FALSE(fs::exists(path));
  } else if (left_at_target == "folder") {
    EXPECT_TRUE(fs::is_directory(path));
  } else {
    const Bytes old = read_file(path);
    EXPECT_EQ(std::string(old.begin(), old.end()), left_at_target);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FailedWrites, testing::ValuesIn(failed_writes),
                         [](const auto& info) { return std::string(info.param.name); });

// An encoder freed before it finishes leaves the old file as it was, and
// nothing else in the folder: rows given or not, the file is made whole
// in finish or not at all.
class UnfinishedFile : public testing::TestWithParam<int> {};

TEST_P(UnfinishedFile, LeavesTheOldFileAsItWas) {
  const int rows_given = GetParam();
  const std::string folder = fresh_folder("unfinished_" + std::to_string(rows_given));
  const std::string path = folder + "/out.tga";
  std::ofstream(path, std::ios::binary) << "the old file";
  const Bytes pixels = targa_test::runs_picture(100, 100, 4, 3);
  {
    targa::Encoder encoder;
    ASSERT_EQ(encoder.set_file(path.c_str()), Result::ok) << encoder.reason();
    ASSERT_EQ(encoder.start(100, 100, PixelFormat::rgba), Result::ok) << encoder.reason();
    if (rows_given > 0) {
      ASSERT_EQ(encoder.write_rows(pixels.data(), 0, rows_given), Result::ok) << encoder.reason();
    }
  }
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"out.tga"});
  const Bytes old = read_file(path);
  EXPECT_EQ(std::string(old.begin(), old.end()), "the old file");
}

INSTANTIATE_TEST_SUITE_P(Rows, UnfinishedFile, testing::Values(0, 50, 100),
                         [](const auto& info) { return "rows_" + std::to_string(info.param); });

// A successful write replaces a file already under the name, and leaves
// nothing else in the folder.
TEST(EncoderFiles, ReplaceAnOldFileWhole) {
  const std::string folder = fresh_folder("replace");
  const std::string path = folder + "/out.tga";
  std::ofstream(path, std::ios::binary) << std::string(100000, 'x');
  const Bytes pixel = {10, 20, 30};
  const Encoded written = targa_test::encode_file(path, targa_test::top_first(1, 1, PixelFormat::rgb, pixel));
  ASSERT_TRUE(written.ok()) << targa_test::describe(written);
  EXPECT_EQ(read_file(path).size(), 18u + 3u + trailer_bytes);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"out.tga"});
}

// What a write of the 3 x 2 picture below puts into a new file.
const Bytes small_pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
const Picture small_image = targa_test::top_first(3, 2, PixelFormat::rgb, small_pixels);

const Bytes& small_file() {
  static const Bytes bytes = [] {
    const Encoded written = targa_test::encode(small_image);
    return written.ok() ? written.file : Bytes();
  }();
  return bytes;
}

// Writes the small picture at `path`; its result and reason.
Encoded write_small(const std::string& path) { return targa_test::encode_file(path, small_image); }

mode_t mode_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Sets the process's umask and puts the old one back after.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t saved_;
};

// Under a umask of 027 a new file is 0640, as a plain open makes it, and a
// replaced file keeps its mode whatever the umask: with none kept it would
// be 0640 too, and a temporary file made private and left so would be 0600,
// so the rows hold modes that tell these apart.
struct ModeCase {
  const char* name;
  mode_t old_mode;  // 0 for no old file
  mode_t expected;
};

const ModeCase mode_cases[] = {
    {"new_file", 0, 0640},
    {"replaced_0600", 0600, 0600},
    {"replaced_0644", 0644, 0644},
    {"replaced_0444", 0444, 0444},
    {"replaced_0755", 0755, 0755},
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class FileModes : public testing::TestWithParam<ModeCase> {};

TEST_P(FileModes, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
  const ModeCase& c = GetParam();
  ASSERT_FALSE(small_file().empty());
  const std::string folder = fresh_folder(std::string("mode_") + c.name);
  const std::string path = folder + "/out.tga";
  if (c.old_mode != 0) {
    std::ofstream(path, std::ios::binary) << "the old file";
    ASSERT_EQ(::chmod(path.c_str(), c.old_mode), 0);
  }
  const Umask umask(027);
  const Encoded written = write_small(path);
  ASSERT_TRUE(written.ok()) << targa_test::describe(written);
  EXPECT_EQ(octal(mode_of(path)), octal(c.expected));
  EXPECT_EQ(read_file(path), small_file());
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"out.tga"});
}

INSTANTIATE_TEST_SUITE_P(Modes, FileModes, testing::ValuesIn(mode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Symbolic links at the target, made in the case's folder. The file they
// lead to is files/real.tga, of mode 0640, which the write replaces.
struct Link {
  const char* at;    // relative to the case's folder
  std::string text;  // what the link says; "@" stands for the case's folder
};

struct LinkCase {
  const char* name;
  const char* path;  // the path written, relative to the case's folder
  std::vector<Link> links;
};

const LinkCase link_cases[] = {
    {"beside_its_file", "files/out.tga", {{"files/out.tga", "real.tga"}}},
    {"relative_into_another_folder", "links/out.tga", {{"links/out.tga", "../files/real.tga"}}},
    {"absolute", "links/out.tga", {{"links/out.tga", "@/files/real.tga"}}},
    // The second link is read from the folder that holds it, not from the
    // first link's folder, where it would lead nowhere.
    {"chain_of_two",
     "out.tga",
     {{"out.tga", "links/middle.tga"}, {"links/middle.tga", "../files/real.tga"}}},
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

std::string link_text(const std::string& folder, const std::string& text) {
  return text[0] == '@' ? folder + text.substr(1) : text;
}

class SymbolicLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(SymbolicLinks, AreWrittenThroughToTheFileTheyLeadTo) {
  const LinkCase& c = GetParam();
  ASSERT_FALSE(small_file().empty());
  const std::string folder = fresh_folder(std::string("link_") + c.name);
  fs::create_directories(folder + "/files");
  fs::create_directories(folder + "/links");
  const std::string real = folder + "/files/real.tga";
  std::ofstream(real, std::ios::binary) << "the old file";
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  for (const Link& link : c.links) fs::create_symlink(link_text(folder, link.text), folder + "/" + link.at);
  const auto entries = [&] {
    return std::vector<std::vector<std::string>>{folder_entries(folder), folder_entries(folder + "/files"),
                                                 folder_entries(folder + "/links")};
  };
  const auto entries_before = entries();

  const Encoded written = write_small(folder + "/" + c.path);
  ASSERT_TRUE(written.ok()) << targa_test::describe(written);
  for (const Link& link : c.links) {
    const std::string at = folder + "/" + link.at;
    ASSERT_TRUE(fs::is_symlink(at)) << link.at << " was replaced by a file";
    EXPECT_EQ(fs::read_symlink(at).string(), link_text(folder, link.text));
  }
  EXPECT_EQ(read_file(real), small_file());
  EXPECT_EQ(octal(mode_of(real)), "0640");
  EXPECT_EQ(entries(), entries_before) << "a file was added or left behind";
}

INSTANTIATE_TEST_SUITE_P(Links, SymbolicLinks, testing::ValuesIn(link_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Links that lead to no file are refused before anything is made: written
// through, a planted link would have the writer create a file wherever it
// points. Nothing changes, the links stay, and the message says what is
// wrong with them.
struct RefusedLinkCase {
  const char* name;
  std::vector<Link> links;  // the first is at out.tga, the path written
  const char* created;      // a file that must not appear, or null
  std::string reason;
};

const RefusedLinkCase refused_link_cases[] = {
    {"to_a_missing_file", {{"out.tga", "missing.tga"}}, "missing.tga", "is a symbolic link to a missing file"},
    {"to_a_missing_folder", {{"out.tga", "nowhere/missing.tga"}}, nullptr, "is a symbolic link to a missing file"},
    {"through_a_link_to_a_missing_file",
     {{"out.tga", "middle.tga"}, {"middle.tga", "missing.tga"}},
     "missing.tga",
     "is a symbolic link to a missing file"},
    {"in_a_loop", {{"out.tga", "other.tga"}, {"other.tga", "out.tga"}}, nullptr, std::strerror(ELOOP)},
};

void PrintTo(const RefusedLinkCase& c, std::ostream* out) { *out << c.name; }

class RefusedLinks : public testing::TestWithParam<RefusedLinkCase> {};

TEST_P(RefusedLinks, AreReportedAsCannotCreateAndLeftAsTheyWere) {
  const RefusedLinkCase& c = GetParam();
  const std::string folder = fresh_folder(std::string("refused_link_") + c.name);
  for (const Link& link : c.links) fs::create_symlink(link.text, folder + "/" + link.at);
  const auto entries_before = folder_entries(folder);

  const Encoded refused = write_small(folder + "/out.tga");
  EXPECT_EQ(refused.result, Result::cannot_create) << targa_test::describe(refused);
  EXPECT_NE(refused.reason.find(c.reason), std::string::npos) << refused.reason;
  EXPECT_NE(refused.reason.find(folder + "/out.tga"), std::string::npos) << refused.reason;
  EXPECT_EQ(folder_entries(folder), entries_before);
  for (const Link& link : c.links) EXPECT_TRUE(fs::is_symlink(folder + "/" + link.at)) << link.at;
  if (c.created != nullptr) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/" + c.created))) << c.created << " was created";
  }
}

INSTANTIATE_TEST_SUITE_P(Links, RefusedLinks, testing::ValuesIn(refused_link_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A name as long as the file system allows is written like any other, over
// an old file too: the temporary name does not grow with it. One byte
// more is refused, as a plain open refuses it, and before anything is made.
struct LongNameCase {
  std::size_t length;
  bool old_file;
  Result result;
};

const LongNameCase long_names[] = {
    {250, false, Result::ok},
    {255, true, Result::ok},
    {256, false, Result::cannot_create},
};

void PrintTo(const LongNameCase& c, std::ostream* out) { *out << c.length; }

class LongNames : public testing::TestWithParam<LongNameCase> {};

TEST_P(LongNames, AreWrittenWhereAPlainOpenWorks) {
  const LongNameCase& c = GetParam();
  ASSERT_FALSE(small_file().empty());
  const std::string folder = fresh_folder("long_name_" + std::to_string(c.length));
  const std::string name = std::string(c.length - 4, 'n') + ".tga";
  const std::string path = folder + "/" + name;
  const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (name_max != 255) GTEST_SKIP() << "names here may be " << name_max << " bytes long, not 255";
  if (c.old_file) std::ofstream(path, std::ios::binary) << "the old file";

  const Encoded written = write_small(path);
  EXPECT_EQ(written.result, c.result) << targa_test::describe(written);
  if (c.result == Result::ok) {
    EXPECT_EQ(read_file(path), small_file());
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{name});
  } else {
    EXPECT_NE(written.reason.find(std::strerror(ENAMETOOLONG)), std::string::npos) << written.reason;
    EXPECT_TRUE(folder_entries(folder).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongNames, testing::ValuesIn(long_names),
                         [](const auto& info) { return "bytes_" + std::to_string(info.param.length); });

// Whether the file system of `folder` makes unnamed files (O_TMPFILE),
// which the encoder's temporary file is where it can be.
bool makes_unnamed_files(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A writer killed before it finishes leaves nothing under the target's
// name. Its temporary file has no name while it is written where the file
// system makes unnamed files, so nothing at all is left; elsewhere one
// leftover is, found by the pattern encoder.h gives for cleaning up. The
// kernel kills the child when a write passes its file size limit.
TEST(KilledWriter, LeavesNothingUnderTheTargetsName) {
  const std::string folder = fresh_folder("killed_writer");
  const std::string path = folder + "/out.tga";
  const Bytes pixels = targa_test::runs_picture(100, 100, 4, 5);  // 40,018 bytes
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(SIGXFSZ, SIG_DFL);
    (void)targa_test::encode_file(path, targa_test::top_first(100, 100, PixelFormat::rgba, pixels));
    ::_exit(0);  // not reached when the limit kills the writer
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not killed, status " << status;

  const std::vector<std::string> left = folder_entries(folder);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  if (makes_unnamed_files(folder)) {
    EXPECT_TRUE(left.empty()) << "a temporary file was left: " << (left.empty() ? "" : left[0]);
  } else {
    ASSERT_EQ(left.size(), 1u) << "expected one leftover";
    EXPECT_EQ(::fnmatch(".targa-write-*.tmp", left[0].c_str(), 0), 0) << left[0];
    EXPECT_EQ(fs::file_size(folder + "/" + left[0]), 4096u);
  }
}

// The largest height the header holds, one pixel wide, raw and run-length
// (a packet a row), from either corner: the height field says 65535 and
// the decoder gives back the pixels as they were given. A bound that
// stopped one short would refuse it; a row counted from the wrong end of
// so many would show in the pixels.
class TallestImage : public testing::TestWithParam<std::tuple<bool, Origin>> {};

TEST_P(TallestImage, OfHeight65535ReadsBackTheSamePixels) {
  const auto& [run_length, origin] = GetParam();
  const Bytes pixels = targa_test::runs_picture(1, 65535, 3, 17);
  Settings settings;
  settings.run_length = run_length;
  settings.origin = origin;
  const Encoded written = targa_test::encode(targa_test::top_first(1, 65535, PixelFormat::rgb, pixels), settings);
  ASSERT_TRUE(written.ok()) << targa_test::describe(written);
  ASSERT_GE(written.file.size(), 18u);
  EXPECT_EQ(written.file[14], 0xFF);
  EXPECT_EQ(written.file[15], 0xFF);

  const Decoded image = read_back(written.file, std::nullopt, RowOrder::top_first);
  ASSERT_EQ(image.width(), 1);
  ASSERT_EQ(image.height(), 65535);
  EXPECT_EQ(image.info.header.image_type, run_length ? 10 : 2);
  ASSERT_EQ(image.format, PixelFormat::rgb);
  EXPECT_EQ(image.pixels, pixels);
}

INSTANTIATE_TEST_SUITE_P(RawAndRunLength, TallestImage, testing::Combine(testing::Bool(), testing::ValuesIn(origins)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "rle_" : "raw_") +
                                  origin_name(std::get<1>(info.param));
                         });

// With the defaults on both sides, the rows an encoder takes in the order
// its file stores them (the bottom one first) decode as the picture the
// right way up: top first, whichever kind and packets the file has.
TEST(Defaults, StoredOrderInTopFirstPictureOut) {
  const Bytes top_first = {1, 2, 3, 255, 4, 5, 6, 255,  // top row
                           7, 8, 9, 255, 10, 11, 12, 255};
  const Bytes bottom_first = flip_rows(top_first, 2 * 4);
  for (const bool run_length : {false, true}) {
    targa::Encoder encoder;
    targa::LibraryBytes file;
    ASSERT_EQ(encoder.set_memory(), Result::ok);
    ASSERT_EQ(encoder.set_run_length(run_length), Result::ok);
    ASSERT_EQ(encoder.start(2, 2, PixelFormat::rgba), Result::ok) << encoder.reason();
    ASSERT_EQ(encoder.write_rows(bottom_first.data(), 0, 2), Result::ok) << encoder.reason();
    ASSERT_EQ(encoder.finish(), Result::ok) << encoder.reason();
    ASSERT_EQ(encoder.take_memory(file), Result::ok) << encoder.reason();
    targa::Decoder decoder;
    Bytes rgba(top_first.size());
    ASSERT_EQ(decoder.set_memory(file.data(), file.size()), Result::ok);
    ASSERT_EQ(decoder.decode(PixelFormat::rgba, rgba.data(), rgba.size()), Result::ok) << decoder.reason();
    EXPECT_EQ(rgba, top_first) << (run_length ? "run-length" : "raw");
  }
}

}  // namespace
