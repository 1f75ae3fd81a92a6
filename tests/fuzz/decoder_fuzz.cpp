// libFuzzer entry point for the decoder of the C interface. Each input is
// decoded from memory under two alpha rules into several formats, whole
// and in bands of 1 and 7 rows, and once more from a read callback that
// gives it 3 bytes at a time: the bands must make the whole picture, the
// stream must give what memory gives, and a decode that fails must fail
// alike in bands, with the same result. The trailer's calls run on every
// input too. Built with AddressSanitizer and
// UndefinedBehaviorSanitizer, so any read or write outside a buffer is a
// finding.
#include <targa/targa.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Small enough that every picture a fuzzed header may claim is allocated
// at once: 1024 x 1024.
constexpr std::int64_t most_pixels = std::int64_t{1} << 20;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Stream {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
  static long long read(void* context, unsigned char* buffer, std::size_t size) {
    auto& s = *static_cast<Stream*>(context);
    const std::size_t n = std::min({size, std::size_t{3}, s.size - s.at});
    std::memcpy(buffer, s.data + s.at, n);
    s.at += n;
    return static_cast<long long>(n);
  }
};

struct Decoder {
  targa_decoder* d = targa_decoder_new();
  ~Decoder() { targa_decoder_free(d); }
};

// A row's bytes in `format`: stored pixels take the file's own bytes.
std::size_t row_bytes_of(const targa_info& info, targa_pixel_format format) {
  const std::size_t bytes = format == TARGA_FORMAT_STORED ? (std::size_t{info.header.pixel_depth} + 7) / 8
                                                          : static_cast<std::size_t>(targa_bytes_per_pixel(format));
  return static_cast<std::size_t>(info.width) * bytes;
}

// The picture in bands of `band` rows, each put at its picture row; the
// result of the first call that is not TARGA_OK, or TARGA_OK.
targa_result in_bands(targa_decoder* d, const targa_info& info, targa_pixel_format format, int band, Bytes& picture) {
  const std::size_t row_bytes = row_bytes_of(info, format);
  picture.assign(row_bytes * static_cast<std::size_t>(info.height), 0);
  Bytes rows(row_bytes * static_cast<std::size_t>(band));
  int expected_first = info.top_to_bottom ? 0 : info.height - 1;
  for (;;) {
    int first = 0, count = 0;
    const targa_result result = targa_decoder_decode_rows(d, format, rows.data(), 0, band, &first, &count);
    if (result != TARGA_OK) return result;
    if (count == 0) {
      check(first == -1 && expected_first == (info.top_to_bottom ? info.height : -1));
      return TARGA_OK;
    }
    check(first == expected_first && count >= 1 && count <= band);
    for (int i = 0; i < count; ++i) {
      const int y = info.top_to_bottom ? first + i : first - i;
      check(y >= 0 && y < info.height);
      std::memcpy(picture.data() + static_cast<std::size_t>(y) * row_bytes, rows.data() + i * row_bytes, row_bytes);
    }
    expected_first += info.top_to_bottom ? count : -count;
  }
}

void decode_every_way(const std::uint8_t* data, std::size_t size, int rule) {
  Decoder memory;
  check(targa_decoder_set_option(memory.d, TARGA_OPTION_MAX_PIXELS, most_pixels) == TARGA_OK);
  check(targa_decoder_set_option(memory.d, TARGA_OPTION_ALPHA_RULE, rule) == TARGA_OK);
  check(targa_decoder_set_memory(memory.d, size == 0 ? nullptr : data, size) == TARGA_OK);
  targa_info info;
  targa_info_init(&info);
  const targa_result opened = targa_decoder_get_info(memory.d, &info);
  check((opened == TARGA_OK) == (targa_decoder_reason(memory.d)[0] == '\0'));
  if (opened != TARGA_OK) return;
  check(info.width >= 1 && info.height >= 1 &&
        info.row_bytes == row_bytes_of(info, static_cast<targa_pixel_format>(info.format)));

  std::vector<targa_pixel_format> formats = {static_cast<targa_pixel_format>(info.format), TARGA_FORMAT_RGBA,
                                             TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED, TARGA_FORMAT_BGR,
                                             TARGA_FORMAT_STORED};
  if (info.colour_map_entries == 256) formats.push_back(TARGA_FORMAT_INDEXED);
  for (const targa_pixel_format format : formats) {
    const std::size_t bytes = row_bytes_of(info, format) * static_cast<std::size_t>(info.height);
    Bytes whole(bytes);
    const targa_result decoded = targa_decoder_decode(memory.d, format, whole.data(), whole.size(), 0);
    const std::string reason = targa_decoder_reason(memory.d);

    check((decoded == TARGA_OK) == reason.empty());
    // A depth that only the stored format reads is refused in the others,
    // and the decoder goes on.
    const bool stored_only = info.format == TARGA_FORMAT_STORED && format != TARGA_FORMAT_STORED;
    check(!stored_only || decoded == TARGA_UNSUPPORTED);
    if (decoded != TARGA_OK) {
      // The same refusal in bands, from a decoder of its own.
      Decoder bands;
      check(targa_decoder_set_option(bands.d, TARGA_OPTION_MAX_PIXELS, most_pixels) == TARGA_OK);
      check(targa_decoder_set_option(bands.d, TARGA_OPTION_ALPHA_RULE, rule) == TARGA_OK);
      check(targa_decoder_set_memory(bands.d, data, size) == TARGA_OK);
      Bytes picture;
      check(in_bands(bands.d, info, format, 7, picture) == decoded);
      if (stored_only) continue;
      return;  // the decoder has failed, and says so from now on
    }

    for (const int band : {1, 7}) {
      Decoder bands;
      check(targa_decoder_set_option(bands.d, TARGA_OPTION_MAX_PIXELS, most_pixels) == TARGA_OK);
      check(targa_decoder_set_option(bands.d, TARGA_OPTION_ALPHA_RULE, rule) == TARGA_OK);
      check(targa_decoder_set_memory(bands.d, data, size) == TARGA_OK);
      Bytes picture;
      check(in_bands(bands.d, info, format, band, picture) == TARGA_OK);
      check(picture == whole);
    }
  }

  // From a stream, the same picture and the same trailer.
  Stream stream{data, size, 0};
  targa_read_callbacks callbacks;
  targa_read_callbacks_init(&callbacks);
  callbacks.context = &stream;
  callbacks.read = &Stream::read;
  Decoder streamed;
  check(targa_decoder_set_option(streamed.d, TARGA_OPTION_MAX_PIXELS, most_pixels) == TARGA_OK);
  check(targa_decoder_set_option(streamed.d, TARGA_OPTION_ALPHA_RULE, rule) == TARGA_OK);
  check(targa_decoder_set_callbacks(streamed.d, &callbacks) == TARGA_OK);
  const targa_pixel_format common =
      info.format == TARGA_FORMAT_STORED ? TARGA_FORMAT_STORED : TARGA_FORMAT_RGBA;
  const std::size_t common_bytes = row_bytes_of(info, common) * static_cast<std::size_t>(info.height);
  Bytes from_memory(common_bytes), from_stream(common_bytes);
  check(targa_decoder_decode(memory.d, common, from_memory.data(), common_bytes, 0) == TARGA_OK);
  check(targa_decoder_decode(streamed.d, common, from_stream.data(), common_bytes, 0) == TARGA_OK);
  check(from_memory == from_stream);

  // The trailer's calls: each succeeds or refuses, with its sentence.
  targa_metadata metadata;
  targa_metadata_init(&metadata);
  check(targa_decoder_get_metadata(memory.d, &metadata) == TARGA_OK);
  std::size_t count = 0;
  std::vector<targa_developer_entry> entries(8);
  check(targa_decoder_get_developer_directory(memory.d, entries.data(), entries.size(), &count) == TARGA_OK);
  check(count == static_cast<std::size_t>(metadata.developer_entries));
  for (std::size_t i = 0; i < std::min(count, entries.size()); ++i) {
    Bytes field(std::min<std::size_t>(entries[i].size, 4096));
    const targa_result read = targa_decoder_read_bytes(memory.d, entries[i].offset, field.data(), field.size());
    check(read == TARGA_OK || read == TARGA_BAD_DATA);
  }
  if (info.colour_map_entries != 0) {
    Bytes map(static_cast<std::size_t>(info.colour_map_entries) * 3);
    check(targa_decoder_get_colour_map(memory.d, TARGA_FORMAT_BGR, map.data(), map.size()) == TARGA_OK);
  }
  targa_info stamp_info = info;
  stamp_info.width = info.stamp_width;
  Bytes stamp(row_bytes_of(stamp_info, common) * static_cast<std::size_t>(info.stamp_height) + 1);
  const targa_result stamped = targa_decoder_decode_stamp(memory.d, common, stamp.data(), stamp.size(), 0);
  check(stamped == (info.has_postage_stamp ? TARGA_OK : TARGA_BAD_DATA));
  check((stamped == TARGA_OK) == (targa_decoder_reason(memory.d)[0] == '\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  decode_every_way(data, size, TARGA_ALPHA_RULE_FILE);
  decode_every_way(data, size, TARGA_ALPHA_RULE_ZERO_IS_OPAQUE);
  return 0;
}
