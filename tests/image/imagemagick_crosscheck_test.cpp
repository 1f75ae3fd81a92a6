// Cross-checks the loader against an independent encoder and decoder:
// ImageMagick writes a picture in each supported Targa form, then decodes the
// same file itself, and every pixel the loader produces must match it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "imagemagick_pictures.h"
#include "targa_bytes.h"
#include "targa_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string convert_tool = IMAGEMAGICK_CONVERT;

using Size = targa_test::PictureSize;
using Variant = targa_test::TargaForm;
using targa_test::quoted;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class ImageMagickCrossCheck : public testing::TestWithParam<std::tuple<Variant, Size>> {};

TEST_P(ImageMagickCrossCheck, EveryPixelMatchesImageMagicksDecoding) {
  ASSERT_FALSE(convert_tool.empty()) << "ImageMagick's convert was not found when the build was configured";
  const auto& [variant, size] = GetParam();
  const std::string stem = std::string(variant.name) + "_" + std::to_string(size.width) + "x" +
                           std::to_string(size.height);
  const std::string source = targa_test::write_source_picture(stem + ".pam", size, variant.colour_mapped);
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
                         testing::Combine(testing::ValuesIn(targa_test::imagemagick_forms),
                                          testing::ValuesIn(targa_test::picture_sizes)),
                         [](const auto& info) {
                           const Size size = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_" + std::to_string(size.width) + "x" +
                                  std::to_string(size.height);
                         });

}  // namespace
