// Tests of tgaconvert over many files, by running the real executable:
// -o DIR writes DIR/NAME.tga (or .png) for each file, makes DIR, and goes
// on past an input that fails, leaving nothing of it; an output that is
// there is kept and named unless -y; -j gives the same files and the same
// messages whatever N is; the progress line is drawn on a terminal and
// nowhere else; the summary line counts what happened; binary output is
// not written to a terminal; a failed write under `ulimit -f` exits 1 and
// leaves nothing behind, in both tools.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <targa/decoder.h>
#include <targa/encoder.h>

#include "targa_bytes.h"
#include "tgacheck_files.h"
#include "tgacheck_runner.h"

namespace {

using targa_test::Bytes;
using tgacheck_test::folder_entries;
using tgacheck_test::fresh_folder;
using tgacheck_test::run_tgacheck;
using tgacheck_test::run_tgaconvert;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A picture of `channels` channels of noise from a seed, so that two
// inputs never give the same bytes and a PNG of it hardly compresses.
Bytes pixels_of(int width, int height, int channels, int seed) {
  Bytes pixels;
  std::uint32_t value = 2166136261u ^ static_cast<std::uint32_t>(seed);
  for (int i = 0; i < width * height * channels; ++i) {
    value = value * 1103515245u + 12345u;
    pixels.push_back(static_cast<std::uint8_t>(value >> 23));
  }
  return pixels;
}

void write_png(const std::string& path, int width, int height, int channels, int seed) {
  const Bytes pixels = pixels_of(width, height, channels, seed);
  ASSERT_NE(stbi_write_png(path.c_str(), width, height, channels, pixels.data(), width * channels), 0) << path;
}

// A 24-bit run-length Targa file through the library's encoder.
void write_targa(const std::string& path, int width, int height, int seed) {
  const Bytes pixels = pixels_of(width, height, 3, seed);
  targa::Encoder encoder;
  ASSERT_EQ(encoder.set_file(path.c_str()), targa::Result::ok);
  ASSERT_EQ(encoder.set_run_length(true), targa::Result::ok);
  ASSERT_EQ(encoder.start(width, height, targa::PixelFormat::rgb), targa::Result::ok);
  ASSERT_EQ(encoder.write_rows(pixels.data(), 0, height), targa::Result::ok);
  ASSERT_EQ(encoder.finish(), targa::Result::ok) << encoder.reason();
}

// The file as the decoder reads it, in RGBA, top row first: empty when it
// does not read.
Bytes rgba_of(const std::string& path) {
  const tgacheck_test::Decoded decoded = tgacheck_test::decode_file(path);
  return decoded.ok() ? decoded.pixels : Bytes{};
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// -o DIR over good inputs of three formats and a bad one among them: the
// bad one is named with its reason, leaves nothing, and stops nothing;
// DIR is made, folders above it too; the run exits 1 and says what
// happened. Two inputs of one name would write one output: the second is
// refused, whatever order the threads take them in.
TEST(Batch, ConvertsEveryGoodFileAndLeavesNothingOfABadOne) {
  const std::string dir = fresh_folder("batch_mixed");
  write_png(dir + "/a.png", 7, 5, 4, 1);
  write_targa(dir + "/b.tga", 9, 4, 2);
  write_bytes(dir + "/bad.tga", targa_test::repeat(0, 10));
  write_png(dir + "/c.PNG", 3, 8, 1, 3);
  write_png(dir + "/b.png", 2, 2, 3, 4);  // b again
  // A file cut short in its pixels fails once its output is under way:
  // its first band (a third of it) decodes.
  write_targa(dir + "/whole.tga", 1024, 1024, 5);
  Bytes cut = read_file(dir + "/whole.tga");
  cut.resize(cut.size() / 2);
  write_bytes(dir + "/cut.tga", cut);
  for (const char* to : {"tga", "png"}) {
    SCOPED_TRACE(to);
    const std::string out = dir + "/out-" + to + "/inner";
    const tgacheck_test::Run run = run_tgaconvert({"--to", to, "-o", out, dir + "/a.png", dir + "/b.tga",
                                                   dir + "/bad.tga", dir + "/cut.tga", dir + "/c.PNG", dir + "/b.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string ext = std::string(".") + to;
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"a" + ext, "b" + ext, "c" + ext}));
    EXPECT_NE(run.err.find("tgaconvert: " + dir + "/bad.tga: the file is 10 bytes, shorter than the 18-byte header\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("tgaconvert: " + dir + "/b.png: not converted: " + dir + "/b.tga writes " + out + "/b" +
                           ext + " already\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("tgaconvert: " + dir + "/cut.tga: "), std::string::npos) << run.err;
    EXPECT_TRUE(ends_with(run.err, "\n3 converted, 0 skipped, 3 failed\n")) << run.err;
    // Each output holds its own input's picture.
    if (std::string(to) == "tga") {
      EXPECT_EQ(rgba_of(out + "/b.tga"), rgba_of(dir + "/b.tga"));
      EXPECT_EQ(rgba_of(out + "/a.tga").size(), 7u * 5 * 4);
      EXPECT_EQ(rgba_of(out + "/c.tga").size(), 3u * 8 * 4);
    }
  }
  // Every input good: exit 0, and the summary says so.
  const tgacheck_test::Run good = run_tgaconvert({"-o", dir + "/good", dir + "/a.png", dir + "/b.tga"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.err, "2 converted, 0 skipped, 0 failed\n");
  // One file: no summary.
  const tgacheck_test::Run one = run_tgaconvert({"-o", dir + "/one", dir + "/a.png"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(folder_entries(dir + "/one"), std::vector<std::string>{"a.tga"});
}

// An output that is there is kept unless -y is given: named on standard
// error, counted as skipped, and the run exits 1. With -y it is replaced.
// Both forms of the command line, and a device (written into, never
// replaced) needs no -y.
TEST(Batch, KeepsAnOutputThatIsThereUnlessToldToReplaceIt) {
  const std::string dir = fresh_folder("batch_existing");
  write_png(dir + "/a.png", 4, 4, 3, 5);
  write_png(dir + "/b.png", 4, 4, 3, 6);
  std::filesystem::create_directories(dir + "/out");
  std::ofstream(dir + "/out/a.tga") << "an older file";

  const tgacheck_test::Run kept = run_tgaconvert({"-o", dir + "/out", dir + "/a.png", dir + "/b.png"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "tgaconvert: " + dir + "/out/a.tga exists; -y replaces it\n1 converted, 1 skipped, 0 failed\n");
  EXPECT_EQ(read_file(dir + "/out/a.tga"), Bytes({'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'f', 'i', 'l', 'e'}));

  const tgacheck_test::Run single = run_tgaconvert({dir + "/a.png", dir + "/out/a.tga"});
  EXPECT_EQ(single.status, 1);
  EXPECT_EQ(single.err, "tgaconvert: " + dir + "/out/a.tga exists; -y replaces it\n");
  EXPECT_EQ(read_file(dir + "/out/a.tga").size(), 13u);

  const tgacheck_test::Run replaced = run_tgaconvert({"-y", "-o", dir + "/out", dir + "/a.png", dir + "/b.png"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.err, "2 converted, 0 skipped, 0 failed\n");
  EXPECT_EQ(rgba_of(dir + "/out/a.tga").size(), 4u * 4 * 4);
  const tgacheck_test::Run single_replaced = run_tgaconvert({"--overwrite", dir + "/b.png", dir + "/out/a.tga"});
  EXPECT_EQ(single_replaced.status, 0) << single_replaced.err;
  EXPECT_EQ(rgba_of(dir + "/out/a.tga"), rgba_of(dir + "/out/b.tga"));

  const tgacheck_test::Run device = run_tgaconvert({"--to", "tga", dir + "/a.png", "/dev/null"});
  EXPECT_EQ(device.status, 0) << device.err;
}

// -j: the files written and the messages printed are the same, byte for
// byte, with one job, several, and the default; the messages come in the
// order the files were given, a failure and a skip among them.
TEST(Batch, GivesTheSameBytesWhateverTheNumberOfJobs) {
  const std::string dir = fresh_folder("batch_jobs");
  std::vector<std::string> inputs;
  for (int i = 0; i < 12; ++i) {
    const std::string name = dir + "/in" + std::to_string(i);
    if (i == 5) {
      write_bytes(name + ".tga", targa_test::repeat(7, 30));
      inputs.push_back(name + ".tga");
    } else if (i % 3 == 0) {
      write_targa(name + ".tga", 40 + 13 * i, 30 + i, i);
      inputs.push_back(name + ".tga");
    } else {
      write_png(name + ".png", 50 + 9 * i, 20 + 3 * i, 1 + i % 4, i);
      inputs.push_back(name + ".png");
    }
  }
  std::vector<std::string> names;
  std::vector<std::string> errors;
  for (const char* jobs : std::vector<const char*>{"1", "4", "12", nullptr}) {
    const std::string out = dir + "/out" + (jobs != nullptr ? jobs : "default");
    std::filesystem::create_directories(out);
    std::ofstream(out + "/in7.tga") << "kept";
    std::vector<std::string> arguments = {"--rle", "-o", out};
    if (jobs != nullptr) arguments.insert(arguments.begin(), std::string("-j") + jobs);
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const tgacheck_test::Run run = run_tgaconvert(arguments);
    EXPECT_EQ(run.status, 1);
    std::string err = run.err;
    for (std::size_t at; (at = err.find(out)) != std::string::npos;) err.replace(at, out.size(), "OUT");
    errors.push_back(err);
    names.push_back(out);
  }
  EXPECT_TRUE(ends_with(errors[0], "10 converted, 1 skipped, 1 failed\n")) << errors[0];
  EXPECT_LT(errors[0].find("in5.tga"), errors[0].find("in7.tga")) << errors[0];
  for (std::size_t i = 1; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(errors[i], errors[0]);
    ASSERT_EQ(folder_entries(names[i]), folder_entries(names[0]));
    for (const std::string& file : folder_entries(names[0])) {
      EXPECT_EQ(read_file(names[i] + "/" + file), read_file(names[0] + "/" + file)) << file;
    }
  }
  EXPECT_EQ(folder_entries(names[0]).size(), 11u);
}

// Opens a FIFO for writing once a reader has it open, and writes `bytes`
// into it: false when no reader came within the bound (a minute).
bool feed_fifo(const std::string& path, const Bytes& bytes) {
  int fd = -1;
  for (int tries = 0; tries < 6000 && fd < 0; ++tries) {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO while no one reads
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFL, 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == bytes.size();
}

// -j 2 converts two files at once: the second input, a FIFO, is fed first,
// and only a run that has opened both at once can read it before the
// first; one file at a time waits on the first FIFO for ever (until the
// bound kills it).
TEST(Batch, ConvertsNFilesAtOnce) {
  const std::string dir = fresh_folder("batch_at_once");
  write_png(dir + "/a.png", 6, 6, 3, 1);
  write_png(dir + "/b.png", 6, 6, 3, 2);
  ASSERT_EQ(::mkfifo((dir + "/first").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir + "/second").c_str(), 0600), 0);
  bool fed = false;
  std::thread feeder([&] {
    fed = feed_fifo(dir + "/second", read_file(dir + "/b.png")) && feed_fifo(dir + "/first", read_file(dir + "/a.png"));
  });
  tgacheck_test::RunWith bounded;
  bounded.kill_after_seconds = 120;
  const tgacheck_test::Run run =
      run_tgaconvert({"-j", "2", "-o", dir + "/out", dir + "/first", dir + "/second"}, bounded);
  feeder.join();
  EXPECT_TRUE(fed);
  EXPECT_FALSE(run.killed);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run_tgaconvert({dir + "/b.png", dir + "/b.tga"}).status, 0);
  EXPECT_EQ(rgba_of(dir + "/out/second.tga"), rgba_of(dir + "/b.tga"));
  EXPECT_EQ(folder_entries(dir + "/out"), (std::vector<std::string>{"first.tga", "second.tga"}));
}

// On a terminal, stderr shows the progress, files done of the total and
// the name of the one under way, each time over the last; the line is
// cleared before the summary. Anywhere else there is none.
TEST(Batch, DrawsTheProgressLineOnATerminalOnly) {
  const std::string dir = fresh_folder("batch_progress");
  write_png(dir + "/a.png", 4, 4, 3, 1);
  write_png(dir + "/b.png", 4, 4, 3, 2);
  write_png(dir + "/c.png", 4, 4, 3, 3);
  const std::vector<std::string> arguments = {"-j1", "-o", dir + "/out", dir + "/a.png", dir + "/b.png",
                                              dir + "/c.png"};
  tgacheck_test::RunWith terminal;
  terminal.terminal_err = true;
  terminal.kill_after_seconds = 120;
  const tgacheck_test::Run shown = run_tgaconvert(arguments, terminal);
  EXPECT_EQ(shown.status, 0) << shown.err;
  for (const std::string& step : {"[0/3] " + dir + "/a.png", "[1/3] " + dir + "/a.png", "[1/3] " + dir + "/b.png",
                                  "[2/3] " + dir + "/c.png", "[3/3] " + dir + "/c.png"}) {
    EXPECT_NE(shown.err.find("\r\033[K" + step), std::string::npos) << step << " in " << shown.err;
  }
  EXPECT_TRUE(ends_with(shown.err, "\r\033[K3 converted, 0 skipped, 0 failed\n")) << shown.err;

  const tgacheck_test::Run plain = run_tgaconvert({"-y", "-j1", "-o", dir + "/out", dir + "/a.png", dir + "/b.png",
                                                   dir + "/c.png"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "3 converted, 0 skipped, 0 failed\n");
}

// A Targa file or a PNG is not written to a terminal: refused, nothing
// printed there, exit 1. Standard output elsewhere takes it.
TEST(StandardOutput, RefusesATerminal) {
  const std::string dir = fresh_folder("terminal_output");
  write_png(dir + "/a.png", 4, 4, 3, 1);
  for (const char* to : {"tga", "png"}) {
    tgacheck_test::RunWith terminal;
    terminal.terminal_out = true;
    terminal.kill_after_seconds = 120;
    const tgacheck_test::Run run = run_tgaconvert({"--to", to, dir + "/a.png", "-"}, terminal);
    EXPECT_EQ(run.status, 1) << to;
    EXPECT_EQ(run.out, "") << to;
    EXPECT_EQ(run.err.rfind("tgaconvert: standard output is a terminal: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  const tgacheck_test::Run piped = run_tgaconvert({dir + "/a.png", "-"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_GT(piped.out.size(), 18u);
}

// A reason can hold what the user does not see: the library names a
// symbolic link's target text, which here holds a newline and an escape
// sequence that would set the terminal's title. It is printed as a name
// is, quoted and escaped: one line, and no escape byte.
TEST(Reasons, ArePrintedQuotedAsNamesAre) {
  const std::string dir = fresh_folder("reason_escapes");
  write_png(dir + "/a.png", 4, 4, 3, 1);
  for (const char* out : {"out.tga", "out.png"}) {
    SCOPED_TRACE(out);
    std::filesystem::create_symlink("\n\033]0;TITLE\a", dir + "/" + out);
    const tgacheck_test::Run run = run_tgaconvert({dir + "/a.png", dir + "/" + out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("tgaconvert: " + dir + "/" + out + " cannot be written: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find_first_of("\033\a"), std::string::npos) << run.err;
  }
  const tgacheck_test::Run run = run_tgaconvert({dir + "/a.png", dir + "/out.tga"});
  EXPECT_NE(run.err.find("\\n\\033]0;TITLE\\a"), std::string::npos) << run.err;
}

// The file size limit (ulimit -f) sends SIGXFSZ, which kills a process by
// default before it can drop its temporary file: both tools ignore it, so
// the write fails as any other, exit 1 with the reason and nothing left.
TEST(FileSizeLimit, FailsTheWriteAndLeavesNothing) {
  const std::string dir = fresh_folder("file_size_limit");
  // Some 48 KiB of pixels that do not compress, against a limit of 4 KiB.
  write_png(dir + "/in.png", 128, 128, 3, 9);
  write_targa(dir + "/in.tga", 128, 128, 9);
  tgacheck_test::RunWith limited;
  limited.file_size_blocks = 8;
  limited.kill_after_seconds = 120;
  for (const char* out : {"out.tga", "out.png"}) {
    SCOPED_TRACE(out);
    const tgacheck_test::Run run = run_tgaconvert({dir + "/in.png", dir + "/" + out}, limited);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"in.png", "in.tga"}));
  }
  const tgacheck_test::Run check = run_tgacheck({"--png", dir + "/check.png", dir + "/in.tga"}, limited);
  EXPECT_EQ(check.signal, 0);
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"in.png", "in.tga"}));
  // The same runs without the limit write their files.
  EXPECT_EQ(run_tgaconvert({dir + "/in.png", dir + "/out.png"}).status, 0);
}

}  // namespace
