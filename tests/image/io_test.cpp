// The other ways in and out: a caller's read callback read as a stream is
// (the same pixels, codes and reasons as the same bytes in memory, at any
// piece size, whole or a band at a time, stopped at the stream's bound, its
// own failures reported), files encoded into memory (byte for byte what
// the encoder writes into a file, into the library's memory or the
// caller's buffer, which a file too large never overruns), and a file
// encoded through a pipe to a decoder.
#include <targa/decoder.h>
#include <targa/encoder.h>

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

#include "decoding.h"
#include "targa_bytes.h"

namespace {

using targa::PixelFormat;
using targa::ReadCallbacks;
using targa::Result;
using targa_test::Ask;
using targa_test::Bytes;
using targa_test::Decoded;
using targa_test::describe;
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

  static long long read(void* context, unsigned char* buffer, std::size_t size) {
    Feeder& f = *static_cast<Feeder*>(context);
    ++f.calls;
    f.asked += size;
    const std::size_t n = std::min({size, f.most, f.bytes->size() - f.at});
    if (n != 0) std::memcpy(buffer, f.bytes->data() + f.at, n);
    f.at += n;
    return static_cast<long long>(n);
  }
  ReadCallbacks callbacks() { return ReadCallbacks(this, &Feeder::read); }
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
  // Where get_info on a stream says what other bytes in memory say: a
  // stream whose picture does not depend on its trailer is read only up to
  // its pixel data by get_info, and a cut in the pixel data is the
  // decode's to find. Empty: the file's own.
  Bytes stream_info_as = {};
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
  cases.push_back({"raw_cut_short", cut, targa(raw, {ramp(18)})});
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

// A decoder over the callback, and the same decode over memory: the same
// result and reason, and what each says of the file.
void expect_same(const Decoded& from_callback, const Decoded& from_memory, const char* call) {
  EXPECT_EQ(from_callback.result, from_memory.result) << call << ": " << describe(from_callback);
  EXPECT_EQ(from_callback.reason, from_memory.reason) << call;
  EXPECT_EQ(from_callback.info.width, from_memory.info.width) << call;
  EXPECT_EQ(from_callback.info.height, from_memory.info.height) << call;
  EXPECT_EQ(from_callback.info.format, from_memory.info.format) << call;
  EXPECT_EQ(from_callback.info.byte_size, from_memory.info.byte_size) << call;
  EXPECT_EQ(from_callback.info.alpha, from_memory.info.alpha) << call;
  EXPECT_EQ(from_callback.info.attribute_type, from_memory.info.attribute_type) << call;
  EXPECT_EQ(from_callback.format, from_memory.format) << call;
  EXPECT_TRUE(from_callback.pixels == from_memory.pixels) << call;
  EXPECT_TRUE(from_callback.colour_map == from_memory.colour_map) << call;
}

TEST_P(CallbackInput, GivesWhatTheSameBytesInMemoryGive) {
  const InputCase& c = GetParam();
  const bool long_tail = std::string(c.name) == "longer_than_its_bound";
  for (const std::size_t piece : piece_sizes) {
    SCOPED_TRACE("pieces of " + (piece == unlimited ? std::string("any size") : std::to_string(piece)));
    for (const bool own : {false, true}) {
      SCOPED_TRACE(own ? "own format" : "rgba");
      const Ask ask = own ? targa_test::own_format() : Ask{};
      targa::Decoder memory;
      ASSERT_EQ(memory.set_memory(c.file.data(), c.file.size()), Result::ok);
      Decoded expected = targa_test::decode(memory, ask);
      // What the stream's get_info said before its decode failed, and the
      // format the decode was asked for from it.
      const auto as_stream_said = [&](Decoded from_memory) {
        if (c.stream_info_as.empty()) return from_memory;
        const Decoded inspected = targa_test::inspect(c.stream_info_as, ask);
        from_memory.info = inspected.info;
        from_memory.format = inspected.format;
        return from_memory;
      };
      expected = as_stream_said(expected);

      Feeder feeder{&c.file, piece};
      targa::Decoder decoder;
      ASSERT_EQ(decoder.set_callbacks(feeder.callbacks()), Result::ok) << decoder.reason();
      expect_same(targa_test::decode(decoder, ask), expected, "decode");
      // A stream is read no further than its bound: its header, the room
      // for a colour map, its pixels at their largest, and 1 MiB for a
      // trailer; and one byte more, to see that it goes on.
      if (long_tail) {
        EXPECT_LE(feeder.at, 18 + 768 + 18 + (std::size_t{1} << 20) + 1);
      }

      Feeder info_feeder{&c.file, piece};
      targa::Decoder info_decoder;
      ASSERT_EQ(info_decoder.set_callbacks(info_feeder.callbacks()), Result::ok);
      Decoded info;
      targa::Info got;
      info.result = info_decoder.info(got);
      info.reason = info_decoder.reason();
      const Decoded expected_info = targa_test::inspect(c.stream_info_as.empty() ? c.file : c.stream_info_as, ask);
      EXPECT_EQ(info.result, expected_info.result) << describe(info);
      EXPECT_EQ(info.reason, expected_info.reason);
      EXPECT_EQ(got.width, expected_info.info.width);
      EXPECT_EQ(got.format, expected_info.info.format);
      EXPECT_EQ(got.byte_size, expected_info.info.byte_size);
      EXPECT_EQ(got.alpha, expected_info.info.alpha);
      EXPECT_EQ(got.attribute_type, expected_info.info.attribute_type);

      // A band of 3 rows at a time, from the callback and from memory.
      Feeder band_feeder{&c.file, piece};
      targa::Decoder band_decoder;
      ASSERT_EQ(band_decoder.set_callbacks(band_feeder.callbacks()), Result::ok);
      const Decoded banded = targa_test::decode_in_bands(band_decoder, 3, ask);
      expect_same(banded, as_stream_said(targa_test::decode_in_bands(c.file, 3, ask)), "decode_rows");
      if (banded.ok()) {
        EXPECT_TRUE(banded.pixels == expected.pixels);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CallbackInput, testing::ValuesIn(input_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An input that never ends: its first bytes, then zeros for ever. It is
// asked for no more than the bound its header allows, and one byte more to
// see that it goes on; one whose header is refused, for its header alone.
// So that a fault cannot hang the test, it gives up with an error past
// 64 MiB, which the decode would then report.
struct Endless {
  Bytes first;
  std::size_t at = 0;
  std::size_t asked = 0;
  std::size_t largest_ask = 0;

  static long long read(void* context, unsigned char* buffer, std::size_t size) {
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
  Result result;            // a refusal comes from the header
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
  targa::Decoder decoder;
  ASSERT_EQ(decoder.set_callbacks(ReadCallbacks(&endless, &Endless::read)), Result::ok);
  const Decoded image = targa_test::decode(decoder);
  EXPECT_EQ(image.result, c.result) << describe(image);
  EXPECT_EQ(endless.asked, c.result == Result::ok ? bound + 1 : 18);
  EXPECT_LE(endless.largest_ask, bound);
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

  static long long read(void* context, unsigned char* buffer, std::size_t size) {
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
// reason, and so does every call after it, on a decoder that calls the
// callback no more.
TEST_P(FailingInput, IsReportedByEveryCallAndNeverCalledAgain) {
  const FailingCase& c = GetParam();
  const Bytes file = input_cases()[1].file;  // 360,018 bytes
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    Failing failing{&file, c.good, c.failure};
    targa::Decoder decoder;
    ASSERT_EQ(decoder.set_callbacks(ReadCallbacks(&failing, &Failing::read)), Result::ok);
    Decoded image;
    targa::Info info;
    switch (call) {
      case 0: image = targa_test::decode(decoder); break;
      case 1:
        image.result = decoder.info(info);
        image.reason = decoder.reason();
        break;
      case 2: image = targa_test::decode_in_bands(decoder, 7); break;
    }
    EXPECT_EQ(image.result, c.result) << describe(image);
    if (c.reason != nullptr) {
      EXPECT_EQ(image.reason, c.reason);
    } else {
      EXPECT_NE(image.reason.find("when asked for"), std::string::npos) << image.reason;
    }
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(decoder.info(info), c.result);
    EXPECT_EQ(decoder.reason(), image.reason);
    Bytes pixels(300 * 300 * 4);
    EXPECT_EQ(decoder.decode(PixelFormat::rgba, pixels.data(), pixels.size()), c.result);
    EXPECT_EQ(failing.calls_after, 0);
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
  ReadCallbacks too_small = feeder.callbacks();
  too_small.struct_size = sizeof(targa_read_callbacks) - 1;
  for (const ReadCallbacks& callbacks : {no_read, no_size, too_small}) {
    targa::Decoder decoder;
    EXPECT_EQ(decoder.set_callbacks(callbacks), Result::bad_arguments) << decoder.reason();
  }
  targa::Decoder decoder;
  EXPECT_EQ(decoder.set_callbacks(no_read), Result::bad_arguments);
  EXPECT_STREQ(decoder.reason(), "no read callback was given");
  // The refusal was of the callbacks: the decoder takes good ones after it.
  EXPECT_EQ(feeder.calls, 0u);
  EXPECT_EQ(decoder.set_callbacks(feeder.callbacks()), Result::ok) << decoder.reason();
  const Decoded image = targa_test::decode(decoder);
  EXPECT_TRUE(image.ok()) << describe(image);
}

// Encoding into memory.

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 300 x 200 picture, several of the encoder's 64 KiB flushes in every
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
  PixelFormat format;
  int map_entries;
  bool opaque_map;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

const KindCase kind_cases[] = {
    {"true_colour_24", PixelFormat::rgb, 0, true},
    {"true_colour_32", PixelFormat::rgba, 0, true},
    {"grey_8", PixelFormat::grey, 0, true},
    {"grey_alpha_16", PixelFormat::grey_alpha, 0, true},
    {"colour_mapped_opaque", PixelFormat::indexed, 200, true},
    {"colour_mapped_alpha", PixelFormat::indexed, 256, false},
};

// A picture, top row first, and its colour map of RGBA entries.
struct Picture {
  int width = 300;
  int height = 200;
  PixelFormat format = PixelFormat::rgba;
  Bytes pixels;
  Bytes map;
};

Picture picture(const KindCase& c) {
  Picture p;
  p.format = c.format;
  p.pixels = picture_bytes(static_cast<std::size_t>(targa::bytes_per_pixel(c.format)), c.map_entries);
  for (int i = 0; i < c.map_entries; ++i) {
    p.map.insert(p.map.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                               static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(c.opaque_map ? 255 : i)});
  }
  return p;
}

// How a picture is encoded, its output apart.
struct Encoding {
  bool run_length = false;
  targa::Origin origin = targa::Origin::bottom_left;
  const char* image_id = nullptr;
};

// Encodes the picture on an encoder whose output is set: the options, an
// image ID, the map, then its rows in the order the file stores them,
// bottom row first a row a call for the bottom-left origin, top row first
// in one call for the top-left one. The first result that is not ok, or ok.
Result encode(targa::Encoder& encoder, const Picture& p, const Encoding& how) {
  Result result = encoder.set_run_length(how.run_length);
  if (result == Result::ok) result = encoder.set_origin(how.origin);
  if (result == Result::ok && how.image_id != nullptr) {
    targa_metadata metadata;
    targa_metadata_init(&metadata);
    metadata.image_id_length = static_cast<int>(std::strlen(how.image_id));
    std::memcpy(metadata.image_id, how.image_id, static_cast<std::size_t>(metadata.image_id_length));
    result = encoder.set_metadata(metadata);
  }
  if (result == Result::ok && !p.map.empty()) {
    result = encoder.set_colour_map(PixelFormat::rgba, p.map.data(), static_cast<int>(p.map.size() / 4));
  }
  if (result == Result::ok) result = encoder.start(p.width, p.height, p.format);
  const std::size_t row_bytes = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(targa::bytes_per_pixel(p.format));
  if (how.origin == targa::Origin::top_left) {
    if (result == Result::ok) result = encoder.write_rows(p.pixels.data(), row_bytes, p.height);
  } else {
    for (int y = p.height - 1; y >= 0 && result == Result::ok; --y) {
      result = encoder.write_rows(p.pixels.data() + static_cast<std::size_t>(y) * row_bytes, 0, 1);
    }
  }
  if (result == Result::ok) result = encoder.finish();
  return result;
}

Result encode_file(const std::string& path, const Picture& p, const Encoding& how, std::string& reason) {
  targa::Encoder encoder;
  Result result = encoder.set_file(path.c_str());
  if (result == Result::ok) result = encode(encoder, p, how);
  reason = encoder.reason();
  return result;
}

class MemoryWrite : public testing::TestWithParam<KindCase> {};

// The same encoder writes all three: a sink that lost, doubled or moved a
// flush, or a size query that stopped counting, would show here.
TEST_P(MemoryWrite, GivesByteForByteWhatTheFileEncoderWrites) {
  const Picture p = picture(GetParam());
  for (const bool run_length : {false, true}) {
    for (const targa::Origin origin : {targa::Origin::bottom_left, targa::Origin::top_left}) {
      SCOPED_TRACE(std::string(run_length ? "run-length" : "raw") +
                   (origin == targa::Origin::top_left ? ", top-left" : ", bottom-left"));
      const Encoding how{run_length, origin, run_length ? "written into memory" : nullptr};
      const std::string path = targa_test::scratch_dir() + "/memory_write.tga";
      std::string reason;
      const Result file_result = encode_file(path, p, how, reason);
      ASSERT_EQ(file_result, Result::ok) << describe(file_result, reason);
      const Bytes file = read_file(path);

      targa::Encoder memory;
      ASSERT_EQ(memory.set_memory(), Result::ok);
      ASSERT_EQ(encode(memory, p, how), Result::ok) << memory.reason();
      EXPECT_EQ(memory.size(), file.size());
      targa::LibraryBytes bytes;
      ASSERT_EQ(memory.take_memory(bytes), Result::ok) << memory.reason();
      ASSERT_EQ(bytes.size(), file.size());
      EXPECT_TRUE(std::equal(file.begin(), file.end(), bytes.data()));

      targa::Encoder query;
      ASSERT_EQ(query.set_buffer(nullptr, 0), Result::ok);
      ASSERT_EQ(encode(query, p, how), Result::ok) << query.reason();
      EXPECT_EQ(query.size(), file.size());

      // The exact size, with guard bytes after it that must stay as they were.
      Bytes buffer(file.size() + 64, 0xA5);
      targa::Encoder into;
      ASSERT_EQ(into.set_buffer(buffer.data(), file.size()), Result::ok);
      ASSERT_EQ(encode(into, p, how), Result::ok) << into.reason();
      ASSERT_EQ(into.size(), file.size());
      EXPECT_TRUE(std::equal(file.begin(), file.end(), buffer.begin()));
      EXPECT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(file.size()), buffer.end()), Bytes(64, 0xA5));

      // What the file decodes to in its own format, encoded again into a
      // file and into memory, gives the same bytes both ways.
      const Decoded own = targa_test::decode(file, targa_test::own_format());
      ASSERT_TRUE(own.ok()) << describe(own);
      Picture again = p;
      again.format = own.format;
      again.pixels = own.pixels;
      if (own.format == PixelFormat::indexed) {
        again.map.assign(own.colour_map.begin(), own.colour_map.begin() + static_cast<std::ptrdiff_t>(p.map.size()));
      }
      const Result again_result = encode_file(path, again, how, reason);
      ASSERT_EQ(again_result, Result::ok) << describe(again_result, reason);
      const Bytes again_file = read_file(path);
      targa::Encoder again_memory;
      ASSERT_EQ(again_memory.set_memory(), Result::ok);
      ASSERT_EQ(encode(again_memory, again, how), Result::ok) << again_memory.reason();
      targa::LibraryBytes again_bytes;
      ASSERT_EQ(again_memory.take_memory(again_bytes), Result::ok);
      ASSERT_EQ(again_bytes.size(), again_file.size());
      EXPECT_TRUE(std::equal(again_file.begin(), again_file.end(), again_bytes.data()));
      EXPECT_EQ(again_file, file) << "the decoded picture encodes as the given one did";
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
  const Encoding how{true, targa::Origin::bottom_left, "an ID"};
  targa::Encoder query;
  ASSERT_EQ(query.set_buffer(nullptr, 0), Result::ok);
  ASSERT_EQ(encode(query, p, how), Result::ok) << query.reason();
  const std::size_t needed = query.size();
  ASSERT_GT(needed, std::size_t{64} << 10);
  constexpr std::size_t guard = 64;
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{18}, std::size_t{20},
                                     std::size_t{65536}, needed / 2, needed - 1}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    Bytes buffer(capacity + guard, 0xA5);
    targa::Encoder encoder;
    ASSERT_EQ(encoder.set_buffer(buffer.data(), capacity), Result::ok);
    EXPECT_EQ(encode(encoder, p, how), Result::buffer_too_small) << encoder.reason();
    EXPECT_EQ(std::string(encoder.reason()),
              "the file needs " + std::to_string(needed) + " bytes, and the buffer holds " + std::to_string(capacity));
    EXPECT_EQ(encoder.size(), needed);
    const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(capacity);
    EXPECT_TRUE(std::all_of(buffer.begin(), end, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(Bytes(end, buffer.end()), Bytes(guard, 0xA5));
    EXPECT_FALSE(targa_test::decode(Bytes(buffer.begin(), end)).ok());
  }
  EXPECT_EQ(targa::result_name(Result::buffer_too_small), std::string("buffer_too_small"));
}

// What the encoder refuses into a file it refuses into memory too, with
// the same reason: no bytes to take, no size to take for the file's, and
// the caller's buffer as it was.
TEST(MemoryWriteRefusals, LeaveNothingToTake) {
  Picture bad = picture(kind_cases[0]);
  bad.width = 0;
  const std::string path = targa_test::scratch_dir() + "/refused.tga";
  std::string file_reason;
  ASSERT_EQ(encode_file(path, bad, {}, file_reason), Result::bad_arguments);
  EXPECT_FALSE(std::ifstream(path).good()) << "a file was written";

  targa::Encoder memory;
  ASSERT_EQ(memory.set_memory(), Result::ok);
  EXPECT_EQ(encode(memory, bad, {}), Result::bad_arguments);
  EXPECT_EQ(memory.reason(), file_reason);
  EXPECT_EQ(memory.size(), 0u);
  targa::LibraryBytes bytes;
  EXPECT_NE(memory.take_memory(bytes), Result::ok);
  EXPECT_EQ(bytes.data(), nullptr);
  EXPECT_EQ(bytes.size(), 0u);

  Bytes buffer(100, 0xA5);
  targa::Encoder into;
  ASSERT_EQ(into.set_buffer(buffer.data(), buffer.size()), Result::ok);
  EXPECT_EQ(encode(into, bad, {}), Result::bad_arguments);
  EXPECT_EQ(into.reason(), file_reason);
  EXPECT_EQ(into.size(), 0u);
  EXPECT_EQ(buffer, Bytes(100, 0xA5));

  targa::Encoder no_buffer;
  EXPECT_EQ(no_buffer.set_buffer(nullptr, 100), Result::bad_arguments) << no_buffer.reason();
}

// A file encoded into a pipe, named /dev/fd/N as /dev/stdout is, or given
// by its descriptor, reaches a decoder at its other end as the same
// picture: by its name, and by a read callback over the descriptor, as a
// socket would be read. The picture is larger than a pipe holds, so
// encoder and decoder take turns.
long long read_descriptor(void* context, unsigned char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(*static_cast<int*>(context), buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -static_cast<long long>(errno);
  }
}

TEST(PipeRoundTrip, ADecoderAtTheOtherEndGetsTheSamePicture) {
  ::signal(SIGPIPE, SIG_IGN);  // a decoder that stops early makes the write fail instead
  const Picture p = picture(kind_cases[1]);
  for (const bool run_length : {false, true}) {
    for (const bool by_callback : {false, true}) {
      SCOPED_TRACE(std::string(run_length ? "run-length" : "raw") + (by_callback ? ", by callback" : ", by name"));
      int ends[2] = {-1, -1};
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
      Result write_result = Result::ok;
      std::string write_reason;
      std::thread writer([&] {
        targa::Encoder encoder;
        // The encoder writes by the pipe's name, or into the descriptor.
        write_result = by_callback ? encoder.set_fd(ends[1])
                                   : encoder.set_file(("/dev/fd/" + std::to_string(ends[1])).c_str());
        if (write_result == Result::ok) write_result = encode(encoder, p, {run_length, targa::Origin::bottom_left, nullptr});
        write_reason = encoder.reason();
        ::close(ends[1]);  // the decoder's end of file
      });
      const Decoded image = by_callback ? targa_test::decode_callbacks(ReadCallbacks(&ends[0], &read_descriptor))
                                        : targa_test::decode_file("/dev/fd/" + std::to_string(ends[0]));
      ::close(ends[0]);  // an encoder still writing then fails rather than waits
      writer.join();
      EXPECT_EQ(write_result, Result::ok) << describe(write_result, write_reason);
      ASSERT_TRUE(image.ok()) << describe(image);
      ASSERT_EQ(image.width(), 300);
      ASSERT_EQ(image.height(), 200);
      EXPECT_TRUE(image.pixels == p.pixels);
    }
  }
}

}  // namespace
