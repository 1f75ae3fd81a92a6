// Cross-checks the loader against an independent encoder and decoder:
// ImageMagick writes a picture in each supported Targa form, then decodes the
// same file itself, and every pixel the loader produces must match it. The
// other way round, ImageMagick must decode every form write_targa writes
// (true colour, grey-scale and colour-mapped, either origin) to the pixels
// it was given.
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

#include "imagemagick_pictures.h"
#include "targa_bytes.h"
#include <targa/image.h>
#include "packet_list.h"
#include <targa/writer.h>

using targa::TargaImage;
using targa::TargaResult;
using targa::TargaWriteResult;
using targa::TargaWriteOptions;
using targa::write_targa;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Two parameterised suites run ImageMagick through the shell and compare its decoding with the
// library's, one channel or pixel at a time. In the first, a generated picture becomes a Targa
// file, which ImageMagick turns into bare RGBA bytes and the loader reads for itself. In the
// second, write_targa makes the file and the decoded bytes are held against the pixels it was
// given. The steps of a case pass data through files in the scratch directory, so each command
// must succeed before the next step reads its output.
const std::string convert_tool = IMAGEMAGICK_CONVERT;

using Size = targa_test::PictureSize;
using Variant = targa_test::TargaForm;
using targa_test::quoted;

// A file that cannot be opened gives an empty vector rather than an error, so callers check the
// size before they index into the result.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fatal assertion in a helper returns from the helper alone, so callers wrap this in
// ASSERT_NO_FATAL_FAILURE to end the test as well.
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
  // The options stay unquoted because they are several words for the shell to split, while each
  // path is quoted to remain one word.
  ASSERT_NO_FATAL_FAILURE(run(quoted(convert_tool) + " " + quoted(source) + " " + variant.options + " " + quoted(tga)));
  // The rgba: output has no header and -depth 8 makes each channel one byte, so a 37 x 23 picture
  // must give 851 * 4 = 3404 bytes.
  ASSERT_NO_FATAL_FAILURE(run(quoted(convert_tool) + " " + quoted(tga) + " -auto-orient -depth 8 rgba:" + quoted(rgba)));

  // Make sure ImageMagick wrote the intended form, so that the check is not
  // quietly made against another one.
  const Bytes file = read_file(tga);
  // A Targa header is 18 bytes long, and the checks below index as far as byte 17.
  ASSERT_GE(file.size(), 18u);
  ASSERT_EQ(file[2], variant.image_type);
  ASSERT_EQ(file[16], variant.bits_per_pixel);
  ASSERT_EQ(file[1], variant.colour_mapped ? 1 : 0);
  if (variant.colour_mapped) {
    // The map's length is stored low byte first: bytes 0 and 1 give 0 | 1 << 8 = 256.
    ASSERT_EQ(file[5] | file[6] << 8, 256);
  }
  // Byte 0 is the length of the image ID, so any value but zero means that one is there.
  ASSERT_EQ(file[0] != 0, variant.has_image_id);

  TargaImage image;
  ASSERT_EQ(image.load(tga.c_str()), static_cast<int>(TargaResult::ok));
  ASSERT_EQ(image.width(), size.width);
  ASSERT_EQ(image.height(), size.height);
  ASSERT_EQ(image.bits_per_pixel(), variant.bits_per_pixel);
  // Auto-oriented, ImageMagick hands out the top row first; the loader keeps
  // the rows in file order, which a bottom-left origin makes bottom first.
  const bool top_left_origin = file[17] & 0x20;
  // This must come before the pixels are read below, since both sides are compared in top-first
  // order. A top-left file is in that order already, and flipping it would put it out of step.
  if (!top_left_origin) image.flip_vertical();

  const Bytes expected = read_file(rgba);
  const std::size_t pixels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
  ASSERT_EQ(expected.size(), pixels * 4);
  Bytes decoded;
  decoded.reserve(pixels * 4);
  for (std::size_t p = 0; p < pixels; ++p) {
    if (variant.colour_mapped) {
      // The loader's palette has three bytes an entry, so index 5 starts at byte 15. It carries no
      // alpha, and the source picture for these forms is opaque, hence the fixed 255.
      const std::uint8_t* entry = image.palette() + 3 * image.pixels()[p];
      decoded.insert(decoded.end(), {entry[0], entry[1], entry[2], 255});
    } else {
      const std::size_t bytes = static_cast<std::size_t>(variant.bits_per_pixel / 8);
      const std::uint8_t* pixel = image.pixels() + p * bytes;
      // The 255 is spelt as a std::uint8_t to keep the whole conditional that type; a plain int
      // would make it a narrowing conversion, which a braced list rejects.
      decoded.insert(decoded.end(), {pixel[0], pixel[1], pixel[2], bytes == 4 ? pixel[3] : std::uint8_t{255}});
    }
  }
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    ASSERT_EQ(decoded[i], expected[i]) << "pixel " << i / 4 << ", channel " << i % 4;
  }
}

// Eight forms by three sizes give 24 cases. GoogleTest accepts only letters, digits and
// underscores in these names, so the sizes are joined with an x.
INSTANTIATE_TEST_SUITE_P(Forms, ImageMagickCrossCheck,
                         testing::Combine(testing::ValuesIn(targa_test::imagemagick_forms),
                                          testing::ValuesIn(targa_test::picture_sizes)),
                         [](const auto& info) {
                           const Size size = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_" + std::to_string(size.width) + "x" +
                                  std::to_string(size.height);
                         });

// Each kind write_targa writes, raw and run-length, from rows given either
// way round to either origin. Grey and alpha (16-bit grey-scale) is left
// out: ImageMagick 6 reads 16-bit grey-scale pixels as 5-bit words.
struct WrittenForm {
  // Becomes part of both the test's name and its file names, so it must be unique in the table.
  const char* name;
  bool run_length;
  int bits_per_pixel;
  const char* image_id;
  targa::TargaPixelKind kind = targa::TargaPixelKind::true_colour;
  targa::TargaOrigin origin = targa::TargaOrigin::bottom_left;
  targa::RowOrder rows = targa::RowOrder::bottom_first;  // of the pixels given
  bool opaque_map = true;  // a colour map of 24-bit entries, else 32-bit ones with some alpha
};

using targa::RowOrder;
using targa::TargaOrigin;
using targa::TargaPixelKind;
constexpr TargaPixelKind grey = TargaPixelKind::grey;
constexpr TargaPixelKind mapped = TargaPixelKind::colour_mapped;
constexpr TargaPixelKind true_colour = TargaPixelKind::true_colour;
constexpr TargaOrigin top_left = TargaOrigin::top_left;
constexpr TargaOrigin bottom_left = TargaOrigin::bottom_left;
constexpr RowOrder top_first = RowOrder::top_first;
constexpr RowOrder bottom_first = RowOrder::bottom_first;

// Fields left out of a row keep their defaults: true colour, bottom-left, bottom row first, opaque
// map. Among the rows are pairings where the given order agrees with the origin and others where
// it is opposite, so the writer has to reverse rows in some cases and keep them in others.
const WrittenForm written_forms[] = {
    {"type_2_24_bit", false, 24, ""},
    {"type_2_32_bit", false, 32, ""},
    {"type_10_24_bit", true, 24, ""},
    {"type_10_32_bit", true, 32, ""},
    {"type_10_32_bit_with_image_id", true, 32, "read by ImageMagick"},
    {"type_2_32_bit_top_left", false, 32, "", true_colour, top_left, top_first},
    {"type_10_24_bit_top_left", true, 24, "", true_colour, top_left, bottom_first},
    {"type_3", false, 8, "", grey},
    {"type_11", true, 8, "", grey},
    {"type_11_top_left", true, 8, "", grey, top_left, top_first},
    {"type_1_map_24", false, 8, "", mapped},
    {"type_9_map_24", true, 8, "", mapped, bottom_left, top_first},
    {"type_1_map_32_top_left", false, 8, "", mapped, top_left, top_first, false},
    {"type_9_map_32", true, 8, "with an ID", mapped, bottom_left, bottom_first, false},
    {"type_9_map_32_top_left", true, 8, "", mapped, top_left, bottom_first, false},
};

// A run-length packet holds at most 128 pixels, so a row of 129 cannot fit in one. The sizes of
// one pixel, one column and one row try the smallest edges.
const Size written_sizes[] = {{1, 1}, {1, 9}, {9, 1}, {129, 3}, {37, 23}};

void PrintTo(const WrittenForm& form, std::ostream* out) { *out << form.name; }

// A map of 256 entries, one for every index a picture holds: noise in
// every channel, with alpha 255 throughout or anything from 0 up.
Bytes written_map(bool opaque) {
  // A fixed seed gives the same map on every run, so a failure can be repeated.
  std::mt19937 random(17);
  Bytes map;
  for (int i = 0; i < 256; ++i) {
    // One draw supplies all four channels, low byte first: 0x80FF1234 gives 0x34, 0x12, 0xFF and
    // alpha 0x80.
    const std::uint32_t colour = static_cast<std::uint32_t>(random());
    map.insert(map.end(), {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                           static_cast<std::uint8_t>(colour >> 16),
                           opaque ? std::uint8_t{255} : static_cast<std::uint8_t>(colour >> 24)});
  }
  // Byte 3 is the alpha of entry 0; setting it makes sure that a fully transparent entry is
  // present.
  if (!opaque) map[3] = 0;
  return map;
}

class ImageMagickReadsTheWriter : public testing::TestWithParam<std::tuple<WrittenForm, Size>> {};

TEST_P(ImageMagickReadsTheWriter, DecodesThePixelsThatWereWritten) {
  ASSERT_FALSE(convert_tool.empty()) << "ImageMagick's convert was not found when the build was configured";
  const auto& [form, size] = GetParam();
  // The prefix keeps these files apart from the other suite's, which also has a type_2_24_bit form
  // at 37 x 23.
  const std::string stem = std::string("written_") + form.name + "_" + std::to_string(size.width) + "x" +
                           std::to_string(size.height);
  const std::string tga = targa_test::scratch_dir() + "/" + stem + ".tga";
  const std::string rgba = targa_test::scratch_dir() + "/" + stem + ".rgba";
  const int bytes_per_pixel = form.bits_per_pixel / 8;
  const Bytes pixels = targa_test::runs_picture(size.width, size.height, bytes_per_pixel, 11);
  // Left empty for the other kinds, which is how the code below knows to give no map.
  const Bytes map = form.kind == mapped ? written_map(form.opaque_map) : Bytes();
  targa::TargaPixels image{size.width, size.height, form.bits_per_pixel, pixels.data()};
  image.kind = form.kind;
  image.rows = form.rows;
  if (!map.empty()) {
    image.colour_map = map.data();
    // Counted in entries, not bytes: the map's 1024 bytes are 256 entries of four. Every value of
    // an 8-bit index therefore has an entry.
    image.colour_map_entries = 256;
  }
  TargaWriteOptions options;
  options.run_length = form.run_length;
  options.image_id = form.image_id;
  options.origin = form.origin;
  std::string message;
  ASSERT_EQ(write_targa(tga, image, options, &message), TargaWriteResult::ok) << message;
  ASSERT_NO_FATAL_FAILURE(run(quoted(convert_tool) + " " + quoted(tga) + " -auto-orient -depth 8 rgba:" + quoted(rgba)));

  // ImageMagick hands out the top row first, whatever the origin.
  const Bytes decoded = read_file(rgba);
  const std::size_t width = static_cast<std::size_t>(size.width), height = static_cast<std::size_t>(size.height);
  ASSERT_EQ(decoded.size(), width * height * 4);
  for (std::size_t p = 0; p < width * height; ++p) {
    const std::size_t x = p % width, y = p / width;
    // This depends on the order of the rows given, not on the origin, which may change the file's
    // layout but never the picture. With nine rows given bottom first, the top row y = 0 is source
    // row 8.
    const std::size_t source_row = form.rows == top_first ? y : height - 1 - y;
    const std::uint8_t* given = &pixels[(source_row * width + x) * static_cast<std::size_t>(bytes_per_pixel)];
    Bytes expected;
    if (form.kind == mapped) {
      // Entry 255 starts at byte 1020 and ends at 1024, the end of the map. Adding 4 to the
      // pointer reaches that end without indexing past the last element.
      expected.assign(&map[given[0] * 4u], &map[given[0] * 4u] + 4);
    } else if (form.kind == grey) {
      expected = {given[0], given[0], given[0], 255};
    } else {
      expected = {given[0], given[1], given[2], bytes_per_pixel == 4 ? given[3] : std::uint8_t{255}};
    }
    // All four channels are compared together, so a failure prints the whole pixel on both sides.
    ASSERT_EQ(Bytes(decoded.begin() + static_cast<std::ptrdiff_t>(p * 4),
                    decoded.begin() + static_cast<std::ptrdiff_t>(p * 4 + 4)),
              expected)
        << "pixel " << x << ", " << y << " from the top";
  }
}

// Fifteen forms by five sizes give 75 cases, with names such as type_3_129x3.
INSTANTIATE_TEST_SUITE_P(Forms, ImageMagickReadsTheWriter,
                         testing::Combine(testing::ValuesIn(written_forms), testing::ValuesIn(written_sizes)),
                         [](const auto& info) {
                           const Size size = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_" + std::to_string(size.width) + "x" +
                                  std::to_string(size.height);
                         });

}  // namespace
