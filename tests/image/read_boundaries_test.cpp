// Tests of the decoder and TargaImage at the edges of what they take in:
// colour maps that reach past the values an 8-bit index can have, maps of
// 15-bit entries, caller's memory whose size cannot be worked out without
// wrapping, the Targa 2.0 rules for alpha, input larger than the pieces it
// is read in, and files that are just long enough or just too large. Each
// file is built byte by byte, with the picture it holds worked out beside it.
#include <targa/decoder.h>
#include <targa/image.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "decoding.h"
#include "targa_bytes.h"

namespace {

using targa::PixelFormat;
using targa::Result;
using targa_test::Ask;
using targa_test::Bytes;
using targa_test::Decoded;
using targa_test::describe;
using targa_test::Header;
using targa_test::targa;

Header header(const std::function<void(Header&)>& change) {
  Header h;
  change(h);
  return h;
}

// A file read from memory and from a file of the same bytes: the two inputs
// take different paths through the reader.
enum class Source { memory, file };

const char* source_name(Source source) { return source == Source::memory ? "memory" : "file"; }

Decoded decode_from(Source source, const Bytes& file, const std::string& name, const Ask& ask = {}) {
  if (source == Source::memory) return targa_test::decode(file, ask);
  return targa_test::decode_file(targa_test::write_file(name + ".tga", file), ask);
}

// ---------------------------------------------------------------------------
// Colour maps that start at entry 256 or later, or run past entry 255, with
// 8-bit indices: the indices the map covers give its entries' colours, every
// other index opaque black, and nothing is written past the 256 values an
// index can have (which AddressSanitizer would report).

// Map entry k is stored as blue 10 + k, green 100 + k, red 200 + k.
Bytes map_entries(int count) {
  Bytes map;
  for (int k = 0; k < count; ++k) {
    map.insert(map.end(), {static_cast<std::uint8_t>(10 + k), static_cast<std::uint8_t>(100 + k),
                           static_cast<std::uint8_t>(200 + k)});
  }
  return map;
}

Bytes entry_rgba(int k) {
  return {static_cast<std::uint8_t>(200 + k), static_cast<std::uint8_t>(100 + k), static_cast<std::uint8_t>(10 + k),
          255};
}

const Bytes black = {0, 0, 0, 255};

struct FarMapCase {
  const char* name;
  std::uint16_t start;
  std::uint16_t length;
  Bytes indices;  // a row of four
  std::vector<Bytes> expected;
};

std::ostream& operator<<(std::ostream& out, const FarMapCase& c) { return out << c.name; }

class MapPastIndices : public testing::TestWithParam<FarMapCase> {};

TEST_P(MapPastIndices, CoveredIndicesGiveTheirEntriesAndTheRestBlack) {
  const FarMapCase& c = GetParam();
  Bytes expected;
  for (const Bytes& pixel : c.expected) expected.insert(expected.end(), pixel.begin(), pixel.end());
  for (const std::uint8_t type : {1, 9}) {
    const Header h = header([&](Header& f) {
      f.colour_map_type = 1;
      f.image_type = type;
      f.colour_map_start = c.start;
      f.colour_map_length = c.length;
      f.colour_map_bits = 24;
      f.width = 4;
      f.height = 1;
      f.bits_per_pixel = 8;
      f.descriptor = 0x20;
    });
    Bytes pixels = c.indices;
    if (type == 9) pixels.insert(pixels.begin(), 0x03);  // one raw packet of the four
    const Bytes file = targa(h, {map_entries(c.length), pixels});
    const Decoded image = targa_test::decode(file);
    ASSERT_TRUE(image.ok()) << "type " << int{type} << ": " << describe(image);
    EXPECT_EQ(image.pixels, expected) << "type " << int{type};
  }
}

INSTANTIATE_TEST_SUITE_P(
    Maps, MapPastIndices,
    testing::Values(
        FarMapCase{"starts_at_256", 256, 3, {0, 1, 2, 255}, {black, black, black, black}},
        FarMapCase{"starts_at_300", 300, 2, {0, 44, 45, 255}, {black, black, black, black}},
        FarMapCase{"starts_at_65535", 65535, 1, {0, 255, 128, 1}, {black, black, black, black}},
        // Entries 250 to 259: the first six are indices 250 to 255.
        FarMapCase{"runs_past_255", 250, 10, {249, 250, 255, 0}, {black, entry_rgba(0), entry_rgba(5), black}},
        FarMapCase{"last_entry_is_255", 255, 2, {255, 254, 0, 255}, {entry_rgba(0), black, black, entry_rgba(0)}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Colour-map entries of 15 bits, X RRRRR GGGGG BBBBB: each channel widened
// as (v << 3) | (v >> 2), and opaque whatever the top bit holds, even with
// an alpha bit in the descriptor (which describes the indices).

struct FifteenBitEntry {
  std::uint16_t word;
  Bytes rgba;
};

// Worked out by hand: 1 -> 8 | 0 = 8, 5 -> 40 | 1 = 41, 10 -> 80 | 2 = 82,
// 16 -> 128 | 4 = 132, 21 -> 168 | 5 = 173, 31 -> 248 | 7 = 255.
const FifteenBitEntry fifteen_bit_entries[] = {
    {0x7C00, {255, 0, 0, 255}},    // 0 11111 00000 00000: red 31
    {0x861F, {8, 132, 255, 255}},  // 1 00001 10000 11111: red 1, green 16, blue 31, top bit set
    {0x5545, {173, 82, 41, 255}},  // 0 10101 01010 00101: red 21, green 10, blue 5
    {0x83E1, {0, 255, 8, 255}},    // 1 00000 11111 00001: green 31, blue 1, top bit set
};

TEST(FifteenBitMap, WidensEachChannelAndIsOpaque) {
  Bytes map;
  for (const FifteenBitEntry& entry : fifteen_bit_entries) {
    map.push_back(static_cast<std::uint8_t>(entry.word & 0xFF));
    map.push_back(static_cast<std::uint8_t>(entry.word >> 8));
  }
  const Bytes order = {2, 0, 3, 1};
  Bytes expected;
  for (const std::uint8_t index : order) {
    expected.insert(expected.end(), fifteen_bit_entries[index].rgba.begin(), fifteen_bit_entries[index].rgba.end());
  }
  // 8-bit indices, and 16-bit ones, which are always looked up.
  for (const std::uint8_t index_bits : {8, 16}) {
    const Header h = header([&](Header& f) {
      f.colour_map_type = 1;
      f.image_type = 1;
      f.colour_map_length = 4;
      f.colour_map_bits = 15;
      f.width = 4;
      f.height = 1;
      f.bits_per_pixel = index_bits;
      f.descriptor = 0x21;  // top-left, one alpha bit
    });
    Bytes indices;
    for (const std::uint8_t index : order) {
      indices.push_back(index);
      if (index_bits == 16) indices.push_back(0);
    }
    const Bytes file = targa(h, {map, indices});
    const Decoded image = targa_test::decode(file);
    ASSERT_TRUE(image.ok()) << index_bits << "-bit indices: " << describe(image);
    EXPECT_EQ(image.pixels, expected) << index_bits << "-bit indices";

    // In the file's own format 8-bit indices stay indices, and the map's
    // first entries are the same colours; 16-bit ones are looked up.
    const Decoded own = targa_test::decode(file, targa_test::own_format());
    ASSERT_TRUE(own.ok()) << describe(own);
    EXPECT_EQ(targa_test::as_rgba_top_first(own), expected) << index_bits << "-bit indices";
    if (index_bits == 16) {
      EXPECT_NE(own.format, PixelFormat::indexed);
      continue;
    }
    ASSERT_EQ(own.format, PixelFormat::indexed);
    EXPECT_EQ(own.pixels, order);
    ASSERT_EQ(own.colour_map.size(), 1024u);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(Bytes(own.colour_map.begin() + k * 4, own.colour_map.begin() + k * 4 + 4), fifteen_bit_entries[k].rgba)
          << "entry " << k;
    }
  }
}

// ---------------------------------------------------------------------------
// The decoder refuses memory that it cannot work out the end of without
// wrapping round, and a colour map given as a size with no memory, before
// it writes anything.

// 2 x 3 indices, top row first, whose run-length data ends after that
// row, so that memory taken by mistake is never written past the first
// row: the decode would then fail on the data instead.
Bytes first_row_only_file() {
  const Header h = header([](Header& f) {
    f.colour_map_type = 1;
    f.image_type = 9;
    f.colour_map_length = 2;
    f.colour_map_bits = 24;
    f.width = 2;
    f.height = 3;
    f.bits_per_pixel = 8;
    f.descriptor = 0x20;
  });
  return targa(h, {map_entries(2), {0x81, 1}});
}

// Makes the call on a decoder over the file in memory and over it as a
// file, and expects a refusal for bad arguments that leaves the memory as
// it was.
void expect_refused(const std::function<Result(targa::Decoder&)>& call, const Bytes& memory,
                    const std::string& what) {
  const Bytes file = first_row_only_file();
  const std::string path = targa_test::write_file("output_arguments.tga", file);
  const Bytes before = memory;
  for (const Source source : {Source::memory, Source::file}) {
    targa::Decoder decoder;
    ASSERT_EQ(source == Source::memory ? decoder.set_memory(file.data(), file.size()) : decoder.set_file(path.c_str()),
              Result::ok);
    const Result result = call(decoder);
    EXPECT_EQ(result, Result::bad_arguments)
        << what << ", from " << source_name(source) << ": " << describe(result, decoder.reason());
    EXPECT_EQ(memory, before) << what << ": written before the refusal";
  }
}

TEST(OutputArguments, StridesWhoseEndWrapsAreRefused) {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
  constexpr std::size_t half = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);
  const struct {
    const char* name;
    std::size_t stride;
  } cases[] = {
      // Rows 1 and 2 start stride and 2 * stride bytes on: 2 * 2^63 wraps to 0.
      {"stride_of_2_to_the_63", half},
      // 2 * (2^63 - 1) + the row's 2 bytes wraps to 0 in the addition alone.
      {"stride_whose_end_wraps", half - 1},
      {"largest_stride", most},
  };
  for (const auto& c : cases) {
    Bytes pixels(64, 0xA5);
    for (const PixelFormat format : {PixelFormat::indexed, PixelFormat::grey_alpha}) {
      expect_refused([&](targa::Decoder& d) { return d.decode(format, pixels.data(), pixels.size(), c.stride); },
                     pixels, std::string(c.name) + ", " + targa::pixel_format_name(format));
    }
  }
}

TEST(OutputArguments, ColourMapSizeWithoutMemoryIsRefused) {
  expect_refused([](targa::Decoder& d) { return d.colour_map(PixelFormat::rgba, nullptr, 1024); }, {},
                 "no colour map");
}

// ---------------------------------------------------------------------------
// Alpha in a 32-bit file: a Targa 2.0 extension area decides, where the
// file has a whole one, and otherwise the descriptor's alpha bits. In each
// case the two would give different alpha, so the one that decided shows.

// An extension area of the given size field and attribute type, padded to
// 495 bytes or cut to `bytes`.
Bytes extension_area(std::uint16_t size_field, std::uint8_t attribute_type, std::size_t bytes = 495) {
  Bytes area(495, 0);
  area[0] = static_cast<std::uint8_t>(size_field & 0xFF);
  area[1] = static_cast<std::uint8_t>(size_field >> 8);
  area[494] = attribute_type;
  area.resize(bytes);
  return area;
}

// The 26-byte footer: the extension area's offset, no developer directory,
// and the signature with its terminating zero byte.
Bytes footer(std::uint32_t extension_offset) {
  Bytes out = {static_cast<std::uint8_t>(extension_offset), static_cast<std::uint8_t>(extension_offset >> 8),
               static_cast<std::uint8_t>(extension_offset >> 16), static_cast<std::uint8_t>(extension_offset >> 24),
               0, 0, 0, 0};
  for (const char ch : "TRUEVISION-XFILE.") out.push_back(static_cast<std::uint8_t>(ch));  // and its zero byte
  return out;
}

// Two pixels of alpha 9 and 0, then `tail`.
Bytes alpha_file(std::uint8_t descriptor, const Bytes& tail) {
  const Header h = header([&](Header& f) {
    f.width = 2;
    f.height = 1;
    f.bits_per_pixel = 32;
    f.descriptor = descriptor;
  });
  return targa(h, {{1, 2, 3, 9, 4, 5, 6, 0}, tail});
}

constexpr std::size_t pixels_end = 18 + 8;

// The extension area just after the pixels, then the footer.
Bytes with_extension(std::uint8_t descriptor, const Bytes& area) {
  Bytes tail = area;
  const Bytes end = footer(pixels_end);
  tail.insert(tail.end(), end.begin(), end.end());
  return alpha_file(descriptor, tail);
}

struct AlphaCase {
  const char* name;
  Bytes file;
  bool alpha_kept;
  int attribute_type;  // as the decoder's info reports it: -1 where the extension area is not taken
};

std::ostream& operator<<(std::ostream& out, const AlphaCase& c) { return out << c.name; }

class AlphaRules : public testing::TestWithParam<AlphaCase> {};

TEST_P(AlphaRules, AreDecidedByTheRightField) {
  const AlphaCase& c = GetParam();
  const Decoded image = targa_test::decode(c.file);
  ASSERT_TRUE(image.ok()) << describe(image);
  const Bytes expected = c.alpha_kept ? Bytes{3, 2, 1, 9, 6, 5, 4, 0} : Bytes{3, 2, 1, 255, 6, 5, 4, 255};
  EXPECT_EQ(image.pixels, expected);
  EXPECT_EQ(image.info.attribute_type, c.attribute_type);
  EXPECT_EQ(image.info.alpha, c.alpha_kept ? TARGA_ALPHA_STRAIGHT : TARGA_ALPHA_NONE);
  EXPECT_EQ(image.info.pixel_format(), c.alpha_kept ? PixelFormat::rgba : PixelFormat::rgb);
}

Bytes signature_without_its_zero(std::uint8_t descriptor) {
  Bytes file = with_extension(descriptor, extension_area(495, 3));
  file.back() = ' ';
  return file;
}

Bytes signature_cut_before_its_zero(std::uint8_t descriptor) {
  Bytes file = with_extension(descriptor, extension_area(495, 3));
  file.pop_back();
  return file;
}

// An extension area at offset 256 that is one byte short, so that the
// footer's first byte, the offset's low byte, 0, is where its attribute
// type would be: "no alpha", were it read.
Bytes extension_into_the_footer() {
  Bytes tail(256 - pixels_end, 0xEE);
  const Bytes area = extension_area(495, 2, 494);
  tail.insert(tail.end(), area.begin(), area.end());
  const Bytes end = footer(256);
  tail.insert(tail.end(), end.begin(), end.end());
  return alpha_file(0x28, tail);
}

INSTANTIATE_TEST_SUITE_P(
    Extension, AlphaRules,
    testing::Values(
        // Whole extension areas, which decide.
        AlphaCase{"attribute_3_over_no_alpha_bits", with_extension(0x20, extension_area(495, 3)), true, 3},
        AlphaCase{"attribute_2_over_alpha_bits", with_extension(0x28, extension_area(495, 2)), false, 2},
        AlphaCase{"attribute_0_over_alpha_bits", with_extension(0x28, extension_area(495, 0)), false, 0},
        // No footer, or an extension area that does not hold together: the
        // descriptor decides.
        AlphaCase{"signature_without_its_zero", signature_without_its_zero(0x20), false, -1},
        AlphaCase{"signature_cut_before_its_zero", signature_cut_before_its_zero(0x20), false, -1},
        AlphaCase{"extension_area_into_the_footer", extension_into_the_footer(), true, -1},
        AlphaCase{"attribute_5", with_extension(0x28, extension_area(495, 5)), true, -1},
        AlphaCase{"size_field_0", with_extension(0x20, extension_area(0, 3)), false, -1},
        AlphaCase{"size_field_496", with_extension(0x28, extension_area(496, 2)), true, -1},
        AlphaCase{"size_field_494", with_extension(0x20, extension_area(494, 3)), false, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Input larger than the reader takes at a time.

// A pipe has no size; 512 KiB of it, twice the first buffer that reading
// it to its end starts with, come through whole. It is read as standard
// input, as a program in a pipeline would read it.
TEST(LargeInput, PipeOfMoreThanAPiece) {
  const int width = 512, height = 256;
  const Header h = header([&](Header& f) {
    f.width = width;
    f.height = height;
    f.bits_per_pixel = 32;
    f.descriptor = 0x28;  // top-left, 8 alpha bits
  });
  Bytes stored, expected;
  for (int i = 0; i < width * height; ++i) {
    const auto b = static_cast<std::uint8_t>(i), g = static_cast<std::uint8_t>(i >> 8),
               r = static_cast<std::uint8_t>(i * 29 >> 4), a = static_cast<std::uint8_t>(i * 3 + 1);
    stored.insert(stored.end(), {b, g, r, a});
    expected.insert(expected.end(), {r, g, b, a});
  }
  const Bytes file = targa(h, {stored});
  ASSERT_GT(file.size(), std::size_t{512} << 10);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(ends[0]);
    std::size_t written = 0;
    while (written < file.size()) {
      const ssize_t got = write(ends[1], file.data() + written, file.size() - written);
      if (got <= 0) _exit(1);
      written += static_cast<std::size_t>(got);
    }
    _exit(0);
  }
  close(ends[1]);
  const int saved_input = dup(0);
  ASSERT_GE(saved_input, 0);
  ASSERT_EQ(dup2(ends[0], 0), 0);
  close(ends[0]);
  const Decoded image = targa_test::decode_file("/dev/stdin");
  // Standard input goes back before anything can fail; closing the pipe's
  // end lets a writer still blocked on it end.
  dup2(saved_input, 0);
  close(saved_input);
  int exit_status = 0;
  ASSERT_EQ(waitpid(writer, &exit_status, 0), writer);
  ASSERT_TRUE(image.ok()) << describe(image);
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0);
  ASSERT_EQ(image.width(), width);
  ASSERT_EQ(image.height(), height);
  EXPECT_TRUE(image.pixels == expected);
}

// Run-length rows of 90000 bytes, more than the reader stages at a time:
// packets inside a row, and one that runs across the row's end.
struct LongRowCase {
  const char* name;
  bool crossing_is_run;  // the packet across the row's end is a run, or raw
};

std::ostream& operator<<(std::ostream& out, const LongRowCase& c) { return out << c.name; }

class LongRunLengthRows : public testing::TestWithParam<LongRowCase> {};

TEST_P(LongRunLengthRows, DecodeAsBuilt) {
  const int width = 30000, height = 2;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  Bytes packets, rgb;  // the file's packets, and the picture they make as red, green, blue
  std::size_t made = 0;
  int packet = 0;
  auto add = [&](bool run, std::size_t count) {
    packets.push_back(static_cast<std::uint8_t>((run ? 0x80 : 0x00) | (count - 1)));
    for (std::size_t i = 0; i < (run ? 1 : count); ++i) {
      const std::size_t p = made + i;
      const auto b = static_cast<std::uint8_t>(p * 7), g = static_cast<std::uint8_t>(p >> 7),
                 r = static_cast<std::uint8_t>(packet * 13 + i);
      packets.insert(packets.end(), {b, g, r});
      for (std::size_t copies = 0; copies < (run ? count : 1); ++copies) rgb.insert(rgb.end(), {r, g, b});
    }
    made += count;
    ++packet;
  };
  // Packets of 1 to 128 pixels, every third a run, that stop short of the
  // row's end; then one that runs 20 pixels into the next row; then more to
  // the image's end.
  const std::size_t row = static_cast<std::size_t>(width);
  while (row - made > 100) add(packet % 3 == 0, std::min<std::size_t>(1 + packet * 37 % 128, row - made - 1));
  add(GetParam().crossing_is_run, row - made + 20);
  while (made < pixels) add(packet % 3 == 0, std::min<std::size_t>(1 + packet * 37 % 128, pixels - made));

  const Header h = header([&](Header& f) {
    f.image_type = 10;
    f.width = width;
    f.height = height;
    f.descriptor = 0x20;
  });
  const Bytes file = targa(h, {packets});
  Bytes rgba;
  for (std::size_t i = 0; i < rgb.size(); i += 3) rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});

  for (const Source source : {Source::memory, Source::file}) {
    for (const bool own : {false, true}) {
      const std::string what = std::string(source_name(source)) + (own ? ", own format" : ", rgba");
      const Decoded image = decode_from(source, file, std::string("long_rows_") + GetParam().name,
                                        own ? targa_test::own_format() : Ask{});
      ASSERT_TRUE(image.ok()) << what << ": " << describe(image);
      ASSERT_EQ(image.format, own ? PixelFormat::rgb : PixelFormat::rgba) << what;
      EXPECT_TRUE(image.pixels == (own ? rgb : rgba)) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Packets, LongRunLengthRows,
                         testing::Values(LongRowCase{"run_across_the_row_end", true},
                                         LongRowCase{"raw_across_the_row_end", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Limits that a file just meets, and just misses.

TEST(ExactLimits, ImageOfExactlyMaxPixels) {
  const Header h = header([](Header& f) {
    f.width = 4;
    f.height = 3;
  });
  const Bytes file = targa(h, {Bytes(4 * 3 * 3, 7)});
  const struct {
    std::uint64_t max_pixels;
    Result result;
  } cases[] = {{12, Result::ok}, {11, Result::too_large}};
  for (const auto& c : cases) {
    Ask ask;
    ask.max_pixels = c.max_pixels;
    const Decoded image = targa_test::decode(file, ask);
    EXPECT_EQ(image.result, c.result) << "at most " << c.max_pixels << ": " << describe(image);
    EXPECT_EQ(targa_test::inspect(file, ask).result, c.result) << "info, at most " << c.max_pixels;
  }
}

// Run-length data whose last packet ends on the file's last byte is whole;
// one byte less and it is not, and the image is not complete.
struct ExactDataCase {
  const char* name;
  std::uint8_t image_type;
  std::uint8_t bits;
  bool last_is_run;
};

std::ostream& operator<<(std::ostream& out, const ExactDataCase& c) { return out << c.name; }

class ExactRunLength : public testing::TestWithParam<ExactDataCase> {};

TEST_P(ExactRunLength, LastPacketEndingOnTheLastByte) {
  const ExactDataCase& c = GetParam();
  const std::size_t pixel_bytes = c.bits / 8;
  // 3 x 2: a run of 2, raw 2 across the row's end, then the last 2.
  Bytes packets, rgba;
  int value = 1;
  auto pixel = [&]() {
    Bytes stored;
    for (std::size_t b = 0; b < pixel_bytes; ++b) stored.push_back(static_cast<std::uint8_t>(value++ * 11));
    return stored;
  };
  auto as_rgba = [&](const Bytes& p) {
    if (pixel_bytes == 1) return Bytes{p[0], p[0], p[0], 255};
    return Bytes{p[2], p[1], p[0], pixel_bytes == 4 ? p[3] : std::uint8_t{255}};
  };
  auto add = [&](bool run, int count) {
    packets.push_back(static_cast<std::uint8_t>((run ? 0x80 : 0x00) | (count - 1)));
    for (int i = 0; i < (run ? 1 : count); ++i) {
      const Bytes p = pixel();
      packets.insert(packets.end(), p.begin(), p.end());
      const Bytes out = as_rgba(p);
      for (int copies = 0; copies < (run ? count : 1); ++copies) rgba.insert(rgba.end(), out.begin(), out.end());
    }
  };
  add(true, 2);
  add(false, 2);
  add(c.last_is_run, 2);
  const Header h = header([&](Header& f) {
    f.image_type = c.image_type;
    f.width = 3;
    f.height = 2;
    f.bits_per_pixel = c.bits;
    f.descriptor = static_cast<std::uint8_t>(0x20 | (c.bits == 32 ? 8 : 0));
  });
  const Bytes exact = targa(h, {packets});
  Bytes short_by_one = exact;
  short_by_one.pop_back();

  for (const Source source : {Source::memory, Source::file}) {
    const Decoded image = decode_from(source, exact, std::string("exact_") + c.name);
    ASSERT_TRUE(image.ok()) << source_name(source) << ": " << describe(image);
    EXPECT_EQ(image.pixels, rgba) << source_name(source);
    const Decoded cut = decode_from(source, short_by_one, std::string("short_") + c.name);
    EXPECT_EQ(cut.result, Result::bad_data) << source_name(source) << ": " << describe(cut);
  }
}

INSTANTIATE_TEST_SUITE_P(Packets, ExactRunLength,
                         testing::Values(ExactDataCase{"grey_8_raw_last", 11, 8, false},
                                         ExactDataCase{"grey_8_run_last", 11, 8, true},
                                         ExactDataCase{"colour_24_raw_last", 10, 24, false},
                                         ExactDataCase{"colour_24_run_last", 10, 24, true},
                                         ExactDataCase{"colour_32_raw_last", 10, 32, false},
                                         ExactDataCase{"colour_32_run_last", 10, 32, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A decoder moved over another takes its file and its state whole: one
// that decoded a colour-mapped file, given a decoder that refused another
// file, answers with that refusal, and gives neither the old pixels nor the
// old map. The decoder moved from holds nothing, and says so.

TEST(MovedDecoder, CarriesItsRefusalOverAnEarlierFile) {
  const Header mapped = header([](Header& f) {
    f.colour_map_type = 1;
    f.image_type = 1;
    f.colour_map_length = 2;
    f.colour_map_bits = 24;
    f.width = 2;
    f.height = 1;
    f.bits_per_pixel = 8;
  });
  const Bytes good = targa(mapped, {map_entries(2), {1, 0}});
  Header run_length = mapped;
  run_length.image_type = 9;
  const struct {
    const char* name;
    Bytes file;  // empty: a path that names no file
    Result result;
  } bad[] = {
      {"width_0", targa(header([](Header& f) { f.width = 0; }), {}), Result::bad_data},
      {"unsupported_type", targa(header([](Header& f) { f.image_type = 32; }), {Bytes(12, 0)}), Result::unsupported},
      {"run_length_data_ends_early", targa(run_length, {map_entries(2), {0x00, 1}}), Result::bad_data},
      {"no_such_file", {}, Result::cannot_open},
  };
  for (const Source source : {Source::memory, Source::file}) {
    for (const auto& b : bad) {
      const std::string what = std::string(b.name) + ", from " + source_name(source);
      const std::string good_path = targa_test::write_file("moved_good.tga", good);
      targa::Decoder decoder;
      ASSERT_EQ(source == Source::memory ? decoder.set_memory(good.data(), good.size())
                                         : decoder.set_file(good_path.c_str()),
                Result::ok);
      const Decoded first = targa_test::decode(decoder, targa_test::own_format());
      ASSERT_TRUE(first.ok()) << describe(first);
      ASSERT_EQ(first.colour_map.size(), 1024u);

      targa::Decoder refusing;
      if (b.file.empty()) {
        (void)refusing.set_file((targa_test::scratch_dir() + "/no_such_file.tga").c_str());
      } else if (source == Source::memory) {
        ASSERT_EQ(refusing.set_memory(b.file.data(), b.file.size()), Result::ok);
      } else {
        ASSERT_EQ(refusing.set_file(targa_test::write_file(std::string("moved_") + b.name + ".tga", b.file).c_str()),
                  Result::ok);
      }
      const Decoded refused = targa_test::decode(refusing, targa_test::own_format());
      ASSERT_EQ(refused.result, b.result) << what << ": " << describe(refused);

      decoder = std::move(refusing);
      targa::Info info;
      EXPECT_EQ(decoder.info(info), b.result) << what;
      EXPECT_EQ(decoder.reason(), refused.reason) << what;
      Bytes pixels(2, 0xA5), map(1024, 0xA5);
      EXPECT_EQ(decoder.decode(PixelFormat::indexed, pixels.data(), pixels.size()), b.result) << what;
      EXPECT_EQ(decoder.colour_map(PixelFormat::rgba, map.data(), map.size()), b.result) << what;
      EXPECT_NE(Bytes(map.begin(), map.begin() + 8), Bytes(first.colour_map.begin(), first.colour_map.begin() + 8))
          << what << ": the earlier file's map";

      EXPECT_EQ(refusing.get(), nullptr);
      EXPECT_EQ(refusing.info(info), Result::out_of_memory) << what;
      EXPECT_STREQ(refusing.reason(), "out of memory") << what;
    }
  }
}

// ---------------------------------------------------------------------------
// TargaImage checks the image type before the sides: a type it does not
// read is unsupported, whatever else the header gets wrong.

TEST(TargaImageChecks, TypeComesBeforeTheSides) {
  const struct {
    std::uint8_t image_type;
    std::uint16_t width;
    std::uint16_t height;
  } cases[] = {{12, 0, 2}, {12, 2, 0}, {32, 0, 0}, {127, 0, 2}};
  for (const auto& c : cases) {
    const Header h = header([&](Header& f) {
      f.image_type = c.image_type;
      f.width = c.width;
      f.height = c.height;
    });
    const std::string name = "type_" + std::to_string(c.image_type) + "_" + std::to_string(c.width) + "x" +
                             std::to_string(c.height);
    const std::string path = targa_test::write_file(name + ".tga", targa(h, {Bytes(12, 0)}));
    targa::TargaImage image;
    EXPECT_EQ(image.load(path.c_str()), static_cast<int>(targa::TargaResult::unsupported))
        << name << ": " << image.reason();
    EXPECT_NE(std::string(image.reason()).find("image type " + std::to_string(c.image_type)), std::string::npos)
        << name << ": " << image.reason();
  }
}

}  // namespace
