// Byte buffers for the loader's file data and pixels.
//
// Buffers come from the C allocator, on a cache line, so that a program
// that loads one picture after another gets back memory that the allocator
// already holds, warm, as it would with any other library: its pages are
// neither given back to the system nor zeroed by it again between loads.
// Nothing is kept between loads by the library itself. Where the allocator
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

}  // namespace targa::detail
