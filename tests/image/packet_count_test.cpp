// Tests of the decoder's packet counts (targa_decoder_count_packets): a
// run-length file of packets laid out here, whose counts are known as it is
// built, counted from a file by name (read a piece at a time, so that
// packets straddle the pieces), from memory and through a pipe; cut inside
// a packet, and with a last packet that reaches past the picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <targa/decoder.h>

#include "targa_bytes.h"

namespace {

using targa_test::Bytes;

// The counts a file's packets make, worked out as the file is built.
struct Expected {
  std::uint64_t packets = 0;
  std::uint64_t run_packets = 0;
  std::uint64_t raw_packets = 0;
  std::uint64_t crossing_row_end = 0;
  std::uint64_t pixels = 0;
  bool ended_early = false;
};

// A 24-bit run-length file of `width` x `height` pixels in packets of 1 to
// 128 pixels, runs and raw ones, from a fixed seed: rows of 1000 pixels, so
// that many packets cross a row end. `last_extra` more pixels go into the
// last packet, past the picture's end. Also gives where each packet ends.
struct Built {
  Bytes file;
  Expected counts;
  std::vector<std::size_t> packet_ends;  // in the file, after each packet
};

Built build(int width, int height, int last_extra = 0) {
  Built built;
  targa_test::Header h;
  h.image_type = 10;
  h.width = static_cast<std::uint16_t>(width);
  h.height = static_cast<std::uint16_t>(height);
  built.file = targa_test::header_bytes(h);
  std::mt19937 random(7);
  const std::uint64_t total = std::uint64_t(width) * std::uint64_t(height);
  Expected& c = built.counts;
  while (c.pixels < total) {
    std::uint64_t count = 1 + random() % 128;
    if (count > total - c.pixels) count = total - c.pixels;
    const bool last = c.pixels + count == total;
    if (last) count = std::min<std::uint64_t>(count + last_extra, 128);
    const bool run = random() % 2 == 0;
    built.file.push_back(static_cast<std::uint8_t>((run ? 0x80 : 0) | (count - 1)));
    for (std::uint64_t i = 0; i < (run ? 1 : count) * 3; ++i) built.file.push_back(static_cast<std::uint8_t>(random()));
    built.packet_ends.push_back(built.file.size());
    ++c.packets;
    ++(run ? c.run_packets : c.raw_packets);
    // Within one row only where it ends by the row's end; past the
    // picture's end counts as past its last row's.
    if (c.pixels % static_cast<std::uint64_t>(width) + count > static_cast<std::uint64_t>(width)) ++c.crossing_row_end;
    c.pixels += std::min(count, total - c.pixels);
  }
  return built;
}

enum class From { file, memory, pipe };

const char* from_name(From from) {
  switch (from) {
    case From::file: return "file";
    case From::memory: return "memory";
    case From::pipe: return "pipe";
  }
  return "unknown";
}

std::ostream& operator<<(std::ostream& out, From from) { return out << from_name(from); }

// The decoder's counts for `file`, given as `from` says.
targa::PacketCounts counted(const Bytes& file, From from, const std::string& name) {
  targa::Decoder decoder;
  targa::PacketCounts counts;
  std::thread writer;
  int ends[2] = {-1, -1};
  if (from == From::file) {
    const std::string path = targa_test::write_file(name, file);
    EXPECT_EQ(decoder.set_file(path.c_str()), targa::Result::ok) << decoder.reason();
  } else if (from == From::memory) {
    EXPECT_EQ(decoder.set_memory(file.data(), file.size()), targa::Result::ok) << decoder.reason();
  } else {
    EXPECT_EQ(::pipe(ends), 0);
    writer = std::thread([&file, fd = ends[1]] {
      for (std::size_t done = 0; done < file.size();) {
        const ssize_t put = ::write(fd, file.data() + done, file.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      ::close(fd);
    });
    EXPECT_EQ(decoder.set_fd(ends[0]), targa::Result::ok) << decoder.reason();
  }
  EXPECT_EQ(decoder.count_packets(counts), targa::Result::ok) << decoder.reason();
  if (writer.joinable()) {
    writer.join();
    ::close(ends[0]);
  }
  return counts;
}

void expect_counts(const targa::PacketCounts& got, const Expected& expected) {
  EXPECT_EQ(got.packets, expected.packets);
  EXPECT_EQ(got.run_packets, expected.run_packets);
  EXPECT_EQ(got.raw_packets, expected.raw_packets);
  EXPECT_EQ(got.crossing_row_end, expected.crossing_row_end);
  EXPECT_EQ(got.pixels, expected.pixels);
  EXPECT_EQ(got.ended_early != 0, expected.ended_early);
}

// The counts of the packets before packet `kept`, the data ending there.
Expected first_packets(const Built& built, std::size_t kept, int width) {
  Expected c;
  std::size_t at = 18;
  for (std::size_t i = 0; i < kept; ++i) {
    const std::uint8_t head = built.file[at];
    const std::uint64_t count = (head & 0x7Fu) + 1;
    ++c.packets;
    ++((head & 0x80) != 0 ? c.run_packets : c.raw_packets);
    if (c.pixels % static_cast<std::uint64_t>(width) + count > static_cast<std::uint64_t>(width)) ++c.crossing_row_end;
    c.pixels += count;
    at = built.packet_ends[i];
  }
  c.ended_early = true;
  return c;
}

class PacketCount : public testing::TestWithParam<From> {};

// 1000 x 1200 pixels in some 1.8 MB of packets: a file by name is read in
// pieces of 256 KiB, so several packets lie across the pieces' ends.
TEST_P(PacketCount, GivesTheCountsOfEveryPacketFromEveryInput) {
  const Built built = build(1000, 1200);
  ASSERT_GT(built.file.size(), std::size_t{1} << 20);
  expect_counts(counted(built.file, GetParam(), "counts_whole.tga"), built.counts);
}

// A packet that the file's end cuts short does not count, its whole pixels
// there or not; those before it do. Cut inside the last packet, and inside
// one far from the end.
TEST_P(PacketCount, LeavesOutAPacketTheFileCutsShort) {
  const Built built = build(1000, 1200);
  for (const std::size_t kept : {built.packet_ends.size() - 1, built.packet_ends.size() / 2}) {
    SCOPED_TRACE(kept);
    // The cut packet's header byte and one byte of its data.
    const std::size_t end = built.packet_ends[kept - 1] + 2;
    const Bytes cut(built.file.begin(), built.file.begin() + static_cast<std::ptrdiff_t>(end));
    expect_counts(counted(cut, GetParam(), "counts_cut.tga"), first_packets(built, kept, 1000));
  }
}

// A last packet that reaches past the picture is cut at its end, and
// counts as crossing the last row's end.
TEST_P(PacketCount, CutsTheLastPacketAtThePicturesEnd) {
  Built built = build(7, 3, 100);
  expect_counts(counted(built.file, GetParam(), "counts_past_the_end.tga"), built.counts);
  EXPECT_EQ(built.counts.pixels, 21u);
}

// A file that is not run-length encoded has no packets: all zeros.
TEST_P(PacketCount, IsZeroForRawPixels) {
  const Bytes file = targa_test::targa(targa_test::Header{}, {targa_test::repeat(5, 12)});
  expect_counts(counted(file, GetParam(), "counts_raw.tga"), Expected{});
}

INSTANTIATE_TEST_SUITE_P(Inputs, PacketCount, testing::Values(From::file, From::memory, From::pipe),
                         [](const auto& info) { return std::string(from_name(info.param)); });

}  // namespace
