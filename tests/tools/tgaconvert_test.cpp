// Tests of the tgaconvert executable. PNGs written here with
// stb_image_write go to Targa files and back, pixel for pixel, in each kind
// and each origin, raw and run-length; Targa files go to PNGs that hold the
// reader's pixels; BMP files that ImageMagick makes from them are
// read; --kind converts as it says; - reads standard input and writes
// standard output; a failure leaves no output and an old file as it was;
// usage errors exit 2, unreadable inputs 1 with their reason.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <targa/decoder.h>

#include "imagemagick_pictures.h"
#include "targa_bytes.h"
#include "tgacheck_files.h"
#include "tgacheck_runner.h"

namespace {

using targa_test::Bytes;
using targa_test::Header;
using targa_test::repeat;
using targa_test::targa;
using tgacheck_test::run_tgaconvert;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A file's first 18 bytes, its header.
Bytes read_file_head(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes head(18);
  in.read(reinterpret_cast<char*>(head.data()), 18);
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

using tgacheck_test::folder_entries;
using tgacheck_test::fresh_folder;

// A picture in 1 to 4 channels of 8 bits, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 0;
  Bytes pixels;
};

// 7 x 5, odd on both sides, with runs (the first two rows repeat a pixel)
// and pixels that differ in every channel, so that a run-length packet,
// a swapped channel, a flipped row or a mirrored column each shows.
Picture test_picture(int channels) {
  Picture p{7, 5, channels, {}};
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const int value = y < 2 && x < 5 ? 40 * y + 11 * c + 3 : 13 * x + 47 * y + 71 * c + 5;
        p.pixels.push_back(static_cast<std::uint8_t>(value));
      }
    }
  }
  return p;
}

void write_png(const std::string& path, const Picture& p) {
  ASSERT_NE(stbi_write_png(path.c_str(), p.width, p.height, p.channels, p.pixels.data(), p.width * p.channels), 0)
      << path;
}

// The PNG as stb_image reads it, in its own channel count.
Picture read_png(const std::string& path) {
  Picture p;
  stbi_uc* data = stbi_load(path.c_str(), &p.width, &p.height, &p.channels, 0);
  if (data == nullptr) return {};
  p.pixels.assign(data, data + static_cast<std::size_t>(p.width) * p.height * p.channels);
  stbi_image_free(data);
  return p;
}

// The Targa file as the decoder reads it, in RGBA (straight colours), top
// row first.
Picture read_targa_rgba(const std::string& path) {
  tgacheck_test::Decoded image = tgacheck_test::decode_file(path);
  if (!image.ok()) return {};
  return Picture{image.info.width, image.info.height, 4, std::move(image.pixels)};
}

// A picture of 1 to 4 channels in RGBA: grey to red, green and blue alike,
// 255 where there is no alpha.
Bytes as_rgba(const Picture& p) {
  Bytes out;
  for (std::size_t i = 0; i < p.pixels.size(); i += static_cast<std::size_t>(p.channels)) {
    const std::uint8_t* s = p.pixels.data() + i;
    const bool grey = p.channels <= 2;
    out.insert(out.end(), {s[0], grey ? s[0] : s[1], grey ? s[0] : s[2],
                           p.channels % 2 == 0 ? s[p.channels - 1] : std::uint8_t{255}});
  }
  return out;
}

struct KindCase {
  const char* name;
  int channels;
  std::uint8_t image_type;  // raw; run-length is 8 more
  std::uint8_t depth;
  std::uint8_t alpha_bits;
};

const KindCase kinds[] = {
    {"rgba", 4, 2, 32, 8},
    {"rgb", 3, 2, 24, 0},
    {"grey", 1, 3, 8, 0},
    {"grey_alpha", 2, 3, 16, 8},
};

struct OriginCase {
  const char* name;
  const char* option;
  bool top;
};

std::ostream& operator<<(std::ostream& out, const KindCase& c) { return out << c.name; }
std::ostream& operator<<(std::ostream& out, const OriginCase& c) { return out << c.name; }

const OriginCase origins[] = {{"bottom", nullptr, false}, {"top", "top", true}, {"bottom_given", "bottom", false}};

class RoundTrip : public testing::TestWithParam<std::tuple<KindCase, OriginCase, bool>> {};

// PNG to Targa to PNG: the Targa file is the kind, origin and compression
// asked for, the reader reads the picture from it, and the PNG made back
// from it is the first one's picture, in as many channels.
TEST_P(RoundTrip, GivesThePictureBackPixelForPixel) {
  const auto& [kind, origin, rle] = GetParam();
  const std::string dir =
      fresh_folder(std::string("round_trip_") + kind.name + "_" + origin.name + (rle ? "_rle" : "_raw"));
  const Picture picture = test_picture(kind.channels);
  write_png(dir + "/in.png", picture);

  std::vector<std::string> arguments = {dir + "/in.png", dir + "/mid.tga"};
  if (rle) arguments.push_back("--rle");
  if (origin.option != nullptr) arguments.insert(arguments.end(), {"--origin", origin.option});
  const tgacheck_test::Run to_targa = run_tgaconvert(arguments);
  ASSERT_EQ(to_targa.status, 0) << to_targa.err;
  EXPECT_EQ(to_targa.out + to_targa.err, "");

  const Bytes file = read_file(dir + "/mid.tga");
  ASSERT_GE(file.size(), 18u);
  EXPECT_EQ(file[2], kind.image_type + (rle ? 8 : 0));
  EXPECT_EQ(file[16], kind.depth);
  EXPECT_EQ(file[17], kind.alpha_bits | (origin.top ? 0x20 : 0x00));
  const Picture read = read_targa_rgba(dir + "/mid.tga");
  ASSERT_EQ(read.width, picture.width);
  ASSERT_EQ(read.height, picture.height);
  EXPECT_EQ(read.pixels, as_rgba(picture));

  const tgacheck_test::Run to_png = run_tgaconvert({dir + "/mid.tga", dir + "/out.png"});
  ASSERT_EQ(to_png.status, 0) << to_png.err;
  const Picture back = read_png(dir + "/out.png");
  EXPECT_EQ(back.width, picture.width);
  EXPECT_EQ(back.height, picture.height);
  EXPECT_EQ(back.channels, picture.channels);
  EXPECT_EQ(back.pixels, picture.pixels);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RoundTrip,
                         testing::Combine(testing::ValuesIn(kinds), testing::ValuesIn(origins), testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                  (std::get<2>(info.param) ? "_rle" : "_raw");
                         });

// Targa to PNG, for files of every kind the reader reads: the PNG holds the
// reader's pixels, in the file's own channels: grey for grey-scale, alpha
// where the file says it has alpha, a colour map applied.
void expect_png_holds_the_readers_pixels(const std::string& tga, const std::string& png_path) {
  const tgacheck_test::Run run = run_tgaconvert({tga, png_path});
  ASSERT_EQ(run.status, 0) << tga << ": " << run.err;
  targa::Decoder decoder;
  targa::Info info;
  ASSERT_EQ(decoder.set_file(tga.c_str()), targa::Result::ok) << tga;
  ASSERT_EQ(decoder.info(info), targa::Result::ok) << decoder.reason();
  const targa::PixelFormat own = info.pixel_format();
  const bool grey = own == targa::PixelFormat::grey || own == targa::PixelFormat::grey_alpha ||
                    own == targa::PixelFormat::grey_alpha_premultiplied;
  const bool alpha = info.alpha != TARGA_ALPHA_NONE;
  const Picture png = read_png(png_path);
  EXPECT_EQ(png.channels, (grey ? 1 : 3) + (alpha ? 1 : 0)) << tga;
  // A PNG's alpha is straight, as RGBA's is: a premultiplied file's colours
  // come divided out.
  const Picture rgba = read_targa_rgba(tga);
  ASSERT_EQ(png.width, rgba.width) << tga;
  ASSERT_EQ(png.height, rgba.height) << tga;
  Bytes expected = as_rgba(png);
  EXPECT_EQ(expected, rgba.pixels) << tga;
}

TEST(TargaToPng, EveryConformanceImageHoldsTheReadersPixels) {
  const std::string dir = fresh_folder("suite_png");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TGA_SUITE_DIR)) {
    if (entry.path().extension() != ".tga") continue;
    ++files;
    expect_png_holds_the_readers_pixels(entry.path().string(), dir + "/" + entry.path().stem().string() + ".png");
  }
  EXPECT_GT(files, 10);
}

// Byte-built kinds the suite lacks: a colour map with alpha in its 32-bit
// entries, 16-bit pixels with an alpha bit, a top-right origin, grey and
// alpha run-length encoded.
TEST(TargaToPng, EveryKindOfFileHoldsTheReadersPixels) {
  const std::string dir = fresh_folder("kinds_png");
  Header mapped = Header::colour_mapped(1, 2, 2);
  mapped.colour_map_length = 3;
  mapped.colour_map_bits = 32;
  mapped.descriptor = 8;
  Header sixteen;
  sixteen.bits_per_pixel = 16;
  sixteen.descriptor = 1;
  Header top_right;
  top_right.descriptor = 0x30;
  Header grey_alpha_rle;
  grey_alpha_rle.image_type = 11;
  grey_alpha_rle.bits_per_pixel = 16;
  grey_alpha_rle.descriptor = 8;
  Header premultiplied;
  premultiplied.bits_per_pixel = 32;
  premultiplied.descriptor = 8;
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"mapped_alpha", targa(mapped, {{1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255}, {0, 1, 2, 1}})},
      {"sixteen_alpha_bit", targa(sixteen, {{0x00, 0x80, 0xff, 0x7f, 0x1f, 0x80, 0xe0, 0x03}})},
      {"top_right", targa(top_right, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}})},
      {"grey_alpha_rle", targa(grey_alpha_rle, {{0x81, 10, 20, 0x01, 30, 40, 50, 60}})},
      // Premultiplied (attribute type 4): the PNG gets straight colours.
      {"premultiplied", tgacheck_test::with_extension(targa(premultiplied, {{40, 60, 100, 128, 10, 20, 30, 255,
                                                                              0, 0, 0, 0, 64, 32, 16, 64}}),
                                                      4)},
  };
  for (const auto& [name, bytes] : files) {
    const std::string tga = targa_test::write_file(std::string("kinds_png_") + name + ".tga", bytes);
    expect_png_holds_the_readers_pixels(tga, dir + "/" + name + ".png");
  }
}

const std::string convert_tool = IMAGEMAGICK_CONVERT;

// BMP input, made by ImageMagick from a PNG: a BMP is lossless, so the
// Targa file holds the PNG's picture. (JPEG input is compared with what
// Pillow reads, in codecs_test.py.)
struct OtherInputCase {
  const char* name;
  const char* options;  // ImageMagick's, for the file it writes
  const char* extension;
  int channels;         // of the picture given to ImageMagick
  std::uint8_t image_type;
  std::uint8_t depth;
};

const OtherInputCase other_inputs[] = {
    {"bmp_rgb", "-type TrueColor", ".bmp", 3, 2, 24},
    {"bmp_rgba", "-type TrueColorAlpha -define bmp:format=bmp4", ".bmp", 4, 2, 32},
};

std::ostream& operator<<(std::ostream& out, const OtherInputCase& c) { return out << c.name; }

class OtherInput : public testing::TestWithParam<OtherInputCase> {};

TEST_P(OtherInput, BecomesATargaFileOfItsPicture) {
  ASSERT_FALSE(convert_tool.empty() || convert_tool.find("NOTFOUND") != std::string::npos)
      << "ImageMagick's convert was not found when the build was configured";
  const OtherInputCase& c = GetParam();
  const std::string dir = fresh_folder(std::string("other_input_") + c.name);
  const Picture picture = test_picture(c.channels);
  write_png(dir + "/source.png", picture);
  const std::string input = dir + "/in" + c.extension;
  const std::string make = targa_test::quoted(convert_tool) + " " + targa_test::quoted(dir + "/source.png") + " " +
                           c.options + " " + targa_test::quoted(input);
  ASSERT_EQ(std::system(make.c_str()), 0) << make;

  const tgacheck_test::Run run = run_tgaconvert({input, dir + "/out.tga"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes file = read_file(dir + "/out.tga");
  ASSERT_GE(file.size(), 18u);
  EXPECT_EQ(file[2], c.image_type);
  EXPECT_EQ(file[16], c.depth);
  const Picture read = read_targa_rgba(dir + "/out.tga");
  EXPECT_EQ(read.pixels, as_rgba(picture));
}

INSTANTIATE_TEST_SUITE_P(Files, OtherInput, testing::ValuesIn(other_inputs),
                         [](const auto& info) { return std::string(info.param.name); });

// --kind: grey from colour is ITU-R 601-2 luma, rounded, as Pillow's "L"
// gives it (these values are Pillow 9.4's); alpha is dropped, or added
// opaque; grey becomes red, green and blue alike.
struct KindConversion {
  const char* name;
  int channels;  // of the PNG given
  Bytes pixels;  // eight of them
  const char* kind;
  std::uint8_t depth;  // of the Targa file
  Bytes expected;      // RGBA, as the reader reads the file
};

std::ostream& operator<<(std::ostream& out, const KindConversion& c) { return out << c.name; }

Bytes rgba_of_grey(const Bytes& grey, const Bytes& alpha = {}) {
  Bytes out;
  for (std::size_t i = 0; i < grey.size(); ++i) {
    out.insert(out.end(), {grey[i], grey[i], grey[i], alpha.empty() ? std::uint8_t{255} : alpha[i]});
  }
  return out;
}

const Bytes eight_colours = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 200, 30, 1, 2, 3, 128, 128, 128, 255, 255, 255, 100, 50, 200};
const Bytes their_luma = {76, 150, 29, 124, 2, 128, 255, 82};
const Bytes eight_alphas = {0, 1, 2, 127, 128, 200, 254, 255};

Bytes with_alpha(const Bytes& rgb, const Bytes& alpha) {
  Bytes out;
  for (std::size_t i = 0; i < alpha.size(); ++i) {
    out.insert(out.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], alpha[i]});
  }
  return out;
}

Bytes grey_with_alpha(const Bytes& grey, const Bytes& alpha) {
  Bytes out;
  for (std::size_t i = 0; i < grey.size(); ++i) out.insert(out.end(), {grey[i], alpha[i]});
  return out;
}

const KindConversion kind_conversions[] = {
    {"rgb_to_grey", 3, eight_colours, "grey", 8, rgba_of_grey(their_luma)},
    {"rgba_to_grey_alpha", 4, with_alpha(eight_colours, eight_alphas), "grey-alpha", 16,
     rgba_of_grey(their_luma, eight_alphas)},
    {"rgba_to_grey", 4, with_alpha(eight_colours, eight_alphas), "grey", 8, rgba_of_grey(their_luma)},
    {"rgba_to_rgb", 4, with_alpha(eight_colours, eight_alphas), "rgb", 24, with_alpha(eight_colours, Bytes(8, 255))},
    {"rgb_to_rgba", 3, eight_colours, "rgba", 32, with_alpha(eight_colours, Bytes(8, 255))},
    {"grey_to_rgb", 1, their_luma, "rgb", 24, rgba_of_grey(their_luma)},
    {"grey_alpha_to_rgba", 2, grey_with_alpha(their_luma, eight_alphas), "rgba", 32,
     rgba_of_grey(their_luma, eight_alphas)},
    {"grey_alpha_to_grey", 2, grey_with_alpha(their_luma, eight_alphas), "grey", 8, rgba_of_grey(their_luma)},
};

class Kind : public testing::TestWithParam<KindConversion> {};

TEST_P(Kind, WritesTheKindAskedFor) {
  const KindConversion& c = GetParam();
  const std::string dir = fresh_folder(std::string("kind_") + c.name);
  write_png(dir + "/in.png", Picture{8, 1, c.channels, c.pixels});
  const tgacheck_test::Run run = run_tgaconvert({"--kind", c.kind, dir + "/in.png", dir + "/out.tga"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes file = read_file(dir + "/out.tga");
  ASSERT_GE(file.size(), 18u);
  EXPECT_EQ(file[16], c.depth);
  EXPECT_EQ(read_targa_rgba(dir + "/out.tga").pixels, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Conversions, Kind, testing::ValuesIn(kind_conversions),
                         [](const auto& info) { return std::string(info.param.name); });

// - is standard input and standard output: the bytes through a pipe are
// those of the files by name, a Targa file unless --to png says otherwise.
TEST(StandardStreams, GiveTheBytesOfTheFilesByName) {
  const std::string dir = fresh_folder("standard_streams");
  write_png(dir + "/in.png", test_picture(4));
  ASSERT_EQ(run_tgaconvert({dir + "/in.png", dir + "/by_name.tga", "--rle"}).status, 0);
  ASSERT_EQ(run_tgaconvert({dir + "/by_name.tga", dir + "/by_name.png"}).status, 0);

  tgacheck_test::RunWith with;
  with.pipe = true;
  with.input = text_of(read_file(dir + "/in.png"));
  const tgacheck_test::Run to_targa = run_tgaconvert({"-", "-", "--rle"}, with);
  EXPECT_EQ(to_targa.status, 0) << to_targa.err;
  EXPECT_EQ(to_targa.err, "");
  EXPECT_EQ(to_targa.out, text_of(read_file(dir + "/by_name.tga")));

  with.input = to_targa.out;
  const tgacheck_test::Run to_png = run_tgaconvert({"--to", "png", "-", "-"}, with);
  EXPECT_EQ(to_png.status, 0) << to_png.err;
  EXPECT_EQ(to_png.out, text_of(read_file(dir + "/by_name.png")));

  // --to outweighs the name.
  ASSERT_EQ(run_tgaconvert({"--to=tga", dir + "/in.png", dir + "/named.png"}).status, 0);
  const Bytes named = read_file(dir + "/named.png");
  ASSERT_GE(named.size(), 18u);
  EXPECT_EQ(named[2], 2);  // uncompressed true colour
  EXPECT_EQ(read_targa_rgba(dir + "/named.png").pixels, as_rgba(test_picture(4)));
}

// A Targa file to a Targa file whose rows go in the order the input stores
// them: the rows go from the decoder to the encoder a band at a time, so
// that memory stays far below the picture's, whatever the conversion. Each
// input is 16384 x 8192 pixels in runs of 1 to 128 (some 8 MB of packets;
// 128 MiB decoded in grey, 384 MiB and more in colour), and the output must
// hold the input's pixels as the decoder reads both in the output's format.
struct StreamCase {
  const char* name;
  std::uint8_t depth;       // of the input, run-length true colour
  std::uint8_t descriptor;  // of the input: its alpha bits and origin
  std::vector<std::string> options;
  targa::PixelFormat compared;  // the output's pixels, as decoded
  std::uint8_t written_depth;
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.name; }

const StreamCase stream_cases[] = {
    {"same_kind", 24, 0, {"--rle"}, targa::PixelFormat::rgb, 24},
    {"top_left_kept", 32, 0x28, {"--rle", "--origin", "top"}, targa::PixelFormat::rgba, 32},
    {"grey_from_colour", 24, 0, {"--rle", "--kind", "grey"}, targa::PixelFormat::grey, 8},
    // Alpha 0 in every pixel: zero-is-opaque reads the picture as opaque, and
    // it is written without alpha.
    {"alpha_zero_read_as_opaque", 32, 8, {"--rle", "--alpha", "zero-is-opaque"}, targa::PixelFormat::rgb, 24},
};

// Runs of 1 to 128 pixels whose colours differ; alpha 0 in 32-bit ones.
Bytes runs_file(int width, int height, std::uint8_t depth, std::uint8_t descriptor) {
  Header h;
  h.image_type = 10;
  h.width = static_cast<std::uint16_t>(width);
  h.height = static_cast<std::uint16_t>(height);
  h.bits_per_pixel = depth;
  h.descriptor = descriptor;
  Bytes packets;
  const std::uint64_t pixels = std::uint64_t(width) * height;
  std::uint32_t value = 12345;
  for (std::uint64_t done = 0; done < pixels;) {
    value = value * 1103515245u + 12345u;
    const std::uint64_t run = std::min<std::uint64_t>(pixels - done, 1 + (value >> 16) % 128);
    packets.insert(packets.end(), {static_cast<std::uint8_t>(0x80 | (run - 1)), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
    if (depth == 32) packets.push_back(0);
    done += run;
  }
  return targa(h, {packets});
}

// Both files' rows, a band at a time, in `format`: equal band by band.
void expect_same_rows(const std::string& a, const std::string& b, targa::PixelFormat format) {
  targa::Decoder one;
  targa::Decoder other;
  ASSERT_EQ(one.set_file(a.c_str()), targa::Result::ok);
  ASSERT_EQ(other.set_file(b.c_str()), targa::Result::ok);
  targa::Info info;
  ASSERT_EQ(one.info(info), targa::Result::ok) << one.reason();
  const std::size_t stride = static_cast<std::size_t>(info.width) * targa::bytes_per_pixel(format);
  Bytes rows_a(stride * 64);
  Bytes rows_b(stride * 64);
  for (int rows = 0;;) {
    int first_a = 0, count_a = 0, first_b = 0, count_b = 0;
    ASSERT_EQ(one.decode_rows(format, rows_a.data(), stride, 64, first_a, count_a), targa::Result::ok) << one.reason();
    ASSERT_EQ(other.decode_rows(format, rows_b.data(), stride, 64, first_b, count_b), targa::Result::ok)
        << other.reason();
    ASSERT_EQ(first_a, first_b);
    ASSERT_EQ(count_a, count_b);
    if (count_a == 0) break;
    ASSERT_TRUE(std::equal(rows_a.begin(), rows_a.begin() + stride * count_a, rows_b.begin())) << "rows from " << rows;
    rows += count_a;
  }
}

class Streamed : public testing::TestWithParam<StreamCase> {};

TEST_P(Streamed, TakesABandOfMemoryAndGivesTheInputsPixels) {
  const StreamCase& c = GetParam();
  const std::string dir = fresh_folder(std::string("streamed_") + c.name);
  const std::string in = dir + "/in.tga";
  const std::string out = dir + "/out.tga";
  {
    // Dropped before the run, whose count of memory starts from this
    // process's.
    const Bytes file = runs_file(16384, 8192, c.depth, c.descriptor);
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  }
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {in, out});
  const tgacheck_test::Run run = run_tgaconvert(arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  // The picture decoded whole would take 128 MiB at the least.
  EXPECT_LT(run.max_resident_kib, 64L << 10) << "the picture was held whole";
  const Bytes head = read_file_head(out);
  ASSERT_EQ(head.size(), 18u);
  EXPECT_EQ(head[16], c.written_depth);
  EXPECT_EQ(head[17] & 0x20, c.descriptor & 0x20) << "the origin";
  expect_same_rows(in, out, c.compared);
}

INSTANTIATE_TEST_SUITE_P(Conversions, Streamed, testing::ValuesIn(stream_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The output is whole or absent: when the input cannot be read nothing is
// written, and an old file under the name stays as it was; when the output
// cannot be put in place, no file and no temporary one is left.
TEST(FailedOutput, LeavesNoFileAndAnOldFileAsItWas) {
  const std::string dir = fresh_folder("failed_output");
  write_png(dir + "/in.png", test_picture(3));
  const std::string bad = targa_test::write_file("failed_output_bad.tga", repeat(0, 10));
  for (const char* name : {"old.tga", "old.png"}) {
    const std::string old = dir + "/" + name;
    std::ofstream(old) << "an older file";
    const tgacheck_test::Run run = run_tgaconvert({"-y", bad, old});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(text_of(read_file(old)), "an older file");
  }
  // A folder in the way: the file is written, and cannot be renamed over it.
  std::filesystem::create_directories(dir + "/folder.tga");
  std::filesystem::create_directories(dir + "/folder.png");
  for (const char* name : {"folder.tga", "folder.png"}) {
    const tgacheck_test::Run run = run_tgaconvert({dir + "/in.png", dir + "/" + name});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("tgaconvert: " + dir + "/" + name + " cannot be written: ", 0), 0u) << run.err;
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/" + name));
  }
  const tgacheck_test::Run nowhere = run_tgaconvert({dir + "/in.png", dir + "/missing/out.tga"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.err.find("No such file or directory"), std::string::npos) << nowhere.err;
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"folder.png", "folder.tga", "in.png", "old.png", "old.tga"}));
}

// Inputs that cannot be read: exit 1, the input's name and the reason on
// standard error, nothing on standard output, and no output file.
struct UnreadableCase {
  const char* name;
  Bytes bytes;          // written to the input file, unless `path` is given
  const char* path;     // relative to the case's folder
  std::vector<std::string> options;
  const char* reason;   // after "tgaconvert: IN: "
};

std::ostream& operator<<(std::ostream& out, const UnreadableCase& c) { return out << c.name; }

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

const UnreadableCase unreadable[] = {
    {"missing", {}, "missing.tga", {}, "cannot be opened: No such file or directory"},
    {"folder", {}, ".", {}, "cannot be read: Is a directory"},
    {"short_targa", repeat(0, 10), nullptr, {}, "the file is 10 bytes, shorter than the 18-byte header"},
    {"tiff", bytes_of(std::string("II*\0\x08\0\0\0", 8)), nullptr, {}, "not a Targa file: it starts like a TIFF image"},
    {"gif", bytes_of("GIF89a\x01\x00\x01\x00"), nullptr, {}, "cannot be read as a GIF image: "},
    {"text", bytes_of("hello, world\n"), nullptr, {}, "not a Targa file: it starts like text"},
    {"broken_png", bytes_of("\x89PNG\r\n\x1a\nnot a chunk"), nullptr, {}, "cannot be read as a PNG image: "},
    {"targa_over_the_limit", targa(Header{}, {repeat(1, 12)}), nullptr, {"--max-pixels", "3"},
     "2 x 2 is 4 pixels, more than the 3 allowed"},
};

class Unreadable : public testing::TestWithParam<UnreadableCase> {};

TEST_P(Unreadable, ExitsWithOneAndTheReason) {
  const UnreadableCase& c = GetParam();
  const std::string dir = fresh_folder(std::string("unreadable_") + c.name);
  const std::string input = c.path != nullptr ? dir + "/" + c.path : dir + "/in.data";
  if (c.path == nullptr) std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {input, dir + "/out.tga"});
  const tgacheck_test::Run run = run_tgaconvert(arguments);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("tgaconvert: " + input + ": " + c.reason, 0), 0u) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/out.tga"));
}

INSTANTIATE_TEST_SUITE_P(Inputs, Unreadable, testing::ValuesIn(unreadable),
                         [](const auto& info) { return std::string(info.param.name); });

// The limit holds for a PNG as for a Targa file, before it is decoded.
TEST(Unreadable, PngOverTheLimitIsRefusedBeforeItIsDecoded) {
  const std::string dir = fresh_folder("png_over_the_limit");
  write_png(dir + "/in.png", test_picture(3));
  const tgacheck_test::Run run = run_tgaconvert({"--max-pixels", "34", dir + "/in.png", dir + "/out.tga"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tgaconvert: " + dir + "/in.png: 7 x 5 is 35 pixels, more than the 34 allowed\n");
  EXPECT_EQ(run_tgaconvert({"--max-pixels", "35", dir + "/in.png", dir + "/out.tga"}).status, 0);
}

// Usage errors: exit 2, one line on standard error, the message and where
// the usage is, and nothing read or written. --help and --version:
// standard output, exit 0.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;  // IN stands for a readable PNG, OUT for a file that must not appear
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const UsageCase& c) { return out << c.name; }

const UsageCase usage_cases[] = {
    {"no_arguments", {}, "IN and OUT are both needed"},
    {"only_in", {"IN"}, "IN and OUT are both needed"},
    {"three_names", {"IN", "OUT", "OUT"}, "more than IN and OUT given"},
    {"unknown_option", {"--fast", "IN", "OUT"}, "unknown option --fast"},
    {"kind_unknown", {"--kind", "cmyk", "IN", "OUT"}, "--kind takes rgba, rgb, grey, grey-alpha or indexed"},
    {"kind_without_its_value", {"IN", "OUT", "--kind"}, "--kind needs rgba|rgb|grey|grey-alpha|indexed"},
    {"origin_unknown", {"--origin=left", "IN", "OUT"}, "--origin takes top or bottom"},
    {"to_unknown", {"--to", "jpg", "IN", "OUT"}, "--to takes tga or png"},
    {"flag_with_a_value", {"--rle=yes", "IN", "OUT"}, "unknown option --rle=yes"},
    {"max_pixels_zero", {"--max-pixels", "0", "IN", "OUT"}, "--max-pixels needs a whole number of pixels, 1 or more"},
    {"name_without_a_format", {"IN", "out.jpg"}, "the format of out.jpg is not known from its name"},
    {"rle_for_png", {"--rle", "IN", "out.png"}, "--rle is for Targa output only"},
    {"origin_for_png", {"--to", "png", "--origin", "top", "IN", "OUT"}, "--origin is for Targa output only"},
    {"premultiply_for_png", {"--premultiply", "IN", "out.png"}, "--premultiply is for Targa output only"},
    {"indexed_for_png", {"--kind=indexed", "--to", "png", "IN", "OUT"}, "--kind indexed is for Targa output only"},
    {"premultiply_and_its_inverse", {"--premultiply", "--unpremultiply", "IN", "OUT"},
     "--premultiply and --unpremultiply cannot go together"},
    {"strip_and_keep", {"--strip", "--keep-metadata", "IN", "OUT"}, "--strip and --keep-metadata cannot go together"},
    {"folder_without_files", {"-o", "OUT"}, "-o DIR needs a FILE to convert"},
    {"standard_input_into_a_folder", {"-o", "OUT", "IN", "-"},
     "- (standard input) has no name to give its output in -o DIR"},
    {"jobs_zero", {"-j", "0", "-o", "OUT", "IN"}, "-j needs a whole number of files from 1 to 1024"},
    {"jobs_not_a_number", {"--jobs=many", "-o", "OUT", "IN"}, "-j needs a whole number of files from 1 to 1024"},
    {"letter_unknown", {"-q", "IN", "OUT"}, "unknown option -q"},
    {"letter_without_its_value", {"IN", "-o"}, "-o needs DIR"},
    {"letter_flag_with_more", {"-yes", "IN", "OUT"}, "unknown option -yes"},
};

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, ExitsWithTwoAndTheUsageOnStandardError) {
  const UsageCase& c = GetParam();
  const std::string dir = fresh_folder(std::string("usage_") + c.name);
  write_png(dir + "/in.png", test_picture(3));
  std::vector<std::string> arguments;
  for (const std::string& a : c.arguments) {
    arguments.push_back(a == "IN"        ? dir + "/in.png"
                        : a == "OUT"     ? dir + "/out.tga"
                        : a == "out.png" ? dir + "/out.png"
                                         : a);
  }
  const tgacheck_test::Run run = run_tgaconvert(arguments);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind(std::string("tgaconvert: ") + c.message, 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_TRUE(ends_with(run.err, "; see tgaconvert --help\n")) << run.err;
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"in.png"});
}

INSTANTIATE_TEST_SUITE_P(Arguments, Usage, testing::ValuesIn(usage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Usage, HelpAndVersionGoToStandardOutput) {
  const tgacheck_test::Run help = run_tgaconvert({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: tgaconvert [options] IN OUT\n       tgaconvert [options] -o DIR FILE...\n", 0), 0u)
      << help.out;
  for (const char* option : {"-o, --output-dir DIR", "-y, --overwrite", "-j, --jobs N", "--rle", "--raw",
                             "--origin top|bottom", "--kind rgba|rgb|grey|grey-alpha|indexed", "--to tga|png",
                             "--flip-vertical", "--flip-horizontal", "--premultiply", "--unpremultiply",
                             "--max-pixels N", "--alpha file|stored|zero-is-opaque", "--author TEXT",
                             "--comment TEXT", "--software TEXT", "--strip", "--keep-metadata", "--version"}) {
    EXPECT_NE(help.out.find(std::string("  ") + option), std::string::npos) << option;
  }
  const tgacheck_test::Run version = run_tgaconvert({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tgaconvert ") + targa_version_string() + "\n");
  EXPECT_EQ(version.err, "");
}

}  // namespace
