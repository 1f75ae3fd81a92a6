// targa::Encoder: the C++ face of the library's encoder, inline over
// targa_encoder (<targa/targa.h> says what each call does).
//
//   targa::Encoder encoder;
//   if (encoder.set_file("out.tga") != targa::Result::ok ||
//       encoder.start(width, height, targa::PixelFormat::rgba) != targa::Result::ok ||
//       encoder.write_rows(bottom_row_first, 0, height) != targa::Result::ok ||
//       encoder.finish() != targa::Result::ok)
//     std::fprintf(stderr, "out.tga: %s\n", encoder.reason());
//
// An Encoder owns its targa_encoder and frees it (a file not finished is
// left as it was); it can be moved, not copied. One that could not be
// allocated answers every call with out_of_memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include <targa/pixels.h>
#include <targa/targa.h>

namespace targa {
inline namespace v4 {  // as <targa/pixels.h> says why

// A caller's write callback, as targa_write_callbacks.
struct WriteCallbacks : targa_write_callbacks {
  WriteCallbacks() : targa_write_callbacks() { ::targa_write_callbacks_init(this); }
  WriteCallbacks(void* context_, int (*write_)(void*, const unsigned char*, std::size_t)) : WriteCallbacks() {
    context = context_;
    write = write_;
  }
};

// Memory the library allocated, freed with targa_free.
class LibraryBytes {
 public:
  LibraryBytes() = default;
  ~LibraryBytes() { ::targa_free(data_); }
  LibraryBytes(LibraryBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  LibraryBytes& operator=(LibraryBytes&& other) noexcept {
    if (this != &other) {
      ::targa_free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  LibraryBytes(const LibraryBytes&) = delete;
  LibraryBytes& operator=(const LibraryBytes&) = delete;

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }
  std::size_t size() const { return size_; }

 private:
  friend class Encoder;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

class Encoder {
 public:
  Encoder() noexcept : encoder_(::targa_encoder_new()) {}
  ~Encoder() { ::targa_encoder_free(encoder_); }
  Encoder(Encoder&& other) noexcept : encoder_(std::exchange(other.encoder_, nullptr)) {}
  Encoder& operator=(Encoder&& other) noexcept {
    if (this != &other) {
      ::targa_encoder_free(encoder_);
      encoder_ = std::exchange(other.encoder_, nullptr);
    }
    return *this;
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  Result set_file(const char* path) { return call(::targa_encoder_set_file(encoder_, path)); }
  Result set_fd(int fd) { return call(::targa_encoder_set_fd(encoder_, fd)); }
  Result set_callbacks(const WriteCallbacks& callbacks) {
    return call(::targa_encoder_set_callbacks(encoder_, &callbacks));
  }
  Result set_memory() { return call(::targa_encoder_set_memory(encoder_)); }
  Result set_buffer(void* buffer, std::size_t capacity) {
    return call(::targa_encoder_set_buffer(encoder_, buffer, capacity));
  }

  Result set_run_length(bool run_length) { return set_option(TARGA_OPTION_RUN_LENGTH, run_length ? 1 : 0); }
  Result set_origin(Origin origin) { return set_option(TARGA_OPTION_ORIGIN, static_cast<int>(origin)); }
  Result set_option(targa_option option, std::int64_t value) {
    return call(::targa_encoder_set_option(encoder_, option, value));
  }

  Result set_metadata(const targa_metadata& metadata) { return call(::targa_encoder_set_metadata(encoder_, &metadata)); }
  Result set_colour_map(PixelFormat format, const void* map, int entries) {
    return call(::targa_encoder_set_colour_map(encoder_, c_format(format), map, entries));
  }
  Result set_stamp(int width, int height, PixelFormat format, const void* pixels, std::size_t stride = 0) {
    return call(::targa_encoder_set_stamp(encoder_, width, height, c_format(format), pixels, stride));
  }
  Result set_developer_fields(const targa_developer_field* fields, std::size_t count) {
    return call(::targa_encoder_set_developer_fields(encoder_, fields, count));
  }
  Result set_colour_correction(const void* table) {
    return call(::targa_encoder_set_colour_correction(encoder_, table));
  }

  Result start(int width, int height, PixelFormat format) {
    return call(::targa_encoder_start(encoder_, width, height, c_format(format)));
  }
  // Rows in the order the file stores them; stride 0: packed.
  Result write_rows(const void* rows, std::size_t stride, int row_count) {
    return call(::targa_encoder_write_rows(encoder_, rows, stride, row_count));
  }
  Result finish() { return call(::targa_encoder_finish(encoder_)); }

  std::size_t size() const { return encoder_ != nullptr ? ::targa_encoder_size(encoder_) : 0; }
  Result take_memory(LibraryBytes& bytes) {
    LibraryBytes taken;
    const Result result = call(::targa_encoder_take_memory(encoder_, &taken.data_, &taken.size_));
    if (result == Result::ok) bytes = std::move(taken);
    return result;
  }

  const char* reason() const { return encoder_ != nullptr ? ::targa_encoder_reason(encoder_) : "out of memory"; }
  targa_encoder* get() const { return encoder_; }

 private:
  Result call(targa_result result) const {
    return encoder_ != nullptr ? static_cast<Result>(result) : Result::out_of_memory;
  }
  targa_encoder* encoder_;
};

}  // namespace v4
}  // namespace targa
