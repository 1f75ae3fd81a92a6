// Tests of ReplacingFile's temporary file: where it is made, unnamed or
// how it is named, with what mode, that names planted where anyone could
// foresee them are neither in the way nor touched, and that a dropped file
// leaves nothing; and of the targets it writes into in place instead,
// FIFOs, pipes and devices, and the socket it refuses. The writes go
// through the encoder, which this binary takes from the same copy of the
// library as ReplacingFile, so that the switch to named temporary files
// reaches both.
#include "bytes/replacing_file.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <targa/encoder.h>

#include "packet_list.h"
#include "targa_bytes.h"

namespace {

namespace fs = std::filesystem;
using targa::detail::ReplacingFile;
using targa_test::Bytes;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

using targa_test::fresh_folder;
using targa_test::folder_entries;

mode_t mode_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// Whether `name` is ".targa-write-R.tmp" with R sixteen hexadecimal digits.
bool random_temporary_name(const std::string& name) {
  const std::string prefix = ".targa-write-";
  const std::string suffix = ".tmp";
  if (name.size() != prefix.size() + 16 + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  return name.substr(prefix.size(), 16).find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Pixels to write: rows of `format`, in the order the file stores them.
struct Picture {
  int width;
  int height;
  targa::PixelFormat format;
  const std::uint8_t* pixels;
};

// What came of a write: the result of the first call that failed, and the
// encoder's reason for it ("" after a success).
struct Written {
  targa::Result result = targa::Result::ok;
  std::string reason;

  bool ok() const { return result == targa::Result::ok; }
  std::string said() const { return std::string(targa::result_name(result)) + ": " + reason; }
};

Written write_file(const std::string& path, const Picture& picture) {
  targa::Encoder encoder;
  Written written;
  const auto failed = [&](targa::Result result) {
    if (result == targa::Result::ok) return false;
    written.result = result;
    written.reason = encoder.reason();
    return true;
  };
  if (failed(encoder.set_file(path.c_str())) || failed(encoder.start(picture.width, picture.height, picture.format)) ||
      failed(encoder.write_rows(picture.pixels, 0, picture.height)) || failed(encoder.finish())) {
    return written;
  }
  return written;
}

const std::uint8_t pixels[2 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const Picture image{2, 2, targa::PixelFormat::rgb, pixels};

// Each test below runs with the temporary file unnamed while it is
// written, as on this machine's file systems, and named from the start, as
// where O_TMPFILE is missing.
enum class Naming { unnamed, named };

const char* naming_name(Naming naming) { return naming == Naming::unnamed ? "unnamed" : "named"; }

// Makes temporary files named or not for the life of a test.
class NamingFor {
 public:
  explicit NamingFor(Naming naming) { ReplacingFile::named_temporaries(naming == Naming::named); }
  ~NamingFor() { ReplacingFile::named_temporaries(false); }
  NamingFor(const NamingFor&) = delete;
  NamingFor& operator=(const NamingFor&) = delete;
};

// Files and links planted under the names the temporary file once had,
// ".targa-write-PID-N.tmp" with this process's id and a counter from 0, so
// that anyone could foresee them: two thousand of them, past the thousand
// tries that scheme gave up after wherever this process's counter stood,
// and links among them to a victim. The write still
// succeeds, and leaves every planted name and the victim as they were.
class PlantedNames : public testing::TestWithParam<Naming> {};

TEST_P(PlantedNames, OfTheOldSchemeAreNeitherInTheWayNorTouched) {
  const NamingFor naming(GetParam());
  const std::string folder = fresh_folder(std::string("planted_") + naming_name(GetParam()));
  const std::string path = folder + "/out.tga";
  const std::string reference = fresh_folder(std::string("planted_reference_") + naming_name(GetParam())) + "/ref.tga";
  ASSERT_TRUE(write_file(reference, image).ok());
  std::ofstream(path, std::ios::binary) << "the old file";
  const std::string victim = folder + "/victim.tga";
  std::ofstream(victim, std::ios::binary) << "a file a planted link leads to";
  const std::string stem = folder + "/.targa-write-" + std::to_string(::getpid()) + "-";
  for (int n = 0; n < 2000; ++n) {
    const std::string name = stem + std::to_string(n) + ".tmp";
    if (n % 100 == 7) {
      fs::create_symlink("victim.tga", name);
    } else {
      std::ofstream(name, std::ios::binary) << "planted " << n;
    }
  }
  const std::vector<std::string> entries_before = folder_entries(folder);

  const Written written = write_file(path, image);
  ASSERT_TRUE(written.ok()) << written.said();
  EXPECT_EQ(read_file(path), read_file(reference));
  EXPECT_EQ(folder_entries(folder), entries_before);
  EXPECT_EQ(text_of(victim), "a file a planted link leads to");
  EXPECT_EQ(text_of(stem + "0.tmp"), "planted 0");
  EXPECT_EQ(text_of(stem + "1999.tmp"), "planted 1999");
  EXPECT_TRUE(fs::is_symlink(stem + "7.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Namings, PlantedNames, testing::Values(Naming::unnamed, Naming::named),
                         [](const auto& info) { return std::string(naming_name(info.param)); });

// The temporary file while it is being written: on the file system of the
// file it replaces, readable by its owner only when it replaces a file
// (whose mode may be 0600), as a plain open makes it otherwise. Unnamed,
// nothing shows in the folder; named, it lies in that folder under a name
// of random digits, whatever the target's name, which no one could
// foresee: two files made one after the other get unrelated names.
struct TemporaryCase {
  const char* name;
  const char* path;       // written, relative to the case's folder
  const char* link_text;  // a symbolic link at path, or null
  const char* target;     // the file replaced, relative to the case's folder
  bool old_file;          // whether a file of mode 0600 is at target
  mode_t temporary_mode;  // under a umask of 022
};

const std::string long_name = std::string(250, 'n');

const TemporaryCase temporary_cases[] = {
    {"new_file", "out.tga", nullptr, "out.tga", false, 0644},
    {"replacing_a_0600_file", "out.tga", nullptr, "out.tga", true, 0600},
    {"long_name", long_name.c_str(), nullptr, long_name.c_str(), false, 0644},
    {"link_into_another_folder", "links/out.tga", "../files/real.tga", "files/real.tga", true, 0600},
};

void PrintTo(const TemporaryCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(Naming naming, std::ostream* out) { *out << naming_name(naming); }

class TemporaryFile : public testing::TestWithParam<std::tuple<TemporaryCase, Naming>> {};

TEST_P(TemporaryFile, IsBesideTheFileItReplacesUnseenOrUnderAnUnforeseeableName) {
  const auto& [c, naming] = GetParam();
  const NamingFor named(naming);
  const std::string folder = fresh_folder(std::string("temporary_") + c.name + "_" + naming_name(naming));
  fs::create_directories(folder + "/files");
  fs::create_directories(folder + "/links");
  const std::string path = folder + "/" + c.path;
  const std::string target = folder + "/" + c.target;
  if (c.link_text != nullptr) fs::create_symlink(c.link_text, path);
  if (c.old_file) {
    std::ofstream(target, std::ios::binary) << "the old file";
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  }
  const std::string target_folder = fs::path(target).parent_path().string();
  const std::vector<std::string> entries_before = folder_entries(target_folder);
  const mode_t saved_umask = ::umask(022);
  const ReplacingFile file(path);
  const ReplacingFile second(folder + "/second.tga");
  ::umask(saved_umask);
  ASSERT_TRUE(file.created()) << file.failure();
  ASSERT_TRUE(second.created()) << second.failure();

  // The link's text is kept as it is, "..", too, and may be joined to the
  // folder of the link: ".." after a folder that is itself a link is not
  // the folder that holds it, so it cannot be taken out by the text.
  EXPECT_EQ(fs::weakly_canonical(file.target()), fs::weakly_canonical(target));
  struct stat written {};
  struct stat beside {};
  ASSERT_EQ(::fstat(file.descriptor(), &written), 0) << std::strerror(errno);
  ASSERT_EQ(::stat(target_folder.c_str(), &beside), 0) << std::strerror(errno);
  EXPECT_EQ(written.st_dev, beside.st_dev) << "the temporary file is on another file system than its target";
  EXPECT_EQ(written.st_mode & 07777, c.temporary_mode);
  EXPECT_EQ(file.unnamed(), naming == Naming::unnamed);
  if (naming == Naming::unnamed) {
    EXPECT_EQ(file.temporary_path(), "");
    EXPECT_EQ(written.st_nlink, 0u) << "the file has a name";
    EXPECT_EQ(folder_entries(target_folder), entries_before);
    return;
  }
  const fs::path temporary(file.temporary_path());
  EXPECT_EQ(fs::canonical(temporary.parent_path()), fs::canonical(target_folder));
  const std::string name = temporary.filename().string();
  EXPECT_TRUE(random_temporary_name(name)) << name;
  EXPECT_EQ(::fnmatch(".targa-write-*.tmp", name.c_str(), 0), 0) << name;
  EXPECT_EQ(name.find(std::to_string(::getpid())), std::string::npos) << name << " holds the process's id";
  const std::string second_name = fs::path(second.temporary_path()).filename().string();
  EXPECT_TRUE(random_temporary_name(second_name)) << second_name;
  EXPECT_NE(name.substr(13, 15), second_name.substr(13, 15)) << "two names in a row share their first digits";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temporary)));
  EXPECT_EQ(mode_of(temporary.string()), c.temporary_mode);
}

INSTANTIATE_TEST_SUITE_P(Targets, TemporaryFile,
                         testing::Combine(testing::ValuesIn(temporary_cases),
                                          testing::Values(Naming::unnamed, Naming::named)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  naming_name(std::get<1>(info.param));
                         });

// A file dropped before commit() leaves its folder as it was, and so does
// one committed after its temporary file got a name: the name is renamed
// over the target, and only the target is new.
class DroppedFile : public testing::TestWithParam<Naming> {};

TEST_P(DroppedFile, LeavesTheFolderAsItWasAndACommittedOneOnlyItsTarget) {
  const NamingFor naming(GetParam());
  const std::string folder = fresh_folder(std::string("dropped_") + naming_name(GetParam()));
  const std::string path = folder + "/out.tga";
  std::ofstream(path, std::ios::binary) << "the old file";
  const std::vector<std::string> entries_before = folder_entries(folder);
  {
    ReplacingFile file(path);
    ASSERT_TRUE(file.created()) << file.failure();
    ASSERT_TRUE(file.write(pixels, sizeof pixels));
  }
  EXPECT_EQ(folder_entries(folder), entries_before);
  EXPECT_EQ(text_of(path), "the old file");
  {
    ReplacingFile file(path);
    ASSERT_TRUE(file.created()) << file.failure();
    ASSERT_TRUE(file.write(pixels, sizeof pixels));
    ASSERT_TRUE(file.commit()) << file.failure();
    EXPECT_EQ(file.temporary_path(), "");
  }
  EXPECT_EQ(folder_entries(folder), entries_before);
  EXPECT_EQ(read_file(path), Bytes(pixels, pixels + sizeof pixels));
}

INSTANTIATE_TEST_SUITE_P(Namings, DroppedFile, testing::Values(Naming::unnamed, Naming::named),
                         [](const auto& info) { return std::string(naming_name(info.param)); });

// Collects every byte that comes through a FIFO or pipe until its last
// writer closes it, on a thread of its own so that the writer may write
// more than the pipe holds. A FIFO is opened for reading before anything
// writes, without waiting, so that the writer's open finds a reader at
// once; poll() then waits for the writer, and tells its close (POLLHUP)
// from its not having come yet. A writer that never comes, or never
// closes, ends the reading after a generous bound instead of hanging the
// test.
class PipeReader {
 public:
  // Takes over `fd`, the reading end.
  explicit PipeReader(int fd) : fd_(fd) {
    if (fd_ >= 0) thread_ = std::thread([this] { collect(); });
  }
  static PipeReader of_fifo(const std::string& path) {
    return PipeReader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  PipeReader(PipeReader&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), thread_(std::move(other.thread_)) {}
  ~PipeReader() { finish(); }

  bool opened() const { return fd_ >= 0; }
  // Whether the writer closed its end within the bound; waits until then.
  bool ended() {
    finish();
    return ended_;
  }
  const Bytes& bytes() {
    finish();
    return bytes_;
  }

 private:
  void collect() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd ready{fd_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return;
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got > 0) {
        bytes_.insert(bytes_.end(), buffer.begin(), buffer.begin() + got);
      } else if (got == 0) {
        ended_ = true;
        return;
      } else if (errno != EAGAIN && errno != EINTR) {
        return;
      }
    }
  }
  void finish() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  int fd_ = -1;
  std::thread thread_;
  Bytes bytes_;
  bool ended_ = false;
};

// A picture of more bytes than the writer hands over at once (64 KiB) and
// than a pipe holds by default, so that the writer waits for its reader.
const Bytes large_pixels = targa_test::runs_picture(150, 150, 4, 3);
const Picture large_image{150, 150, targa::PixelFormat::rgba, large_pixels.data()};

Bytes reference_file(const std::string& name, const Picture& picture) {
  const std::string path = fresh_folder("reference_" + name) + "/reference.tga";
  const Written written = write_file(path, picture);
  EXPECT_TRUE(written.ok()) << written.said();
  return read_file(path);
}

bool is_fifo(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// A FIFO, named or reached through a link, is written into, not replaced:
// its reader gets the file, byte for byte, the FIFO is still a FIFO and a
// link to it still a link, and no temporary file is made beside it.
// Renamed over, the FIFO would be gone and its reader would get nothing.
struct FifoCase {
  const char* name;
  const char* path;  // written, relative to the case's folder
  const char* link;  // the text of a link at path, or null
  const char* fifo;  // the FIFO, relative to the case's folder
};

const FifoCase fifo_cases[] = {
    {"fifo", "out.tga", nullptr, "out.tga"},
    {"link_to_a_fifo", "links/out.tga", "../fifos/out.tga", "fifos/out.tga"},
};

void PrintTo(const FifoCase& c, std::ostream* out) { *out << c.name; }

class FifoTarget : public testing::TestWithParam<FifoCase> {};

TEST_P(FifoTarget, GetsTheFileThroughItAndStaysAFifo) {
  const FifoCase& c = GetParam();
  const Bytes expected = reference_file(c.name, large_image);
  const std::string folder = fresh_folder(std::string("fifo_") + c.name);
  fs::create_directories(folder + "/links");
  fs::create_directories(folder + "/fifos");
  const std::string path = folder + "/" + c.path;
  const std::string fifo = folder + "/" + c.fifo;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  if (c.link != nullptr) fs::create_symlink(c.link, path);
  const std::string fifo_folder = fs::path(fifo).parent_path().string();
  const std::vector<std::string> entries_before = folder_entries(fifo_folder);
  PipeReader reader = PipeReader::of_fifo(fifo);
  ASSERT_TRUE(reader.opened()) << std::strerror(errno);

  const Written written = write_file(path, large_image);
  EXPECT_TRUE(written.ok()) << written.said();
  EXPECT_TRUE(reader.ended()) << "the FIFO was not written and closed within 30 seconds";
  EXPECT_EQ(reader.bytes(), expected);
  EXPECT_TRUE(is_fifo(fifo)) << "the FIFO was replaced";
  if (c.link != nullptr) {
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), c.link);
  }
  EXPECT_EQ(folder_entries(fifo_folder), entries_before) << "a temporary file was left beside the FIFO";
}

INSTANTIATE_TEST_SUITE_P(Targets, FifoTarget, testing::ValuesIn(fifo_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// /dev/fd/N, as /dev/stdout when standard output is a pipe, leads through
// /proc to a link whose text, "pipe:[N]", names no file: followed by hand
// it looks like a link to a missing file. The system's own following
// reaches the pipe.
TEST(PipeTarget, NamedByDevFdGetsTheFile) {
  const Bytes expected = reference_file("dev_fd", large_image);
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
  PipeReader reader(ends[0]);
  const Written written = write_file("/dev/fd/" + std::to_string(ends[1]), large_image);
  ::close(ends[1]);  // the reader's end of file, once the writer's own descriptor is closed too
  EXPECT_TRUE(written.ok()) << written.said();
  EXPECT_TRUE(reader.ended()) << "the pipe was not closed within 30 seconds";
  EXPECT_EQ(reader.bytes(), expected);
}

// Character devices made with the numbers of /dev/null and /dev/full: one
// takes the file and has nothing to flush, the other fails the first write
// with ENOSPC, and the message says so; both are still the same devices.
// Renamed over, each would become a regular file and the write would pass.
struct DeviceCase {
  const char* name;
  unsigned major_number;
  unsigned minor_number;
  targa::Result result;
  int error;  // the reason the message names, or 0
};

const DeviceCase device_cases[] = {
    {"null", 1, 3, targa::Result::ok, 0},
    {"full", 1, 7, targa::Result::write_failed, ENOSPC},
};

void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.name; }

class DeviceTarget : public testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceTarget, IsWrittenIntoAndStaysTheSameDevice) {
  const DeviceCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node (mknod) needs root";
  const std::string folder = fresh_folder(std::string("device_") + c.name);
  const std::string path = folder + "/" + c.name;
  const dev_t device = makedev(c.major_number, c.minor_number);
  if (::mknod(path.c_str(), S_IFCHR | 0666, device) != 0) {
    GTEST_SKIP() << "mknod " << path << " failed: " << std::strerror(errno);
  }
  const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (probe < 0) GTEST_SKIP() << "the device node cannot be opened here (a nodev mount?): " << std::strerror(errno);
  ::close(probe);

  const Written written = write_file(path, large_image);
  EXPECT_EQ(written.result, c.result) << written.said();
  if (c.error != 0) {
    EXPECT_EQ(written.reason, "writing " + path + " failed: " + std::strerror(c.error));
  } else {
    EXPECT_EQ(written.reason, "");
  }
  struct stat status {};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the device was replaced";
  EXPECT_EQ(status.st_rdev, device);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{c.name});
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceTarget, testing::ValuesIn(device_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A socket cannot be opened to be written: it is refused before anything
// is written, with a sentence saying why, and left as it was.
TEST(SocketTarget, IsRefusedAndLeftAsItWas) {
  const std::string folder = fresh_folder("socket");
  const std::string path = folder + "/out.tga";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0) << std::strerror(errno);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);

  const Written written = write_file(path, image);
  ::close(listening);
  EXPECT_EQ(written.result, targa::Result::cannot_create) << written.said();
  EXPECT_NE(written.reason.find(path + ": it is a socket"), std::string::npos) << written.reason;
  struct stat status {};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISSOCK(status.st_mode)) << "the socket was replaced";
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"out.tga"});
}

}  // namespace
