// Unit tests of TargaImage over small files built byte by byte: the result
// code of every refusal and the rule behind it, and the decoded pixels of
// each image type and packet kind.
#include <targa/image.h>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "targa_bytes.h"

using targa::TargaImage;
using targa::TargaResult;
using targa::TargaHeader;

namespace {

using targa_test::Bytes;
using targa_test::Header;
using targa_test::repeat;
using targa_test::targa;
using targa_test::test_colour_map;

// Loads the bytes as a file. A fresh object loads them once more from the
// file and once from memory, which must give the same code, reason, sizes,
// pixels and colour map as the file.
int load_bytes(TargaImage& image, const Bytes& file) {
  static int serial = 0;
  const std::string path = targa_test::write_file("fixture" + std::to_string(serial++) + ".tga", file);
  TargaImage from_file;
  TargaImage from_memory;
  const int result = from_file.load(path.c_str());
  EXPECT_EQ(from_memory.load(file.data(), file.size()), result) << "from memory";
  EXPECT_STREQ(from_memory.reason(), from_file.reason()) << "from memory";
  EXPECT_EQ(from_memory.width(), from_file.width());
  EXPECT_EQ(from_memory.height(), from_file.height());
  EXPECT_EQ(from_memory.bits_per_pixel(), from_file.bits_per_pixel());
  EXPECT_EQ(from_memory.pixels() == nullptr, from_file.pixels() == nullptr) << "from memory";
  if (from_file.pixels() != nullptr && from_memory.pixels() != nullptr) {
    const std::size_t bytes = static_cast<std::size_t>(from_file.width()) *
                              static_cast<std::size_t>(from_file.height()) *
                              static_cast<std::size_t>(from_file.bits_per_pixel() / 8);
    EXPECT_EQ(Bytes(from_memory.pixels(), from_memory.pixels() + bytes),
              Bytes(from_file.pixels(), from_file.pixels() + bytes))
        << "from memory";
  }
  EXPECT_EQ(from_memory.palette() == nullptr, from_file.palette() == nullptr) << "from memory";
  if (from_file.palette() != nullptr && from_memory.palette() != nullptr) {
    EXPECT_EQ(Bytes(from_memory.palette(), from_memory.palette() + 768),
              Bytes(from_file.palette(), from_file.palette() + 768));
  }
  return image.load(path.c_str());
}

constexpr int code(TargaResult result) { return static_cast<int>(result); }

Header header(const std::function<void(Header&)>& change) {
  Header h;
  change(h);
  return h;
}

Bytes without_last_byte(Bytes file) {
  file.pop_back();
  return file;
}

// A 2 x 2, 24-bit run-length header.
Header rle24_header() {
  Header h;
  h.image_type = 10;
  return h;
}

// 2 x 2 pixels of 24 bits: 12 bytes.
const Bytes twelve_bytes = repeat(0x40, 12);
const Bytes colour_map = test_colour_map();

// A file, the code its loading gives, and words that the reason must hold:
// the field or the figure that decided. A success has an empty reason.
struct CodeCase {
  const char* name;
  Bytes file;
  TargaResult expected;
  const char* reason;
};

std::ostream& operator<<(std::ostream& out, const CodeCase& c) { return out << c.name; }

class ResultCode : public testing::TestWithParam<CodeCase> {};

TEST_P(ResultCode, IsTheOneTheRuleGivesWithItsReason) {
  const CodeCase& c = GetParam();
  TargaImage image;
  EXPECT_EQ(load_bytes(image, c.file), code(c.expected));
  if (c.expected == TargaResult::ok) {
    EXPECT_STREQ(image.reason(), "");
  } else {
    EXPECT_NE(std::string(image.reason()).find(c.reason), std::string::npos)
        << "reason: \"" << image.reason() << "\"\nexpected it to hold: \"" << c.reason << "\"";
  }
}

const Header mapped1 = Header::colour_mapped(1, 2, 2);
const Header mapped9 = Header::colour_mapped(9, 2, 2);

Header mapped1_with(const std::function<void(Header&)>& change) {
  Header h = mapped1;
  change(h);
  return h;
}

INSTANTIATE_TEST_SUITE_P(
    Header, ResultCode,
    testing::Values(
        CodeCase{"empty_file", {}, TargaResult::bad_data, "the file is 0 bytes, shorter than the 18-byte header"},
        CodeCase{"shorter_than_header", without_last_byte(targa_test::header_bytes(Header{})), TargaResult::bad_data,
                 "the file is 17 bytes, shorter than the 18-byte header"},
        CodeCase{"colour_map_type_2", targa(header([](Header& h) { h.colour_map_type = 2; }), {twelve_bytes}),
                 TargaResult::unsupported, "the colour-map type is 2"},
        CodeCase{"image_type_12", targa(header([](Header& h) { h.image_type = 12; }), {twelve_bytes}),
                 TargaResult::unsupported, "image type 12 is not read; types 1, 2, 9 and 10 are"},
        CodeCase{"colour_map_of_16_entries",
                 targa(mapped1_with([](Header& h) { h.colour_map_length = 16; }), {repeat(0, 48), repeat(0, 4)}),
                 TargaResult::unsupported, "the colour map has 16 entries of 24 bits from entry 0"},
        // More entries than 256 are refused too, not read as the first 256.
        CodeCase{"colour_map_of_512_entries",
                 targa(mapped1_with([](Header& h) { h.colour_map_length = 512; }), {repeat(0, 1536), repeat(0, 4)}),
                 TargaResult::unsupported, "512 entries"},
        CodeCase{"colour_map_starting_at_entry_1",
                 targa(mapped1_with([](Header& h) { h.colour_map_start = 1; }), {colour_map, repeat(0, 4)}),
                 TargaResult::unsupported, "from entry 1"},
        CodeCase{"colour_map_of_32_bit_entries",
                 targa(mapped1_with([](Header& h) { h.colour_map_bits = 32; }), {repeat(0, 1024), repeat(0, 4)}),
                 TargaResult::unsupported, "256 entries of 32 bits"},
        CodeCase{"colour_map_of_16_bit_entries",
                 targa(mapped1_with([](Header& h) { h.colour_map_bits = 16; }), {repeat(0, 512), repeat(0, 4)}),
                 TargaResult::unsupported, "256 entries of 16 bits"},
        CodeCase{"zero_width", targa(header([](Header& h) { h.width = 0; }), {twelve_bytes}), TargaResult::bad_data,
                 "width is 0"},
        CodeCase{"zero_height", targa(header([](Header& h) { h.height = 0; }), {twelve_bytes}), TargaResult::bad_data,
                 "height is 0"},
        CodeCase{"negative_height", targa(header([](Header& h) { h.height = 0xFFFE; }), {twelve_bytes}),
                 TargaResult::bad_data, "height is -2"},
        CodeCase{"descriptor_40", targa(header([](Header& h) { h.descriptor = 40; }), {twelve_bytes}),
                 TargaResult::unsupported,
                 "the image descriptor is 40 (top-left origin, 8 alpha bits); descriptors above 32 are not read"},
        CodeCase{"descriptor_32", targa(header([](Header& h) { h.descriptor = 32; }), {twelve_bytes}), TargaResult::ok,
                 ""},
        // 32767 x 32767 x 6 bytes does not fit 32 bits; refused before any
        // allocation, whatever the rest of the file holds.
        CodeCase{"image_too_large_for_32_bits_raw", targa(header([](Header& h) {
                                                            h.width = h.height = 32767;
                                                            h.bits_per_pixel = 48;
                                                          }),
                                                          {twelve_bytes}),
                 TargaResult::out_of_memory, "32767 x 32767 pixels of 48 bits are 6442057734 bytes"},
        CodeCase{"image_too_large_for_32_bits_rle", targa(header([](Header& h) {
                                                            h.image_type = 10;
                                                            h.width = h.height = 32767;
                                                            h.bits_per_pixel = 48;
                                                          }),
                                                          {repeat(0xFF, 64)}),
                 TargaResult::out_of_memory, "6442057734 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Dispatch, ResultCode,
    testing::Values(
        CodeCase{"image_type_0", targa(header([](Header& h) { h.image_type = 0; }), {twelve_bytes}),
                 TargaResult::unsupported, "image type 0 (no image data) is not read"},
        CodeCase{"image_type_3", targa(header([](Header& h) { h.image_type = 3; }), {twelve_bytes}),
                 TargaResult::unsupported, "image type 3 (grey-scale) is not read; types 1, 2, 9 and 10 are"},
        CodeCase{"image_type_11", targa(header([](Header& h) { h.image_type = 11; }), {twelve_bytes}),
                 TargaResult::unsupported, "image type 11 (run-length grey-scale) is not read"},
        CodeCase{"image_type_negative", targa(header([](Header& h) { h.image_type = 0x82; }), {twelve_bytes}),
                 TargaResult::unsupported, "image type 130 is not read"},
        CodeCase{"type_2_exactly_long_enough", targa(Header{}, {twelve_bytes}), TargaResult::ok, ""},
        CodeCase{"type_2_one_byte_short", targa(Header{}, {repeat(0x40, 11)}), TargaResult::bad_data,
                 "the file is 29 bytes, shorter than the 30"},
        CodeCase{"type_2_short_of_its_image_id", targa(header([](Header& h) { h.id_length = 3; }), {twelve_bytes}),
                 TargaResult::bad_data, "the file is 30 bytes, shorter than the 33"},
        CodeCase{"type_1_one_byte_short", targa(mapped1, {colour_map, repeat(0, 3)}), TargaResult::bad_data,
                 "the file is 789 bytes, shorter than the 790"},
        CodeCase{"type_9_short_of_its_colour_map", targa(mapped9, {repeat(0, 100)}), TargaResult::bad_data,
                 "the file is 118 bytes, shorter than the 786 that come before its pixels"},
        CodeCase{"type_2_with_a_colour_map", targa(header([](Header& h) {
                                                     h = Header::colour_mapped(2, 2, 2);
                                                     h.bits_per_pixel = 24;
                                                   }),
                                                   {colour_map, twelve_bytes}),
                 TargaResult::bad_data, "image type 2 (true colour) takes no colour map, but the colour-map type is 1"},
        CodeCase{"type_10_with_a_colour_map", targa(header([](Header& h) {
                                                      h = Header::colour_mapped(10, 2, 2);
                                                      h.bits_per_pixel = 24;
                                                    }),
                                                    {colour_map, {0x83, 1, 2, 3}}),
                 TargaResult::bad_data, "image type 10 (run-length true colour) takes no colour map"},
        CodeCase{"type_1_without_a_colour_map", targa(header([](Header& h) {
                                                        h.image_type = 1;
                                                        h.bits_per_pixel = 8;
                                                      }),
                                                      {repeat(0, 800)}),
                 TargaResult::bad_data, "image type 1 (colour-mapped) needs a colour map, but the colour-map type is 0"},
        // Enough bytes after the packets for a colour map, so that only the
        // colour-map type can refuse it.
        CodeCase{"type_9_without_a_colour_map", targa(header([](Header& h) {
                                                        h.image_type = 9;
                                                        h.bits_per_pixel = 8;
                                                      }),
                                                      {{0x83, 0}, repeat(0, 800)}),
                 TargaResult::bad_data, "image type 9 (run-length colour-mapped) needs a colour map"}),
    [](const auto& info) { return std::string(info.param.name); });

// The header's tests run first: a file that fails one of them gets that
// code, whatever the dispatch would have said.
INSTANTIATE_TEST_SUITE_P(
    HeaderBeforeDispatch, ResultCode,
    testing::Values(CodeCase{"type_2_with_a_16_entry_colour_map",
                             targa(header([](Header& h) {
                                     h = Header::colour_mapped(2, 2, 2);
                                     h.colour_map_length = 16;
                                     h.bits_per_pixel = 24;
                                   }),
                                   {repeat(0, 48), twelve_bytes}),
                             TargaResult::unsupported, "16 entries"},
                    CodeCase{"type_3_with_zero_width", targa(header([](Header& h) {
                                                               h.image_type = 3;
                                                               h.width = 0;
                                                             }),
                                                             {twelve_bytes}),
                             TargaResult::bad_data, "width is 0"},
                    CodeCase{"short_type_2_with_descriptor_40", targa(header([](Header& h) { h.descriptor = 40; }), {}),
                             TargaResult::unsupported, "descriptor is 40"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    RunLength, ResultCode,
    testing::Values(
        CodeCase{"data_ends_before_the_image", targa(header([](Header& h) { h.image_type = 10; }), {{0x82, 1, 2, 3}}),
                 TargaResult::bad_data, "run-length data ends at byte 22, after 3 of 4 pixels"},
        CodeCase{"run_packet_without_its_pixel", targa(header([](Header& h) { h.image_type = 10; }), {{0x83, 1, 2}}),
                 TargaResult::bad_data, "run-length data ends at byte 21, after 0 of 4 pixels"},
        CodeCase{"raw_packet_without_its_pixels",
                 targa(header([](Header& h) { h.image_type = 10; }), {{0x03, 1, 2, 3, 4, 5, 6}}),
                 TargaResult::bad_data, "run-length data ends at byte 25, after 0 of 4 pixels"},
        CodeCase{"last_packet_reaching_past_the_image",
                 targa(header([](Header& h) { h.image_type = 10; }), {{0x82, 1, 2, 3, 0x85, 4, 5, 6}}),
                 TargaResult::ok, ""},
        // A packet counts only when all of its bytes are there, those of
        // the pixels past the image's end too.
        CodeCase{"raw_packet_past_the_image_cut_by_the_file",
                 targa(header([](Header& h) {
                         h.image_type = 10;
                         h.width = 2;
                         h.height = 1;
                       }),
                       {{0x02, 1, 2, 3, 4, 5, 6}}),
                 TargaResult::bad_data, "run-length data ends at byte 25, after 0 of 2 pixels"},
        // Two raw packets of 128 four-byte pixels, the second one byte
        // short: it starts exactly 512 bytes before both the input's end
        // and the output's, where a vector loop allowed one byte too few of
        // margin would take it whole.
        CodeCase{"last_full_raw_packet_one_byte_short",
                 targa(header([](Header& h) {
                         h.image_type = 10;
                         h.width = 256;
                         h.height = 1;
                         h.bits_per_pixel = 32;
                       }),
                       {{0x7F}, repeat(0x11, 512), {0x7F}, repeat(0x22, 511)}),
                 TargaResult::bad_data, "after 128 of 256 pixels"},
        // 32767 x 32767 x 4 bytes fits 32 bits, but 64 bytes of packets
        // cannot make that many pixels: refused without a 4 GiB buffer
        // (HugeClaim below shows that nothing that size is allocated).
        CodeCase{"far_too_little_data_for_the_image", targa(header([](Header& h) {
                                                              h.image_type = 10;
                                                              h.width = h.height = 32767;
                                                              h.bits_per_pixel = 32;
                                                            }),
                                                            {repeat(0xFF, 64)}),
                 TargaResult::bad_data, "64 bytes of run-length data can make at most 1664 of the image's 1073676289 pixels"}),
    [](const auto& info) { return std::string(info.param.name); });

// A tiny run-length file that claims a 4 GiB image is refused before a
// buffer of that size is asked for. The load runs in a child process whose
// address space is limited to 1 GiB: had the loader tried the allocation
// first, it would fail there and answer out_of_memory instead of bad_data.
// AddressSanitizer reserves terabytes of address space for itself, so under
// it the limit cannot be set and the test is skipped.
TEST(HugeClaim, IsRefusedBeforeAnythingThatSizeIsAllocated) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#endif
#endif
  const std::string path = targa_test::write_file("huge_claim.tga", targa(header([](Header& h) {
                                                                          h.image_type = 10;
                                                                          h.width = h.height = 32767;
                                                                          h.bits_per_pixel = 32;
                                                                        }),
                                                                        {repeat(0xFF, 64)}));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
    TargaImage image;
    _exit(image.load(path.c_str()));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), code(TargaResult::bad_data));
}

// Files that cannot be had say why in the system's own words.
TEST(TargaImageFiles, MissingFileAndDirectoryCannotBeOpened) {
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {targa_test::scratch_dir() + "/no-such-file.tga", "the file cannot be opened: No such file or directory"},
      {targa_test::scratch_dir(), "the file cannot be read: Is a directory"},
  };
  for (const auto& c : cases) {
    TargaImage image;
    EXPECT_EQ(image.load(c.path.c_str()), code(TargaResult::cannot_open)) << c.path;
    EXPECT_STREQ(image.reason(), c.reason);
    EXPECT_FALSE(image.has_header());
  }
  TargaImage image;
  EXPECT_EQ(image.load(nullptr), code(TargaResult::cannot_open));
  EXPECT_STRNE(image.reason(), "");
}

// The steps can be called on their own, on whatever file data the object
// holds; each checks its own bounds rather than trusting load's checks.
struct StepCase {
  const char* name;
  Bytes file;  // loaded first; the load's own result is not looked at
  std::function<int(TargaImage&)> step;
  TargaResult expected;
  const char* reason;
};

std::ostream& operator<<(std::ostream& out, const StepCase& c) { return out << c.name; }

class StepOnItsOwn : public testing::TestWithParam<StepCase> {};

TEST_P(StepOnItsOwn, ChecksItsOwnBounds) {
  const StepCase& c = GetParam();
  TargaImage image;
  load_bytes(image, c.file);
  EXPECT_EQ(c.step(image), code(c.expected));
  EXPECT_NE(std::string(image.reason()).find(c.reason), std::string::npos) << "reason: \"" << image.reason() << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepOnItsOwn,
    testing::Values(
        // The failed load keeps its file data, which is one byte short of the image.
        StepCase{"copy_raw_pixels_on_short_data", targa(Header{}, {repeat(0x40, 11)}),
                 [](TargaImage& image) { return image.copy_raw_pixels(); }, TargaResult::bad_data,
                 "the file is 29 bytes, shorter than the 30"},
        StepCase{"load_palette_on_short_data", targa(mapped1, {repeat(0, 100)}),
                 [](TargaImage& image) { return image.load_palette(); }, TargaResult::bad_data,
                 "shorter than the 786"},
        StepCase{"decode_rle_pixels_on_short_data", targa(rle24_header(), {{0x82, 1, 2, 3}}),
                 [](TargaImage& image) { return image.decode_rle_pixels(); }, TargaResult::bad_data,
                 "after 3 of 4 pixels"},
        // Straight to the kernels, with no walk before them: the last raw
        // packet of 128 four-byte pixels is one byte short, and starts just
        // where a vector loop allowed a byte too little margin would take it.
        StepCase{"decode_rle_pixels_last_full_raw_packet_one_byte_short",
                 targa(header([](Header& h) {
                         h.image_type = 10;
                         h.width = 256;
                         h.height = 1;
                         h.bits_per_pixel = 32;
                       }),
                       {{0x7F}, repeat(0x11, 512), {0x7F}, repeat(0x22, 511)}),
                 [](TargaImage& image) { return image.decode_rle_pixels(); }, TargaResult::bad_data,
                 "after 128 of 256 pixels"},
        // A successful load releases the file data.
        StepCase{"parse_header_after_a_load", targa(Header{}, {twelve_bytes}),
                 [](TargaImage& image) { return image.parse_header(); }, TargaResult::cannot_open, "no file data"},
        StepCase{"copy_raw_pixels_after_a_load", targa(Header{}, {twelve_bytes}),
                 [](TargaImage& image) { return image.copy_raw_pixels(); }, TargaResult::cannot_open, "no file data"},
        StepCase{"parse_header_before_any_load", {}, [](TargaImage& image) { return image.parse_header(); },
                 TargaResult::bad_data, "shorter than the 18-byte header"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused file's header can still be read by name.
TEST(TargaImageFiles, HeaderOfARefusedFileIsThere) {
  TargaImage image;
  ASSERT_EQ(load_bytes(image, targa(header([](Header& h) { h.descriptor = 40; }), {twelve_bytes})),
            code(TargaResult::unsupported));
  ASSERT_TRUE(image.has_header());
  EXPECT_EQ(image.header().descriptor, 40);
  EXPECT_EQ(image.header().alpha_bits(), 8);
  EXPECT_STREQ(image.header().origin_corner(), "top-left");
}

// Decoded pixels of true-colour files. Pixels in the file are blue, green,
// red (, alpha); the loader hands them out as red, green, blue (, alpha).
struct PixelCase {
  const char* name;
  Bytes file;
  int width;
  int height;
  int bits_per_pixel;
  Bytes expected;
};

std::ostream& operator<<(std::ostream& out, const PixelCase& c) { return out << c.name; }

class TrueColourPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(TrueColourPixels, DecodeAsExpected) {
  const PixelCase& c = GetParam();
  TargaImage image;
  ASSERT_EQ(load_bytes(image, c.file), code(TargaResult::ok));
  EXPECT_EQ(image.width(), c.width);
  EXPECT_EQ(image.height(), c.height);
  EXPECT_EQ(image.bits_per_pixel(), c.bits_per_pixel);
  ASSERT_NE(image.pixels(), nullptr);
  EXPECT_EQ(Bytes(image.pixels(), image.pixels() + c.expected.size()), c.expected);
  EXPECT_EQ(image.palette(), nullptr);
  EXPECT_STREQ(image.reason(), "");
}

// Four 24-bit pixels, two rows of two, as stored and as loaded.
const Bytes four_bgr = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const Bytes four_rgb = {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10};

Bytes times(const Bytes& pixel, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

Bytes counting_bgr(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), {static_cast<std::uint8_t>(i), 0, 200});
  return out;
}

Bytes counting_rgb(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), {200, 0, static_cast<std::uint8_t>(i)});
  return out;
}

// 1024 x 683 pixels of 24 bits are 2,098,176 bytes.
constexpr int large_width = 1024;
constexpr int large_height = 683;
constexpr int large_pixels = large_width * large_height;

Header large_header(std::uint8_t image_type) {
  return header([image_type](Header& h) {
    h.image_type = image_type;
    h.width = large_width;
    h.height = large_height;
  });
}

// The large image as runs of 128 pixels, the nth run of colour counting_bgr's nth pixel.
Bytes large_runs() {
  Bytes out;
  const Bytes colours = counting_bgr(large_pixels / 128);
  for (std::size_t at = 0; at < colours.size(); at += 3) out.insert(out.end(), {0xFF, colours[at], colours[at + 1], colours[at + 2]});
  return out;
}

// The large image's pixels counting_bgr, as raw packets of 128.
Bytes large_raw_packets() {
  Bytes out;
  const Bytes pixels = counting_bgr(large_pixels);
  for (std::size_t at = 0; at < pixels.size(); at += 128 * 3) {
    out.push_back(0x7F);
    out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at),
               pixels.begin() + static_cast<std::ptrdiff_t>(at + 128 * 3));
  }
  return out;
}

Bytes large_runs_decoded() {
  Bytes out;
  const Bytes colours = counting_rgb(large_pixels / 128);
  for (std::size_t at = 0; at < colours.size(); at += 3) {
    const Bytes run = times({colours[at], colours[at + 1], colours[at + 2]}, 128);
    out.insert(out.end(), run.begin(), run.end());
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Raw, TrueColourPixels,
    testing::Values(
        // Rows stay in file order, whatever the origin bit says.
        PixelCase{"two_by_two_24_bit", targa(Header{}, {four_bgr}), 2, 2, 24, four_rgb},
        PixelCase{"top_left_origin_not_turned_over", targa(header([](Header& h) { h.descriptor = 32; }), {four_bgr}),
                  2, 2, 24, four_rgb},
        PixelCase{"alpha_byte_untouched", targa(header([](Header& h) {
                                                  h.width = 2;
                                                  h.height = 1;
                                                  h.bits_per_pixel = 32;
                                                  h.descriptor = 8;
                                                }),
                                                {{10, 20, 30, 40, 50, 60, 70, 80}}),
                  2, 1, 32, {30, 20, 10, 40, 70, 60, 50, 80}},
        // 16-bit pixels have no third byte to exchange.
        PixelCase{"16_bit_left_as_stored", targa(header([](Header& h) { h.bits_per_pixel = 16; }), {{1, 2, 3, 4, 5, 6, 7, 8}}),
                  2, 2, 16, {1, 2, 3, 4, 5, 6, 7, 8}},
        PixelCase{"image_id_skipped", targa(header([](Header& h) { h.id_length = 5; }), {repeat(0xEE, 5), four_bgr}),
                  2, 2, 24, four_rgb},
        // The origin places the image on a display; it does not size it.
        PixelCase{"x_origin_does_not_narrow", targa(header([](Header& h) {
                                                      h.x_origin = 2;
                                                      h.width = 8;
                                                      h.height = 1;
                                                    }),
                                                    {counting_bgr(8)}),
                  8, 1, 24, counting_rgb(8)},
        PixelCase{"y_origin_equal_to_height", targa(header([](Header& h) { h.y_origin = 2; }), {four_bgr}), 2, 2, 24,
                  four_rgb},
        // Over 2 MiB, so file data and pixels are mapped buffers, and not a
        // whole number of pages, so the last page is only partly used.
        PixelCase{"large_image", targa(large_header(2), {counting_bgr(large_pixels)}), large_width, large_height, 24,
                  counting_rgb(large_pixels)}),
    [](const auto& info) { return std::string(info.param.name); });

const Header rle24 = header([](Header& h) { h.image_type = 10; });

Header rle24_sized(std::uint16_t width, std::uint16_t height) {
  Header h = rle24;
  h.width = width;
  h.height = height;
  return h;
}

// 100 x 100 pixels: 40 runs of 128 pixels, raw packets for the other 4,880,
// then `trailer` bytes after the packets. A small run-length image is
// decoded into the buffer that holds its file, the file at the buffer's end;
// the runs make the output run far ahead of the input, and a long trailer
// leaves little room before the file, so here the packets cannot be decoded
// in place without writing over raw pixels not yet read. The loader must
// see that and decode them into a buffer of their own.
constexpr int ahead_side = 100;
constexpr int ahead_runs = 40;

Bytes runs_then_raw(std::size_t trailer) {
  Bytes out;
  for (int run = 0; run < ahead_runs; ++run) out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(run), 1, 2});
  const Bytes raw = counting_bgr(ahead_side * ahead_side - ahead_runs * 128);
  for (std::size_t at = 0; at < raw.size(); at += 128 * 3) {
    const std::size_t bytes = std::min<std::size_t>(128 * 3, raw.size() - at);
    out.push_back(static_cast<std::uint8_t>(bytes / 3 - 1));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + bytes));
  }
  out.insert(out.end(), trailer, 0xEE);
  return out;
}

Bytes runs_then_raw_decoded() {
  Bytes out;
  for (int run = 0; run < ahead_runs; ++run) {
    const Bytes pixels = times({2, 1, static_cast<std::uint8_t>(run)}, 128);
    out.insert(out.end(), pixels.begin(), pixels.end());
  }
  const Bytes raw = counting_rgb(ahead_side * ahead_side - ahead_runs * 128);
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    RunLength, TrueColourPixels,
    testing::Values(
        PixelCase{"run_0x81_gives_the_pixel_twice", targa(rle24_sized(2, 1), {{0x81, 1, 2, 3}}), 2, 1, 24,
                  {3, 2, 1, 3, 2, 1}},
        PixelCase{"raw_0x00_gives_the_pixel_once", targa(rle24_sized(2, 1), {{0x00, 1, 2, 3, 0x00, 4, 5, 6}}), 2, 1, 24,
                  {3, 2, 1, 6, 5, 4}},
        PixelCase{"run_0xFF_gives_128_copies", targa(rle24_sized(16, 8), {{0xFF, 7, 8, 9}}), 16, 8, 24,
                  times({9, 8, 7}, 128)},
        PixelCase{"raw_0x7F_takes_128_pixels", targa(rle24_sized(16, 8), {{0x7F}, counting_bgr(128)}), 16, 8, 24,
                  counting_rgb(128)},
        // A run of 4 then 2 raw pixels over rows of 3: both packets cross a row end.
        PixelCase{"packets_cross_rows", targa(rle24_sized(3, 2), {{0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9}}), 3, 2, 24,
                  {3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
        PixelCase{"last_packet_cut_at_the_image_end", targa(rle24_sized(2, 1), {{0x01, 1, 2, 3, 4, 5, 6, 0x8F, 9, 9, 9}}),
                  2, 1, 24, {3, 2, 1, 6, 5, 4}},
        // A run of 2-byte pixels repeats both bytes, in order.
        PixelCase{"16_bit_run", targa(header([](Header& h) {
                                        h = rle24_sized(3, 1);
                                        h.bits_per_pixel = 16;
                                      }),
                                      {{0x82, 0x12, 0x34}}),
                  3, 1, 16, times({0x12, 0x34}, 3)},
        PixelCase{"32_bit_run_keeps_alpha", targa(header([](Header& h) {
                                                    h = rle24_sized(3, 1);
                                                    h.bits_per_pixel = 32;
                                                    h.descriptor = 8;
                                                  }),
                                                  {{0x82, 10, 20, 30, 128}}),
                  3, 1, 32, times({30, 20, 10, 128}, 3)},
        PixelCase{"large_image_of_runs", targa(large_header(10), {large_runs()}), large_width, large_height, 24,
                  large_runs_decoded()},
        // A large image is decoded as its file is read, in pieces: raw
        // packets of 128 pixels make a 2 MB file whose packets straddle the
        // pieces' ends.
        PixelCase{"large_image_of_raw_packets", targa(large_header(10), {large_raw_packets()}), large_width,
                  large_height, 24, counting_rgb(large_pixels)},
        PixelCase{"output_ahead_of_input", targa(rle24_sized(ahead_side, ahead_side), {runs_then_raw(0)}), ahead_side,
                  ahead_side, 24, runs_then_raw_decoded()},
        PixelCase{"output_ahead_of_input_with_a_trailer",
                  targa(rle24_sized(ahead_side, ahead_side), {runs_then_raw(12000)}), ahead_side, ahead_side, 24,
                  runs_then_raw_decoded()}),
    [](const auto& info) { return std::string(info.param.name); });

// A large run-length image is decoded as its file arrives; a file that
// one of the checks refuses is still read to its end first, and one whose
// data ends early leaves no pixels, with the codes and reasons of reading
// first and decoding after.
TEST(LargeRunLength, RefusalsAsIfReadFirst) {
  Bytes whole = targa(large_header(10), {large_raw_packets()});
  Bytes cut = whole;
  cut.resize(cut.size() - 1);
  Bytes top_left_alpha = whole;
  top_left_alpha[17] = 40;
  Bytes with_map = whole;
  with_map[1] = 1;
  const struct {
    const char* name;
    const Bytes& file;
    TargaResult code;
    const char* reason;
  } cases[] = {
      {"cut_by_a_byte", cut, TargaResult::bad_data, "after 699264 of 699392 pixels"},
      {"descriptor_40", top_left_alpha, TargaResult::unsupported, "the image descriptor is 40"},
      {"type_10_with_a_colour_map", with_map, TargaResult::unsupported, "the colour map has 0 entries"},
  };
  for (const auto& c : cases) {
    TargaImage image;
    EXPECT_EQ(load_bytes(image, c.file), code(c.code)) << c.name;
    EXPECT_NE(std::string(image.reason()).find(c.reason), std::string::npos) << c.name << ": " << image.reason();
    EXPECT_EQ(image.pixels(), nullptr) << c.name;
    // The whole file is held for the steps, which come to the same end.
    EXPECT_EQ(image.decode_rle_pixels(), code(c.code)) << c.name;
    EXPECT_NE(std::string(image.reason()).find(c.reason), std::string::npos) << c.name << ": " << image.reason();
  }
}

// A large colour-mapped image is decoded as its file arrives, and its
// colour map comes from the file's first bytes, after an image ID of the
// greatest length: the map must be the file's, whole, and the indices the
// packets'.
TEST(LargeRunLength, ColourMapAfterTheLongestImageId) {
  constexpr std::uint16_t width = 2048;
  constexpr std::uint16_t height = 1024;  // 2 MiB of indices
  Header h = Header::colour_mapped(9, width, height);
  h.id_length = 255;
  Bytes runs;
  for (int n = 0; n < width * height / 128; ++n) runs.insert(runs.end(), {0xFF, static_cast<std::uint8_t>(n * 7)});
  TargaImage image;
  ASSERT_EQ(load_bytes(image, targa(h, {repeat(0xEE, 255), colour_map, runs})), code(TargaResult::ok)) << image.reason();
  ASSERT_NE(image.palette(), nullptr);
  for (int i = 0; i < 256; ++i) {
    const Bytes entry(image.palette() + 3 * i, image.palette() + 3 * i + 3);
    ASSERT_EQ(entry, (Bytes{static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(255 - i),
                            static_cast<std::uint8_t>(i)}))
        << "entry " << i;
  }
  ASSERT_NE(image.pixels(), nullptr);
  for (int p = 0; p < width * height; p += 61) {
    ASSERT_EQ(image.pixels()[p], static_cast<std::uint8_t>(p / 128 * 7)) << "pixel " << p;
  }
}

// Colour-mapped files keep one-byte indices; the colour map's entries are
// turned from blue, green, red into red, green, blue.
class ColourMapped : public testing::TestWithParam<Bytes> {};

TEST_P(ColourMapped, KeepIndicesAndExchangeTheMapsBytes) {
  TargaImage image;
  ASSERT_EQ(load_bytes(image, GetParam()), code(TargaResult::ok));
  EXPECT_EQ(image.bits_per_pixel(), 8);
  ASSERT_NE(image.pixels(), nullptr);
  EXPECT_EQ(Bytes(image.pixels(), image.pixels() + 4), (Bytes{0, 7, 7, 255}));
  ASSERT_NE(image.palette(), nullptr);
  for (int i = 0; i < 256; ++i) {
    const Bytes entry(image.palette() + 3 * i, image.palette() + 3 * i + 3);
    EXPECT_EQ(entry, (Bytes{static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(255 - i),
                            static_cast<std::uint8_t>(i)}))
        << "entry " << i;
  }
}

const char* const colour_mapped_case_names[] = {"type_1", "type_9", "type_1_with_image_id", "type_9_with_image_id"};

Header with_image_id(Header h, std::uint8_t id_length) {
  h.id_length = id_length;
  return h;
}

// With an image ID, the colour map starts after it: a loader that ignored
// the ID would take the ID's bytes into the map and the map's into the pixels.
INSTANTIATE_TEST_SUITE_P(Types, ColourMapped,
                         testing::Values(targa(mapped1, {colour_map, {0, 7, 7, 255}}),
                                         targa(mapped9, {colour_map, {0x00, 0, 0x81, 7, 0x00, 255}}),
                                         targa(with_image_id(mapped1, 5), {repeat(0xEE, 5), colour_map, {0, 7, 7, 255}}),
                                         targa(with_image_id(mapped9, 3),
                                               {repeat(0xEE, 3), colour_map, {0x00, 0, 0x81, 7, 0x00, 255}})),
                         [](const auto& info) { return std::string(colour_mapped_case_names[info.index]); });

TEST(TargaImageReuse, OneObjectLoadsSeveralFilesInTurn) {
  TargaImage image;
  ASSERT_EQ(load_bytes(image, targa(mapped1, {colour_map, {1, 2, 3, 4}})), code(TargaResult::ok));
  EXPECT_NE(image.palette(), nullptr);

  ASSERT_EQ(load_bytes(image, targa(header([](Header& h) {
                                      h = rle24_sized(3, 1);
                                      h.bits_per_pixel = 32;
                                    }),
                                    {{0x82, 1, 2, 3, 4}})),
            code(TargaResult::ok));
  EXPECT_EQ(image.width(), 3);
  EXPECT_EQ(image.bits_per_pixel(), 32);
  EXPECT_EQ(image.palette(), nullptr) << "a true-colour load drops the earlier colour map";
  EXPECT_EQ(Bytes(image.pixels(), image.pixels() + 12), times({3, 2, 1, 4}, 3));

  // Run-length data that stops short leaves no half-decoded picture behind.
  EXPECT_EQ(load_bytes(image, targa(rle24, {{0x81, 1, 2, 3}})), code(TargaResult::bad_data));
  EXPECT_EQ(image.pixels(), nullptr);

  ASSERT_EQ(load_bytes(image, targa(Header{}, {four_bgr})), code(TargaResult::ok));
  EXPECT_EQ(Bytes(image.pixels(), image.pixels() + 12), four_rgb);

  EXPECT_EQ(image.load((targa_test::scratch_dir() + "/missing.tga").c_str()), code(TargaResult::cannot_open));
  EXPECT_EQ(image.pixels(), nullptr);
  EXPECT_EQ(image.palette(), nullptr);
}

// A small run-length image is decoded into the buffer that holds its file
// when a walk over its packets shows that no write can reach bytes not yet
// read. The fixture's runs make the output run far ahead of the input, and
// its 1024 one-pixel raw packets then let the input catch up by a byte
// each, so the lead is largest in the middle, not at the end; and the
// trailer after the packets moves the room left for decoding in place
// through the point where it stops being enough, a byte at a time. Every
// file must decode to the same pixels: a walk that took the last packet's
// lead or left out the kernels' overreach would decode some of them in
// place with too little room, writing over packets before they are read.
TEST(InPlaceDecoding, NeverOvertakesTheInput) {
  constexpr int width = 128, height = 16, run_pixels = width * height / 2;
  Bytes packets;
  Bytes expected;
  for (int run = 0; run < run_pixels / 128; ++run) {
    const Bytes bgr = {static_cast<std::uint8_t>(run), 0x55, static_cast<std::uint8_t>(200 - run)};
    packets.insert(packets.end(), {0xFF, bgr[0], bgr[1], bgr[2]});
    const Bytes run_rgb = times({bgr[2], bgr[1], bgr[0]}, 128);
    expected.insert(expected.end(), run_rgb.begin(), run_rgb.end());
  }
  for (int i = 0; i < width * height - run_pixels; ++i) {
    const Bytes bgr = {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13 + 1),
                       static_cast<std::uint8_t>(i * 29 + 2)};
    packets.insert(packets.end(), {0x00, bgr[0], bgr[1], bgr[2]});
    expected.insert(expected.end(), {bgr[2], bgr[1], bgr[0]});
  }
  const Bytes file = targa(rle24_sized(width, height), {packets});
  // The room for decoding in place shrinks by about 7 bytes for every 8 of
  // trailer; it stops covering the largest lead within this range. A long
  // trailer last: then no room is left at all.
  std::vector<std::size_t> trailers;
  for (std::size_t trailer = 3000; trailer <= 7000; ++trailer) trailers.push_back(trailer);
  trailers.push_back(300000);
  for (const std::size_t trailer : trailers) {
    Bytes with_trailer = file;
    with_trailer.resize(file.size() + trailer, 0x99);
    TargaImage image;
    const std::string path = targa_test::write_file("in_place.tga", with_trailer);
    ASSERT_EQ(image.load(path.c_str()), code(TargaResult::ok)) << "trailer of " << trailer;
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), image.pixels())) << "trailer of " << trailer;
  }
}

// After parse_header refuses a header, no step that decodes answers ok:
// each gives the header's code again and leaves no pixels. Had one of them
// gone on with the width, height and depth already read, it would hand out
// a buffer smaller than the image it reports (AddressSanitizer then finds
// the reads below past its end).
TEST(StepsAfterARefusedHeader, GiveItsCodeAndNoPixels) {
  const struct {
    const char* name;
    Bytes file;
    TargaResult code;
  } cases[] = {
      {"descriptor_40", targa(header([](Header& h) {
                                h.width = h.height = 64;
                                h.descriptor = 40;
                              }),
                              {repeat(0x40, 64 * 64 * 3)}),
       TargaResult::unsupported},
      {"run_length_descriptor_40", targa(header([](Header& h) {
                                           h = rle24_sized(64, 64);
                                           h.descriptor = 40;
                                         }),
                                         {repeat(0xFF, 4)}),
       TargaResult::unsupported},
      {"over_4_GiB", targa(header([](Header& h) {
                             h.width = h.height = 32767;
                             h.bits_per_pixel = 40;
                           }),
                           {repeat(0x40, 64)}),
       TargaResult::out_of_memory},
      {"colour_map_of_16", targa(mapped1_with([](Header& h) { h.colour_map_length = 16; }), {repeat(0, 52)}),
       TargaResult::unsupported},
  };
  const std::function<int(TargaImage&)> steps[] = {
      [](TargaImage& image) { return image.copy_raw_pixels(); },
      [](TargaImage& image) { return image.decode_rle_pixels(); },
      [](TargaImage& image) { return image.load_palette(); },
  };
  for (const auto& c : cases) {
    TargaImage image;
    ASSERT_EQ(load_bytes(image, c.file), code(c.code)) << c.name;
    const std::string reason = image.reason();
    for (std::size_t step = 0; step < std::size(steps); ++step) {
      EXPECT_EQ(steps[step](image), code(c.code)) << c.name << ", step " << step;
      EXPECT_EQ(image.reason(), reason) << c.name << ", step " << step;
      EXPECT_EQ(image.pixels(), nullptr) << c.name << ", step " << step;
      EXPECT_EQ(image.palette(), nullptr) << c.name << ", step " << step;
      if (image.pixels() != nullptr) {
        // Every byte that the object says it holds, read as a caller would.
        const std::size_t size = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) *
                                 static_cast<std::size_t>(image.bits_per_pixel() / 8);
        unsigned sum = 0;
        for (std::size_t i = 0; i < size; ++i) sum += image.pixels()[i];
        EXPECT_GE(sum, 0u);
      }
    }
  }
}

// What a load leaves behind for the next one and for the steps: a failed
// re-load shows no header of the file before it, and a successful load of
// any kind has released its file data.
TEST(TargaImageReuse, ALoadLeavesNothingOfTheFileBefore) {
  const Bytes good = targa(header([](Header& h) { h.descriptor = 8; }), {twelve_bytes});
  const struct {
    const char* name;
    std::function<int(TargaImage&)> reload;
  } failures[] = {
      {"missing_file",
       [](TargaImage& image) { return image.load((targa_test::scratch_dir() + "/missing.tga").c_str()); }},
      {"ten_byte_file", [](TargaImage& image) { return load_bytes(image, repeat(0, 10)); }},
  };
  for (const auto& f : failures) {
    TargaImage image;
    ASSERT_EQ(load_bytes(image, good), code(TargaResult::ok));
    ASSERT_TRUE(image.has_header());
    EXPECT_NE(f.reload(image), code(TargaResult::ok)) << f.name;
    EXPECT_FALSE(image.has_header()) << f.name;
    EXPECT_EQ(image.header().descriptor, 0) << f.name << ": the earlier file's header is still shown";
    EXPECT_EQ(image.header().width, 0) << f.name;
  }
  // Run-length images on both sides of the in-place limit, and raw ones.
  const Bytes loaded[] = {good, targa(rle24, {{0x83, 1, 2, 3}}), targa(large_header(10), {large_runs()}),
                          targa(large_header(2), {counting_bgr(large_pixels)})};
  for (const Bytes& file : loaded) {
    TargaImage image;
    ASSERT_EQ(load_bytes(image, file), code(TargaResult::ok));
    EXPECT_EQ(image.parse_header(), code(TargaResult::cannot_open));
    EXPECT_NE(std::string(image.reason()).find("no file data is held"), std::string::npos) << image.reason();
  }
}

struct FlipCase {
  const char* name;
  int height;
  Bytes rows;  // two 24-bit pixels a row, as loaded
  Bytes flipped;
};

std::ostream& operator<<(std::ostream& out, const FlipCase& c) { return out << c.name; }

class FlipVertical : public testing::TestWithParam<FlipCase> {};

TEST_P(FlipVertical, ReversesTheRows) {
  const FlipCase& c = GetParam();
  Bytes stored = c.rows;
  for (std::size_t i = 0; i + 2 < stored.size(); i += 3) std::swap(stored[i], stored[i + 2]);
  TargaImage image;
  ASSERT_EQ(load_bytes(image, targa(header([&](Header& h) { h.height = static_cast<std::uint16_t>(c.height); }), {stored})),
            code(TargaResult::ok));
  image.flip_vertical();
  EXPECT_EQ(Bytes(image.pixels(), image.pixels() + c.flipped.size()), c.flipped);
}

const Bytes row_a = {1, 1, 1, 2, 2, 2};
const Bytes row_b = {3, 3, 3, 4, 4, 4};
const Bytes row_c = {5, 5, 5, 6, 6, 6};

Bytes rows(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(Heights, FlipVertical,
                         testing::Values(FlipCase{"one_row", 1, row_a, row_a},
                                         FlipCase{"two_rows", 2, rows({row_a, row_b}), rows({row_b, row_a})},
                                         FlipCase{"three_rows", 3, rows({row_a, row_b, row_c}),
                                                  rows({row_c, row_b, row_a})}),
                         [](const auto& info) { return std::string(info.param.name); });

// After a refused load the object knows a width and height but holds no
// pixels: flipping must not touch memory it does not have.
TEST(FlipVertical, AfterARefusedLoadDoesNothing) {
  TargaImage image;
  ASSERT_EQ(load_bytes(image, targa(rle24_header(), {{0x81, 1, 2, 3}})), code(TargaResult::bad_data));
  ASSERT_EQ(image.height(), 2);
  ASSERT_EQ(image.pixels(), nullptr);
  image.flip_vertical();
  EXPECT_EQ(image.pixels(), nullptr);
}

// Each named field is read from its own offset, little-endian and signed,
// and fields() lists it at that offset: a field read from the wrong byte,
// or with its bytes swapped, shows here.
TEST(TargaHeaderFields, AreReadFromTheirOffsets) {
  Bytes bytes(18);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x81 + 7 * i);
  TargaHeader h;
  ASSERT_TRUE(TargaHeader::read(bytes.data(), bytes.size(), h));
  const auto field_at = [&](int offset, int size) {
    if (size == 1) return static_cast<int>(bytes[offset]);
    return bytes[offset] | (bytes[offset + 1] << 8);
  };
  int next_offset = 0;
  for (const TargaHeader::Field& field : h.fields()) {
    EXPECT_EQ(field.offset, next_offset) << field.name;
    EXPECT_EQ(field.value, field_at(field.offset, field.bytes)) << field.name;
    next_offset = field.offset + field.bytes;
  }
  EXPECT_EQ(next_offset, 18);
  EXPECT_EQ(h.width, field_at(12, 2));
  EXPECT_EQ(h.height, field_at(14, 2));
  EXPECT_EQ(h.descriptor, bytes[17]);

  TargaHeader untouched;
  EXPECT_FALSE(TargaHeader::read(bytes.data(), 17, untouched));
  EXPECT_EQ(untouched.descriptor, 0);
}

struct DescriptorCase {
  std::uint8_t descriptor;
  int alpha_bits;
  const char* corner;
};

TEST(TargaHeaderFields, DescriptorGivesAlphaBitsAndCorner) {
  const DescriptorCase cases[] = {
      {0x00, 0, "bottom-left"}, {0x08, 8, "bottom-left"}, {0x18, 8, "bottom-right"},
      {0x28, 8, "top-left"},    {0x31, 1, "top-right"},
  };
  for (const DescriptorCase& c : cases) {
    TargaHeader h;
    h.descriptor = c.descriptor;
    EXPECT_EQ(h.alpha_bits(), c.alpha_bits) << int{c.descriptor};
    EXPECT_STREQ(h.origin_corner(), c.corner) << int{c.descriptor};
  }
}

// A loaded image can be handed on: the object moved to holds the pixels,
// colour map and sizes, and the one moved from holds nothing, as a new one.
// Copying is not offered, so that two objects never own one buffer.
static_assert(!std::is_copy_constructible_v<TargaImage> && !std::is_copy_assignable_v<TargaImage>,
              "a TargaImage is not copied");
static_assert(std::is_nothrow_move_constructible_v<TargaImage> && std::is_nothrow_move_assignable_v<TargaImage>,
              "a TargaImage is moved");

TEST(TargaImageMove, HandsThePixelsOnAndLeavesNothingBehind) {
  TargaImage first;
  ASSERT_EQ(load_bytes(first, targa(Header::colour_mapped(1, 2, 2), {test_colour_map(), {1, 2, 3, 4}})),
            code(TargaResult::ok));
  const std::uint8_t* pixels = first.pixels();
  const std::uint8_t* palette = first.palette();
  TargaImage second(std::move(first));
  EXPECT_EQ(second.pixels(), pixels);
  EXPECT_EQ(second.palette(), palette);
  EXPECT_EQ(second.width(), 2);
  EXPECT_EQ(first.pixels(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from object is as a new one
  EXPECT_EQ(first.palette(), nullptr);
  EXPECT_EQ(first.width(), 0);
  TargaImage third;
  ASSERT_EQ(load_bytes(third, targa(Header(), {repeat(9, 12)})), code(TargaResult::ok));
  third = std::move(second);
  EXPECT_EQ(third.pixels(), pixels);
  EXPECT_EQ(third.bits_per_pixel(), 8);
  EXPECT_EQ(second.pixels(), nullptr);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
