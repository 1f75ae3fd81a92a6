// Tests of the tgacheck executable over small byte-built files: the first
// line, the warnings and the exit status for a good file of each type, each
// rule that refuses a file, each warning, a missing file and a folder; usage
// errors; -v's header fields; and a sweep that runs it over every fixture
// and every fuzz seed without a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "targa_bytes.h"
#include <targa/image.h>
#include "tgacheck_runner.h"

using targa::TargaImage;

namespace {

using targa_test::Bytes;
using targa_test::Header;
using targa_test::repeat;
using targa_test::targa;
using tgacheck_test::run_tgacheck;

Header header(const std::function<void(Header&)>& change) {
  Header h;
  change(h);
  return h;
}

Header mapped(std::uint8_t type, const std::function<void(Header&)>& change = [](Header&) {}) {
  Header h = Header::colour_mapped(type, 2, 2);
  change(h);
  return h;
}

const Bytes colour_map = targa_test::test_colour_map();
const Bytes twelve_bytes = repeat(0x40, 12);  // 2 x 2 pixels of 24 bits

// A run-length 2 x 2 picture whose packets each stay in their row: a run of
// two, then a raw packet of two, of `pixel_bytes` each.
Bytes packets_per_row(int pixel_bytes) {
  Bytes out;
  for (int row = 0; row < 2; ++row) {
    out.push_back(0x81);
    for (int b = 0; b < pixel_bytes; ++b) out.push_back(static_cast<std::uint8_t>(0x10 + b));
    out.push_back(0x01);
    for (int b = 0; b < 2 * pixel_bytes; ++b) out.push_back(static_cast<std::uint8_t>(0x20 + b));
  }
  return out;
}

enum class Kind { file, missing, folder };

// One file and what tgacheck must print for it. `line` is what follows
// "NAME: " on the first line; for a refused file it is only the result
// name and code, and the loader's own reason for the same bytes must follow
// it, holding `reason_words` (which makes sure the intended rule refused it).
struct CheckCase {
  const char* name;
  Bytes file;
  const char* line;
  std::vector<std::string> warnings;
  int status;
  std::vector<std::string> options = {};
  const char* file_name = "picture.tga";
  Kind kind = Kind::file;
  const char* reason_words = nullptr;
};

std::ostream& operator<<(std::ostream& out, const CheckCase& c) { return out << c.name; }

// Each case's file goes in a folder of its own, under the name it asks for.
std::string fixture_path(const CheckCase& c) {
  const std::string dir = targa_test::scratch_dir() + "/" + c.name;
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/" + c.file_name;
  if (c.kind == Kind::file) {
    targa_test::write_file(std::string(c.name) + "/" + c.file_name, c.file);
  } else if (c.kind == Kind::folder) {
    std::filesystem::create_directories(path);
  }
  return path;
}

const char blank[] = "16-bit pixels: the demo takes only 24- and 32-bit images, so the texture stays blank";
const char blank8[] = "8-bit pixels: the demo takes only 24- and 32-bit images, so the texture stays blank";
const char no_alpha[] = "leaves.tga has no alpha: all foliage is opaque, so blending and masking look the same";
const char cross_end[] =
    " run-length packets cross a row end: the format says they must not, and strict readers refuse such files";

std::string crossing(const char* counts) { return std::string(counts) + cross_end; }

const CheckCase cases[] = {
    // A good file of each type.
    {"type_1", targa(mapped(1), {colour_map, {0, 1, 2, 3}}),
     "ok (1), 2 x 2, 8-bit colour-mapped, 256-entry colour map, uncompressed, bottom-left", {blank8}, 0},
    {"type_2_24_bit", targa(Header{}, {twelve_bytes}), "ok (1), 2 x 2, 24-bit true colour, uncompressed, bottom-left",
     {}, 0},
    {"type_2_32_bit", targa(header([](Header& h) { h.bits_per_pixel = 32, h.descriptor = 8; }), {repeat(7, 16)}),
     "ok (1), 2 x 2, 32-bit true colour, 8 alpha bits, uncompressed, bottom-left", {}, 0},
    // The colour map lies between the header and the packets: a walk that
    // started at the map would read its bytes as packets.
    {"type_9", targa(mapped(9), {colour_map, {0x81, 5, 0x01, 6, 7, 0x81, 8, 0x01, 9, 10}}),
     "ok (1), 2 x 2, 8-bit colour-mapped, 256-entry colour map, run-length encoded, bottom-left", {blank8}, 0},
    {"type_10_24_bit", targa(header([](Header& h) { h.image_type = 10; }), {packets_per_row(3)}),
     "ok (1), 2 x 2, 24-bit true colour, run-length encoded, bottom-left", {}, 0},
    {"type_10_32_bit",
     targa(header([](Header& h) { h.image_type = 10, h.bits_per_pixel = 32, h.descriptor = 8; }),
           {packets_per_row(4)}),
     "ok (1), 2 x 2, 32-bit true colour, 8 alpha bits, run-length encoded, bottom-left", {}, 0},
    // The image ID is skipped before the packets; its 0xFF bytes would read
    // as runs of 128 that cross rows.
    {"type_10_with_image_id",
     targa(header([](Header& h) { h.image_type = 10, h.id_length = 4; }), {repeat(0xFF, 4), packets_per_row(3)}),
     "ok (1), 2 x 2, 24-bit true colour, run-length encoded, bottom-left", {}, 0},
    // 32-bit pixels keep a fourth byte that the demo uses as alpha, whatever
    // the descriptor says, so no alpha warning even for leaves.tga.
    {"leaves_32_bit_no_alpha_bits", targa(header([](Header& h) { h.bits_per_pixel = 32; }), {repeat(7, 16)}),
     "ok (1), 2 x 2, 32-bit true colour, 0 alpha bits, uncompressed, bottom-left", {}, 0, {}, "leaves.tga"},
    {"with_texture_option", targa(Header{}, {twelve_bytes}),
     "ok (1), 2 x 2, 24-bit true colour, uncompressed, bottom-left", {}, 0, {"--texture"}},

    // Each rule that refuses a file: the loader's reason, no warnings.
    {"empty_file", {}, "bad_data (8)", {}, 1, {}, "picture.tga", Kind::file, "18-byte header"},
    {"shorter_than_header", repeat(0, 17), "bad_data (8)", {}, 1, {}, "picture.tga", Kind::file, "17 bytes"},
    {"colour_map_type_2", targa(header([](Header& h) { h.colour_map_type = 2; }), {twelve_bytes}),
     "unsupported (64)", {}, 1, {}, "picture.tga", Kind::file, "colour-map type is 2"},
    {"grey_scale", targa(header([](Header& h) { h.image_type = 3, h.bits_per_pixel = 8; }), {repeat(0, 4)}),
     "unsupported (64)", {}, 1, {}, "picture.tga", Kind::file, "image type 3 (grey-scale)"},
    {"image_type_12", targa(header([](Header& h) { h.image_type = 12; }), {twelve_bytes}), "unsupported (64)", {}, 1,
     {}, "picture.tga", Kind::file, "image type 12"},
    {"colour_map_of_16_entries",
     targa(mapped(1, [](Header& h) { h.colour_map_length = 16; }), {repeat(0, 48), repeat(0, 4)}),
     "unsupported (64)", {}, 1, {}, "picture.tga", Kind::file, "16 entries"},
    {"zero_width", targa(header([](Header& h) { h.width = 0; }), {twelve_bytes}), "bad_data (8)", {}, 1, {},
     "picture.tga", Kind::file, "width is 0"},
    {"negative_height", targa(header([](Header& h) { h.height = 0xFFFE; }), {twelve_bytes}), "bad_data (8)", {}, 1, {},
     "picture.tga", Kind::file, "height is -2"},
    // Top-left, 3 x 3, named leaves.tga: a refused file gets no warnings.
    {"descriptor_40",
     targa(header([](Header& h) { h.width = h.height = 3, h.bits_per_pixel = 32, h.descriptor = 40; }),
           {repeat(0, 36)}),
     "unsupported (64)", {}, 1, {}, "leaves.tga", Kind::file, "descriptor is 40 (top-left origin, 8 alpha bits)"},
    {"too_large", targa(header([](Header& h) { h.width = h.height = 32767, h.bits_per_pixel = 48; }), {twelve_bytes}),
     "out_of_memory (4)", {}, 1, {}, "picture.tga", Kind::file, "6442057734 bytes"},
    {"type_1_short", targa(mapped(1), {colour_map, {0, 1, 2}}), "bad_data (8)", {}, 1, {}, "picture.tga", Kind::file,
     "shorter than"},
    {"type_1_without_colour_map",
     targa(header([](Header& h) { h.image_type = 1, h.bits_per_pixel = 8; }), {repeat(0, 772)}), "bad_data (8)", {},
     1, {}, "picture.tga", Kind::file, "needs a colour map"},
    {"type_2_with_colour_map", targa(mapped(2, [](Header& h) { h.bits_per_pixel = 24; }), {colour_map, twelve_bytes}),
     "bad_data (8)", {}, 1, {}, "picture.tga", Kind::file, "takes no colour map"},
    {"type_2_short", targa(Header{}, {repeat(0, 11)}), "bad_data (8)", {}, 1, {}, "picture.tga", Kind::file,
     "shorter than"},
    {"type_9_without_colour_map",
     targa(header([](Header& h) { h.image_type = 9, h.bits_per_pixel = 8; }), {{0x83, 1}}), "bad_data (8)", {}, 1,
     {}, "picture.tga", Kind::file, "needs a colour map"},
    {"type_10_with_colour_map", targa(mapped(10, [](Header& h) { h.bits_per_pixel = 24; }), {colour_map, {0x83, 1, 2, 3}}),
     "bad_data (8)", {}, 1, {}, "picture.tga", Kind::file, "takes no colour map"},
    {"run_length_data_ends", targa(header([](Header& h) { h.image_type = 10; }), {{0x00, 1, 2, 3}}), "bad_data (8)",
     {}, 1, {}, "picture.tga", Kind::file, "run-length data ends at byte 22, after 1 of 4 pixels"},
    {"run_length_data_far_too_short",
     targa(header([](Header& h) { h.image_type = 10, h.width = h.height = 200; }), {{0x83, 1, 2, 3}}), "bad_data (8)",
     {}, 1, {}, "picture.tga", Kind::file, "at most"},
    {"missing_file", {}, "cannot_open (2)", {}, 1, {}, "picture.tga", Kind::missing, "No such file or directory"},
    {"folder", {}, "cannot_open (2)", {}, 1, {}, "picture.tga", Kind::folder, "Is a directory"},

    // Each warning. Warnings alone do not fail a file, except that
    // --texture fails one that would not become a texture.
    {"depth_16", targa(header([](Header& h) { h.bits_per_pixel = 16; }), {repeat(1, 8)}),
     "ok (1), 2 x 2, 16-bit true colour, uncompressed, bottom-left", {blank}, 0},
    {"depth_16_as_texture", targa(header([](Header& h) { h.bits_per_pixel = 16; }), {repeat(1, 8)}),
     "ok (1), 2 x 2, 16-bit true colour, uncompressed, bottom-left", {blank}, 1, {"--texture"}},
    {"colour_mapped_as_texture", targa(mapped(1), {colour_map, {0, 1, 2, 3}}),
     "ok (1), 2 x 2, 8-bit colour-mapped, 256-entry colour map, uncompressed, bottom-left", {blank8}, 1,
     {"--texture"}},
    {"width_not_a_power_of_two", targa(header([](Header& h) { h.width = 3; }), {repeat(0, 18)}),
     "ok (1), 3 x 2, 24-bit true colour, uncompressed, bottom-left",
     {"3 x 2: sides that are not powers of two are refused by OpenGL before 2.0"}, 0},
    {"height_not_a_power_of_two", targa(header([](Header& h) { h.height = 6; }), {repeat(0, 36)}),
     "ok (1), 2 x 6, 24-bit true colour, uncompressed, bottom-left",
     {"2 x 6: sides that are not powers of two are refused by OpenGL before 2.0"}, 0},
    {"top_left_origin", targa(header([](Header& h) { h.descriptor = 32; }), {twelve_bytes}),
     "ok (1), 2 x 2, 24-bit true colour, uncompressed, top-left",
     {"top-left origin: the loader keeps rows and columns in file order, so the demo shows the picture upside down"},
     0},
    {"bottom_right_origin", targa(header([](Header& h) { h.bits_per_pixel = 32, h.descriptor = 24; }), {repeat(7, 16)}),
     "ok (1), 2 x 2, 32-bit true colour, 8 alpha bits, uncompressed, bottom-right",
     {"bottom-right origin: the loader keeps rows and columns in file order, so the demo shows the picture mirrored"},
     0},
    {"leaves_24_bit", targa(Header{}, {twelve_bytes}), "ok (1), 2 x 2, 24-bit true colour, uncompressed, bottom-left",
     {no_alpha}, 0, {}, "leaves.tga"},
    // Only the file name itself counts.
    {"not_quite_leaves", targa(Header{}, {twelve_bytes}),
     "ok (1), 2 x 2, 24-bit true colour, uncompressed, bottom-left", {}, 0, {}, "old_leaves.tga"},
    {"run_across_rows", targa(header([](Header& h) { h.image_type = 10; }), {{0x83, 1, 2, 3}}),
     "ok (1), 2 x 2, 24-bit true colour, run-length encoded, bottom-left", {crossing("1 of 1")}, 0},
    {"raw_packet_across_rows", targa(header([](Header& h) { h.image_type = 10; }), {{0x02}, repeat(4, 9), {0x00, 1, 2, 3}}),
     "ok (1), 2 x 2, 24-bit true colour, run-length encoded, bottom-left", {crossing("1 of 2")}, 0},
    // The loader cuts a packet at the image's end; it still runs past the
    // end of the last row.
    {"run_past_the_image", targa(header([](Header& h) { h.image_type = 10; }), {{0x81, 1, 2, 3, 0x87, 4, 5, 6}}),
     "ok (1), 2 x 2, 24-bit true colour, run-length encoded, bottom-left", {crossing("1 of 2")}, 0},
    // All at once, in their order.
    {"every_warning",
     targa(header([](Header& h) { h.image_type = 10, h.width = 3, h.height = 2, h.bits_per_pixel = 16, h.descriptor = 32; }),
           {{0x85, 1, 2}}),
     "ok (1), 3 x 2, 16-bit true colour, run-length encoded, top-left",
     {blank, "3 x 2: sides that are not powers of two are refused by OpenGL before 2.0",
      "top-left origin: the loader keeps rows and columns in file order, so the demo shows the picture upside down",
      no_alpha, crossing("1 of 1")},
     1, {"--texture"}, "leaves.tga"},
};

class CheckLine : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckLine, NamesTheResultThenWarnsAndExits) {
  const CheckCase& c = GetParam();
  const std::string path = fixture_path(c);
  std::vector<std::string> arguments = c.options;
  arguments.push_back(path);
  const tgacheck_test::Run run = run_tgacheck(arguments);

  std::string expected = path + ": " + c.line;
  if (c.reason_words != nullptr) {
    // The same bytes through the loader in this process: the checker must
    // print its reason, and the reason must be the intended rule's.
    TargaImage image;
    image.load(path.c_str());
    ASSERT_NE(std::string(image.reason()).find(c.reason_words), std::string::npos) << image.reason();
    expected += std::string(", ") + image.reason();
  }
  std::vector<std::string> lines = run.out_lines();
  ASSERT_FALSE(lines.empty()) << "stderr: " << run.err;
  EXPECT_EQ(lines[0], expected);
  std::vector<std::string> warnings;
  for (std::size_t i = 1; i < lines.size(); ++i) warnings.push_back(lines[i]);
  std::vector<std::string> expected_warnings;
  for (const std::string& w : c.warnings) expected_warnings.push_back("  warning: " + w);
  EXPECT_EQ(warnings, expected_warnings);
  EXPECT_EQ(run.status, c.status) << "stderr: " << run.err;
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Files, CheckLine, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckSeveralFiles, GivesEachItsLineAndFailsIfAnyFails) {
  const std::string good = targa_test::write_file("several_good.tga", targa(Header{}, {twelve_bytes}));
  const std::string deep = targa_test::write_file("several_16.tga", targa(header([](Header& h) {
                                                                        h.bits_per_pixel = 16;
                                                                      }),
                                                                      {repeat(1, 8)}));
  const std::string missing = targa_test::scratch_dir() + "/several_missing.tga";

  const tgacheck_test::Run all_load = run_tgacheck({good, deep, good});
  EXPECT_EQ(all_load.status, 0);
  ASSERT_EQ(all_load.out_lines().size(), 4u) << all_load.out;  // three lines and one warning
  EXPECT_EQ(all_load.out_lines()[1].rfind(deep + ": ok (1)", 0), 0u);
  EXPECT_EQ(all_load.out_lines()[3].rfind(good + ": ok (1)", 0), 0u);

  EXPECT_EQ(run_tgacheck({"--texture", good, deep}).status, 1);
  EXPECT_EQ(run_tgacheck({"--texture", good, good}).status, 0);

  // A failing file in the middle neither ends the run nor hides the others.
  const tgacheck_test::Run one_missing = run_tgacheck({good, missing, good});
  EXPECT_EQ(one_missing.status, 1);
  ASSERT_EQ(one_missing.out_lines().size(), 3u) << one_missing.out;
  EXPECT_EQ(one_missing.out_lines()[1].rfind(missing + ": cannot_open (2), ", 0), 0u);
  EXPECT_EQ(one_missing.out_lines()[2].rfind(good + ": ok (1)", 0), 0u);
}

// Arguments that are a usage error (status 2), or --help (status 0): usage
// on standard error, and no file checked.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
};

std::ostream& operator<<(std::ostream& out, const UsageCase& c) { return out << c.name; }

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, IsPrintedOnStandardErrorAndNoFileIsChecked) {
  const UsageCase& c = GetParam();
  const std::string good = targa_test::write_file("usage_good.tga", targa(Header{}, {twelve_bytes}));
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) arguments.push_back(argument == "GOOD" ? good : argument);
  const tgacheck_test::Run run = run_tgacheck(arguments);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("usage: tgacheck [-v] [--texture] [--png OUT.png] FILE..."), std::string::npos) << run.err;
}

const std::string out_png = "/nonexistent-folder/out.png";  // never written: each case is refused first

INSTANTIATE_TEST_SUITE_P(
    Arguments, Usage,
    testing::Values(UsageCase{"no_arguments", {}, 2}, UsageCase{"only_options", {"-v", "--texture"}, 2},
                    UsageCase{"help", {"--help"}, 0}, UsageCase{"help_with_a_file", {"--help", "GOOD"}, 0},
                    UsageCase{"unknown_short_option", {"-x", "GOOD"}, 2},
                    UsageCase{"unknown_long_option", {"--textures", "GOOD"}, 2},
                    UsageCase{"png_without_its_argument", {"GOOD", "--png"}, 2},
                    UsageCase{"png_without_a_file", {"--png", out_png}, 2},
                    UsageCase{"png_with_two_files", {"--png", out_png, "GOOD", "GOOD"}, 2},
                    UsageCase{"png_twice", {"--png", out_png, "--png", out_png, "GOOD"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// -v lists the 18 header bytes field by field, with offsets and values; the
// values here are all different, so a field shown with another's value or
// offset is noticed.
TEST(Verbose, ListsEveryHeaderFieldWithItsOffsetAndValue) {
  Header h;
  h.id_length = 3;
  h.image_type = 10;
  h.x_origin = 300;
  h.y_origin = 0xFFFB;
  h.width = 4;
  h.height = 1;
  h.descriptor = 32;
  const std::string path = targa_test::write_file(
      "verbose.tga", targa(h, {{'I', 'D', '!'}, {0x83, 1, 2, 3}}));
  const tgacheck_test::Run run = run_tgacheck({"-v", path});
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> expected = {
      path + ": ok (1), 4 x 1, 24-bit true colour, run-length encoded, top-left",
      "  byte 0       ID length: 3",
      "  byte 1       colour-map type: 0",
      "  byte 2       image type: 10",
      "  bytes 3-4    colour-map first entry: 0",
      "  bytes 5-6    colour-map length: 0",
      "  byte 7       colour-map entry bits: 0",
      "  bytes 8-9    x origin: 300",
      "  bytes 10-11  y origin: 65531",
      "  bytes 12-13  width: 4",
      "  bytes 14-15  height: 1",
      "  byte 16      pixel depth: 24",
      "  byte 17      image descriptor: 32",
      "  packets: 1 (1 run, 0 raw), 0 crossing a row end, covering 4 pixels",
      "  warning: top-left origin: the loader keeps rows and columns in file order, so the demo shows the picture "
      "upside down",
  };
  EXPECT_EQ(run.out_lines(), expected);
}

TEST(Verbose, ShowsTheFieldsOfARefusedFileThatHasAWholeHeader) {
  const std::string refused = targa_test::write_file(
      "verbose_refused.tga", targa(header([](Header& h) { h.image_type = 10, h.descriptor = 40; }), {{0x00, 1, 2}}));
  const tgacheck_test::Run run = run_tgacheck({"-v", refused});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = run.out_lines();
  ASSERT_EQ(lines.size(), 14u) << run.out;  // the line, 12 fields and the packets
  EXPECT_EQ(lines[12], "  byte 17      image descriptor: 40");
  EXPECT_EQ(lines[13], "  packets: 1 (0 run, 1 raw), 0 crossing a row end, covering 0 pixels; the data ends before the "
                       "image does");

  // Without 18 bytes there are no fields to show.
  const std::string short_file = targa_test::write_file("verbose_short.tga", repeat(0, 10));
  const tgacheck_test::Run short_run = run_tgacheck({"-v", short_file});
  EXPECT_EQ(short_run.status, 1);
  EXPECT_EQ(short_run.out_lines().size(), 1u) << short_run.out;
}

// Every fixture of the table and every fuzz seed, each with every option:
// tgacheck always ends by exiting 0 or 1 (a sanitizer's finding or a crash
// ends it otherwise), and gives the file its line.
TEST(Sweep, EveryFixtureAndFuzzSeedEndsWithoutACrash) {
  std::vector<std::string> paths;
  for (const CheckCase& c : cases) paths.push_back(fixture_path(c));
  for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR)) paths.push_back(entry.path().string());
  ASSERT_GT(paths.size(), std::size(cases));  // the corpus was found

  const std::string png = targa_test::scratch_dir() + "/sweep.png";
  for (const std::string& path : paths) {
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{}, {"-v", "--texture"}, {"--png", png}}) {
      std::vector<std::string> arguments = options;
      arguments.push_back(path);
      const tgacheck_test::Run run = run_tgacheck(arguments);
      EXPECT_TRUE(run.status == 0 || run.status == 1)
          << path << ": status " << run.status << ", signal " << run.signal << "\n" << run.err;
      EXPECT_EQ(run.out.rfind(path + ": ", 0), 0u) << run.out;
    }
  }
}

}  // namespace
