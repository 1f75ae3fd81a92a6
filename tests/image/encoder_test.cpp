// Tests of the encoder through its C calls (targa_encoder_*): its outputs
// (a file replaced only by finish, a FIFO or device written into, a
// descriptor, write callbacks, the library's memory, the caller's buffer),
// its options, the rows in bands at a stride and their guards, the
// trailer's parts (metadata, colour map, stamp of any format, developer
// fields, colour correction), what a failure or a free before finish
// leaves, struct sizes no release had, the memory a huge picture written
// row by row costs, and targa_convert_rows against a plain reference.
// Files are read back with the library's decoder, through its C calls too:
// the internals this test reaches hold the C++ face's names for themselves.
#include <targa/targa.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bytes/replacing_file.h"
#include "kernels.h"
#include "packet_list.h"
#include "pixels_convert_api.h"
#include "targa_bytes.h"

namespace {

namespace fs = std::filesystem;
using targa_test::Bytes;
using targa::detail::ReplacingFile;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string fresh_folder(const std::string& name) {
  const std::string folder = targa_test::scratch_dir() + "/encoder_" + name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Random bytes, the same for the same seed.
Bytes noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// An encoder that is freed with the test.
struct Encoder {
  targa_encoder* e = targa_encoder_new();
  Encoder() = default;
  ~Encoder() { targa_encoder_free(e); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  std::string reason() const { return targa_encoder_reason(e); }
};

// A decoder that is freed with the test.
struct Decoder {
  targa_decoder* d = targa_decoder_new();
  Decoder() = default;
  ~Decoder() { targa_decoder_free(d); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  std::string reason() const { return targa_decoder_reason(d); }
};

// A file read back by the decoder: what it says of the file, and the
// picture in the format and row order asked for, packed; for indexed
// output, the colour map's entries as RGBA. On a failure, the result and
// the decoder's reason, and no pixels.
struct ReadBack {
  targa_result result = TARGA_OK;
  std::string reason;
  targa_info info{};
  Bytes pixels;
  Bytes colour_map;
};

std::ostream& operator<<(std::ostream& out, const ReadBack& r) {
  return out << targa_result_name(r.result) << (r.reason.empty() ? "" : ": ") << r.reason;
}

ReadBack read_back(const Bytes& file, targa_pixel_format format, targa_row_order rows = TARGA_ROWS_TOP_FIRST) {
  ReadBack out;
  targa_info_init(&out.info);
  Decoder dec;
  const auto failed = [&](targa_result result) {
    out.result = result;
    out.reason = dec.reason();
    return result != TARGA_OK;
  };
  if (failed(targa_decoder_set_memory(dec.d, file.data(), file.size())) ||
      failed(targa_decoder_set_option(dec.d, TARGA_OPTION_ROW_ORDER, rows)) ||
      failed(targa_decoder_get_info(dec.d, &out.info))) {
    return out;
  }
  Bytes pixels(static_cast<std::size_t>(out.info.width) * static_cast<std::size_t>(targa_bytes_per_pixel(format)) *
               static_cast<std::size_t>(out.info.height));
  if (failed(targa_decoder_decode(dec.d, format, pixels.data(), pixels.size(), 0))) return out;
  if (format == TARGA_FORMAT_INDEXED) {
    Bytes map(static_cast<std::size_t>(out.info.colour_map_entries) * 4);
    if (failed(targa_decoder_get_colour_map(dec.d, TARGA_FORMAT_RGBA, map.data(), map.size()))) return out;
    out.colour_map = std::move(map);
  }
  out.pixels = std::move(pixels);
  return out;
}

// The temporary file unnamed while it is written, as on this machine's
// file systems, or named from the start, as where O_TMPFILE is missing.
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

// A small picture: 5 x 4 pixels of 4 bytes.
constexpr int small_width = 5;
constexpr int small_height = 4;
const Bytes& small_rgba() {
  static const Bytes pixels = noise(small_width * small_height * 4, 1);
  return pixels;
}

// The small picture's file as the library's memory gets it, in one call.
Bytes memory_file(const std::function<void(targa_encoder*)>& options = {}) {
  Encoder enc;
  if (targa_encoder_set_memory(enc.e) != TARGA_OK) return {};
  if (options) options(enc.e);
  if (targa_encoder_start(enc.e, small_width, small_height, TARGA_FORMAT_RGBA) != TARGA_OK ||
      targa_encoder_write_rows(enc.e, small_rgba().data(), 0, small_height) != TARGA_OK ||
      targa_encoder_finish(enc.e) != TARGA_OK) {
    return {};
  }
  void* bytes = nullptr;
  size_t size = 0;
  if (targa_encoder_take_memory(enc.e, &bytes, &size) != TARGA_OK) return {};
  Bytes file(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + size);
  targa_free(bytes);
  return file;
}

// Writes the small picture into an encoder whose output is set.
targa_result write_small(targa_encoder* e) {
  targa_result r = targa_encoder_start(e, small_width, small_height, TARGA_FORMAT_RGBA);
  if (r == TARGA_OK) r = targa_encoder_write_rows(e, small_rgba().data(), 0, small_height);
  if (r == TARGA_OK) r = targa_encoder_finish(e);
  return r;
}

// ---------------------------------------------------------------------------
// The output.

// A path that cannot become a file is refused by set_file itself, with
// nothing made: a folder (no file can be renamed over one), a path whose
// folder is missing, a link to a missing file. Left to start or finish,
// the refusal would come after the caller's work, and a folder only at
// the rename.
struct RefusedPath {
  const char* name;
  std::function<std::string(const std::string& folder)> arrange;  // the path
  const char* says;
};

const RefusedPath refused_paths[] = {
    {"a_folder",
     [](const std::string& folder) {
       fs::create_directory(folder + "/out.tga");
       return folder + "/out.tga";
     },
     "Is a directory"},
    {"a_link_to_a_folder",
     [](const std::string& folder) {
       fs::create_directory(folder + "/real");
       fs::create_directory_symlink("real", folder + "/out.tga");
       return folder + "/out.tga";
     },
     "Is a directory"},
    {"in_a_missing_folder", [](const std::string& folder) { return folder + "/missing/out.tga"; },
     "No such file or directory"},
    {"a_link_to_a_missing_file",
     [](const std::string& folder) {
       fs::create_symlink("nowhere.tga", folder + "/out.tga");
       return folder + "/out.tga";
     },
     "symbolic link to a missing file"},
    {"in_a_folder_that_is_a_file",
     [](const std::string& folder) {
       std::ofstream(folder + "/plain", std::ios::binary) << "a file";
       return folder + "/plain/out.tga";
     },
     "Not a directory"},
};

void PrintTo(const RefusedPath& c, std::ostream* out) { *out << c.name; }

class SetFile : public testing::TestWithParam<RefusedPath> {};

TEST_P(SetFile, RefusesAPathThatCannotBeAFileBeforeAnythingIsMade) {
  const RefusedPath& c = GetParam();
  const std::string folder = fresh_folder(std::string("refused_") + c.name);
  const std::string path = c.arrange(folder);
  const std::vector<std::string> before = folder_entries(folder);
  Encoder enc;
  EXPECT_EQ(targa_encoder_set_file(enc.e, path.c_str()), TARGA_CANNOT_CREATE) << enc.reason();
  EXPECT_NE(enc.reason().find(c.says), std::string::npos) << enc.reason();
  EXPECT_NE(enc.reason().find(path), std::string::npos) << enc.reason();
  EXPECT_EQ(folder_entries(folder), before);
  // A refused output is not set: another may be.
  EXPECT_EQ(targa_encoder_set_memory(enc.e), TARGA_OK) << enc.reason();
  EXPECT_EQ(write_small(enc.e), TARGA_OK) << enc.reason();
}

INSTANTIATE_TEST_SUITE_P(Paths, SetFile, testing::ValuesIn(refused_paths),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder no one may write into is refused by set_file too; root may
// write anywhere, so there the call is taken.
TEST(SetFileUnwritable, RefusesAFolderItCannotWriteInto) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
  const std::string folder = fresh_folder("unwritable");
  fs::create_directory(folder + "/closed");
  ASSERT_EQ(::chmod((folder + "/closed").c_str(), 0500), 0);
  Encoder enc;
  EXPECT_EQ(targa_encoder_set_file(enc.e, (folder + "/closed/out.tga").c_str()), TARGA_CANNOT_CREATE);
  EXPECT_NE(enc.reason().find(std::strerror(EACCES)), std::string::npos) << enc.reason();
  ::chmod((folder + "/closed").c_str(), 0700);
}

// The old file stays as it was until finish, and only finish puts the new
// one in its place; until then nothing shows beside it but the old file
// (an unnamed temporary file) or the temporary file (a named one).
class FileReplaced : public testing::TestWithParam<Naming> {};

TEST_P(FileReplaced, OnlyByFinish) {
  const NamingFor naming(GetParam());
  const std::string folder = fresh_folder(std::string("replaced_") + naming_name(GetParam()));
  const std::string path = folder + "/out.tga";
  std::ofstream(path, std::ios::binary) << "the old file";
  Encoder enc;
  ASSERT_EQ(targa_encoder_set_file(enc.e, path.c_str()), TARGA_OK) << enc.reason();
  ASSERT_EQ(targa_encoder_start(enc.e, small_width, small_height, TARGA_FORMAT_RGBA), TARGA_OK) << enc.reason();
  ASSERT_EQ(targa_encoder_write_rows(enc.e, small_rgba().data(), 0, small_height), TARGA_OK) << enc.reason();
  EXPECT_EQ(text_of(path), "the old file");
  const std::vector<std::string> entries = folder_entries(folder);
  if (GetParam() == Naming::unnamed) {
    EXPECT_EQ(entries, std::vector<std::string>{"out.tga"});
  } else {
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].rfind(".targa-write-", 0), 0u) << entries[0];
  }
  ASSERT_EQ(targa_encoder_finish(enc.e), TARGA_OK) << enc.reason();
  EXPECT_EQ(read_file(path), memory_file());
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"out.tga"});
  EXPECT_EQ(targa_encoder_size(enc.e), memory_file().size());
}

INSTANTIATE_TEST_SUITE_P(Namings, FileReplaced, testing::Values(Naming::unnamed, Naming::named),
                         [](const auto& info) { return std::string(naming_name(info.param)); });

// However the encoder stops short of a whole file, the old file is left as
// it was and nothing else is left in its folder: freed at each stage
// before finish, a finish before every row, and a write that fails (the
// process's file size limit, as a full disk).
struct Stop {
  const char* name;
  // Works on an encoder whose output is the file; returns the result the
  // last call should give.
  std::function<targa_result(targa_encoder*)> run;
  targa_result result;
};

// A file size limit that makes writes fail with EFBIG, put back after.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);  // else the kernel ends the process
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

const Stop stops[] = {
    {"freed_after_set_file", [](targa_encoder*) { return TARGA_OK; }, TARGA_OK},
    {"freed_after_start",
     [](targa_encoder* e) { return targa_encoder_start(e, small_width, small_height, TARGA_FORMAT_RGBA); }, TARGA_OK},
    {"freed_after_every_row",
     [](targa_encoder* e) {
       targa_result r = targa_encoder_start(e, small_width, small_height, TARGA_FORMAT_RGBA);
       return r != TARGA_OK ? r : targa_encoder_write_rows(e, small_rgba().data(), 0, small_height);
     },
     TARGA_OK},
    {"finish_before_the_last_row",
     [](targa_encoder* e) {
       targa_result r = targa_encoder_start(e, small_width, small_height, TARGA_FORMAT_RGBA);
       if (r == TARGA_OK) r = targa_encoder_write_rows(e, small_rgba().data(), 0, small_height - 1);
       return r != TARGA_OK ? TARGA_OK : targa_encoder_finish(e);
     },
     TARGA_BAD_ARGUMENTS},
    {"write_fails_part_of_the_way",
     [](targa_encoder* e) {
       // 200 x 200 pixels of noise make 160 KiB, handed over in 64 KiB
       // pieces, past the limit's 4 KiB.
       static const Bytes big = noise(200 * 200 * 4, 2);
       const FileSizeLimit limit(4096);
       targa_result r = targa_encoder_start(e, 200, 200, TARGA_FORMAT_RGBA);
       if (r == TARGA_OK) r = targa_encoder_write_rows(e, big.data(), 0, 200);
       if (r == TARGA_OK) r = targa_encoder_finish(e);
       return r;
     },
     TARGA_WRITE_FAILED},
};

void PrintTo(const Stop& c, std::ostream* out) { *out << c.name; }

class StoppedShort : public testing::TestWithParam<std::tuple<Stop, Naming>> {};

TEST_P(StoppedShort, LeavesTheOldFileAndNothingElse) {
  const auto& [stop, naming] = GetParam();
  const NamingFor named(naming);
  const std::string folder = fresh_folder(std::string("stopped_") + stop.name + "_" + naming_name(naming));
  const std::string path = folder + "/out.tga";
  std::ofstream(path, std::ios::binary) << "the old file";
  {
    Encoder enc;
    ASSERT_EQ(targa_encoder_set_file(enc.e, path.c_str()), TARGA_OK) << enc.reason();
    EXPECT_EQ(stop.run(enc.e), stop.result) << enc.reason();
    if (stop.result != TARGA_OK) {
      // A failure stays: finish says it again, and makes nothing whole.
      const std::string reason = enc.reason();
      EXPECT_EQ(targa_encoder_finish(enc.e), stop.result);
      EXPECT_EQ(enc.reason(), reason);
      EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"out.tga"}) << "left before the free";
    }
  }
  EXPECT_EQ(text_of(path), "the old file");
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"out.tga"});
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedShort,
                         testing::Combine(testing::ValuesIn(stops), testing::Values(Naming::unnamed, Naming::named)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  naming_name(std::get<1>(info.param));
                         });

// A FIFO is written into, not replaced: its reader gets the file, and it
// stays a FIFO. Its reader is a thread that gives up after a generous bound.
TEST(FifoOutput, IsWrittenIntoAndStaysAFifo) {
  const std::string folder = fresh_folder("fifo");
  const std::string path = folder + "/out.tga";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  Bytes got;
  std::thread collect([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::uint8_t buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{reader, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
      if (n == 0) return;
    }
  });
  {
    Encoder enc;
    EXPECT_EQ(targa_encoder_set_file(enc.e, path.c_str()), TARGA_OK) << enc.reason();
    EXPECT_EQ(write_small(enc.e), TARGA_OK) << enc.reason();
  }
  collect.join();
  ::close(reader);
  EXPECT_EQ(got, memory_file());
  struct stat status {};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"out.tga"});
}

// /dev/null takes the file; /dev/full fails its first write with ENOSPC,
// and the failure stays. Replaced, either would become a regular file.
TEST(DeviceOutput, NullTakesTheFileAndFullFailsWithItsReason) {
  {
    Encoder enc;
    ASSERT_EQ(targa_encoder_set_file(enc.e, "/dev/null"), TARGA_OK) << enc.reason();
    EXPECT_EQ(write_small(enc.e), TARGA_OK) << enc.reason();
  }
  struct stat status {};
  ASSERT_EQ(::stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not here";
  Encoder enc;
  ASSERT_EQ(targa_encoder_set_file(enc.e, "/dev/full"), TARGA_OK) << enc.reason();
  EXPECT_EQ(write_small(enc.e), TARGA_WRITE_FAILED);
  EXPECT_NE(enc.reason().find(std::strerror(ENOSPC)), std::string::npos) << enc.reason();
  ASSERT_EQ(::stat("/dev/full", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
}

// A descriptor of the caller's gets the file from where it stands, and is
// left open; one open for reading only, or not open at all, is refused.
TEST(DescriptorOutput, IsWrittenFromWhereItStandsAndLeftOpen) {
  const std::string path = fresh_folder("fd") + "/out.tga";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, "head", 4), 4);
  {
    Encoder enc;
    ASSERT_EQ(targa_encoder_set_fd(enc.e, fd), TARGA_OK) << enc.reason();
    EXPECT_EQ(write_small(enc.e), TARGA_OK) << enc.reason();
  }
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the descriptor was closed";
  ::close(fd);
  Bytes expected = {'h', 'e', 'a', 'd'};
  const Bytes file = memory_file();
  expected.insert(expected.end(), file.begin(), file.end());
  EXPECT_EQ(read_file(path), expected);

  const int reading = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  Encoder enc;
  EXPECT_EQ(targa_encoder_set_fd(enc.e, reading), TARGA_BAD_ARGUMENTS);
  EXPECT_NE(enc.reason().find("reading only"), std::string::npos) << enc.reason();
  ::close(reading);
  EXPECT_EQ(targa_encoder_set_fd(enc.e, reading), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_fd(enc.e, -1), TARGA_BAD_ARGUMENTS);
}

// Write callbacks get every byte, in order; an error they give fails the
// write with its reason, and the failure stays.
struct Collected {
  Bytes bytes;
  int calls = 0;
  int fail_at_call = -1;  // the call that fails, or -1
  int error = 0;          // what it returns then
};

int collect(void* context, const unsigned char* bytes, size_t size) {
  auto* c = static_cast<Collected*>(context);
  if (c->calls++ == c->fail_at_call) return c->error;
  c->bytes.insert(c->bytes.end(), bytes, bytes + size);
  return 0;
}

TEST(CallbackOutput, GetsEveryByte) {
  Collected c;
  targa_write_callbacks callbacks;
  targa_write_callbacks_init(&callbacks);
  callbacks.context = &c;
  callbacks.write = collect;
  Encoder enc;
  ASSERT_EQ(targa_encoder_set_callbacks(enc.e, &callbacks), TARGA_OK) << enc.reason();
  EXPECT_EQ(write_small(enc.e), TARGA_OK) << enc.reason();
  EXPECT_EQ(c.bytes, memory_file());
}

struct CallbackError {
  const char* name;
  int error;
  const char* says;
};

const CallbackError callback_errors[] = {
    {"errno", -ENOSPC, "the write callback failed: No space left on device"},
    {"its_own", -5000, "the write callback failed, returning -5000"},
    {"positive", 7, "the write callback returned 7, which is neither 0 nor an error"},
};

void PrintTo(const CallbackError& c, std::ostream* out) { *out << c.name; }

class CallbackFails : public testing::TestWithParam<CallbackError> {};

TEST_P(CallbackFails, TheWriteWithItsReasonAndStaysFailed) {
  Collected c;
  c.fail_at_call = 0;
  c.error = GetParam().error;
  targa_write_callbacks callbacks;
  targa_write_callbacks_init(&callbacks);
  callbacks.context = &c;
  callbacks.write = collect;
  Encoder enc;
  ASSERT_EQ(targa_encoder_set_callbacks(enc.e, &callbacks), TARGA_OK) << enc.reason();
  EXPECT_EQ(write_small(enc.e), TARGA_WRITE_FAILED);
  EXPECT_EQ(enc.reason(), GetParam().says);
  EXPECT_EQ(targa_encoder_finish(enc.e), TARGA_WRITE_FAILED);
  EXPECT_EQ(enc.reason(), GetParam().says);
  EXPECT_EQ(c.calls, 1) << "the callback was called again after it failed";
}

INSTANTIATE_TEST_SUITE_P(Errors, CallbackFails, testing::ValuesIn(callback_errors),
                         [](const auto& info) { return std::string(info.param.name); });

// The callbacks' struct is taken only at a size its release had.
TEST(CallbackOutput, StructOfASizeNoReleaseHadIsRefused) {
  Collected c;
  targa_write_callbacks callbacks;
  targa_write_callbacks_init(&callbacks);
  callbacks.context = &c;
  callbacks.write = collect;
  Encoder enc;
  for (const uint32_t size : {0u, 8u, static_cast<uint32_t>(sizeof callbacks - 4)}) {
    callbacks.struct_size = size;
    EXPECT_EQ(targa_encoder_set_callbacks(enc.e, &callbacks), TARGA_BAD_ARGUMENTS) << size;
    EXPECT_NE(enc.reason().find("struct_size is " + std::to_string(size)), std::string::npos) << enc.reason();
  }
  callbacks.write = nullptr;
  callbacks.struct_size = sizeof callbacks;
  EXPECT_EQ(targa_encoder_set_callbacks(enc.e, &callbacks), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_callbacks(enc.e, nullptr), TARGA_BAD_ARGUMENTS);
}

// The library's memory: handed over once, freed with targa_free, the same
// bytes as a file would get.
TEST(MemoryOutput, IsHandedOverOnceAfterFinish) {
  Encoder enc;
  ASSERT_EQ(targa_encoder_set_memory(enc.e), TARGA_OK);
  void* bytes = nullptr;
  size_t size = 0;
  ASSERT_EQ(targa_encoder_start(enc.e, small_width, small_height, TARGA_FORMAT_RGBA), TARGA_OK) << enc.reason();
  EXPECT_EQ(targa_encoder_take_memory(enc.e, &bytes, &size), TARGA_BAD_ARGUMENTS) << "taken before finish";
  ASSERT_EQ(targa_encoder_write_rows(enc.e, small_rgba().data(), 0, small_height), TARGA_OK) << enc.reason();
  ASSERT_EQ(targa_encoder_finish(enc.e), TARGA_OK) << enc.reason();
  ASSERT_EQ(targa_encoder_take_memory(enc.e, &bytes, &size), TARGA_OK) << enc.reason();
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(size, targa_encoder_size(enc.e));
  const std::string path = fresh_folder("memory") + "/out.tga";
  Encoder to_file;
  ASSERT_EQ(targa_encoder_set_file(to_file.e, path.c_str()), TARGA_OK);
  ASSERT_EQ(write_small(to_file.e), TARGA_OK);
  EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + size), read_file(path));
  targa_free(bytes);
  EXPECT_EQ(targa_encoder_take_memory(enc.e, &bytes, &size), TARGA_BAD_ARGUMENTS) << "taken twice";
  EXPECT_EQ(bytes, nullptr);
}

// The caller's buffer: a file that does not fit is buffer_too_small with
// the size it needs, the buffer left zeros and no byte past it touched; a
// null buffer of 0 bytes asks the size alone and succeeds; a null buffer
// said to hold bytes is refused.
TEST(BufferOutput, TooSmallLeavesZerosAndSaysTheSize) {
  const Bytes file = memory_file();
  ASSERT_FALSE(file.empty());
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{18}, file.size() - 1, file.size()}) {
    Bytes buffer(capacity + 64, 0xAB);
    Encoder enc;
    ASSERT_EQ(targa_encoder_set_buffer(enc.e, buffer.data(), capacity), TARGA_OK) << enc.reason();
    const targa_result result = write_small(enc.e);
    EXPECT_EQ(targa_encoder_size(enc.e), file.size()) << capacity;
    if (capacity < file.size()) {
      EXPECT_EQ(result, TARGA_BUFFER_TOO_SMALL) << capacity;
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(capacity)), Bytes(capacity, 0));
    } else {
      EXPECT_EQ(result, TARGA_OK) << enc.reason();
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(capacity)), file);
    }
    EXPECT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(capacity), buffer.end()), Bytes(64, 0xAB))
        << "bytes past the capacity of " << capacity << " were touched";
  }
  Encoder query;
  ASSERT_EQ(targa_encoder_set_buffer(query.e, nullptr, 0), TARGA_OK);
  EXPECT_EQ(targa_encoder_size(query.e), 0u) << "a size before finish";
  EXPECT_EQ(write_small(query.e), TARGA_OK) << query.reason();
  EXPECT_EQ(targa_encoder_size(query.e), file.size());
  Encoder refused;
  EXPECT_EQ(targa_encoder_set_buffer(refused.e, nullptr, 10), TARGA_BAD_ARGUMENTS);
}

// The output is set once, before start; start needs one.
TEST(OutputOnce, ASecondOutputAndAStartWithoutOneAreRefused) {
  Encoder enc;
  EXPECT_EQ(targa_encoder_start(enc.e, 1, 1, TARGA_FORMAT_RGBA), TARGA_BAD_ARGUMENTS);
  EXPECT_NE(enc.reason().find("no output"), std::string::npos) << enc.reason();
  ASSERT_EQ(targa_encoder_set_memory(enc.e), TARGA_OK);
  EXPECT_EQ(targa_encoder_set_buffer(enc.e, nullptr, 0), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_file(enc.e, "/dev/null"), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_memory(enc.e), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(write_small(enc.e), TARGA_OK) << "a refused second output changed the first";
  EXPECT_EQ(targa_encoder_set_memory(nullptr), TARGA_BAD_ARGUMENTS);
  EXPECT_STREQ(targa_encoder_reason(enc.e), "");
}

// ---------------------------------------------------------------------------
// Options.

struct OptionCase {
  const char* name;
  targa_option option;
  int64_t value;
  targa_result result;
};

const OptionCase option_cases[] = {
    {"run_length_0", TARGA_OPTION_RUN_LENGTH, 0, TARGA_OK},
    {"run_length_1", TARGA_OPTION_RUN_LENGTH, 1, TARGA_OK},
    {"run_length_2", TARGA_OPTION_RUN_LENGTH, 2, TARGA_BAD_ARGUMENTS},
    {"run_length_negative", TARGA_OPTION_RUN_LENGTH, -1, TARGA_BAD_ARGUMENTS},
    {"origin_bottom_left", TARGA_OPTION_ORIGIN, TARGA_ORIGIN_BOTTOM_LEFT, TARGA_OK},
    {"origin_top_left", TARGA_OPTION_ORIGIN, TARGA_ORIGIN_TOP_LEFT, TARGA_OK},
    {"origin_2", TARGA_OPTION_ORIGIN, 2, TARGA_BAD_ARGUMENTS},
    {"origin_past_int", TARGA_OPTION_ORIGIN, int64_t{1} << 32 | 1, TARGA_BAD_ARGUMENTS},
    {"decoders_max_pixels", TARGA_OPTION_MAX_PIXELS, 100, TARGA_BAD_ARGUMENTS},
    {"decoders_row_order", TARGA_OPTION_ROW_ORDER, 0, TARGA_BAD_ARGUMENTS},
    {"decoders_alpha_rule", TARGA_OPTION_ALPHA_RULE, 0, TARGA_BAD_ARGUMENTS},
    // Keys that name none, within the values C++ lets the enum hold.
    {"unknown_key_0", static_cast<targa_option>(0), 0, TARGA_BAD_ARGUMENTS},
    {"unknown_key_6", static_cast<targa_option>(6), 0, TARGA_BAD_ARGUMENTS},
};

void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

class Options : public testing::TestWithParam<OptionCase> {};

// Each value is checked; a refused one leaves the option as it was, and
// every option is refused once the file is started.
TEST_P(Options, AreCheckedAndARefusedValueKeepsTheOldOne) {
  const OptionCase& c = GetParam();
  Encoder enc;
  ASSERT_EQ(targa_encoder_set_memory(enc.e), TARGA_OK);
  // Set to the other value first, to see a refusal keep it.
  const bool known = c.option == TARGA_OPTION_RUN_LENGTH || c.option == TARGA_OPTION_ORIGIN;
  if (known) {
    ASSERT_EQ(targa_encoder_set_option(enc.e, c.option, 1), TARGA_OK);
  }
  EXPECT_EQ(targa_encoder_set_option(enc.e, c.option, c.value), c.result) << enc.reason();
  if (c.result != TARGA_OK) {
    EXPECT_NE(enc.reason(), "");
  }
  ASSERT_EQ(targa_encoder_start(enc.e, 2, 1, TARGA_FORMAT_RGBA), TARGA_OK);
  EXPECT_EQ(targa_encoder_set_option(enc.e, c.option, c.result == TARGA_OK ? c.value : 0), TARGA_BAD_ARGUMENTS)
      << "an option was taken after start";
  const std::uint8_t two[8] = {1, 2, 3, 4, 1, 2, 3, 4};
  ASSERT_EQ(targa_encoder_write_rows(enc.e, two, 0, 1), TARGA_OK);
  ASSERT_EQ(targa_encoder_finish(enc.e), TARGA_OK) << enc.reason();
  void* bytes = nullptr;
  size_t size = 0;
  ASSERT_EQ(targa_encoder_take_memory(enc.e, &bytes, &size), TARGA_OK);
  const std::uint8_t* file = static_cast<std::uint8_t*>(bytes);
  const int held = c.result == TARGA_OK ? static_cast<int>(c.value) : known ? 1 : 0;
  if (c.option == TARGA_OPTION_RUN_LENGTH) {
    EXPECT_EQ(file[2], held ? 10 : 2);
  }
  if (c.option == TARGA_OPTION_ORIGIN) {
    EXPECT_EQ((file[17] & 0x20) != 0, held == 1);
  }
  targa_free(bytes);
}

INSTANTIATE_TEST_SUITE_P(Keys, Options, testing::ValuesIn(option_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Rows in every format, in bands, at a stride.

struct FormatCase {
  targa_pixel_format format;
  int kind;                 // the file's own kind, as the decoder's info.format says it
  std::uint8_t image_type;  // uncompressed
  std::uint8_t depth;       // bits a pixel
  int attribute_type;       // what the extension area says the pixels carry
};

const FormatCase format_cases[] = {
    {TARGA_FORMAT_GREY, TARGA_FORMAT_GREY, 3, 8, 0},
    {TARGA_FORMAT_GREY_ALPHA, TARGA_FORMAT_GREY_ALPHA, 3, 16, 3},
    {TARGA_FORMAT_RGB, TARGA_FORMAT_RGB, 2, 24, 0},
    {TARGA_FORMAT_RGBA, TARGA_FORMAT_RGBA, 2, 32, 3},
    {TARGA_FORMAT_INDEXED, TARGA_FORMAT_INDEXED, 1, 8, 3},  // its map below has alpha
    {TARGA_FORMAT_BGRA, TARGA_FORMAT_RGBA, 2, 32, 3},
    {TARGA_FORMAT_BGR, TARGA_FORMAT_RGB, 2, 24, 0},
    {TARGA_FORMAT_RGBA_PREMULTIPLIED, TARGA_FORMAT_RGBA_PREMULTIPLIED, 2, 32, 4},
    {TARGA_FORMAT_BGRA_PREMULTIPLIED, TARGA_FORMAT_RGBA_PREMULTIPLIED, 2, 32, 4},
    {TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED, TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED, 3, 16, 4},
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << targa_pixel_format_name(c.format); }

// A map of 16 entries, some not opaque, for the indexed pictures.
const Bytes& small_map() {
  static const Bytes map = [] {
    Bytes m = noise(16 * 4, 3);
    for (std::size_t i = 0; i < 16; ++i) m[i * 4 + 3] = i % 3 == 0 ? 128 : 255;
    return m;
  }();
  return map;
}

// A picture of runs and noise in `format`, `width` x `height`, packed; the
// rows as the file will store them. Indices stay below the map's 16.
Bytes format_picture(targa_pixel_format format, int width, int height, unsigned seed) {
  const std::size_t bytes = static_cast<std::size_t>(targa_bytes_per_pixel(format));
  Bytes picture = targa_test::runs_picture(width, height, static_cast<int>(bytes), seed);
  if (format == TARGA_FORMAT_INDEXED) {
    for (auto& index : picture) index &= 0x0F;
  }
  return picture;
}

// Encodes `rows` (packed) through the encoder, `band` rows a call, each
// call's rows `stride` bytes apart (0 packed), into memory.
Bytes encode(targa_pixel_format format, int width, int height, const Bytes& rows, int band, std::size_t stride,
             bool run_length, int origin, std::string* reason = nullptr) {
  Encoder enc;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(targa_bytes_per_pixel(format));
  const std::size_t step = stride != 0 ? stride : row_bytes;
  targa_result r = targa_encoder_set_memory(enc.e);
  if (r == TARGA_OK) r = targa_encoder_set_option(enc.e, TARGA_OPTION_RUN_LENGTH, run_length);
  if (r == TARGA_OK) r = targa_encoder_set_option(enc.e, TARGA_OPTION_ORIGIN, origin);
  if (r == TARGA_OK && format == TARGA_FORMAT_INDEXED) {
    r = targa_encoder_set_colour_map(enc.e, TARGA_FORMAT_RGBA, small_map().data(), 16);
  }
  if (r == TARGA_OK) r = targa_encoder_start(enc.e, width, height, format);
  Bytes spread;
  for (int y = 0; y < height && r == TARGA_OK; y += band) {
    const int count = std::min(band, height - y);
    spread.assign(step * static_cast<std::size_t>(count), 0xEE);
    for (int i = 0; i < count; ++i) {
      std::memcpy(spread.data() + step * static_cast<std::size_t>(i),
                  rows.data() + row_bytes * static_cast<std::size_t>(y + i), row_bytes);
    }
    r = targa_encoder_write_rows(enc.e, spread.data(), stride, count);
  }
  if (r == TARGA_OK) r = targa_encoder_finish(enc.e);
  void* bytes = nullptr;
  size_t size = 0;
  if (r == TARGA_OK) r = targa_encoder_take_memory(enc.e, &bytes, &size);
  if (r != TARGA_OK) {
    if (reason != nullptr) *reason = enc.reason();
    return {};
  }
  Bytes file(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + size);
  targa_free(bytes);
  return file;
}

class EveryFormat : public testing::TestWithParam<std::tuple<FormatCase, bool, int>> {};

// Written in bands of 3 rows at a stride wider than a row, the file holds
// the format's own kind and depth, says the alpha the format carries (4 for
// the premultiplied forms), and decodes in the format written as the rows
// given, the same way up; and it is byte for byte the file of one call of
// every row, packed. A band that restarts the packets, loses a row at a
// band's end or takes the padding for pixels shows in the bytes.
TEST_P(EveryFormat, ReadsBackAsGivenInBandsAtAStride) {
  const auto& [c, run_length, origin] = GetParam();
  const int width = 37;
  const int height = 11;
  const Bytes rows = format_picture(c.format, width, height, 4);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(targa_bytes_per_pixel(c.format));
  std::string reason;
  const Bytes file = encode(c.format, width, height, rows, 3, row_bytes + 5, run_length, origin, &reason);
  ASSERT_FALSE(file.empty()) << reason;
  EXPECT_EQ(file, encode(c.format, width, height, rows, height, 0, run_length, origin, &reason)) << reason;
  EXPECT_EQ(file[2], c.image_type + (run_length ? 8 : 0));
  EXPECT_EQ(file[16], c.depth);
  EXPECT_EQ((file[17] & 0x20) != 0, origin == TARGA_ORIGIN_TOP_LEFT);
  EXPECT_EQ(file[file.size() - 26 - 1], c.attribute_type) << "the attribute type";

  // The rows were given in the file's order: bottom first for the
  // bottom-left origin.
  const ReadBack image =
      read_back(file, c.format, origin == TARGA_ORIGIN_TOP_LEFT ? TARGA_ROWS_TOP_FIRST : TARGA_ROWS_BOTTOM_FIRST);
  ASSERT_EQ(image.result, TARGA_OK) << image;
  ASSERT_EQ(image.info.width, width);
  ASSERT_EQ(image.info.height, height);
  EXPECT_EQ(image.info.format, c.kind);
  EXPECT_EQ(image.pixels, rows);
  if (c.format == TARGA_FORMAT_INDEXED) {
    ASSERT_GE(image.colour_map.size(), small_map().size());
    const Bytes first_entries(image.colour_map.begin(),
                              image.colour_map.begin() + static_cast<std::ptrdiff_t>(small_map().size()));
    EXPECT_EQ(first_entries, small_map());
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         testing::Combine(testing::ValuesIn(format_cases), testing::Bool(),
                                          testing::Values(TARGA_ORIGIN_BOTTOM_LEFT, TARGA_ORIGIN_TOP_LEFT)),
                         [](const auto& info) {
                           return std::string(targa_pixel_format_name(std::get<0>(info.param).format)) +
                                  (std::get<1>(info.param) ? "_rle_" : "_raw_") +
                                  (std::get<2>(info.param) == TARGA_ORIGIN_TOP_LEFT ? "top_left" : "bottom_left");
                         });

// The row that costs the most as packets: a pixel alone in a raw packet
// before each run of two, 4 bytes for 3 pixels of 1 byte, a third more than
// the raw bytes. Each row's packets are written into room made for the most
// a row can take; room for less puts the last packets past it, to be lost.
TEST(WorstCasePackets, ReadBackAsGivenInEveryPixelSize) {
  const targa_pixel_format formats[] = {TARGA_FORMAT_GREY, TARGA_FORMAT_GREY_ALPHA, TARGA_FORMAT_BGR, TARGA_FORMAT_BGRA};
  for (std::size_t f = 0; f < 4; ++f) {
    const std::size_t bytes = static_cast<std::size_t>(targa_bytes_per_pixel(formats[f]));
    for (const int width : {3, 9, 300, 3001}) {
      Bytes row;
      for (int x = 0; x < width; ++x) {
        // Pixel values 0, 1, 1, 2, 3, 3, 4, 5, 5, ...: distinct but for
        // the pairs, in every byte of the pixel.
        const int value = x / 3 * 2 + (x % 3 == 0 ? 0 : 1);
        for (std::size_t b = 0; b < bytes; ++b) row.push_back(static_cast<std::uint8_t>(value * 7 + b));
      }
      std::string reason;
      const Bytes file = encode(formats[f], width, 1, row, 1, 0, true, TARGA_ORIGIN_BOTTOM_LEFT, &reason);
      ASSERT_FALSE(file.empty()) << reason;
      const ReadBack image = read_back(file, formats[f]);
      ASSERT_EQ(image.result, TARGA_OK) << image;
      EXPECT_EQ(image.pixels, row) << targa_pixel_format_name(formats[f]) << ", " << width << " wide";
    }
  }
}

// The one-call writer, targa_write_rgba, takes its rows top first and is
// the encoder given them bottom first: the same bytes for the same picture.
TEST(OneCallWriter, WritesWhatTheEncoderWrites) {
  const int width = 29;
  const int height = 7;
  const std::size_t row_bytes = std::size_t{width} * 4;
  const Bytes top_first = format_picture(TARGA_FORMAT_RGBA, width, height, 8);
  Bytes bottom_first;
  for (int y = height - 1; y >= 0; --y) {
    bottom_first.insert(bottom_first.end(), top_first.begin() + static_cast<std::ptrdiff_t>(y * row_bytes),
                        top_first.begin() + static_cast<std::ptrdiff_t>((y + 1) * row_bytes));
  }
  const std::string path = fresh_folder("one_call") + "/out.tga";
  for (const bool run_length : {false, true}) {
    char reason[256] = "unset";
    ASSERT_EQ(targa_write_rgba(path.c_str(), width, height, top_first.data(), run_length, reason, sizeof reason),
              TARGA_OK)
        << reason;
    EXPECT_STREQ(reason, "");
    EXPECT_EQ(read_file(path),
              encode(TARGA_FORMAT_RGBA, width, height, bottom_first, 2, 0, run_length, TARGA_ORIGIN_BOTTOM_LEFT))
        << (run_length ? "run-length" : "raw");
  }
}

// What write_rows refuses changes nothing: after each refusal the rest of
// the rows still make the file. A stride of SIZE_MAX / 2 over 3 rows
// reaches past any memory; wrapped, it would read somewhere.
TEST(WriteRows, GuardsAreRefusedAndChangeNothing) {
  const int width = 4;
  const int height = 3;
  const Bytes rows = format_picture(TARGA_FORMAT_RGBA, width, height, 9);
  Encoder enc;
  ASSERT_EQ(targa_encoder_set_memory(enc.e), TARGA_OK);
  EXPECT_EQ(targa_encoder_write_rows(enc.e, rows.data(), 0, 1), TARGA_BAD_ARGUMENTS) << "rows before start";
  ASSERT_EQ(targa_encoder_start(enc.e, width, height, TARGA_FORMAT_RGBA), TARGA_OK);
  EXPECT_EQ(targa_encoder_start(enc.e, width, height, TARGA_FORMAT_RGBA), TARGA_BAD_ARGUMENTS) << "started twice";
  EXPECT_EQ(targa_encoder_write_rows(enc.e, rows.data(), SIZE_MAX / 2, 3), TARGA_BAD_ARGUMENTS);
  EXPECT_NE(enc.reason().find("do not fit"), std::string::npos) << enc.reason();
  EXPECT_EQ(targa_encoder_write_rows(enc.e, rows.data(), 15, 2), TARGA_BAD_ARGUMENTS);
  EXPECT_NE(enc.reason().find("less than a row's 16"), std::string::npos) << enc.reason();
  EXPECT_EQ(targa_encoder_write_rows(enc.e, nullptr, 0, 1), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_write_rows(enc.e, rows.data(), 0, -1), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_write_rows(enc.e, rows.data(), 0, 4), TARGA_BAD_ARGUMENTS) << "more rows than the height";
  ASSERT_EQ(targa_encoder_write_rows(enc.e, rows.data(), 0, 2), TARGA_OK);
  EXPECT_EQ(targa_encoder_write_rows(enc.e, rows.data(), 0, 2), TARGA_BAD_ARGUMENTS) << "past the height";
  EXPECT_NE(enc.reason().find("only 1 of the picture's 3"), std::string::npos) << enc.reason();
  ASSERT_EQ(targa_encoder_write_rows(enc.e, rows.data() + 2 * width * 4, 0, 1), TARGA_OK);
  ASSERT_EQ(targa_encoder_finish(enc.e), TARGA_OK) << enc.reason();
  EXPECT_EQ(targa_encoder_write_rows(enc.e, rows.data(), 0, 1), TARGA_BAD_ARGUMENTS) << "rows after finish";
  EXPECT_EQ(targa_encoder_finish(enc.e), TARGA_BAD_ARGUMENTS) << "finished twice";
  void* bytes = nullptr;
  size_t size = 0;
  ASSERT_EQ(targa_encoder_take_memory(enc.e, &bytes, &size), TARGA_OK);
  EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + size),
            encode(TARGA_FORMAT_RGBA, width, height, rows, height, 0, false, TARGA_ORIGIN_BOTTOM_LEFT));
  targa_free(bytes);
}

// start refuses sizes outside 1 to 65535 and formats that name none, and
// takes 65535.
TEST(Start, RefusesSizesAndFormatsItCannotWrite) {
  struct Case {
    int width, height, format;
    targa_result result;
  };
  const Case cases[] = {
      {0, 1, TARGA_FORMAT_RGBA, TARGA_BAD_ARGUMENTS},     {1, 0, TARGA_FORMAT_RGBA, TARGA_BAD_ARGUMENTS},
      {65536, 1, TARGA_FORMAT_RGBA, TARGA_BAD_ARGUMENTS}, {1, -1, TARGA_FORMAT_RGBA, TARGA_BAD_ARGUMENTS},
      {65535, 1, TARGA_FORMAT_RGBA, TARGA_OK},            {1, 1, 0, TARGA_BAD_ARGUMENTS},
      {1, 1, 11, TARGA_BAD_ARGUMENTS},                     {1, 1, TARGA_FORMAT_INDEXED, TARGA_BAD_ARGUMENTS},
  };
  for (const Case& c : cases) {
    Encoder enc;
    ASSERT_EQ(targa_encoder_set_buffer(enc.e, nullptr, 0), TARGA_OK);
    EXPECT_EQ(targa_encoder_start(enc.e, c.width, c.height, static_cast<targa_pixel_format>(c.format)), c.result)
        << c.width << " x " << c.height << " of format " << c.format << ": " << enc.reason();
  }
}

// ---------------------------------------------------------------------------
// The colour map.

// Every index must be below the map's entries: 255 under a map of 255 is
// refused with a sentence that says where, and nothing of the call is
// written; under 256 entries it is taken.
TEST(ColourMap, AnIndexPastTheMapIsRefusedWithWhereItIs) {
  Bytes map(256 * 4, 255);
  const std::uint8_t row[4] = {0, 254, 255, 1};
  Encoder enc;
  ASSERT_EQ(targa_encoder_set_memory(enc.e), TARGA_OK);
  ASSERT_EQ(targa_encoder_set_colour_map(enc.e, TARGA_FORMAT_RGBA, map.data(), 255), TARGA_OK);
  ASSERT_EQ(targa_encoder_start(enc.e, 4, 2, TARGA_FORMAT_INDEXED), TARGA_OK) << enc.reason();
  const std::uint8_t good[4] = {0, 1, 2, 254};
  ASSERT_EQ(targa_encoder_write_rows(enc.e, good, 0, 1), TARGA_OK);
  EXPECT_EQ(targa_encoder_write_rows(enc.e, row, 0, 1), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(enc.reason(),
            "the pixel at x 2 of given row 1 (counted from the bottom) is index 255, and the colour map has only "
            "255 entries");
  ASSERT_EQ(targa_encoder_write_rows(enc.e, good, 0, 1), TARGA_OK) << "the refusal changed the encoder";
  EXPECT_EQ(targa_encoder_finish(enc.e), TARGA_OK) << enc.reason();

  Encoder full;
  ASSERT_EQ(targa_encoder_set_buffer(full.e, nullptr, 0), TARGA_OK);
  ASSERT_EQ(targa_encoder_set_colour_map(full.e, TARGA_FORMAT_RGBA, map.data(), 256), TARGA_OK);
  ASSERT_EQ(targa_encoder_start(full.e, 4, 1, TARGA_FORMAT_INDEXED), TARGA_OK);
  EXPECT_EQ(targa_encoder_write_rows(full.e, row, 0, 1), TARGA_OK) << full.reason();
}

// A map goes with indexed pixels only; its entries are 3 bytes where all
// are opaque, else 4, and come back as given from either format.
TEST(ColourMap, EntriesAreStoredByTheirAlphaAndReadBack) {
  const Bytes rgb = {10, 20, 30, 40, 50, 60};
  const Bytes rgba = {10, 20, 30, 255, 40, 50, 60, 128};
  const std::uint8_t indices[2] = {1, 0};
  struct Case {
    targa_pixel_format format;
    const Bytes* map;
    std::uint8_t entry_bits;
    Bytes read;
  };
  const Case cases[] = {
      {TARGA_FORMAT_RGB, &rgb, 24, {40, 50, 60, 255, 10, 20, 30, 255}},
      {TARGA_FORMAT_RGBA, &rgba, 32, {40, 50, 60, 128, 10, 20, 30, 255}},
      {TARGA_FORMAT_BGR, &rgb, 24, {60, 50, 40, 255, 30, 20, 10, 255}},
  };
  for (const Case& c : cases) {
    Encoder enc;
    ASSERT_EQ(targa_encoder_set_memory(enc.e), TARGA_OK);
    ASSERT_EQ(targa_encoder_set_colour_map(enc.e, c.format, c.map->data(), 2), TARGA_OK) << enc.reason();
    ASSERT_EQ(targa_encoder_start(enc.e, 2, 1, TARGA_FORMAT_INDEXED), TARGA_OK) << enc.reason();
    ASSERT_EQ(targa_encoder_write_rows(enc.e, indices, 0, 1), TARGA_OK);
    ASSERT_EQ(targa_encoder_finish(enc.e), TARGA_OK);
    void* bytes = nullptr;
    size_t size = 0;
    ASSERT_EQ(targa_encoder_take_memory(enc.e, &bytes, &size), TARGA_OK);
    const Bytes file(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + size);
    targa_free(bytes);
    EXPECT_EQ(file[7], c.entry_bits) << targa_pixel_format_name(c.format);
    const ReadBack image = read_back(file, TARGA_FORMAT_RGBA);
    ASSERT_EQ(image.result, TARGA_OK) << image;
    EXPECT_EQ(image.pixels, c.read) << targa_pixel_format_name(c.format);
  }
  Encoder enc;
  ASSERT_EQ(targa_encoder_set_buffer(enc.e, nullptr, 0), TARGA_OK);
  EXPECT_EQ(targa_encoder_set_colour_map(enc.e, TARGA_FORMAT_GREY, rgb.data(), 2), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_colour_map(enc.e, TARGA_FORMAT_RGB, rgb.data(), 0), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_colour_map(enc.e, TARGA_FORMAT_RGB, rgb.data(), 257), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_colour_map(enc.e, TARGA_FORMAT_RGB, nullptr, 2), TARGA_BAD_ARGUMENTS);
  ASSERT_EQ(targa_encoder_set_colour_map(enc.e, TARGA_FORMAT_RGB, rgb.data(), 2), TARGA_OK);
  EXPECT_EQ(targa_encoder_start(enc.e, 2, 1, TARGA_FORMAT_RGB), TARGA_BAD_ARGUMENTS) << "a map with rgb pixels";
  EXPECT_NE(enc.reason().find("colour map was given with rgb"), std::string::npos) << enc.reason();
}

// ---------------------------------------------------------------------------
// Metadata, developer fields, colour correction.

targa_metadata some_metadata() {
  targa_metadata m;
  targa_metadata_init(&m);
  std::strcpy(m.author, "An Author");
  std::strcpy(m.comments[2], "the third line");
  m.month = 2;
  m.day = 29;
  m.year = 2024;
  m.hour = 23;
  std::strcpy(m.software_id, "encoder_test");
  m.software_version = 410;
  m.software_version_letter = 'b';
  m.gamma_numerator = 10;  // 10.0 exactly, the largest gamma
  m.gamma_denominator = 1;
  m.aspect_numerator = 4;
  m.aspect_denominator = 3;
  std::memcpy(m.image_id, "id\0x", 4);
  m.image_id_length = 4;
  return m;
}

// Written and read back: the image ID whole, zero byte and all, and the
// extension area's fields, a gamma of 10.0 among them; the developer
// fields and the colour-correction table as they were when set, whatever
// the caller's memory holds by finish.
TEST(Trailer, MetadataFieldsAndTablesAreWrittenAsTheyWereWhenSet) {
  const targa_metadata m = some_metadata();
  Bytes field_a = {1, 2, 3};
  Bytes field_b = noise(1000, 5);
  const Bytes field_b_as_set = field_b;
  Bytes correction = noise(2048, 6);
  const Bytes correction_as_set = correction;
  const targa_developer_field fields[] = {{7, field_a.data(), 3}, {9, nullptr, 0}, {11, field_b.data(), 1000}};
  Encoder enc;
  ASSERT_EQ(targa_encoder_set_memory(enc.e), TARGA_OK);
  ASSERT_EQ(targa_encoder_set_metadata(enc.e, &m), TARGA_OK) << enc.reason();
  ASSERT_EQ(targa_encoder_set_developer_fields(enc.e, fields, 3), TARGA_OK) << enc.reason();
  ASSERT_EQ(targa_encoder_set_colour_correction(enc.e, correction.data()), TARGA_OK);
  std::fill(field_a.begin(), field_a.end(), 0);
  std::fill(field_b.begin(), field_b.end(), 0);
  std::fill(correction.begin(), correction.end(), 0);
  ASSERT_EQ(write_small(enc.e), TARGA_OK) << enc.reason();
  void* bytes = nullptr;
  size_t size = 0;
  ASSERT_EQ(targa_encoder_take_memory(enc.e, &bytes, &size), TARGA_OK);
  const Bytes file(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + size);
  targa_free(bytes);

  Decoder dec;
  targa_metadata got;
  targa_metadata_init(&got);
  ASSERT_EQ(targa_decoder_set_memory(dec.d, file.data(), file.size()), TARGA_OK);
  ASSERT_EQ(targa_decoder_get_metadata(dec.d, &got), TARGA_OK) << dec.reason();
  EXPECT_EQ(got.image_id_length, 4);
  EXPECT_EQ(Bytes(got.image_id, got.image_id + 4), (Bytes{'i', 'd', 0, 'x'}));
  EXPECT_STREQ(got.author, "An Author");
  EXPECT_STREQ(got.comments[2], "the third line");
  EXPECT_EQ(got.year, 2024);
  EXPECT_EQ(got.day, 29);
  EXPECT_STREQ(got.software_id, "encoder_test");
  EXPECT_EQ(got.software_version_letter, 'b');
  EXPECT_EQ(got.gamma_numerator, 10);
  EXPECT_EQ(got.gamma_denominator, 1);
  EXPECT_EQ(got.aspect_numerator, 4);
  ASSERT_TRUE(got.has_colour_correction_table);
  EXPECT_EQ(Bytes(file.begin() + got.colour_correction_offset, file.begin() + got.colour_correction_offset + 2048),
            correction_as_set);
  targa_developer_entry entries[4];
  std::size_t count = 0;
  ASSERT_EQ(targa_decoder_get_developer_directory(dec.d, entries, 4, &count), TARGA_OK) << dec.reason();
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(entries[0].tag, 7);
  EXPECT_EQ(Bytes(file.begin() + entries[0].offset, file.begin() + entries[0].offset + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(entries[1].size, 0u);
  EXPECT_EQ(entries[2].tag, 11);
  EXPECT_EQ(Bytes(file.begin() + entries[2].offset, file.begin() + entries[2].offset + 1000), field_b_as_set);
}

// What the metadata cannot hold is refused at set_metadata, a gamma above
// 10.0 among it, and so are developer fields that are not there; a struct
// of a size no release had is refused before it is read.
TEST(Trailer, MetadataAndFieldsThatCannotBeWrittenAreRefused) {
  struct Case {
    const char* name;
    std::function<void(targa_metadata&)> change;
    const char* says;
  };
  const Case cases[] = {
      {"gamma_above_10", [](targa_metadata& m) { m.gamma_numerator = 101; m.gamma_denominator = 10; },
       "gamma of 101 / 10"},
      {"gamma_of_no_denominator", [](targa_metadata& m) { m.gamma_denominator = 0; }, "gamma of 10 / 0"},
      {"month_13", [](targa_metadata& m) { m.month = 13; }, "date and time"},
      {"author_of_41_bytes", [](targa_metadata& m) { std::memset(m.author, 'a', 41); }, "author must be at most 40"},
      {"image_id_of_256_bytes", [](targa_metadata& m) { m.image_id_length = 256; }, "0 to 255 bytes, not 256"},
      {"struct_size_4", [](targa_metadata& m) { m.struct_size = 4; }, "struct_size is 4"},
      {"struct_size_one_short", [](targa_metadata& m) { m.struct_size = sizeof(targa_metadata) - 4; },
       "struct_size is"},
  };
  for (const Case& c : cases) {
    targa_metadata m = some_metadata();
    c.change(m);
    Encoder enc;
    EXPECT_EQ(targa_encoder_set_metadata(enc.e, &m), TARGA_BAD_ARGUMENTS) << c.name;
    EXPECT_NE(enc.reason().find(c.says), std::string::npos) << c.name << ": " << enc.reason();
  }
  const targa_metadata m = some_metadata();
  Encoder enc;
  EXPECT_EQ(targa_encoder_set_metadata(enc.e, &m), TARGA_OK) << "10.0 is a gamma: " << enc.reason();
  EXPECT_EQ(targa_encoder_set_metadata(enc.e, nullptr), TARGA_BAD_ARGUMENTS);
  const targa_developer_field missing[] = {{1, nullptr, 4}};
  EXPECT_EQ(targa_encoder_set_developer_fields(enc.e, missing, 1), TARGA_BAD_ARGUMENTS);
  EXPECT_NE(enc.reason().find("has 4 bytes and no data"), std::string::npos) << enc.reason();
  EXPECT_EQ(targa_encoder_set_developer_fields(enc.e, nullptr, 2), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_developer_fields(enc.e, missing, 65536), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_developer_fields(enc.e, nullptr, 0), TARGA_OK);
  // The trailer's parts are set before start.
  ASSERT_EQ(targa_encoder_set_memory(enc.e), TARGA_OK);
  ASSERT_EQ(targa_encoder_start(enc.e, 1, 1, TARGA_FORMAT_GREY), TARGA_OK);
  EXPECT_EQ(targa_encoder_set_metadata(enc.e, &m), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_developer_fields(enc.e, nullptr, 0), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_colour_correction(enc.e, nullptr), TARGA_BAD_ARGUMENTS);
}

// ---------------------------------------------------------------------------
// The postage stamp.

// A stamp of any format is stored in the picture's kind: read back in the
// picture's own format, it is the stamp converted to that format, the
// premultiplied forms multiplied and divided as targa_convert_rows does.
// 64 pixels a side is the largest taken.
class StampFormats : public testing::TestWithParam<std::tuple<targa_pixel_format, targa_pixel_format>> {};

TEST_P(StampFormats, AreStoredInThePicturesKind) {
  const auto& [stamp_format, picture_format] = GetParam();
  const int side = 64;
  const Bytes stamp = noise(side * side * static_cast<std::size_t>(targa_bytes_per_pixel(stamp_format)), 7);
  Bytes expected(side * side * static_cast<std::size_t>(targa_bytes_per_pixel(picture_format)));
  ASSERT_EQ(targa_convert_rows(stamp_format, stamp.data(), 0, picture_format, expected.data(), 0, side, side),
            TARGA_OK);
  for (const int origin : {TARGA_ORIGIN_BOTTOM_LEFT, TARGA_ORIGIN_TOP_LEFT}) {
    Encoder enc;
    ASSERT_EQ(targa_encoder_set_memory(enc.e), TARGA_OK);
    ASSERT_EQ(targa_encoder_set_option(enc.e, TARGA_OPTION_ORIGIN, origin), TARGA_OK);
    ASSERT_EQ(targa_encoder_set_stamp(enc.e, side, side, stamp_format, stamp.data(), 0), TARGA_OK) << enc.reason();
    const Bytes one = format_picture(picture_format, 1, 1, 1);
    ASSERT_EQ(targa_encoder_start(enc.e, 1, 1, picture_format), TARGA_OK) << enc.reason();
    ASSERT_EQ(targa_encoder_write_rows(enc.e, one.data(), 0, 1), TARGA_OK);
    ASSERT_EQ(targa_encoder_finish(enc.e), TARGA_OK) << enc.reason();
    void* bytes = nullptr;
    size_t size = 0;
    ASSERT_EQ(targa_encoder_take_memory(enc.e, &bytes, &size), TARGA_OK);
    const Bytes file(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + size);
    targa_free(bytes);
    // Decoded in the format the picture was written in: the stored values,
    // top row first.
    Decoder dec;
    targa_info info;
    targa_info_init(&info);
    ASSERT_EQ(targa_decoder_set_memory(dec.d, file.data(), file.size()), TARGA_OK);
    ASSERT_EQ(targa_decoder_get_info(dec.d, &info), TARGA_OK) << dec.reason();
    ASSERT_EQ(info.has_postage_stamp, 1);
    ASSERT_EQ(info.stamp_width, side);
    ASSERT_EQ(info.stamp_height, side);
    Bytes read(expected.size());
    ASSERT_EQ(targa_decoder_decode_stamp(dec.d, picture_format, read.data(), read.size(), 0), TARGA_OK)
        << dec.reason();
    EXPECT_EQ(read, expected) << (origin == TARGA_ORIGIN_TOP_LEFT ? "top-left" : "bottom-left");
  }
}

const targa_pixel_format colour_formats[] = {
    TARGA_FORMAT_GREY, TARGA_FORMAT_GREY_ALPHA,         TARGA_FORMAT_RGB,
    TARGA_FORMAT_RGBA, TARGA_FORMAT_BGRA,               TARGA_FORMAT_BGR,
    TARGA_FORMAT_RGBA_PREMULTIPLIED, TARGA_FORMAT_BGRA_PREMULTIPLIED, TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED,
};

INSTANTIATE_TEST_SUITE_P(Pairs, StampFormats,
                         testing::Combine(testing::ValuesIn(colour_formats), testing::ValuesIn(colour_formats)),
                         [](const auto& info) {
                           return std::string(targa_pixel_format_name(std::get<0>(info.param))) + "_into_" +
                                  targa_pixel_format_name(std::get<1>(info.param));
                         });

// Stamps that cannot be stored: past 64 a side, of no pixels, of a stride
// shorter than a row; an indexed stamp with a picture of colours, a colour
// one with an indexed picture, an index past the map.
TEST(Stamp, ThatCannotBeStoredIsRefused) {
  const Bytes pixels = noise(65 * 65 * 4, 8);
  Encoder enc;
  ASSERT_EQ(targa_encoder_set_buffer(enc.e, nullptr, 0), TARGA_OK);
  EXPECT_EQ(targa_encoder_set_stamp(enc.e, 65, 1, TARGA_FORMAT_RGBA, pixels.data(), 0), TARGA_BAD_ARGUMENTS);
  EXPECT_NE(enc.reason().find("1 to 64 pixels a side, not 65 x 1"), std::string::npos) << enc.reason();
  EXPECT_EQ(targa_encoder_set_stamp(enc.e, 1, 0, TARGA_FORMAT_RGBA, pixels.data(), 0), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_stamp(enc.e, 2, 2, TARGA_FORMAT_RGBA, nullptr, 0), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_stamp(enc.e, 2, 2, TARGA_FORMAT_RGBA, pixels.data(), 7), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(targa_encoder_set_stamp(enc.e, 2, 2, static_cast<targa_pixel_format>(0), pixels.data(), 0),
            TARGA_BAD_ARGUMENTS);
  ASSERT_EQ(targa_encoder_set_stamp(enc.e, 2, 2, TARGA_FORMAT_INDEXED, pixels.data(), 0), TARGA_OK);
  EXPECT_EQ(targa_encoder_start(enc.e, 2, 2, TARGA_FORMAT_RGB), TARGA_BAD_ARGUMENTS);
  EXPECT_NE(enc.reason().find("indexed postage stamp"), std::string::npos) << enc.reason();

  const Bytes map(4 * 4, 255);
  const std::uint8_t indices[4] = {0, 3, 4, 1};
  Encoder mapped;
  ASSERT_EQ(targa_encoder_set_buffer(mapped.e, nullptr, 0), TARGA_OK);
  ASSERT_EQ(targa_encoder_set_colour_map(mapped.e, TARGA_FORMAT_RGBA, map.data(), 4), TARGA_OK);
  ASSERT_EQ(targa_encoder_set_stamp(mapped.e, 2, 2, TARGA_FORMAT_RGB, pixels.data(), 0), TARGA_OK);
  EXPECT_EQ(targa_encoder_start(mapped.e, 2, 2, TARGA_FORMAT_INDEXED), TARGA_BAD_ARGUMENTS);
  ASSERT_EQ(targa_encoder_set_stamp(mapped.e, 2, 2, TARGA_FORMAT_INDEXED, indices, 0), TARGA_OK);
  EXPECT_EQ(targa_encoder_start(mapped.e, 2, 2, TARGA_FORMAT_INDEXED), TARGA_BAD_ARGUMENTS);
  EXPECT_NE(mapped.reason().find("pixel 2 is index 4"), std::string::npos) << mapped.reason();
}

// ---------------------------------------------------------------------------
// Struct sizes no release had.

// Write callbacks whose struct_size ends inside `context` or inside `write`:
// taken as far as they say, a pointer's low bytes would go over the default
// null, and the callback would be called through what they make. Such
// sizes are refused, and set no output; the first release's size, which is
// today's, and a later release's larger struct are taken, and the encoder
// calls the callback they hold.
TEST(StructSizes, ThatEndInsideAPointerAreRefused) {
  struct Later {
    targa_write_callbacks callbacks;
    unsigned char more[16];  // what a later release's fields might hold
  };
  const std::uint32_t today = sizeof(targa_write_callbacks);
  const struct {
    const char* name;
    std::uint32_t size;
    targa_result result;
  } cases[] = {
      {"inside_context", offsetof(targa_write_callbacks, context) + sizeof(void*) / 2, TARGA_BAD_ARGUMENTS},
      {"inside_write", offsetof(targa_write_callbacks, write) + sizeof(void*) / 2, TARGA_BAD_ARGUMENTS},
      {"the_first_releases_and_todays", today, TARGA_OK},
      {"a_later_releases", sizeof(Later), TARGA_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Collected collected;
    Later later;
    std::memset(&later, 0xAB, sizeof later);
    targa_write_callbacks_init(&later.callbacks);
    later.callbacks.context = &collected;
    later.callbacks.write = collect;
    later.callbacks.struct_size = c.size;
    Encoder enc;
    EXPECT_EQ(targa_encoder_set_callbacks(enc.e, &later.callbacks), c.result) << enc.reason();
    if (c.result != TARGA_OK) {
      EXPECT_NE(enc.reason().find("struct_size is " + std::to_string(c.size)), std::string::npos) << enc.reason();
      // Refused, they are no output: callbacks of a release's size may follow.
      later.callbacks.struct_size = today;
      ASSERT_EQ(targa_encoder_set_callbacks(enc.e, &later.callbacks), TARGA_OK) << enc.reason();
    }
    EXPECT_EQ(write_small(enc.e), TARGA_OK) << enc.reason();
    EXPECT_EQ(collected.bytes, memory_file());
  }
}

// ---------------------------------------------------------------------------
// Memory.

// A 32768 x 32768 32-bit run-length picture, each row one colour, written
// row by row into a file: 4 GiB of pixels make a 40 MiB file, and the
// process holds no more than a row and the encoder's buffer beside what it
// had, whatever the picture's size. It runs in a child process, whose
// peak resident memory is its own. AddressSanitizer's shadow memory and
// quarantine make the figure meaningless, so under it the check is
// skipped.
TEST(HugePicture, IsWrittenRowByRowInAFewMiB) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own memory makes the figure meaningless";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's own memory makes the figure meaningless";
#endif
#endif
  const std::string path = fresh_folder("huge") + "/huge.tga";
  constexpr int side = 32768;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    std::vector<std::uint8_t> row(std::size_t{side} * 4);
    targa_encoder* e = targa_encoder_new();
    targa_result r = targa_encoder_set_file(e, path.c_str());
    if (r == TARGA_OK) r = targa_encoder_set_option(e, TARGA_OPTION_RUN_LENGTH, 1);
    if (r == TARGA_OK) r = targa_encoder_start(e, side, side, TARGA_FORMAT_RGBA);
    for (int y = 0; y < side && r == TARGA_OK; ++y) {
      const std::uint8_t colour[4] = {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y >> 8), 7, 255};
      for (int x = 0; x < side; ++x) std::memcpy(&row[std::size_t{4} * x], colour, 4);
      r = targa_encoder_write_rows(e, row.data(), 0, 1);
    }
    if (r == TARGA_OK) r = targa_encoder_finish(e);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const std::string line = std::to_string(static_cast<int>(r)) + " " + std::to_string(usage.ru_maxrss) + " " +
                             targa_encoder_reason(e);
    targa_encoder_free(e);
    (void)!::write(report[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string line;
  char buffer[1200];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(got));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  int result = -1;
  long peak_kib = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "%d %ld", &result, &peak_kib), 2) << line;
  EXPECT_EQ(result, TARGA_OK) << line;
  std::printf("peak resident memory writing 32768 x 32768 row by row: %ld KiB\n", peak_kib);
  EXPECT_LE(peak_kib, 32L << 10) << "the peak was " << peak_kib << " KiB";
  // 256 run packets of 5 bytes a row, and the header and trailer.
  EXPECT_EQ(fs::file_size(path), 18u + std::uintmax_t{side} * 256 * 5 + 495 + 26);
  Decoder dec;
  targa_info info;
  targa_info_init(&info);
  ASSERT_EQ(targa_decoder_set_option(dec.d, TARGA_OPTION_MAX_PIXELS, std::int64_t{side} * side), TARGA_OK);
  ASSERT_EQ(targa_decoder_set_file(dec.d, path.c_str()), TARGA_OK) << dec.reason();
  ASSERT_EQ(targa_decoder_get_info(dec.d, &info), TARGA_OK) << dec.reason();
  EXPECT_EQ(info.width, side);
  EXPECT_EQ(info.height, side);
  fs::remove(path);
}

// ---------------------------------------------------------------------------
// targa_convert_rows.

// One pixel of `format` as red, green, blue, alpha, and back: the plain
// reference the converter is held to, written from the header's words.
struct Rgba {
  unsigned r, g, b, a;
};

Rgba read_pixel(targa_pixel_format format, const std::uint8_t* p) {
  switch (format) {
    case TARGA_FORMAT_GREY: return {p[0], p[0], p[0], 255};
    case TARGA_FORMAT_GREY_ALPHA:
    case TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED: return {p[0], p[0], p[0], p[1]};
    case TARGA_FORMAT_RGB: return {p[0], p[1], p[2], 255};
    case TARGA_FORMAT_BGR: return {p[2], p[1], p[0], 255};
    case TARGA_FORMAT_RGBA:
    case TARGA_FORMAT_RGBA_PREMULTIPLIED: return {p[0], p[1], p[2], p[3]};
    case TARGA_FORMAT_BGRA:
    case TARGA_FORMAT_BGRA_PREMULTIPLIED: return {p[2], p[1], p[0], p[3]};
    default: return {0, 0, 0, 0};
  }
}

bool premultiplied(targa_pixel_format f) {
  return f == TARGA_FORMAT_RGBA_PREMULTIPLIED || f == TARGA_FORMAT_BGRA_PREMULTIPLIED ||
         f == TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED;
}
bool has_alpha(targa_pixel_format f) {
  return f != TARGA_FORMAT_GREY && f != TARGA_FORMAT_RGB && f != TARGA_FORMAT_BGR;
}

void write_pixel(targa_pixel_format format, Rgba c, std::uint8_t* p) {
  const auto luma = [&] { return static_cast<std::uint8_t>((c.r * 19595 + c.g * 38470 + c.b * 7471 + 0x8000) >> 16); };
  const auto byte = [](unsigned v) { return static_cast<std::uint8_t>(v); };
  switch (format) {
    case TARGA_FORMAT_GREY: p[0] = luma(); break;
    case TARGA_FORMAT_GREY_ALPHA:
    case TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED: p[0] = luma(); p[1] = byte(c.a); break;
    case TARGA_FORMAT_RGB: p[0] = byte(c.r); p[1] = byte(c.g); p[2] = byte(c.b); break;
    case TARGA_FORMAT_BGR: p[0] = byte(c.b); p[1] = byte(c.g); p[2] = byte(c.r); break;
    case TARGA_FORMAT_RGBA:
    case TARGA_FORMAT_RGBA_PREMULTIPLIED: p[0] = byte(c.r); p[1] = byte(c.g); p[2] = byte(c.b); p[3] = byte(c.a); break;
    case TARGA_FORMAT_BGRA:
    case TARGA_FORMAT_BGRA_PREMULTIPLIED: p[0] = byte(c.b); p[1] = byte(c.g); p[2] = byte(c.r); p[3] = byte(c.a); break;
    default: break;
  }
}

Rgba reference(targa_pixel_format from, targa_pixel_format to, const std::uint8_t* p) {
  Rgba c = read_pixel(from, p);
  unsigned* channels[3] = {&c.r, &c.g, &c.b};
  if (premultiplied(to) && has_alpha(from) && !premultiplied(from)) {
    for (unsigned* v : channels) *v = (*v * c.a + 127) / 255;
  }
  if (premultiplied(from) && !premultiplied(to)) {
    for (unsigned* v : channels) *v = c.a == 0 ? 0 : std::min(255u, (*v * 255 + c.a / 2) / c.a);
  }
  return c;
}

class ConvertRows : public testing::TestWithParam<std::tuple<targa_pixel_format, targa_pixel_format>> {};

// Every pair, on random pixels, at widths below a vector, across the
// staging row's end (1024 pixels) and at strides with padding: the bytes
// the reference gives, with every set of kernels this CPU runs, which are
// then the same as each other; the padding is left as it was.
TEST_P(ConvertRows, EveryPairGivesTheReferencesBytesWithEveryKernelSet) {
  const auto& [from, to] = GetParam();
  const std::size_t in_bytes = static_cast<std::size_t>(targa_bytes_per_pixel(from));
  const std::size_t out_bytes = static_cast<std::size_t>(targa_bytes_per_pixel(to));
  std::size_t sets = 0;
  const targa::detail::Kernels* kernels = targa::detail::all_kernels(sets);
  for (const int width : {1, 7, 31, 33, 1025, 2100}) {
    const int rows = 3;
    const std::size_t in_stride = width * in_bytes + 3;
    const std::size_t out_stride = width * out_bytes + 5;
    const Bytes source = noise(in_stride * rows, static_cast<unsigned>(width));
    Bytes expected(out_stride * rows, 0xCD);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < width; ++x) {
        write_pixel(to, reference(from, to, &source[y * in_stride + x * in_bytes]), &expected[y * out_stride + x * out_bytes]);
      }
    }
    Bytes got(out_stride * rows, 0xCD);
    ASSERT_EQ(targa_convert_rows(from, source.data(), in_stride, to, got.data(), out_stride, width, rows), TARGA_OK);
    EXPECT_EQ(got, expected) << "width " << width << ", the kernels chosen";
    for (std::size_t k = 0; k < sets; ++k) {
      Bytes with(out_stride * rows, 0xCD);
      ASSERT_EQ(targa::detail::convert_rows(kernels[k].pixels, from, source.data(), in_stride, to, with.data(),
                                            out_stride, width, rows),
                targa::Result::ok);
      EXPECT_EQ(with, expected) << "width " << width << ", the " << kernels[k].name << " kernels";
    }
  }
}

const targa_pixel_format convertible[] = {
    TARGA_FORMAT_GREY, TARGA_FORMAT_GREY_ALPHA, TARGA_FORMAT_RGB, TARGA_FORMAT_RGBA, TARGA_FORMAT_BGRA,
    TARGA_FORMAT_BGR, TARGA_FORMAT_RGBA_PREMULTIPLIED, TARGA_FORMAT_BGRA_PREMULTIPLIED,
    TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED,
};

INSTANTIATE_TEST_SUITE_P(Pairs, ConvertRows,
                         testing::Combine(testing::ValuesIn(convertible), testing::ValuesIn(convertible)),
                         [](const auto& info) {
                           return std::string(targa_pixel_format_name(std::get<0>(info.param))) + "_to_" +
                                  targa_pixel_format_name(std::get<1>(info.param));
                         });

// The same memory is converted in place where each pixel stays where it
// was: formats of one size a pixel at one stride. Any other overlap is
// refused, as are indexed and unknown formats, sizes below 1, null
// memory, strides shorter than a row and rows that do not fit in memory.
TEST(ConvertRowsArguments, InPlaceWhereThePixelsStayAndRefusalsElsewhere) {
  const int width = 1500;
  const Bytes source = noise(width * 4 * 2, 12);
  Bytes expected(source.size());
  ASSERT_EQ(targa_convert_rows(TARGA_FORMAT_RGBA, source.data(), 0, TARGA_FORMAT_BGRA_PREMULTIPLIED, expected.data(), 0,
                               width, 2),
            TARGA_OK);
  Bytes in_place = source;
  ASSERT_EQ(targa_convert_rows(TARGA_FORMAT_RGBA, in_place.data(), 0, TARGA_FORMAT_BGRA_PREMULTIPLIED, in_place.data(),
                               0, width, 2),
            TARGA_OK);
  EXPECT_EQ(in_place, expected);

  Bytes memory = source;
  std::uint8_t* m = memory.data();
  struct Case {
    const char* name;
    targa_result result;
  };
  const auto call = [&](targa_pixel_format from, const void* in, size_t in_stride, targa_pixel_format to, void* out,
                        size_t out_stride, int w, int rows) {
    return targa_convert_rows(from, in, in_stride, to, out, out_stride, w, rows);
  };
  Bytes target(width * 4 * 2);
  EXPECT_EQ(call(TARGA_FORMAT_RGBA, m, 0, TARGA_FORMAT_BGRA, m + 4, 0, 10, 2), TARGA_BAD_ARGUMENTS) << "shifted";
  EXPECT_EQ(call(TARGA_FORMAT_RGBA, m, 0, TARGA_FORMAT_RGB, m, 0, 10, 2), TARGA_BAD_ARGUMENTS) << "another size";
  EXPECT_EQ(call(TARGA_FORMAT_RGBA, m, 40, TARGA_FORMAT_BGRA, m, 48, 10, 2), TARGA_BAD_ARGUMENTS) << "another stride";
  EXPECT_EQ(call(TARGA_FORMAT_INDEXED, m, 0, TARGA_FORMAT_RGBA, target.data(), 0, 10, 1), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(call(TARGA_FORMAT_RGBA, m, 0, TARGA_FORMAT_INDEXED, target.data(), 0, 10, 1), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(call(static_cast<targa_pixel_format>(0), m, 0, TARGA_FORMAT_RGBA, target.data(), 0, 10, 1),
            TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(call(static_cast<targa_pixel_format>(11), m, 0, TARGA_FORMAT_RGBA, target.data(), 0, 10, 1),
            TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(call(TARGA_FORMAT_RGBA, m, 0, TARGA_FORMAT_BGRA, target.data(), 0, 0, 1), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(call(TARGA_FORMAT_RGBA, m, 0, TARGA_FORMAT_BGRA, target.data(), 0, 10, 0), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(call(TARGA_FORMAT_RGBA, nullptr, 0, TARGA_FORMAT_BGRA, target.data(), 0, 10, 1), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(call(TARGA_FORMAT_RGBA, m, 0, TARGA_FORMAT_BGRA, nullptr, 0, 10, 1), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(call(TARGA_FORMAT_RGBA, m, 39, TARGA_FORMAT_BGRA, target.data(), 0, 10, 1), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(call(TARGA_FORMAT_RGBA, m, SIZE_MAX / 2, TARGA_FORMAT_BGRA, target.data(), 0, 10, 3), TARGA_BAD_ARGUMENTS);
  EXPECT_EQ(memory, source) << "a refused call wrote";
}

}  // namespace
