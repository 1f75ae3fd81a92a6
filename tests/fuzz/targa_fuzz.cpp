// libFuzzer entry point for the Targa library. Each input is decoded from
// memory in every pixel format and row order, whole and a band of rows at a
// time, which must agree; what it decodes in the file's own format is
// encoded back as that kind of file and must decode back the same. The
// input is also written to a file and loaded by TargaImage, whose buffers
// must be the sizes its header promises, and where both read a file, they
// must give the same pixels. The checker's packet walk runs over every
// input too, and must agree with the loader about files that load. The
// decoder's trailer calls run on every input (the metadata, the developer
// directory and its fields, the postage stamp), a decode through a
// callback that gives the input in small pieces must match the decode
// from memory, and the encoder into memory, into the caller's buffer and
// into a file must give the same bytes. The input's bytes also go through
// the run-length decoders and the colour-map lookups of every kernel set
// the CPU runs, which must agree with the plain ones. Built with
// AddressSanitizer and UndefinedBehaviorSanitizer, so any read or write
// outside a buffer is a finding.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <targa/decoder.h>
#include <targa/encoder.h>
#include <targa/image.h>

#include "kernels.h"
#include "packets/packets.h"

using targa::TargaImage;
using targa::TargaResult;
using targa::TargaHeader;
using targa::detail::TargaPacketWalk;
using targa::detail::walk_targa_packets;

namespace {

using Bytes = std::vector<std::uint8_t>;
using targa::PixelFormat;
using targa::Result;
using targa::RowOrder;

// One file per fuzzing process, in memory-backed storage where there is some.
const std::string& input_path() {
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/targa-fuzz-" + std::to_string(getpid()) + ".tga";
  }();
  return path;
}

void remove_input() {
  std::remove(input_path().c_str());
  std::remove((input_path() + ".written.tga").c_str());
}

bool write_input(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(input_path().c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

// A fuzzer's input need not make 1 GiB pictures.
constexpr std::uint64_t fuzz_max_pixels = std::uint64_t{1} << 22;

}  // namespace

// Reads every byte that an image says it holds, so that ASan reports any
// outside its buffers.
unsigned touch(const std::uint8_t* bytes, std::size_t size) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += bytes[i];
  return sum;
}

std::string written_path() { return input_path() + ".written.tga"; }

// What one decode asks for and what came of it.
struct Decode {
  PixelFormat format = PixelFormat::rgba;
  bool own_format = false;  // `format` is info.format, whatever it is
  RowOrder rows = RowOrder::top_first;
  targa::AlphaRule rule = targa::AlphaRule::file;

  Result result = Result::ok;
  std::string reason;
  targa::Info info;
  Bytes pixels;      // info.height packed rows of `format`, in `rows` order
  Bytes colour_map;  // indexed: 256 RGBA entries

  std::size_t row_bytes() const { return row_bytes_of(format); }
  // Stored pixels take the file's own bytes, (depth + 7) / 8.
  std::size_t row_bytes_of(PixelFormat f) const {
    const std::size_t bytes = f == PixelFormat::stored ? (std::size_t{info.header.pixel_depth} + 7) / 8
                                                       : static_cast<std::size_t>(targa::bytes_per_pixel(f));
    return static_cast<std::size_t>(info.width) * bytes;
  }
};

// Every outcome has its sentence, and only a success has none.
void expect_reason(Result result, const char* reason) {
  if ((result == Result::ok) != (reason[0] == '\0')) std::abort();
}

// Sets a decode's options on a decoder whose input is set; the first
// failure, with its reason, goes into `d`.
bool set_options(targa::Decoder& decoder, Decode& d) {
  const Result set[] = {decoder.set_max_pixels(fuzz_max_pixels), decoder.set_row_order(d.rows),
                        decoder.set_alpha_rule(d.rule)};
  for (const Result result : set) {
    if (result != Result::ok) std::abort();  // every value here is one the options take
  }
  return true;
}

bool failed(Decode& d, Result result, const targa::Decoder& decoder) {
  expect_reason(result, decoder.reason());
  if (result == Result::ok) return false;
  d.result = result;
  d.reason = decoder.reason();
  return true;
}

// The whole picture into memory of its own, with a guard byte past its end
// and past the colour map's that must come back untouched.
void decode_whole(targa::Decoder& decoder, Decode& d) {
  if (!set_options(decoder, d) || failed(d, decoder.info(d.info), decoder)) return;
  if (d.own_format) d.format = d.info.pixel_format();
  const std::size_t size = d.row_bytes() * static_cast<std::size_t>(d.info.height);
  if (d.info.row_bytes != d.row_bytes_of(d.info.pixel_format()) ||
      d.info.byte_size != d.info.row_bytes * static_cast<std::size_t>(d.info.height)) {
    std::abort();
  }
  Bytes pixels(size + 1, 0x5A);
  if (failed(d, decoder.decode(d.format, pixels.data(), size), decoder)) return;
  if (pixels.back() != 0x5A) std::abort();
  pixels.pop_back();
  if (d.format == PixelFormat::indexed) {
    Bytes map(256 * 4 + 1, 0x5A);
    if (d.info.colour_map_entries != 256 || failed(d, decoder.colour_map(PixelFormat::rgba, map.data(), 256 * 4), decoder) ||
        map.back() != 0x5A) {
      std::abort();
    }
    map.pop_back();
    d.colour_map = std::move(map);
  }
  if (failed(d, decoder.info(d.info), decoder)) std::abort();  // a decoder that decoded still knows its file
  d.pixels = std::move(pixels);
}

Decode decode_memory(const std::uint8_t* data, std::size_t size, Decode d) {
  targa::Decoder decoder;
  if (!failed(d, decoder.set_memory(data, size), decoder)) decode_whole(decoder, d);
  return d;
}

// The same decode a band of rows at a time, the band's height picked by
// the input's size: each row comes out once, in the file's order from
// first_row on, and equals the whole decode's (made top row first); a
// decode that failed fails here too, with the same result.
void decode_in_bands(const std::uint8_t* data, std::size_t size, const Decode& whole) {
  targa::Decoder decoder;
  Decode d = whole;
  if (failed(d, decoder.set_memory(data, size), decoder) || !set_options(decoder, d)) std::abort();
  const int band = 1 + static_cast<int>(size % 5);
  const int height = whole.info.height;
  const std::size_t row_bytes = whole.row_bytes();
  Bytes rows((row_bytes + 3) * static_cast<std::size_t>(band));
  std::vector<bool> seen(whole.result == Result::ok ? static_cast<std::size_t>(height) : 0);
  int got = 0, calls = 0;
  for (;;) {
    int first_row = -1, row_count = -1;
    const Result result = decoder.decode_rows(whole.format, rows.data(), row_bytes + 3, band, first_row, row_count);
    expect_reason(result, decoder.reason());
    if (result != Result::ok) {
      if (whole.result == Result::ok || result != whole.result) std::abort();
      return;
    }
    if (row_count == 0) break;
    if (row_count < 0 || row_count > band || ++calls > height) std::abort();
    if (whole.result != Result::ok) continue;
    const bool down = whole.info.top_to_bottom != 0;
    for (int r = 0; r < row_count; ++r) {
      const int y = down ? first_row + r : first_row - r;
      if (y < 0 || y >= height || seen[static_cast<std::size_t>(y)]) std::abort();
      seen[static_cast<std::size_t>(y)] = true;
      if (std::memcmp(rows.data() + static_cast<std::size_t>(r) * (row_bytes + 3),
                      whole.pixels.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes) != 0) {
        std::abort();
      }
    }
    got += row_count;
  }
  // Every row came out: the whole decode must have too.
  if (whole.result != Result::ok || got != height) std::abort();
}

// The decoder from memory, in every format and row order, whole and in
// bands: a success holds every byte its info promises and a refusal says
// why. Formats past RGBA take an alpha rule that the input's size picks,
// so that every alpha path is run. Returns the decode in the file's own
// format and rule, rows in the file's own order, for the round trip and
// the comparison with TargaImage.
Decode decode_every_way(const std::uint8_t* data, std::size_t size) {
  for (int f = 1; f <= static_cast<int>(PixelFormat::stored); ++f) {
    for (const RowOrder rows : {RowOrder::top_first, RowOrder::bottom_first}) {
      Decode d;
      d.format = static_cast<PixelFormat>(f);
      d.rows = rows;
      if (d.format != PixelFormat::rgba) {
        d.rule = static_cast<targa::AlphaRule>((static_cast<std::size_t>(f) + size) % 3);
      }
      d = decode_memory(data, size, d);
      if (d.result == Result::ok) {
        volatile unsigned sink = touch(d.pixels.data(), d.pixels.size()) + touch(d.colour_map.data(), d.colour_map.size());
        (void)sink;
      }
      if (rows == RowOrder::top_first && d.result != Result::bad_arguments) decode_in_bands(data, size, d);
    }
  }
  Decode own;
  own.own_format = true;
  own = decode_memory(data, size, own);
  if (own.result != Result::ok || own.info.top_to_bottom != 0) return own;
  Decode file_order;
  file_order.own_format = true;
  file_order.rows = RowOrder::bottom_first;
  file_order = decode_memory(data, size, file_order);
  if (file_order.result != Result::ok || file_order.format != own.format) std::abort();
  return file_order;
}

// Encodes `d`'s picture, of its own format, to whatever output `encoder`
// has: its rows handed over in the order the file stores them, a row a
// call where `d` holds them the other way round.
Result encode(targa::Encoder& encoder, const Decode& d, bool run_length, targa::Origin origin) {
  Result result = encoder.set_run_length(run_length);
  if (result == Result::ok) result = encoder.set_origin(origin);
  if (result == Result::ok && d.format == PixelFormat::indexed) {
    result = encoder.set_colour_map(PixelFormat::rgba, d.colour_map.data(), 256);
  }
  if (result == Result::ok) result = encoder.start(d.info.width, d.info.height, d.format);
  if (result != Result::ok) return result;
  const bool stored_top_first = origin == targa::Origin::top_left;
  if ((d.rows == RowOrder::top_first) == stored_top_first) {
    result = encoder.write_rows(d.pixels.data(), 0, d.info.height);
  } else {
    for (int row = d.info.height - 1; row >= 0 && result == Result::ok; --row) {
      result = encoder.write_rows(d.pixels.data() + static_cast<std::size_t>(row) * d.row_bytes(), 0, 1);
    }
  }
  if (result == Result::ok) result = encoder.finish();
  expect_reason(result, encoder.reason());
  return result;
}

Bytes encode_to_memory(const Decode& d, bool run_length, targa::Origin origin) {
  targa::Encoder encoder;
  targa::LibraryBytes bytes;
  if (encoder.set_memory() != Result::ok || encode(encoder, d, run_length, origin) != Result::ok ||
      encoder.take_memory(bytes) != Result::ok || bytes.size() != encoder.size()) {
    std::abort();
  }
  return Bytes(bytes.data(), bytes.data() + bytes.size());
}

// What the decoder gives in the file's own format, encoded back as that
// kind of file (raw and run-length, from either corner) and decoded again,
// is the same picture: the same pixels in the same rows, and the same
// colour map. Written into a file, it is the same bytes as into memory.
void write_and_read_back(const Decode& own) {
  if (own.result != Result::ok || own.pixels.size() > (std::size_t{1} << 18)) return;
  if (own.format == PixelFormat::stored) return;  // the encoder takes no stored pixels
  if (own.format == PixelFormat::indexed) {
    // The map covers every index a pixel can hold, so the encoder takes
    // every indexed picture back, whatever the file's map covered.
    if (own.colour_map.size() != 256 * 4) std::abort();
  }
  for (const bool run_length : {false, true}) {
    for (const targa::Origin origin : {targa::Origin::bottom_left, targa::Origin::top_left}) {
      const Bytes file = encode_to_memory(own, run_length, origin);
      Decode again;
      again.own_format = true;
      again.rows = own.rows;
      again = decode_memory(file.data(), file.size(), again);
      if (again.result != Result::ok || again.format != own.format || again.pixels != own.pixels ||
          again.colour_map != own.colour_map || (again.info.top_to_bottom != 0) != (origin == targa::Origin::top_left)) {
        std::abort();
      }
      if (!run_length || origin != targa::Origin::bottom_left) continue;
      targa::Encoder to_file;
      if (to_file.set_file(written_path().c_str()) != Result::ok ||
          encode(to_file, own, run_length, origin) != Result::ok) {
        std::abort();
      }
      std::ifstream in(written_path(), std::ios::binary);
      if (Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) != file) std::abort();
    }
  }
}

// Where TargaImage also reads a file, both give the same pixels: its rows
// stay in file order and its true colour is red, green, blue (, alpha).
void compare_with_loader(const TargaImage& loader, const Decode& native, const TargaHeader& header) {
  if (native.result != Result::ok || header.right_to_left()) return;
  const std::size_t pixels =
      static_cast<std::size_t>(native.info.width) * static_cast<std::size_t>(native.info.height);
  const int loader_bytes = loader.bits_per_pixel() / 8;
  if (native.format == PixelFormat::stored) {
    // The same stored bytes where both count a pixel's bytes alike, true
    // colour's first and third exchanged by the loader.
    if (header.pixel_depth % 8 != 0) return;
    const std::size_t bytes = static_cast<std::size_t>(loader_bytes);
    const bool swapped = !header.colour_mapped_type() && bytes >= 3;
    for (std::size_t at = 0; at < pixels * bytes; at += bytes) {
      for (std::size_t b = 0; b < bytes; ++b) {
        const std::size_t from = swapped && (b == 0 || b == 2) ? 2 - b : b;
        if (native.pixels[at + from] != loader.pixels()[at + b]) std::abort();
      }
    }
    return;
  }
  if (native.format == PixelFormat::indexed) {
    if (std::memcmp(native.pixels.data(), loader.pixels(), pixels) != 0) std::abort();
    for (int i = 0; i < 256; ++i) {
      if (std::memcmp(native.colour_map.data() + i * 4, loader.palette() + i * 3, 3) != 0) std::abort();
    }
    return;
  }
  const int reader_bytes = targa::bytes_per_pixel(native.format);
  if (reader_bytes < 3 || loader_bytes < 3) return;
  for (std::size_t p = 0; p < pixels; ++p) {
    if (std::memcmp(native.pixels.data() + p * static_cast<std::size_t>(reader_bytes),
                    loader.pixels() + p * static_cast<std::size_t>(loader_bytes),
                    static_cast<std::size_t>(std::min(reader_bytes, loader_bytes))) != 0) {
      std::abort();
    }
  }
}

// Whether `array` holds a zero byte.
template <std::size_t n>
bool terminated(const char (&array)[n]) {
  return std::memchr(array, 0, n) != nullptr;
}

// Whether `bytes` bytes from `offset` lie within an input of `size` bytes.
bool within(std::uint64_t offset, std::uint64_t bytes, std::size_t size) {
  return offset <= size && bytes <= size - offset;
}

// The decoder's metadata, developer directory, fields and postage stamp:
// every string ends within its array, every part a flag says is there lies
// within the input, and the directory, byte and stamp calls agree with it.
// Returns the metadata (empty where the file's header is refused).
targa::Metadata read_trailer(const std::uint8_t* data, std::size_t size) {
  targa::Decoder decoder;
  targa::Info info;
  targa::Metadata m;
  if (decoder.set_memory(data, size) != Result::ok || decoder.set_max_pixels(fuzz_max_pixels) != Result::ok) {
    std::abort();
  }
  const Result result = decoder.metadata(m);
  expect_reason(result, decoder.reason());
  if (result != Result::ok) return targa::Metadata();
  if (decoder.info(info) != Result::ok) std::abort();
  if (m.image_id_length < 0 || m.image_id_length > 255 || !terminated(m.author) || !terminated(m.job_name) ||
      !terminated(m.software_id)) {
    std::abort();
  }
  for (const auto& line : m.comments) {
    if (!terminated(line)) std::abort();
  }
  const std::size_t pixel_bytes = (std::size_t{info.header.pixel_depth} + 7) / 8;
  if ((m.has_footer && size < TargaHeader::size + 26) ||
      (m.has_extension_area && !within(m.extension_area_offset, 495, size)) ||
      (m.has_colour_correction_table && !within(m.colour_correction_offset, 2048, size)) ||
      (m.has_scan_line_table && !within(m.scan_line_table_offset, std::uint64_t{4} * info.height, size)) ||
      (m.has_postage_stamp &&
       (m.postage_stamp_width < 1 || m.postage_stamp_height < 1 ||
        !within(m.postage_stamp_offset,
                2 + std::uint64_t(m.postage_stamp_width) * std::uint64_t(m.postage_stamp_height) * pixel_bytes,
                size))) ||
      (m.developer_entries < 0 ||
       (m.developer_entries > 0 &&
        !within(m.developer_directory_offset, 2 + std::uint64_t{10} * std::uint64_t(m.developer_entries), size)))) {
    std::abort();
  }
  if (info.has_postage_stamp != m.has_postage_stamp ||
      (m.has_postage_stamp &&
       (info.stamp_width != m.postage_stamp_width || info.stamp_height != m.postage_stamp_height))) {
    std::abort();
  }

  // The directory, into room for a few entries and for none: its count is
  // the metadata's whatever the room, and only the room is written. A
  // field within the file reads as its bytes; one past it is refused.
  constexpr std::size_t room = 4;
  targa_developer_entry entries[room + 1];
  std::memset(entries, 0x5A, sizeof entries);
  std::size_t count = 0;
  if (decoder.developer_directory(entries, room, count) != Result::ok ||
      count != static_cast<std::size_t>(m.developer_entries)) {
    std::abort();
  }
  const auto* past = reinterpret_cast<const std::uint8_t*>(&entries[room]);
  for (std::size_t i = 0; i < sizeof(targa_developer_entry); ++i) {
    if (past[i] != 0x5A) std::abort();
  }
  for (std::size_t i = 0; i < std::min(count, room); ++i) {
    const bool outside = entries[i].size != 0 && !within(entries[i].offset, entries[i].size, size - 26);
    if (outside && (m.problems & TARGA_METADATA_DEVELOPER_FIELD_OUTSIDE) == 0) std::abort();
    if (entries[i].size == 0 || entries[i].size > 4096) continue;
    Bytes field(entries[i].size + 1, 0x5A);
    const Result read = decoder.read_bytes(entries[i].offset, field.data(), entries[i].size);
    expect_reason(read, decoder.reason());
    const bool in_file = within(entries[i].offset, entries[i].size, size);
    if ((read == Result::ok) != in_file || field.back() != 0x5A ||
        (in_file && std::memcmp(field.data(), data + entries[i].offset, entries[i].size) != 0)) {
      std::abort();
    }
  }
  std::size_t counted = 1;
  if (decoder.developer_directory(nullptr, 0, counted) != Result::ok || counted != count) std::abort();

  // The stamp decodes where the info says there is one, and only there,
  // without a byte past its memory.
  const std::size_t stamp_bytes =
      static_cast<std::size_t>(std::max(info.stamp_width, 1)) * static_cast<std::size_t>(std::max(info.stamp_height, 1)) * 4;
  Bytes stamp(stamp_bytes + 1, 0x5A);
  const Result stamp_result = decoder.decode_stamp(PixelFormat::rgba, stamp.data(), stamp_bytes);
  expect_reason(stamp_result, decoder.reason());
  if ((stamp_result == Result::ok) != (info.has_postage_stamp != 0) || stamp.back() != 0x5A) std::abort();
  return m;
}

// The input, handed to the decoder by a callback a few bytes at a time.
struct Pieces {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::size_t calls = 0;
  static long long give(void* context, std::uint8_t* buffer, std::size_t asked) {
    auto& p = *static_cast<Pieces*>(context);
    const std::size_t piece = std::min({asked, p.size - p.at, 1 + (p.calls++ % 7)});
    if (piece != 0) std::memcpy(buffer, p.data + p.at, piece);
    p.at += piece;
    return static_cast<long long>(piece);
  }
};

// A decode through a callback that gives the input in small pieces holds
// in memory what it read (up to what the picture its header announces can
// need, or its header alone where that is refused) and decodes it as a
// decode from memory would: the same result, reason, info and pixels as
// the decode of those bytes from memory, which are the whole input when
// the stream read to its end.
void read_by_callback(const std::uint8_t* data, std::size_t size) {
  for (const bool own_format : {false, true}) {
    Decode asked;
    asked.own_format = own_format;
    Pieces pieces{data, size};
    targa::Decoder decoder;
    Decode from_callback = asked;
    if (decoder.set_callbacks(targa::ReadCallbacks(&pieces, &Pieces::give)) != Result::ok) std::abort();
    decode_whole(decoder, from_callback);
    if (pieces.at > size) std::abort();
    const Decode from_memory = decode_memory(data, pieces.at, asked);
    if (from_memory.result != from_callback.result || from_memory.reason != from_callback.reason) std::abort();
    if (from_memory.result != Result::ok) continue;
    const targa::Info& a = from_memory.info;
    const targa::Info& b = from_callback.info;
    if (a.width != b.width || a.height != b.height || a.format != b.format || a.alpha != b.alpha ||
        a.attribute_type != b.attribute_type || a.has_postage_stamp != b.has_postage_stamp ||
        a.alpha_zero_made_opaque != b.alpha_zero_made_opaque || from_memory.format != from_callback.format ||
        from_memory.pixels != from_callback.pixels || from_memory.colour_map != from_callback.colour_map) {
      std::abort();
    }
  }
}

// What the decoder gave, encoded into memory the library allocates, into
// the caller's buffer and for its size alone: the same result and the same
// bytes, a buffer one byte short refused with nothing but zeros in it, and
// no byte past either touched. With the file's own metadata, what is
// encoded decodes back as it.
void write_into_memory(const Decode& own, const targa::Metadata& metadata) {
  if (own.result != Result::ok || own.pixels.size() > (std::size_t{1} << 18)) return;
  if (own.format == PixelFormat::stored) return;  // the encoder takes no stored pixels
  const bool run_length = own.pixels.size() % 2 == 0;
  for (const bool with_metadata : {false, true}) {
    targa::Encoder encoder;
    if (encoder.set_memory() != Result::ok) std::abort();
    if (with_metadata) {
      // Only the metadata a file carries can be refused; the picture itself
      // is encoded back whatever file it came from.
      const Result set = encoder.set_metadata(metadata);
      expect_reason(set, encoder.reason());
      if (set != Result::ok) {
        if (set != Result::bad_arguments) std::abort();
        continue;
      }
    }
    targa::LibraryBytes bytes;
    if (encode(encoder, own, run_length, targa::Origin::bottom_left) != Result::ok ||
        encoder.take_memory(bytes) != Result::ok) {
      std::abort();
    }
    const std::size_t needed = bytes.size();
    const auto into = [&](std::uint8_t* buffer, std::size_t capacity, std::size_t& size) {
      targa::Encoder to_buffer;
      if (to_buffer.set_buffer(buffer, capacity) != Result::ok ||
          (with_metadata && to_buffer.set_metadata(metadata) != Result::ok)) {
        std::abort();
      }
      const Result result = encode(to_buffer, own, run_length, targa::Origin::bottom_left);
      size = to_buffer.size();
      return result;
    };
    std::size_t size = 0;
    if (into(nullptr, 0, size) != Result::ok || size != needed) std::abort();
    Bytes buffer(needed + 1, 0x5A);
    if (into(buffer.data(), needed, size) != Result::ok || size != needed ||
        std::memcmp(buffer.data(), bytes.data(), needed) != 0 || buffer[needed] != 0x5A) {
      std::abort();
    }
    Bytes short_buffer(needed, 0x5A);
    if (into(short_buffer.data(), needed - 1, size) != Result::buffer_too_small || size != needed ||
        short_buffer[needed - 1] != 0x5A ||
        std::any_of(short_buffer.begin(), short_buffer.end() - 1, [](std::uint8_t b) { return b != 0; })) {
      std::abort();
    }
    if (!with_metadata) continue;
    targa::Decoder decoder;
    targa::Metadata again;
    if (decoder.set_memory(bytes.data(), bytes.size()) != Result::ok || decoder.metadata(again) != Result::ok ||
        !again.has_extension_area || std::strcmp(again.author, metadata.author) != 0 ||
        std::strcmp(again.job_name, metadata.job_name) != 0 ||
        std::strcmp(again.software_id, metadata.software_id) != 0 || again.month != metadata.month ||
        again.day != metadata.day || again.year != metadata.year || again.hour != metadata.hour ||
        again.minute != metadata.minute || again.second != metadata.second ||
        again.job_hours != metadata.job_hours || again.job_minutes != metadata.job_minutes ||
        again.job_seconds != metadata.job_seconds || again.software_version != metadata.software_version ||
        again.software_version_letter !=
            (metadata.software_version_letter == '\0' ? ' ' : metadata.software_version_letter) ||
        again.key_colour != metadata.key_colour || again.aspect_numerator != metadata.aspect_numerator ||
        again.aspect_denominator != metadata.aspect_denominator ||
        again.gamma_numerator != metadata.gamma_numerator ||
        again.gamma_denominator != metadata.gamma_denominator || again.problems != 0 ||
        again.image_id_length != metadata.image_id_length ||
        std::memcmp(again.image_id, metadata.image_id, static_cast<std::size_t>(metadata.image_id_length)) != 0) {
      std::abort();
    }
    for (int line = 0; line < 4; ++line) {
      if (std::strcmp(again.comments[line], metadata.comments[line]) != 0) std::abort();
    }
  }
}

// The kernels on the raw input, every set the CPU runs against the plain
// one: the input as run-length packets decoded as stored and straight into
// each output format they can take, into an output whose size and start
// the first bytes pick (so that every end, inside a pixel too, and outputs
// off a 4-byte boundary are reached), with the last packet cut or left;
// and the input as 8-bit indices looked up in a colour map made of its own
// bytes, as entries, as byte planes and as a table of index pairs. Each output lies in a block of
// exactly its size, so a write past it is a finding.
void compare_kernel_sets(const std::uint8_t* data, std::size_t size) {
  using targa::detail::pixels::Source;
  using targa::detail::pixels::Target;
  if (size < 4) return;
  std::size_t count = 0;
  const targa::detail::Kernels* sets = targa::detail::all_kernels(count);
  const std::size_t out_size = (std::size_t{data[0]} | std::size_t{data[1]} << 8) % 6000;
  const std::size_t shift = data[2] % 4;
  const bool cut_last = (data[2] & 0x80) != 0;
  const std::uint8_t* in = data + 3;
  const std::size_t in_size = size - 3;
  // The bytes before an output's start must stay 0.
  const auto outputs_agree = [&](auto&& decode) {
    std::vector<std::uint8_t> reference_block(shift + out_size), block(shift + out_size);
    const targa::detail::packets::RleProgress reference = decode(sets[0], reference_block.data() + shift);
    for (std::size_t s = 1; s < count; ++s) {
      std::fill(block.begin(), block.end(), 0);
      const targa::detail::packets::RleProgress got = decode(sets[s], block.data() + shift);
      if (got.in_pos != reference.in_pos || got.out_pos != reference.out_pos ||
          (got.out_pos != 0 && std::memcmp(block.data() + shift, reference_block.data() + shift, got.out_pos) != 0) ||
          std::any_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(shift), [](std::uint8_t b) { return b != 0; })) {
        std::abort();
      }
    }
  };
  for (const std::size_t pixel_bytes : {1, 3, 4}) {
    outputs_agree([&](const targa::detail::Kernels& set, std::uint8_t* out) {
      return set.decode_rle(in, 0, in_size, out, out_size, pixel_bytes, cut_last);
    });
  }
  const std::pair<Source, Target> into_pairs[] = {
      {Source::bgr24, Target::rgba},  {Source::bgr24, Target::bgra},  {Source::bgr24, Target::rgb},
      {Source::bgr24, Target::bgr},   {Source::bgra32, Target::rgba}, {Source::bgra32, Target::bgra},
      {Source::bgrx32, Target::rgba}, {Source::bgrx32, Target::bgra}};
  for (const auto& pair : into_pairs) {
    outputs_agree([&](const targa::detail::Kernels& set, std::uint8_t* out) {
      return set.decode_rle_into(in, 0, in_size, out, out_size, pair.first, pair.second, cut_last);
    });
  }
  std::uint8_t map[256 * 4];
  for (std::size_t i = 0; i < sizeof map; ++i) map[i] = data[i % size];
  std::uint8_t planes[targa::detail::pixels::map_planes_bytes];
  targa::detail::pixels::make_map_planes(map, planes);
  std::vector<std::uint8_t> expected(in_size * 4), got(in_size * 4);
  targa::detail::pixels::map8_rgba_plain(in, expected.data(), in_size, map);
  std::vector<std::uint8_t> pairs(targa::detail::pixels::map_pairs_bytes);
  targa::detail::pixels::make_map_pairs(map, pairs.data());
  for (std::size_t s = 0; s < count; ++s) {
    if (sets[s].pixels.map8_planes4 != nullptr) {
      sets[s].pixels.map8_planes4(in, got.data(), in_size, planes);
      if (got != expected) std::abort();
    }
    if (sets[s].pixels.map8_pairs4 != nullptr) {
      sets[s].pixels.map8_pairs4(in, got.data(), in_size, pairs.data());
      if (got != expected) std::abort();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The path is made before the handler that removes its files is
  // registered, so that it is destroyed after the handler has run.
  static const bool registered = !input_path().empty() && std::atexit(remove_input) == 0;
  (void)registered;
  if (!write_input(data, size)) std::abort();

  const Decode native = decode_every_way(data, size);
  write_and_read_back(native);
  const targa::Metadata metadata = read_trailer(data, size);
  read_by_callback(data, size);
  write_into_memory(native, metadata);
  compare_kernel_sets(data, size);

  TargaImage image;
  const int result = image.load(input_path().c_str());
  // Every outcome has its sentence, and only a success has none; the header
  // can be read by name from any input of 18 bytes or more.
  const bool loaded = result == static_cast<int>(TargaResult::ok);
  if (loaded != (image.reason()[0] == '\0')) std::abort();
  if ((size >= TargaHeader::size) != image.has_header() && result != static_cast<int>(TargaResult::cannot_open)) {
    std::abort();
  }
  if (image.has_header()) {
    unsigned fields = 0;
    for (const TargaHeader::Field& field : image.header().fields()) fields += static_cast<unsigned>(field.value);
    volatile unsigned fields_sink = fields;
    (void)fields_sink;
  }
  // The walk reads the header from the input itself, as tgacheck does, so it
  // also runs on inputs that the loader refuses before its header is read.
  TargaHeader header;
  if (TargaHeader::read(data, size, header)) {
    const TargaPacketWalk walk = walk_targa_packets(data, size, header);
    if (walk.run_packets + walk.raw_packets != walk.packets || walk.crossing_row_end > walk.packets) std::abort();
    // Where the loader and the walk size pixels alike (whole bytes), a
    // run-length file that loads has packets for every one of its pixels.
    const bool whole_bytes = header.pixel_depth % 8 == 0 && header.pixel_depth != 0;
    if (loaded && header.run_length_type() && whole_bytes &&
        (walk.ended_early ||
         walk.pixels != static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()))) {
      std::abort();
    }
  }
  if (!loaded) return 0;

  // Touch every byte the loader says it holds: ASan reports any that lie
  // outside the buffers.
  const std::size_t pixel_bytes = static_cast<std::size_t>(image.bits_per_pixel() / 8);
  const std::size_t image_size =
      static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) * pixel_bytes;
  if (image.pixels() == nullptr) std::abort();
  unsigned sum = 0;
  for (std::size_t i = 0; i < image_size; ++i) sum += image.pixels()[i];
  const bool colour_mapped = size > 2 && (data[2] == 1 || data[2] == 9);
  if (colour_mapped != (image.palette() != nullptr)) std::abort();
  // However the loader decoded the packets (in place or not, with whichever
  // kernels the CPU runs), its pixels are the plain reference's.
  if (header.run_length_type() && image_size > 0) {
    const std::size_t offset = TargaHeader::size + header.id_length + (header.colour_map_type == 1 ? 768 : 0);
    std::vector<std::uint8_t> reference(image_size);
    const targa::detail::packets::RleProgress done = targa::detail::packets::decode_rle_plain(
        data, offset, size, reference.data(), image_size, pixel_bytes, true);
    // True colour comes out red first: the stored first and third bytes exchanged.
    if (header.image_type == 10 && pixel_bytes >= 3) {
      for (std::size_t at = 0; at + pixel_bytes <= done.out_pos; at += pixel_bytes) {
        std::swap(reference[at], reference[at + 2]);
      }
    }
    if (done.out_pos != image_size || std::memcmp(reference.data(), image.pixels(), image_size) != 0) std::abort();
  }
  if (image.palette() != nullptr) {
    for (std::size_t i = 0; i < 768; ++i) sum += image.palette()[i];
  }
  compare_with_loader(image, native, header);
  image.flip_vertical();
  image.swap_red_blue();
  volatile unsigned sink = sum;
  (void)sink;
  return 0;
}
