// Every output format, both ways, and the alpha the caller asks for.
//
// The format's own sample images are read in every format and compared
// with their RGBA reading turned into that format here, by the test's own
// arithmetic (Pillow's luma for grey); each is then written from rows of
// that format at a padded stride and read back the same. Pillow's own
// "L" and "LA" conversions are compared byte for byte with grey and
// grey_alpha output. Small byte-built files show the alpha rules and forms
// at their edges, and the refusals of what cannot be done.
#include <targa/read.h>
#include <targa/writer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "imagemagick_pictures.h"
#include "targa_bytes.h"

namespace {

using targa::AlphaForm;
using targa::AlphaRule;
using targa::Image;
using targa::ImageInfo;
using targa::Layout;
using targa::PixelFormat;
using targa::ReadOptions;
using targa::Result;
using targa::RowOrder;
using targa::Status;
using targa_test::Bytes;
using targa_test::Header;
using targa_test::targa;

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string suite(const std::string& name) { return std::string(TGA_SUITE_DIR) + "/" + name; }

// Pillow's "L": ITU-R 601-2 luma, rounded as Pillow rounds it.
std::uint8_t luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint8_t>((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
}

struct FormatCase {
  Layout layout;
  PixelFormat format;
  const char* name;
};

const FormatCase format_cases[] = {
    {Layout::rgba, PixelFormat::rgba, "rgba"},
    {Layout::bgra, PixelFormat::bgra, "bgra"},
    {Layout::rgb, PixelFormat::rgb, "rgb"},
    {Layout::bgr, PixelFormat::bgr, "bgr"},
    {Layout::grey, PixelFormat::grey, "grey"},
    {Layout::grey_alpha, PixelFormat::grey_alpha, "grey_alpha"},
    {Layout::indexed, PixelFormat::indexed, "indexed"},
};

// RGBA pixels in `format`, worked out here: what the reader must give.
Bytes from_rgba(const std::uint8_t* rgba, std::size_t pixels, PixelFormat format) {
  Bytes out;
  for (std::size_t i = 0; i < pixels; ++i, rgba += 4) {
    const std::uint8_t r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
    switch (format) {
      case PixelFormat::rgba: out.insert(out.end(), {r, g, b, a}); break;
      case PixelFormat::bgra: out.insert(out.end(), {b, g, r, a}); break;
      case PixelFormat::rgb: out.insert(out.end(), {r, g, b}); break;
      case PixelFormat::bgr: out.insert(out.end(), {b, g, r}); break;
      case PixelFormat::grey: out.push_back(luma(r, g, b)); break;
      case PixelFormat::grey_alpha: out.insert(out.end(), {luma(r, g, b), a}); break;
      case PixelFormat::indexed: ADD_FAILURE() << "indexed pixels are not made from colours"; break;
    }
  }
  return out;
}

Bytes pixels_of(const Image& image) { return Bytes(image.pixels(), image.pixels() + image.info().byte_size); }

// The format's own sample images, every kind of stored pixel among them.
const char* const suite_files[] = {
    "cbw8.tga",          "ubw8.tga",
    "ccm8.tga",          "ucm8.tga",
    "ctc16.tga",         "utc16.tga",
    "ctc24.tga",         "utc24.tga",
    "ctc32.tga",         "utc32.tga",
    "monochrome16_top_left.tga",       "monochrome16_top_left_rle.tga",
    "monochrome8_bottom_left.tga",     "monochrome8_bottom_left_rle.tga",
    "rgb24_bottom_left_rle.tga",       "rgb24_top_left.tga",
    "rgb24_top_left_colormap.tga",     "rgb32_bottom_left.tga",
    "rgb32_top_left_rle.tga",          "rgb32_top_left_rle_colormap.tga",
};

class EveryFormat : public testing::TestWithParam<std::tuple<const char*, FormatCase>> {};

// Read in the format: the RGBA reading in it. Written from rows of it, 5
// bytes of padding after each, and read back: the same pixels, and a file
// of the kind the format says.
TEST_P(EveryFormat, ReadsAndWritesBack) {
  const auto& [file_name, c] = GetParam();
  const Bytes file = read_bytes(suite(file_name));
  ASSERT_FALSE(file.empty()) << file_name;
  Image rgba;
  ASSERT_TRUE(targa::read(file.data(), file.size(), rgba).ok());
  const std::size_t pixels = static_cast<std::size_t>(rgba.width()) * static_cast<std::size_t>(rgba.height());
  const bool indexed_file = file[2] % 8 == 1 && file[16] == 8;

  ReadOptions options;
  options.layout = c.layout;
  Image image;
  const Status status = targa::read(file.data(), file.size(), image, options);
  if (c.format == PixelFormat::indexed && !indexed_file) {
    EXPECT_EQ(status.result, Result::bad_arguments);
    EXPECT_NE(std::string(status.reason).find("colour-mapped files only"), std::string::npos) << status.reason;
    return;
  }
  ASSERT_TRUE(status.ok()) << status.reason;
  ASSERT_EQ(image.format(), c.format);
  if (c.format == PixelFormat::indexed) {
    Bytes looked_up;
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* entry = image.colour_map() + image.pixels()[i] * 4;
      looked_up.insert(looked_up.end(), entry, entry + 4);
    }
    EXPECT_EQ(looked_up, pixels_of(rgba));
  } else {
    EXPECT_EQ(pixels_of(image), from_rgba(rgba.pixels(), pixels, c.format));
  }

  const std::size_t row_bytes = image.info().row_bytes;
  const std::size_t stride = row_bytes + 5;
  Bytes padded(stride * static_cast<std::size_t>(image.height()), 0xEE);
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(&padded[static_cast<std::size_t>(y) * stride], image.pixels() + static_cast<std::size_t>(y) * row_bytes,
                row_bytes);
  }
  targa::Pixels given;
  given.width = image.width();
  given.height = image.height();
  given.pixels = padded.data();
  given.format = c.format;
  given.stride = stride;
  if (c.format == PixelFormat::indexed) {
    given.colour_map = image.colour_map();
    given.colour_map_entries = image.colour_map_entries();
  }
  for (const bool run_length : {false, true}) {
    SCOPED_TRACE(run_length ? "run-length" : "uncompressed");
    targa::WriteOptions write_options;
    write_options.run_length = run_length;
    const std::string path = targa_test::scratch_dir() + "/" + c.name + (run_length ? "_rle.tga" : ".tga");
    const Status written = targa::write(path.c_str(), given, write_options);
    ASSERT_TRUE(written.ok()) << written.reason;
    const Bytes back_file = read_bytes(path);
    const int bits = targa::bytes_per_pixel(c.format) * 8;
    const int type = c.format == PixelFormat::indexed ? 1 : c.format == PixelFormat::grey || c.format == PixelFormat::grey_alpha ? 3 : 2;
    EXPECT_EQ(back_file[2], type + (run_length ? 8 : 0));
    EXPECT_EQ(back_file[16], bits);
    Image back;
    ASSERT_TRUE(targa::read(back_file.data(), back_file.size(), back, options).ok());
    EXPECT_EQ(pixels_of(back), pixels_of(image));
  }
}

INSTANTIATE_TEST_SUITE_P(Suite, EveryFormat, testing::Combine(testing::ValuesIn(suite_files), testing::ValuesIn(format_cases)),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                           return name;
                         });

// Pillow's own conversions, byte for byte: grey of a 24-bit file and
// grey_alpha of a 32-bit run-length one, both written by Pillow.
TEST(PillowLuma, GreyIsPillowsL) {
  ASSERT_NE(std::string(PILLOW_PYTHON), "") << "Python with Pillow was not found when the build was configured";
  const std::string folder = targa_test::scratch_dir() + "/pillow_luma";
  const std::string command = targa_test::quoted(PILLOW_PYTHON) + " " + targa_test::quoted(PILLOW_LUMA_SCRIPT) + " " +
                              targa_test::quoted(folder);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  struct Case {
    const char* file;
    const char* pillow;
    Layout layout;
  };
  for (const Case& c : {Case{"colour.tga", "colour.L", Layout::grey}, Case{"colour_alpha.tga", "colour_alpha.LA", Layout::grey_alpha}}) {
    SCOPED_TRACE(c.file);
    ReadOptions options;
    options.layout = c.layout;
    Image image;
    const std::string path = folder + "/" + c.file;
    ASSERT_TRUE(targa::read(path.c_str(), image, options).ok());
    const Bytes expected = read_bytes(folder + "/" + c.pillow);
    ASSERT_EQ(image.info().byte_size, expected.size());
    const Bytes got = pixels_of(image);
    const auto at = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_TRUE(at.first == got.end()) << "byte " << (at.first - got.begin()) << ": " << int{*at.first}
                                       << " where Pillow has " << int{*at.second};
  }
}

// A Targa 2.0 extension area of attribute type `type`, and the footer
// that points at it, for a file of `before` bytes.
Bytes extension_and_footer(std::size_t before, std::uint8_t type) {
  Bytes out(495, 0);
  out[0] = 495 & 0xFF;
  out[1] = 495 >> 8;
  out[494] = type;
  const std::size_t offset = before;
  Bytes footer = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                  static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24), 0, 0, 0, 0};
  const char signature[] = "TRUEVISION-XFILE.";
  footer.insert(footer.end(), signature, signature + sizeof signature);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

// A 32-bit true-colour file of these blue, green, red, alpha pixels in one
// row, saying alpha with its descriptor's bits or not, and with an
// extension area of that attribute type (-1: none).
Bytes bgra_file(const Bytes& pixels, int alpha_bits, int attribute_type) {
  Header h;
  h.width = static_cast<std::uint16_t>(pixels.size() / 4);
  h.height = 1;
  h.bits_per_pixel = 32;
  h.descriptor = static_cast<std::uint8_t>(alpha_bits);
  Bytes file = targa(h, {pixels});
  if (attribute_type >= 0) {
    const Bytes tail = extension_and_footer(file.size(), static_cast<std::uint8_t>(attribute_type));
    file.insert(file.end(), tail.begin(), tail.end());
  }
  return file;
}

// A colour-mapped file of 32-bit entries (blue, green, red, alpha) and
// one index to each, the descriptor saying no alpha.
Bytes mapped_file(const Bytes& entries) {
  Header h;
  h.image_type = 1;
  h.colour_map_type = 1;
  h.colour_map_length = static_cast<std::uint16_t>(entries.size() / 4);
  h.colour_map_bits = 32;
  h.width = h.colour_map_length;
  h.height = 1;
  h.bits_per_pixel = 8;
  Bytes indices;
  for (std::uint16_t i = 0; i < h.colour_map_length; ++i) indices.push_back(static_cast<std::uint8_t>(i));
  return targa(h, {entries, indices});
}

// A 16-bit true-colour file of these little-endian words, saying no alpha.
Bytes words_file(const Bytes& words) {
  Header h;
  h.width = static_cast<std::uint16_t>(words.size() / 2);
  h.height = 1;
  h.bits_per_pixel = 16;
  return targa(h, {words});
}

struct AlphaCase {
  const char* name;
  Bytes file;
  AlphaRule rule;
  AlphaForm form;
  Layout layout;
  Bytes expected;           // the output's pixels
  bool made_opaque;         // alpha_zero_made_opaque after the read
  targa::Alpha alpha;       // ImageInfo::alpha: what the rule reads
  targa::Alpha output;      // ImageInfo::output_alpha
};

void PrintTo(const AlphaCase& c, std::ostream* out) { *out << c.name; }

using A = targa::Alpha;

// The mask of OpenImageIO's round_grill.tga in small: 32 bits whose
// descriptor and extension area both say no alpha, a real cut-out in the
// fourth bytes. Pixels (blue, green, red, alpha).
const Bytes masked = {10, 20, 30, 0, 40, 50, 60, 255, 70, 80, 90, 128};
const Bytes zero_alpha = {10, 20, 30, 0, 40, 50, 60, 0};

const AlphaCase alpha_cases[] = {
    {"file_says_none", bgra_file(masked, 0, 0), AlphaRule::file, AlphaForm::as_stored, Layout::rgba,
     {30, 20, 10, 255, 60, 50, 40, 255, 90, 80, 70, 255}, false, A::none, A::none},
    {"stored_keeps_the_mask", bgra_file(masked, 0, 0), AlphaRule::stored, AlphaForm::as_stored, Layout::rgba,
     {30, 20, 10, 0, 60, 50, 40, 255, 90, 80, 70, 128}, false, A::straight, A::straight},
    {"zero_is_opaque_keeps_the_mask", bgra_file(masked, 0, -1), AlphaRule::zero_is_opaque, AlphaForm::as_stored,
     Layout::bgra, {10, 20, 30, 0, 40, 50, 60, 255, 70, 80, 90, 128}, false, A::straight, A::straight},
    {"zero_is_opaque_all_zero", bgra_file(zero_alpha, 8, -1), AlphaRule::zero_is_opaque, AlphaForm::as_stored,
     Layout::rgba, {30, 20, 10, 255, 60, 50, 40, 255}, true, A::straight, A::none},
    // Premultiplying would have made these black; the colours stay.
    {"zero_is_opaque_all_zero_premultiplied", bgra_file(zero_alpha, 8, 3), AlphaRule::zero_is_opaque,
     AlphaForm::premultiplied, Layout::grey_alpha, {22, 255, 52, 255}, true, A::straight, A::none},
    {"stored_all_zero", bgra_file(zero_alpha, 8, -1), AlphaRule::stored, AlphaForm::as_stored, Layout::rgba,
     {30, 20, 10, 0, 60, 50, 40, 0}, false, A::straight, A::straight},
    {"zero_is_opaque_map_all_zero", mapped_file(zero_alpha), AlphaRule::zero_is_opaque, AlphaForm::as_stored,
     Layout::rgba, {30, 20, 10, 255, 60, 50, 40, 255}, true, A::straight, A::none},
    {"stored_map", mapped_file(zero_alpha), AlphaRule::stored, AlphaForm::as_stored, Layout::grey_alpha,
     {22, 0, 52, 0}, false, A::straight, A::straight},
    // 16-bit words x RRRRR GGGGG BBBBB: red 31 with the top bit clear, then set.
    {"zero_is_opaque_16_bit_clear", words_file({0x00, 0x7C, 0x00, 0x7C}), AlphaRule::zero_is_opaque,
     AlphaForm::as_stored, Layout::rgba, {255, 0, 0, 255, 255, 0, 0, 255}, true, A::straight, A::none},
    {"stored_16_bit", words_file({0x00, 0x7C, 0x00, 0xFC}), AlphaRule::stored, AlphaForm::as_stored, Layout::rgba,
     {255, 0, 0, 0, 255, 0, 0, 255}, false, A::straight, A::straight},

    // Straight (attribute type 3) to premultiplied: (c * a + 127) / 255,
    // alpha 0 and 255 at the edges.
    // Red 1 at alpha 128 is 0.502: rounded, 1.
    {"premultiplied_from_straight", bgra_file({200, 100, 1, 128, 200, 100, 50, 0, 200, 100, 50, 255}, 8, 3),
     AlphaRule::file, AlphaForm::premultiplied, Layout::rgba,
     {1, 50, 100, 128, 0, 0, 0, 0, 50, 100, 200, 255}, false, A::straight, A::premultiplied},
    // The same in a format without alpha: the same colours, alpha dropped.
    {"premultiplied_from_straight_bgr", bgra_file({200, 100, 50, 128, 200, 100, 50, 0}, 8, 3), AlphaRule::file,
     AlphaForm::premultiplied, Layout::bgr, {100, 50, 25, 0, 0, 0}, false, A::straight, A::premultiplied},
    {"premultiplied_map", mapped_file({200, 100, 1, 128, 200, 100, 50, 0}), AlphaRule::file,
     AlphaForm::premultiplied, Layout::rgba, {1, 50, 100, 128, 0, 0, 0, 0}, false, A::straight, A::premultiplied},
    // Attribute type 4 is premultiplied already.
    {"premultiplied_stays", bgra_file({100, 50, 25, 128}, 8, 4), AlphaRule::file, AlphaForm::premultiplied,
     Layout::rgba, {25, 50, 100, 128}, false, A::premultiplied, A::premultiplied},
    // Attribute type 4 to straight: min(255, (c * 255 + a / 2) / a), alpha
    // 0 giving 0, 255 leaving the colours, a colour above its alpha 255.
    {"straight_from_premultiplied",
     bgra_file({100, 50, 25, 128, 100, 50, 25, 0, 100, 50, 25, 255, 200, 90, 1, 100}, 8, 4), AlphaRule::file,
     AlphaForm::straight, Layout::rgba, {50, 100, 199, 128, 0, 0, 0, 0, 25, 50, 100, 255, 3, 230, 255, 100}, false,
     A::premultiplied, A::straight},
    {"straight_from_premultiplied_stored", bgra_file({100, 50, 25, 128}, 0, 4), AlphaRule::stored, AlphaForm::straight,
     Layout::rgb, {50, 100, 199}, false, A::premultiplied, A::straight},
    // Attribute type 3 is straight already.
    {"straight_stays", bgra_file({100, 50, 25, 128}, 8, 3), AlphaRule::file, AlphaForm::straight, Layout::rgba,
     {25, 50, 100, 128}, false, A::straight, A::straight},
};

class AlphaRules : public testing::TestWithParam<AlphaCase> {};

// Into an Image and into the caller's memory: the pixels, and what the
// info says gave them.
TEST_P(AlphaRules, GiveTheAlphaAskedFor) {
  const AlphaCase& c = GetParam();
  ReadOptions options;
  options.alpha_rule = c.rule;
  options.alpha_form = c.form;
  options.layout = c.layout;
  Image image;
  const Status status = targa::read(c.file.data(), c.file.size(), image, options);
  ASSERT_TRUE(status.ok()) << status.reason;
  EXPECT_EQ(pixels_of(image), c.expected);
  const ImageInfo& info = image.info();
  EXPECT_EQ(info.alpha_rule, c.rule);
  EXPECT_EQ(info.alpha_zero_made_opaque, c.made_opaque);
  EXPECT_EQ(info.alpha, c.alpha);
  EXPECT_EQ(info.output_alpha, c.output);

  Bytes memory(c.expected.size());
  ImageInfo given;
  ASSERT_TRUE(targa::read_into(c.file.data(), c.file.size(), {memory.data(), memory.size()}, options, &given).ok());
  EXPECT_EQ(memory, c.expected);
  EXPECT_EQ(given.alpha_zero_made_opaque, c.made_opaque);
  EXPECT_EQ(given.output_alpha, c.output);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AlphaRules, testing::ValuesIn(alpha_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that a caller built against the first 3.x release reads: its
// ReadOptions end at max_pixels and its Pixels at colour_map_entries, and
// what they lack takes the defaults.
TEST(EarlierStructs, AreStillTaken) {
  const Bytes file = bgra_file(masked, 0, -1);
  ReadOptions options;
  options.alpha_rule = AlphaRule::stored;  // past the smaller size: not read
  options.struct_size = offsetof(ReadOptions, max_pixels) + sizeof options.max_pixels;
  Image image;
  const Status status = targa::read(file.data(), file.size(), image, options);
  ASSERT_TRUE(status.ok()) << status.reason;
  EXPECT_EQ(image.pixels()[3], 255) << "the file's own rule, the default";

  targa::Pixels pixels(1, 1, 24, file.data() + 18);
  pixels.format = PixelFormat::grey;  // past the smaller size: not read
  pixels.struct_size = offsetof(targa::Pixels, colour_map_entries) + sizeof(int);
  const std::string path = targa_test::scratch_dir() + "/earlier.tga";
  const Status written = targa::write(path.c_str(), pixels);
  ASSERT_TRUE(written.ok()) << written.reason;
  EXPECT_EQ(read_bytes(path)[16], 24);
}

struct Refusal {
  const char* name;
  Bytes file;             // read with `options`, or empty to write `pixels`
  ReadOptions options;
  targa::Pixels pixels;
  const char* reason;     // a part of the reason
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

ReadOptions with_layout(Layout layout) {
  ReadOptions options;
  options.layout = layout;
  return options;
}

ReadOptions with_rule(int rule, int form) {
  ReadOptions options;
  options.alpha_rule = static_cast<AlphaRule>(rule);
  options.alpha_form = static_cast<AlphaForm>(form);
  return options;
}

const std::uint8_t row[64] = {};

targa::Pixels given(PixelFormat format, int bits, std::size_t stride, int height = 2) {
  targa::Pixels pixels;
  pixels.width = 4;
  pixels.height = height;
  pixels.pixels = row;
  pixels.format = format;
  pixels.bits_per_pixel = bits;
  pixels.stride = stride;
  return pixels;
}

Bytes sixteen_bit_indices() {
  Header h = Header::colour_mapped(1, 1, 1);
  h.bits_per_pixel = 16;
  return targa(h, {targa_test::test_colour_map(), {0, 0}});
}

const Refusal refusals[] = {
    {"indexed_from_true_colour", bgra_file(masked, 0, -1), with_layout(Layout::indexed), {},
     "indexed output is given for colour-mapped files only, and image type 2 (true colour) is not one"},
    {"indexed_from_16_bit_indices", sixteen_bit_indices(), with_layout(Layout::indexed), {},
     "indexed output holds 8-bit indices, and this file's are 16 bits"},
    {"layout_out_of_range", bgra_file(masked, 0, -1), with_layout(static_cast<Layout>(8)), {}, "the layout 8 is none"},
    {"alpha_rule_out_of_range", bgra_file(masked, 0, -1), with_rule(3, 0), {}, "the alpha rule 3 is none"},
    {"alpha_form_out_of_range", bgra_file(masked, 0, -1), with_rule(0, -1), {}, "the alpha form -1 is none"},
    {"stride_below_a_row", {}, {}, given(PixelFormat::bgr, 0, 11), "a stride of 11 bytes is less than a row's 12"},
    {"stride_past_memory", {}, {}, given(PixelFormat::grey_alpha, 0, std::numeric_limits<std::size_t>::max() / 2, 3),
     "do not fit in this system's memory"},
    {"format_out_of_range", {}, {}, given(static_cast<PixelFormat>(9), 0, 0), "the pixel format 9 is none"},
    {"depth_against_format", {}, {}, given(PixelFormat::bgra, 24, 0),
     "the pixel format bgra has 32-bit pixels, and bits_per_pixel says 24"},
    {"indexed_without_a_map", {}, {}, given(PixelFormat::indexed, 0, 0), "no colour map"},
};

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, SayWhy) {
  const Refusal& c = GetParam();
  Status status;
  if (!c.file.empty()) {
    Image image;
    status = targa::read(c.file.data(), c.file.size(), image, c.options);
    EXPECT_EQ(image.pixels(), nullptr);
    ImageInfo info;
    const Status info_status = targa::read_info(c.file.data(), c.file.size(), info, c.options);
    EXPECT_EQ(info_status.result, Result::bad_arguments);
  } else {
    const std::string path = targa_test::scratch_dir() + "/refused.tga";
    status = targa::write(path.c_str(), c.pixels);
    std::ifstream written(path);
    EXPECT_FALSE(written.good()) << "a file was written";
  }
  EXPECT_EQ(status.result, Result::bad_arguments);
  EXPECT_NE(std::string(status.reason).find(c.reason), std::string::npos) << status.reason;
}

INSTANTIATE_TEST_SUITE_P(Arguments, Refusals, testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
