#include "bytes/buffer.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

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

// A buffer starts `offset` bytes into the block malloc gave, and the 8
// bytes before it hold that offset.
std::size_t offset_of(const std::uint8_t* bytes) {
  std::uint64_t offset;
  std::memcpy(&offset, bytes - sizeof offset, sizeof offset);
  return static_cast<std::size_t>(offset);
}
std::uint8_t* block_of(std::uint8_t* bytes) { return bytes - offset_of(bytes); }

void BufferFree::operator()(std::uint8_t* bytes) const noexcept {
  if (bytes != nullptr) std::free(block_of(bytes));
}

Buffer allocate_buffer(std::size_t bytes, bool populate_now) noexcept {
  // A file is read straight into its buffer, and where the buffer starts
  // matters to the kernel's copy from the page cache: a buffer 16 bytes
  // past a cache line, where malloc puts the blocks it maps for itself, is
  // read into several times more slowly (README's figures). Every buffer
  // therefore starts on a cache line, and one of 2 MiB or more on a 2 MiB
  // boundary, so that a fresh mapping of it is whole huge pages: in a block
  // that much larger, as far in as the block is from the next boundary.
  // posix_memalign is not used: the pieces it cuts off each aligned block
  // scatter glibc's free memory, so that a large block freed by one load is
  // not the one the next load gets back, and the heap grows by a fresh
  // block, whose pages the kernel zeroes, every load or two. Plain malloc
  // of the same size gets the warm block back; the slack before the buffer
  // is never touched, so a fresh block's costs no memory.
  constexpr std::size_t cache_line = 64;
  constexpr std::size_t room = sizeof(std::uint64_t);
  const std::size_t alignment = bytes < huge_page_size ? cache_line : huge_page_size;
  if (bytes > std::numeric_limits<std::size_t>::max() - alignment - room) return Buffer();
  auto* block = static_cast<std::uint8_t*>(std::malloc(bytes + alignment + room));
  if (block == nullptr) return Buffer();
  const auto address = reinterpret_cast<std::uintptr_t>(block) + room;
  const std::uint64_t offset = room + (alignment - address % alignment) % alignment;
  std::uint8_t* start = block + offset;
  std::memcpy(start - room, &offset, room);
  if (populate_now) populate(start, bytes);
  return Buffer(start);
}

bool grow_buffer(Buffer& buffer, std::size_t bytes) noexcept {
  if (!buffer) {
    buffer = allocate_buffer(bytes, false);
    return static_cast<bool>(buffer);
  }
  // The bytes stay as far into the block as they were, so realloc moves the
  // offset with them; a moved block may leave them off their boundary.
  const std::size_t offset = offset_of(buffer.get());
  if (bytes > std::numeric_limits<std::size_t>::max() - offset) return false;
  void* grown = std::realloc(block_of(buffer.get()), offset + bytes);
  if (grown == nullptr) return false;
  (void)buffer.release();
  buffer.reset(static_cast<std::uint8_t*>(grown) + offset);
  return true;
}

void shrink_buffer(Buffer& buffer, std::size_t bytes) noexcept {
  if (!buffer) return;
  // A large buffer is mapped memory, whose tail realloc hands back to the
  // system.
  const std::size_t offset = offset_of(buffer.get());
  void* shrunk = std::realloc(block_of(buffer.get()), offset + bytes);
  if (shrunk != nullptr) {
    (void)buffer.release();
    buffer.reset(static_cast<std::uint8_t*>(shrunk) + offset);
  }
}

namespace {

struct Kept {
  Buffer buffer;
  std::size_t size = 0;
};

// What each thread keeps, by kind; freed when the thread ends.
Kept& kept(Scratch::Kind kind) {
  thread_local Kept slots[Scratch::kinds];
  return slots[kind];
}

}  // namespace

Scratch::Scratch(Kind kind, std::size_t bytes) noexcept : kind_(kind) {
  Kept& slot = kept(kind);
  if (slot.buffer && slot.size >= bytes) {
    buffer_ = static_cast<Buffer&&>(slot.buffer);
    size_ = slot.size;
    slot.size = 0;
    return;
  }
  buffer_ = allocate_buffer(bytes);
  size_ = buffer_ ? bytes : 0;
}

Scratch::Scratch(Scratch&& other) noexcept
    : kind_(other.kind_), buffer_(static_cast<Buffer&&>(other.buffer_)), size_(other.size_) {
  other.size_ = 0;
}

Scratch& Scratch::operator=(Scratch&& other) noexcept {
  if (this != &other) {
    Scratch gone(static_cast<Scratch&&>(*this));
    kind_ = other.kind_;
    buffer_ = static_cast<Buffer&&>(other.buffer_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

Scratch::~Scratch() {
  if (!buffer_ || size_ > scratch_limit) return;
  Kept& slot = kept(kind_);
  // A nested read (from a read callback) gives its block back first; the
  // larger of the two is kept.
  if (slot.buffer && slot.size > size_) return;
  slot.buffer = static_cast<Buffer&&>(buffer_);
  slot.size = size_;
}

}  // namespace targa::detail
