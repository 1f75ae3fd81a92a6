#include "bytes/buffer.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace targa::detail {

namespace {

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23  // Linux 5.14 and later; older kernels refuse it, harmlessly
#endif

// The system's page size, which is not 4 KiB everywhere (16 and 64 KiB
// pages exist on ARM and POWER).
std::size_t page_size() {
  static const std::size_t size = [] {
    const long reported = sysconf(_SC_PAGESIZE);
    return reported > 0 ? static_cast<std::size_t>(reported) : std::size_t{4096};
  }();
  return size;
}

// Every byte of a buffer is written by the load that asks for it, so the
// pages of a fresh buffer are had from the kernel at once, in one call,
// rather than one fault at a time as the copy reaches them: on a virtual
// machine a fault is costly. Its whole 2 MiB stretches are advised as huge
// pages first, so that the call takes few of them. Memory that the
// allocator hands back is already there, and asking for it again costs time
// for every page, so only a buffer whose first page is not there yet is
// populated. Advice only: where the kernel refuses it, the pages come by
// faults as before.
void populate(std::uint8_t* start, std::size_t bytes) {
#if defined(__linux__)
  constexpr std::size_t worth_it = std::size_t{64} << 10;
  const std::size_t page = page_size();
  if (bytes < worth_it) return;
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (address + page - 1) / page * page;
  const std::uintptr_t end = (address + bytes) / page * page;
  if (end <= first) return;
  unsigned char resident = 0;
  if (mincore(reinterpret_cast<void*>(first), page, &resident) == 0 && (resident & 1) != 0) return;
#if defined(MADV_HUGEPAGE)
  const std::uintptr_t huge_first = (address + huge_page_size - 1) / huge_page_size * huge_page_size;
  const std::uintptr_t huge_end = (address + bytes) / huge_page_size * huge_page_size;
  if (huge_end > huge_first) madvise(reinterpret_cast<void*>(huge_first), huge_end - huge_first, MADV_HUGEPAGE);
#endif
  madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)bytes;
#endif
}

}  // namespace

// Buffers come from posix_memalign, so std::free releases them.
void BufferFree::operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }

Buffer allocate_buffer(std::size_t bytes, bool populate_now) noexcept {
  // A file is read straight into its buffer, and where the buffer starts
  // matters to the kernel's copy from the page cache: a buffer 16 bytes
  // past a cache line, where malloc puts the blocks it maps for itself, is
  // read into several times more slowly (README's figures). Every buffer
  // therefore starts on a cache line. No more than that is asked: a larger
  // alignment (2 MiB, say) makes every request larger than the block the
  // last load freed, so that glibc maps, and the kernel zeroes, a fresh
  // block for every load instead of handing the warm one back.
  constexpr std::size_t cache_line = 64;
  void* start = nullptr;
  // One byte at least, so that a null buffer always means "no memory".
  if (posix_memalign(&start, cache_line, bytes == 0 ? 1 : bytes) != 0) return Buffer();
  if (populate_now) populate(static_cast<std::uint8_t*>(start), bytes);
  return Buffer(static_cast<std::uint8_t*>(start));
}

bool grow_buffer(Buffer& buffer, std::size_t bytes) noexcept {
  if (!buffer) {
    buffer = allocate_buffer(bytes, false);
    return static_cast<bool>(buffer);
  }
  void* grown = std::realloc(buffer.get(), bytes == 0 ? 1 : bytes);
  if (grown == nullptr) return false;
  (void)buffer.release();
  buffer.reset(static_cast<std::uint8_t*>(grown));
  return true;
}

void shrink_buffer(Buffer& buffer, std::size_t bytes) noexcept {
  if (!buffer) return;
  // posix_memalign's memory may be given to realloc; a large buffer is
  // mapped memory, whose tail realloc hands back to the system.
  void* shrunk = std::realloc(buffer.get(), bytes == 0 ? 1 : bytes);
  if (shrunk != nullptr) {
    (void)buffer.release();
    buffer.reset(static_cast<std::uint8_t*>(shrunk));
  }
}

}  // namespace targa::detail
