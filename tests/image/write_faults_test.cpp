// Tests of the encoder's files under the write-faults shim (write_faults_shim.h),
// preloaded by ctest with TARGA_WRITE_FAULT naming what it does; each suite
// runs under one mode, as its own ctest entry:
//   record        FlushOrder: the file is flushed, named if it was unnamed,
//                 closed, then renamed
//   fsync_eio     FailedFlush: a failed flush is reported and leaves nothing
//   close_eio     FailedClose: so is a failed close
//   rename_eio    FailedRename: and a failed rename
//   short_writes  ShortWrites: writes that fall short or are interrupted
//                 are carried on until the file is whole
//   zero_writes   ZeroWrites: a write that takes nothing fails the file,
//                 and the writer returns instead of trying for ever
// Run without TARGA_WRITE_FAULT, as by hand, the suites are skipped; with
// it, a shim that is not there or in another mode fails them.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <targa/decoder.h>
#include <targa/encoder.h>

#include "bytes/replacing_file.h"
#include "packet_list.h"
#include "targa_bytes.h"
#include "write_faults_shim.h"

namespace {

namespace fs = std::filesystem;
using targa::PixelFormat;
using targa::Result;
using targa_test::Bytes;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using targa_test::fresh_folder;
using targa_test::folder_entries;

// The shim's functions, when it is loaded.
struct Shim {
  TargaWriteFaultsMode mode = nullptr;
  TargaWriteFaultsWatch watch = nullptr;
  TargaWriteFaultsLog log_text = nullptr;
  TargaWriteFaultsCounts counts = nullptr;

  bool loaded() const { return mode && watch && log_text && counts; }

  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::istringstream in(log_text());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

Shim find_shim() {
  Shim shim;
  shim.mode = reinterpret_cast<TargaWriteFaultsMode>(dlsym(RTLD_DEFAULT, TARGA_WRITE_FAULTS_MODE));
  shim.watch = reinterpret_cast<TargaWriteFaultsWatch>(dlsym(RTLD_DEFAULT, TARGA_WRITE_FAULTS_WATCH));
  shim.log_text = reinterpret_cast<TargaWriteFaultsLog>(dlsym(RTLD_DEFAULT, TARGA_WRITE_FAULTS_LOG));
  shim.counts = reinterpret_cast<TargaWriteFaultsCounts>(dlsym(RTLD_DEFAULT, TARGA_WRITE_FAULTS_COUNTS));
  return shim;
}

// A suite that runs under the shim in one mode. Each test watches a folder
// of its own and stops watching when it ends.
class UnderShim : public testing::Test {
 protected:
  void require(const char* mode) {
    const char* wanted = std::getenv("TARGA_WRITE_FAULT");
    if (wanted == nullptr) GTEST_SKIP() << "runs under ctest, which preloads the write-faults shim";
    shim_ = find_shim();
    ASSERT_TRUE(shim_.loaded()) << "TARGA_WRITE_FAULT is set but the shim is not preloaded (LD_PRELOAD)";
    ASSERT_STREQ(shim_.mode(), mode) << "this suite runs with TARGA_WRITE_FAULT=" << mode;
  }
  void TearDown() override {
    if (shim_.loaded()) shim_.watch("");
  }
  // A fresh folder whose new files the shim watches.
  std::string watched_folder(const std::string& name) {
    const std::string folder = fresh_folder(name);
    shim_.watch((folder + "/").c_str());
    return folder;
  }

  Shim shim_;
};

Bytes picture(int width, int height, PixelFormat format) {
  return targa_test::runs_picture(width, height, targa::bytes_per_pixel(format), 11);
}

// What came of a write: the result of the first call that failed, and the
// encoder's reason for it.
struct Written {
  Result result = Result::ok;
  std::string reason;

  bool ok() const { return result == Result::ok; }
  std::string said() const { return std::string(targa::result_name(result)) + ": " + reason; }
};

// Encodes width x height pixels of `format` into the file at `path`, raw
// or run-length, with an image ID (empty: none). The pixels are noise, so
// they are handed over as they lie, in the order the file stores them.
// This binary links the library's internals alone, so that the encoder is
// the copy whose temporary files NamingFor switches.
Written write_file(const std::string& path, int width, int height, PixelFormat format, const Bytes& pixels,
                   bool run_length = false, const std::string& image_id = "") {
  targa::Encoder encoder;
  Written written;
  const auto failed = [&](Result result) {
    if (result == Result::ok) return false;
    written.result = result;
    written.reason = encoder.reason();
    return true;
  };
  targa::Metadata metadata;
  std::memcpy(metadata.image_id, image_id.data(), image_id.size());
  metadata.image_id_length = static_cast<int>(image_id.size());
  if (failed(encoder.set_file(path.c_str())) || failed(encoder.set_run_length(run_length)) ||
      failed(encoder.set_metadata(metadata)) || failed(encoder.start(width, height, format)) ||
      failed(encoder.write_rows(pixels.data(), 0, height)) || failed(encoder.finish())) {
    return written;
  }
  return written;
}

// Each suite of the file's own steps runs with the temporary file unnamed
// while it is written, as on this machine's file systems, and named from
// the start, as where O_TMPFILE is missing.
using targa::detail::ReplacingFile;
enum class Naming { unnamed, named };

const char* naming_name(Naming naming) { return naming == Naming::unnamed ? "unnamed" : "named"; }
void PrintTo(Naming naming, std::ostream* out) { *out << naming_name(naming); }

class NamingFor {
 public:
  explicit NamingFor(Naming naming) { ReplacingFile::named_temporaries(naming == Naming::named); }
  ~NamingFor() { ReplacingFile::named_temporaries(false); }
  NamingFor(const NamingFor&) = delete;
  NamingFor& operator=(const NamingFor&) = delete;
};

// A new file, an old one replaced, and one reached through a link from
// another folder: each time the temporary file is made beside the file it
// becomes, written, flushed, given its name if it had none, closed and only
// then renamed over it; nothing else is created.
struct OrderCase {
  const char* name;
  const char* path;  // written, relative to the case's folder
  const char* link;  // the text of a link at path, or null
  const char* target;
  bool old_file;
};

const OrderCase order_cases[] = {
    {"new_file", "out.tga", nullptr, "out.tga", false},
    {"old_file", "out.tga", nullptr, "out.tga", true},
    {"link_into_another_folder", "links/out.tga", "../files/real.tga", "files/real.tga", true},
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class FlushOrder : public UnderShim, public testing::WithParamInterface<std::tuple<OrderCase, Naming>> {
 protected:
  void SetUp() override { require("record"); }
};

TEST_P(FlushOrder, IsWriteFlushNameCloseThenRename) {
  const auto& [c, naming] = GetParam();
  const NamingFor named(naming);
  const std::string folder = watched_folder(std::string("order_") + c.name + "_" + naming_name(naming));
  fs::create_directories(folder + "/files");
  fs::create_directories(folder + "/links");
  const std::string path = folder + "/" + c.path;
  const std::string target = folder + "/" + c.target;
  if (c.link != nullptr) fs::create_symlink(c.link, path);
  if (c.old_file) std::ofstream(target, std::ios::binary) << "the old file";
  const Bytes pixels = picture(40, 30, PixelFormat::rgb);

  const Written written = write_file(path, 40, 30, PixelFormat::rgb, pixels);
  ASSERT_TRUE(written.ok()) << written.said();
  const std::vector<std::string> log = shim_.log();
  ASSERT_GE(log.size(), 5u) << "the shim saw too little";
  // The path the file was opened by: its own name, or its folder's.
  const std::string opened = log[0].substr(log[0].find(' ') + 1);
  // The rename's second path is the link's text joined to the link's
  // folder, which names the target without being its text.
  const std::string renamed_to = log.back().substr(log.back().rfind(' ') + 1);
  EXPECT_TRUE(fs::exists(renamed_to) && fs::equivalent(renamed_to, target)) << log.back();
  const fs::path target_folder = fs::path(target).parent_path();
  std::vector<std::string> expected;
  if (naming == Naming::named) {
    EXPECT_TRUE(fs::equivalent(fs::path(opened).parent_path(), target_folder))
        << "the temporary file " << opened << " is not beside the file it replaces";
    expected = {"create " + opened, "write " + opened, "fsync " + opened, "close " + opened,
                "rename " + opened + " " + renamed_to};
  } else {
    EXPECT_TRUE(fs::equivalent(opened, target_folder)) << "the unnamed file " << opened << " is not beside its target";
    const std::string& link = log[3];
    const std::string name = link.substr(link.rfind(' ') + 1);
    EXPECT_EQ(link.rfind("link /proc/self/fd/", 0), 0u) << link;
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(opened).parent_path()) << "named outside its folder: " << link;
    expected = {"unnamed " + opened, "write " + opened, "fsync " + opened, link, "close " + opened,
                "rename " + name + " " + renamed_to};
  }
  EXPECT_EQ(log, expected);
  EXPECT_EQ(read_file(target).size(), 18u + pixels.size() + 495u + 26u);  // and the extension area and footer
}

INSTANTIATE_TEST_SUITE_P(Targets, FlushOrder,
                         testing::Combine(testing::ValuesIn(order_cases),
                                          testing::Values(Naming::unnamed, Naming::named)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  naming_name(std::get<1>(info.param));
                         });

// A step of the file's own that fails, flushing (fsync_eio), closing
// (close_eio) or renaming (rename_eio), fails the write: write_failed, a
// message naming the step, the system's reason and the path, no temporary
// file left, and an old file as it was, mode and all. A close or rename
// that failed and were taken for done would put a file whose bytes may
// never have reached the disk in place of a good one, or report a file
// that is not there.
struct StepCase {
  const char* mode;   // the shim's
  const char* step;   // the words the message names it by
};

class FailedStep : public UnderShim, public testing::WithParamInterface<std::tuple<bool, Naming>> {
 protected:
  void check(const StepCase& c) {
    const auto& [old_file, naming] = GetParam();
    const NamingFor named(naming);
    const std::string folder = watched_folder(std::string(c.mode) + (old_file ? "_old_file_" : "_new_file_") +
                                              naming_name(naming));
    const std::string path = folder + "/out.tga";
    struct stat old_status {};
    if (old_file) {
      std::ofstream(path, std::ios::binary) << "the old file";
      ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
      ASSERT_EQ(::stat(path.c_str(), &old_status), 0);
    }
    const std::vector<std::string> entries_before = folder_entries(folder);
    const Bytes pixels = picture(40, 30, PixelFormat::rgba);

    const Written written = write_file(path, 40, 30, PixelFormat::rgba, pixels);
    const std::string& message = written.reason;
    EXPECT_EQ(written.result, Result::write_failed) << written.said();
    EXPECT_NE(message.find(c.step), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EIO)), std::string::npos) << message;
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_EQ(shim_.counts().flushes, 1u);
    EXPECT_EQ(folder_entries(folder), entries_before) << "a temporary file was left behind";
    if (old_file) {
      const Bytes kept = read_file(path);
      EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old file");
      struct stat status {};
      ASSERT_EQ(::stat(path.c_str(), &status), 0);
      EXPECT_EQ(status.st_ino, old_status.st_ino) << "the old file was replaced";
      EXPECT_EQ(status.st_mode, old_status.st_mode);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
};

std::string step_case_name(const testing::TestParamInfo<std::tuple<bool, Naming>>& info) {
  return std::string(std::get<0>(info.param) ? "old_file_" : "new_file_") + naming_name(std::get<1>(info.param));
}

class FailedFlush : public FailedStep {
 protected:
  void SetUp() override { require("fsync_eio"); }
};
TEST_P(FailedFlush, IsReportedAndLeavesNoFileAndTheOldOneAsItWas) { check({"fsync_eio", "flushing"}); }
INSTANTIATE_TEST_SUITE_P(Targets, FailedFlush,
                         testing::Combine(testing::Bool(), testing::Values(Naming::unnamed, Naming::named)),
                         step_case_name);

class FailedClose : public FailedStep {
 protected:
  void SetUp() override { require("close_eio"); }
};
TEST_P(FailedClose, IsReportedAndLeavesNoFileAndTheOldOneAsItWas) { check({"close_eio", "closing"}); }
INSTANTIATE_TEST_SUITE_P(Targets, FailedClose,
                         testing::Combine(testing::Bool(), testing::Values(Naming::unnamed, Naming::named)),
                         step_case_name);

class FailedRename : public FailedStep {
 protected:
  void SetUp() override { require("rename_eio"); }
};
TEST_P(FailedRename, IsReportedAndLeavesNoFileAndTheOldOneAsItWas) { check({"rename_eio", "renaming"}); }
INSTANTIATE_TEST_SUITE_P(Targets, FailedRename,
                         testing::Combine(testing::Bool(), testing::Values(Naming::unnamed, Naming::named)),
                         step_case_name);

// Writes of 1 to 5 bytes, a quarter of the calls interrupted: the file must
// still come out whole and the same, byte for byte, as one written without
// the faults (in a folder the shim does not watch), in either type, and
// when the writer hands over its buffer more than once.
struct ShortCase {
  const char* name;
  bool run_length;
  PixelFormat format;
  int width;
  int height;
};

const ShortCase short_cases[] = {
    {"type_2_24_bit_1x1", false, PixelFormat::rgb, 1, 1},
    {"type_10_32_bit_37x23", true, PixelFormat::rgba, 37, 23},
    {"type_2_32_bit_past_the_buffer", false, PixelFormat::rgba, 150, 150},  // 90,018 bytes in two hand-overs
};

void PrintTo(const ShortCase& c, std::ostream* out) { *out << c.name; }

class ShortWrites : public UnderShim, public testing::WithParamInterface<ShortCase> {
 protected:
  void SetUp() override { require("short_writes"); }
};

TEST_P(ShortWrites, AreCarriedOnUntilTheFileIsWhole) {
  const ShortCase& c = GetParam();
  const Bytes pixels = picture(c.width, c.height, c.format);
  const std::string reference = fresh_folder(std::string("short_reference_") + c.name) + "/reference.tga";
  const Written unfaulted = write_file(reference, c.width, c.height, c.format, pixels, c.run_length, "short writes");
  ASSERT_TRUE(unfaulted.ok()) << unfaulted.said();
  ASSERT_EQ(shim_.counts().write_calls, 0u) << "the reference was written under the faults";

  const std::string folder = watched_folder(std::string("short_") + c.name);
  const Written written =
      write_file(folder + "/out.tga", c.width, c.height, c.format, pixels, c.run_length, "short writes");
  ASSERT_TRUE(written.ok()) << written.said();
  const TargaWriteFaultCounts counts = shim_.counts();
  EXPECT_GT(counts.short_writes, 0u);
  EXPECT_GT(counts.interruptions, 0u);
  EXPECT_EQ(read_file(folder + "/out.tga"), read_file(reference));
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"out.tga"});
}

INSTANTIATE_TEST_SUITE_P(Files, ShortWrites, testing::ValuesIn(short_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A write() that takes nothing and reports no error, as no file should
// give, must fail the file with a reason, not be called again for ever.
// The writing runs in a child process, which the test waits for with a
// generous bound and kills past it, so that a writer caught in that loop
// fails the test instead of hanging it. A new file leaves no temporary
// file behind, and a FIFO, written in place, stays a FIFO.
struct ZeroCase {
  const char* name;
  bool fifo;
};

const ZeroCase zero_cases[] = {
    {"new_file", false},
    {"fifo", true},
};

void PrintTo(const ZeroCase& c, std::ostream* out) { *out << c.name; }

class ZeroWrites : public UnderShim, public testing::WithParamInterface<ZeroCase> {
 protected:
  void SetUp() override { require("zero_writes"); }
};

// Reads `fd` to its end, or until `seconds` have gone by; true at the end.
bool read_to_end(int fd, int seconds, std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    if (got < 0 && errno != EINTR) return false;
  }
}

TEST_P(ZeroWrites, FailTheFileAndReturn) {
  const ZeroCase& c = GetParam();
  const std::string folder = watched_folder(std::string("zero_") + c.name);
  const std::string path = folder + "/out.tga";
  int fifo_reader = -1;
  if (c.fifo) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    // A reader from the start, so that the writer's open does not wait.
    fifo_reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo_reader, 0) << std::strerror(errno);
  }
  const std::vector<std::string> entries_before = folder_entries(folder);
  const Bytes pixels = picture(40, 30, PixelFormat::rgb);
  int report[2] = {-1, -1};
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0) << std::strerror(errno);

  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    // Ends with the test, should ctest's own time limit end it first.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(3);
    // The result, the writes that took nothing, and the message, to the
    // test through the pipe, whose end of file says the child is done.
    const Written written = write_file(path, 40, 30, PixelFormat::rgb, pixels);
    const std::string text = std::to_string(static_cast<int>(written.result)) + " " +
                             std::to_string(shim_.counts().short_writes) + "\n" + written.reason;
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t put = ::write(report[1], text.data() + done, text.size() - done);
      if (put <= 0) ::_exit(2);
      done += static_cast<std::size_t>(put);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  const bool returned = read_to_end(report[0], 30, text);
  ::close(report[0]);
  if (!returned) ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child) << std::strerror(errno);
  if (fifo_reader >= 0) ::close(fifo_reader);
  ASSERT_TRUE(returned) << "the encoder had not returned after 30 seconds: a write that took nothing was tried again";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;

  std::istringstream in(text);
  int result = -1;
  unsigned long zero_writes = 0;
  in >> result >> zero_writes;
  in.ignore(1);
  const std::string message(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(result, static_cast<int>(Result::write_failed))
      << targa::result_name(static_cast<Result>(result)) << ": " << message;
  EXPECT_GT(zero_writes, 0u) << "the shim took no write";
  EXPECT_EQ(message.rfind("writing ", 0), 0u) << message;
  EXPECT_NE(message.find(path), std::string::npos) << message;
  EXPECT_NE(message.find(std::strerror(EIO)), std::string::npos) << message;
  EXPECT_EQ(folder_entries(folder), entries_before) << "a temporary file was left behind";
  if (c.fifo) {
    struct stat fifo_status {};
    ASSERT_EQ(::lstat(path.c_str(), &fifo_status), 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISFIFO(fifo_status.st_mode)) << "the FIFO was replaced";
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, ZeroWrites, testing::ValuesIn(zero_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
