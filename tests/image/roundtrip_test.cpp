// Round trips through other tools' Targa writers: Pillow and ImageMagick 6
// write pictures whose pixels the test knows, in every form each of them
// writes, and the decoder must give those pixels back exactly, in RGBA and
// the file's own format, top row first and bottom row first, from the file
// and from memory.
//
// Pillow is run by pillow_targa.py, which writes the pixels it gave Pillow
// next to each file. ImageMagick is given raw RGBA pictures made here.
#include <targa/decoder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "decoding.h"
#include "imagemagick_pictures.h"
#include "targa_bytes.h"

namespace {

using targa::Alpha;
using targa::PixelFormat;
using targa::Result;
using targa::RowOrder;
using targa_test::Bytes;
using targa_test::Decoded;

const std::string pillow_python = PILLOW_PYTHON;
const std::string pillow_script = PILLOW_TARGA_SCRIPT;
const std::string convert_tool = IMAGEMAGICK_CONVERT;

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Size {
  int width;
  int height;
};

// Odd sizes; the second is wider than the 128 pixels one run-length packet
// holds, so that a row of one colour takes two packets.
const Size sizes[] = {{37, 23}, {129, 5}};

std::string size_name(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

std::size_t pixel_count(Size size) {
  return static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
}

// What a file must read as.
struct Expected {
  Size size;
  Bytes rgba;  // red, green, blue, alpha; the top row first
  PixelFormat native;
  bool alpha;  // whether the file says its pixels carry alpha
  // For a colour-mapped file whose writer says which index each pixel has:
  // the indices, top row first, and the map's entries as red, green, blue.
  Bytes indices;
  Bytes palette;
};

// The pixels of `expected` in the given format and row order.
Bytes expected_pixels(const Expected& expected, PixelFormat format, RowOrder rows) {
  Bytes out;
  const std::size_t width = static_cast<std::size_t>(expected.size.width);
  for (int y = 0; y < expected.size.height; ++y) {
    const int row = rows == RowOrder::top_first ? y : expected.size.height - 1 - y;
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t p = static_cast<std::size_t>(row) * width + x;
      const std::uint8_t* c = &expected.rgba[p * 4];
      switch (format) {
        case PixelFormat::grey: out.push_back(c[0]); break;
        case PixelFormat::grey_alpha: out.insert(out.end(), {c[0], c[3]}); break;
        case PixelFormat::rgb: out.insert(out.end(), c, c + 3); break;
        case PixelFormat::rgba: out.insert(out.end(), c, c + 4); break;
        case PixelFormat::indexed: out.push_back(expected.indices[p]); break;
        case PixelFormat::bgra: out.insert(out.end(), {c[2], c[1], c[0], c[3]}); break;
        case PixelFormat::bgr: out.insert(out.end(), {c[2], c[1], c[0]}); break;
        default: ADD_FAILURE() << "no expected pixels in " << targa::pixel_format_name(format); return out;
      }
    }
  }
  return out;
}

// Where two images of `bpp` bytes a pixel first differ, or "" where they do
// not; rows are counted as stored in the output.
std::string first_difference(const Bytes& got, const Bytes& want, int bpp, int width) {
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " bytes instead of " + std::to_string(want.size());
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      const std::size_t pixel = i / static_cast<std::size_t>(bpp);
      std::ostringstream out;
      out << "pixel x " << pixel % static_cast<std::size_t>(width) << ", output row "
          << pixel / static_cast<std::size_t>(width) << ", channel " << i % static_cast<std::size_t>(bpp) << ": "
          << int{got[i]} << " instead of " << int{want[i]};
      return out.str();
    }
  }
  return "";
}

// An indexed decode's pixels looked up in its own colour map.
Bytes through_colour_map(const Decoded& decoded) {
  Bytes out;
  for (int y = 0; y < decoded.height(); ++y) {
    const std::uint8_t* row = decoded.pixels.data() + static_cast<std::size_t>(y) * decoded.row_bytes();
    for (int x = 0; x < decoded.width(); ++x) {
      const std::uint8_t* entry = decoded.colour_map.data() + row[x] * 4;
      out.insert(out.end(), entry, entry + 4);
    }
  }
  return out;
}

// Decodes the file in RGBA and its own format, in either row order, from
// the file and from memory, and compares each output with `expected`.
void check_every_read(const std::string& path, const Expected& expected) {
  const Bytes file = read_bytes(path);
  ASSERT_FALSE(file.empty()) << path;
  for (const bool from_memory : {false, true}) {
    for (const bool own_format : {false, true}) {
      for (const RowOrder rows : {RowOrder::top_first, RowOrder::bottom_first}) {
        const std::string what = std::string(from_memory ? "from memory" : "from the file") +
                                 (own_format ? ", its own format" : ", rgba") +
                                 (rows == RowOrder::top_first ? ", top first" : ", bottom first");
        targa_test::Ask ask = own_format ? targa_test::own_format() : targa_test::in_format(PixelFormat::rgba);
        ask.rows = rows;
        const Decoded decoded = from_memory ? targa_test::decode(file, ask) : targa_test::decode_file(path, ask);
        ASSERT_TRUE(decoded.ok()) << what << ": " << targa_test::describe(decoded);
        ASSERT_EQ(decoded.width(), expected.size.width) << what;
        ASSERT_EQ(decoded.height(), expected.size.height) << what;
        const PixelFormat format = own_format ? expected.native : PixelFormat::rgba;
        ASSERT_EQ(decoded.format, format) << what;
        EXPECT_EQ(decoded.info.pixel_format(), expected.native) << what;
        EXPECT_EQ(static_cast<RowOrder>(decoded.info.rows), rows) << what;
        EXPECT_EQ(static_cast<Alpha>(decoded.info.alpha) != Alpha::none, expected.alpha) << what;
        const int bpp = targa::bytes_per_pixel(format);
        ASSERT_EQ(decoded.pixels.size(), pixel_count(expected.size) * static_cast<std::size_t>(bpp)) << what;
        const Bytes& got = decoded.pixels;

        if (format != PixelFormat::indexed) {
          EXPECT_EQ(first_difference(got, expected_pixels(expected, format, rows), bpp, expected.size.width), "")
              << what;
          continue;
        }
        // The map covers every index; those past the file's map are opaque black.
        ASSERT_EQ(decoded.info.colour_map_entries, 256) << what;
        ASSERT_EQ(decoded.colour_map.size(), 256u * 4) << what;
        if (!expected.palette.empty()) {
          // The writer's own indices and map, entry for entry.
          EXPECT_EQ(first_difference(got, expected_pixels(expected, format, rows), 1, expected.size.width), "")
              << what << ": indices";
          for (int i = 0; i < static_cast<int>(expected.palette.size() / 3); ++i) {
            const std::uint8_t* entry = decoded.colour_map.data() + i * 4;
            const std::uint8_t* colour = &expected.palette[static_cast<std::size_t>(i) * 3];
            EXPECT_EQ(Bytes(entry, entry + 4), Bytes({colour[0], colour[1], colour[2], 255})) << what << ": entry " << i;
          }
        }
        EXPECT_EQ(first_difference(through_colour_map(decoded), expected_pixels(expected, PixelFormat::rgba, rows), 4,
                                   expected.size.width),
                  "")
            << what << ": through the colour map";
      }
    }
  }
}

// The header's fields that say which form a tool wrote, so that a test is not
// quietly made against another one.
struct HeaderForm {
  int image_type;
  int bits_per_pixel;
  int descriptor;      // alpha bits and origin bits
  int colour_map_bits;  // 0 without a colour map
};

void check_header(const Bytes& file, Size size, const HeaderForm& form) {
  ASSERT_GE(file.size(), 18u);
  EXPECT_EQ(file[1], form.colour_map_bits != 0 ? 1 : 0) << "colour map type";
  EXPECT_EQ(file[2], form.image_type) << "image type";
  EXPECT_EQ(file[3] | file[4] << 8, 0) << "first colour map entry";
  EXPECT_EQ(file[7], form.colour_map_bits) << "colour map entry bits";
  EXPECT_EQ(file[12] | file[13] << 8, size.width) << "width";
  EXPECT_EQ(file[14] | file[15] << 8, size.height) << "height";
  EXPECT_EQ(file[16], form.bits_per_pixel) << "bits per pixel";
  EXPECT_EQ(file[17], form.descriptor) << "image descriptor";
}

int colour_map_length(const Bytes& file) { return file[5] | file[6] << 8; }

// ---------------------------------------------------------------------------
// Pillow

// pillow_targa.py, run once into a folder of the scratch folder, for every
// size above. Its message where it failed.
struct PillowRun {
  std::string folder;
  std::string error;
};

const PillowRun& pillow_files() {
  static const PillowRun run = [] {
    PillowRun result;
    if (pillow_python.empty()) {
      result.error = "Python with Pillow was not found when the build was configured";
      return result;
    }
    result.folder = targa_test::scratch_dir() + "/pillow";
    std::string command = targa_test::quoted(pillow_python) + " " + targa_test::quoted(pillow_script) + " " + targa_test::quoted(result.folder);
    for (const Size size : sizes) command += " " + size_name(size);
    if (std::system(command.c_str()) != 0) result.error = "failed: " + command;
    return result;
  }();
  return run;
}

struct PillowMode {
  const char* name;
  PixelFormat native;
  int image_type;  // uncompressed; 8 more run-length encoded
  int bits_per_pixel;
  int alpha_bits;
  bool colour_mapped;
};

const PillowMode pillow_modes[] = {
    {"L", PixelFormat::grey, 3, 8, 0, false},          {"LA", PixelFormat::grey_alpha, 3, 16, 8, false},
    {"P", PixelFormat::indexed, 1, 8, 0, true},        {"RGB", PixelFormat::rgb, 2, 24, 0, false},
    {"RGBA", PixelFormat::rgba, 2, 32, 8, false},
};

void PrintTo(const PillowMode& mode, std::ostream* out) { *out << mode.name; }
void PrintTo(Size size, std::ostream* out) { *out << size_name(size); }

// Pillow's save options: run-length or not, and the top row stored first
// (orientation 1) or the bottom row (-1). Pillow writes no right-to-left
// files.
class PillowRoundTrip : public testing::TestWithParam<std::tuple<PillowMode, bool, bool, Size>> {};

TEST_P(PillowRoundTrip, ReadsWhatPillowWasGiven) {
  const auto& [mode, run_length, top_first, size] = GetParam();
  const PillowRun& run = pillow_files();
  ASSERT_EQ(run.error, "");
  const std::string stem = run.folder + "/" + mode.name + "_" + size_name(size);
  const std::string path = stem + (run_length ? "_rle" : "_raw") + (top_first ? "_top" : "_bottom") + ".tga";
  const Bytes file = read_bytes(path);
  ASSERT_NO_FATAL_FAILURE(check_header(file, size,
                                       {mode.image_type + (run_length ? 8 : 0), mode.bits_per_pixel,
                                        mode.alpha_bits | (top_first ? 0x20 : 0), mode.colour_mapped ? 24 : 0}))
      << path;

  Expected expected{size, read_bytes(stem + ".rgba"), mode.native, mode.alpha_bits != 0, {}, {}};
  ASSERT_EQ(expected.rgba.size(), pixel_count(size) * 4) << stem << ".rgba";
  if (mode.colour_mapped) {
    expected.indices = read_bytes(stem + ".indices");
    expected.palette = read_bytes(stem + ".palette");
    ASSERT_EQ(expected.indices.size(), pixel_count(size));
    ASSERT_EQ(static_cast<std::size_t>(colour_map_length(file)) * 3, expected.palette.size());
  }
  check_every_read(path, expected);
}

INSTANTIATE_TEST_SUITE_P(Pillow, PillowRoundTrip,
                         testing::Combine(testing::ValuesIn(pillow_modes), testing::Bool(), testing::Bool(),
                                          testing::ValuesIn(sizes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_rle" : "_raw") +
                                  (std::get<2>(info.param) ? "_top_" : "_bottom_") + size_name(std::get<3>(info.param));
                         });

// Pillow's mode 1 is written as grey-scale of one bit a pixel, which the
// reader does not read: it must say so rather than make something of it.
// (Pillow's own run-length form of it is one that Pillow cannot read back,
// so only the uncompressed one is tried.)
class PillowOneBit : public testing::TestWithParam<Size> {};

TEST_P(PillowOneBit, IsRefused) {
  const PillowRun& run = pillow_files();
  ASSERT_EQ(run.error, "");
  const std::string path = run.folder + "/1_" + size_name(GetParam()) + "_raw_bottom.tga";
  const Bytes file = read_bytes(path);
  ASSERT_NO_FATAL_FAILURE(check_header(file, GetParam(), {3, 1, 0, 0})) << path;
  const Decoded decoded = targa_test::decode(file);
  EXPECT_EQ(decoded.result, Result::unsupported) << decoded.reason;
  EXPECT_NE(decoded.reason, "");
  EXPECT_TRUE(decoded.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Pillow, PillowOneBit, testing::ValuesIn(sizes),
                         [](const auto& info) { return size_name(info.param); });

// ---------------------------------------------------------------------------
// ImageMagick

// The kinds of source picture: each one that the form it is written in holds
// exactly.
enum class Source {
  colour,    // any colour and alpha
  grey,      // red = green = blue
  palette,   // 200 colours, opaque
  five_bit,  // channels of 5-bit values widened to 8, alpha 0 or 255
  five_bit_palette,  // 200 colours of 5-bit values, opaque
};

// The source's pixels, top row first: a third of them repeating the one
// before, and every fifth row, from the second, one colour end to end, so
// that run-length packets of both kinds occur; alpha rising along each row.
Bytes source_picture(Source source, Size size) {
  std::mt19937 noise(20240 + static_cast<unsigned>(source) * 97 + static_cast<unsigned>(size.width));
  const auto widen = [](unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); };
  // Distinct in their first channel, or in their first two.
  Bytes palette;
  for (unsigned i = 0; i < 200; ++i) {
    if (source == Source::five_bit_palette) {
      palette.insert(palette.end(), {widen(i % 32), widen(i / 32), widen(noise() % 32), 255});
    } else {
      palette.insert(palette.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(noise()),
                                     static_cast<std::uint8_t>(noise()), 255});
    }
  }
  int used = 0;
  const auto fresh = [&](int x) {
    std::uint8_t c[4];
    switch (source) {
      case Source::colour:
        for (int i = 0; i < 3; ++i) c[i] = static_cast<std::uint8_t>(noise());
        c[3] = static_cast<std::uint8_t>(x * 255 / (size.width - 1) + noise() % 4);
        break;
      case Source::grey:
        c[0] = c[1] = c[2] = static_cast<std::uint8_t>(noise());
        c[3] = 255;
        break;
      case Source::palette:
      case Source::five_bit_palette: {
        // Every colour once, in turn, where the picture has room.
        const std::size_t entry = used < 200 ? static_cast<std::size_t>(used++) : noise() % 200;
        for (int i = 0; i < 4; ++i) c[i] = palette[entry * 4 + static_cast<std::size_t>(i)];
        break;
      }
      case Source::five_bit:
        for (int i = 0; i < 3; ++i) c[i] = widen(noise() % 32);
        c[3] = noise() % 2 ? 255 : 0;
        break;
    }
    return Bytes(c, c + 4);
  };
  Bytes out;
  for (int y = 0; y < size.height; ++y) {
    const Bytes row_colour = y % 5 == 1 ? fresh(0) : Bytes();
    for (int x = 0; x < size.width; ++x) {
      if (y % 5 == 1) {
        out.insert(out.end(), row_colour.begin(), row_colour.end());
      } else if (x > 0 && noise() % 3 == 0) {
        out.insert(out.end(), out.end() - 4, out.end());
      } else {
        const Bytes c = fresh(x);
        out.insert(out.end(), c.begin(), c.end());
      }
    }
  }
  return out;
}

struct MagickForm {
  const char* name;
  const char* options;
  Source source;
  HeaderForm header;  // with the bottom-left origin
  PixelFormat native;
};

// Every form ImageMagick 6 writes. With -depth 5 it writes 16-bit pixels, or
// colour maps of 16-bit entries, with one alpha bit where the picture has
// alpha. It writes a grey picture with alpha as 32-bit true colour, and
// palettes only of 16- or 24-bit entries, dropping alpha. Its dithering is
// turned off for the palettes: it moves some pixels to other entries even of
// a palette that holds every colour of the picture exactly.
const MagickForm magick_forms[] = {
    {"tc24", "-alpha off -type TrueColor -compress None", Source::colour, {2, 24, 0, 0}, PixelFormat::rgb},
    {"tc32", "-type TrueColorAlpha -compress None", Source::colour, {2, 32, 8, 0}, PixelFormat::rgba},
    {"tc24rle", "-alpha off -type TrueColor -compress RLE", Source::colour, {10, 24, 0, 0}, PixelFormat::rgb},
    {"tc32rle", "-type TrueColorAlpha -compress RLE", Source::colour, {10, 32, 8, 0}, PixelFormat::rgba},
    {"tc16", "-depth 5 -compress None", Source::five_bit, {2, 16, 1, 0}, PixelFormat::rgba},
    {"tc15", "-alpha off -depth 5 -compress None", Source::five_bit, {2, 16, 0, 0}, PixelFormat::rgb},
    {"tc16rle", "-depth 5 -compress RLE", Source::five_bit, {10, 16, 1, 0}, PixelFormat::rgba},
    {"grey", "-alpha off -type Grayscale -compress None", Source::grey, {3, 8, 0, 0}, PixelFormat::grey},
    {"greyrle", "-alpha off -type Grayscale -compress RLE", Source::grey, {11, 8, 0, 0}, PixelFormat::grey},
    {"map24", "-alpha off +dither -type Palette -compress None", Source::palette, {1, 8, 0, 24}, PixelFormat::indexed},
    {"map24rle", "-alpha off +dither -type Palette -compress RLE", Source::palette, {9, 8, 0, 24}, PixelFormat::indexed},
    {"map16", "-alpha off +dither -type Palette -depth 5 -compress None", Source::five_bit_palette, {1, 8, 0, 16},
     PixelFormat::indexed},
    {"map16rle", "-alpha off +dither -type Palette -depth 5 -compress RLE", Source::five_bit_palette, {9, 8, 0, 16},
     PixelFormat::indexed},
    // ImageMagick writes an image's comment as the image ID, ahead of the pixels.
    {"tc32id", "-type TrueColorAlpha -compress RLE -set comment round-trip", Source::colour, {10, 32, 8, 0},
     PixelFormat::rgba},
};

// ImageMagick stores its rows as it holds them, the top one first, and
// -orient only says in the descriptor which corner that first pixel is:
// without -orient it says bottom-left, so that the file's picture is the
// source upside down (other readers, Pillow among them, show it so too).
struct MagickOrigin {
  const char* name;
  const char* option;
  bool top;    // descriptor bit 5: the first stored row is the top one
  bool right;  // descriptor bit 4: the first stored pixel of a row is the rightmost
};

const MagickOrigin magick_origins[] = {
    {"bl", "", false, false},
    {"tl", "-orient TopLeft", true, false},
    {"tr", "-orient TopRight", true, true},
    {"br", "-orient BottomRight", false, true},
};

void PrintTo(const MagickForm& form, std::ostream* out) { *out << form.name; }
void PrintTo(const MagickOrigin& origin, std::ostream* out) { *out << origin.name; }

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The picture a file means whose rows and columns are stored in `stored`'s
// order, from the corner `origin` names.
Bytes as_picture(const Bytes& stored, Size size, const MagickOrigin& origin) {
  Bytes out(stored.size());
  const std::size_t width = static_cast<std::size_t>(size.width), height = static_cast<std::size_t>(size.height);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t from_x = origin.right ? width - 1 - x : x, from_y = origin.top ? y : height - 1 - y;
      for (std::size_t c = 0; c < 4; ++c) out[(y * width + x) * 4 + c] = stored[(from_y * width + from_x) * 4 + c];
    }
  }
  return out;
}

class MagickRoundTrip : public testing::TestWithParam<std::tuple<MagickForm, MagickOrigin, Size>> {};

TEST_P(MagickRoundTrip, ReadsWhatImageMagickWasGiven) {
  ASSERT_FALSE(convert_tool.empty()) << "ImageMagick's convert was not found when the build was configured";
  const auto& [form, origin, size] = GetParam();
  const std::string stem =
      targa_test::scratch_dir() + "/magick_" + form.name + "_" + origin.name + "_" + size_name(size);
  Bytes source = source_picture(form.source, size);
  targa_test::write_file("magick_" + std::string(form.name) + "_" + origin.name + "_" + size_name(size) + ".rgba",
                         source);
  const std::string tga = stem + ".tga";
  ASSERT_NO_FATAL_FAILURE(run(targa_test::quoted(convert_tool) + " -size " + size_name(size) + " -depth 8 rgba:" +
                              targa_test::quoted(stem + ".rgba") + " " + form.options + " " + origin.option + " " + targa_test::quoted(tga)));
  const Bytes file = read_bytes(tga);
  HeaderForm header = form.header;
  header.descriptor |= (origin.top ? 0x20 : 0) | (origin.right ? 0x10 : 0);
  ASSERT_NO_FATAL_FAILURE(check_header(file, size, header)) << tga;
  const bool has_image_id = std::string(form.options).find("comment") != std::string::npos;
  ASSERT_EQ(file[0] != 0, has_image_id) << "image ID length";

  Bytes stored;
  if (header.bits_per_pixel == 16 || header.colour_map_bits == 16) {
    // ImageMagick's 8-to-5-bit rounding moves some of the source's 5-bit
    // values, so the file's pixels are taken from ImageMagick's own decoding
    // of it (in stored order: without -auto-orient it keeps the rows as
    // stored), back to 5 bits and widened as the decoder widens them.
    ASSERT_NO_FATAL_FAILURE(run(targa_test::quoted(convert_tool) + " " + targa_test::quoted(tga) + " -depth 8 rgba:" + targa_test::quoted(stem + ".im")));
    stored = read_bytes(stem + ".im");
    ASSERT_EQ(stored.size(), pixel_count(size) * 4);
    for (std::size_t i = 0; i < stored.size(); ++i) {
      if (i % 4 == 3) continue;
      const unsigned five = (stored[i] * 31u + 127u) / 255u;
      stored[i] = static_cast<std::uint8_t>((five << 3) | (five >> 2));
    }
  } else {
    stored = source;
  }
  const bool alpha = header.descriptor & 0x0F;
  if (!alpha) {
    for (std::size_t p = 0; p < pixel_count(size); ++p) stored[p * 4 + 3] = 255;
  }

  if (form.native == PixelFormat::indexed) {
    ASSERT_GE(colour_map_length(file), 1);
    ASSERT_LE(colour_map_length(file), 256);
    if (form.source == Source::palette) {
      EXPECT_EQ(colour_map_length(file), 200);
    }
  }
  check_every_read(tga, {size, as_picture(stored, size, origin), form.native, alpha, {}, {}});
}

INSTANTIATE_TEST_SUITE_P(Magick, MagickRoundTrip,
                         testing::Combine(testing::ValuesIn(magick_forms), testing::ValuesIn(magick_origins),
                                          testing::ValuesIn(sizes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                  "_" + size_name(std::get<2>(info.param));
                         });

}  // namespace
