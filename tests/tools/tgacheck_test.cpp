// Tests of the tgacheck executable over small byte-built files: the table
// that fog_texture_check is run over too (tgacheck_cases.h), where the line
// is the reader's verdict and its warnings follow it; a table of the
// warnings, each beside files that must not warn; -q and the summary line;
// several files in one run, standard input, usage errors and --texture's
// new home, file names that hold control characters, -v's header fields,
// packets (and their count at the image's end and the file's) and
// extension area, inputs that can be read only once or that go on far past
// their image, and a sweep that runs it over every fixture, fuzz seed and
// conformance image with every option without a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <targa/decoder.h>

#include "targa_bytes.h"
#include "tgacheck_cases.h"
#include "tgacheck_files.h"
#include "tgacheck_runner.h"

namespace {

using targa_test::Bytes;
using targa_test::Header;
using targa_test::repeat;
using targa_test::targa;
using tgacheck_test::run_tgacheck;
using tgacheck_test::with_extension;

using namespace tgacheck_cases;
using tgacheck_test::decode_file;

class CheckLine : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckLine, ByDefaultIsTheReadersVerdictAlone) {
  const CheckCase& c = GetParam();
  const std::string path = fixture_path(c);
  const tgacheck_test::Run run = run_tgacheck({path});

  std::string expected = path + ": " + c.reader.line;
  if (c.reader.reason_words != nullptr) {
    // The same file through the decoder in this process: the checker must
    // print its reason, and the reason must be the intended rule's.
    const tgacheck_test::Decoded read = decode_file(path);
    ASSERT_FALSE(read.ok());
    ASSERT_EQ(std::string(c.reader.line), targa::result_name(read.result));
    ASSERT_NE(read.reason.find(c.reader.reason_words), std::string::npos) << read.reason;
    expected += ", " + read.reason;
  }
  std::vector<std::string> expected_lines = {expected};
  for (const std::string& w : c.reader.warnings) expected_lines.push_back("  warning: " + w);
  EXPECT_EQ(run.out_lines(), expected_lines) << "stderr: " << run.err;
  EXPECT_EQ(run.status, c.reader.reason_words == nullptr ? 0 : 1) << "stderr: " << run.err;
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Files, CheckLine, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckSeveralFiles, GivesEachItsLineAndFailsIfAnyFails) {
  const std::string good = targa_test::write_file("several_good.tga", targa(Header{}, {twelve_bytes}));
  const std::string deep =
      targa_test::write_file("several_16.tga", targa(header([](Header& h) { h.bits_per_pixel = 16; }), {repeat(1, 8)}));
  const std::string grey = targa_test::write_file(
      "several_grey.tga", targa(header([](Header& h) { h.image_type = 3, h.bits_per_pixel = 8; }), {repeat(0, 4)}));
  const std::string missing = targa_test::scratch_dir() + "/several_missing.tga";

  // Every one reads: one line each, in order, no warnings, and the summary.
  const tgacheck_test::Run all_read = run_tgacheck({good, deep, grey, good});
  EXPECT_EQ(all_read.status, 0);
  ASSERT_EQ(all_read.out_lines().size(), 5u) << all_read.out;
  EXPECT_EQ(all_read.out_lines()[1].rfind(deep + ": ok, 2 x 2, 16-bit", 0), 0u);
  EXPECT_EQ(all_read.out_lines()[2].rfind(grey + ": ok, 2 x 2, 8-bit grey-scale", 0), 0u);
  EXPECT_EQ(all_read.out_lines()[3].rfind(good + ": ok, 2 x 2, 24-bit", 0), 0u);

  EXPECT_EQ(all_read.out_lines()[4], "4 files: 4 ok, 0 with warnings, 0 refused");

  // A failing file in the middle neither ends the run nor hides the others,
  // wherever it stands.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{good, missing, good}, {missing, good}, {good, missing}}) {
    const tgacheck_test::Run one_missing = run_tgacheck(arguments);
    EXPECT_EQ(one_missing.status, 1);
    ASSERT_EQ(one_missing.out_lines().size(), arguments.size() + 1) << one_missing.out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const std::string start = arguments[i] + (arguments[i] == missing ? ": cannot_open" : ": ok");
      EXPECT_EQ(one_missing.out_lines()[i].rfind(start, 0), 0u) << one_missing.out;
    }
  }
}

// The warnings without -v, each from a small file that shows it, beside
// files that come close and must not warn. Each file reads (status 0);
// its line is "ok, ..." and then exactly these warnings. -q prints the
// same lines for a file that warns, and nothing for one that does not.
struct WarningCase {
  const char* name;
  Bytes file;
  std::vector<std::string> warnings;
};

std::ostream& operator<<(std::ostream& out, const WarningCase& c) { return out << c.name; }

Bytes put_at(Bytes file, std::size_t at, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  return file;
}

const Bytes small_24 = targa(Header{}, {twelve_bytes});  // 30 bytes; an extension area after it starts there

// A 16-bit grey file of 2 x 2, grey and alpha a pixel.
Bytes grey_alpha(const Bytes& pixels) {
  return targa(header([](Header& h) { h.image_type = 3, h.bits_per_pixel = 16, h.descriptor = 8; }), {pixels});
}

// An 8-bit colour-mapped 2 x 2 file whose two map entries are 32 bits,
// with these alpha bytes, every pixel index 0 but the last.
Bytes map_of_32_bits(std::uint8_t first_alpha, std::uint8_t second_alpha) {
  return targa(mapped(1, [](Header& h) { h.colour_map_length = 2, h.colour_map_bits = 32; }),
               {{1, 2, 3, first_alpha, 4, 5, 6, second_alpha}, {0, 0, 0, 1}});
}

const WarningCase warning_cases[] = {
    {"clean", with_extension(targa(true_colour_32(8), {four_pixels_with_alpha(0, 9, 200, 255)}), 3), {}},
    {"packets_each_in_their_row", targa(header([](Header& h) { h.image_type = 10; }), {packets_per_row(3)}), {}},
    // A pixel, a run of two across the row end, a pixel.
    {"packet_across_a_row_end",
     targa(header([](Header& h) { h.image_type = 10; }), {{0x00, 1, 2, 3, 0x81, 7, 8, 9, 0x00, 1, 1, 1}}),
     {crossing("1 of 3")}},
    {"extension_area_size_not_495", put_at(with_extension(small_24, 0), 30, {0xEE, 0x01}),
     {"trailer: the extension area's size field is not 495; no field of it is taken"}},
    {"date_out_of_range", put_at(with_extension(small_24, 0), 30 + 367, {13, 0}),
     {"trailer: the date or time of day is out of range"}},
    {"two_problems", put_at(put_at(with_extension(small_24, 0), 30 + 367, {13, 0}), 30 + 422, {60, 0}),
     {"trailer: the date or time of day is out of range",
      "trailer: the job time's minutes or seconds are above 59"}},
    {"attribute_type_0_over_varied_alpha",
     with_extension(targa(true_colour_32(8), {four_pixels_with_alpha(255, 255, 254, 255)}), 0),
     {varied_alpha("attribute type 0 (no alpha)")}},
    {"attribute_type_1_over_varied_grey_alpha", with_extension(grey_alpha({10, 0, 20, 0, 30, 0, 40, 128}), 1),
     {varied_alpha("attribute type 1 (no alpha: undefined bytes, to be ignored)")}},
    {"attribute_type_2_over_a_varied_map", with_extension(map_of_32_bits(255, 0), 2),
     {varied_alpha("attribute type 2 (no alpha: undefined bytes, to be kept)")}},
    // One value everywhere, whichever: nothing is hidden.
    {"attribute_type_0_over_alpha_all_0",
     with_extension(targa(true_colour_32(8), {four_pixels_with_alpha(0, 0, 0, 0)}), 0), {}},
    {"attribute_type_1_over_grey_alpha_all_128",
     with_extension(grey_alpha({10, 128, 20, 128, 30, 128, 40, 128}), 1), {}},
    // The used entries' alpha is one value; the other entry is never shown.
    {"attribute_type_2_over_a_map_whose_used_alpha_is_one_value",
     with_extension(targa(mapped(1, [](Header& h) { h.colour_map_length = 2, h.colour_map_bits = 32; }),
                          {{1, 2, 3, 7, 4, 5, 6, 200}, {0, 0, 0, 0}}),
                    2),
     {}},
    // Alpha that counts, and no extension area: the file says what it holds.
    {"attribute_type_3_over_varied_alpha",
     with_extension(targa(true_colour_32(8), {four_pixels_with_alpha(255, 0, 254, 255)}), 3), {}},
    {"no_extension_area_over_varied_alpha", targa(true_colour_32(0), {four_pixels_with_alpha(255, 0, 254, 255)}), {}},
};

class Warnings : public testing::TestWithParam<WarningCase> {};

TEST_P(Warnings, FollowTheLineOfAFileThatReadsWithoutV) {
  const WarningCase& c = GetParam();
  const std::string path = targa_test::write_file(std::string("warning_") + c.name + ".tga", c.file);
  const tgacheck_test::Run run = run_tgacheck({path});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.out_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind(path + ": ok, 2 x 2, ", 0), 0u) << lines[0];
  std::vector<std::string> expected;
  for (const std::string& w : c.warnings) expected.push_back("  warning: " + w);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);

  const tgacheck_test::Run quiet = run_tgacheck({"-q", path});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, c.warnings.empty() ? "" : run.out);

  // Through a pipe, read once, the same.
  tgacheck_test::RunWith with;
  with.pipe = true;
  with.input = std::string(c.file.begin(), c.file.end());
  EXPECT_EQ(run_tgacheck({"-"}, with).out, "stdin" + run.out.substr(path.size())) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Files, Warnings, testing::ValuesIn(warning_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// After more than one file, one line counts them: a file that reads
// without a warning is ok, one with warnings is counted apart, and one
// that does not read is refused. -q keeps the files that fail or warn and
// the summary.
TEST(Summary, CountsTheFilesByWhatBecameOfThem) {
  const std::string clean = targa_test::write_file("summary_clean.tga", small_24);
  const std::string warned = targa_test::write_file(
      "summary_warned.tga", targa(header([](Header& h) { h.image_type = 10; }), {{0x83, 1, 2, 3}}));
  const std::string refused = targa_test::write_file("summary_refused.tga", repeat(0, 10));
  const std::string missing = targa_test::scratch_dir() + "/summary_missing.tga";

  const tgacheck_test::Run all = run_tgacheck({clean, warned, refused, clean, missing});
  EXPECT_EQ(all.status, 1);
  const std::vector<std::string> lines = all.out_lines();
  ASSERT_EQ(lines.size(), 7u) << all.out;
  EXPECT_EQ(lines[0].rfind(clean + ": ok, ", 0), 0u);
  EXPECT_EQ(lines[1].rfind(warned + ": ok, ", 0), 0u);
  EXPECT_EQ(lines[2], "  warning: " + crossing("1 of 1"));
  EXPECT_EQ(lines[3].rfind(refused + ": bad_data, ", 0), 0u);
  EXPECT_EQ(lines[4].rfind(clean + ": ok, ", 0), 0u);
  EXPECT_EQ(lines[5].rfind(missing + ": cannot_open, ", 0), 0u);
  EXPECT_EQ(lines[6], "5 files: 2 ok, 1 with warnings, 2 refused");

  const tgacheck_test::Run quiet = run_tgacheck({"-q", clean, warned, refused, clean, missing});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out_lines(), (std::vector<std::string>{lines[1], lines[2], lines[3], lines[5], lines[6]}));

  // Warnings alone do not fail the run.
  const tgacheck_test::Run passing = run_tgacheck({"-q", warned, clean});
  EXPECT_EQ(passing.status, 0);
  EXPECT_EQ(passing.out_lines(),
            (std::vector<std::string>{lines[1], lines[2], "2 files: 1 ok, 1 with warnings, 0 refused"}));
  EXPECT_EQ(run_tgacheck({"-q", clean, clean}).out, "2 files: 2 ok, 0 with warnings, 0 refused\n");

  // One file has no summary, with -q or without.
  EXPECT_EQ(run_tgacheck({clean}).out_lines().size(), 1u);
  EXPECT_EQ(run_tgacheck({"-q", clean}).out, "");
  EXPECT_EQ(run_tgacheck({"-q", refused}).out_lines().size(), 1u);
}

// "NAME: " at the start of each line that names a file, replaced.
std::string renamed(const std::string& out, const std::string& from, const std::string& to) {
  std::string result;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    result += line.rfind(from + ": ", 0) == 0 ? to + line.substr(from.size()) : line;
    if (end < out.size()) result += '\n';
    at = end + 1;
  }
  return result;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using tgacheck_test::folder_entries;

// "-" reads standard input to its end, as one file named "stdin": its
// lines are the file's own, whichever mode. The file is larger than a pipe
// holds at once, and its lines by name have warnings and -v's listing.
TEST(StandardInput, ThroughAPipeGivesTheLinesOfTheSameFileByName) {
  const Header h = header([](Header& h) { h.image_type = 10, h.width = 300, h.height = 200, h.descriptor = 32; });
  Bytes packets;
  for (int i = 0; i < 300 * 200 / 2; ++i) packets.insert(packets.end(), {0x01, 1, 2, 3, 4, 5, 6});
  const Bytes file = targa(h, {packets});
  ASSERT_GT(file.size(), 65536u * 2);
  const std::string path = targa_test::write_file("standard_input.tga", file);
  const std::string temporary = targa_test::scratch_dir() + "/standard_input_tmp";
  std::filesystem::create_directories(temporary);

  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{}, {"-v"}, {"-q"}}) {
    std::vector<std::string> by_name = options;
    by_name.push_back(path);
    std::vector<std::string> piped = options;
    piped.push_back("-");
    const tgacheck_test::Run expected = run_tgacheck(by_name);
    tgacheck_test::RunWith with;
    with.pipe = true;
    with.input = text_of(file);
    with.environment = {"TMPDIR=" + temporary};
    const tgacheck_test::Run run = run_tgacheck(piped, with);
    EXPECT_EQ(run.out, renamed(expected.out, path, "stdin")) << testing::PrintToString(options);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_EQ(run.err, "");
    // The loader's temporary copy is gone.
    EXPECT_EQ(folder_entries(temporary), std::vector<std::string>{});
  }
  // -v lists its fields and packets, so the comparison above saw more than a
  // line.
  EXPECT_GT(run_tgacheck({"-v", path}).out_lines().size(), 2u);
}

TEST(StandardInput, StandsAmongFilesUnderItsName) {
  const Bytes good = targa(Header{}, {twelve_bytes});
  const std::string path = targa_test::write_file("among_files.tga", good);
  tgacheck_test::RunWith with;
  with.pipe = true;
  with.input = text_of(targa(header([](Header& h) { h.image_type = 3, h.bits_per_pixel = 8; }), {repeat(0, 4)}));
  const tgacheck_test::Run run = run_tgacheck({path, "-", path}, with);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.out_lines().size(), 4u) << run.out;  // and the summary
  EXPECT_EQ(run.out_lines()[1], "stdin: ok, 2 x 2, 8-bit grey-scale, no alpha (0 alpha bits), uncompressed, bottom-left");

  // Empty input is a file of 0 bytes.
  with.input.clear();
  const tgacheck_test::Run empty = run_tgacheck({"-"}, with);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "stdin: bad_data, the file is 0 bytes, shorter than the 18-byte header\n");
}

// Inputs that tgacheck must read once and no further than their image can
// need: the same small file given through a FIFO, which gives its bytes
// once and leaves a second open waiting for a writer that never comes;
// through a pipe named /dev/fd/N, as a shell's <(cat FILE) gives it, where
// a second open finds the pipe empty; and as the start of a 5 GiB sparse
// file, whose zeros after the image are trailing data. In every mode the
// lines, the status and the PNG are those of the small file by name.
enum class Given { fifo, pipe_by_name, huge_file };

const char* given_name(Given given) {
  switch (given) {
    case Given::fifo: return "fifo";
    case Given::pipe_by_name: return "pipe_by_name";
    case Given::huge_file: return "huge_file";
  }
  return "unknown";
}

struct ModeCase {
  const char* name;
  std::vector<std::string> options;
  bool png = false;  // --png OUT.png is added
};

const ModeCase once_modes[] = {
    {"reader", {}},
    {"verbose", {"-v"}},
    {"quiet", {"-q"}},
    {"png", {}, true},
    {"verbose_png", {"-v"}, true},
};

// 3 x 2, run-length, one run of six across the row end: tgacheck warns of
// the crossing packet and passes it; -v lists the packet.
const Bytes once_file = targa(header([](Header& h) { h.image_type = 10, h.width = 3; }), {{0x85, 1, 2, 3}});

// One mode's arguments for `input`, with --png OUT.png where it writes one.
std::vector<std::string> with_png(const ModeCase& mode, const std::string& png, const std::string& input) {
  std::vector<std::string> arguments = mode.options;
  if (mode.png) arguments.insert(arguments.end(), {"--png", png});
  arguments.push_back(input);
  return arguments;
}

using tgacheck_test::FifoWriter;

class ReadOnce : public testing::TestWithParam<std::tuple<Given, ModeCase>> {};

TEST_P(ReadOnce, GivesTheLinesOfTheSmallFileByName) {
  const auto& [given, mode] = GetParam();
  const std::string stem = std::string("once_") + given_name(given) + "_" + mode.name;
  const std::string small = targa_test::write_file(stem + ".tga", once_file);
  const std::string small_png = targa_test::scratch_dir() + "/" + stem + "_small.png";
  const std::string given_png = targa_test::scratch_dir() + "/" + stem + "_given.png";
  const tgacheck_test::Run expected = run_tgacheck(with_png(mode, small_png, small));
  ASSERT_EQ(expected.out.rfind(small + ": ok", 0), 0u) << expected.out;
  ASSERT_EQ(expected.status, 0) << expected.err;

  tgacheck_test::RunWith with;
  // A second open of a FIFO waits for ever: a bound far beyond what a file
  // of a few bytes takes, so that such a wait fails the test instead.
  with.kill_after_seconds = 60;
  std::string input;
  tgacheck_test::Run run;
  if (given == Given::fifo) {
    input = targa_test::scratch_dir() + "/" + stem + ".fifo";
    ::unlink(input.c_str());
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0) << std::strerror(errno);
    const FifoWriter writer(input, once_file);
    run = run_tgacheck(with_png(mode, given_png, input), with);
  } else if (given == Given::pipe_by_name) {
    // The file fits in the pipe: written whole, and the write end closed,
    // before tgacheck starts; the read end is handed down as descriptor N.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
    ASSERT_EQ(::write(ends[1], once_file.data(), once_file.size()), static_cast<ssize_t>(once_file.size()));
    ::close(ends[1]);
    ASSERT_EQ(::fcntl(ends[0], F_SETFD, 0), 0) << std::strerror(errno);
    input = "/dev/fd/" + std::to_string(ends[0]);
    run = run_tgacheck(with_png(mode, given_png, input), with);
    ::close(ends[0]);
  } else {
    input = targa_test::write_file(stem + "_5GiB.tga", once_file);
    const std::uintmax_t five_gib = std::uintmax_t{5} << 30;
    std::filesystem::resize_file(input, five_gib);  // truncate(2): a hole, no blocks
    ASSERT_EQ(std::filesystem::file_size(input), five_gib);
    run = run_tgacheck(with_png(mode, given_png, input), with);
    std::filesystem::remove(input);
    // Reading it all would take 5 GiB: a fifth of that, for the few bytes
    // its image can need, is far more than enough.
    EXPECT_LT(run.max_resident_kib, 1L << 20) << "tgacheck read far past the image's end";
  }
  ASSERT_FALSE(run.killed) << "tgacheck was still running after 60 seconds: it waited for the input";
  EXPECT_EQ(renamed(run.out, input, small), expected.out);
  EXPECT_EQ(run.status, expected.status) << run.err;
  EXPECT_EQ(run.err, "");
  if (mode.png) {
    EXPECT_EQ(read_text(given_png), read_text(small_png));
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReadOnce,
                         testing::Combine(testing::Values(Given::fifo, Given::pipe_by_name, Given::huge_file),
                                          testing::ValuesIn(once_modes)),
                         [](const auto& info) {
                           return std::string(given_name(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// File names print as they are unless they hold a control character; then
// they are quoted with C-style escapes, so that a newline cannot forge a
// line of its own and an escape sequence never reaches the terminal.
// Bytes of 0x80 and above stay as they are, quoted or not.
struct NameCase {
  const char* name;
  std::string file_name;
  std::string escaped;  // between the quotes, or empty for a name printed as it is
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) { return out << c.name; }

const char forged[] = "fake.tga: ok, 1 x 1, 24-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left";

const NameCase name_cases[] = {
    {"newline_forging_a_line", std::string("x\n") + forged, std::string("x\\n") + forged},
    {"escape_sequence", "esc\x1b[31mred\x7f.tga", "esc\\033[31mred\\177.tga"},
    {"tab_beside_utf8", "tab\tfarbe-f\xc3\xa4rbt.tga", "tab\\tfarbe-f\xc3\xa4rbt.tga"},
    {"every_c_escape", "a\ab\bf\fv\vr\r.tga", "a\\ab\\bf\\fv\\vr\\r.tga"},
    {"quote_and_backslash_with_control", "say \"hi\"\\now\x01.tga", "say \\\"hi\\\"\\\\now\\001.tga"},
    {"plain", "plain-name_1.tga", ""},
    {"quote_and_backslash_alone", "say \"hi\" \\ now.tga", ""},
    {"utf8", "\xe6\x9c\xa8-\xc3\xa9" "corce.tga", ""},
};

// The name as tgacheck prints `prefix + file_name + suffix`.
std::string printed(const NameCase& c, const std::string& prefix, const std::string& suffix = "") {
  if (c.escaped.empty()) return prefix + c.file_name + suffix;
  return "\"" + prefix + c.escaped + suffix + "\"";
}

std::string names_dir() {
  const std::string dir = targa_test::scratch_dir() + "/names/";
  std::filesystem::create_directories(dir);
  return dir;
}

std::string write_named(const NameCase& c, const std::string& suffix, const Bytes& bytes) {
  return targa_test::write_file("names/" + c.file_name + suffix, bytes);
}

class FileName : public testing::TestWithParam<NameCase> {};

TEST_P(FileName, IsQuotedWhereverItIsPrintedOnlyWhenItHoldsAControlCharacter) {
  const NameCase& c = GetParam();
  const std::string dir = names_dir();
  const std::string path = write_named(c, "", targa(Header{}, {twelve_bytes}));
  const std::string name = printed(c, dir);

  const tgacheck_test::Run line = run_tgacheck({path});
  EXPECT_EQ(line.out_lines(),
            std::vector<std::string>{name + ": ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), uncompressed, "
                                            "bottom-left"});

  // --png's messages: the file that gives no PNG, and the PNG that cannot
  // be written.
  const std::string refused = write_named(c, ".empty", {});
  const tgacheck_test::Run no_png = run_tgacheck({"--png", targa_test::scratch_dir() + "/names.png", refused});
  EXPECT_EQ(no_png.err, "tgacheck: " + printed(c, dir, ".empty") +
                            ": no PNG written: the file is 0 bytes, shorter than the 18-byte header\n");
  const std::string nowhere = targa_test::scratch_dir() + "/no such folder/";
  const tgacheck_test::Run unwritten = run_tgacheck({"--png", nowhere + c.file_name + ".png", path});
  EXPECT_EQ(unwritten.err,
            "tgacheck: " + printed(c, nowhere, ".png") + " cannot be written: No such file or directory\n");

  // An unknown option is echoed in its usage error.
  const tgacheck_test::Run usage = run_tgacheck({"--" + c.file_name, path});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err.rfind("tgacheck: unknown option " + printed(c, "--") + "\nusage: ", 0), 0u) << usage.err;
}

INSTANTIATE_TEST_SUITE_P(Names, FileName, testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// All of them in one run: one line a file, in order, and the forged
// verdict only inside its quoted name.
TEST(FileNames, GiveOneLineAFileAndForgeNone) {
  const std::string dir = names_dir();
  std::vector<std::string> paths;
  for (const NameCase& c : name_cases) paths.push_back(write_named(c, "", targa(Header{}, {twelve_bytes})));
  const tgacheck_test::Run run = run_tgacheck(paths);
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> lines = run.out_lines();
  // A line a file, and the summary.
  ASSERT_EQ(lines.size(), std::size(name_cases) + 1) << run.out;
  for (std::size_t i = 0; i < std::size(name_cases); ++i) {
    EXPECT_EQ(lines[i].rfind(printed(name_cases[i], dir) + ": ok", 0), 0u) << lines[i];
  }
  const std::size_t at = run.out.find(forged);
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(forged, at + 1), std::string::npos) << run.out;
  EXPECT_EQ(lines[0].find(std::string("\"") + dir + "x\\n" + forged + "\": ok"), 0u) << lines[0];
}

// Arguments that are a usage error (status 2): usage on standard error;
// or --help (status 0): usage on standard output, so that it can be paged.
// No file is checked either way.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
};

std::ostream& operator<<(std::ostream& out, const UsageCase& c) { return out << c.name; }

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, IsPrintedOnTheRightStreamAndNoFileIsChecked) {
  const UsageCase& c = GetParam();
  const std::string good = targa_test::write_file("usage_good.tga", targa(Header{}, {twelve_bytes}));
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) arguments.push_back(argument == "GOOD" ? good : argument);
  const tgacheck_test::Run run = run_tgacheck(arguments);
  EXPECT_EQ(run.status, c.status);
  const std::string& usage = c.status == 0 ? run.out : run.err;
  const std::string& other = c.status == 0 ? run.err : run.out;
  EXPECT_EQ(other, "");
  EXPECT_EQ(usage.find("usage: tgacheck [-q] [-v] [--png OUT.png] [--max-pixels N] FILE..."),
            c.status == 0 ? 0u : usage.find("\nusage: ") + 1)
      << usage;
}

// The demo's verdict on a texture has its own checker now: --texture says
// where it went, whatever else is given, and checks nothing.
TEST(Usage, TextureNamesTheDemosCheckerAndExitsWithTwo) {
  const std::string good = targa_test::write_file("usage_texture.tga", targa(Header{}, {twelve_bytes}));
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--texture", good}, {good, "-v", "--texture"}, {"--texture"}}) {
    const tgacheck_test::Run run = run_tgacheck(arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "tgacheck: --texture has moved: the demo's verdict on a texture is fog_texture_check FILE..., built "
              "with the demo beside fog_alpha_demo\n");
  }
}

TEST(Usage, VersionIsTheLibrarysOnStandardOutput) {
  const tgacheck_test::Run run = run_tgacheck({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("tgacheck ") + targa_version_string() + "\n");
  EXPECT_EQ(run.err, "");
}

const std::string out_png = "/nonexistent-folder/out.png";  // never written: each case is refused first

INSTANTIATE_TEST_SUITE_P(
    Arguments, Usage,
    testing::Values(UsageCase{"no_arguments", {}, 2}, UsageCase{"only_options", {"-v", "-q"}, 2},
                    UsageCase{"help", {"--help"}, 0}, UsageCase{"help_with_a_file", {"--help", "GOOD"}, 0},
                    UsageCase{"unknown_short_option", {"-x", "GOOD"}, 2},
                    UsageCase{"unknown_long_option", {"--textures", "GOOD"}, 2},
                    UsageCase{"png_without_its_argument", {"GOOD", "--png"}, 2},
                    UsageCase{"png_without_a_file", {"--png", out_png}, 2},
                    UsageCase{"png_with_two_files", {"--png", out_png, "GOOD", "GOOD"}, 2},
                    UsageCase{"png_twice", {"--png", out_png, "--png", out_png, "GOOD"}, 2},
                    UsageCase{"standard_input_twice", {"-", "GOOD", "-"}, 2},
                    UsageCase{"max_pixels_without_its_argument", {"GOOD", "--max-pixels"}, 2},
                    UsageCase{"max_pixels_zero", {"--max-pixels", "0", "GOOD"}, 2},
                    UsageCase{"max_pixels_negative", {"--max-pixels=-5", "GOOD"}, 2},
                    UsageCase{"max_pixels_not_a_number", {"--max-pixels", "12k", "GOOD"}, 2},
                    UsageCase{"max_pixels_beyond_64_bits", {"--max-pixels", "18446744073709551616", "GOOD"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

const std::vector<std::string> verbose_fields_of_the_file_below = {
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
};

// -v lists the 18 header bytes field by field, with offsets and values; the
// values here are all different, so a field shown with another's value or
// offset is noticed. The 16-bit fields are unsigned.
TEST(Verbose, ListsEveryHeaderFieldThePacketsAndTheExtensionArea) {
  Header h;
  h.id_length = 3;
  h.image_type = 10;
  h.x_origin = 300;
  h.y_origin = 0xFFFB;
  h.width = 4;
  h.height = 1;
  h.bits_per_pixel = 32;
  h.descriptor = 40;
  const std::string path = targa_test::write_file(
      "verbose.tga", with_extension(targa(h, {{'I', 'D', '!'}, {0x83, 1, 2, 3, 4}}), 4));
  const tgacheck_test::Run run = run_tgacheck({"-v", path});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> expected = {path + ": ok, 4 x 1, 32-bit true colour, premultiplied alpha (8 alpha bits, "
                                              "attribute type 4), run-length encoded, top-left"};
  expected.insert(expected.end(), verbose_fields_of_the_file_below.begin(), verbose_fields_of_the_file_below.end());
  expected.insert(expected.end(), {
                                      "  byte 16      pixel depth: 32",
                                      "  byte 17      image descriptor: 40",
                                      "  packets: 1 (1 run, 0 raw), 0 crossing a row end, covering 4 pixels",
                                      "  extension    attribute type: 4 (premultiplied alpha)",
                                      "  alpha: as the file says (attribute type 4: premultiplied alpha)",
                                      "  image ID: ID! (3 bytes)",
                                      "  footer: Targa 2.0, extension area at byte 26",
                                      "  extension area: at byte 26, 495 bytes",
                                  });
  EXPECT_EQ(run.out_lines(), expected);
}

// The warnings come after -v's lines.
TEST(Verbose, ListsTheFieldsBeforeTheWarnings) {
  Header h;
  h.id_length = 3;
  h.image_type = 10;
  h.x_origin = 300;
  h.y_origin = 0xFFFB;
  h.width = 4;
  h.height = 1;
  h.descriptor = 32;
  // A run of 8 pixels for a row of 4: it crosses the row end.
  const std::string path = targa_test::write_file("verbose_warning.tga", targa(h, {{'I', 'D', '!'}, {0x87, 1, 2, 3}}));
  const tgacheck_test::Run run = run_tgacheck({"-v", path});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> expected = {path + ": ok, 4 x 1, 24-bit true colour, no alpha (0 alpha bits), run-length "
                                              "encoded, top-left"};
  expected.insert(expected.end(), verbose_fields_of_the_file_below.begin(), verbose_fields_of_the_file_below.end());
  expected.insert(expected.end(), {
                                      "  byte 16      pixel depth: 24",
                                      "  byte 17      image descriptor: 32",
                                      "  packets: 1 (1 run, 0 raw), 1 crossing a row end, covering 4 pixels",
                                      "  alpha: as the file says (0 alpha bits, no extension area: no alpha)",
                                      "  image ID: ID! (3 bytes)",
                                      "  warning: " + crossing("1 of 1"),
                                  });
  EXPECT_EQ(run.out_lines(), expected);
}

TEST(Verbose, ShowsTheFieldsOfARefusedFileThatHasAWholeHeader) {
  // A raw packet of one pixel with only two of its three bytes: not a
  // whole packet.
  const std::string refused = targa_test::write_file(
      "verbose_refused.tga", targa(header([](Header& h) { h.image_type = 10, h.descriptor = 40; }), {{0x00, 1, 2}}));
  const tgacheck_test::Run run = run_tgacheck({"-v", refused});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = run.out_lines();
  ASSERT_EQ(lines.size(), 14u) << run.out;  // the line, 12 fields and the packets
  EXPECT_EQ(lines[12], "  byte 17      image descriptor: 40");
  EXPECT_EQ(lines[13], "  packets: 0 (0 run, 0 raw), 0 crossing a row end, covering 0 pixels; the data ends before "
                       "the image does");

  // Without 18 bytes there are no fields to show.
  const std::string short_file = targa_test::write_file("verbose_short.tga", repeat(0, 10));
  const tgacheck_test::Run short_run = run_tgacheck({"-v", short_file});
  EXPECT_EQ(short_run.status, 1);
  EXPECT_EQ(short_run.out_lines().size(), 1u) << short_run.out;
}

// -v's packet count for a run-length file: a packet that reaches past the
// image's last pixel is cut at the image's end and still counts, but one
// that the end of the file cuts short does not, even when the bytes of the
// pixels the image still needs are there. Each file is 2 x 2 pixels of 24
// bits; its last packet is the one in question.
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct PacketCountCase {
  const char* name;
  Bytes packets;
  const char* line;  // after "NAME: "
  const char* count;
  int status;
};

std::ostream& operator<<(std::ostream& out, const PacketCountCase& c) { return out << c.name; }

class VerbosePacketCount : public testing::TestWithParam<PacketCountCase> {};

TEST_P(VerbosePacketCount, CutsAtTheImageEndAndLeavesOutAPacketTheFileCutsShort) {
  const PacketCountCase& c = GetParam();
  const std::string path = targa_test::write_file(std::string("packet_count_") + c.name + ".tga",
                                                  targa(header([](Header& h) { h.image_type = 10; }), {c.packets}));
  const tgacheck_test::Run run = run_tgacheck({"-v", path});
  EXPECT_EQ(run.status, c.status);
  const std::vector<std::string> lines = run.out_lines();
  // The line, 12 fields and the packets, and for a picture read its alpha
  // and the warning of its packets that cross a row end.
  ASSERT_EQ(lines.size(), c.status == 0 ? 16u : 14u) << run.out;
  EXPECT_EQ(lines[0], path + ": " + c.line);
  EXPECT_EQ(lines[13], std::string("  packets: ") + c.count);
  if (c.status == 0) {
    EXPECT_EQ(lines[15], "  warning: " + crossing("2 of 2"));
  }
}

const char reads_2_by_2[] = "ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), run-length encoded, bottom-left";
const char ends_after_3[] = "bad_data, run-length data ends after 3 of the image's 4 pixels";
const char counts_first_only[] =
    "1 (1 run, 0 raw), 1 crossing a row end, covering 3 pixels; the data ends before the image does";

INSTANTIATE_TEST_SUITE_P(
    Files, VerbosePacketCount,
    testing::Values(
        // A raw packet of 3, then a run of 128 where 1 pixel finishes the image.
        PacketCountCase{"run_of_128_for_the_last_pixel", joined({{0x02}, repeat(1, 9), {0xFF, 7, 8, 9}}), reads_2_by_2,
                        "2 (1 run, 1 raw), 2 crossing a row end, covering 4 pixels", 0},
        // A run of 3, then a raw packet of 4 whose 12 bytes are all there.
        PacketCountCase{"whole_raw_packet_past_the_end", joined({{0x82, 1, 2, 3, 0x03}, repeat(5, 12)}), reads_2_by_2,
                        "2 (1 run, 1 raw), 2 crossing a row end, covering 4 pixels", 0},
        // The same raw packet with only the bytes of the one pixel needed.
        PacketCountCase{"raw_packet_cut_after_the_needed_pixel", joined({{0x82, 1, 2, 3, 0x03}, repeat(5, 3)}), ends_after_3,
                        counts_first_only, 1},
        PacketCountCase{"raw_packet_cut_inside_the_needed_pixel", joined({{0x82, 1, 2, 3, 0x03}, repeat(5, 2)}), ends_after_3,
                        counts_first_only, 1},
        PacketCountCase{"run_cut_inside_its_pixel", {{0x82, 1, 2, 3, 0xFF, 5, 5}}, ends_after_3, counts_first_only,
                        1}),
    [](const auto& info) { return std::string(info.param.name); });

// Files of other formats: the reader refuses their header, and the line
// says what they are instead of the header field that failed, under the
// reader's result. Each is a few bytes
// of the format's start and some of what follows it.
struct OtherFormatCase {
  const char* name;
  std::string bytes;
  const char* kind;
};

std::ostream& operator<<(std::ostream& out, const OtherFormatCase& c) { return out << c.name; }

const std::string tail_bytes(40, '\x07');

// A literal's bytes, NULs included.
template <std::size_t n>
std::string literal(const char (&text)[n]) {
  return std::string(text, n - 1);
}

const OtherFormatCase other_formats[] = {
    {"png", literal("\x89PNG\r\n\x1a\n\0\0\0\rIHDR") + tail_bytes, "a PNG image"},
    // Shorter than a Targa header: refused for its length, still a PNG's start.
    {"png_cut_to_its_signature", "\x89PNG\r\n\x1a\n", "a PNG image"},
    {"gif87a", "GIF87a" + tail_bytes, "a GIF image"},
    {"gif89a", "GIF89a" + tail_bytes, "a GIF image"},
    {"jpeg", literal("\xff\xd8\xff\xe0\0\x10JFIF") + tail_bytes, "a JPEG image"},
    {"bmp", literal("BM\x36\0\0\0\0\0\0\0\x36\0\0\0") + tail_bytes, "a BMP image"},
    {"tiff_little_endian", literal("II*\0") + tail_bytes, "a TIFF image"},
    {"tiff_big_endian", literal("MM\0*") + tail_bytes, "a TIFF image"},
    {"webp", literal("RIFF\x24\0\0\0WEBPVP8 ") + tail_bytes, "a WebP image"},
    {"zip", literal("PK\x03\x04\x14\0\0\0") + tail_bytes, "a ZIP archive"},
    {"gzip", literal("\x1f\x8b\x08\0") + tail_bytes, "a gzip file"},
    {"pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n" + tail_bytes, "a PDF document"},
    {"elf", "\x7f" "ELF\x02\x01\x01" + tail_bytes, "an ELF program"},
    {"pnm_plain", "P3\n# a picture in text\n2 2 255\n255 0 0  0 255 0\n0 0 255  255 255 255\n", "a PNM image"},
    {"pnm_binary", literal("P6 2 1 255\n\0\0\0\xff\xff\xff") + tail_bytes, "a PNM image"},
    {"psd", literal("8BPS\0\x01\0\0\0\0\0\0\0\x03") + tail_bytes, "a Photoshop image"},
    {"ascii_text", "a picture in text:\n2 2 255\n255 0 0  0 255 0\n0 0 255  255 255 255\n", "text"},
    // P and a digit, then no whitespace: text, not PNM.
    {"text_like_a_pnm_signature", "P1ease read me\n", "text"},
    {"utf8_text", "Rinde und Bl\xc3\xa4tter, \xe6\x9c\xa8\tcorce\r\n", "text"},
    {"short_text", "hi\n", "text"},
};

class OtherFormat : public testing::TestWithParam<OtherFormatCase> {};

TEST_P(OtherFormat, IsNamedUnderTheReadersResultInEveryMode) {
  const OtherFormatCase& c = GetParam();
  const std::string path =
      targa_test::write_file(std::string("other_") + c.name, Bytes(c.bytes.begin(), c.bytes.end()));
  const std::string words = std::string("not a Targa file: it starts like ") + c.kind;
  const tgacheck_test::Decoded read = decode_file(path);
  ASSERT_FALSE(read.ok());
  const tgacheck_test::Run run = run_tgacheck({path});
  EXPECT_EQ(run.out, path + ": " + targa::result_name(read.result) + ", " + words + "\n");
  EXPECT_EQ(run.status, 1);
  const tgacheck_test::Run png = run_tgacheck({"--png", targa_test::scratch_dir() + "/other.png", path});
  EXPECT_EQ(png.err, "tgacheck: " + path + ": no PNG written: " + words + "\n");
  EXPECT_EQ(png.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, OtherFormat, testing::ValuesIn(other_formats),
                         [](const auto& info) { return std::string(info.param.name); });

// Targa has no signature, so a file the reader takes is never called
// another format, whatever its first byte (the image ID's length) is: here
// the first bytes of PNG, JPEG, GIF, BMP, ZIP and PDF, ELF and gzip, then
// an image ID that goes on with the rest of their signatures, and files
// that are mostly printable bytes. A sniffer that looked at byte 0 alone,
// or took text for mostly printable, would name them.
Bytes with_id(std::uint8_t image_type, std::uint8_t bits, const std::string& id, const Bytes& pixels,
              std::uint8_t colour_map_type = 0) {
  Header h;
  h.id_length = static_cast<std::uint8_t>(id.size());
  h.image_type = image_type;
  h.bits_per_pixel = bits;
  h.width = 4;
  h.height = 2;
  Bytes map;
  if (colour_map_type == 1) {
    h.colour_map_type = 1;
    h.colour_map_length = 2;
    h.colour_map_bits = 24;
    map = {'a', 'b', 'c', 'd', 'e', 'f'};
  }
  return targa(h, {Bytes(id.begin(), id.end()), map, pixels});
}

std::string id_of(const std::string& start, std::size_t length) {
  std::string id = start;
  id.resize(length, 'x');
  return id.substr(0, length);
}

struct LookalikeCase {
  const char* name;
  Bytes file;
};

std::ostream& operator<<(std::ostream& out, const LookalikeCase& c) { return out << c.name; }

const Bytes text_pixels(8, 'a');  // eight 8-bit pixels, all printable

const LookalikeCase lookalikes[] = {
    {"png_first_byte", with_id(2, 24, id_of("PNG\r\n\x1a\n", 0x89), repeat('x', 24))},
    {"jpeg_first_byte", with_id(2, 24, id_of("\xd8\xff\xe0", 0xff), repeat(0xd8, 24))},
    {"gif_first_byte", with_id(3, 8, id_of("IF89a", 'G'), text_pixels)},
    {"bmp_first_byte", with_id(3, 8, id_of("M", 'B'), text_pixels)},
    {"zip_and_pdf_first_byte", with_id(3, 8, id_of("K\x03\x04", 'P'), text_pixels)},
    {"pdf_first_byte", with_id(3, 8, id_of("PDF-1.4", '%'), text_pixels)},
    {"elf_first_byte", with_id(3, 8, id_of("ELF", 0x7f), text_pixels)},
    {"gzip_first_byte", with_id(3, 8, id_of("\x8b", 0x1f), text_pixels)},
    // 'A', then a text ID and printable pixels: only the header's bytes
    // are not printable.
    {"mostly_text_grey", with_id(3, 8, id_of("A picture whose ID reads as prose ", 'A'), text_pixels)},
    {"mostly_text_colour_mapped", with_id(1, 8, id_of("Leaves, mapped ", 'L'), Bytes(8, 1), 1)},
};

class Lookalike : public testing::TestWithParam<LookalikeCase> {};

TEST_P(Lookalike, ThatTheReaderTakesIsATargaFile) {
  const LookalikeCase& c = GetParam();
  const std::string path = targa_test::write_file(std::string("lookalike_") + c.name + ".tga", c.file);
  const tgacheck_test::Run run = run_tgacheck({path});
  EXPECT_EQ(run.out.rfind(path + ": ok, 4 x 2, ", 0), 0u) << run.out;
  EXPECT_EQ(run.status, 0);

  // Cut short, the reader refuses it with its own reason: the header passed.
  Bytes cut = c.file;
  cut.pop_back();
  const std::string cut_path = targa_test::write_file(std::string("lookalike_cut_") + c.name + ".tga", cut);
  const tgacheck_test::Decoded read = decode_file(cut_path);
  ASSERT_FALSE(read.ok());
  const tgacheck_test::Run refused = run_tgacheck({cut_path});
  EXPECT_EQ(refused.out, cut_path + ": " + targa::result_name(read.result) + ", " + read.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(Files, Lookalike, testing::ValuesIn(lookalikes),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader's limit holds in every mode: a run-length file of 8 MiB whose
// packets make all of 16385 x 16385 pixels, 2^28 + 32769 of them, is
// refused before anything is decoded or loaded (decoded, it would take
// 768 MiB); --max-pixels sets the limit, both ways.
TEST(PixelLimit, HoldsInEveryModeBeforeAnythingIsDecoded) {
  Header h;
  h.image_type = 10;
  h.width = h.height = 16385;
  const std::uint64_t pixels = std::uint64_t{16385} * 16385;
  Bytes packets;
  packets.reserve(static_cast<std::size_t>((pixels + 127) / 128 * 4));
  for (std::uint64_t left = pixels; left > 0;) {
    const std::uint64_t run = std::min<std::uint64_t>(left, 128);
    packets.insert(packets.end(), {static_cast<std::uint8_t>(0x80 | (run - 1)), 10, 20, 30});
    left -= run;
  }
  const std::string path = targa_test::write_file("limit_16385.tga", targa(h, {packets}));
  const std::string too_many = "16385 x 16385 is 268468225 pixels, more than the 268435456 allowed";
  const tgacheck_test::Run plain = run_tgacheck({path});
  EXPECT_EQ(plain.out, path + ": too_large, " + too_many + "\n");
  EXPECT_EQ(plain.status, 1);
  EXPECT_LT(plain.max_resident_kib, 256L << 10) << "the pixels were decoded";
}

// A claim over the limit costs its header alone, in every mode: given
// through a pipe, whose bytes once read are gone, tgacheck leaves every byte
// after the header in it. (A regular file is read at offsets, and nothing
// shows what was read; a pipe shows it.)
TEST(PixelLimit, ReadsOnlyTheHeaderOfAClaimOverTheLimit) {
  Header h;
  h.image_type = 10;
  h.width = h.height = 16385;
  const Bytes file = targa(h, {repeat(0x81, 4096)});
  const std::string png = targa_test::scratch_dir() + "/limit_header_only.png";
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {}, {"-v"}, {"-q"}, {"--png", png}}) {
    SCOPED_TRACE(testing::PrintToString(options));
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
    ASSERT_EQ(::write(ends[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
    ::close(ends[1]);
    ASSERT_EQ(::fcntl(ends[0], F_SETFD, 0), 0) << std::strerror(errno);
    std::vector<std::string> arguments = options;
    arguments.push_back("/dev/fd/" + std::to_string(ends[0]));
    const tgacheck_test::Run run = run_tgacheck(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("16385 x 16385 is 268468225 pixels, more than the 268435456 allowed"), std::string::npos)
        << run.out;
    std::size_t left = 0;
    std::uint8_t buffer[8192];
    ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) left += static_cast<std::size_t>(got);
    ::close(ends[0]);
    EXPECT_EQ(left, file.size() - 18);
  }
}

TEST(PixelLimit, IsWhatMaxPixelsSays) {
  const std::string path = targa_test::write_file("limit_3x2.tga", targa(header([](Header& h) { h.width = 3; }),
                                                                            {repeat(9, 18)}));
  const tgacheck_test::Run below = run_tgacheck({"--max-pixels", "5", path});
  EXPECT_EQ(below.out, path + ": too_large, 3 x 2 is 6 pixels, more than the 5 allowed\n");
  EXPECT_EQ(below.status, 1);
  EXPECT_EQ(run_tgacheck({"--max-pixels=5", path}).out, below.out);
  const tgacheck_test::Run at = run_tgacheck({"--max-pixels", "6", path});
  EXPECT_EQ(at.out.rfind(path + ": ok, 3 x 2", 0), 0u) << at.out;
  EXPECT_EQ(at.status, 0);
}

// Every option over many files: tgacheck always ends by exiting 0 or 1 (a
// sanitizer's finding or a crash ends it otherwise), and gives the file its
// line; standard input gives the same lines as the file by name.
void sweep(const std::vector<std::string>& paths) {
  const std::string png = targa_test::scratch_dir() + "/sweep.png";
  for (const std::string& path : paths) {
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {}, {"-v"}, {"-q"}, {"--png", png}, {"-v", "--png", png}}) {
      std::vector<std::string> arguments = options;
      arguments.push_back(path);
      const tgacheck_test::Run run = run_tgacheck(arguments);
      EXPECT_TRUE(run.status == 0 || run.status == 1)
          << path << ": status " << run.status << ", signal " << run.signal << "\n" << run.err;
      // -q leaves out a file that passes without a warning.
      const bool quiet = std::find(options.begin(), options.end(), "-q") != options.end();
      if (!(quiet && run.status == 0 && run.out.empty())) {
        EXPECT_EQ(run.out.rfind(path + ": ", 0), 0u) << run.out;
      }

      const bool png_option = std::find(options.begin(), options.end(), "--png") != options.end();
      if (png_option || !std::filesystem::is_regular_file(path)) continue;
      arguments.back() = "-";
      tgacheck_test::RunWith with;
      with.pipe = true;
      with.input = read_text(path);
      const tgacheck_test::Run piped = run_tgacheck(arguments, with);
      EXPECT_EQ(piped.out, renamed(run.out, path, "stdin")) << path;
      EXPECT_EQ(piped.status, run.status) << path;
    }
  }
}

TEST(Sweep, EveryFixtureEndsWithoutACrash) {
  std::vector<std::string> paths;
  for (const CheckCase& c : cases) paths.push_back(fixture_path(c));
  sweep(paths);
}

std::vector<std::string> files_in(const char* folder, const char* extension) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == extension) paths.push_back(entry.path().string());
  }
  return paths;
}

TEST(Sweep, EveryFuzzSeedEndsWithoutACrash) {
  const std::vector<std::string> paths = files_in(FUZZ_CORPUS_DIR, ".tga");
  ASSERT_GT(paths.size(), 5u);  // the corpus was found
  sweep(paths);
}

TEST(Sweep, EveryConformanceImageReadsAndEndsWithoutACrash) {
  const std::vector<std::string> paths = files_in(TGA_SUITE_DIR, ".tga");
  ASSERT_GT(paths.size(), 10u);
  sweep(paths);
  // They are the format's own: the reader takes every one.
  EXPECT_EQ(run_tgacheck(paths).status, 0);
}

}  // namespace
