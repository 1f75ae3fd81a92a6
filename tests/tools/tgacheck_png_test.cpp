// Tests of tgacheck --png: the PNG, read back with stb_image, holds the
// loader's pixels turned the way the file means them to be seen (rows
// reversed for a bottom origin, columns for a right origin, colour map
// applied); it agrees with ImageMagick's decoding of the same Targa files;
// and a refused file or a failed write leaves no PNG, half or whole.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "imagemagick_pictures.h"
#include "targa_bytes.h"
#include <targa/image.h>
#include "tgacheck_runner.h"

using targa::TargaImage;
using targa::TargaResult;

namespace {

using targa_test::Bytes;
using targa_test::Header;
using targa_test::repeat;
using targa_test::targa;
using tgacheck_test::run_tgacheck;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Png {
  int width = 0;
  int height = 0;
  int channels = 0;
  Bytes pixels;
};

// The PNG as stb_image reads it, in its own channel count.
Png read_png(const std::string& path) {
  Png png;
  stbi_uc* data = stbi_load(path.c_str(), &png.width, &png.height, &png.channels, 0);
  if (data == nullptr) return png;
  png.pixels.assign(data, data + static_cast<std::size_t>(png.width) * png.height * png.channels);
  stbi_image_free(data);
  return png;
}

// Every pixel different, so that any row or column out of place shows.
Bytes counting(std::size_t count, std::uint8_t first = 1) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + 7 * i);
  return bytes;
}

Header sized(std::uint8_t type, std::uint8_t bits, std::uint8_t descriptor) {
  Header h = (type == 1 || type == 9) ? Header::colour_mapped(type, 3, 2) : Header{};
  h.image_type = type;
  h.width = 3;
  h.height = 2;
  h.bits_per_pixel = bits;
  h.descriptor = descriptor;
  return h;
}

const Bytes colour_map = targa_test::test_colour_map();

struct PngCase {
  const char* name;
  Bytes file;
  int channels;
};

std::ostream& operator<<(std::ostream& out, const PngCase& c) { return out << c.name; }

class PngOutput : public testing::TestWithParam<PngCase> {};

TEST_P(PngOutput, HoldsTheLoadersPixelsTurnedAsTheFileMeansThem) {
  const PngCase& c = GetParam();
  const std::string tga = targa_test::write_file(std::string(c.name) + ".tga", c.file);
  const std::string png_path = targa_test::scratch_dir() + "/" + c.name + ".png";
  const tgacheck_test::Run run = run_tgacheck({"--png", png_path, tga});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  TargaImage image;
  ASSERT_EQ(image.load(tga.c_str()), static_cast<int>(TargaResult::ok));
  const Png png = read_png(png_path);
  ASSERT_EQ(png.width, image.width());
  ASSERT_EQ(png.height, image.height());
  ASSERT_EQ(png.channels, c.channels);

  const bool from_top = image.header().top_to_bottom();
  const bool from_right = image.header().right_to_left();
  const bool mapped = image.header().colour_mapped_type();
  const int stored = mapped ? 1 : c.channels;
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      const int row = from_top ? y : png.height - 1 - y;
      const int column = from_right ? png.width - 1 - x : x;
      const std::uint8_t* expected = image.pixels() + (row * image.width() + column) * stored;
      if (mapped) expected = image.palette() + 3 * expected[0];
      const std::uint8_t* got = png.pixels.data() + (y * png.width + x) * c.channels;
      for (int channel = 0; channel < c.channels; ++channel) {
        ASSERT_EQ(got[channel], expected[channel]) << "x " << x << ", y " << y << ", channel " << channel;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PngOutput,
    testing::Values(PngCase{"bottom_left_24_bit", targa(sized(2, 24, 0), {counting(18)}), 3},
                    PngCase{"bottom_left_32_bit", targa(sized(2, 32, 8), {counting(24)}), 4},
                    PngCase{"top_left_24_bit", targa(sized(2, 24, 32), {counting(18)}), 3},
                    PngCase{"top_left_32_bit_without_alpha_bits", targa(sized(2, 32, 32), {counting(24)}), 4},
                    PngCase{"bottom_right_24_bit", targa(sized(2, 24, 16), {counting(18)}), 3},
                    PngCase{"bottom_right_32_bit", targa(sized(2, 32, 24), {counting(24)}), 4},
                    PngCase{"run_length_24_bit", targa(sized(10, 24, 0), {{0x81, 1, 2, 3}, {0x03}, counting(12)}), 3},
                    PngCase{"colour_mapped", targa(sized(1, 8, 0), {colour_map, {0, 40, 80, 120, 160, 255}}), 3},
                    PngCase{"run_length_colour_mapped_bottom_right",
                            targa(sized(9, 8, 16), {colour_map, {0x82, 9, 0x02, 1, 2, 3}}), 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder of its own, to see that no temporary file is left in it.
std::string fresh_folder(const std::string& name) {
  const std::string dir = targa_test::scratch_dir() + "/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}

std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PngWrite, ReplacesTheFileWholeAndLeavesNothingElseBehind) {
  const std::string dir = fresh_folder("png_replaces");
  const std::string tga = dir + "/in.tga";
  const Bytes file = targa(sized(2, 24, 0), {counting(18)});
  std::ofstream(tga, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  std::ofstream(dir + "/out.png") << "an older file";

  const tgacheck_test::Run run = run_tgacheck({"--png", dir + "/out.png", tga});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_png(dir + "/out.png").width, 3);
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"in.tga", "out.png"}));
}

// Files that load but cannot be a PNG, files that do not load, and a PNG
// that cannot be written: status 1, a message, and an older file of the
// same name left as it was.
struct RefusedCase {
  const char* name;
  Bytes file;
  const char* out;  // relative to the case's folder
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

class PngRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(PngRefused, ExitsWithOneAndWritesNothing) {
  const RefusedCase& c = GetParam();
  const std::string dir = fresh_folder(std::string("png_refused_") + c.name);
  const std::string tga = targa_test::write_file(std::string("png_refused_") + c.name + "/in.tga", c.file);
  const std::string out = dir + "/" + c.out;
  const bool out_folder_exists = std::filesystem::exists(std::filesystem::path(out).parent_path());
  if (out_folder_exists) std::ofstream(out) << "an older file";

  const tgacheck_test::Run run = run_tgacheck({"--png", out, tga});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  if (out_folder_exists) {
    const Bytes kept = read_file(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an older file");
  }
  std::vector<std::string> expected = {"in.tga"};
  if (out_folder_exists) expected.push_back(c.out);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_entries(dir), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PngRefused,
    testing::Values(RefusedCase{"depth_16", targa(sized(2, 16, 0), {counting(12)}), "out.png", "16-bit"},
                    RefusedCase{"colour_mapped_16_bit_indices",
                                targa(sized(1, 16, 0), {colour_map, counting(12)}), "out.png", "16-bit colour-mapped"},
                    RefusedCase{"refused_by_the_loader", targa(sized(2, 24, 0), {counting(17)}), "out.png",
                                "no PNG written"},
                    RefusedCase{"folder_missing", targa(sized(2, 24, 0), {counting(18)}), "missing/out.png",
                                "cannot be written"}),
    [](const auto& info) { return std::string(info.param.name); });

// ImageMagick writes each cross-check picture as a Targa file, tgacheck
// makes a PNG of it, and ImageMagick's own decoding of the Targa file, top
// row first, must equal the PNG. Two forms are added to the loader's
// cross-check's: a bottom-right origin in 24 and 32 bits, which only
// tgacheck turns the right way round.
const targa_test::TargaForm extra_forms[] = {
    {"type_10_bottom_right_origin", "-alpha off -type TrueColor -compress RLE -orient BottomRight", 10, 24, false,
     false},
    {"type_2_32_bit_bottom_right_origin", "-type TrueColorAlpha -compress None -orient BottomRight", 2, 32, false,
     false},
};

std::vector<targa_test::TargaForm> all_forms() {
  std::vector<targa_test::TargaForm> forms(std::begin(targa_test::imagemagick_forms),
                                           std::end(targa_test::imagemagick_forms));
  forms.insert(forms.end(), std::begin(extra_forms), std::end(extra_forms));
  return forms;
}

const std::string convert_tool = IMAGEMAGICK_CONVERT;

class PngAgainstImageMagick
    : public testing::TestWithParam<std::tuple<targa_test::TargaForm, targa_test::PictureSize>> {};

TEST_P(PngAgainstImageMagick, EveryPixelMatches) {
  ASSERT_FALSE(convert_tool.empty() || convert_tool.find("NOTFOUND") != std::string::npos)
      << "ImageMagick's convert was not found when the build was configured";
  const auto& [form, size] = GetParam();
  const std::string stem = std::string("im_") + form.name + "_" + std::to_string(size.width) + "x" +
                           std::to_string(size.height);
  const std::string source = targa_test::write_source_picture(stem + ".pam", size, form.colour_mapped);
  const std::string tga = targa_test::scratch_dir() + "/" + stem + ".tga";
  const std::string rgba = targa_test::scratch_dir() + "/" + stem + ".rgba";
  const std::string png_path = targa_test::scratch_dir() + "/" + stem + ".png";
  using targa_test::quoted;
  const std::string encode = quoted(convert_tool) + " " + quoted(source) + " " + form.options + " " + quoted(tga);
  ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
  const std::string decode = quoted(convert_tool) + " " + quoted(tga) + " -auto-orient -depth 8 rgba:" + quoted(rgba);
  ASSERT_EQ(std::system(decode.c_str()), 0) << decode;

  // The intended form, so that the check is not quietly made on another.
  const Bytes file = read_file(tga);
  ASSERT_GE(file.size(), 18u);
  ASSERT_EQ(file[2], form.image_type);
  ASSERT_EQ(file[16], form.bits_per_pixel);

  const tgacheck_test::Run run = run_tgacheck({"--png", png_path, tga});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const Png png = read_png(png_path);
  ASSERT_EQ(png.width, size.width);
  ASSERT_EQ(png.height, size.height);
  ASSERT_EQ(png.channels, form.bits_per_pixel == 32 ? 4 : 3);

  const Bytes expected = read_file(rgba);
  const std::size_t pixels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
  ASSERT_EQ(expected.size(), pixels * 4);
  for (std::size_t p = 0; p < pixels; ++p) {
    for (int channel = 0; channel < png.channels; ++channel) {
      ASSERT_EQ(png.pixels[p * png.channels + channel], expected[p * 4 + channel])
          << "pixel " << p << " (x " << p % size.width << ", y " << p / size.width << "), channel " << channel;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, PngAgainstImageMagick,
                         testing::Combine(testing::ValuesIn(all_forms()), testing::ValuesIn(targa_test::picture_sizes)),
                         [](const auto& info) {
                           const targa_test::PictureSize size = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_" + std::to_string(size.width) + "x" +
                                  std::to_string(size.height);
                         });

}  // namespace
