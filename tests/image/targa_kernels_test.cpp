// The pixel kernels on their own: every variant this CPU runs gives the
// same bytes as the plain reference, and none reads or writes outside the
// spans it is given. The output spans are handed over inside larger buffers
// whose guard bytes must come back untouched, so that a write past the end
// shows in any build, not only under AddressSanitizer.
#include "kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using targa::detail::Kernels;
using targa::detail::packets::RleProgress;

// More than the most that any packet and one vector can reach past a span.
constexpr std::size_t guard = 640;
constexpr std::uint8_t guard_byte = 0xA5;

// Run-length packets of the given pixel size. `longest` bounds the packet
// length, so that short-packet streams (the costly kind) and full 128-pixel
// packets are both made; `runs` of the packets are runs.
Bytes packets(std::mt19937& random, std::size_t pixel_bytes, std::size_t pixels, unsigned longest, double runs) {
  Bytes out;
  std::uniform_int_distribution<unsigned> length(1, longest);
  std::uniform_int_distribution<unsigned> byte(0, 255);
  std::bernoulli_distribution run(runs);
  for (std::size_t made = 0; made < pixels;) {
    const unsigned count = length(random);
    if (run(random)) {
      out.push_back(static_cast<std::uint8_t>(0x80 | (count - 1)));
      for (std::size_t b = 0; b < pixel_bytes; ++b) out.push_back(static_cast<std::uint8_t>(byte(random)));
    } else {
      out.push_back(static_cast<std::uint8_t>(count - 1));
      for (std::size_t b = 0; b < count * pixel_bytes; ++b) out.push_back(static_cast<std::uint8_t>(byte(random)));
    }
    made += count;
  }
  return out;
}

struct Decoded {
  RleProgress progress;
  Bytes written;  // out[0, out_pos)
};

// Decodes into a buffer with guard bytes on both sides of the output span
// and fails the test if any of them changed. The input is copied into a
// buffer of exactly its size, so a read past it is a read past a heap block.
Decoded decode(const Kernels& kernels, const Bytes& input, std::size_t in_pos, std::size_t out_size,
               std::size_t pixel_bytes, bool swap) {
  const std::vector<std::uint8_t> in(input);
  Bytes out(guard + out_size + guard, guard_byte);
  const RleProgress progress =
      kernels.decode_rle(in.data(), in_pos, in.size(), out.data() + guard, out_size, pixel_bytes, swap, true);
  for (std::size_t i = 0; i < guard; ++i) {
    EXPECT_EQ(out[i], guard_byte) << kernels.name << ": written before the output, at -" << guard - i;
    EXPECT_EQ(out[guard + out_size + i], guard_byte) << kernels.name << ": written past the output, at +" << i;
  }
  EXPECT_LE(progress.out_pos, out_size);
  EXPECT_LE(progress.in_pos, in.size());
  return {progress, Bytes(out.begin() + guard, out.begin() + guard + static_cast<std::ptrdiff_t>(progress.out_pos))};
}

std::vector<Kernels> variants() {
  std::size_t count = 0;
  const Kernels* sets = targa::detail::all_kernels(count);
  return std::vector<Kernels>(sets, sets + count);
}

struct StreamCase {
  const char* name;
  std::size_t pixel_bytes;
  std::size_t pixels;  // of the output span
  unsigned longest;    // packet length bound
  long cut;            // bytes taken off the end of the input; negative: packets of that many pixels more
                       // than the output holds, so that the input outlasts it
  double runs = 0.5;     // the share of packets that are runs
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.name; }

class RleVariants : public testing::TestWithParam<StreamCase> {};

// With and without the red/blue exchange, from a start inside the input,
// every variant agrees with the plain reference on progress and bytes.
TEST_P(RleVariants, AgreeWithThePlainReference) {
  const StreamCase& c = GetParam();
  std::mt19937 random(static_cast<unsigned>(c.pixel_bytes * 1000 + c.pixels + c.longest));
  Bytes input = {0xEE, 0xEE, 0xEE};  // bytes before the packets, skipped by in_pos
  const std::size_t more_pixels = c.cut < 0 ? static_cast<std::size_t>(-c.cut) : 0;
  const Bytes stream = packets(random, c.pixel_bytes, c.pixels + more_pixels, c.longest, c.runs);
  input.insert(input.end(), stream.begin(), stream.end());
  if (c.cut > 0) input.resize(input.size() - std::min<std::size_t>(input.size() - 3, static_cast<std::size_t>(c.cut)));
  // The output's end falls in many places of the last packets.
  for (const std::size_t trim : {0, 1, 2, 5, 17, 100, 333, 511}) {
    if (trim >= c.pixels * c.pixel_bytes) continue;
    const std::size_t out_size = c.pixels * c.pixel_bytes - trim;
    for (const bool swap : {false, true}) {
      const Decoded reference = decode(variants()[0], input, 3, out_size, c.pixel_bytes, swap);
      for (const Kernels& kernels : variants()) {
        const Decoded got = decode(kernels, input, 3, out_size, c.pixel_bytes, swap);
        const std::string what =
            std::string(kernels.name) + (swap ? ", swapped" : "") + ", output of " + std::to_string(out_size);
        ASSERT_EQ(got.progress.in_pos, reference.progress.in_pos) << what;
        ASSERT_EQ(got.progress.out_pos, reference.progress.out_pos) << what;
        ASSERT_EQ(got.written, reference.written) << what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RleVariants,
    testing::Values(
        // Tails shorter than one vector, and spans just over the fast loop's margin.
        StreamCase{"one_pixel_of_1", 1, 1, 4, 0}, StreamCase{"five_pixels_of_3", 3, 5, 4, 0},
        StreamCase{"seven_pixels_of_4", 4, 7, 8, 0}, StreamCase{"short_packets_of_1", 1, 5000, 12, 0},
        StreamCase{"short_packets_of_2", 2, 3000, 12, 0}, StreamCase{"short_packets_of_3", 3, 3000, 12, 0},
        StreamCase{"short_packets_of_4", 4, 3000, 12, 0}, StreamCase{"short_packets_of_5", 5, 2000, 12, 0},
        StreamCase{"full_packets_of_1", 1, 20000, 128, 0}, StreamCase{"full_packets_of_3", 3, 20000, 128, 0},
        StreamCase{"full_packets_of_4", 4, 20000, 128, 0},
        // The last packet reaches past the output and is cut there.
        StreamCase{"last_packet_cut_of_3", 3, 997, 128, 0}, StreamCase{"last_packet_cut_of_4", 4, 1003, 128, 0},
        // The input ends inside a packet, so decoding stops short.
        StreamCase{"input_cut_of_1", 1, 4000, 40, 7}, StreamCase{"input_cut_of_3", 3, 4000, 40, 2},
        StreamCase{"input_cut_of_4", 4, 4000, 40, 300},
        // More packets follow than the output holds, so the output's end,
        // not the input's, ends the fast decoding: each packet size, and
        // output sizes of whole and of cut packets.
        StreamCase{"output_full_first_of_1", 1, 3001, 128, -3000},
        StreamCase{"output_full_first_of_3", 3, 2000, 128, -2000},
        StreamCase{"output_full_first_of_4", 4, 2000, 128, -2000},
        StreamCase{"output_full_first_of_4_cut", 4, 2011, 128, -2000},
        StreamCase{"output_full_first_of_3_short", 3, 1999, 20, -2000},
        // Only raw packets, as long as they come, ending in every place of
        // the last vectors: the most that a packet can reach past the output.
        StreamCase{"raw_packets_of_1", 1, 1000, 128, -1000, 0.0},
        StreamCase{"raw_packets_of_3", 3, 1000, 128, -1000, 0.0},
        StreamCase{"raw_packets_of_4", 4, 1000, 128, -1000, 0.0},
        StreamCase{"raw_packets_of_4_after_3", 4, 1003, 128, -1000, 0.0},
        StreamCase{"runs_only_of_3", 3, 1000, 128, -1000, 1.0},
        StreamCase{"runs_only_of_4", 4, 1001, 128, -1000, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A run fills the output to its last byte and no further: the output span
// is not a whole number of pixels, so the last pixel is cut.
TEST(RleEdges, RunFillStopsAtTheOutputsEnd) {
  const Bytes run_of_128 = {0xFF, 1, 2, 3, 4};
  for (const Kernels& kernels : variants()) {
    for (std::size_t out_size : {1u, 3u, 31u, 33u, 500u, 511u}) {
      for (std::size_t pixel_bytes : {1u, 3u, 4u}) {
        const Decoded got = decode(kernels, run_of_128, 0, out_size, pixel_bytes, false);
        const std::size_t expected = std::min<std::size_t>(out_size, 128 * pixel_bytes);
        ASSERT_EQ(got.progress.out_pos, expected) << kernels.name << ", " << pixel_bytes << " bytes a pixel";
        for (std::size_t i = 0; i < expected; ++i) ASSERT_EQ(got.written[i], 1 + i % pixel_bytes) << kernels.name;
      }
    }
  }
}

// The exchange in place: every variant agrees with the reference, over
// counts on both sides of each vector width, and leaves the bytes after the
// last pixel alone.
TEST(SwapVariants, AgreeWithThePlainReference) {
  std::mt19937 random(7);
  std::uniform_int_distribution<unsigned> byte(0, 255);
  for (std::size_t pixel_bytes : {3u, 4u, 5u}) {
    for (std::size_t count = 0; count <= 70; ++count) {
      Bytes original(count * pixel_bytes + guard);
      for (std::uint8_t& b : original) b = static_cast<std::uint8_t>(byte(random));
      Bytes expected = original;
      for (std::size_t p = 0; p < count; ++p) std::swap(expected[p * pixel_bytes], expected[p * pixel_bytes + 2]);
      for (const Kernels& kernels : variants()) {
        Bytes got = original;
        kernels.pixels.swap_red_blue(got.data(), count, pixel_bytes);
        ASSERT_EQ(got, expected) << kernels.name << ", " << count << " pixels of " << pixel_bytes << " bytes";
      }
    }
  }
}

// Loads use the fastest set the CPU runs, or the plain one when
// TARGA_FORCE_PLAIN is 1 (this test also runs with it set).
TEST(KernelChoice, BestIsTheFastestUnlessPlainIsForced) {
  const std::vector<Kernels> sets = variants();
  ASSERT_FALSE(sets.empty());
  EXPECT_STREQ(sets[0].name, "plain");
  const char* forced = std::getenv(targa::detail::force_plain_variable);
  const bool plain = forced != nullptr && std::string(forced) == "1";
  EXPECT_STREQ(targa::detail::best_kernels().name, plain ? "plain" : sets.back().name);
}

// The tests above check every set the CPU runs against the plain one. Where
// the vector set cannot run, this says so rather than passing unseen.
TEST(KernelChoice, VectorPathRunsHere) {
  if (variants().size() < 2) GTEST_SKIP() << "this CPU has no AVX2: only the plain kernels were checked";
  EXPECT_STREQ(variants().back().name, "avx2");
}

// Only TARGA_FORCE_PLAIN=1 forces the plain kernels and conversions: set to
// 0, it leaves the vector set in use. Registered with ctest once more with
// TARGA_FORCE_PLAIN=0, the only run in which it has something to check.
TEST(KernelChoice, ZeroDoesNotForcePlain) {
  const char* forced = std::getenv(targa::detail::force_plain_variable);
  if (forced == nullptr || std::string(forced) != "0") GTEST_SKIP() << "runs with TARGA_FORCE_PLAIN=0";
  if (variants().size() < 2) GTEST_SKIP() << "this CPU has no AVX2: only the plain set can be chosen";
  EXPECT_STREQ(targa::detail::best_kernels().name, "avx2");
}

}  // namespace
