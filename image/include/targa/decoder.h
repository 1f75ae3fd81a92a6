// targa::Decoder: the C++ face of the library's decoder, inline over
// targa_decoder (<targa/targa.h> says what each call does).
//
//   targa::Decoder decoder;
//   targa::Info info;
//   std::vector<std::uint8_t> rgba;
//   if (decoder.set_file("in.tga") != targa::Result::ok || decoder.info(info) != targa::Result::ok) {
//     std::fprintf(stderr, "in.tga: %s\n", decoder.reason());
//   } else {
//     rgba.resize(std::size_t(info.width) * info.height * 4);
//     if (decoder.decode(targa::PixelFormat::rgba, rgba.data(), rgba.size()) != targa::Result::ok) ...
//   }
//
// A Decoder owns its targa_decoder and frees it; it can be moved, not
// copied. One that could not be allocated answers every call with
// out_of_memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include <targa/pixels.h>
#include <targa/targa.h>

namespace targa {
inline namespace v4 {  // as <targa/pixels.h> says why

// What a decoder knows of its file: targa_info, its size and defaults set.
struct Info : targa_info {
  Info() : targa_info() { ::targa_info_init(this); }
  PixelFormat pixel_format() const { return static_cast<PixelFormat>(format); }
};

// The file's metadata: targa_metadata, its size set.
struct Metadata : targa_metadata {
  Metadata() : targa_metadata() { ::targa_metadata_init(this); }
};

// How a file's run-length packets lay out its picture.
struct PacketCounts : targa_packet_counts {
  PacketCounts() : targa_packet_counts() { ::targa_packet_counts_init(this); }
};

// A caller's read callback, as targa_read_callbacks.
struct ReadCallbacks : targa_read_callbacks {
  ReadCallbacks() : targa_read_callbacks() { ::targa_read_callbacks_init(this); }
  ReadCallbacks(void* context_, long long (*read_)(void*, unsigned char*, std::size_t)) : ReadCallbacks() {
    context = context_;
    read = read_;
  }
};

class Decoder {
 public:
  Decoder() noexcept : decoder_(::targa_decoder_new()) {}
  ~Decoder() { ::targa_decoder_free(decoder_); }
  Decoder(Decoder&& other) noexcept : decoder_(std::exchange(other.decoder_, nullptr)) {}
  Decoder& operator=(Decoder&& other) noexcept {
    if (this != &other) {
      ::targa_decoder_free(decoder_);
      decoder_ = std::exchange(other.decoder_, nullptr);
    }
    return *this;
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  Result set_memory(const void* data, std::size_t size) { return call(::targa_decoder_set_memory(decoder_, data, size)); }
  Result set_file(const char* path) { return call(::targa_decoder_set_file(decoder_, path)); }
  Result set_fd(int fd) { return call(::targa_decoder_set_fd(decoder_, fd)); }
  Result set_callbacks(const ReadCallbacks& callbacks) { return call(::targa_decoder_set_callbacks(decoder_, &callbacks)); }

  Result set_max_pixels(std::uint64_t max_pixels) {
    return max_pixels > static_cast<std::uint64_t>(INT64_MAX)
               ? set_option(TARGA_OPTION_MAX_PIXELS, INT64_MAX)
               : set_option(TARGA_OPTION_MAX_PIXELS, static_cast<std::int64_t>(max_pixels));
  }
  Result set_row_order(RowOrder rows) { return set_option(TARGA_OPTION_ROW_ORDER, static_cast<int>(rows)); }
  Result set_alpha_rule(AlphaRule rule) { return set_option(TARGA_OPTION_ALPHA_RULE, static_cast<int>(rule)); }
  // Stored pixels of depth / 8 bytes, rounded down (TARGA_OPTION_WHOLE_BYTE_DEPTH).
  Result set_whole_byte_depth(bool whole) { return set_option(TARGA_OPTION_WHOLE_BYTE_DEPTH, whole ? 1 : 0); }
  Result set_option(targa_option option, std::int64_t value) {
    return call(::targa_decoder_set_option(decoder_, option, value));
  }

  Result info(Info& info) { return call(::targa_decoder_get_info(decoder_, &info)); }
  // stride 0: the rows are packed.
  Result decode(PixelFormat format, void* pixels, std::size_t size, std::size_t stride = 0) {
    return call(::targa_decoder_decode(decoder_, c_format(format), pixels, size, stride));
  }
  Result decode_rows(PixelFormat format, void* rows, std::size_t stride, int max_rows, int& first_row,
                     int& row_count) {
    return call(::targa_decoder_decode_rows(decoder_, c_format(format), rows, stride, max_rows, &first_row, &row_count));
  }
  Result colour_map(PixelFormat format, void* map, std::size_t size) {
    return call(::targa_decoder_get_colour_map(decoder_, c_format(format), map, size));
  }
  Result metadata(Metadata& metadata) { return call(::targa_decoder_get_metadata(decoder_, &metadata)); }
  Result developer_directory(targa_developer_entry* entries, std::size_t capacity, std::size_t& count) {
    return call(::targa_decoder_get_developer_directory(decoder_, entries, capacity, &count));
  }
  Result read_bytes(std::uint64_t offset, void* buffer, std::size_t size) {
    return call(::targa_decoder_read_bytes(decoder_, offset, buffer, size));
  }
  Result count_packets(targa_packet_counts& counts) { return call(::targa_decoder_count_packets(decoder_, &counts)); }
  Result decode_stamp(PixelFormat format, void* pixels, std::size_t size, std::size_t stride = 0) {
    return call(::targa_decoder_decode_stamp(decoder_, c_format(format), pixels, size, stride));
  }

  // Why the last call failed, "" after a success.
  const char* reason() const { return decoder_ != nullptr ? ::targa_decoder_reason(decoder_) : "out of memory"; }

  // The C decoder, for the C calls.
  targa_decoder* get() const { return decoder_; }

 private:
  Result call(targa_result result) const {
    return decoder_ != nullptr ? static_cast<Result>(result) : Result::out_of_memory;
  }
  targa_decoder* decoder_;
};

}  // namespace v4
}  // namespace targa
