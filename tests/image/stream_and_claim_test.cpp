// The bounds that a file's claims meet: a stream is read no further than
// the image its header announces can need, a run-length file that cannot
// fill a large image is refused without the decoder taking memory of its
// size or writing the caller's, TargaImage reads a pipe as it reads a
// file, and a failed load leaves no pixels.
#include <targa/decoder.h>
#include <targa/image.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "decoding.h"
#include "targa_bytes.h"

namespace {

using targa_test::Bytes;
using targa_test::Header;
using targa_test::repeat;
using targa_test::targa;

// A 3 x 2, 24-bit uncompressed file whose pixels are 1, 2, 3, ... 18.
Bytes small_file() {
  Header h;
  h.width = 3;
  h.height = 2;
  Bytes pixels;
  for (std::uint8_t i = 1; i <= 18; ++i) pixels.push_back(i);
  return targa(h, {pixels});
}

// A pipe whose writer gives `bytes` and then, when `endless`, zeros until
// the reader closes its end. The reader names its end /dev/fd/N.
class Pipe {
 public:
  Pipe(Bytes bytes, bool endless) {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
    writer_ = std::thread([this, bytes = std::move(bytes), endless] {
      write_all(bytes.data(), bytes.size());
      const Bytes zeros(64 << 10, 0);
      while (endless && write_all(zeros.data(), zeros.size())) {
      }
      ::close(fds_[1]);
    });
  }
  ~Pipe() {
    ::close(fds_[0]);  // a writer still writing gets EPIPE and stops
    writer_.join();
  }
  std::string path() const { return "/dev/fd/" + std::to_string(fds_[0]); }

 private:
  bool write_all(const std::uint8_t* at, std::size_t size) {
    while (size > 0) {
      const ssize_t done = ::write(fds_[1], at, size);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      at += done;
      size -= static_cast<std::size_t>(done);
    }
    return true;
  }
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

struct IgnoreSigpipe {
  IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }
} ignore_sigpipe;

// Without a bound, reading a stream that never ends would never return.
TEST(Streams, ReadStopsWhereTheImageCanEndEvenIfTheStreamGoesOn) {
  const Pipe pipe(small_file(), true);
  const targa_test::Decoded image = targa_test::decode_file(pipe.path());
  ASSERT_TRUE(image.ok()) << targa_test::describe(image);
  ASSERT_EQ(image.width(), 3);
  // Bottom-left origin, stored blue, green, red: the top row is the second.
  EXPECT_EQ(image.pixels[0], 12);
  EXPECT_EQ(image.pixels[1], 11);
  EXPECT_EQ(image.pixels[2], 10);
}

TEST(Streams, DevZeroIsRefusedAtOnce) {
  const targa_test::Decoded image = targa_test::decode_file("/dev/zero");
  EXPECT_EQ(image.result, targa::Result::unsupported) << targa_test::describe(image);
}

// TargaImage reads a pipe as the file it carries, not as an empty file.
TEST(Streams, TargaImageReadsAPipeAsAFile) {
  const std::string file = targa_test::write_file("small.tga", small_file());
  targa::TargaImage from_file;
  ASSERT_EQ(from_file.load(file.c_str()), 1) << from_file.reason();
  for (const bool endless : {false, true}) {
    const Pipe pipe(small_file(), endless);
    targa::TargaImage from_pipe;
    ASSERT_EQ(from_pipe.load(pipe.path().c_str()), 1) << from_pipe.reason();
    EXPECT_EQ(Bytes(from_pipe.pixels(), from_pipe.pixels() + 18), Bytes(from_file.pixels(), from_file.pixels() + 18));
  }
}

// A 4 MiB file of one-pixel packets may claim 16384 x 16384 grey pixels:
// the claim could be true of some file, so it passes the header's checks,
// but the packets make only 2^21 pixels. The caller gives room for the
// claim, pages the system lends only once they are written; the decoder
// takes no memory of the picture's size and writes no more of the
// caller's than the packets make, so the peak of the process that decodes
// it grows by far less than the 256 MiB.
TEST(LargeClaims, ARunLengthFileThatCannotFillItsImageCostsNoMemoryOfItsSize) {
  Header h;
  h.image_type = 11;
  h.width = 16384;
  h.height = 16384;
  h.bits_per_pixel = 8;
  Bytes packets;
  packets.reserve(std::size_t{4} << 20);
  for (std::size_t i = 0; i < (std::size_t{2} << 20); ++i) packets.insert(packets.end(), {0x00, 0x80});
  const std::string path = targa_test::write_file("claims_more.tga", targa(h, {packets}));

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::size_t size = std::size_t{16384} * 16384;
    void* room = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) ::_exit(1);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    targa::Decoder decoder;
    targa::Result result = decoder.set_file(path.c_str());
    if (result == targa::Result::ok) result = decoder.decode(targa::PixelFormat::grey, room, size);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const long grown_kib = after.ru_maxrss - before.ru_maxrss;
    const std::string line = std::string(targa::result_name(result)) + "|" + decoder.reason() + "|" +
                             std::to_string(grown_kib);
    (void)!::write(report[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string line;
  char buffer[512];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(got));
  ::close(report[0]);
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  const std::size_t first = line.find('|');
  const std::size_t second = line.rfind('|');
  ASSERT_NE(first, std::string::npos) << line;
  EXPECT_EQ(line.substr(0, first), "bad_data");
  EXPECT_EQ(line.substr(first + 1, second - first - 1), "run-length data ends after 2097152 of the image's 268435456 pixels");
  const long grown_kib = std::stol(line.substr(second + 1));
  EXPECT_LT(grown_kib, 64L << 10) << "the peak grew by " << grown_kib << " KiB";
}

// Pixel depths below 8 bits make no whole byte a pixel: such an image has
// 0 bytes of pixels. A colour-mapped run-length one whose file is too short
// for its colour map fails once its pixels are made, and a failed load
// leaves no pixels behind.
TEST(FailedLoads, LeaveNoPixels) {
  for (int depth = 1; depth <= 7; ++depth) {
    Header h = Header::colour_mapped(9, 2, 2);
    h.bits_per_pixel = static_cast<std::uint8_t>(depth);
    const std::string path = targa_test::write_file("short_map.tga", targa(h, {repeat(7, 100)}));
    targa::TargaImage image;
    EXPECT_EQ(image.load(path.c_str()), 8) << "depth " << depth << ": " << image.reason();
    EXPECT_EQ(image.pixels(), nullptr) << "depth " << depth;
  }
}

}  // namespace
