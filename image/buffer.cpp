#include "buffer.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void BufferFree::operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }

Buffer allocate_buffer(std::size_t bytes) noexcept {
  // malloc(0) may give null; one byte keeps "null" meaning "no memory".
  if (bytes < huge_page_size) return Buffer(static_cast<std::uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes)));
  void* start = nullptr;
  if (posix_memalign(&start, huge_page_size, bytes) != 0) return Buffer();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Advice only: without huge pages the buffer works just the same. Only
  // whole 2 MiB stretches can be huge pages; the rest of the last one stays
  // in ordinary pages, so no more memory is used than was asked for.
  madvise(start, bytes / huge_page_size * huge_page_size, MADV_HUGEPAGE);
#endif
  return Buffer(static_cast<std::uint8_t*>(start));
}
