// Tests of what tgaconvert does to the picture, by running the real
// executable: both flips turn the picture itself over, from every kind of
// input into both outputs, and a large one in a band's memory;
// --premultiply multiplies the colours by their alpha and says so, and
// --unpremultiply divides it out; --kind indexed makes a colour map of up
// to 256 colours and refuses more with their count; a Targa input written
// again keeps its packets, kind, depth, colour map and origin unless an
// option says otherwise, and attribute type 2 with its alpha bytes.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <targa/decoder.h>
#include <targa/encoder.h>
#include <targa/pixels.h>

#include "targa_bytes.h"
#include "tgacheck_files.h"
#include "tgacheck_runner.h"

namespace {

using targa::PixelFormat;
using targa_test::Bytes;
using tgacheck_test::folder_entries;
using tgacheck_test::fresh_folder;
using tgacheck_test::run_tgaconvert;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file's first 18 bytes, its header.
Bytes read_file_head(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes head(18);
  in.read(reinterpret_cast<char*>(head.data()), 18);
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A picture top row first, in a format of the library's.
struct Picture {
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::rgba;
  Bytes pixels;
};

std::size_t pixel_bytes(PixelFormat format) { return static_cast<std::size_t>(targa::bytes_per_pixel(format)); }

// 7 x 5: odd on both sides, every pixel different in every channel, and
// a run at the start of the first rows, so that a flipped row, a mirrored
// column or a packet that crosses a row each shows.
Picture test_picture(PixelFormat format) {
  Picture p{7, 5, format, {}};
  const std::size_t n = pixel_bytes(format);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      for (std::size_t c = 0; c < n; ++c) {
        const int value = format == PixelFormat::indexed ? (x + 3 * y) % 6
                          : y < 2 && x < 3                ? 40 * y + 11 * static_cast<int>(c) + 3
                                                          : 13 * x + 47 * y + 71 * static_cast<int>(c) + 5;
        p.pixels.push_back(static_cast<std::uint8_t>(value));
      }
    }
  }
  return p;
}

// Six map entries, the fourth half see-through where the map has alpha.
Bytes test_map(bool alpha) {
  Bytes map;
  for (int i = 0; i < 6; ++i) {
    map.insert(map.end(), {static_cast<std::uint8_t>(30 * i + 1), static_cast<std::uint8_t>(200 - 20 * i),
                           static_cast<std::uint8_t>(7 * i), static_cast<std::uint8_t>(alpha && i == 3 ? 128 : 255)});
  }
  return map;
}

// The picture as a Targa file through the library's encoder.
void write_targa(const std::string& path, const Picture& p, bool run_length, bool top_first,
                 const Bytes* map = nullptr) {
  targa::Encoder encoder;
  ASSERT_EQ(encoder.set_file(path.c_str()), targa::Result::ok);
  ASSERT_EQ(encoder.set_run_length(run_length), targa::Result::ok);
  ASSERT_EQ(encoder.set_origin(top_first ? targa::Origin::top_left : targa::Origin::bottom_left), targa::Result::ok);
  if (map != nullptr) {
    ASSERT_EQ(encoder.set_colour_map(PixelFormat::rgba, map->data(), static_cast<int>(map->size() / 4)),
              targa::Result::ok);
  }
  ASSERT_EQ(encoder.start(p.width, p.height, p.format), targa::Result::ok) << encoder.reason();
  const std::size_t row = static_cast<std::size_t>(p.width) * pixel_bytes(p.format);
  for (int i = 0; i < p.height; ++i) {
    const int y = top_first ? i : p.height - 1 - i;
    ASSERT_EQ(encoder.write_rows(p.pixels.data() + row * static_cast<std::size_t>(y), 0, 1), targa::Result::ok);
  }
  ASSERT_EQ(encoder.finish(), targa::Result::ok) << encoder.reason();
}

void write_png(const std::string& path, const Picture& p) {
  const int n = static_cast<int>(pixel_bytes(p.format));
  ASSERT_NE(stbi_write_png(path.c_str(), p.width, p.height, n, p.pixels.data(), p.width * n), 0) << path;
}

// A Targa file or a PNG, as its reader reads it, in RGBA, top row first.
Picture rgba_of(const std::string& path, targa::AlphaRule rule = targa::AlphaRule::file) {
  const Bytes head = read_file(path);
  if (head.size() >= 8 && head[0] == 0x89 && head[1] == 'P') {
    Picture p;
    int channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 4);
    if (data == nullptr) return {};
    p.pixels.assign(data, data + static_cast<std::size_t>(p.width) * p.height * 4);
    stbi_image_free(data);
    return p;
  }
  tgacheck_test::Decoded decoded = tgacheck_test::decode_file(path, PixelFormat::rgba, rule);
  if (!decoded.ok()) return {};
  return Picture{decoded.info.width, decoded.info.height, PixelFormat::rgba, std::move(decoded.pixels)};
}

// The picture in RGBA through the library's pixel table; a colour map's
// indices looked up.
Picture as_rgba(const Picture& p, const Bytes* map = nullptr) {
  Picture out{p.width, p.height, PixelFormat::rgba, Bytes(static_cast<std::size_t>(p.width) * p.height * 4)};
  if (p.format == PixelFormat::indexed) {
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
      std::copy_n(map->begin() + 4 * p.pixels[i], 4, out.pixels.begin() + static_cast<std::ptrdiff_t>(4 * i));
    }
  } else {
    EXPECT_EQ(targa::convert_rows(p.format, p.pixels.data(), 0, PixelFormat::rgba, out.pixels.data(), 0, p.width,
                                  p.height),
              targa::Result::ok);
  }
  return out;
}

Picture flipped(const Picture& p, bool vertical, bool horizontal) {
  Picture out = p;
  const std::size_t n = pixel_bytes(p.format);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const int from_y = vertical ? p.height - 1 - y : y;
      const int from_x = horizontal ? p.width - 1 - x : x;
      std::copy_n(p.pixels.begin() + static_cast<std::ptrdiff_t>((from_y * p.width + from_x) * n), n,
                  out.pixels.begin() + static_cast<std::ptrdiff_t>((y * p.width + x) * n));
    }
  }
  return out;
}

struct InputCase {
  const char* name;
  PixelFormat format;
  bool targa;  // else a PNG
  bool run_length;
  bool top_first;
  bool mapped;
};

std::ostream& operator<<(std::ostream& out, const InputCase& c) { return out << c.name; }

const InputCase flip_inputs[] = {
    {"png_rgba", PixelFormat::rgba, false, false, false, false},
    {"png_grey", PixelFormat::grey, false, false, false, false},
    {"targa_bottom_rle", PixelFormat::rgb, true, true, false, false},
    {"targa_top_raw", PixelFormat::rgba, true, false, true, false},
    {"targa_top_rle_grey_alpha", PixelFormat::grey_alpha, true, true, true, false},
    {"targa_mapped_bottom", PixelFormat::indexed, true, false, false, true},
};

struct FlipCase {
  const char* name;
  bool vertical;
  bool horizontal;
};

std::ostream& operator<<(std::ostream& out, const FlipCase& c) { return out << c.name; }

const FlipCase flips[] = {{"vertical", true, false}, {"horizontal", false, true}, {"both", true, true}};

// Writes the case's input into `dir`; its path.
std::string write_input(const std::string& dir, const InputCase& c, const Bytes& map) {
  const Picture picture = test_picture(c.format);
  const std::string path = dir + "/in" + (c.targa ? ".tga" : ".png");
  if (c.targa) {
    write_targa(path, picture, c.run_length, c.top_first, c.mapped ? &map : nullptr);
  } else {
    write_png(path, picture);
  }
  return path;
}

class Flip : public testing::TestWithParam<std::tuple<InputCase, FlipCase, bool>> {};

// The picture read from the output is the input's, turned over: whatever
// the input stores its rows in, and in both outputs. A Targa input written
// as a Targa file keeps its rows' stored order, and says the other corner.
TEST_P(Flip, TurnsThePictureItselfOver) {
  const auto& [input, flip, png] = GetParam();
  const std::string dir = fresh_folder(std::string("flip_") + input.name + "_" + flip.name + (png ? "_png" : "_tga"));
  const Bytes map = test_map(false);
  const std::string in = write_input(dir, input, map);
  const std::string out = dir + (png ? "/out.png" : "/out.tga");
  std::vector<std::string> arguments = {in, out};
  if (flip.vertical) arguments.push_back("--flip-vertical");
  if (flip.horizontal) arguments.push_back("--flip-horizontal");
  const tgacheck_test::Run run = run_tgaconvert(arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  const Picture expected = flipped(as_rgba(test_picture(input.format), &map), flip.vertical, flip.horizontal);
  const Picture read = rgba_of(out);
  ASSERT_EQ(read.width, expected.width);
  ASSERT_EQ(read.height, expected.height);
  EXPECT_EQ(read.pixels, expected.pixels);
  if (!png && input.targa) {
    const Bytes file = read_file(out);
    ASSERT_GE(file.size(), 18u);
    EXPECT_EQ((file[17] & 0x20) != 0, input.top_first != flip.vertical) << "the origin";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Flip,
                         testing::Combine(testing::ValuesIn(flip_inputs), testing::ValuesIn(flips), testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                  (std::get<2>(info.param) ? "_png" : "_tga");
                         });

// --origin outweighs the flip's: the rows are reordered, and the picture is
// the same.
TEST(Flip, KeepsTheOriginGivenAndThePicture) {
  const std::string dir = fresh_folder("flip_origin_given");
  const Picture picture = test_picture(PixelFormat::rgb);
  write_targa(dir + "/in.tga", picture, true, false);
  const tgacheck_test::Run run =
      run_tgaconvert({"--flip-vertical", "--origin", "bottom", dir + "/in.tga", dir + "/out.tga"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir + "/out.tga")[17] & 0x20, 0);
  EXPECT_EQ(rgba_of(dir + "/out.tga").pixels, flipped(as_rgba(picture), true, false).pixels);
}

// Runs of 1 to 128 pixels whose colours differ, 24 bits, stored bottom row
// first, run-length encoded.
Bytes runs_file(int width, int height) {
  targa_test::Header h;
  h.image_type = 10;
  h.width = static_cast<std::uint16_t>(width);
  h.height = static_cast<std::uint16_t>(height);
  h.bits_per_pixel = 24;
  Bytes packets;
  const std::uint64_t pixels = std::uint64_t(width) * height;
  std::uint32_t value = 777;
  for (std::uint64_t done = 0; done < pixels;) {
    value = value * 1103515245u + 12345u;
    const std::uint64_t run = std::min<std::uint64_t>(pixels - done, 1 + (value >> 16) % 128);
    packets.insert(packets.end(), {static_cast<std::uint8_t>(0x80 | (run - 1)), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
    done += run;
  }
  return targa_test::targa(h, {packets});
}

// A row's bytes, hashed (FNV-1a), to compare pictures too large to hold.
std::uint64_t hash_of(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// Each picture row's hash, the rows decoded a band at a time, mirrored
// where asked.
std::vector<std::uint64_t> row_hashes(const std::string& path, bool mirror) {
  targa::Decoder decoder;
  targa::Info info;
  if (decoder.set_file(path.c_str()) != targa::Result::ok || decoder.info(info) != targa::Result::ok) return {};
  const std::size_t stride = static_cast<std::size_t>(info.width) * 3;
  Bytes rows(stride * 64);
  std::vector<std::uint64_t> hashes(static_cast<std::size_t>(info.height));
  for (;;) {
    int first = 0;
    int count = 0;
    if (decoder.decode_rows(PixelFormat::rgb, rows.data(), stride, 64, first, count) != targa::Result::ok) return {};
    if (count == 0) break;
    for (int i = 0; i < count; ++i) {
      std::uint8_t* row = rows.data() + stride * static_cast<std::size_t>(i);
      if (mirror) {
        for (int left = 0, right = info.width - 1; left < right; ++left, --right) {
          std::swap_ranges(row + 3 * left, row + 3 * left + 3, row + 3 * right);
        }
      }
      const int y = info.top_to_bottom != 0 ? first + i : first - i;
      hashes[static_cast<std::size_t>(y)] = hash_of(row, stride);
    }
  }
  return hashes;
}

// A picture of 384 MiB decoded, flipped both ways into a Targa file in a
// band's memory, whether its origin is turned over (the rows kept in their
// stored order) or given (the rows reordered through a temporary file):
// each row of the output is the input's row from the other end, mirrored.
TEST(Flip, TakesABandOfMemoryForALargePicture) {
  const std::string dir = fresh_folder("flip_large");
  const int width = 16384;
  const int height = 8192;
  write_bytes(dir + "/in.tga", runs_file(width, height));
  std::vector<std::uint64_t> input = row_hashes(dir + "/in.tga", true);
  ASSERT_EQ(input.size(), static_cast<std::size_t>(height));
  std::reverse(input.begin(), input.end());
  for (const bool origin_given : {false, true}) {
    SCOPED_TRACE(origin_given ? "origin given" : "origin turned over");
    std::vector<std::string> arguments = {"-y", "--flip-vertical", "--flip-horizontal", dir + "/in.tga",
                                          dir + "/out.tga"};
    if (origin_given) arguments.insert(arguments.begin(), {"--origin", "bottom"});
    const tgacheck_test::Run run = run_tgaconvert(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.max_resident_kib, 64L << 10) << "the picture was held whole";
    EXPECT_EQ(read_file_head(dir + "/out.tga")[17] & 0x20, origin_given ? 0 : 0x20);
    EXPECT_TRUE(row_hashes(dir + "/out.tga", false) == input);
  }
}

// A Targa file stored bottom row first into a PNG, top row first, in a
// band's memory: its rows reordered through a temporary file, or, flipped
// vertically, taken in the order they are stored.
TEST(Flip, GivesAPngOfALargeBottomFirstPictureInABandsMemory) {
  const std::string dir = fresh_folder("png_large");
  const int width = 16384;
  const int height = 4096;
  write_bytes(dir + "/in.tga", runs_file(width, height));
  const std::vector<std::uint64_t> input = row_hashes(dir + "/in.tga", false);
  ASSERT_EQ(input.size(), static_cast<std::size_t>(height));
  // Both runs first: a child's count of memory starts from this process's,
  // which holds a decoded PNG below.
  for (const bool flip : {false, true}) {
    std::vector<std::string> arguments = {dir + "/in.tga", dir + (flip ? "/flipped.png" : "/out.png")};
    if (flip) arguments.push_back("--flip-vertical");
    const tgacheck_test::Run run = run_tgaconvert(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    // The picture decoded whole takes 192 MiB.
    EXPECT_LT(run.max_resident_kib, 64L << 10) << (flip ? "flipped: " : "") << "the picture was held whole";
  }
  for (const bool flip : {false, true}) {
    SCOPED_TRACE(flip ? "flipped" : "as it is");
    int w = 0;
    int h = 0;
    int channels = 0;
    stbi_uc* png = stbi_load((dir + (flip ? "/flipped.png" : "/out.png")).c_str(), &w, &h, &channels, 3);
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
      const std::uint64_t expected = input[static_cast<std::size_t>(flip ? height - 1 - y : y)];
      if (hash_of(png + stride * static_cast<std::size_t>(y), stride) != expected) ++wrong;
    }
    stbi_image_free(png);
    EXPECT_EQ(wrong, 0);
  }
}

// --premultiply writes attribute type 4 with each colour c * a / 255,
// rounded; --unpremultiply divides it out again (and, given a straight
// input, takes its colours as premultiplied), each through the library's
// pixel table; into a Targa file and a PNG.
TEST(Premultiply, MultipliesAndDividesTheColoursByTheirAlpha) {
  const std::string dir = fresh_folder("premultiply");
  for (const PixelFormat format : {PixelFormat::rgba, PixelFormat::grey_alpha}) {
    SCOPED_TRACE(targa::pixel_format_name(format));
    const Picture picture = test_picture(format);
    const std::string name = dir + "/" + targa::pixel_format_name(format);
    write_png(name + ".png", picture);
    const tgacheck_test::Run multiplied = run_tgaconvert({"--premultiply", name + ".png", name + "-pre.tga"});
    ASSERT_EQ(multiplied.status, 0) << multiplied.err;
    tgacheck_test::Decoded stored = tgacheck_test::decode_file(
        name + "-pre.tga",
        format == PixelFormat::rgba ? PixelFormat::rgba_premultiplied : PixelFormat::grey_alpha_premultiplied);
    ASSERT_TRUE(stored.ok()) << stored.reason;
    EXPECT_EQ(stored.info.attribute_type, 4);
    EXPECT_EQ(stored.info.alpha, TARGA_ALPHA_PREMULTIPLIED);
    const std::size_t n = pixel_bytes(format);
    Bytes expected = picture.pixels;
    for (std::size_t i = 0; i < expected.size(); i += n) {
      const unsigned a = picture.pixels[i + n - 1];
      for (std::size_t c = 0; c + 1 < n; ++c) {
        expected[i + c] = static_cast<std::uint8_t>((picture.pixels[i + c] * a + 127) / 255);
      }
    }
    EXPECT_EQ(stored.pixels, expected);

    // Divided out: straight alpha, the colours as the pixel table gives them.
    const PixelFormat premultiplied = format == PixelFormat::rgba ? PixelFormat::rgba_premultiplied
                                                                  : PixelFormat::grey_alpha_premultiplied;
    Bytes divided(expected.size());
    ASSERT_EQ(targa::convert_rows(premultiplied, expected.data(), 0, format, divided.data(), 0, picture.width,
                                  picture.height),
              targa::Result::ok);
    const Picture straight = as_rgba(Picture{picture.width, picture.height, format, divided});
    for (const char* out : {"-straight.tga", "-straight.png"}) {
      const tgacheck_test::Run run = run_tgaconvert({"--unpremultiply", name + "-pre.tga", name + out});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(rgba_of(name + out).pixels, straight.pixels) << out;
    }
    EXPECT_EQ(tgacheck_test::decode_file(name + "-straight.tga").info.attribute_type, 3);
    // Without --unpremultiply a premultiplied Targa file stays so.
    ASSERT_EQ(run_tgaconvert({name + "-pre.tga", name + "-kept.tga"}).status, 0);
    EXPECT_EQ(tgacheck_test::decode_file(name + "-kept.tga").info.attribute_type, 4);

    // A straight input's colours taken as premultiplied and divided out.
    Bytes taken(picture.pixels.size());
    ASSERT_EQ(targa::convert_rows(premultiplied, picture.pixels.data(), 0, format, taken.data(), 0, picture.width,
                                  picture.height),
              targa::Result::ok);
    ASSERT_EQ(run_tgaconvert({"--unpremultiply", name + ".png", name + "-taken.png"}).status, 0);
    EXPECT_EQ(rgba_of(name + "-taken.png").pixels,
              as_rgba(Picture{picture.width, picture.height, format, taken}).pixels);
  }
}

// --kind indexed: a picture of at most 256 colours becomes an 8-bit
// colour-mapped file of as many entries that reads as the picture; one of
// more is refused with its count, and nothing is written.
TEST(Indexed, MakesAColourMapOfUpTo256ColoursAndRefusesMore) {
  const std::string dir = fresh_folder("indexed");
  for (const int colours : {5, 256, 257}) {
    SCOPED_TRACE(colours);
    Picture p{37, 9, PixelFormat::rgba, {}};
    for (int i = 0; i < p.width * p.height; ++i) {
      const int c = i % colours;
      p.pixels.insert(p.pixels.end(),
                      {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c * 7),
                       static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c % 3 == 0 ? 128 : 255)});
    }
    const std::string name = dir + "/c" + std::to_string(colours);
    write_png(name + ".png", p);
    write_targa(name + "-in.tga", p, true, false);
    for (const std::string& in : {name + ".png", name + "-in.tga"}) {
      const std::string out = in + ".indexed.tga";
      const tgacheck_test::Run run = run_tgaconvert({"--kind", "indexed", in, out});
      if (colours > 256) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "tgaconvert: " + in + ": has 257 colours: a colour map holds 256; write another --kind\n");
        EXPECT_FALSE(std::filesystem::exists(out));
        continue;
      }
      ASSERT_EQ(run.status, 0) << run.err;
      const Bytes file = read_file(out);
      ASSERT_GE(file.size(), 18u);
      EXPECT_EQ(file[1], 1);  // colour-map type
      EXPECT_EQ(file[2], in == name + ".png" ? 1 : 9);  // colour-mapped, raw or as the Targa input had it
      EXPECT_EQ(file[5] | file[6] << 8, colours);
      EXPECT_EQ(file[7], 32);  // entries with alpha
      EXPECT_EQ(file[16], 8);
      EXPECT_EQ(rgba_of(out).pixels, p.pixels);
    }
  }
}

// A picture larger than the rows kept in memory while its colours are
// counted (24 MiB of RGB): they go through a temporary file, and come back
// in their order.
TEST(Indexed, MakesAColourMapOfALargePicture) {
  const std::string dir = fresh_folder("indexed_large");
  Picture p{4096, 2048, PixelFormat::rgb, {}};
  p.pixels.resize(static_cast<std::size_t>(p.width) * p.height * 3);
  for (std::size_t i = 0; i < p.pixels.size(); ++i) {
    p.pixels[i] = static_cast<std::uint8_t>(40 * ((i / 3 + i / 3 / 4096) % 7));
  }
  write_targa(dir + "/in.tga", p, true, true);
  const tgacheck_test::Run run = run_tgaconvert({"--kind", "indexed", dir + "/in.tga", dir + "/out.tga"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes head = read_file_head(dir + "/out.tga");
  ASSERT_EQ(head.size(), 18u);
  EXPECT_EQ(head[5] | head[6] << 8, 7);
  EXPECT_EQ(head[17] & 0x20, 0x20);  // the input's origin, so the rows come back in the order they went
  EXPECT_TRUE(rgba_of(dir + "/out.tga").pixels == as_rgba(p).pixels);
}

// A Targa input written again keeps what it had: raw or run-length, kind
// and depth, a colour map, the origin; an option given wins over each.
struct KeepCase {
  const char* name;
  InputCase input;
  bool map_alpha;
  std::vector<std::string> options;
  // Header bytes expected: colour-map type, image type, map entry bits,
  // depth, descriptor; -1 for the input's own.
  int colour_map_type, image_type, map_bits, depth, descriptor;
};

std::ostream& operator<<(std::ostream& out, const KeepCase& c) { return out << c.name; }

const KeepCase keep_cases[] = {
    {"grey_rle", {"", PixelFormat::grey, true, true, false, false}, false, {}, -1, -1, -1, -1, -1},
    {"rgb_raw_top", {"", PixelFormat::rgb, true, false, true, false}, false, {}, -1, -1, -1, -1, -1},
    {"rgba_rle", {"", PixelFormat::rgba, true, true, false, false}, false, {}, -1, -1, -1, -1, -1},
    {"grey_alpha_top", {"", PixelFormat::grey_alpha, true, false, true, false}, false, {}, -1, -1, -1, -1, -1},
    {"mapped_raw", {"", PixelFormat::indexed, true, false, false, true}, false, {}, -1, -1, -1, -1, -1},
    {"mapped_alpha_rle", {"", PixelFormat::indexed, true, true, true, true}, true, {}, -1, -1, -1, -1, -1},
    {"raw_given", {"", PixelFormat::rgb, true, true, false, false}, false, {"--raw"}, -1, 2, -1, -1, -1},
    {"rle_given", {"", PixelFormat::grey, true, false, false, false}, false, {"--rle"}, -1, 11, -1, -1, -1},
    {"origin_given", {"", PixelFormat::rgba, true, false, true, false}, false, {"--origin", "bottom"}, -1, -1, -1, -1,
     8},
    {"kind_given", {"", PixelFormat::indexed, true, true, false, true}, false, {"--kind", "rgb"}, 0, 10, 0, 24, 0},
};

class Keep : public testing::TestWithParam<KeepCase> {};

TEST_P(Keep, WritesWhatTheInputHadUnlessAnOptionSaysOtherwise) {
  const KeepCase& c = GetParam();
  const std::string dir = fresh_folder(std::string("keep_") + c.name);
  const Bytes map = test_map(c.map_alpha);
  const std::string in = write_input(dir, c.input, map);
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {in, dir + "/out.tga"});
  const tgacheck_test::Run run = run_tgaconvert(arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes a = read_file(in);
  const Bytes b = read_file(dir + "/out.tga");
  ASSERT_GE(b.size(), 18u);
  const auto expect = [](int wanted, std::uint8_t own) { return wanted < 0 ? own : static_cast<std::uint8_t>(wanted); };
  EXPECT_EQ(b[1], expect(c.colour_map_type, a[1])) << "colour-map type";
  EXPECT_EQ(b[2], expect(c.image_type, a[2])) << "image type";
  EXPECT_EQ(b[7], expect(c.map_bits, a[7])) << "map entry bits";
  if (c.colour_map_type < 0) {
    EXPECT_EQ(b[5] | b[6] << 8, a[5] | a[6] << 8) << "map entries";
  }
  EXPECT_EQ(b[16], expect(c.depth, a[16])) << "depth";
  EXPECT_EQ(b[17], expect(c.descriptor, a[17])) << "descriptor";
  EXPECT_EQ(rgba_of(dir + "/out.tga").pixels, rgba_of(in).pixels);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Keep, testing::ValuesIn(keep_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Attribute type 2 says the alpha bytes are undefined, and that a writer
// keeps them: the file written is 32-bit with type 2 and the same bytes,
// read by name or through a pipe, kept or stripped.
TEST(Keep, AlphaBytesOfAttributeTypeTwoStayWithTheirType) {
  const std::string dir = fresh_folder("keep_attribute_two");
  const Picture picture = test_picture(PixelFormat::rgba);
  write_targa(dir + "/straight.tga", picture, true, false);
  Bytes file = read_file(dir + "/straight.tga");
  ASSERT_EQ(file[file.size() - 27], 3);  // the extension area's last byte, before the footer
  file[file.size() - 27] = 2;
  write_bytes(dir + "/in.tga", file);
  ASSERT_EQ(tgacheck_test::decode_file(dir + "/in.tga").info.alpha, TARGA_ALPHA_NONE);
  tgacheck_test::RunWith piped;
  piped.pipe = true;
  piped.input = std::string(file.begin(), file.end());
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const tgacheck_test::RunWith* with;
  } runs[] = {{"by_name", {dir + "/in.tga", dir + "/by_name.tga"}, nullptr},
              {"piped", {"-", dir + "/piped.tga"}, &piped},
              {"stripped", {"--strip", "--raw", dir + "/in.tga", dir + "/stripped.tga"}, nullptr},
              {"to_standard_output", {dir + "/in.tga", "-"}, nullptr}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    const tgacheck_test::Run run =
        r.with != nullptr ? run_tgaconvert(r.arguments, *r.with) : run_tgaconvert(r.arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string out = dir + "/" + r.name + ".tga";
    if (run.out.size() > 0) write_bytes(out, Bytes(run.out.begin(), run.out.end()));
    const Bytes written = read_file(out);
    ASSERT_GE(written.size(), 27u);
    EXPECT_EQ(written[16], 32);
    EXPECT_EQ(written[written.size() - 27], 2);
    const tgacheck_test::Decoded decoded = tgacheck_test::decode_file(out);
    EXPECT_EQ(decoded.info.attribute_type, 2);
    EXPECT_EQ(rgba_of(out, targa::AlphaRule::stored).pixels, picture.pixels);
  }
  // An option that asks for another kind or alpha writes what it asks.
  ASSERT_EQ(run_tgaconvert({"--kind", "rgb", dir + "/in.tga", dir + "/rgb.tga"}).status, 0);
  EXPECT_EQ(read_file(dir + "/rgb.tga")[16], 24);
}

}  // namespace
