// Cross-checks the decoder and TargaImage against an independent encoder
// and decoder: ImageMagick writes a picture in each supported Targa form,
// then decodes the same file itself, and every pixel the decoder and the
// demo's loader produce must match it. The other way round, ImageMagick
// must decode every form the encoder writes (true colour, grey-scale and
// colour-mapped, either origin) to the pixels it was given.
#include <targa/decoder.h>
#include <targa/encoder.h>
#include <targa/image.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "decoding.h"
#include "imagemagick_pictures.h"
#include "packet_list.h"
#include "targa_bytes.h"

using targa::TargaImage;
using targa::TargaResult;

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

  // The decoder gives the top row first, as ImageMagick does.
  const Bytes expected = read_file(rgba);
  const std::size_t pixels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
  ASSERT_EQ(expected.size(), pixels * 4);
  const targa_test::Decoded decoded_by_library = targa_test::decode_file(tga);
  ASSERT_TRUE(decoded_by_library.ok()) << targa_test::describe(decoded_by_library);
  ASSERT_EQ(decoded_by_library.pixels.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(decoded_by_library.pixels[i], expected[i]) << "decoder: pixel " << i / 4 << ", channel " << i % 4;
  }

  TargaImage image;
  ASSERT_EQ(image.load(tga.c_str()), static_cast<int>(TargaResult::ok));
  ASSERT_EQ(image.width(), size.width);
  ASSERT_EQ(image.height(), size.height);
  ASSERT_EQ(image.bits_per_pixel(), variant.bits_per_pixel);
  // Auto-oriented, ImageMagick hands out the top row first; the loader keeps
  // the rows in file order, which a bottom-left origin makes bottom first.
  const bool top_left_origin = file[17] & 0x20;
  if (!top_left_origin) image.flip_vertical();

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
    ASSERT_EQ(decoded[i], expected[i]) << "TargaImage: pixel " << i / 4 << ", channel " << i % 4;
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

// Each format the encoder writes, raw and run-length, to either origin.
// Grey and alpha (16-bit grey-scale) is left out: ImageMagick 6 reads
// 16-bit grey-scale pixels as 5-bit words.
struct WrittenForm {
  const char* name;
  bool run_length;
  targa::PixelFormat format;
  const char* image_id;
  targa::Origin origin = targa::Origin::bottom_left;
  bool opaque_map = true;  // a colour map of 24-bit entries, else 32-bit ones with some alpha
};

using targa::Origin;
using targa::PixelFormat;
constexpr PixelFormat grey = PixelFormat::grey;
constexpr PixelFormat mapped = PixelFormat::indexed;
constexpr PixelFormat rgb24 = PixelFormat::rgb;
constexpr PixelFormat rgba32 = PixelFormat::rgba;
constexpr Origin top_left = Origin::top_left;
constexpr Origin bottom_left = Origin::bottom_left;

const WrittenForm written_forms[] = {
    {"type_2_24_bit", false, rgb24, ""},
    {"type_2_32_bit", false, rgba32, ""},
    {"type_10_24_bit", true, rgb24, ""},
    {"type_10_32_bit", true, rgba32, ""},
    {"type_10_32_bit_with_image_id", true, rgba32, "read by ImageMagick"},
    {"type_2_32_bit_top_left", false, rgba32, "", top_left},
    {"type_10_24_bit_top_left", true, rgb24, "", top_left},
    {"type_2_bgra_top_left", false, PixelFormat::bgra, "", top_left},
    {"type_3", false, grey, ""},
    {"type_11", true, grey, ""},
    {"type_11_top_left", true, grey, "", top_left},
    {"type_1_map_24", false, mapped, ""},
    {"type_9_map_24", true, mapped, ""},
    {"type_1_map_32_top_left", false, mapped, "", top_left, false},
    {"type_9_map_32", true, mapped, "with an ID", bottom_left, false},
    {"type_9_map_32_top_left", true, mapped, "", top_left, false},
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

class ImageMagickReadsTheEncoder : public testing::TestWithParam<std::tuple<WrittenForm, Size>> {};

TEST_P(ImageMagickReadsTheEncoder, DecodesThePixelsThatWereWritten) {
  ASSERT_FALSE(convert_tool.empty()) << "ImageMagick's convert was not found when the build was configured";
  const auto& [form, size] = GetParam();
  const std::string stem = std::string("written_") + form.name + "_" + std::to_string(size.width) + "x" +
                           std::to_string(size.height);
  const std::string tga = targa_test::scratch_dir() + "/" + stem + ".tga";
  const std::string rgba = targa_test::scratch_dir() + "/" + stem + ".rgba";
  const int bytes_per_pixel = targa::bytes_per_pixel(form.format);
  // The picture top row first; the encoder takes the rows in the order the
  // file stores them, a row a call from the bottom for the bottom-left
  // origin, all in one call for the top-left one.
  const Bytes pixels = targa_test::runs_picture(size.width, size.height, bytes_per_pixel, 11);
  const Bytes map = form.format == mapped ? written_map(form.opaque_map) : Bytes();
  targa::Encoder encoder;
  ASSERT_EQ(encoder.set_file(tga.c_str()), targa::Result::ok) << encoder.reason();
  ASSERT_EQ(encoder.set_run_length(form.run_length), targa::Result::ok);
  ASSERT_EQ(encoder.set_origin(form.origin), targa::Result::ok);
  targa::Metadata id;
  id.image_id_length = static_cast<int>(std::strlen(form.image_id));
  std::memcpy(id.image_id, form.image_id, static_cast<std::size_t>(id.image_id_length));
  ASSERT_EQ(encoder.set_metadata(id), targa::Result::ok) << encoder.reason();
  if (!map.empty()) {
    ASSERT_EQ(encoder.set_colour_map(PixelFormat::rgba, map.data(), 256), targa::Result::ok) << encoder.reason();
  }
  ASSERT_EQ(encoder.start(size.width, size.height, form.format), targa::Result::ok) << encoder.reason();
  const std::size_t row_bytes = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(bytes_per_pixel);
  if (form.origin == top_left) {
    ASSERT_EQ(encoder.write_rows(pixels.data(), row_bytes, size.height), targa::Result::ok) << encoder.reason();
  } else {
    for (int y = size.height - 1; y >= 0; --y) {
      ASSERT_EQ(encoder.write_rows(pixels.data() + static_cast<std::size_t>(y) * row_bytes, 0, 1), targa::Result::ok)
          << encoder.reason();
    }
  }
  ASSERT_EQ(encoder.finish(), targa::Result::ok) << encoder.reason();
  ASSERT_NO_FATAL_FAILURE(run(quoted(convert_tool) + " " + quoted(tga) + " -auto-orient -depth 8 rgba:" + quoted(rgba)));

  // ImageMagick hands out the top row first, whatever the origin.
  const Bytes decoded = read_file(rgba);
  const std::size_t width = static_cast<std::size_t>(size.width), height = static_cast<std::size_t>(size.height);
  ASSERT_EQ(decoded.size(), width * height * 4);
  for (std::size_t p = 0; p < width * height; ++p) {
    const std::size_t x = p % width, y = p / width;
    const std::uint8_t* given = &pixels[(y * width + x) * static_cast<std::size_t>(bytes_per_pixel)];
    Bytes expected;
    if (form.format == mapped) {
      expected.assign(&map[given[0] * 4u], &map[given[0] * 4u] + 4);
    } else if (form.format == grey) {
      expected = {given[0], given[0], given[0], 255};
    } else if (form.format == PixelFormat::bgra) {
      expected = {given[2], given[1], given[0], given[3]};
    } else {
      expected = {given[0], given[1], given[2], bytes_per_pixel == 4 ? given[3] : std::uint8_t{255}};
    }
    ASSERT_EQ(Bytes(decoded.begin() + static_cast<std::ptrdiff_t>(p * 4),
                    decoded.begin() + static_cast<std::ptrdiff_t>(p * 4 + 4)),
              expected)
        << "pixel " << x << ", " << y << " from the top";
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ImageMagickReadsTheEncoder,
                         testing::Combine(testing::ValuesIn(written_forms), testing::ValuesIn(written_sizes)),
                         [](const auto& info) {
                           const Size size = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_" + std::to_string(size.width) + "x" +
                                  std::to_string(size.height);
                         });

}  // namespace
