// The other ways in and out: a caller's read callback read as a stream is
// (the same pixels, codes and reasons as the same bytes in memory, at any
// piece size, stopped at the stream's bound, its own failures reported),
// files written into memory (byte for byte what the file writer writes,
// into the library's memory or the caller's buffer, which a file too large
// never overruns), and a file written through a pipe to a reader.
#include <targa/read.h>
#include <targa/writer.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "targa_bytes.h"

namespace {

using targa::Image;
using targa::ImageInfo;
using targa::InputBytes;
using targa::Layout;
using targa::OutputBytes;
using targa::ReadCallbacks;
using targa::ReadOptions;
using targa::Result;
using targa::Status;
using targa_test::Bytes;
using targa_test::Header;
using targa_test::targa;

constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

// A callback input over `bytes`, giving at most `most` bytes a call, and
// counting what it is asked for.
struct Feeder {
  const Bytes* bytes = nullptr;
  std::size_t most = unlimited;
  std::size_t at = 0;
  std::size_t asked = 0;
  std::size_t calls = 0;

  static long long read(void* context, std::uint8_t* buffer, std::size_t size) {
    Feeder& f = *static_cast<Feeder*>(context);
    ++f.calls;
    f.asked += size;
    const std::size_t n = std::min({size, f.most, f.bytes->size() - f.at});
    if (n != 0) std::memcpy(buffer, f.bytes->data() + f.at, n);
    f.at += n;
    return static_cast<long long>(n);
  }
  ReadCallbacks callbacks() {
    ReadCallbacks c;
    c.context = this;
    c.read = &Feeder::read;
    return c;
  }
};

// Pixels 0, 7, 14, ... as bytes: no two neighbours alike.
Bytes ramp(std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i * 7);
  return out;
}

// A Targa 2.0 extension area of the given attribute type and the footer
// that points at it, for a file of `at` bytes before them.
Bytes extension_and_footer(std::size_t at, std::uint8_t attribute_type) {
  Bytes out(495, 0);
  out[0] = 495 & 0xFF;
  out[1] = 495 >> 8;
  out[494] = attribute_type;
  const auto offset = static_cast<std::uint32_t>(at);
  out.insert(out.end(), {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                         static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24), 0, 0, 0, 0});
  const char signature[] = "TRUEVISION-XFILE.";
  out.insert(out.end(), signature, signature + sizeof signature);
  return out;
}

struct InputCase {
  const char* name;
  Bytes file;
};

std::vector<InputCase> input_cases() {
  std::vector<InputCase> cases;
  Header raw;
  raw.width = 3;
  raw.height = 2;
  cases.push_back({"raw_24", targa(raw, {ramp(18)})});

  Header large = raw;  // past the first 256 KiB a stream is read into
  large.width = 300;
  large.height = 300;
  large.bits_per_pixel = 32;
  large.descriptor = 8 | 0x20;
  cases.push_back({"raw_32_top_left_large", targa(large, {ramp(300 * 300 * 4)})});

  Header rle = raw;
  rle.image_type = 10;
  rle.width = 4;
  // A run of 3, a raw packet of 2 that crosses the row end, a run of 3.
  cases.push_back({"run_length_24", targa(rle, {{0x82, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9, 0x82, 10, 11, 12}})});

  Header mapped = Header::colour_mapped(1, 4, 2);
  cases.push_back({"colour_mapped", targa(mapped, {targa_test::test_colour_map(), {0, 1, 2, 3, 250, 251, 252, 255}})});
  Header mapped_rle = Header::colour_mapped(9, 4, 2);
  cases.push_back({"colour_mapped_run_length",
                   targa(mapped_rle, {targa_test::test_colour_map(), {0x83, 9, 0x03, 1, 2, 3, 4}})});

  Header with_alpha = raw;
  with_alpha.bits_per_pixel = 32;
  with_alpha.descriptor = 8;
  Bytes extended = targa(with_alpha, {ramp(24)});
  const Bytes tail = extension_and_footer(extended.size(), 0);  // no alpha, whatever the descriptor says
  extended.insert(extended.end(), tail.begin(), tail.end());
  cases.push_back({"extension_area_no_alpha", extended});

  Bytes long_tail = targa(raw, {ramp(18)});  // goes on past its bound
  long_tail.resize(long_tail.size() + (std::size_t{3} << 20), 0x5A);
  cases.push_back({"longer_than_its_bound", long_tail});

  Bytes cut = targa(raw, {ramp(18)});
  cut.resize(cut.size() - 5);
  cases.push_back({"raw_cut_short", cut});
  Bytes rle_cut = cases[2].file;
  rle_cut.resize(rle_cut.size() - 2);
  cases.push_back({"run_length_cut_short", rle_cut});
  Bytes map_cut = cases[3].file;
  map_cut.resize(18 + 300);
  cases.push_back({"colour_map_cut_short", map_cut});

  Header huffman = raw;
  huffman.image_type = 32;
  cases.push_back({"huffman_refused", targa(huffman, {ramp(18)})});
  Header grey24 = raw;
  grey24.image_type = 3;
  cases.push_back({"grey_24_refused", targa(grey24, {ramp(18)})});
  Header zero_width = raw;
  zero_width.width = 0;
  cases.push_back({"zero_width", targa(zero_width, {})});
  cases.push_back({"shorter_than_a_header", Bytes{2, 0, 2}});
  cases.push_back({"empty", Bytes{}});
  return cases;
}

void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }

// The piece sizes a callback gives: as much as asked, one byte a call, and
// an odd size that splits headers and rows.
const std::size_t piece_sizes[] = {unlimited, 1, 1000};

class CallbackInput : public testing::TestWithParam<InputCase> {};

void expect_same_status(const Status& from_callback, const Status& from_memory, const char* call) {
  EXPECT_EQ(from_callback.result, from_memory.result)
      << call << ": " << targa::result_name(from_callback.result) << " (" << from_callback.reason << ")";
  EXPECT_STREQ(from_callback.reason, from_memory.reason) << call;
}

TEST_P(CallbackInput, GivesWhatTheSameBytesInMemoryGive) {
  const InputCase& c = GetParam();
  for (const std::size_t piece : piece_sizes) {
    SCOPED_TRACE("pieces of " + (piece == unlimited ? std::string("any size") : std::to_string(piece)));
    for (const Layout layout : {Layout::rgba, Layout::native}) {
      ReadOptions options;
      options.layout = layout;
      Image expected;
      const Status memory_status = targa::read(c.file.data(), c.file.size(), expected, options);
      Feeder feeder{&c.file, piece};
      Image image;
      const Status status = targa::read(feeder.callbacks(), image, options);
      expect_same_status(status, memory_status, "read");
      ASSERT_EQ(image.info().byte_size, expected.info().byte_size);
      EXPECT_EQ(image.width(), expected.width());
      EXPECT_EQ(image.height(), expected.height());
      EXPECT_EQ(image.format(), expected.format());
      EXPECT_EQ(image.info().alpha, expected.info().alpha);
      if (expected.pixels() != nullptr) {
        ASSERT_NE(image.pixels(), nullptr);
        EXPECT_TRUE(std::equal(expected.pixels(), expected.pixels() + expected.info().byte_size, image.pixels()));
      } else {
        EXPECT_EQ(image.pixels(), nullptr);
      }
      ASSERT_EQ(image.colour_map_entries(), expected.colour_map_entries());
      if (expected.colour_map() != nullptr) {
        EXPECT_TRUE(std::equal(expected.colour_map(), expected.colour_map() + expected.colour_map_entries() * 4,
                               image.colour_map()));
      }

      ImageInfo expected_info;
      const Status memory_info_status = targa::read_info(c.file.data(), c.file.size(), expected_info, options);
      Feeder info_feeder{&c.file, piece};
      ImageInfo info;
      expect_same_status(targa::read_info(info_feeder.callbacks(), info, options), memory_info_status, "read_info");
      EXPECT_EQ(info.width, expected_info.width);
      EXPECT_EQ(info.format, expected_info.format);
      EXPECT_EQ(info.byte_size, expected_info.byte_size);
      EXPECT_EQ(info.alpha, expected_info.alpha);
      EXPECT_EQ(info.attribute_type, expected_info.attribute_type);

      // Room for any of the cases, at a stride past the row.
      const std::size_t stride = expected_info.row_bytes + 3;
      const std::size_t rows = static_cast<std::size_t>(std::max(expected_info.height, 1));
      Bytes want(stride * rows, 0xEE), got(stride * rows, 0xEE), want_map(1024, 0xEE), got_map(1024, 0xEE);
      const Status memory_into_status = targa::read_into(
          c.file.data(), c.file.size(), {want.data(), want.size(), stride, want_map.data(), want_map.size()}, options);
      Feeder into_feeder{&c.file, piece};
      expect_same_status(
          targa::read_into(into_feeder.callbacks(), {got.data(), got.size(), stride, got_map.data(), got_map.size()},
                           options),
          memory_into_status, "read_into");
      EXPECT_EQ(got, want);
      EXPECT_EQ(got_map, want_map);
    }

    // The input's bytes as read_input holds them: the whole input, or as
    // far as its bound.
    Feeder input_feeder{&c.file, piece};
    InputBytes bytes;
    const Status input_status = targa::read_input(input_feeder.callbacks(), bytes);
    ASSERT_TRUE(input_status.ok()) << input_status.reason;
    const bool long_tail = std::string(c.name) == "longer_than_its_bound";
    EXPECT_EQ(bytes.cut(), long_tail);
    // Past its bound: its header, room for a colour map, its 18 bytes of
    // pixels and 1 MiB for a trailer.
    const std::size_t held = long_tail ? 18 + 768 + 18 + (std::size_t{1} << 20) : c.file.size();
    ASSERT_EQ(bytes.size(), held);
    EXPECT_TRUE(held == 0 || std::equal(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(held), bytes.data()));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CallbackInput, testing::ValuesIn(input_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An input that never ends: its first bytes, then zeros for ever. It is
// asked for no more than the bound its header allows, and one byte more to
// see that it goes on. So that a fault cannot hang the test, it gives up
// with an error past 64 MiB, which the read would then report.
struct Endless {
  Bytes first;
  std::size_t at = 0;
  std::size_t asked = 0;
  std::size_t largest_ask = 0;

  static long long read(void* context, std::uint8_t* buffer, std::size_t size) {
    Endless& e = *static_cast<Endless*>(context);
    e.asked += size;
    e.largest_ask = std::max(e.largest_ask, size);
    if (e.asked > (std::size_t{64} << 20)) return -EFBIG;
    std::size_t n = 0;
    while (n < size && e.at < e.first.size()) buffer[n++] = e.first[e.at++];
    std::memset(buffer + n, 0, size - n);
    return static_cast<long long>(size);
  }
};

struct EndlessCase {
  const char* name;
  Bytes first;
  std::size_t pixel_bytes;  // the largest pixel data the header allows
  Result result;
};

void PrintTo(const EndlessCase& c, std::ostream* out) { *out << c.name; }

Bytes header_of(std::uint8_t image_type, std::uint16_t width, std::uint16_t height, std::uint8_t bits) {
  Header h;
  h.image_type = image_type;
  h.width = width;
  h.height = height;
  h.bits_per_pixel = bits;
  return targa_test::header_bytes(h);
}

const EndlessCase endless_cases[] = {
    {"all_zeros", {}, 0, Result::unsupported},  // image type 0: no image data
    {"raw_64_by_64", header_of(2, 64, 64, 24), 64 * 64 * 3, Result::ok},
    {"run_length_512_by_512", header_of(10, 512, 512, 32), 512 * 512 * 5, Result::ok},  // a packet a pixel
};

class EndlessInput : public testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessInput, IsReadNoFurtherThanItsImageCanNeed) {
  const EndlessCase& c = GetParam();
  // The header, the room for a colour map, the pixels and 1 MiB for a trailer.
  const std::size_t bound = 18 + 768 + c.pixel_bytes + (std::size_t{1} << 20);

  Endless endless{c.first};
  ReadCallbacks callbacks;
  callbacks.context = &endless;
  callbacks.read = &Endless::read;
  Image image;
  const Status status = targa::read(callbacks, image);
  EXPECT_EQ(status.result, c.result) << status.reason;
  EXPECT_EQ(endless.asked, bound + 1);
  EXPECT_LE(endless.largest_ask, bound);

  Endless again{c.first};
  callbacks.context = &again;
  InputBytes bytes;
  const Status input_status = targa::read_input(callbacks, bytes);
  ASSERT_TRUE(input_status.ok()) << input_status.reason;
  EXPECT_EQ(bytes.size(), bound);
  EXPECT_TRUE(bytes.cut());
}

INSTANTIATE_TEST_SUITE_P(Inputs, EndlessInput, testing::ValuesIn(endless_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A callback that fails, or breaks its contract, after giving `good` bytes
// of a valid file. Calls after the failure are counted: there must be none.
struct Failing {
  const Bytes* file = nullptr;
  std::size_t good = 0;
  long long failure = 0;  // returned once `good` bytes are given: an error, or a count past the size asked
  std::size_t at = 0;
  int calls_after = 0;
  bool failed = false;

  static long long read(void* context, std::uint8_t* buffer, std::size_t size) {
    Failing& f = *static_cast<Failing*>(context);
    if (f.failed) ++f.calls_after;
    if (f.at < f.good) {
      const std::size_t n = std::min(size, f.good - f.at);
      std::memcpy(buffer, f.file->data() + f.at, n);
      f.at += n;
      return static_cast<long long>(n);
    }
    f.failed = true;
    // A count past the size asked, as a callback that lost track would
    // return; it writes no more than it may.
    return f.failure > 0 ? static_cast<long long>(size) + f.failure : f.failure;
  }
};

struct FailingCase {
  const char* name;
  std::size_t good;
  long long failure;
  Result result;
  const char* reason;
};

void PrintTo(const FailingCase& c, std::ostream* out) { *out << c.name; }

const FailingCase failing_cases[] = {
    {"error_at_once", 0, -EIO, Result::cannot_open, "the read callback failed after 0 bytes: Input/output error"},
    {"error_in_the_pixels", 100, -ECONNRESET, Result::cannot_open,
     "the read callback failed after 100 bytes: Connection reset by peer"},
    {"error_with_no_errno", 18, -100000, Result::cannot_open,
     "the read callback failed after 18 bytes, returning -100000"},
    {"more_than_asked", 30, 1, Result::bad_arguments, nullptr},
};

class FailingInput : public testing::TestWithParam<FailingCase> {};

// Each call over a failing callback says why with the same code and
// reason, and leaves nothing of an earlier read behind.
TEST_P(FailingInput, IsReportedByEveryCallAndNeverCalledAgain) {
  const FailingCase& c = GetParam();
  const Bytes file = input_cases()[1].file;  // 360,018 bytes
  for (int call = 0; call < 4; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    Failing failing{&file, c.good, c.failure};
    ReadCallbacks callbacks;
    callbacks.context = &failing;
    callbacks.read = &Failing::read;
    Status status;
    Image image;
    InputBytes bytes;
    ASSERT_TRUE(targa::read(file.data(), file.size(), image).ok());
    Feeder whole{&file};
    ASSERT_TRUE(targa::read_input(whole.callbacks(), bytes).ok());
    Bytes out(300 * 300 * 4);
    ImageInfo info;
    switch (call) {
      case 0: status = targa::read(callbacks, image); break;
      case 1: status = targa::read_info(callbacks, info); break;
      case 2: status = targa::read_into(callbacks, {out.data(), out.size()}); break;
      case 3: status = targa::read_input(callbacks, bytes); break;
    }
    EXPECT_EQ(status.result, c.result) << status.reason;
    if (c.reason != nullptr) {
      EXPECT_STREQ(status.reason, c.reason);
    } else {
      EXPECT_NE(std::strstr(status.reason, "when asked for"), nullptr) << status.reason;
    }
    EXPECT_EQ(failing.calls_after, 0);
    if (call == 0) {
      EXPECT_EQ(image.pixels(), nullptr);
    }
    if (call == 3) {
      EXPECT_EQ(bytes.data(), nullptr);
      EXPECT_EQ(bytes.size(), 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Callbacks, FailingInput, testing::ValuesIn(failing_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CallbackArguments, ANullReadOrAStructOfNoSizeIsRefused) {
  const Bytes file = input_cases()[0].file;
  Feeder feeder{&file};
  ReadCallbacks no_read = feeder.callbacks();
  no_read.read = nullptr;
  ReadCallbacks no_size = feeder.callbacks();
  no_size.struct_size = 0;
  for (const ReadCallbacks& callbacks : {no_read, no_size}) {
    Image image;
    const Status status = targa::read(callbacks, image);
    EXPECT_EQ(status.result, Result::bad_arguments) << status.reason;
    EXPECT_EQ(image.pixels(), nullptr);
  }
  Image image;
  EXPECT_STREQ(targa::read(no_read, image).reason, "no read callback was given");
  EXPECT_EQ(feeder.calls, 0u);
}

// Writing into memory.

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 300 x 200 picture, several of the writer's 64 KiB flushes in every
// kind: stripes of runs beside noise, so that run-length files hold both
// kinds of packet.
Bytes picture_bytes(std::size_t bytes_per_pixel, int map_entries) {
  const std::size_t pixels = 300 * 200;
  Bytes out(pixels * bytes_per_pixel);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < pixels; ++i) {
    noise = noise * 1103515245u + 12345u;
    const bool run = (i / 40) % 2 == 0;
    for (std::size_t b = 0; b < bytes_per_pixel; ++b) {
      std::uint8_t v = run ? static_cast<std::uint8_t>(i / 40 + b) : static_cast<std::uint8_t>(noise >> (8 + b * 3));
      if (map_entries != 0) v = static_cast<std::uint8_t>(v % map_entries);
      out[i * bytes_per_pixel + b] = v;
    }
  }
  return out;
}

struct KindCase {
  const char* name;
  targa::PixelKind kind;
  int bits;
  int map_entries;
  bool opaque_map;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

const KindCase kind_cases[] = {
    {"true_colour_24", targa::PixelKind::true_colour, 24, 0, true},
    {"true_colour_32", targa::PixelKind::true_colour, 32, 0, true},
    {"grey_8", targa::PixelKind::grey, 8, 0, true},
    {"grey_alpha_16", targa::PixelKind::grey, 16, 0, true},
    {"colour_mapped_opaque", targa::PixelKind::colour_mapped, 8, 200, true},
    {"colour_mapped_alpha", targa::PixelKind::colour_mapped, 8, 256, false},
};

struct Picture {
  Bytes pixels;
  Bytes map;
  targa::Pixels given;
};

Picture picture(const KindCase& c) {
  Picture p;
  p.pixels = picture_bytes(static_cast<std::size_t>(c.bits / 8), c.map_entries);
  for (int i = 0; i < c.map_entries; ++i) {
    p.map.insert(p.map.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                               static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(c.opaque_map ? 255 : i)});
  }
  p.given = targa::Pixels(300, 200, c.bits, p.pixels.data());
  p.given.kind = c.kind;
  if (c.map_entries != 0) {
    p.given.colour_map = p.map.data();
    p.given.colour_map_entries = c.map_entries;
  }
  return p;
}

class MemoryWrite : public testing::TestWithParam<KindCase> {};

// The same encoder writes all three: a sink that lost, doubled or moved a
// flush, or a size query that stopped counting, would show here.
TEST_P(MemoryWrite, GivesByteForByteWhatTheFileWriterWrites) {
  const Picture p = picture(GetParam());
  for (const bool run_length : {false, true}) {
    for (const targa::Origin origin : {targa::Origin::bottom_left, targa::Origin::top_left}) {
      SCOPED_TRACE(std::string(run_length ? "run-length" : "raw") +
                   (origin == targa::Origin::top_left ? ", top-left" : ", bottom-left"));
      targa::WriteOptions options;
      options.run_length = run_length;
      options.origin = origin;
      options.image_id = run_length ? "written into memory" : nullptr;
      const std::string path = targa_test::scratch_dir() + "/memory_write.tga";
      const Status file_status = targa::write(path.c_str(), p.given, options);
      ASSERT_TRUE(file_status.ok()) << file_status.reason;
      const Bytes file = read_file(path);

      OutputBytes bytes;
      const Status status = targa::write(p.given, options, bytes);
      ASSERT_TRUE(status.ok()) << status.reason;
      ASSERT_EQ(bytes.size(), file.size());
      EXPECT_TRUE(std::equal(file.begin(), file.end(), bytes.data()));

      std::size_t size = 1;
      const Status query = targa::write_into(p.given, options, nullptr, 0, size);
      ASSERT_TRUE(query.ok()) << query.reason;
      EXPECT_EQ(size, file.size());

      // The exact size, with guard bytes after it that must stay as they were.
      Bytes buffer(file.size() + 64, 0xA5);
      size = 0;
      const Status into = targa::write_into(p.given, options, buffer.data(), buffer.size(), size);
      ASSERT_TRUE(into.ok()) << into.reason;
      ASSERT_EQ(size, file.size());
      EXPECT_TRUE(std::equal(file.begin(), file.end(), buffer.begin()));
      EXPECT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end()), Bytes(64, 0xA5));

      // An image that read gave goes into memory as write(path, image) writes it.
      Image image;
      ReadOptions native;
      native.layout = Layout::native;
      ASSERT_TRUE(targa::read(file.data(), file.size(), image, native).ok());
      ASSERT_TRUE(targa::write(path.c_str(), image, options).ok());
      const Bytes image_file = read_file(path);
      OutputBytes image_bytes;
      ASSERT_TRUE(targa::write(image, options, image_bytes).ok());
      ASSERT_EQ(image_bytes.size(), image_file.size());
      EXPECT_TRUE(std::equal(image_file.begin(), image_file.end(), image_bytes.data()));
      Bytes image_buffer(image_file.size());
      ASSERT_TRUE(targa::write_into(image, options, image_buffer.data(), image_buffer.size(), size).ok());
      EXPECT_EQ(image_buffer, image_file);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MemoryWrite, testing::ValuesIn(kind_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A buffer too small for the file: the result says so with the size the
// file needs, the buffer holds zeros, nothing a reader could take for a
// file, and no byte past its capacity is touched. The capacities cut the
// header, the image ID, the first flush and the last byte.
TEST(BufferTooSmall, GivesTheSizeAndTouchesNothingPastTheCapacity) {
  const Picture p = picture(kind_cases[1]);
  targa::WriteOptions options;
  options.run_length = true;
  options.image_id = "an ID";
  std::size_t needed = 0;
  ASSERT_TRUE(targa::write_into(p.given, options, nullptr, 0, needed).ok());
  ASSERT_GT(needed, std::size_t{64} << 10);
  constexpr std::size_t guard = 64;
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{18},
                                     std::size_t{20}, std::size_t{65536}, needed / 2, needed - 1}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    Bytes buffer(capacity + guard, 0xA5);
    std::size_t size = 0;
    const Status status = targa::write_into(p.given, options, buffer.data(), capacity, size);
    EXPECT_EQ(status.result, Result::buffer_too_small) << status.reason;
    EXPECT_EQ(std::string(status.reason),
              "the file needs " + std::to_string(needed) + " bytes, and the buffer holds " + std::to_string(capacity));
    EXPECT_EQ(size, needed);
    const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(capacity);
    EXPECT_TRUE(std::all_of(buffer.begin(), end, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(Bytes(end, buffer.end()), Bytes(guard, 0xA5));
    Image image;
    EXPECT_FALSE(targa::read(buffer.data(), capacity, image).ok());
  }
  EXPECT_EQ(targa::result_name(Result::buffer_too_small), std::string("buffer_too_small"));
}

// What write refuses it refuses into memory too, with the same reason, and
// an OutputBytes or a size from before is not left to be taken for the new
// file's.
TEST(MemoryWriteRefusals, LeaveNothingOfAnEarlierWrite) {
  const Picture good = picture(kind_cases[0]);
  targa::Pixels bad = good.given;
  bad.width = 0;
  const std::string path = targa_test::scratch_dir() + "/refused.tga";
  const Status file_status = targa::write(path.c_str(), bad);
  ASSERT_EQ(file_status.result, Result::bad_arguments);

  OutputBytes bytes;
  ASSERT_TRUE(targa::write(good.given, {}, bytes).ok());
  const Status status = targa::write(bad, {}, bytes);
  EXPECT_EQ(status.result, Result::bad_arguments);
  EXPECT_STREQ(status.reason, file_status.reason);
  EXPECT_EQ(bytes.data(), nullptr);
  EXPECT_EQ(bytes.size(), 0u);

  Bytes buffer(100, 0xA5);
  std::size_t size = 12345;
  const Status into = targa::write_into(bad, {}, buffer.data(), buffer.size(), size);
  EXPECT_EQ(into.result, Result::bad_arguments);
  EXPECT_STREQ(into.reason, file_status.reason);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buffer, Bytes(100, 0xA5));

  const Status no_buffer = targa::write_into(good.given, {}, nullptr, 100, size);
  EXPECT_EQ(no_buffer.result, Result::bad_arguments) << no_buffer.reason;
  EXPECT_EQ(size, 0u);

  Image empty;
  EXPECT_EQ(targa::write(empty, {}, bytes).result, Result::bad_arguments);
  EXPECT_EQ(targa::write_into(empty, {}, buffer.data(), buffer.size(), size).result, Result::bad_arguments);
}

// A file written into a pipe, named /dev/fd/N as /dev/stdout is, reaches a
// reader at its other end as the same picture: by its name, and by a read
// callback over the descriptor, as a socket would be read. The picture is
// larger than a pipe holds, so writer and reader take turns.
long long read_descriptor(void* context, std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(*static_cast<int*>(context), buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -static_cast<long long>(errno);
  }
}

TEST(PipeRoundTrip, AReaderAtTheOtherEndGetsTheSamePicture) {
  ::signal(SIGPIPE, SIG_IGN);  // a reader that stops early makes the write fail instead
  const Picture p = picture(kind_cases[1]);
  for (const bool run_length : {false, true}) {
    for (const bool by_callback : {false, true}) {
      SCOPED_TRACE(std::string(run_length ? "run-length" : "raw") + (by_callback ? ", by callback" : ", by name"));
      int ends[2] = {-1, -1};
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
      targa::WriteOptions options;
      options.run_length = run_length;
      Status write_status;
      std::thread writer([&] {
        write_status = targa::write(("/dev/fd/" + std::to_string(ends[1])).c_str(), p.given, options);
        ::close(ends[1]);  // the reader's end of file
      });
      Image image;
      Status read_status;
      if (by_callback) {
        ReadCallbacks callbacks;
        callbacks.context = &ends[0];
        callbacks.read = &read_descriptor;
        read_status = targa::read(callbacks, image);
      } else {
        read_status = targa::read(("/dev/fd/" + std::to_string(ends[0])).c_str(), image);
      }
      ::close(ends[0]);  // a writer still writing then fails rather than waits
      writer.join();
      EXPECT_TRUE(write_status.ok()) << write_status.reason;
      ASSERT_TRUE(read_status.ok()) << read_status.reason;
      ASSERT_EQ(image.width(), 300);
      ASSERT_EQ(image.height(), 200);
      EXPECT_TRUE(std::equal(p.pixels.begin(), p.pixels.end(), image.pixels()));
    }
  }
}

}  // namespace
