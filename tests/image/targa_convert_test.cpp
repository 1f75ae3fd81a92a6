// The row conversions on their own. The plain reference is checked against
// pixels worked out by hand, so that a wrong shift or channel order in it
// shows; every set this CPU runs is then checked against the reference on
// random rows of every length up to a few vectors and some long ones, with
// guard bytes around the output that must come back untouched and the
// input at the very end of a block of exactly its size (or against a page
// that cannot be read), so that a vector loop that reaches too far shows.
#include "kernels.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Converters = targa::detail::Kernels;
using targa::detail::pixels::ConvertRow;
using targa::detail::pixels::expand5;
using targa::detail::pixels::Source;
using targa::detail::pixels::Target;

struct Pair {
  Source source;
  Target target;
  const char* name;
};

// Every pair of the table: those the readers made first, then the ones
// that bgra, bgr, grey from colour and colour from grey brought.
const Pair listed_pairs[] = {
    {Source::grey8, Target::grey, "grey8 -> grey"},
    {Source::grey8, Target::rgba, "grey8 -> rgba"},
    {Source::grey_alpha16, Target::grey_alpha, "grey_alpha16 -> grey_alpha"},
    {Source::grey_alpha16, Target::rgba, "grey_alpha16 -> rgba"},
    {Source::grey_x16, Target::grey, "grey_x16 -> grey"},
    {Source::grey_x16, Target::rgba, "grey_x16 -> rgba"},
    {Source::bgr555, Target::rgb, "bgr555 -> rgb"},
    {Source::bgr555, Target::rgba, "bgr555 -> rgba"},
    {Source::bgra5551, Target::rgba, "bgra5551 -> rgba"},
    {Source::bgr24, Target::rgb, "bgr24 -> rgb"},
    {Source::bgr24, Target::rgba, "bgr24 -> rgba"},
    {Source::bgra32, Target::rgba, "bgra32 -> rgba"},
    {Source::bgrx32, Target::rgb, "bgrx32 -> rgb"},
    {Source::bgrx32, Target::rgba, "bgrx32 -> rgba"},
    {Source::grey8, Target::grey_alpha, "grey8 -> grey_alpha"},
    {Source::grey8, Target::rgb, "grey8 -> rgb"},
    {Source::grey8, Target::bgra, "grey8 -> bgra"},
    {Source::grey8, Target::bgr, "grey8 -> bgr"},
    {Source::grey_alpha16, Target::grey, "grey_alpha16 -> grey"},
    {Source::grey_alpha16, Target::rgb, "grey_alpha16 -> rgb"},
    {Source::grey_alpha16, Target::bgra, "grey_alpha16 -> bgra"},
    {Source::grey_alpha16, Target::bgr, "grey_alpha16 -> bgr"},
    {Source::grey_x16, Target::grey_alpha, "grey_x16 -> grey_alpha"},
    {Source::grey_x16, Target::rgb, "grey_x16 -> rgb"},
    {Source::grey_x16, Target::bgra, "grey_x16 -> bgra"},
    {Source::grey_x16, Target::bgr, "grey_x16 -> bgr"},
    {Source::bgr555, Target::grey, "bgr555 -> grey"},
    {Source::bgr555, Target::grey_alpha, "bgr555 -> grey_alpha"},
    {Source::bgr555, Target::bgra, "bgr555 -> bgra"},
    {Source::bgr555, Target::bgr, "bgr555 -> bgr"},
    {Source::bgra5551, Target::grey, "bgra5551 -> grey"},
    {Source::bgra5551, Target::grey_alpha, "bgra5551 -> grey_alpha"},
    {Source::bgra5551, Target::rgb, "bgra5551 -> rgb"},
    {Source::bgra5551, Target::bgra, "bgra5551 -> bgra"},
    {Source::bgra5551, Target::bgr, "bgra5551 -> bgr"},
    {Source::bgr24, Target::grey, "bgr24 -> grey"},
    {Source::bgr24, Target::grey_alpha, "bgr24 -> grey_alpha"},
    {Source::bgr24, Target::bgra, "bgr24 -> bgra"},
    {Source::bgr24, Target::bgr, "bgr24 -> bgr"},
    {Source::bgra32, Target::grey, "bgra32 -> grey"},
    {Source::bgra32, Target::grey_alpha, "bgra32 -> grey_alpha"},
    {Source::bgra32, Target::rgb, "bgra32 -> rgb"},
    {Source::bgra32, Target::bgra, "bgra32 -> bgra"},
    {Source::bgra32, Target::bgr, "bgra32 -> bgr"},
    {Source::bgrx32, Target::grey, "bgrx32 -> grey"},
    {Source::bgrx32, Target::grey_alpha, "bgrx32 -> grey_alpha"},
    {Source::bgrx32, Target::bgra, "bgrx32 -> bgra"},
    {Source::bgrx32, Target::bgr, "bgrx32 -> bgr"},
};

const Converters& plain_set() {
  std::size_t count = 0;
  return targa::detail::all_kernels(count)[0];
}

std::vector<Converters> sets() {
  std::size_t count = 0;
  const Converters* all = targa::detail::all_kernels(count);
  return std::vector<Converters>(all, all + count);
}

// Every length up to a few of the widest vector steps, so that each loop
// runs zero, one and more times with every tail, and some long rows.
std::vector<std::size_t> row_lengths() {
  std::vector<std::size_t> counts;
  for (std::size_t count = 0; count <= 100; ++count) counts.push_back(count);
  for (std::size_t count : {1000, 1025, 2050, 4099}) counts.push_back(count);
  return counts;
}

Bytes random_bytes(std::mt19937& random, std::size_t size) {
  std::uniform_int_distribution<unsigned> byte(0, 255);
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(byte(random));
  return bytes;
}

// Where two rows first differ, as pixel and byte; empty if they are equal.
std::string first_difference(const Bytes& got, const Bytes& expected, std::size_t pixel_bytes) {
  if (got.size() != expected.size()) return "sizes differ";
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != expected[i]) {
      std::ostringstream out;
      out << "pixel " << i / pixel_bytes << " byte " << i % pixel_bytes << ": got " << int{got[i]} << ", expected "
          << int{expected[i]};
      return out.str();
    }
  }
  return {};
}

// A block of exactly `size` bytes holding `bytes`: reading past its end, or
// before its start, is a heap overflow that AddressSanitizer reports.
std::unique_ptr<std::uint8_t[]> exact_copy(const Bytes& bytes) {
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes.size()]);
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  return block;
}

// More than any vector store can reach past its row.
constexpr std::size_t guard = 64;

using Conversion = std::function<void(const std::uint8_t* in, std::uint8_t* out)>;

// Runs `convert` from an exact copy of `input` into out_size bytes inside a
// buffer whose every byte starts as `fill`, fails the test if a byte of the
// guards around the output changed, and returns the output.
Bytes convert_guarded(const Conversion& convert, const Bytes& input, std::size_t out_size, std::uint8_t fill) {
  const std::unique_ptr<std::uint8_t[]> in = exact_copy(input);
  Bytes buffer(guard + out_size + guard, fill);
  convert(in.get(), buffer.data() + guard);
  for (std::size_t i = 0; i < guard; ++i) {
    if (buffer[i] != fill) ADD_FAILURE() << "written before the output, at -" << guard - i;
    if (buffer[guard + out_size + i] != fill) ADD_FAILURE() << "written past the output, at +" << i;
  }
  return Bytes(buffer.begin() + guard, buffer.begin() + static_cast<std::ptrdiff_t>(guard + out_size));
}

// Converts with `convert` twice, into outputs filled with 0x00 and 0xFF, so
// that a byte it does not write shows as a difference from the reference
// whatever the byte should be; checks both against `expected`.
void expect_converts_to(const Conversion& convert, const Bytes& input, const Bytes& expected,
                        std::size_t pixel_bytes) {
  for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    const Bytes got = convert_guarded(convert, input, expected.size(), fill);
    EXPECT_EQ(first_difference(got, expected, pixel_bytes), "") << "output filled with " << int{fill} << " before";
  }
}

Conversion row_conversion(ConvertRow row, std::size_t count) {
  return [row, count](const std::uint8_t* in, std::uint8_t* out) { row(in, out, count); };
}

std::unique_ptr<std::uint8_t[]> random_map(std::mt19937& random, std::size_t entries) {
  return exact_copy(random_bytes(random, entries * 4));
}

TEST(Converters, EverySetMakesEveryPair) {
  for (const Converters& set : sets()) {
    SCOPED_TRACE(set.name);
    bool listed[targa::detail::pixels::source_count][targa::detail::pixels::target_count] = {};
    for (const Pair& pair : listed_pairs) {
      listed[static_cast<int>(pair.source)][static_cast<int>(pair.target)] = true;
      EXPECT_NE(set.pixels.row(pair.source, pair.target), nullptr) << pair.name;
    }
    for (int s = 0; s < targa::detail::pixels::source_count; ++s) {
      for (int t = 0; t < targa::detail::pixels::target_count; ++t) {
        EXPECT_TRUE(listed[s][t]) << "source " << s << " target " << t << " is missing from the test's list";
      }
    }
    EXPECT_NE(set.pixels.map8_rgba, nullptr);
    EXPECT_NE(set.pixels.map16_rgba, nullptr);
    for (std::size_t bytes = 1; bytes <= 4; ++bytes) {
      EXPECT_NE(set.pixels.map(1, bytes), nullptr) << bytes;
      EXPECT_NE(set.pixels.map(2, bytes), nullptr) << bytes;
    }
  }
}

TEST(Converters, Expand5RepeatsTheTopBits) {
  EXPECT_EQ(expand5(0), 0);
  EXPECT_EQ(expand5(1), 8);
  EXPECT_EQ(expand5(16), 132);
  EXPECT_EQ(expand5(31), 255);
  for (unsigned v = 0; v < 32; ++v) {
    const int exact = static_cast<int>(v * 255 / 31);
    EXPECT_LE(std::abs(expand5(v) - exact), 1) << v;
  }
}

// Pixels worked out by hand. Words are written low byte first, as in a
// file; (r, g, b) = (1, 2, 3) in 5 bits is 0x0443, and (16, 8, 31) 0x411F.
struct KnownPixels {
  Pair pair;
  Bytes in;
  Bytes out;
};

const KnownPixels known_pixels[] = {
    {listed_pairs[0], {0, 7, 255}, {0, 7, 255}},
    {listed_pairs[1], {7, 200}, {7, 7, 7, 255, 200, 200, 200, 255}},
    {listed_pairs[2], {7, 9, 200, 0}, {7, 9, 200, 0}},
    {listed_pairs[3], {7, 9, 200, 0}, {7, 7, 7, 9, 200, 200, 200, 0}},
    {listed_pairs[4], {7, 9, 200, 0}, {7, 200}},
    {listed_pairs[5], {7, 9, 200, 0}, {7, 7, 7, 255, 200, 200, 200, 255}},
    {listed_pairs[6],
     {0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x21, 0x04, 0x43, 0x04, 0x1F, 0x41, 0x00, 0x80},
     {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 8, 8, 8, 8, 16, 24, 132, 66, 255, 0, 0, 0}},
    {listed_pairs[7],
     {0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x21, 0x04, 0x43, 0x04, 0x1F, 0x41, 0x00, 0x80},
     {255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
      8,   8,   8,   255, 8,   16, 24, 255, 132, 66, 255, 255, 0, 0, 0, 255}},
    {listed_pairs[8],
     {0xFF, 0x7F, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x00, 0xFC, 0x43, 0x04, 0x43, 0x84},
     {255, 255, 255, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 8, 16, 24, 0, 8, 16, 24, 255}},
    {listed_pairs[9], {1, 2, 3, 40, 50, 60}, {3, 2, 1, 60, 50, 40}},
    {listed_pairs[10], {1, 2, 3, 40, 50, 60}, {3, 2, 1, 255, 60, 50, 40, 255}},
    {listed_pairs[11], {1, 2, 3, 4, 40, 50, 60, 0}, {3, 2, 1, 4, 60, 50, 40, 0}},
    {listed_pairs[12], {1, 2, 3, 4, 40, 50, 60, 0}, {3, 2, 1, 60, 50, 40}},
    {listed_pairs[13], {1, 2, 3, 4, 40, 50, 60, 0}, {3, 2, 1, 255, 60, 50, 40, 255}},
    // Pillow's luma: blue, green, red alone, white, and red 60 green 50 blue 40.
    {{Source::bgr24, Target::grey, "bgr24 -> grey"},
     {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 40, 50, 60},
     {76, 150, 29, 255, 52}},
    {{Source::bgra32, Target::grey_alpha, "bgra32 -> grey_alpha"},
     {0, 0, 255, 7, 255, 255, 255, 0, 40, 50, 60, 200},
     {76, 7, 255, 0, 52, 200}},
    {{Source::bgrx32, Target::grey_alpha, "bgrx32 -> grey_alpha"}, {0, 0, 255, 7, 40, 50, 60, 0}, {76, 255, 52, 255}},
    // Red 31 alone, with the top bit set and clear; (1, 2, 3) in 5 bits.
    {{Source::bgra5551, Target::grey_alpha, "bgra5551 -> grey_alpha"},
     {0x00, 0xFC, 0x00, 0x7C, 0x43, 0x04},
     {76, 255, 76, 0, 15, 0}},
    {{Source::bgr555, Target::grey, "bgr555 -> grey"}, {0x00, 0xFC, 0x43, 0x04}, {76, 15}},
    {{Source::bgr555, Target::bgra, "bgr555 -> bgra"}, {0x43, 0x04, 0x43, 0x84}, {24, 16, 8, 255, 24, 16, 8, 255}},
    {{Source::bgra5551, Target::bgra, "bgra5551 -> bgra"}, {0x43, 0x04, 0x43, 0x84}, {24, 16, 8, 0, 24, 16, 8, 255}},
    {{Source::bgr555, Target::bgr, "bgr555 -> bgr"}, {0x43, 0x04, 0x1F, 0x00}, {24, 16, 8, 255, 0, 0}},
    {{Source::bgr24, Target::bgra, "bgr24 -> bgra"}, {1, 2, 3, 40, 50, 60}, {1, 2, 3, 255, 40, 50, 60, 255}},
    {{Source::bgr24, Target::bgr, "bgr24 -> bgr"}, {1, 2, 3, 40, 50, 60}, {1, 2, 3, 40, 50, 60}},
    {{Source::bgra32, Target::bgra, "bgra32 -> bgra"}, {1, 2, 3, 4, 40, 50, 60, 0}, {1, 2, 3, 4, 40, 50, 60, 0}},
    {{Source::bgra32, Target::bgr, "bgra32 -> bgr"}, {1, 2, 3, 4, 40, 50, 60, 0}, {1, 2, 3, 40, 50, 60}},
    {{Source::bgrx32, Target::bgra, "bgrx32 -> bgra"}, {1, 2, 3, 4, 40, 50, 60, 0}, {1, 2, 3, 255, 40, 50, 60, 255}},
    {{Source::bgrx32, Target::bgr, "bgrx32 -> bgr"}, {1, 2, 3, 4, 40, 50, 60, 0}, {1, 2, 3, 40, 50, 60}},
    {{Source::bgra32, Target::rgb, "bgra32 -> rgb"}, {1, 2, 3, 4}, {3, 2, 1}},
    {{Source::grey8, Target::rgb, "grey8 -> rgb"}, {7, 200}, {7, 7, 7, 200, 200, 200}},
    {{Source::grey8, Target::bgr, "grey8 -> bgr"}, {7, 200}, {7, 7, 7, 200, 200, 200}},
    {{Source::grey8, Target::grey_alpha, "grey8 -> grey_alpha"}, {7, 200}, {7, 255, 200, 255}},
    {{Source::grey8, Target::bgra, "grey8 -> bgra"}, {7}, {7, 7, 7, 255}},
    {{Source::grey_alpha16, Target::grey, "grey_alpha16 -> grey"}, {7, 9, 200, 0}, {7, 200}},
    {{Source::grey_alpha16, Target::bgra, "grey_alpha16 -> bgra"}, {7, 9}, {7, 7, 7, 9}},
    {{Source::grey_alpha16, Target::rgb, "grey_alpha16 -> rgb"}, {7, 9}, {7, 7, 7}},
    {{Source::grey_x16, Target::grey_alpha, "grey_x16 -> grey_alpha"}, {7, 9, 200, 0}, {7, 255, 200, 255}},
    {{Source::grey_x16, Target::bgr, "grey_x16 -> bgr"}, {7, 9}, {7, 7, 7}},
};

Bytes repeated(const Bytes& bytes, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// On the plain reference first of all, and on the other sets too, the
// pixels once and repeated into a row long enough for the vector loops.
TEST(Converters, KnownPixels) {
  for (const Converters& set : sets()) {
    for (const KnownPixels& known : known_pixels) {
      SCOPED_TRACE(std::string(set.name) + ": " + known.pair.name);
      const std::size_t in_bytes = source_bytes(known.pair.source);
      const std::size_t out_bytes = target_bytes(known.pair.target);
      ASSERT_EQ(known.in.size() % in_bytes, 0u);
      const std::size_t pixels = known.in.size() / in_bytes;
      ASSERT_EQ(known.out.size(), pixels * out_bytes);
      const ConvertRow row = set.pixels.row(known.pair.source, known.pair.target);
      ASSERT_NE(row, nullptr);
      for (const std::size_t times : {1, 70}) {
        expect_converts_to(row_conversion(row, pixels * times), repeated(known.in, times), repeated(known.out, times),
                           out_bytes);
      }
    }
  }
}

TEST(Converters, EverySetAgreesWithThePlainOne) {
  const Converters& plain = plain_set();
  std::mt19937 random(20240611);
  for (const Pair& pair : listed_pairs) {
    const std::size_t in_bytes = source_bytes(pair.source);
    const std::size_t out_bytes = target_bytes(pair.target);
    for (const std::size_t count : row_lengths()) {
      const Bytes input = random_bytes(random, count * in_bytes);
      const Bytes expected = convert_guarded(row_conversion(plain.pixels.row(pair.source, pair.target), count), input,
                                             count * out_bytes, 0x5A);
      for (const Converters& set : sets()) {
        SCOPED_TRACE(std::string(set.name) + ": " + pair.name + ", " + std::to_string(count) + " pixels");
        ASSERT_NE(set.pixels.row(pair.source, pair.target), nullptr);
        expect_converts_to(row_conversion(set.pixels.row(pair.source, pair.target), count), input, expected, out_bytes);
      }
    }
  }
}

// Each map is a block of exactly its size, so that a lookup outside it is
// caught too.
TEST(Converters, MapLookupsAgreeWithThePlainOne) {
  const Converters& plain = plain_set();
  std::mt19937 random(7);
  const auto map8 = random_map(random, 256);
  const auto map16 = random_map(random, 65536);
  for (const std::size_t count : row_lengths()) {
    for (const std::size_t index_bytes : {1, 2}) {
      const Bytes input = random_bytes(random, count * index_bytes);
      const std::uint8_t* map = index_bytes == 1 ? map8.get() : map16.get();
      const auto lookup = [&](targa::detail::pixels::MapRow row) -> Conversion {
        return [row, count, map](const std::uint8_t* in, std::uint8_t* out) { row(in, out, count, map); };
      };
      const auto pick = [&](const Converters& set) { return index_bytes == 1 ? set.pixels.map8_rgba : set.pixels.map16_rgba; };
      const Bytes expected = convert_guarded(lookup(pick(plain)), input, count * 4, 0x5A);
      for (const Converters& set : sets()) {
        SCOPED_TRACE(std::string(set.name) + ": map" + std::to_string(index_bytes * 8) + ", " +
                     std::to_string(count) + " pixels");
        expect_converts_to(lookup(pick(set)), input, expected, 4);
      }
      // The same map as byte planes, made once, as the rows stage makes
      // them, in a block of exactly their size; the indices cover both
      // halves of each plane and both registers of each half.
      if (index_bytes == 1) {
        Bytes planes(targa::detail::pixels::map_planes_bytes);
        targa::detail::pixels::make_map_planes(map, planes.data());
        const std::unique_ptr<std::uint8_t[]> held = exact_copy(planes);
        // And as a table of index pairs, for odd and even counts alike.
        Bytes pairs(targa::detail::pixels::map_pairs_bytes);
        targa::detail::pixels::make_map_pairs(map, pairs.data());
        const std::unique_ptr<std::uint8_t[]> held_pairs = exact_copy(pairs);
        for (const Converters& set : sets()) {
          const std::pair<const char*, targa::detail::pixels::MapRow> rows[] = {
              {"planes", set.pixels.map8_planes4}, {"pairs", set.pixels.map8_pairs4}};
          for (const auto& named : rows) {
            const char* const what = named.first;
            const targa::detail::pixels::MapRow row = named.second;
            if (row == nullptr) continue;
            SCOPED_TRACE(std::string(set.name) + ": map8 from " + what + ", " + std::to_string(count) + " pixels");
            const std::uint8_t* from = std::string(what) == "planes" ? held.get() : held_pairs.get();
            expect_converts_to([row, count, from](const std::uint8_t* in, std::uint8_t* out) { row(in, out, count, from); },
                               input, expected, 4);
          }
        }
      }
      // Entries of 1 to 3 bytes, held 1, 2 and 4 bytes apart: the first
      // bytes of the entry each index names, worked out here.
      for (const std::size_t entry_bytes : {1, 2, 3}) {
        const std::size_t held = entry_bytes == 3 ? 4 : entry_bytes;
        Bytes by_hand;
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t index = index_bytes == 1 ? input[i] : input[i * 2] | input[i * 2 + 1] << 8;
          by_hand.insert(by_hand.end(), map + index * held, map + index * held + entry_bytes);
        }
        for (const Converters& set : sets()) {
          SCOPED_TRACE(std::string(set.name) + ": map" + std::to_string(index_bytes * 8) + " to " +
                       std::to_string(entry_bytes) + " bytes, " + std::to_string(count) + " pixels");
          expect_converts_to(lookup(set.pixels.map(index_bytes, entry_bytes)), input, by_hand, entry_bytes);
        }
      }
    }
  }
}

TEST(Converters, MapLookupsTakeTheIndexedEntry) {
  Bytes map(65536 * 4);
  for (std::size_t i = 0; i < 65536; ++i) {
    map[i * 4 + 0] = static_cast<std::uint8_t>(i);
    map[i * 4 + 1] = static_cast<std::uint8_t>(i >> 8);
    map[i * 4 + 2] = static_cast<std::uint8_t>(i * 7);
    map[i * 4 + 3] = static_cast<std::uint8_t>(255 - i);
  }
  const Bytes indices8 = {0, 1, 128, 255};
  const Bytes expected8 = {0, 0, 0, 255, 1, 0, 7, 254, 128, 0, 128, 127, 255, 0, 249, 0};
  const Bytes indices16 = {0x01, 0x00, 0x00, 0x01, 0x34, 0x12, 0xFF, 0xFF};
  const Bytes expected16 = {1, 0, 7, 254, 0, 1, 0, 255, 0x34, 0x12, 0x6C, 0xCB, 255, 255, 249, 0};
  const std::unique_ptr<std::uint8_t[]> map16 = exact_copy(map);
  const std::unique_ptr<std::uint8_t[]> map8 = exact_copy(Bytes(map.begin(), map.begin() + 256 * 4));
  for (const Converters& set : sets()) {
    SCOPED_TRACE(set.name);
    expect_converts_to([&](const std::uint8_t* in, std::uint8_t* out) { set.pixels.map8_rgba(in, out, 4, map8.get()); },
                       indices8, expected8, 4);
    expect_converts_to([&](const std::uint8_t* in, std::uint8_t* out) { set.pixels.map16_rgba(in, out, 4, map16.get()); },
                       indices16, expected16, 4);
  }
}

// Pages that cannot be read on both sides of a row's input, which lies
// against one or the other: a read outside it stops the test in any build,
// not only under AddressSanitizer.
class FencedInput {
 public:
  explicit FencedInput(std::size_t size) : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    inside_ = (size + page_ - 1) / page_ * page_;
    if (inside_ == 0) inside_ = page_;
    length_ = page_ + inside_ + page_;
    void* mapped = mmap(nullptr, length_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(mapped);
    if (mprotect(base_ + page_, inside_, PROT_READ | PROT_WRITE) != 0) {
      munmap(base_, length_);
      base_ = nullptr;
    }
  }
  ~FencedInput() {
    if (base_ != nullptr) munmap(base_, length_);
  }
  FencedInput(const FencedInput&) = delete;
  FencedInput& operator=(const FencedInput&) = delete;

  bool ok() const { return base_ != nullptr; }
  // Where `bytes` go to start right after the first fence, or to end right
  // before the second.
  std::uint8_t* against_start() const { return base_ + page_; }
  std::uint8_t* against_end(std::size_t bytes) const { return base_ + page_ + inside_ - bytes; }

 private:
  std::size_t page_;
  std::size_t inside_ = 0;
  std::size_t length_ = 0;
  std::uint8_t* base_ = nullptr;
};

TEST(Converters, NoSetReadsOutsideTheInput) {
  std::mt19937 random(99);
  for (const std::size_t count : row_lengths()) {
    for (const Converters& set : sets()) {
      for (const Pair& pair : listed_pairs) {
        SCOPED_TRACE(std::string(set.name) + ": " + pair.name + ", " + std::to_string(count) + " pixels");
        ASSERT_NE(set.pixels.row(pair.source, pair.target), nullptr);
        const std::size_t in_size = count * source_bytes(pair.source);
        const FencedInput fenced(in_size);
        ASSERT_TRUE(fenced.ok());
        const Bytes input = random_bytes(random, in_size);
        Bytes out(count * target_bytes(pair.target));
        for (std::uint8_t* in : {fenced.against_start(), fenced.against_end(in_size)}) {
          if (in_size != 0) std::memcpy(in, input.data(), in_size);
          set.pixels.row(pair.source, pair.target)(in, out.data(), count);
        }
      }
      const FencedInput fenced8(count), fenced16(count * 2);
      ASSERT_TRUE(fenced8.ok() && fenced16.ok());
      const std::unique_ptr<std::uint8_t[]> map(new std::uint8_t[65536 * 8]());
      Bytes out(count * 4);
      set.pixels.map8_rgba(fenced8.against_end(count), out.data(), count, map.get());
      set.pixels.map16_rgba(fenced16.against_end(count * 2), out.data(), count, map.get());
      for (const targa::detail::pixels::MapRow row : {set.pixels.map8_planes4, set.pixels.map8_pairs4}) {
        if (row == nullptr) continue;
        row(fenced8.against_end(count), out.data(), count, map.get());
        row(fenced8.against_start(), out.data(), count, map.get());
      }
    }
  }
}

}  // namespace
