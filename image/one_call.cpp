// The one-call functions of the C interface: a whole RGBA picture read or
// written in one call, through the decoder and the encoder like every other
// read and write. Beside them, the names of results and formats and the
// library's version.
#include <targa/targa.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <targa/version.h>

#include "bytes/buffer.h"

namespace {

// A run-length picture larger than this is not allocated until a walk over
// its packets' headers has seen them make the whole of it: a small file of
// one-pixel packets can claim a picture thousands of times its size.
constexpr std::size_t walk_first_bytes = std::size_t{64} << 20;

// The caller's buffer for the reason, which may be absent.
void tell(char* reason, std::size_t reason_size, const char* text) {
  if (reason == nullptr || reason_size == 0) return;
  std::snprintf(reason, reason_size, "%s", text);
}

// Frees the decoder when the call returns.
struct OwnedDecoder {
  targa_decoder* decoder = targa_decoder_new();
  ~OwnedDecoder() { targa_decoder_free(decoder); }
};

unsigned char* load_rgba(targa_result set, targa_decoder* decoder, int* width, int* height, char* reason,
                         std::size_t reason_size) {
  tell(reason, reason_size, "");
  if (set != TARGA_OK) {
    tell(reason, reason_size, targa_decoder_reason(decoder));
    return nullptr;
  }
  targa_info info;
  targa_info_init(&info);
  if (targa_decoder_get_info(decoder, &info) != TARGA_OK) {
    tell(reason, reason_size, targa_decoder_reason(decoder));
    return nullptr;
  }
  const std::size_t bytes = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) * 4;
  if (info.header.image_type >= 9 && bytes > walk_first_bytes) {
    targa_packet_counts counts;
    targa_packet_counts_init(&counts);
    if (targa_decoder_count_packets(decoder, &counts) != TARGA_OK) {
      tell(reason, reason_size, targa_decoder_reason(decoder));
      return nullptr;
    }
    if (counts.ended_early) {
      char text[160];
      std::snprintf(text, sizeof text, "run-length data ends after %llu of the image's %llu pixels",
                    static_cast<unsigned long long>(counts.pixels),
                    static_cast<unsigned long long>(info.width) * static_cast<unsigned long long>(info.height));
      tell(reason, reason_size, text);
      return nullptr;
    }
  }
  targa::detail::Buffer pixels = targa::detail::allocate_buffer(bytes);
  if (!pixels) {
    char text[96];
    std::snprintf(text, sizeof text, "%zu bytes for the pixels cannot be allocated", bytes);
    tell(reason, reason_size, text);
    return nullptr;
  }
  if (targa_decoder_decode(decoder, TARGA_FORMAT_RGBA, pixels.get(), bytes, 0) != TARGA_OK) {
    tell(reason, reason_size, targa_decoder_reason(decoder));
    return nullptr;
  }
  *width = info.width;
  *height = info.height;
  return pixels.release();
}

bool sizes_given(int* width, int* height, char* reason, std::size_t reason_size) {
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  if (width != nullptr && height != nullptr) return true;
  tell(reason, reason_size, "no width or height was given to receive the image's size");
  return false;
}

}  // namespace

extern "C" {

unsigned char* targa_load_rgba(const unsigned char* data, size_t size, int* width, int* height, char* reason,
                               size_t reason_size) noexcept {
  if (!sizes_given(width, height, reason, reason_size)) return nullptr;
  OwnedDecoder owned;
  if (owned.decoder == nullptr) {
    tell(reason, reason_size, "the decoder cannot be allocated");
    return nullptr;
  }
  return load_rgba(targa_decoder_set_memory(owned.decoder, data, size), owned.decoder, width, height, reason,
                   reason_size);
}

// The path is opened once, so that a pipe, a FIFO or /dev/stdin is read once.
unsigned char* targa_load_rgba_file(const char* path, int* width, int* height, char* reason,
                                    size_t reason_size) noexcept {
  if (!sizes_given(width, height, reason, reason_size)) return nullptr;
  OwnedDecoder owned;
  if (owned.decoder == nullptr) {
    tell(reason, reason_size, "the decoder cannot be allocated");
    return nullptr;
  }
  return load_rgba(targa_decoder_set_file(owned.decoder, path), owned.decoder, width, height, reason, reason_size);
}

void targa_free(void* pixels) noexcept {
  if (pixels != nullptr) targa::detail::BufferFree()(static_cast<std::uint8_t*>(pixels));
}

// Top-row-first RGBA rows, handed to the encoder bottom row first, as the
// default origin stores them.
int targa_write_rgba(const char* path, int width, int height, const unsigned char* rgba, int run_length,
                     char* reason, size_t reason_size) noexcept {
  tell(reason, reason_size, "");
  targa_encoder* encoder = targa_encoder_new();
  if (encoder == nullptr) {
    tell(reason, reason_size, "the encoder cannot be allocated");
    return TARGA_OUT_OF_MEMORY;
  }
  targa_result result = targa_encoder_set_option(encoder, TARGA_OPTION_RUN_LENGTH, run_length != 0 ? 1 : 0);
  if (result == TARGA_OK) result = targa_encoder_set_file(encoder, path);
  if (result == TARGA_OK) result = targa_encoder_start(encoder, width, height, TARGA_FORMAT_RGBA);
  if (result == TARGA_OK && rgba == nullptr) {
    targa_encoder_free(encoder);
    tell(reason, reason_size, "no pixels were given");
    return TARGA_BAD_ARGUMENTS;
  }
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  for (int y = height - 1; result == TARGA_OK && y >= 0; --y) {
    result = targa_encoder_write_rows(encoder, rgba + static_cast<std::size_t>(y) * row_bytes, 0, 1);
  }
  if (result == TARGA_OK) result = targa_encoder_finish(encoder);
  if (result != TARGA_OK) tell(reason, reason_size, targa_encoder_reason(encoder));
  targa_encoder_free(encoder);
  return result;
}

}  // extern "C"
