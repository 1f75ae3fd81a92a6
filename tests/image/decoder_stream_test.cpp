// Tests of the decoder on streams (a read callback, a pipe) whose picture
// does not depend on their trailer: their pixel data is decoded as it
// comes, in fixed memory, and the trailer read after it; the rows and the
// trailer's parts are those of the same bytes in memory, and so are the
// results and reasons of streams that fail. Streams whose picture does
// depend on their trailer, and zero_is_opaque, are held as before.
#include <targa/targa.h>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "targa_bytes.h"

namespace {

using targa_test::Bytes;
using targa_test::Header;
using targa_test::targa;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif
#else
constexpr bool under_asan = false;
#endif

constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

struct DecoderFree {
  void operator()(targa_decoder* decoder) const { targa_decoder_free(decoder); }
};
using Decoder = std::unique_ptr<targa_decoder, DecoderFree>;

Decoder new_decoder(int alpha_rule = TARGA_ALPHA_RULE_FILE) {
  Decoder decoder(targa_decoder_new());
  if (!decoder) throw std::bad_alloc();
  if (targa_decoder_set_option(decoder.get(), TARGA_OPTION_ALPHA_RULE, alpha_rule) != TARGA_OK) {
    throw std::runtime_error(targa_decoder_reason(decoder.get()));
  }
  return decoder;
}

std::string reason_of(const Decoder& d) { return targa_decoder_reason(d.get()); }

void put16(Bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(Bytes& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
void set32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// ---------------------------------------------------------------------------
// Streams.

// A read callback over bytes of the test's, giving at most `most` bytes a
// read. Once `fail_at` bytes are given it returns `failure`: an error, or
// for a positive value that many bytes more than it was asked for, as a
// callback that lost track would. It counts the calls made after it ended
// or failed: a decoder reads its input once, and makes none.
struct Feed {
  const Bytes* bytes = nullptr;
  std::size_t most = never;
  std::size_t fail_at = never;
  long long failure = 0;
  std::size_t at = 0;
  bool over = false;
  int calls_after = 0;

  static long long read(void* context, unsigned char* buffer, std::size_t size) {
    Feed& f = *static_cast<Feed*>(context);
    if (f.over) ++f.calls_after;
    if (f.at >= f.fail_at) {
      f.over = true;
      return f.failure > 0 ? static_cast<long long>(size) + f.failure : f.failure;
    }
    const std::size_t n = std::min({size, f.most, f.bytes->size() - f.at, f.fail_at - f.at});
    if (n != 0) std::memcpy(buffer, f.bytes->data() + f.at, n);
    f.at += n;
    if (n == 0) f.over = true;
    return static_cast<long long>(n);
  }
  targa_result give_to(targa_decoder* d) {
    targa_read_callbacks callbacks;
    targa_read_callbacks_init(&callbacks);
    callbacks.context = this;
    callbacks.read = &Feed::read;
    return targa_decoder_set_callbacks(d, &callbacks);
  }
};

struct IgnoreSigpipe {
  IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }
} ignore_sigpipe;

// A pipe whose other end a thread writes `bytes` into, then closes: a
// decoder that stops early makes the writer's next write fail, not wait.
class Pipe {
 public:
  explicit Pipe(const Bytes& bytes) {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    writer_ = std::thread([this, &bytes] {
      const std::uint8_t* at = bytes.data();
      std::size_t left = bytes.size();
      while (left > 0) {
        const ssize_t done = ::write(fds_[1], at, left);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) break;
        at += done;
        left -= static_cast<std::size_t>(done);
      }
      ::close(fds_[1]);
    });
  }
  ~Pipe() {
    ::close(fds_[0]);
    writer_.join();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

// ---------------------------------------------------------------------------
// What a decoder gives of a file.

// Every field of the metadata, one per line, so that two can be compared
// and a difference read.
std::string text_of(const targa_metadata& m) {
  std::string out;
  char line[160];
  const auto add = [&](const char* name, long long value) {
    std::snprintf(line, sizeof line, "%s %lld\n", name, value);
    out += line;
  };
  const char* id = reinterpret_cast<const char*>(m.image_id);
  out += "image_id " + std::string(id, static_cast<std::size_t>(m.image_id_length)) + "\n";
  add("has_footer", m.has_footer);
  add("has_extension_area", m.has_extension_area);
  add("extension_area_offset", m.extension_area_offset);
  add("extension_area_size", m.extension_area_size);
  out += "author " + std::string(m.author) + "\n";
  for (const auto& comment : m.comments) out += "comment " + std::string(comment) + "\n";
  const std::uint16_t fields[] = {m.month, m.day, m.year, m.hour, m.minute, m.second, m.job_hours, m.job_minutes,
                                  m.job_seconds, m.software_version, m.aspect_numerator, m.aspect_denominator,
                                  m.gamma_numerator, m.gamma_denominator};
  for (const std::uint16_t field : fields) add("field", field);
  out += "job_name " + std::string(m.job_name) + "\nsoftware_id " + std::string(m.software_id) + "\n";
  add("software_version_letter", m.software_version_letter);
  add("key_colour", m.key_colour);
  add("attribute_type", m.attribute_type);
  add("has_colour_correction_table", m.has_colour_correction_table);
  add("colour_correction_offset", m.colour_correction_offset);
  add("has_scan_line_table", m.has_scan_line_table);
  add("scan_line_table_offset", m.scan_line_table_offset);
  add("has_postage_stamp", m.has_postage_stamp);
  add("postage_stamp_offset", m.postage_stamp_offset);
  add("postage_stamp_width", m.postage_stamp_width);
  add("postage_stamp_height", m.postage_stamp_height);
  add("developer_directory_offset", m.developer_directory_offset);
  add("developer_entries", m.developer_entries);
  add("problems", m.problems);
  return out;
}

std::string text_of(const targa_info& i) {
  char line[400];
  std::snprintf(line, sizeof line,
                "%d x %d, format %d, rows %d, row_bytes %zu, byte_size %zu, map %d, alpha %d, attribute_type %d, "
                "top_to_bottom %d, right_to_left %d, rule %d, zero_made_opaque %d, stamp %d (%d x %d)",
                i.width, i.height, i.format, i.rows, i.row_bytes, i.byte_size, i.colour_map_entries, i.alpha,
                i.attribute_type, i.top_to_bottom, i.right_to_left, i.alpha_rule, i.alpha_zero_made_opaque,
                i.has_postage_stamp, i.stamp_width, i.stamp_height);
  return line;
}

// The first call that failed, and everything the calls gave.
struct Seen {
  targa_result result = TARGA_OK;
  std::string reason;
  std::string info;      // after the picture
  Bytes picture;         // top row first
  std::string metadata;  // after the picture
  std::vector<targa_developer_entry> entries;
  std::vector<Bytes> fields;  // each entry's bytes, read with read_bytes
  Bytes stamp;                // RGBA, or empty without one

  bool ok(const Decoder& d, targa_result r) {
    if (r == TARGA_OK) return true;
    if (result == TARGA_OK) {
      result = r;
      reason = reason_of(d);
    }
    return false;
  }
};

targa_info info_of(const Decoder& d, Seen& seen) {
  targa_info info;
  targa_info_init(&info);
  seen.ok(d, targa_decoder_get_info(d.get(), &info));
  return info;
}

// The picture `band` rows at a time, each put at its place, top row first.
Bytes bands_of(const Decoder& d, const targa_info& info, targa_pixel_format format, int band, Seen& seen,
               const std::function<void(int band_number)>& between = nullptr) {
  const std::size_t row_bytes = static_cast<std::size_t>(info.width) * targa_bytes_per_pixel(format);
  Bytes picture(row_bytes * static_cast<std::size_t>(info.height));
  Bytes rows(row_bytes * static_cast<std::size_t>(band));
  int written = 0;
  for (int number = 0;; ++number) {
    if (between) between(number);
    int first = -1, count = -1;
    if (!seen.ok(d, targa_decoder_decode_rows(d.get(), format, rows.data(), row_bytes, band, &first, &count))) {
      return {};
    }
    if (count == 0) break;
    for (int i = 0; i < count; ++i) {
      const int y = info.top_to_bottom ? first + i : first - i;
      if (y < 0 || y >= info.height) {
        ADD_FAILURE() << "row " << y << " of " << info.height;
        return {};
      }
      std::memcpy(picture.data() + static_cast<std::size_t>(y) * row_bytes, rows.data() + i * row_bytes, row_bytes);
    }
    written += count;
  }
  if (written != info.height) ADD_FAILURE() << written << " rows of " << info.height;
  return picture;
}

Bytes whole_of(const Decoder& d, const targa_info& info, targa_pixel_format format, Seen& seen) {
  Bytes picture(static_cast<std::size_t>(info.width) * targa_bytes_per_pixel(format) *
                static_cast<std::size_t>(info.height));
  if (!seen.ok(d, targa_decoder_decode(d.get(), format, picture.data(), picture.size(), 0))) return {};
  return picture;
}

// The trailer's parts: the metadata, the developer directory and each
// field's bytes, and the stamp, into `seen`; then the info once more.
void trailer_of(const Decoder& d, Seen& seen) {
  targa_metadata metadata;
  targa_metadata_init(&metadata);
  if (!seen.ok(d, targa_decoder_get_metadata(d.get(), &metadata))) return;
  seen.metadata = text_of(metadata);
  std::size_t count = 0;
  if (!seen.ok(d, targa_decoder_get_developer_directory(d.get(), nullptr, 0, &count))) return;
  seen.entries.resize(count);
  if (count != 0 &&
      !seen.ok(d, targa_decoder_get_developer_directory(d.get(), seen.entries.data(), count, &count))) {
    return;
  }
  for (const targa_developer_entry& entry : seen.entries) {
    Bytes field(entry.size);
    if (!seen.ok(d, targa_decoder_read_bytes(d.get(), entry.offset, field.data(), field.size()))) return;
    seen.fields.push_back(field);
  }
  targa_info info = info_of(d, seen);
  if (info.has_postage_stamp) {
    seen.stamp.resize(static_cast<std::size_t>(info.stamp_width) * info.stamp_height * 4);
    if (!seen.ok(d, targa_decoder_decode_stamp(d.get(), TARGA_FORMAT_RGBA, seen.stamp.data(), seen.stamp.size(),
                                               0))) {
      return;
    }
  }
  seen.info = text_of(info);
}

// The same bytes in memory, decoded whole.
Seen from_memory(const Bytes& file, targa_pixel_format format, int alpha_rule = TARGA_ALPHA_RULE_FILE) {
  Seen seen;
  const Decoder d = new_decoder(alpha_rule);
  if (!seen.ok(d, targa_decoder_set_memory(d.get(), file.data(), file.size()))) return seen;
  const targa_info info = info_of(d, seen);
  if (seen.result != TARGA_OK) return seen;
  seen.picture = whole_of(d, info, format, seen);
  if (seen.result == TARGA_OK) trailer_of(d, seen);
  return seen;
}

// A decoder whose input is given, decoded `band` rows at a time.
Seen in_bands(const Decoder& d, targa_pixel_format format, int band) {
  Seen seen;
  const targa_info info = info_of(d, seen);
  if (seen.result != TARGA_OK) return seen;
  seen.picture = bands_of(d, info, format, band, seen);
  if (seen.result == TARGA_OK) trailer_of(d, seen);
  return seen;
}

void expect_same(const Seen& got, const Seen& expected) {
  EXPECT_EQ(got.result, expected.result) << got.reason;
  EXPECT_EQ(got.reason, expected.reason);
  EXPECT_EQ(got.info, expected.info);
  EXPECT_TRUE(got.picture == expected.picture) << "the pictures differ";
  EXPECT_EQ(got.metadata, expected.metadata);
  ASSERT_EQ(got.entries.size(), expected.entries.size());
  for (std::size_t i = 0; i < got.entries.size(); ++i) {
    EXPECT_EQ(got.entries[i].tag, expected.entries[i].tag);
    EXPECT_EQ(got.entries[i].offset, expected.entries[i].offset);
    EXPECT_EQ(got.entries[i].size, expected.entries[i].size);
  }
  EXPECT_TRUE(got.fields == expected.fields) << "the developer fields differ";
  EXPECT_TRUE(got.stamp == expected.stamp) << "the stamps differ";
}

// ---------------------------------------------------------------------------
// Files.

// The bytes of a file of the suite.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that differ from their neighbours: count of them from `seed`.
Bytes counting(std::size_t count, unsigned seed) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + seed * 13) ^ (i >> 8));
  return out;
}

// Run-length packets for `pixels` pixels of `pixel_bytes` bytes, laid
// without regard to the rows: runs and raw packets of lengths that rarely
// meet a row's end, so that most of them cross one.
Bytes packets_across_rows(std::size_t pixels, std::size_t pixel_bytes, unsigned seed) {
  static const std::size_t lengths[] = {3, 128, 1, 17, 64, 2, 100, 9, 128, 5};
  Bytes out;
  std::size_t done = 0;
  for (std::size_t i = 0; done < pixels; ++i) {
    const std::size_t length = std::min(lengths[i % 10], pixels - done);
    const Bytes values = counting(length * pixel_bytes, seed + static_cast<unsigned>(i));
    if (i % 2 == 0) {
      out.push_back(static_cast<std::uint8_t>(0x80 | (length - 1)));
      out.insert(out.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(pixel_bytes));
    } else {
      out.push_back(static_cast<std::uint8_t>(length - 1));
      out.insert(out.end(), values.begin(), values.end());
    }
    done += length;
  }
  return out;
}

// A Targa 2.0 trailer after `file`: a developer field, a postage stamp of
// `stamp_side` x 2 pixels of the picture's kind (its bytes `pixel_bytes`
// each), a developer directory, the extension area with an author and
// `attribute_type` (-1: none), and the footer.
Bytes with_trailer(Bytes file, std::size_t pixel_bytes, int attribute_type, std::uint8_t stamp_side = 3) {
  const std::uint32_t field_at = static_cast<std::uint32_t>(file.size());
  const Bytes field = counting(300, 5);
  file.insert(file.end(), field.begin(), field.end());
  const std::uint32_t stamp_at = static_cast<std::uint32_t>(file.size());
  file.push_back(stamp_side);
  file.push_back(2);
  const Bytes stamp = counting(stamp_side * 2u * pixel_bytes, 11);
  file.insert(file.end(), stamp.begin(), stamp.end());
  const std::uint32_t directory_at = static_cast<std::uint32_t>(file.size());
  put16(file, 1);
  put16(file, 4242);
  put32(file, field_at);
  put32(file, static_cast<std::uint32_t>(field.size()));
  std::uint32_t extension_at = 0;
  if (attribute_type >= 0) {
    extension_at = static_cast<std::uint32_t>(file.size());
    Bytes area(495, 0);
    area[0] = 495 & 0xFF;
    area[1] = 495 >> 8;
    std::memcpy(area.data() + 2, "a stream", 8);
    set32(area, 486, stamp_at);
    area[494] = static_cast<std::uint8_t>(attribute_type);
    file.insert(file.end(), area.begin(), area.end());
  }
  put32(file, extension_at);
  put32(file, directory_at);
  const char signature[] = "TRUEVISION-XFILE.";
  file.insert(file.end(), signature, signature + sizeof signature);
  return file;
}

Header header_of(std::uint8_t type, std::uint16_t width, std::uint16_t height, std::uint8_t bits,
                 std::uint8_t descriptor = 0) {
  Header h;
  h.image_type = type;
  h.width = width;
  h.height = height;
  h.bits_per_pixel = bits;
  h.descriptor = descriptor;
  return h;
}

Bytes image_id(const char* text) { return Bytes(text, text + std::strlen(text)); }

// A colour map of `entries` entries of `bits` bits.
Header mapped(std::uint8_t type, std::uint16_t width, std::uint16_t height, std::uint8_t map_bits) {
  Header h = Header::colour_mapped(type, width, height);
  h.colour_map_bits = map_bits;
  return h;
}

struct Sample {
  std::string name;
  Bytes bytes;
};

void PrintTo(const Sample& s, std::ostream* out) { *out << s.name; }

// Every file of the sample suite, and byte-built files of the kinds a
// stream decodes as it comes, each with a trailer: run-length packets
// across rows, colour maps of 24-bit entries, grey, 15-bit colour, and
// pictures larger than the input's 256 KiB piece, whose trailer lies past
// the piece the pixel data ends in or within it.
std::vector<Sample> samples() {
  std::vector<Sample> out;
  DIR* dir = ::opendir(TGA_SUITE_DIR);
  if (dir != nullptr) {
    for (dirent* entry; (entry = ::readdir(dir)) != nullptr;) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tga") == 0) {
        out.push_back({"suite_" + name.substr(0, name.size() - 4), read_file(std::string(TGA_SUITE_DIR) + "/" + name)});
      }
    }
    ::closedir(dir);
  }
  std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });

  Header h = header_of(10, 29, 11, 24);
  h.id_length = 6;
  out.push_back({"run_length_across_rows",
                 with_trailer(targa(h, {image_id("across"), packets_across_rows(29 * 11, 3, 1)}), 3, 0)});
  h = header_of(10, 31, 7, 24, 0x20);
  out.push_back({"run_length_across_rows_top_left", with_trailer(targa(h, {packets_across_rows(31 * 7, 3, 2)}), 3, 0)});
  h = mapped(1, 13, 9, 24);
  h.id_length = 6;
  const Bytes indices = counting(13 * 9, 3);
  out.push_back({"colour_mapped_24_bit_map",
                 with_trailer(targa(h, {image_id("mapped"), targa_test::test_colour_map(), indices}), 1, 0)});
  h = mapped(9, 23, 6, 24);
  out.push_back({"colour_mapped_run_length_24_bit_map",
                 with_trailer(targa(h, {targa_test::test_colour_map(), packets_across_rows(23 * 6, 1, 4)}), 1, 0)});
  h = header_of(3, 17, 5, 8);
  out.push_back({"grey", with_trailer(targa(h, {counting(17 * 5, 6)}), 1, 0)});
  h = header_of(11, 19, 8, 8, 0x20);
  out.push_back({"grey_run_length_across_rows", with_trailer(targa(h, {packets_across_rows(19 * 8, 1, 7)}), 1, 0)});
  h = header_of(2, 11, 6, 15);
  out.push_back({"colour_15_bit", with_trailer(targa(h, {counting(11 * 6 * 2, 8)}), 2, -1)});
  // 300 x 300 24-bit pixels are 270,000 bytes: the trailer is in the
  // second piece. 240 rows of 364 pixels end 3,440 bytes short of the
  // first piece's end, where the trailer starts.
  h = header_of(2, 300, 300, 24);
  out.push_back({"larger_than_a_piece", with_trailer(targa(h, {counting(300 * 300 * 3, 9)}), 3, 0)});
  h = header_of(2, 364, 240, 24, 0x20);
  out.push_back({"trailer_across_a_piece_end", with_trailer(targa(h, {counting(364 * 240 * 3, 10)}), 3, 0, 64)});
  h = header_of(10, 400, 300, 24);
  out.push_back({"run_length_larger_than_a_piece",
                 with_trailer(targa(h, {packets_across_rows(400 * 300, 3, 11)}), 3, 0)});
  return out;
}

// ---------------------------------------------------------------------------
// Bands from streams against the whole decode from memory.

class StreamedBands : public testing::TestWithParam<Sample> {};

// The rows, 7 at a time, from a callback that gives one byte a read and
// from a pipe, are the whole picture that memory gives, in RGBA and in the
// file's own format; the trailer's parts asked after them (metadata,
// developer directory and fields, stamp) and the info are memory's too. A
// band that lost the bytes the input read ahead, a trailer held from the
// wrong place, or a gap that hid the trailer's own bytes would each show.
TEST_P(StreamedBands, GiveTheWholeDecodeAndTheTrailerThatMemoryGives) {
  const Sample& sample = GetParam();
  targa_info info;
  {
    const Decoder d = new_decoder();
    ASSERT_EQ(targa_decoder_set_memory(d.get(), sample.bytes.data(), sample.bytes.size()), TARGA_OK);
    targa_info_init(&info);
    ASSERT_EQ(targa_decoder_get_info(d.get(), &info), TARGA_OK) << reason_of(d);
  }
  for (const targa_pixel_format format : {TARGA_FORMAT_RGBA, static_cast<targa_pixel_format>(info.format)}) {
    SCOPED_TRACE(targa_pixel_format_name(format));
    const Seen expected = from_memory(sample.bytes, format);
    ASSERT_EQ(expected.result, TARGA_OK) << expected.reason;
    {
      SCOPED_TRACE("a byte a read");
      Feed feed{&sample.bytes, 1};
      const Decoder d = new_decoder();
      ASSERT_EQ(feed.give_to(d.get()), TARGA_OK);
      expect_same(in_bands(d, format, 7), expected);
      EXPECT_EQ(feed.calls_after, 0) << "the callback was called after it ended";
    }
    {
      SCOPED_TRACE("a pipe");
      const Pipe pipe(sample.bytes);
      const Decoder d = new_decoder();
      ASSERT_EQ(targa_decoder_set_fd(d.get(), pipe.fd()), TARGA_OK);
      expect_same(in_bands(d, format, 7), expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, StreamedBands, testing::ValuesIn(samples()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Which streams are decoded as they come, and which are held.

struct KindCase {
  const char* name;
  Bytes file;
  int alpha_rule;
  bool streamed;            // get_info reads the header, image ID and colour map alone
  std::size_t pixel_offset;  // where the pixel data starts
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

// A small file of each kind with an image ID and a trailer whose attribute
// type changes the picture wherever there is room for alpha: 0 says none
// where the descriptor says 8 bits, 4 says premultiplied.
std::vector<KindCase> kind_cases() {
  std::vector<KindCase> out;
  const auto add = [&](const char* name, Header h, std::size_t pixel_bytes, const Bytes& map, int attribute_type,
                       int rule, bool streamed) {
    h.id_length = 4;
    const std::size_t pixels = std::size_t{h.width} * h.height;
    const Bytes file = with_trailer(targa(h, {image_id("kind"), map, counting(pixels * pixel_bytes, 12)}),
                                    pixel_bytes, attribute_type);
    out.push_back({name, file, rule, streamed, 18 + 4 + map.size()});
  };
  const Bytes no_map;
  const int file_rule = TARGA_ALPHA_RULE_FILE;
  add("true_colour_24", header_of(2, 9, 7, 24), 3, no_map, 0, file_rule, true);
  add("true_colour_15", header_of(2, 9, 7, 15), 2, no_map, 0, file_rule, true);
  add("grey_8", header_of(3, 9, 7, 8), 1, no_map, 0, file_rule, true);
  add("map_of_24_bits", mapped(1, 9, 7, 24), 1, targa_test::test_colour_map(), 0, file_rule, true);
  Header map15 = mapped(1, 9, 7, 15);
  add("map_of_15_bits", map15, 1, counting(256 * 2, 13), 0, file_rule, true);
  add("true_colour_24_rule_stored", header_of(2, 9, 7, 24), 3, no_map, 4, TARGA_ALPHA_RULE_STORED, true);
  // Room for alpha: the trailer decides.
  add("true_colour_32_says_no_alpha", header_of(2, 9, 7, 32, 8), 4, no_map, 0, file_rule, false);
  add("true_colour_32_premultiplied", header_of(2, 9, 7, 32, 8), 4, no_map, 4, file_rule, false);
  add("true_colour_16", header_of(2, 9, 7, 16, 1), 2, no_map, 0, file_rule, false);
  add("grey_16", header_of(3, 9, 7, 16, 8), 2, no_map, 0, file_rule, false);
  Header map32 = mapped(1, 9, 7, 32);
  add("map_of_32_bits", map32, 1, counting(256 * 4, 14), 0, file_rule, false);
  Header map16 = mapped(1, 9, 7, 16);
  add("map_of_16_bits", map16, 1, counting(256 * 2, 15), 4, file_rule, false);
  add("true_colour_32_rule_stored", header_of(2, 9, 7, 32, 8), 4, no_map, 4, TARGA_ALPHA_RULE_STORED, false);
  // zero_is_opaque reads the pixels twice where they have alpha; it holds
  // every stream.
  add("true_colour_24_zero_is_opaque", header_of(2, 9, 7, 24), 3, no_map, 0, TARGA_ALPHA_RULE_ZERO_IS_OPAQUE, false);
  add("true_colour_32_zero_is_opaque", header_of(2, 9, 7, 32, 8), 4, no_map, 3, TARGA_ALPHA_RULE_ZERO_IS_OPAQUE,
      false);
  return out;
}

class Kinds : public testing::TestWithParam<KindCase> {};

// get_info on a stream whose picture does not depend on its trailer reads
// the header, the image ID and the colour map, and no byte more: the
// attribute type is -1 and there is no stamp until the pixels and then the
// trailer have been read. Every other stream is held whole by get_info, and
// its picture, whose alpha the trailer decides, is memory's: a decoder that
// streamed a 32-bit file would miss its attribute type.
TEST_P(Kinds, AreStreamedOnlyWhereTheTrailerCannotChangeThePicture) {
  const KindCase& c = GetParam();
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "decode" : "decode_rows");
    const Seen expected = from_memory(c.file, TARGA_FORMAT_RGBA, c.alpha_rule);
    ASSERT_EQ(expected.result, TARGA_OK) << expected.reason;
    Feed feed{&c.file};
    const Decoder d = new_decoder(c.alpha_rule);
    ASSERT_EQ(feed.give_to(d.get()), TARGA_OK);
    Seen seen;
    const targa_info info = info_of(d, seen);
    ASSERT_EQ(seen.result, TARGA_OK) << seen.reason;
    EXPECT_EQ(feed.at, c.streamed ? c.pixel_offset : c.file.size());
    if (c.streamed) {
      EXPECT_EQ(info.attribute_type, -1);
      EXPECT_EQ(info.has_postage_stamp, 0);
    } else {
      EXPECT_EQ(text_of(info), expected.info);
    }
    seen.picture = whole ? whole_of(d, info, TARGA_FORMAT_RGBA, seen) : bands_of(d, info, TARGA_FORMAT_RGBA, 2, seen);
    // By the picture's end the stream has been read to its end, once.
    EXPECT_EQ(feed.at, c.file.size());
    trailer_of(d, seen);
    expect_same(seen, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Kinds, testing::ValuesIn(kind_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The trailer asked before the pixels, between bands, and a second decode.

Bytes trailer_file() {
  return with_trailer(targa(header_of(10, 40, 30, 24), {packets_across_rows(40 * 30, 3, 20)}), 3, 0);
}

// Asked before the pixels, the trailer's parts hold the whole stream, as a
// stream whose picture depends on its trailer is held: then every call
// works from memory, a second decode and the packet count included.
TEST(TrailerBeforeThePixels, HoldsTheStreamAndEveryCallWorksFromMemory) {
  const Bytes file = trailer_file();
  const Seen expected = from_memory(file, TARGA_FORMAT_RGBA);
  Feed feed{&file, 1000};
  const Decoder d = new_decoder();
  ASSERT_EQ(feed.give_to(d.get()), TARGA_OK);
  Seen seen;
  const targa_info info = info_of(d, seen);
  EXPECT_EQ(feed.at, 18u);
  trailer_of(d, seen);
  EXPECT_EQ(feed.at, file.size());
  seen.picture = bands_of(d, info, TARGA_FORMAT_RGBA, 7, seen);
  expect_same(seen, expected);
  Seen again;
  EXPECT_EQ(whole_of(d, info, TARGA_FORMAT_RGBA, again), expected.picture) << again.reason;
  targa_packet_counts counts;
  targa_packet_counts_init(&counts);
  EXPECT_EQ(targa_decoder_count_packets(d.get(), &counts), TARGA_OK) << reason_of(d);
  EXPECT_EQ(counts.pixels, 40u * 30u);
  EXPECT_EQ(feed.calls_after, 0);
}

// Asked between bands, the trailer's parts hold the rest of the stream,
// from the bytes the bands' input had read ahead (on a small file, the
// trailer among them), and the bands go on from memory: the trailer and
// the picture are memory's.
TEST(TrailerBetweenBands, HoldsTheRestAndTheBandsGoOn) {
  const Bytes files[] = {trailer_file(),
                         with_trailer(targa(header_of(2, 300, 300, 24), {counting(300 * 300 * 3, 21)}), 3, 0)};
  for (const Bytes& file : files) {
    for (const std::size_t most : {std::size_t{1}, std::size_t{100}, never}) {
      SCOPED_TRACE(std::to_string(file.size()) + " bytes, " + std::to_string(most) + " a read");
      const Seen expected = from_memory(file, TARGA_FORMAT_RGB);
      Feed feed{&file, most};
      const Decoder d = new_decoder();
      ASSERT_EQ(feed.give_to(d.get()), TARGA_OK);
      Seen seen;
      const targa_info info = info_of(d, seen);
      seen.picture = bands_of(d, info, TARGA_FORMAT_RGB, 7, seen, [&](int band) {
        if (band == 2) trailer_of(d, seen);
      });
      expect_same(seen, expected);
      EXPECT_EQ(feed.calls_after, 0);
    }
  }
}

// A stream's pixel data is decoded as it comes and not kept: a second
// decode, bands after a whole decode, a whole decode once bands have begun
// and a packet count after the pixels are refused, and the decoder goes on
// (its trailer is there, and the info). Held, the same calls work.
TEST(ReadOnce, ASecondPassOverStreamedPixelsIsRefusedAndTheDecoderGoesOn) {
  const Bytes file = trailer_file();
  const Seen expected = from_memory(file, TARGA_FORMAT_RGBA);
  const char* const refusal =
      "the stream's pixel data was decoded as it came, and is not held: a stream is read once, and its picture "
      "decoded once, whole or in bands";
  for (const bool bands_first : {false, true}) {
    SCOPED_TRACE(bands_first ? "bands first" : "whole first");
    Feed feed{&file};
    const Decoder d = new_decoder();
    ASSERT_EQ(feed.give_to(d.get()), TARGA_OK);
    Seen seen;
    const targa_info info = info_of(d, seen);
    Bytes picture(static_cast<std::size_t>(info.width) * 4 * info.height);
    int first = 0, count = 0;
    if (bands_first) {
      ASSERT_EQ(targa_decoder_decode_rows(d.get(), TARGA_FORMAT_RGBA, picture.data(), 0, 5, &first, &count), TARGA_OK);
    } else {
      EXPECT_EQ(whole_of(d, info, TARGA_FORMAT_RGBA, seen), expected.picture);
      EXPECT_EQ(targa_decoder_decode_rows(d.get(), TARGA_FORMAT_RGBA, picture.data(), 0, 5, &first, &count),
                TARGA_BAD_ARGUMENTS);
      EXPECT_EQ(reason_of(d), refusal);
    }
    EXPECT_EQ(targa_decoder_decode(d.get(), TARGA_FORMAT_RGBA, picture.data(), picture.size(), 0),
              TARGA_BAD_ARGUMENTS);
    EXPECT_EQ(reason_of(d), refusal);
    targa_packet_counts counts;
    targa_packet_counts_init(&counts);
    EXPECT_EQ(targa_decoder_count_packets(d.get(), &counts), TARGA_BAD_ARGUMENTS);
    EXPECT_EQ(reason_of(d), refusal);
    trailer_of(d, seen);
    EXPECT_EQ(seen.result, TARGA_OK) << seen.reason;
    EXPECT_EQ(seen.metadata, expected.metadata);
    EXPECT_EQ(seen.stamp, expected.stamp);
  }
}

// Parts of the trailer that lie in the pixel data, as no writer puts them:
// a streamed stream does not hold those bytes. The directory lists the
// field as memory does, and reading it, or a stamp whose size bytes end the
// image ID and whose pixels are the pixel data's first, is refused with
// TARGA_BAD_DATA, a refusal after which the decoder goes on; the same
// bytes in memory give them.
TEST(TrailerInThePixelData, IsRefusedAndTheDecoderGoesOn) {
  Header h = header_of(2, 20, 10, 24);
  h.id_length = 20;
  Bytes id = image_id("an image ID of 20 ..");
  id[18] = 3;  // the stamp's width and height
  id[19] = 2;
  Bytes file = with_trailer(targa(h, {id, counting(20 * 10 * 3, 22)}), 3, 0);
  const std::size_t directory = file[file.size() - 22] | std::size_t{file[file.size() - 21]} << 8;
  set32(file, directory + 4, 18 + 20 + 10);
  const std::size_t extension = file[file.size() - 26] | std::size_t{file[file.size() - 25]} << 8;
  set32(file, extension + 486, 18 + 18);

  const Decoder memory = new_decoder();
  ASSERT_EQ(targa_decoder_set_memory(memory.get(), file.data(), file.size()), TARGA_OK);
  Feed feed{&file};
  const Decoder d = new_decoder();
  ASSERT_EQ(feed.give_to(d.get()), TARGA_OK);
  Seen seen;
  const targa_info info = info_of(d, seen);
  whole_of(d, info, TARGA_FORMAT_RGB, seen);
  ASSERT_EQ(seen.result, TARGA_OK) << seen.reason;
  targa_developer_entry from_stream{}, from_memory{};
  std::size_t count = 0;
  ASSERT_EQ(targa_decoder_get_developer_directory(d.get(), &from_stream, 1, &count), TARGA_OK) << reason_of(d);
  ASSERT_EQ(targa_decoder_get_developer_directory(memory.get(), &from_memory, 1, &count), TARGA_OK);
  EXPECT_EQ(from_stream.offset, from_memory.offset);
  EXPECT_EQ(from_stream.size, from_memory.size);
  Bytes field(from_stream.size);
  EXPECT_EQ(targa_decoder_read_bytes(memory.get(), from_stream.offset, field.data(), field.size()), TARGA_OK);
  EXPECT_EQ(targa_decoder_read_bytes(d.get(), from_stream.offset, field.data(), field.size()), TARGA_BAD_DATA);
  EXPECT_EQ(reason_of(d),
            "300 bytes from byte 48 lie in the pixel data, which the stream gave as it was decoded and which is not "
            "held");
  Bytes stamp(3 * 2 * 4);
  EXPECT_EQ(targa_decoder_decode_stamp(memory.get(), TARGA_FORMAT_RGBA, stamp.data(), stamp.size(), 0), TARGA_OK);
  EXPECT_EQ(targa_decoder_decode_stamp(d.get(), TARGA_FORMAT_RGBA, stamp.data(), stamp.size(), 0), TARGA_BAD_DATA);
  EXPECT_EQ(reason_of(d),
            "the postage stamp lies in the pixel data, which the stream gave as it was decoded and which is not held");
  // The bytes after the pixel data are still read.
  Bytes tail(26);
  EXPECT_EQ(targa_decoder_read_bytes(d.get(), file.size() - 26, tail.data(), tail.size()), TARGA_OK) << reason_of(d);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), file.end() - 26));
}

// ---------------------------------------------------------------------------
// Streams that fail.

struct FailureCase {
  const char* name;
  bool run_length;
  std::size_t length;     // the stream's bytes: npos for the whole file
  std::size_t fail_at;    // where the callback fails: npos for never
  long long failure;
  const char* reason;     // the callback's words; null: those of the same bytes in memory
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

Bytes failing_file(bool run_length) {
  // 100 x 60 24-bit pixels, 18,000 bytes uncompressed, and a trailer of 853 bytes.
  return run_length ? with_trailer(targa(header_of(10, 100, 60, 24), {packets_across_rows(100 * 60, 3, 23)}), 3, 0)
                    : with_trailer(targa(header_of(2, 100, 60, 24), {counting(100 * 60 * 3, 23)}), 3, 0);
}

const FailureCase failure_cases[] = {
    // Cut short in the pixel data: the size says it.
    {"raw_cut_in_the_pixels", false, 18 + 9000, never, 0, nullptr},
    {"raw_cut_at_the_pixels", false, 18, never, 0, nullptr},
    {"raw_cut_in_the_last_row", false, 18 + 18000 - 1, never, 0, nullptr},
    // Too short for run-length data that makes the picture, and long
    // enough but ending before it: the packets' own words.
    {"run_length_too_short_to_make_the_picture", true, 18 + 100, never, 0, nullptr},
    {"run_length_ending_in_its_packets", true, 18 + 3000, never, 0, nullptr},
    // The callback's failures, in the pixel data and in the trailer.
    {"error_in_the_pixels", false, never, 5000, -ECONNRESET,
     "the read callback failed after 5000 bytes: Connection reset by peer"},
    {"error_with_no_errno_in_the_pixels", false, never, 7777, -100000,
     "the read callback failed after 7777 bytes, returning -100000"},
    {"error_in_the_trailer", false, never, 18 + 18000 + 600, -EIO,
     "the read callback failed after 18618 bytes: Input/output error"},
    {"error_in_run_length_data", true, never, 4000, -EPIPE, "the read callback failed after 4000 bytes: Broken pipe"},
    {"more_than_asked_in_the_pixels", false, never, 3000, 5, nullptr},
};

class StreamFailures : public testing::TestWithParam<FailureCase> {};

// A stream that ends in its pixel data, or whose callback fails anywhere,
// gives the result and reason that the stream held whole gave, and that
// the same bytes in memory give: by the call that reaches the place, and
// by every later call. Rows before it come first, one band at a time, or
// none from a whole decode. The callback is not called again.
TEST_P(StreamFailures, GiveTheResultAndReasonOfTheStreamHeldWhole) {
  const FailureCase& c = GetParam();
  Bytes file = failing_file(c.run_length);
  if (c.length != never) file.resize(c.length);
  targa_result expected_result = TARGA_CANNOT_OPEN;
  std::string expected_reason = c.reason != nullptr ? c.reason : "";
  if (c.failure > 0) {
    expected_result = TARGA_BAD_ARGUMENTS;
  } else if (c.reason == nullptr) {
    const Seen in_memory = from_memory(file, TARGA_FORMAT_RGBA);
    expected_result = in_memory.result;
    expected_reason = in_memory.reason;
    ASSERT_NE(expected_result, TARGA_OK);
  }
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "decode" : "decode_rows");
    Feed feed{&file, 700, c.fail_at, c.failure};
    const Decoder d = new_decoder();
    ASSERT_EQ(feed.give_to(d.get()), TARGA_OK);
    Seen seen;
    const targa_info info = info_of(d, seen);
    ASSERT_EQ(seen.result, TARGA_OK) << "get_info reads no pixel: " << seen.reason;
    if (whole) {
      whole_of(d, info, TARGA_FORMAT_RGBA, seen);
    } else {
      bands_of(d, info, TARGA_FORMAT_RGBA, 7, seen);
    }
    EXPECT_EQ(seen.result, expected_result) << seen.reason;
    if (c.failure > 0) {
      const std::string after = "after " + std::to_string(c.fail_at) + " bytes";
      EXPECT_EQ(seen.reason.find("the read callback said it gave "), 0u) << seen.reason;
      EXPECT_NE(seen.reason.find(after), std::string::npos) << seen.reason;
    } else {
      EXPECT_EQ(seen.reason, expected_reason);
    }
    // Every later call that reads says the same.
    targa_info again;
    targa_info_init(&again);
    EXPECT_EQ(targa_decoder_get_info(d.get(), &again), seen.result);
    EXPECT_EQ(reason_of(d), seen.reason);
    targa_metadata metadata;
    targa_metadata_init(&metadata);
    EXPECT_EQ(targa_decoder_get_metadata(d.get(), &metadata), seen.result);
    EXPECT_EQ(reason_of(d), seen.reason);
    EXPECT_EQ(feed.calls_after, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamFailures, testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream cut in its pixel data, through a pipe: the reason of the same
// bytes in memory.
TEST(StreamFailures, APipeCutInThePixelsSaysWhatMemorySays) {
  Bytes file = failing_file(false);
  file.resize(18 + 12345);
  const Seen expected = from_memory(file, TARGA_FORMAT_RGBA);
  const Pipe pipe(file);
  const Decoder d = new_decoder();
  ASSERT_EQ(targa_decoder_set_fd(d.get(), pipe.fd()), TARGA_OK);
  const Seen seen = in_bands(d, TARGA_FORMAT_RGBA, 16);
  EXPECT_EQ(seen.result, TARGA_BAD_DATA);
  EXPECT_EQ(seen.reason, expected.reason);
  EXPECT_EQ(seen.reason, "the file is 12363 bytes, shorter than the 18018 that its header, image ID and pixels need");
}

// ---------------------------------------------------------------------------
// The memory a stream costs: fixed, whatever the picture's size.

// Runs `work` in a child process and gives back what it said and how far
// its peak resident memory rose above what it held when it began: the peak
// is reset first, so that what the parent once held does not count.
struct Measured {
  std::string said;
  long grown_kib = -1;
};

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

Measured in_child(const std::function<std::string()>& work) {
  int report[2];
  if (::pipe(report) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::close(report[0]);
    std::string line;
    {
      std::ofstream clear("/proc/self/clear_refs");
      clear << "5";
    }
    const long before = status_kib("VmRSS");
    const long reset_peak = status_kib("VmHWM");
    if (before < 0 || reset_peak < 0 || reset_peak > before + 1024) {
      line = "-1|the peak resident size cannot be reset here";
    } else {
      const std::string said = work();
      line = std::to_string(status_kib("VmHWM") - before) + "|" + said;
    }
    (void)!::write(report[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string line;
  char buffer[512];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  Measured m;
  const std::size_t bar = line.find('|');
  if (bar == std::string::npos) return m;
  m.grown_kib = std::stol(line.substr(0, bar));
  m.said = line.substr(bar + 1);
  return m;
}

constexpr long most_kib = 32 << 10;

// 16384 x 16384 24-bit pixels, uncompressed and stored top row first,
// with no trailer: 768 MiB, made as they are read, a row at a time. The
// pixel at (x, y) is stored blue x, green y, red x / 256 + y / 256 (each
// to 8 bits), so that a row out of place or a pixel out of its row shows.
struct Generated {
  static constexpr int side = 16384;
  static constexpr std::size_t row_bytes = std::size_t{side} * 3;
  static constexpr std::uint64_t size = 18 + std::uint64_t{row_bytes} * side;

  Bytes header = targa_test::header_bytes(header_of(2, side, side, 24, 0x20));
  Bytes row = Bytes(row_bytes);
  int row_made = -1;
  std::uint64_t at = 0;

  // The next `size` bytes at most, and no further than the row they start in.
  std::size_t next(std::uint8_t* into, std::size_t wanted) {
    if (at >= size) return 0;
    if (at < 18) {
      const std::size_t n = std::min<std::size_t>(wanted, 18 - at);
      std::memcpy(into, header.data() + at, n);
      at += n;
      return n;
    }
    const std::uint64_t pixel_byte = at - 18;
    const int y = static_cast<int>(pixel_byte / row_bytes);
    if (y != row_made) {
      for (int x = 0; x < side; ++x) {
        row[3 * x] = static_cast<std::uint8_t>(x);
        row[3 * x + 1] = static_cast<std::uint8_t>(y);
        row[3 * x + 2] = static_cast<std::uint8_t>(x / 256 + y / 256);
      }
      row_made = y;
    }
    const std::size_t in_row = static_cast<std::size_t>(pixel_byte % row_bytes);
    const std::size_t n = std::min(wanted, row_bytes - in_row);
    std::memcpy(into, row.data() + in_row, n);
    at += n;
    return n;
  }
  static long long read(void* context, unsigned char* buffer, std::size_t wanted) {
    return static_cast<long long>(static_cast<Generated*>(context)->next(buffer, wanted));
  }
  // Whether `rows` (RGB, from picture row `first` down) hold what was made.
  static bool holds(const std::uint8_t* rows, int first, int count) {
    for (int i = 0; i < count; ++i) {
      const int y = first + i;
      for (const int x : {0, 255, 12345, side - 1}) {
        const std::uint8_t* p = rows + (static_cast<std::size_t>(i) * side + x) * 3;
        if (p[0] != static_cast<std::uint8_t>(x / 256 + y / 256) || p[1] != static_cast<std::uint8_t>(y) ||
            p[2] != static_cast<std::uint8_t>(x)) {
          return false;
        }
      }
    }
    return true;
  }
};

// Every row of a decoder's input, 16 at a time, each band checked: "ok"
// with the rows' count, or why not.
std::string read_generated(targa_decoder* d) {
  targa_info info;
  targa_info_init(&info);
  if (targa_decoder_get_info(d, &info) != TARGA_OK) return targa_decoder_reason(d);
  if (info.width != Generated::side || info.attribute_type != -1) return "not the picture made";
  std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[Generated::row_bytes * 16]);
  long long total = 0;
  for (;;) {
    int first = 0, count = 0;
    if (targa_decoder_decode_rows(d, TARGA_FORMAT_RGB, rows.get(), 0, 16, &first, &count) != TARGA_OK) {
      return targa_decoder_reason(d);
    }
    if (count == 0) break;
    if (first != total || !Generated::holds(rows.get(), first, count)) {
      return "band at " + std::to_string(first) + " is not as made";
    }
    total += count;
  }
  return "ok " + std::to_string(total);
}

// The 768 MiB picture from a callback that makes its bytes as they are
// asked for, and through a pipe a thread writes them into: a stream whose
// picture does not depend on its trailer holds a fixed amount, the input's
// piece, a row and a band (768 KiB of the caller's), whatever its size.
// Held, as a 32-bit picture's stream is (its trailer's attribute type
// decides its alpha), the same stream would cost its 768 MiB.
TEST(ConstantMemory, A768MiBStreamDecodedSixteenRowsAtATime) {
  if (under_asan) GTEST_SKIP() << "AddressSanitizer's shadow memory distorts the resident size";
  for (const bool by_pipe : {false, true}) {
    SCOPED_TRACE(by_pipe ? "a pipe" : "a callback");
    const Measured m = in_child([&] {
      Decoder d(targa_decoder_new());
      if (!by_pipe) {
        Generated generated;
        targa_read_callbacks callbacks;
        targa_read_callbacks_init(&callbacks);
        callbacks.context = &generated;
        callbacks.read = &Generated::read;
        if (targa_decoder_set_callbacks(d.get(), &callbacks) != TARGA_OK) return reason_of(d);
        return read_generated(d.get());
      }
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return std::string("no pipe");
      std::thread writer([&] {
        Generated generated;
        Bytes piece(std::size_t{1} << 16);
        for (std::size_t n; (n = generated.next(piece.data(), piece.size())) > 0;) {
          for (std::size_t done = 0; done < n;) {
            const ssize_t wrote = ::write(ends[1], piece.data() + done, n - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
              ::close(ends[1]);
              return;
            }
            done += static_cast<std::size_t>(wrote);
          }
        }
        ::close(ends[1]);
      });
      std::string said = targa_decoder_set_fd(d.get(), ends[0]) == TARGA_OK ? read_generated(d.get()) : reason_of(d);
      ::close(ends[0]);
      writer.join();
      return said;
    });
    if (m.grown_kib < 0) GTEST_SKIP() << m.said;
    EXPECT_EQ(m.said, "ok 16384");
    EXPECT_LE(m.grown_kib, most_kib) << "the peak grew by " << m.grown_kib << " KiB";
    std::printf("[ figures  ] 16384 x 16384 24-bit stream (%s), 16 rows a band: peak grew by %ld KiB\n",
                by_pipe ? "pipe" : "callback", m.grown_kib);
  }
}

}  // namespace
