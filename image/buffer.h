// Byte buffers for the loader's file data and pixels.
//
// A buffer of 2 MiB or more is mapped straight from the kernel, aligned to
// 2 MiB and marked for transparent huge pages, where the system offers them.
// A fresh buffer costs one page fault per page at its first touch, and on a
// virtual machine each fault is costly: a 12 MB picture in 4 KiB pages takes
// about 3,000 of them. With 2 MiB pages it takes six, and a large load is
// then limited by copying rather than by faults. The memory is still fresh
// for every load; nothing is kept between loads. Smaller buffers come from
// operator new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Frees what allocate_buffer gave; it knows which of the two kinds it holds.
class BufferFree {
 public:
  BufferFree() = default;
  explicit BufferFree(std::size_t mapped_bytes) : mapped_bytes_(mapped_bytes) {}
  void operator()(std::uint8_t* bytes) const noexcept;

 private:
  std::size_t mapped_bytes_ = 0;  // 0: from operator new[]
};

using Buffer = std::unique_ptr<std::uint8_t[], BufferFree>;

// Buffers of at least this many bytes are mapped, as described above.
inline constexpr std::size_t mapped_buffer_threshold = std::size_t{2} << 20;

// A buffer of `bytes` uninitialised bytes, or null if it cannot be had.
// Never throws.
Buffer allocate_buffer(std::size_t bytes) noexcept;
