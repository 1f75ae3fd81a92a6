#include "buffer.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#define IMAGE_MAPPED_BUFFERS 1
#endif

// Under AddressSanitizer the unused end of a mapping's last page is marked
// as out of bounds, so that an overrun is caught there as it would be on a
// buffer from operator new.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMAGE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define IMAGE_ASAN 1
#endif
#if defined(IMAGE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

#if defined(IMAGE_MAPPED_BUFFERS)
constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t round_up(std::size_t value, std::size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// Maps `length` bytes (a multiple of the page size) starting on a 2 MiB
// boundary: more is mapped than needed, and the ends are given back. Only
// whole, aligned 2 MiB stretches can be huge pages; the rest of the last one
// stays in ordinary pages, so no more memory is used than was asked for.
void* map_aligned(std::size_t length) {
  if (length > SIZE_MAX - huge_page) return nullptr;
  const std::size_t padded = length + huge_page;
  void* mapped = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* first = static_cast<std::uint8_t*>(mapped);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(first);
  std::uint8_t* start = first + (round_up(address, huge_page) - address);
  if (start != first) munmap(first, static_cast<std::size_t>(start - first));
  std::uint8_t* end = start + length;
  if (end != first + padded) munmap(end, static_cast<std::size_t>(first + padded - end));
#if defined(MADV_HUGEPAGE)
  madvise(start, length, MADV_HUGEPAGE);  // advice only: without huge pages the buffer still works
#endif
  return start;
}
#endif

}  // namespace

void BufferFree::operator()(std::uint8_t* bytes) const noexcept {
  if (bytes == nullptr) return;
#if defined(IMAGE_MAPPED_BUFFERS)
  if (mapped_bytes_ != 0) {
#if defined(IMAGE_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(bytes, mapped_bytes_);
#endif
    munmap(bytes, mapped_bytes_);
    return;
  }
#endif
  delete[] bytes;
}

Buffer allocate_buffer(std::size_t bytes) noexcept {
#if defined(IMAGE_MAPPED_BUFFERS)
  if (bytes >= mapped_buffer_threshold) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (bytes > SIZE_MAX - page) return Buffer();
    const std::size_t length = round_up(bytes, page);
    auto* start = static_cast<std::uint8_t*>(map_aligned(length));
    if (start == nullptr) return Buffer();
#if defined(IMAGE_ASAN)
    ASAN_POISON_MEMORY_REGION(start + bytes, length - bytes);
#endif
    return Buffer(start, BufferFree(length));
  }
#endif
  return Buffer(new (std::nothrow) std::uint8_t[bytes]);
}
