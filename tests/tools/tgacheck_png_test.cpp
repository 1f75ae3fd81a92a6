// Tests of tgacheck --png: the PNG, read back with stb_image, holds what
// the library's decoder decodes, top row first, in as many channels as the file has
// (grey, grey and alpha, RGB, RGBA; a colour map applied); so it is for the
// format's own sample images, and it agrees with ImageMagick's decoding of
// the cross-check's Targa files. A refused file, a picture too large for
// the encoder, or a failed write leaves no PNG, half or whole. Standard
// output, a pipe and a FIFO get the PNG written straight into them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
using tgacheck_test::run_tgacheck;
using tgacheck_test::with_extension;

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

// Every byte different, so that any pixel or channel out of place shows.
Bytes counting(std::size_t count, std::uint8_t first = 1) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + 7 * i);
  return bytes;
}

// A 3 x 2 header of this type, depth and descriptor; colour-mapped types
// get a 256-entry map of 24 bits from entry 0, to be changed as needed.
Header sized(std::uint8_t type, std::uint8_t bits, std::uint8_t descriptor,
             const std::function<void(Header&)>& change = [](Header&) {}) {
  Header h = (type == 1 || type == 9) ? Header::colour_mapped(type, 3, 2) : Header{};
  h.image_type = type;
  h.width = 3;
  h.height = 2;
  h.bits_per_pixel = bits;
  h.descriptor = descriptor;
  change(h);
  return h;
}

const Bytes colour_map = targa_test::test_colour_map();

// Checks that the PNG at `png_path` holds what the decoder makes of `tga`,
// as red, green, blue, alpha, top row first: grey in the first channel of
// a 1- or 2-channel PNG, alpha in the last of a 2- or 4-channel one, and a
// PNG without alpha only for a picture that is opaque.
void expect_png_holds_the_readers_pixels(const std::string& tga, const std::string& png_path, int channels) {
  // A PNG's alpha is straight, as RGBA's is: a premultiplied file's colours
  // come divided out.
  const tgacheck_test::Decoded image = tgacheck_test::decode_file(tga);
  ASSERT_TRUE(image.ok()) << image.reason;
  const Png png = read_png(png_path);
  ASSERT_EQ(png.width, image.info.width);
  ASSERT_EQ(png.height, image.info.height);
  ASSERT_EQ(png.channels, channels);
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      const std::uint8_t* rgba = image.pixels.data() + (y * png.width + x) * 4;
      const std::uint8_t* got = png.pixels.data() + (y * png.width + x) * channels;
      std::vector<int> expected;
      switch (channels) {
        case 1: expected = {rgba[0]}; break;
        case 2: expected = {rgba[0], rgba[3]}; break;
        case 3: expected = {rgba[0], rgba[1], rgba[2]}; break;
        default: expected = {rgba[0], rgba[1], rgba[2], rgba[3]}; break;
      }
      const std::vector<int> actual(got, got + channels);
      ASSERT_EQ(actual, expected) << "x " << x << ", y " << y;
      if (channels <= 2) {
        ASSERT_TRUE(rgba[0] == rgba[1] && rgba[1] == rgba[2]) << "a grey PNG of a coloured pixel at x " << x;
      }
      if (channels == 1 || channels == 3) {
        ASSERT_EQ(rgba[3], 255) << "alpha left out at x " << x << ", y " << y;
      }
    }
  }
}

struct PngCase {
  const char* name;
  Bytes file;
  int channels;
};

std::ostream& operator<<(std::ostream& out, const PngCase& c) { return out << c.name; }

class PngOutput : public testing::TestWithParam<PngCase> {};

TEST_P(PngOutput, HoldsTheReadersPixelsInTheFilesChannels) {
  const PngCase& c = GetParam();
  const std::string tga = targa_test::write_file(std::string(c.name) + ".tga", c.file);
  const std::string png_path = targa_test::scratch_dir() + "/" + c.name + ".png";
  const tgacheck_test::Run run = run_tgacheck({"--png", png_path, tga});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  expect_png_holds_the_readers_pixels(tga, png_path, c.channels);
}

// A 16-bit colour map of 256 entries, each different.
Bytes map_of_16_bits(std::size_t entries) { return counting(2 * entries, 3); }

INSTANTIATE_TEST_SUITE_P(
    Files, PngOutput,
    testing::Values(
        // Each corner: rows and columns turned to top first, left to right.
        PngCase{"bottom_left_24_bit", targa(sized(2, 24, 0), {counting(18)}), 3},
        PngCase{"bottom_left_32_bit", targa(sized(2, 32, 8), {counting(24)}), 4},
        PngCase{"top_left_24_bit", targa(sized(2, 24, 32), {counting(18)}), 3},
        PngCase{"bottom_right_24_bit", targa(sized(2, 24, 16), {counting(18)}), 3},
        PngCase{"bottom_right_32_bit", targa(sized(2, 32, 24), {counting(24)}), 4},
        PngCase{"top_right_32_bit", targa(sized(2, 32, 0x38), {counting(24)}), 4},
        PngCase{"top_right_grey", targa(sized(3, 8, 0x30), {counting(6)}), 1},
        // 32-bit pixels without alpha are opaque: three channels.
        PngCase{"top_left_32_bit_without_alpha_bits", targa(sized(2, 32, 32), {counting(24)}), 3},
        PngCase{"run_length_24_bit", targa(sized(10, 24, 0), {{0x81, 1, 2, 3}, {0x03}, counting(12)}), 3},
        // Grey-scale: grey, and grey with alpha.
        PngCase{"grey_8_bit", targa(sized(3, 8, 0), {counting(6)}), 1},
        PngCase{"grey_alpha_16_bit", targa(sized(3, 16, 8), {counting(12)}), 2},
        PngCase{"grey_16_bit_without_alpha_bits", targa(sized(3, 16, 0), {counting(12)}), 1},
        PngCase{"run_length_grey_alpha", targa(sized(11, 16, 8), {{0x82, 9, 200, 0x02}, counting(6)}), 2},
        // 15 and 16 bits: five bits a channel, the attribute bit as alpha
        // only where the file says it is.
        PngCase{"true_colour_15_bit", targa(sized(2, 15, 0), {counting(12)}), 3},
        PngCase{"true_colour_16_bit", targa(sized(2, 16, 0), {counting(12)}), 3},
        PngCase{"true_colour_16_bit_with_alpha_bit", targa(sized(2, 16, 1), {{0, 0x80, 0xFF, 0x7F, 1, 2, 0xFF, 0xFF,
                                                                              0x34, 0x12, 0x21, 0x83}}),
                4},
        // Colour maps: applied, of each entry size; from an entry other
        // than 0; through 16-bit indices.
        PngCase{"colour_mapped", targa(sized(1, 8, 0), {colour_map, {0, 40, 80, 120, 160, 255}}), 3},
        PngCase{"run_length_colour_mapped_bottom_right", targa(sized(9, 8, 16), {colour_map, {0x82, 9, 0x02, 1, 2, 3}}),
                3},
        PngCase{"colour_map_of_16_bits",
                targa(sized(1, 8, 0, [](Header& h) { h.colour_map_bits = 16; }), {map_of_16_bits(256), {0, 7, 80, 9, 200, 255}}),
                3},
        PngCase{"colour_map_of_16_bits_with_alpha_bits",
                targa(sized(1, 8, 1, [](Header& h) { h.colour_map_bits = 16; }),
                      {map_of_16_bits(256), {0, 7, 80, 9, 200, 255}}),
                4},
        PngCase{"colour_map_of_32_bits_top_right",
                targa(sized(1, 8, 0x30, [](Header& h) { h.colour_map_length = 4, h.colour_map_bits = 32; }),
                      {counting(16), {0, 1, 2, 3, 2, 1}}),
                4},
        PngCase{"colour_map_from_entry_250",
                targa(sized(1, 8, 0, [](Header& h) { h.colour_map_start = 250, h.colour_map_length = 6; }),
                      {counting(18), {250, 251, 252, 253, 254, 255}}),
                3},
        PngCase{"indices_of_16_bits",
                targa(sized(1, 16, 0, [](Header& h) { h.colour_map_length = 300; }),
                      {counting(900), {0, 0, 1, 0, 0x2B, 1, 7, 0, 0, 1, 3, 0}}),
                3},
        PngCase{"indices_of_16_bits_into_32_bit_entries",
                targa(sized(9, 16, 0, [](Header& h) { h.colour_map_length = 3, h.colour_map_bits = 32; }),
                      {counting(12), {0x81, 2, 0, 0x83, 1, 0}}),
                4},
        // The extension area's word on alpha.
        PngCase{"extension_says_no_alpha", with_extension(targa(sized(2, 32, 8), {counting(24)}), 2), 3},
        PngCase{"extension_premultiplied", with_extension(targa(sized(2, 32, 8), {counting(24)}), 4), 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The channels a PNG of this file has: grey or colour, and alpha where the
// decoder says the file has it.
int channels_for(const std::string& tga) {
  targa::Decoder decoder;
  targa::Info info;
  if (decoder.set_file(tga.c_str()) != targa::Result::ok || decoder.info(info) != targa::Result::ok) return 0;
  const targa::PixelFormat own = info.pixel_format();
  const bool grey = own == targa::PixelFormat::grey || own == targa::PixelFormat::grey_alpha ||
                    own == targa::PixelFormat::grey_alpha_premultiplied;
  return (grey ? 1 : 3) + (info.alpha != TARGA_ALPHA_NONE ? 1 : 0);
}

// The format's own sample images, real Targa 2.0 files among them.
TEST(PngOutput, OfEveryConformanceImageHoldsTheReadersPixels) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TGA_SUITE_DIR)) {
    if (entry.path().extension() != ".tga") continue;
    const std::string tga = entry.path().string();
    const std::string png_path = targa_test::scratch_dir() + "/suite_" + entry.path().stem().string() + ".png";
    const tgacheck_test::Run run = run_tgacheck({"--png", png_path, tga});
    ASSERT_EQ(run.status, 0) << tga << "\n" << run.out << run.err;
    SCOPED_TRACE(tga);
    expect_png_holds_the_readers_pixels(tga, png_path, channels_for(tga));
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

TEST(PngOutput, FromStandardInputIsTheFilesOwn) {
  const Bytes file = targa(sized(10, 32, 0x28), {{0x81, 1, 2, 3, 4}, {0x03}, counting(16)});
  const std::string tga = targa_test::write_file("png_stdin.tga", file);
  const std::string by_name = targa_test::scratch_dir() + "/png_by_name.png";
  const std::string piped = targa_test::scratch_dir() + "/png_piped.png";
  ASSERT_EQ(run_tgacheck({"--png", by_name, tga}).status, 0);
  tgacheck_test::RunWith with;
  with.pipe = true;
  with.input.assign(file.begin(), file.end());
  const tgacheck_test::Run run = run_tgacheck({"--png", piped, "-"}, with);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(piped), read_file(by_name));
  expect_png_holds_the_readers_pixels(tga, piped, 4);
}

// A folder of its own, to see that no temporary file is left in it.
using tgacheck_test::folder_entries;
using tgacheck_test::fresh_folder;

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

// A symbolic link stays a link: the file it leads to is the one replaced,
// and it keeps its permission bits. A link to a missing file is refused
// rather than followed into making one.
TEST(PngWrite, ThroughASymbolicLinkReplacesTheFileItLeadsToAndKeepsItsMode) {
  const std::string dir = fresh_folder("png_link");
  const std::string tga = dir + "/in.tga";
  const Bytes file = targa(sized(2, 24, 0), {counting(18)});
  std::ofstream(tga, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  std::ofstream(dir + "/real.png") << "an older file";
  ASSERT_EQ(::chmod((dir + "/real.png").c_str(), 0640), 0) << std::strerror(errno);
  ASSERT_EQ(::symlink("real.png", (dir + "/link.png").c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(::symlink("missing.png", (dir + "/dangling.png").c_str()), 0) << std::strerror(errno);

  const tgacheck_test::Run run = run_tgacheck({"--png", dir + "/link.png", tga});
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat link {};
  ASSERT_EQ(::lstat((dir + "/link.png").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link was replaced by a file";
  struct stat real {};
  ASSERT_EQ(::stat((dir + "/real.png").c_str(), &real), 0);
  EXPECT_EQ(real.st_mode & 0777, 0640u);
  EXPECT_EQ(read_png(dir + "/real.png").width, 3);

  const tgacheck_test::Run dangling = run_tgacheck({"--png", dir + "/dangling.png", tga});
  EXPECT_EQ(dangling.status, 1);
  EXPECT_NE(dangling.err.find("cannot be written"), std::string::npos) << dangling.err;
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"dangling.png", "in.tga", "link.png", "real.png"}));
}

// Files the reader refuses, pictures too large for the encoder, and a PNG
// that cannot be written: status 1, a message, and an older file of the
// same name left as it was. `line` is how the file's line must begin
// (after "NAME: "), null where the file reads.
struct RefusedCase {
  const char* name;
  std::function<std::string(const std::string& tga)> write;
  const char* out;  // relative to the case's folder
  const char* line;
  const char* message;
  std::vector<std::string> options = {};  // before --png
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

class PngRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(PngRefused, ExitsWithOneAndWritesNothing) {
  const RefusedCase& c = GetParam();
  const std::string dir = fresh_folder(std::string("png_refused_") + c.name);
  const std::string tga = c.write(std::string("png_refused_") + c.name + "/in.tga");
  const std::string out = dir + "/" + c.out;
  const bool out_folder_exists = std::filesystem::exists(std::filesystem::path(out).parent_path());
  if (out_folder_exists) std::ofstream(out) << "an older file";

  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {"--png", out, tga});
  const tgacheck_test::Run run = run_tgacheck(arguments);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  if (c.line != nullptr) {
    EXPECT_EQ(run.out.rfind(tga + ": " + c.line, 0), 0u) << run.out;
  }
  if (out_folder_exists) {
    const Bytes kept = read_file(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an older file");
  }
  std::vector<std::string> expected = {"in.tga"};
  if (out_folder_exists) expected.push_back(c.out);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_entries(dir), expected);
}

std::function<std::string(const std::string&)> bytes_file(Bytes bytes) {
  return [bytes](const std::string& name) { return targa_test::write_file(name, bytes); };
}

// Files that claim a large image in a few megabytes, of one-pixel packets
// that end long before the image: a refusal that names the encoder, not
// the data, shows that the size was checked before any pixel was decoded.
// The encoder takes at most 1431655706 bytes of filtered rows (each row
// one filter byte more than its pixels). Such sizes are beyond the
// reader's default limit, which --max-pixels lifts to every size here.
std::function<std::string(const std::string&)> claiming(std::uint16_t width, std::uint16_t height, int map_bits) {
  return [=](const std::string& name) { return tgacheck_test::write_claiming_file(name, width, height, map_bits); };
}

const std::vector<std::string> every_size = {"--max-pixels", "4294836225"};  // 65535 x 65535

INSTANTIATE_TEST_SUITE_P(
    Files, PngRefused,
    testing::Values(
        RefusedCase{"refused_by_the_reader", bytes_file(targa(sized(2, 24, 0), {counting(17)})), "out.png",
                    "bad_data, the file is 35 bytes", "no PNG written: the file is 35 bytes"},
        RefusedCase{"folder_missing", bytes_file(targa(sized(2, 24, 0), {counting(18)})), "missing/out.png", "ok, 3 x 2",
                    "cannot be written"},
        // (32767 * 4 + 1) * 16385 bytes: more than an int holds.
        RefusedCase{"rows_beyond_an_int", claiming(32767, 16385, 32), "out.png",
                    "too_large, a PNG of 32767 x 16385 pixels in 4 channels has 2147565565 bytes of filtered rows, "
                    "more than the 1431655706 that stb_image_write can encode",
                    "no PNG written: a PNG of 32767 x 16385 pixels in 4 channels", every_size},
        // (21846 * 4 + 1) * 16385 bytes fit an int, but their compressed
        // data could outgrow the encoder's buffer.
        RefusedCase{"compressed_data_beyond_the_encoders_buffer", claiming(21846, 16385, 32), "out.png",
                    "too_large, a PNG of 21846 x 16385 pixels in 4 channels has 1431803225 bytes of filtered rows",
                    "no PNG written: a PNG of 21846 x 16385", every_size},
        // A map of 24-bit entries has no alpha: three channels, still too many.
        RefusedCase{"three_channels_of_the_same_size_still_too_many", claiming(32767, 16385, 24), "out.png",
                    "too_large, a PNG of 32767 x 16385 pixels in 3 channels has 1610678270 bytes", "no PNG written", every_size},
        // The same size in one channel fits; its data then ends early.
        RefusedCase{"one_channel_of_the_same_size_fits", claiming(32767, 16385, 0), "out.png",
                    "bad_data, run-length data ends after", "no PNG written: run-length data ends after", every_size}),
    [](const auto& info) { return std::string(info.param.name); });

// ImageMagick writes each cross-check picture as a Targa file, tgacheck
// makes a PNG of it, and ImageMagick's own decoding of the Targa file, top
// row first, must equal the PNG. Two forms are added to the loader's
// cross-check's: a bottom-right origin in 24 and 32 bits.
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

// A small picture whose PNG, under a hundred bytes, a pipe holds whole:
// tgacheck writes it and ends before it is read, so no reader needs to run
// beside it and nothing waits on one that never comes.
const Bytes small_rgba = targa(sized(2, 32, 8), {counting(24)});

// What is in the pipe or FIFO at `fd`, read until its writers are gone.
Bytes drain(int fd) {
  Bytes bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

// The PNG that --png writes into a regular file, to compare with.
Bytes png_in_a_file(const std::string& name, const std::string& tga) {
  const std::string path = targa_test::scratch_dir() + "/" + name + "_reference.png";
  const tgacheck_test::Run run = run_tgacheck({"--png", path, tga});
  EXPECT_EQ(run.status, 0) << run.err;
  return read_file(path);
}

void expect_png_bytes_hold_the_readers_pixels(const std::string& tga, const Bytes& png, const std::string& as) {
  std::ofstream(as, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  expect_png_holds_the_readers_pixels(tga, as, 4);
}

// --png /dev/stdout: the PNG comes out on standard output. Standard output
// here is a file, which the PNG replaces, the report line printed before it
// going with the old file; on a pipe or terminal that line comes first and
// the PNG after it, so the PNG is looked for after any such line.
TEST(PngWrite, ToDevStdoutIsThePngOnStandardOutput) {
  const std::string dir = fresh_folder("png_dev_stdout");
  const std::string tga = dir + "/in.tga";
  std::ofstream(tga, std::ios::binary).write(reinterpret_cast<const char*>(small_rgba.data()), small_rgba.size());
  const Bytes expected = png_in_a_file("png_dev_stdout", tga);
  ASSERT_FALSE(expected.empty());

  const tgacheck_test::Run run = run_tgacheck({"--png", "/dev/stdout", tga});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::size_t start = run.out.find("\x89PNG\r\n\x1a\n");
  ASSERT_NE(start, std::string::npos) << "no PNG on standard output: " << run.out;
  if (start != 0) {
    EXPECT_EQ(run.out.rfind(tga + ": ok, 3 x 2", 0), 0u) << run.out.substr(0, start);
  }
  const Bytes png(run.out.begin() + static_cast<std::ptrdiff_t>(start), run.out.end());
  EXPECT_EQ(png, expected);
  expect_png_bytes_hold_the_readers_pixels(tga, png, dir + "/from_stdout.png");
}

// /dev/fd/N leads to a pipe as /dev/stdout does when standard output is
// one, through a link whose text, "pipe:[N]", names no file. The write end
// is handed to tgacheck as descriptor N; the PNG must come through the
// pipe, and only the PNG.
TEST(PngWrite, IntoAPipeNamedByDevFdComesThroughIt) {
  const std::string dir = fresh_folder("png_dev_fd");
  const std::string tga = dir + "/in.tga";
  std::ofstream(tga, std::ios::binary).write(reinterpret_cast<const char*>(small_rgba.data()), small_rgba.size());
  const Bytes expected = png_in_a_file("png_dev_fd", tga);
  ASSERT_FALSE(expected.empty());
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
  ASSERT_EQ(::fcntl(ends[1], F_SETFD, 0), 0) << std::strerror(errno);  // inherited by tgacheck

  const tgacheck_test::Run run = run_tgacheck({"--png", "/dev/fd/" + std::to_string(ends[1]), tga});
  ::close(ends[1]);
  const Bytes png = drain(ends[0]);
  ::close(ends[0]);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(png, expected);
  expect_png_bytes_hold_the_readers_pixels(tga, png, dir + "/from_pipe.png");
}

// A FIFO is written into, not replaced: its reader gets the PNG, the FIFO
// is still a FIFO, and nothing else is left in its folder. Its reader is
// there before tgacheck starts, so that tgacheck's open does not wait.
TEST(PngWrite, IntoAFifoGoesThroughItAndLeavesItAFifo) {
  const std::string dir = fresh_folder("png_fifo");
  const std::string tga = dir + "/in.tga";
  std::ofstream(tga, std::ios::binary).write(reinterpret_cast<const char*>(small_rgba.data()), small_rgba.size());
  const Bytes expected = png_in_a_file("png_fifo", tga);
  const std::string fifo = dir + "/out.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);

  const tgacheck_test::Run run = run_tgacheck({"--png", fifo, tga});
  const Bytes png = drain(reader);
  ::close(reader);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(png, expected);
  struct stat status {};
  ASSERT_EQ(::lstat(fifo.c_str(), &status), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was replaced";
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"in.tga", "out.png"}));
  expect_png_bytes_hold_the_readers_pixels(tga, png, targa_test::scratch_dir() + "/png_from_fifo.png");
}

}  // namespace
