// Tests of TargaImage at the edges its own tests do not reach: how much of
// a large file a load reads, loading from the object's own pixels, and the
// steps after a load that a read error ended (run under the read-faults
// shim, read_faults_shim.cpp, by its own ctest entry).
#include <targa/image.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "targa_bytes.h"

using targa::TargaImage;
using targa::TargaResult;

namespace {

using targa_test::Bytes;
using targa_test::Header;
using targa_test::repeat;
using targa_test::targa;

constexpr int code(TargaResult result) { return static_cast<int>(result); }

// The bytes this process has read so far through read(2) and its kin, as
// /proc/self/io counts them ("rchar"); -1 where it cannot be had.
long long bytes_read() {
  const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  const char* field = std::strstr(text, "rchar: ");
  return field != nullptr ? std::strtoll(field + 7, nullptr, 10) : -1;
}

// What one load in a child process gave: its code, and the bytes it read.
struct Measured {
  int result = 0;
  long long read = -1;
};

Measured load_in_child(const std::string& path) {
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(report[0]);
    const long long before = bytes_read();
    TargaImage image;
    Measured m;
    m.result = image.load(path.c_str());
    const long long after = bytes_read();
    m.read = before < 0 || after < 0 ? -1 : after - before;
    (void)!::write(report[1], &m, sizeof m);
    ::_exit(0);
  }
  ::close(report[1]);
  Measured m;
  const bool whole = ::read(report[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return whole && WIFEXITED(status) ? m : Measured{};
}

// A file of `bytes`, then zeros up to `size` bytes, as a hole that takes no
// room on the disk.
std::string sparse_file(const std::string& name, const Bytes& bytes, std::uint64_t size) {
  const std::string path = targa_test::write_file(name, bytes);
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return "";
  return path;
}

// 32767 x 32767 pixels of 24 bits: 3 GiB of pixels, as much as a header
// this loader takes can claim.
Header largest(const std::function<void(Header&)>& change) {
  Header h;
  h.width = h.height = 32767;
  change(h);
  return h;
}

constexpr std::uint64_t three_gib = std::uint64_t{3} << 30;

// A load reads what the image can need and stops at the first check that
// fails: the header and the trailer of a 3 GiB file whose header is
// refused, or that is too short for its pixels, and the pixels of a
// small image however large the file around it. Before, a load read the
// whole regular file first: 3 GiB, and as much memory.
TEST(ReadsOnlyWhatItNeeds, FromALargeSparseFile) {
  const struct {
    const char* name;
    Bytes file;
    TargaResult expected;
    long long most_read;  // bytes: the header and trailer's few reads, or one piece of pixels beside them
  } cases[] = {
      {"descriptor_40", targa(largest([](Header& h) { h.descriptor = 40; }), {}), TargaResult::unsupported, 64 << 10},
      {"true_colour_with_a_colour_map", targa(largest([](Header& h) {
                                                h = Header::colour_mapped(2, 32767, 32767);
                                                h.bits_per_pixel = 24;
                                              }),
                                              {targa_test::test_colour_map()}),
       TargaResult::bad_data, 64 << 10},
      // 32767 x 20000 pixels of 40 bits, 3.05 GiB: more than the file holds.
      {"40_bit_true_colour_cut_short", targa(largest([](Header& h) {
                                               h.height = 20000;
                                               h.bits_per_pixel = 40;
                                             }),
                                             {}),
       TargaResult::bad_data, 64 << 10},
      // 2 x 2 pixels, then 3 GiB that no part of the image needs: the
      // decoder reads its pixels a piece at a time, and a piece is far less
      // than 1 MiB.
      {"small_image_in_a_large_file", targa(Header(), {repeat(0x40, 12)}), TargaResult::ok, 1 << 20},
  };
  for (const auto& c : cases) {
    const std::string path = sparse_file(std::string(c.name) + ".tga", c.file, three_gib);
    ASSERT_FALSE(path.empty()) << c.name << ": the sparse file cannot be made";
    const Measured m = load_in_child(path);
    EXPECT_EQ(m.result, code(c.expected)) << c.name;
    ASSERT_GE(m.read, 0) << c.name << ": /proc/self/io cannot be read";
    EXPECT_LT(m.read, c.most_read) << c.name << ": the load read " << m.read << " bytes";
    ::unlink(path.c_str());
  }
}

// A 2 x 1, 24-bit file, its pixels stored blue, green, red.
Bytes two_pixels(std::uint8_t first, std::uint8_t second) {
  Header h;
  h.width = 2;
  h.height = 1;
  return targa(h, {{first, 0, 0, second, 0, 0}});
}

// The bytes of a 24-bit file whose stored pixels, red and blue exchanged as
// the loader hands them out, are the bytes of `inner`: loaded, its
// pixels() are a file of their own. `inner` is padded to whole pixels.
Bytes holding(const Bytes& inner) {
  Bytes stored = inner;
  stored.resize((stored.size() + 2) / 3 * 3, 0);
  for (std::size_t i = 0; i + 2 < stored.size(); i += 3) std::swap(stored[i], stored[i + 2]);
  Header h;
  h.width = static_cast<std::uint16_t>(stored.size() / 3);
  h.height = 1;
  return targa(h, {stored});
}

// A load from the object's own pixels or colour map reads them while it
// loads, so they are given up only once it is over: before, the load
// dropped them first and then copied the freed memory (AddressSanitizer
// reports that use). A load that succeeds gives the inner file's pixels;
// one that fails keeps a copy of its own for the steps.
TEST(LoadsFromItsOwnPixels, ReadsThemBeforeGivingThemUp) {
  const Bytes inner = two_pixels(10, 20);
  const Bytes refused = [] {
    Bytes file = two_pixels(10, 20);
    file[17] = 40;  // descriptor 40
    return file;
  }();
  const struct {
    const char* name;
    Bytes outer;
    TargaResult expected;
  } cases[] = {
      {"a_file_that_loads", holding(inner), TargaResult::ok},
      {"a_file_that_is_refused", holding(refused), TargaResult::unsupported},
  };
  for (const auto& c : cases) {
    TargaImage image;
    ASSERT_EQ(image.load(c.outer.data(), c.outer.size()), code(TargaResult::ok)) << c.name;
    const std::size_t size = static_cast<std::size_t>(image.width()) * 3;
    ASSERT_GE(size, inner.size()) << c.name;
    EXPECT_EQ(image.load(image.pixels(), inner.size()), code(c.expected)) << c.name << ": " << image.reason();
    if (c.expected == TargaResult::ok) {
      ASSERT_NE(image.pixels(), nullptr) << c.name;
      EXPECT_EQ(Bytes(image.pixels(), image.pixels() + 6), (Bytes{0, 0, 10, 0, 0, 20})) << c.name;
    } else {
      EXPECT_EQ(image.pixels(), nullptr) << c.name;
      // The steps work on the copy: the header read again is the inner file's.
      EXPECT_EQ(image.parse_header(), code(c.expected)) << c.name << ": " << image.reason();
      EXPECT_EQ(image.header().descriptor, 40) << c.name;
    }
  }

  // The colour map too, as the bytes of a file: 768 bytes that are no
  // Targa file this loader reads, whose load must still end in a code.
  const Bytes mapped = targa(Header::colour_mapped(1, 2, 2), {targa_test::test_colour_map(), {1, 2, 3, 4}});
  TargaImage image;
  ASSERT_EQ(image.load(mapped.data(), mapped.size()), code(TargaResult::ok));
  ASSERT_NE(image.palette(), nullptr);
  EXPECT_NE(image.load(image.palette(), 768), code(TargaResult::ok));
  EXPECT_STRNE(image.reason(), "");
}

// Six stored pixels of `bytes` bytes each, every byte its own value.
Bytes six_pixels(std::size_t bytes) {
  Bytes out;
  for (std::size_t i = 0; i < 6 * bytes; ++i) out.push_back(static_cast<std::uint8_t>(16 + i * 7));
  return out;
}

// The same pixels as a run-length file stores them: one raw packet for the
// first four, which crosses the end of the first row, and one for the rest.
Bytes as_packets(const Bytes& stored, std::size_t bytes) {
  Bytes out = {0x03};
  out.insert(out.end(), stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(4 * bytes));
  out.push_back(0x01);
  out.insert(out.end(), stored.begin() + static_cast<std::ptrdiff_t>(4 * bytes), stored.end());
  return out;
}

// Pixels are handed out in the order the file stores them, whichever
// corner its descriptor names (of those it takes): the decoder lays rows out in the order it is
// asked for and columns left to right, so the loader must ask for the
// file's own row order and turn back the columns of a file stored right to
// left. Only red and blue are exchanged, and 16-bit pixels come back as
// stored from the decoder's 8 bits a channel.
TEST(FileOrder, WhicheverCornerTheFileNames) {
  const struct {
    const char* name;
    std::uint8_t image_type;
    std::uint8_t depth;
  } kinds[] = {
      {"raw_24", 2, 24}, {"raw_32", 2, 32}, {"raw_16", 2, 16}, {"run_length_24", 10, 24}, {"run_length_32", 10, 32},
      {"run_length_16", 10, 16}, {"raw_indices", 1, 8}, {"run_length_indices", 9, 8},
  };
  for (const auto& kind : kinds) {
    // Bottom-left, bottom-right and top-left: a descriptor above 32, as
    // top-right or top-left with alpha bits are, is refused.
    for (const std::uint8_t corner : {0x00, 0x10, 0x20}) {
      const std::size_t bytes = kind.depth / 8;
      const bool mapped = kind.image_type == 1 || kind.image_type == 9;
      Header h = mapped ? Header::colour_mapped(kind.image_type, 3, 2) : Header();
      h.image_type = kind.image_type;
      h.width = 3;
      h.height = 2;
      h.bits_per_pixel = kind.depth;
      const int alpha_bits = corner == 0x20 ? 0 : kind.depth == 32 ? 8 : kind.depth == 16 ? 1 : 0;
      h.descriptor = static_cast<std::uint8_t>(corner | alpha_bits);
      const Bytes stored = six_pixels(bytes);
      const Bytes data = kind.image_type >= 9 ? as_packets(stored, bytes) : stored;
      const Bytes file = mapped ? targa(h, {targa_test::test_colour_map(), data}) : targa(h, {data});
      Bytes expected = stored;
      if (bytes >= 3) {
        for (std::size_t i = 0; i < expected.size(); i += bytes) std::swap(expected[i], expected[i + 2]);
      }
      TargaImage image;
      ASSERT_EQ(image.load(file.data(), file.size()), code(TargaResult::ok))
          << kind.name << ", descriptor " << int{h.descriptor} << ": " << image.reason();
      EXPECT_EQ(Bytes(image.pixels(), image.pixels() + expected.size()), expected)
          << kind.name << ", descriptor " << int{h.descriptor};
    }
  }
}

using Failures = unsigned long (*)();

// 1024 x 1024 pixels of 24 bits, raw or in run-length packets of 128
// pixels, every other one raw: files of 1.5 to 3 MiB, far longer than the
// shim lets be read.
Bytes large_file(bool run_length) {
  Header h;
  h.image_type = run_length ? 10 : 2;
  h.width = h.height = 1024;
  Bytes data;
  for (int packet = 0; packet < 1024 * 1024 / 128; ++packet) {
    if (run_length && packet % 2 == 1) {
      data.insert(data.end(), {0xFF, static_cast<std::uint8_t>(packet), 40, 90});
      continue;
    }
    if (run_length) data.push_back(0x7F);
    for (int i = 0; i < 128 * 3; ++i) data.push_back(static_cast<std::uint8_t>(packet + i * 5));
  }
  return targa(h, {data});
}

// After a load that a read error ended, every step gives that error again,
// with its reason, and leaves no pixels: none works on the part of the
// file that was read before the error (the raw pixels copied, or the
// packets decoded, as far as they came, would be taken for the image).
TEST(ReadErrorSteps, GiveTheErrorAgain) {
  const auto failures = reinterpret_cast<Failures>(dlsym(RTLD_DEFAULT, "targa_read_faults_failures"));
  ASSERT_NE(failures, nullptr) << "the read-faults shim is not preloaded (LD_PRELOAD): ctest runs this with it";
  const char* suffix = std::getenv("READ_FAULT_SUFFIX");
  ASSERT_TRUE(suffix != nullptr && *suffix != '\0') << "READ_FAULT_SUFFIX names the files that fail";
  const std::function<int(TargaImage&)> steps[] = {
      [](TargaImage& image) { return image.parse_header(); },
      [](TargaImage& image) { return image.copy_raw_pixels(); },
      [](TargaImage& image) { return image.decode_rle_pixels(); },
      [](TargaImage& image) { return image.load_palette(); },
  };
  for (const bool run_length : {false, true}) {
    const std::string path = targa_test::write_file(std::string(run_length ? "rle" : "raw") + suffix,
                                                    large_file(run_length));
    TargaImage image;
    const unsigned long failed_before = failures();
    ASSERT_EQ(image.load(path.c_str()), code(TargaResult::cannot_open)) << image.reason();
    ASSERT_GT(failures(), failed_before) << "the shim failed no read of " << path;
    const std::string reason = image.reason();
    EXPECT_NE(reason.find(std::strerror(EIO)), std::string::npos) << reason;
    for (std::size_t step = 0; step < std::size(steps); ++step) {
      EXPECT_EQ(steps[step](image), code(TargaResult::cannot_open)) << "run-length " << run_length << ", step " << step;
      EXPECT_EQ(image.reason(), reason) << "run-length " << run_length << ", step " << step;
      EXPECT_EQ(image.pixels(), nullptr) << "run-length " << run_length << ", step " << step;
      EXPECT_EQ(image.palette(), nullptr) << "run-length " << run_length << ", step " << step;
    }
  }
}

}  // namespace
