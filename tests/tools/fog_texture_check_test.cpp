// Tests of the fog_texture_check executable, the demo's verdict on its
// textures: over the table of byte-built files that tgacheck is run over
// too, its line is the demo loader's (TargaImage, loaded in this process
// for the expected code and reason) and its warnings the demo's; several
// files in one run; standard input, a FIFO, a pipe by name and a huge
// sparse file, each giving the lines of the small file by name; names
// quoted; other formats named; and the pixel limit, which refuses only a
// picture the loader would allocate: a file that claims a huge picture
// and cannot hold it gets the loader's own verdict.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <targa/image.h>
#include <targa/targa.h>

#include "targa_bytes.h"
#include "tgacheck_cases.h"
#include "tgacheck_files.h"
#include "tgacheck_runner.h"

using ::targa::TargaImage;

namespace {

using namespace tgacheck_cases;
using targa_test::Bytes;
using targa_test::Header;
using targa_test::repeat;
using targa_test::targa;

tgacheck_test::Run run_check(const std::vector<std::string>& arguments, const tgacheck_test::RunWith& with = {}) {
  return tgacheck_test::run_program(FOG_TEXTURE_CHECK_PATH, arguments, with);
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The loader's own line for a file it refuses: "RESULT (CODE), REASON".
std::string loader_refusal(const std::string& path) {
  TargaImage image;
  const int code = image.load(path.c_str());
  EXPECT_NE(code, static_cast<int>(::targa::TargaResult::ok)) << path;
  return std::string(::targa::result_name(static_cast<::targa::TargaResult>(code))) + " (" + std::to_string(code) +
         "), " + image.reason();
}

class TextureLine : public testing::TestWithParam<CheckCase> {};

TEST_P(TextureLine, IsTheLoadersVerdictAndTheDemosWarnings) {
  const CheckCase& c = GetParam();
  const std::string path = fixture_path(c);
  const tgacheck_test::Run run = run_check({path});

  std::string expected = path + ": " + c.texture.line;
  if (c.texture.reason_words != nullptr) {
    TargaImage image;
    (void)image.load(path.c_str());
    ASSERT_NE(std::string(image.reason()).find(c.texture.reason_words), std::string::npos) << image.reason();
    expected += std::string(", ") + image.reason();
  }
  std::vector<std::string> lines = run.out_lines();
  ASSERT_FALSE(lines.empty()) << "stderr: " << run.err;
  EXPECT_EQ(lines[0], expected);
  const std::vector<std::string> warnings(lines.begin() + 1, lines.end());
  std::vector<std::string> expected_warnings;
  for (const std::string& w : c.texture.warnings) expected_warnings.push_back("  warning: " + w);
  EXPECT_EQ(warnings, expected_warnings);
  EXPECT_EQ(run.status, c.texture.status) << "stderr: " << run.err;
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Files, TextureLine, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SeveralTextures, GiveEachItsLineAndFailIfAnyFails) {
  const std::string good = targa_test::write_file("texture_several_good.tga", targa(Header{}, {twelve_bytes}));
  const std::string deep = targa_test::write_file(
      "texture_several_16.tga", targa(header([](Header& h) { h.bits_per_pixel = 16; }), {repeat(1, 8)}));
  const std::string grey = targa_test::write_file(
      "texture_several_grey.tga",
      targa(header([](Header& h) { h.image_type = 3, h.bits_per_pixel = 8; }), {repeat(0, 4)}));
  const std::string missing = targa_test::scratch_dir() + "/texture_several_missing.tga";

  // One the demo would not show fails the run, wherever it stands.
  EXPECT_EQ(run_check({good, deep}).status, 1);
  EXPECT_EQ(run_check({grey, good}).status, 1);
  EXPECT_EQ(run_check({good, good}).status, 0);

  // A failing file in the middle neither ends the run nor hides the others.
  const tgacheck_test::Run one_missing = run_check({good, missing, good});
  EXPECT_EQ(one_missing.status, 1);
  ASSERT_EQ(one_missing.out_lines().size(), 3u) << one_missing.out;
  EXPECT_EQ(one_missing.out_lines()[0].rfind(good + ": ok (1)", 0), 0u) << one_missing.out;
  EXPECT_EQ(one_missing.out_lines()[1].rfind(missing + ": cannot_open (2)", 0), 0u) << one_missing.out;
  EXPECT_EQ(one_missing.out_lines()[2].rfind(good + ": ok (1)", 0), 0u) << one_missing.out;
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

// An input that is not a regular file is read once, as the loader reads
// one, and loaded from those bytes: standard input, a FIFO (a second open
// would wait for a writer that never comes) and a pipe named /dev/fd/N (a
// second open finds it empty) give the lines of the same file by name;
// and a file that goes on as a 5 GiB hole after its image costs no more
// than the image. The file warns (not a power of two, top-left, a packet
// across a row end), so the lines compared are more than one.
enum class Given { standard_input, fifo, pipe_by_name, huge_file };

const char* given_name(Given given) {
  switch (given) {
    case Given::standard_input: return "standard_input";
    case Given::fifo: return "fifo";
    case Given::pipe_by_name: return "pipe_by_name";
    case Given::huge_file: return "huge_file";
  }
  return "unknown";
}

class ReadOnce : public testing::TestWithParam<Given> {};

TEST_P(ReadOnce, GivesTheLinesOfTheSmallFileByName) {
  const Given given = GetParam();
  const Bytes file = targa(header([](Header& h) { h.image_type = 10, h.width = 3, h.descriptor = 32; }),
                           {{0x85, 1, 2, 3}});
  const std::string stem = std::string("texture_once_") + given_name(given);
  const std::string small = targa_test::write_file(stem + ".tga", file);
  const tgacheck_test::Run expected = run_check({small});
  ASSERT_EQ(expected.out_lines().size(), 4u) << expected.out;
  ASSERT_EQ(expected.status, 1) << expected.err;  // upside down

  tgacheck_test::RunWith with;
  with.kill_after_seconds = 60;  // a second open of a FIFO waits for ever
  std::string input;
  std::string name;
  tgacheck_test::Run run;
  if (given == Given::standard_input) {
    with.pipe = true;
    with.input = text_of(file);
    // The bytes are loaded from memory: no temporary copy is needed.
    with.environment = {"TMPDIR=" + targa_test::scratch_dir() + "/no such folder"};
    input = "-";
    name = "stdin";
    run = run_check({input}, with);
  } else if (given == Given::fifo) {
    input = targa_test::scratch_dir() + "/" + stem + ".fifo";
    ::unlink(input.c_str());
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0) << std::strerror(errno);
    const tgacheck_test::FifoWriter writer(input, file);
    run = run_check({input}, with);
  } else if (given == Given::pipe_by_name) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
    ASSERT_EQ(::write(ends[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
    ::close(ends[1]);
    ASSERT_EQ(::fcntl(ends[0], F_SETFD, 0), 0) << std::strerror(errno);
    input = "/dev/fd/" + std::to_string(ends[0]);
    run = run_check({input}, with);
    ::close(ends[0]);
  } else {
    input = targa_test::write_file(stem + "_5GiB.tga", file);
    const std::uintmax_t five_gib = std::uintmax_t{5} << 30;
    std::filesystem::resize_file(input, five_gib);  // a hole, no blocks
    run = run_check({input}, with);
    std::filesystem::remove(input);
    EXPECT_LT(run.max_resident_kib, 1L << 20) << "fog_texture_check read far past the image's end";
  }
  ASSERT_FALSE(run.killed) << "still running after 60 seconds: it waited for the input";
  EXPECT_EQ(renamed(run.out, name.empty() ? input : name, small), expected.out);
  EXPECT_EQ(run.status, expected.status);
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReadOnce,
                         testing::Values(Given::standard_input, Given::fifo, Given::pipe_by_name, Given::huge_file),
                         [](const auto& info) { return std::string(given_name(info.param)); });

// A name with a control character is quoted, as tgacheck quotes it, so
// that it cannot forge a line.
TEST(TextureNames, AreQuotedWhenTheyHoldAControlCharacter) {
  const std::string dir = targa_test::scratch_dir() + "/texture_names/";
  std::filesystem::create_directories(dir);
  const std::string forged = "fake.tga: ok (1), 2 x 2, 24-bit true colour, uncompressed, bottom-left";
  const std::string newline = targa_test::write_file("texture_names/x\n" + forged, targa(Header{}, {twelve_bytes}));
  const std::string plain = targa_test::write_file("texture_names/plain.tga", targa(Header{}, {twelve_bytes}));
  const tgacheck_test::Run run = run_check({newline, plain});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out_lines(),
            (std::vector<std::string>{"\"" + dir + "x\\n" + forged + "\": ok (1), 2 x 2, 24-bit true colour, "
                                      "uncompressed, bottom-left",
                                      plain + ": ok (1), 2 x 2, 24-bit true colour, uncompressed, bottom-left"}));
}

// A file of another format that the loader refuses is named for what it
// starts like, under the loader's result; a Targa file whose first bytes
// look like another format's is not.
TEST(OtherFormats, AreNamedUnderTheLoadersResult) {
  struct {
    const char* name;
    std::string bytes;
    const char* kind;
  } const files[] = {
      {"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(40, '\x07'), "a PNG image"},
      {"gif", "GIF89a" + std::string(40, '\x07'), "a GIF image"},
      {"text", "# a picture in text\n2 2 255\n255 0 0  0 255 0\n", "text"},
  };
  for (const auto& f : files) {
    const std::string path =
        targa_test::write_file(std::string("texture_other_") + f.name, Bytes(f.bytes.begin(), f.bytes.end()));
    TargaImage loaded;
    const int load = loaded.load(path.c_str());
    ASSERT_NE(load, static_cast<int>(::targa::TargaResult::ok));
    const tgacheck_test::Run run = run_check({path});
    EXPECT_EQ(run.out, path + ": " + ::targa::result_name(static_cast<::targa::TargaResult>(load)) + " (" +
                           std::to_string(load) + "), not a Targa file: it starts like " + f.kind + "\n");
    EXPECT_EQ(run.status, 1);
  }
  // An image ID that begins like a PNG's signature, in a file that loads.
  Header h;
  h.id_length = 0x89;
  std::string id = "PNG\r\n\x1a\n";
  id.resize(0x89, 'x');
  const std::string lookalike = targa_test::write_file("texture_lookalike.tga",
                                                       targa(h, {Bytes(id.begin(), id.end()), twelve_bytes}));
  const tgacheck_test::Run run = run_check({lookalike});
  EXPECT_EQ(run.out, lookalike + ": ok (1), 2 x 2, 24-bit true colour, uncompressed, bottom-left\n");
}

// The pixel limit answers only for a picture the loader would allocate.
// Each file claims more pixels than the limit given; where the loader
// refuses it for its header, its kind or its size, that is the line, in the
// loader's own words, and only a file that the loader takes in every
// respect but the size of its picture is refused as too large to hold.
struct LimitCase {
  const char* name;
  Bytes file;
  const char* max_pixels;  // nullptr: the default, 2^28
  const char* limit_line;  // the line after "NAME: " when the limit refuses it; nullptr: the loader's refusal
};

std::ostream& operator<<(std::ostream& out, const LimitCase& c) { return out << c.name; }

Header claiming(std::uint8_t type, std::uint16_t side, std::uint8_t depth, std::uint8_t descriptor = 0) {
  Header h;
  h.image_type = type;
  h.width = h.height = side;
  h.bits_per_pixel = depth;
  h.descriptor = descriptor;
  return h;
}

const LimitCase limit_cases[] = {
    // 82 bytes that claim 32767 x 32767: the data cannot make such a picture.
    {"run_length_82_bytes", targa(claiming(10, 32767, 24), {repeat(0x81, 64)}), nullptr, nullptr},
    {"raw_82_bytes", targa(claiming(2, 32767, 32, 8), {repeat(0, 64)}), nullptr, nullptr},
    // 2 x 2 files over a limit of 3, which the loader refuses for their kind
    // or their header.
    {"grey_scale", targa(claiming(3, 2, 8), {repeat(0, 4)}), "3", nullptr},
    {"true_colour_with_a_colour_map",
     targa(mapped(2, [](Header& h) { h.bits_per_pixel = 24; }), {colour_map, twelve_bytes}), "3", nullptr},
    {"descriptor_40", targa(claiming(2, 2, 32, 40), {repeat(0, 16)}), "3", nullptr},
    // 2 x 32770, whole: the loader reads the height as -32766.
    {"side_read_as_negative", targa(header([](Header& h) { h.height = 32770; }), {repeat(0, 2 * 32770 * 3)}), "3",
     nullptr},
    // The loader would allocate these.
    {"raw_over_the_limit", targa(claiming(2, 2, 24), {twelve_bytes}), "3",
     "out_of_memory (4), 2 x 2 is 4 pixels, more than the 3 allowed"},
    {"run_length_over_the_limit", targa(claiming(10, 2, 32, 8), {{0x83, 1, 2, 3, 4}}), "3",
     "out_of_memory (4), 2 x 2 is 4 pixels, more than the 3 allowed"},
    // Of 15 bits, a pixel is one byte to the loader, which takes any depth.
    {"run_length_15_bit_over_the_limit", targa(claiming(10, 2, 15), {{0x83, 1}}), "3",
     "out_of_memory (4), 2 x 2 is 4 pixels, more than the 3 allowed"},
    {"colour_mapped_over_the_limit", targa(mapped(1), {colour_map, {0, 1, 2, 3}}), "3",
     "out_of_memory (4), 2 x 2 is 4 pixels, more than the 3 allowed"},
};

class PixelLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(PixelLimit, RefusesOnlyWhatTheLoaderWouldAllocate) {
  const LimitCase& c = GetParam();
  const std::string path = targa_test::write_file(std::string("texture_limit_") + c.name + ".tga", c.file);
  std::vector<std::string> arguments;
  if (c.max_pixels != nullptr) arguments = {"--max-pixels", c.max_pixels};
  arguments.push_back(path);
  const tgacheck_test::Run run = run_check(arguments);
  const std::string expected = c.limit_line != nullptr ? c.limit_line : loader_refusal(path);
  EXPECT_EQ(run.out, path + ": " + expected + "\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  if (c.limit_line != nullptr) {
    // At a limit of the picture's own pixels, the loader takes it.
    EXPECT_EQ(run_check({"--max-pixels", "4", path}).out.rfind(path + ": ok (1), 2 x 2", 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Claims, PixelLimit, testing::ValuesIn(limit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The loader's verdict through a pipe too: the 82-byte claim is read to
// its end and refused for its data, not for the size it claims.
TEST(PixelLimitThroughAPipe, GivesTheLoadersVerdictOnWhatTheStreamHolds) {
  const Bytes file = targa(claiming(10, 32767, 24), {repeat(0x81, 64)});
  ASSERT_EQ(file.size(), 82u);
  const std::string path = targa_test::write_file("texture_limit_piped.tga", file);
  tgacheck_test::RunWith with;
  with.pipe = true;
  with.input = text_of(file);
  const tgacheck_test::Run run = run_check({"-"}, with);
  EXPECT_EQ(run.out, "stdin: " + loader_refusal(path) + "\n");
  EXPECT_EQ(run.out.rfind("stdin: bad_data (8), ", 0), 0u) << run.out;
}

// A stream that claims more than the limit, in a header the loader takes,
// is read no further than a picture at the limit could need: here a
// header that claims 32767 x 32767 raw pixels, and 128 MiB after it,
// refused as too large to hold long before the stream ends, where reading
// it as the loader would read it would hold all of it.
// The stream comes from a shell's pipe, so that this process, whose size a
// child started from it first has, holds none of it.
TEST(PixelLimitThroughAPipe, ReadsALongStreamNoFurtherThanAPictureAtTheLimitNeeds) {
  const std::string header =
      targa_test::write_file("texture_limit_long_stream_header", targa(claiming(2, 32767, 24), {}));
  const std::string pipeline = "(cat '" + header + "'; head -c 134217728 /dev/zero) | '" FOG_TEXTURE_CHECK_PATH
                               "' --max-pixels 1000 -";
  const tgacheck_test::Run run = tgacheck_test::run_program("/bin/sh", {"-c", pipeline});
  EXPECT_EQ(run.out, "stdin: out_of_memory (4), 32767 x 32767 is 1073676289 pixels, more than the 1000 allowed\n");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_LT(run.max_resident_kib, 64L << 10) << "the stream was held";
}

// A run-length file of 8 MiB whose packets make all of 16385 x 16385
// pixels, 2^28 + 32769 of them: the loader would allocate 768 MiB for it,
// and the default limit refuses it before that.
TEST(PixelLimitByDefault, RefusesAPictureTheLoaderWouldAllocateBeforeItIsLoaded) {
  Header h = claiming(10, 16385, 24);
  const std::uint64_t pixels = std::uint64_t{16385} * 16385;
  Bytes packets;
  packets.reserve(static_cast<std::size_t>((pixels + 127) / 128 * 4));
  for (std::uint64_t left = pixels; left > 0;) {
    const std::uint64_t run = std::min<std::uint64_t>(left, 128);
    packets.insert(packets.end(), {static_cast<std::uint8_t>(0x80 | (run - 1)), 10, 20, 30});
    left -= run;
  }
  const std::string path = targa_test::write_file("texture_limit_16385.tga", targa(h, {packets}));
  const tgacheck_test::Run run = run_check({path});
  EXPECT_EQ(run.out,
            path + ": out_of_memory (4), 16385 x 16385 is 268468225 pixels, more than the 268435456 allowed\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_LT(run.max_resident_kib, 256L << 10) << "the pixels were loaded";
}

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
};

std::ostream& operator<<(std::ostream& out, const UsageCase& c) { return out << c.name; }

class TextureUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(TextureUsage, IsPrintedOnTheRightStreamAndNoFileIsChecked) {
  const UsageCase& c = GetParam();
  const std::string good = targa_test::write_file("texture_usage_good.tga", targa(Header{}, {twelve_bytes}));
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) arguments.push_back(argument == "GOOD" ? good : argument);
  const tgacheck_test::Run run = run_check(arguments);
  EXPECT_EQ(run.status, c.status);
  const std::string& usage = c.status == 0 ? run.out : run.err;
  const std::string& other = c.status == 0 ? run.err : run.out;
  EXPECT_EQ(other, "");
  EXPECT_NE(usage.find("usage: fog_texture_check [--max-pixels N] FILE..."), std::string::npos) << usage;
}

INSTANTIATE_TEST_SUITE_P(Arguments, TextureUsage,
                         testing::Values(UsageCase{"no_arguments", {}, 2}, UsageCase{"help", {"--help", "GOOD"}, 0},
                                         UsageCase{"unknown_option", {"-v", "GOOD"}, 2},
                                         UsageCase{"max_pixels_zero", {"--max-pixels", "0", "GOOD"}, 2},
                                         UsageCase{"standard_input_twice", {"-", "GOOD", "-"}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every fixture, fuzz seed and conformance image ends with a line and a
// status of 0 or 1 (a crash or a sanitizer's finding ends it otherwise).
TEST(Sweep, EveryFileEndsWithItsLineAndWithoutACrash) {
  std::vector<std::string> paths;
  for (const CheckCase& c : cases) paths.push_back(fixture_path(c));
  for (const char* folder : {FUZZ_CORPUS_DIR, TGA_SUITE_DIR}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".tga") paths.push_back(entry.path().string());
    }
  }
  ASSERT_GT(paths.size(), std::size(cases) + 15);  // the folders were found
  for (const std::string& path : paths) {
    const tgacheck_test::Run run = run_check({path});
    EXPECT_TRUE(run.status == 0 || run.status == 1) << path << ": status " << run.status << ", signal " << run.signal
                                                    << "\n" << run.err;
    EXPECT_EQ(run.out.rfind(path + ": ", 0), 0u) << run.out;
  }
}

}  // namespace
