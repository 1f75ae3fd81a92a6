// Cross-checks the loader against an independent encoder and decoder:
// ImageMagick writes a picture in each supported Targa form, then decodes the
// same file itself, and every pixel the loader produces must match it. The
// other way round, ImageMagick must decode every form write_targa writes to
// the pixels it was given.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "targa_bytes.h"
#include "targa_image.h"
#include "targa_packets.h"
#include "targa_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string convert_tool = IMAGEMAGICK_CONVERT;

struct Size {
  int width;
  int height;
};

struct Variant {
  const char* name;
  const char* options;  // ImageMagick options that choose the Targa form
  int image_type;
  int bits_per_pixel;
  bool colour_mapped;
  bool has_image_id;
};

const Variant variants[] = {
    {"type_2_24_bit", "-alpha off -type TrueColor -compress None", 2, 24, false, false},
    {"type_2_32_bit", "-type TrueColorAlpha -compress None", 2, 32, false, false},
    {"type_10_24_bit", "-alpha off -type TrueColor -compress RLE", 10, 24, false, false},
    {"type_10_32_bit", "-type TrueColorAlpha -compress RLE", 10, 32, false, false},
    {"type_1_256_colours", "-alpha off -type Palette -compress None", 1, 8, true, false},
    {"type_9_256_colours", "-alpha off -type Palette -compress RLE", 9, 8, true, false},
    // ImageMagick writes an image's comment as the Targa image ID.
    {"type_10_top_left_origin", "-alpha off -type TrueColor -compress RLE -orient TopLeft", 10, 24, false, false},
    {"type_10_with_image_id", "-alpha off -type TrueColor -compress RLE -set comment cross-checked", 10, 24, false,
     true},
};

// Odd sizes, each of at least 256 pixels so that a colour-mapped picture
// can use all 256 entries of its map.
const Size sizes[] = {{37, 23}, {5, 130}, {301, 1}};

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The source picture, written as a PAM file for ImageMagick to encode. For a
// colour-mapped form it uses exactly 256 colours, so ImageMagick writes a
// 256-entry map; otherwise it is noise in every channel, alpha included, so
// that run-length packets of both kinds occur.
std::string write_source(const std::string& name, Size size, bool colour_mapped) {
  std::mt19937 noise(12345);
  std::string pam = "P7\nWIDTH " + std::to_string(size.width) + "\nHEIGHT " + std::to_string(size.height) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  const int pixels = size.width * size.height;
  std::uint32_t value = 0;
  for (int p = 0; p < pixels; ++p) {
    std::uint8_t rgba[4];
    if (colour_mapped) {
      const unsigned entry = p < 256 ? static_cast<unsigned>(p) : noise() % 256;
      rgba[0] = static_cast<std::uint8_t>(entry);
      rgba[1] = static_cast<std::uint8_t>(entry * 37);
      rgba[2] = static_cast<std::uint8_t>(entry * 101);
      rgba[3] = 255;
    } else {
      // About a third of the pixels repeat the one before, making runs.
      if (p == 0 || noise() % 3 != 0) value = static_cast<std::uint32_t>(noise());
      for (int c = 0; c < 4; ++c) rgba[c] = static_cast<std::uint8_t>(value >> (8 * c));
    }
    pam.append(reinterpret_cast<const char*>(rgba), 4);
  }
  return targa_test::write_file(name,
                                Bytes(reinterpret_cast<const std::uint8_t*>(pam.data()),
                                      reinterpret_cast<const std::uint8_t*>(pam.data()) + pam.size()));
}

void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

class ImageMagickCrossCheck : public testing::TestWithParam<std::tuple<Variant, Size>> {};

TEST_P(ImageMagickCrossCheck, EveryPixelMatchesImageMagicksDecoding) {
  ASSERT_FALSE(convert_tool.empty()) << "ImageMagick's convert was not found when the build was configured";
  const auto& [variant, size] = GetParam();
  const std::string stem = std::string(variant.name) + "_" + std::to_string(size.width) + "x" +
                           std::to_string(size.height);
  const std::string source = write_source(stem + ".pam", size, variant.colour_mapped);
  const std::string tga = targa_test::scratch_dir() + "/" + stem + ".tga";
  const std::string rgba = targa_test::scratch_dir() + "/" + stem + ".rgba";
  ASSERT_NO_FATAL_FAILURE(run(quoted(convert_tool) + " " + quoted(source) + " " + variant.options + " " + quoted(tga)));
  ASSERT_NO_FATAL_FAILURE(run(quoted(convert_tool) + " " + quoted(tga) + " -auto-orient -depth 8 rgba:" + quoted(rgba)));

  // Make sure ImageMagick wrote the intended form, so that the check is not
  // quietly made against another one.
  const Bytes file = read_file(tga);
  ASSERT_GE(file.size(), 18u);
  ASSERT_EQ(file[2], variant.image_type);
  ASSERT_EQ(file[16], variant.bits_per_pixel);
  ASSERT_EQ(file[1], variant.colour_mapped ? 1 : 0);
  if (variant.colour_mapped) {
    ASSERT_EQ(file[5] | file[6] << 8, 256);
  }
  ASSERT_EQ(file[0] != 0, variant.has_image_id);

  TargaImage image;
  ASSERT_EQ(image.load(tga.c_str()), static_cast<int>(TargaResult::ok));
  ASSERT_EQ(image.width(), size.width);
  ASSERT_EQ(image.height(), size.height);
  ASSERT_EQ(image.bits_per_pixel(), variant.bits_per_pixel);
  // Auto-oriented, ImageMagick hands out the top row first; the loader keeps
  // the rows in file order, which a bottom-left origin makes bottom first.
  const bool top_left_origin = file[17] & 0x20;
  if (!top_left_origin) image.flip_vertical();

  const Bytes expected = read_file(rgba);
  const std::size_t pixels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
  ASSERT_EQ(expected.size(), pixels * 4);
  Bytes decoded;
  decoded.reserve(pixels * 4);
  for (std::size_t p = 0; p < pixels; ++p) {
    if (variant.colour_mapped) {
      const std::uint8_t* entry = image.palette() + 3 * image.pixels()[p];
      decoded.insert(decoded.end(), {entry[0], entry[1], entry[2], 255});
    } else {
      const std::size_t bytes = static_cast<std::size_t>(variant.bits_per_pixel / 8);
      const std::uint8_t* pixel = image.pixels() + p * bytes;
      decoded.insert(decoded.end(), {pixel[0], pixel[1], pixel[2], bytes == 4 ? pixel[3] : std::uint8_t{255}});
    }
  }
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    ASSERT_EQ(decoded[i], expected[i]) << "pixel " << i / 4 << ", channel " << i % 4;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ImageMagickCrossCheck,
                         testing::Combine(testing::ValuesIn(variants), testing::ValuesIn(sizes)),
                         [](const auto& info) {
                           const Size size = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_" + std::to_string(size.width) + "x" +
                                  std::to_string(size.height);
                         });

struct WrittenForm {
  const char* name;
  bool run_length;
  int bits_per_pixel;
  const char* image_id;
};

const WrittenForm written_forms[] = {
    {"type_2_24_bit", false, 24, ""},
    {"type_2_32_bit", false, 32, ""},
    {"type_10_24_bit", true, 24, ""},
    {"type_10_32_bit", true, 32, ""},
    {"type_10_32_bit_with_image_id", true, 32, "read by ImageMagick"},
};

const Size written_sizes[] = {{1, 1}, {1, 9}, {9, 1}, {129, 3}, {37, 23}};

void PrintTo(const WrittenForm& form, std::ostream* out) { *out << form.name; }
void PrintTo(const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }

class ImageMagickReadsTheWriter : public testing::TestWithParam<std::tuple<WrittenForm, Size>> {};

TEST_P(ImageMagickReadsTheWriter, DecodesThePixelsThatWereWritten) {
  ASSERT_FALSE(convert_tool.empty()) << "ImageMagick's convert was not found when the build was configured";
  const auto& [form, size] = GetParam();
  const std::string stem = std::string("written_") + form.name + "_" + std::to_string(size.width) + "x" +
                           std::to_string(size.height);
  const std::string tga = targa_test::scratch_dir() + "/" + stem + ".tga";
  const std::string rgba = targa_test::scratch_dir() + "/" + stem + ".rgba";
  const int bytes_per_pixel = form.bits_per_pixel / 8;
  const Bytes pixels = targa_test::runs_picture(size.width, size.height, bytes_per_pixel, 11);
  TargaWriteOptions options;
  options.run_length = form.run_length;
  options.image_id = form.image_id;
  std::string message;
  ASSERT_EQ(write_targa(tga, {size.width, size.height, form.bits_per_pixel, pixels.data()}, options, &message),
            TargaWriteResult::ok)
      << message;
  ASSERT_NO_FATAL_FAILURE(run(quoted(convert_tool) + " " + quoted(tga) + " -auto-orient -depth 8 rgba:" + quoted(rgba)));

  // ImageMagick hands out the top row first; the writer was given the bottom
  // row first.
  const Bytes decoded = read_file(rgba);
  const std::size_t count = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
  ASSERT_EQ(decoded.size(), count * 4);
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t x = p % static_cast<std::size_t>(size.width), y = p / static_cast<std::size_t>(size.width);
    const std::size_t source_row = static_cast<std::size_t>(size.height) - 1 - y;
    const std::uint8_t* given =
        &pixels[(source_row * static_cast<std::size_t>(size.width) + x) * static_cast<std::size_t>(bytes_per_pixel)];
    const std::uint8_t alpha = bytes_per_pixel == 4 ? given[3] : std::uint8_t{255};
    const Bytes expected{given[0], given[1], given[2], alpha};
    ASSERT_EQ(Bytes(decoded.begin() + static_cast<std::ptrdiff_t>(p * 4),
                    decoded.begin() + static_cast<std::ptrdiff_t>(p * 4 + 4)),
              expected)
        << "pixel " << x << ", " << y << " from the top";
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ImageMagickReadsTheWriter,
                         testing::Combine(testing::ValuesIn(written_forms), testing::ValuesIn(written_sizes)),
                         [](const auto& info) {
                           const Size size = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_" + std::to_string(size.width) + "x" +
                                  std::to_string(size.height);
                         });

}  // namespace
