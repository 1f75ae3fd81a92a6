// The pixel kernels on their own: every variant this CPU runs gives the
// same bytes as the plain reference, and none reads or writes outside the
// spans it is given. The output spans are handed over inside larger buffers
// whose guard bytes must come back untouched, so that a write past the end
// shows in any build, not only under AddressSanitizer.
#include "kernels.h"

#include <gtest/gtest.h>
#include <targa/targa.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pixels_convert_api.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using targa::detail::Kernels;
using targa::detail::packets::RleProgress;
using targa::detail::pixels::Source;
using targa::detail::pixels::Target;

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
               std::size_t pixel_bytes) {
  const std::vector<std::uint8_t> in(input);
  Bytes out(guard + out_size + guard, guard_byte);
  const RleProgress progress =
      kernels.decode_rle(in.data(), in_pos, in.size(), out.data() + guard, out_size, pixel_bytes, true);
  for (std::size_t i = 0; i < guard; ++i) {
    EXPECT_EQ(out[i], guard_byte) << kernels.name << ": written before the output, at -" << guard - i;
    EXPECT_EQ(out[guard + out_size + i], guard_byte) << kernels.name << ": written past the output, at +" << i;
  }
  EXPECT_LE(progress.out_pos, out_size);
  EXPECT_LE(progress.in_pos, in.size());
  return {progress, Bytes(out.begin() + guard, out.begin() + guard + static_cast<std::ptrdiff_t>(progress.out_pos))};
}

// The same for decoding straight into an output format.
// The output starts `shift` bytes past a 4-byte boundary.
Decoded decode_into(const Kernels& kernels, const Bytes& input, std::size_t in_pos, std::size_t out_size,
                    Source source, Target target, bool cut_last = true, std::size_t shift = 0) {
  const std::vector<std::uint8_t> in(input);
  Bytes out(guard + shift + out_size + guard, guard_byte);
  std::uint8_t* const start = out.data() + guard + shift;
  const RleProgress progress = kernels.decode_rle_into(in.data(), in_pos, in.size(), start, out_size, source, target,
                                                       cut_last);
  for (std::size_t i = 0; i < guard + shift; ++i) {
    EXPECT_EQ(out[i], guard_byte) << kernels.name << ": written before the output, at -" << guard + shift - i;
  }
  for (std::size_t i = 0; i < guard; ++i) {
    EXPECT_EQ(start[out_size + i], guard_byte) << kernels.name << ": written past the output, at +" << i;
  }
  EXPECT_LE(progress.out_pos, out_size);
  EXPECT_LE(progress.in_pos, in.size());
  return {progress, Bytes(start, start + progress.out_pos)};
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

// From a start inside the input, every variant agrees with the plain
// reference on progress and bytes.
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
    const Decoded reference = decode(variants()[0], input, 3, out_size, c.pixel_bytes);
    for (const Kernels& kernels : variants()) {
      const Decoded got = decode(kernels, input, 3, out_size, c.pixel_bytes);
      const std::string what = std::string(kernels.name) + ", output of " + std::to_string(out_size);
      ASSERT_EQ(got.progress.in_pos, reference.progress.in_pos) << what;
      ASSERT_EQ(got.progress.out_pos, reference.progress.out_pos) << what;
      ASSERT_EQ(got.written, reference.written) << what;
    }
  }
}

struct IntoPair {
  Source source;
  Target target;
  const char* name;
};

// Every pair that packets are decoded straight into.
const IntoPair into_pairs[] = {
    {Source::bgr24, Target::rgba, "bgr24 -> rgba"},   {Source::bgr24, Target::bgra, "bgr24 -> bgra"},
    {Source::bgr24, Target::rgb, "bgr24 -> rgb"},     {Source::bgr24, Target::bgr, "bgr24 -> bgr"},
    {Source::bgra32, Target::rgba, "bgra32 -> rgba"}, {Source::bgra32, Target::bgra, "bgra32 -> bgra"},
    {Source::bgrx32, Target::rgba, "bgrx32 -> rgba"}, {Source::bgrx32, Target::bgra, "bgrx32 -> bgra"},
};

// Packets decoded straight into an output format. The plain version gives,
// for an output of whole pixels, what decoding the packets as stored and
// then converting the pixels with the plain table gives, with the same
// progress; every set gives the plain version's progress and bytes for
// outputs that end anywhere, inside a pixel too, and with the last packet
// cut or left for later.
class RleIntoVariants : public testing::TestWithParam<StreamCase> {};

TEST_P(RleIntoVariants, DecodedIntoTheOutputFormatAsConverted) {
  const StreamCase& c = GetParam();
  std::mt19937 random(static_cast<unsigned>(c.pixel_bytes * 1000 + c.pixels + c.longest));
  Bytes input = {0xEE, 0xEE, 0xEE};
  const std::size_t more_pixels = c.cut < 0 ? static_cast<std::size_t>(-c.cut) : 0;
  const Bytes stream = packets(random, c.pixel_bytes, c.pixels + more_pixels, c.longest, c.runs);
  input.insert(input.end(), stream.begin(), stream.end());
  if (c.cut > 0) input.resize(input.size() - std::min<std::size_t>(input.size() - 3, static_cast<std::size_t>(c.cut)));
  const std::vector<Kernels> sets = variants();
  const Kernels& plain = sets[0];
  for (const IntoPair& pair : into_pairs) {
    if (targa::detail::pixels::source_bytes(pair.source) != c.pixel_bytes) continue;
    ASSERT_TRUE(targa::detail::packets::decodes_into(pair.source, pair.target)) << pair.name;
    const std::size_t out_bytes = targa::detail::pixels::target_bytes(pair.target);
    // As stored, then converted.
    const Decoded stored = decode(plain, input, 3, c.pixels * c.pixel_bytes, c.pixel_bytes);
    Bytes converted(stored.written.size() / c.pixel_bytes * out_bytes);
    plain.pixels.row(pair.source, pair.target)(stored.written.data(), converted.data(), stored.written.size() / c.pixel_bytes);
    const Decoded whole = decode_into(plain, input, 3, c.pixels * out_bytes, pair.source, pair.target);
    ASSERT_EQ(whole.progress.in_pos, stored.progress.in_pos) << pair.name;
    ASSERT_EQ(whole.written, converted) << pair.name;
    for (const std::size_t trim : {0, 1, 2, 5, 17, 100, 333, 511}) {
      if (trim >= c.pixels * out_bytes) continue;
      const std::size_t out_size = c.pixels * out_bytes - trim;
      for (const bool cut_last : {true, false}) {
        const Decoded reference = decode_into(plain, input, 3, out_size, pair.source, pair.target, cut_last);
        // Outputs off a 4-byte boundary too: a vector version may store
        // whole cache lines only where pixels start on one.
        for (const Kernels& kernels : sets) {
          for (const std::size_t shift : {0, 1, 2}) {
            const std::string what = std::string(kernels.name) + ", " + pair.name + ", output of " +
                                     std::to_string(out_size) + (cut_last ? ", last cut" : ", last left") +
                                     ", starting " + std::to_string(shift) + " bytes past a 4-byte boundary";
            const Decoded got = decode_into(kernels, input, 3, out_size, pair.source, pair.target, cut_last, shift);
            ASSERT_EQ(got.progress.in_pos, reference.progress.in_pos) << what;
            ASSERT_EQ(got.progress.out_pos, reference.progress.out_pos) << what;
            ASSERT_EQ(got.written, reference.written) << what;
          }
        }
      }
    }
  }
}

const StreamCase stream_cases[] = {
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
    StreamCase{"runs_only_of_4", 4, 1001, 128, -1000, 1.0}};

const auto case_name = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Streams, RleVariants, testing::ValuesIn(stream_cases), case_name);

// Only three- and four-byte pixels are decoded straight into an output format.
std::vector<StreamCase> three_and_four_byte_cases() {
  std::vector<StreamCase> cases;
  for (const StreamCase& c : stream_cases) {
    if (c.pixel_bytes == 3 || c.pixel_bytes == 4) cases.push_back(c);
  }
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Streams, RleIntoVariants, testing::ValuesIn(three_and_four_byte_cases()), case_name);

// A run fills the output to its last byte and no further: the output span
// is not a whole number of pixels, so the last pixel is cut.
TEST(RleEdges, RunFillStopsAtTheOutputsEnd) {
  const Bytes run_of_128 = {0xFF, 1, 2, 3, 4};
  for (const Kernels& kernels : variants()) {
    for (std::size_t out_size : {1u, 3u, 31u, 33u, 500u, 511u}) {
      for (std::size_t pixel_bytes : {1u, 3u, 4u}) {
        const Decoded got = decode(kernels, run_of_128, 0, out_size, pixel_bytes);
        const std::size_t expected = std::min<std::size_t>(out_size, 128 * pixel_bytes);
        ASSERT_EQ(got.progress.out_pos, expected) << kernels.name << ", " << pixel_bytes << " bytes a pixel";
        for (std::size_t i = 0; i < expected; ++i) ASSERT_EQ(got.written[i], 1 + i % pixel_bytes) << kernels.name;
      }
    }
  }
}

// A run-length file of `width` x `height` pixels of 3 bytes, or 4 with no
// alpha, stored top first or bottom first, from `pixel_data`.
Bytes run_length_file(int width, int height, std::size_t pixel_bytes, bool top_first, const Bytes& pixel_data) {
  Bytes file = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const int v : {width, height}) {
    file.push_back(static_cast<std::uint8_t>(v & 0xFF));
    file.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  file.push_back(static_cast<std::uint8_t>(pixel_bytes * 8));
  file.push_back(top_first ? 0x20 : 0);
  file.insert(file.end(), pixel_data.begin(), pixel_data.end());
  return file;
}

// Rows wide enough to be decoded straight into the caller's memory: with
// packets that run on across row ends and past the image's end, in both row
// orders, at a stride with bytes between the rows, the picture is the
// packets' pixels (decoded by the plain kernel, then put in the output's
// order by hand) and nothing between or past the rows is written; data
// that ends too soon is refused as decoding in bands refuses it, naming the
// same pixel count.
TEST(WideRows, DecodedInPlaceAsThePacketsSay) {
  std::mt19937 random(11);
  const Kernels plain = variants().front();
  // Some packets raw, whose rows are staged; runs only, whose rows after
  // the first staging buffer's go in place; and runs then some raw packets,
  // back from in place to staged. Tall enough for more than one staging
  // buffer of rows.
  struct Kind {
    std::size_t pixel_bytes;
    double runs_first, runs_then;  // shares of runs in the first and second half of the packets
  };
  for (const Kind& kind : {Kind{3, 0.6, 0.6}, Kind{3, 1.0, 1.0}, Kind{4, 0.6, 0.6}, Kind{4, 1.0, 1.0},
                           Kind{4, 1.0, 0.6}}) {
    const std::size_t pixel_bytes = kind.pixel_bytes;
    for (const int width : {257, 400}) {
      for (const bool top_first : {false, true}) {
        for (const targa_pixel_format format : {TARGA_FORMAT_RGBA, TARGA_FORMAT_BGR}) {
          const int height = 150;
          const std::size_t pixels = static_cast<std::size_t>(width) * height;
          Bytes data = packets(random, pixel_bytes, pixels / 2, 128, kind.runs_first);
          const Bytes then = packets(random, pixel_bytes, pixels / 2 + 40, 128, kind.runs_then);
          data.insert(data.end(), then.begin(), then.end());
          const Decoded stored = decode(plain, data, 0, pixels * pixel_bytes, pixel_bytes);
          ASSERT_EQ(stored.progress.out_pos, pixels * pixel_bytes);
          const std::size_t out_bytes = format == TARGA_FORMAT_RGBA ? 4 : 3;
          const std::size_t row_bytes = width * out_bytes;
          const std::size_t stride = row_bytes + 13;
          Bytes expected(stride * height, guard_byte);
          for (int y = 0; y < height; ++y) {
            const int file_row = top_first ? y : height - 1 - y;
            for (int x = 0; x < width; ++x) {
              const std::uint8_t* from = stored.written.data() + (std::size_t(file_row) * width + x) * pixel_bytes;
              std::uint8_t* to = expected.data() + y * stride + x * out_bytes;
              if (format == TARGA_FORMAT_RGBA) {
                const std::uint8_t rgba[4] = {from[2], from[1], from[0], 0xFF};
                std::copy(rgba, rgba + 4, to);
              } else {
                std::copy(from, from + 3, to);
              }
            }
          }
          const std::string name = std::to_string(pixel_bytes) + " bytes, " + std::to_string(width) + " wide, " +
                                   (top_first ? "top" : "bottom") + " first, format " + std::to_string(format) +
                                   ", runs " + std::to_string(kind.runs_first) + " then " +
                                   std::to_string(kind.runs_then);
          for (const std::size_t cut : {std::size_t{0}, data.size() / 3, data.size() - 45}) {
            const Bytes file = run_length_file(width, height, pixel_bytes, top_first,
                                               Bytes(data.begin(), data.end() - static_cast<std::ptrdiff_t>(cut)));
            targa_decoder* whole = targa_decoder_new();
            ASSERT_EQ(targa_decoder_set_memory(whole, file.data(), file.size()), TARGA_OK);
            Bytes got(stride * height + guard, guard_byte);
            const targa_result result = targa_decoder_decode(whole, format, got.data(), stride * height, stride);
            const std::string reason = targa_decoder_reason(whole);
            targa_decoder_free(whole);
            if (cut == 0) {
              ASSERT_EQ(result, TARGA_OK) << name << ": " << reason;
              for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i], expected[i]) << name << ", byte " << i;
              for (std::size_t i = 0; i < guard; ++i) ASSERT_EQ(got[expected.size() + i], guard_byte) << name;
              continue;
            }
            targa_decoder* bands = targa_decoder_new();
            ASSERT_EQ(targa_decoder_set_memory(bands, file.data(), file.size()), TARGA_OK);
            Bytes rows(row_bytes * 4);
            int first = 0, count = 0;
            targa_result band_result;
            do {
              band_result = targa_decoder_decode_rows(bands, format, rows.data(), row_bytes, 4, &first, &count);
            } while (band_result == TARGA_OK && count > 0);
            EXPECT_NE(result, TARGA_OK) << name << ", " << cut << " bytes cut";
            EXPECT_EQ(result, band_result) << name << ", " << cut << " bytes cut";
            EXPECT_EQ(reason, targa_decoder_reason(bands)) << name << ", " << cut << " bytes cut";
            targa_decoder_free(bands);
          }
        }
      }
    }
  }
}

// Row conversion in place, as TargaImage exchanges red and blue in the
// bytes it read: where a pair has one kernel from source to target, a
// vector kernel run over its own output would read pixels it has already
// written. Every pair of formats of one size, with every set, in place,
// gives the bytes that converting into other memory gives; the widths end
// inside a staging row's vectors and past one staging row.
TEST(ConvertInPlace, GivesWhatConvertingElsewhereGives) {
  const int three[] = {TARGA_FORMAT_RGB, TARGA_FORMAT_BGR};
  const int four[] = {TARGA_FORMAT_RGBA, TARGA_FORMAT_BGRA, TARGA_FORMAT_RGBA_PREMULTIPLIED,
                      TARGA_FORMAT_BGRA_PREMULTIPLIED};
  std::mt19937 random(7);
  std::uniform_int_distribution<unsigned> byte(0, 255);
  for (const Kernels& kernels : variants()) {
    for (const std::size_t bytes : {3u, 4u}) {
      for (const int from : bytes == 3 ? std::vector<int>(std::begin(three), std::end(three))
                                       : std::vector<int>(std::begin(four), std::end(four))) {
        for (const int to : bytes == 3 ? std::vector<int>(std::begin(three), std::end(three))
                                       : std::vector<int>(std::begin(four), std::end(four))) {
          for (const int width : {1, 5, 21, 67, 1024, 1100}) {
            const int rows = 3;
            Bytes source(static_cast<std::size_t>(width) * rows * bytes);
            for (std::uint8_t& b : source) b = static_cast<std::uint8_t>(byte(random));
            Bytes elsewhere(source.size());
            ASSERT_EQ(targa::detail::convert_rows(kernels.pixels, from, source.data(), 0, to, elsewhere.data(), 0,
                                                  width, rows),
                      targa::Result::ok);
            Bytes in_place = source;
            ASSERT_EQ(targa::detail::convert_rows(kernels.pixels, from, in_place.data(), 0, to, in_place.data(), 0,
                                                  width, rows),
                      targa::Result::ok);
            ASSERT_EQ(in_place, elsewhere) << kernels.name << ": " << from << " to " << to << ", " << width
                                           << " pixels a row";
          }
        }
      }
    }
  }
}

// The sets on offer are those the CPU's features allow, in order, so that
// every test above runs each vector path this CPU has: a CPU check that
// left one out would leave it untested here and unused by reads, and one
// that offered a set the CPU cannot run would crash them.
TEST(KernelChoice, EverySetTheCpuRunsIsOffered) {
  std::vector<std::string> expected = {"plain"};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    expected.push_back("avx2");
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi")) {
      expected.push_back("avx512");
    }
  }
#endif
  std::vector<std::string> offered;
  for (const Kernels& kernels : variants()) offered.push_back(kernels.name);
  EXPECT_EQ(offered, expected);
}

bool set_to_one(const char* variable) {
  const char* setting = std::getenv(variable);
  return setting != nullptr && std::string(setting) == "1";
}

// Loads use the fastest set the CPU runs; the AVX2 one when
// TARGA_FORCE_AVX2 is 1 and the CPU runs it; the plain one when
// TARGA_FORCE_PLAIN is 1, whatever else is set. Registered with ctest once
// more under each variable.
TEST(KernelChoice, BestIsTheFastestUnlessOneIsForced) {
  const std::vector<Kernels> sets = variants();
  ASSERT_FALSE(sets.empty());
  std::string expected = sets.back().name;
  if (set_to_one(targa::detail::force_plain_variable)) {
    expected = "plain";
  } else if (set_to_one(targa::detail::force_avx2_variable) && sets.size() >= 2) {
    expected = "avx2";
  }
  EXPECT_EQ(targa::detail::best_kernels().name, expected);
}

// Only TARGA_FORCE_PLAIN=1 forces the plain kernels and conversions: set to
// 0, it leaves the vector set in use. Registered with ctest once more with
// TARGA_FORCE_PLAIN=0, the only run in which it has something to check.
TEST(KernelChoice, ZeroDoesNotForcePlain) {
  const char* forced = std::getenv(targa::detail::force_plain_variable);
  if (forced == nullptr || std::string(forced) != "0") GTEST_SKIP() << "runs with TARGA_FORCE_PLAIN=0";
  if (variants().size() < 2) GTEST_SKIP() << "this CPU has no AVX2: only the plain set can be chosen";
  EXPECT_STREQ(targa::detail::best_kernels().name, variants().back().name);
}

}  // namespace
