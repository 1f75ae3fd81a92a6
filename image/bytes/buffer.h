// Byte buffers for the loader's file data and pixels.
//
// Buffers come from the C allocator, on a cache line, so that a program
// that loads one picture after another gets back memory that the allocator
// already holds, warm, as it would with any other library: its pages are
// neither given back to the system nor zeroed by it again between loads.
// The only memory kept between loads is a read's working memory (see
// Scratch below), a few hundred KiB a thread. Where the allocator
// has to map a buffer afresh, the buffer's pages are had from the system in
// one call, in 2 MiB huge pages for its whole 2 MiB stretches where the
// system offers them, rather than one fault per small page as the decode
// reaches them: on a virtual machine each fault is costly.
#pragma once

#include <cstddef>

#include <cstdint>
#include <memory>

namespace targa::detail {

// Frees what allocate_buffer gave.
struct BufferFree {
  void operator()(std::uint8_t* bytes) const noexcept;
};

using Buffer = std::unique_ptr<std::uint8_t[], BufferFree>;

// The size of a huge page, where the system has them: a fresh buffer's
// whole stretches of this size are advised as huge pages.
inline constexpr std::size_t huge_page_size = std::size_t{2} << 20;

// A buffer of `bytes` uninitialised bytes, or null if it cannot be had.
// Never throws. A fresh buffer's pages are had at once unless `populate` is
// false, for a buffer that may be filled only in part (a stream's, up to a
// bound the stream may never reach), whose pages then come as it fills.
Buffer allocate_buffer(std::size_t bytes, bool populate = true) noexcept;

// Makes `buffer` `bytes` long, keeping what it holds, without a copy where
// the allocator can move its pages instead (a large buffer is mapped
// memory, remapped as it grows); the buffer may move. False, the buffer as
// it was, when the memory cannot be had.
bool grow_buffer(Buffer& buffer, std::size_t bytes) noexcept;

// Gives back the bytes of `buffer` past its first `bytes`, where the
// allocator can; the buffer may move, its first `bytes` bytes with it.
void shrink_buffer(Buffer& buffer, std::size_t bytes) noexcept;

// A read's working memory: the piece of the file being read, the staged
// run-length rows, the converted rows. Each is kept by its thread, one of
// each kind, for the thread's next read, instead of going back to the
// allocator. Freed beside the image, above it in glibc's heap, they would
// make the top of the heap larger than glibc keeps (twice the largest
// block it has mapped, which for a small image is about the image), and it
// would give all of it back to the system, the image's pages too, so that
// the next read of a small image took fresh pages, zeroed by the kernel,
// every time. Blocks above scratch_limit are not kept.
class Scratch {
 public:
  enum Kind : int { reading, staging, rows };
  static constexpr int kinds = 3;
  static constexpr std::size_t scratch_limit = std::size_t{1} << 20;

  Scratch() = default;
  // At least `bytes` bytes: the block the thread kept of this kind where it
  // is large enough, else a new one (null where it cannot be had).
  Scratch(Kind kind, std::size_t bytes) noexcept;
  Scratch(Scratch&& other) noexcept;
  Scratch& operator=(Scratch&& other) noexcept;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // Kept for the thread's next read, in place of what it kept before.
  ~Scratch();

  std::uint8_t* get() const { return buffer_.get(); }
  explicit operator bool() const { return static_cast<bool>(buffer_); }

 private:
  Kind kind_ = reading;
  Buffer buffer_;
  std::size_t size_ = 0;
};

}  // namespace targa::detail
