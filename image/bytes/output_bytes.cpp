// Written files in memory: memory the library allocates, and the caller's
// own buffer.
#include "model/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "bytes/sink.h"
#include "format/format.h"

namespace targa::detail {

namespace {

// The first buffer: as much as the writer hands over at once, so that a
// small file is had in one allocation.
constexpr std::size_t first_capacity = std::size_t{64} << 10;

// The result a sink in memory gives for a step that failed on its own:
// out of memory, or what the step says.
void abandoned(Status& status, const char* step, int error_number) {
  refuse(status, error_number == ENOMEM ? Result::out_of_memory : Result::write_failed, "%s the file failed: %s",
         step, std::strerror(error_number));
}

}  // namespace

bool MemorySink::write(const std::uint8_t* bytes, std::size_t size, Status& status) {
  if (failed_) return false;
  if (size > capacity_ - size_) {
    std::size_t capacity = capacity_ == 0 ? first_capacity : capacity_;
    while (capacity - size_ < size) {
      if (capacity > std::numeric_limits<std::size_t>::max() / 2) {
        capacity = 0;
        break;
      }
      capacity *= 2;
    }
    if (capacity == 0 || !grow_buffer(bytes_, capacity)) {
      failed_ = true;
      bytes_.reset();
      return refuse(status, Result::out_of_memory, "%zu bytes for the file cannot be allocated",
                    capacity != 0 ? capacity : size_ + size);
    }
    capacity_ = capacity;
  }
  if (size != 0) std::memcpy(bytes_.get() + size_, bytes, size);
  size_ += size;
  return true;
}

void MemorySink::abandon(const char* step, int error_number, Status& status) {
  if (failed_) return;
  failed_ = true;
  bytes_.reset();
  abandoned(status, step, error_number);
}

bool MemorySink::commit(Status& status) {
  if (failed_ || !bytes_) {
    failed_ = true;
    return refuse(status, Result::write_failed, "nothing was written");
  }
  shrink_buffer(bytes_, size_);
  return true;
}

Buffer MemorySink::release(std::size_t& size) {
  size = size_;
  size_ = 0;
  capacity_ = 0;
  return static_cast<Buffer&&>(bytes_);
}

BufferSink::~BufferSink() {
  if (!committed_) clear();
}

std::string BufferSink::refusal() const {
  if (buffer_ == nullptr && capacity_ != 0) {
    return "no buffer was given for the " + std::to_string(capacity_) + " bytes of capacity it is said to have";
  }
  return std::string();
}

bool BufferSink::write(const std::uint8_t* bytes, std::size_t size, Status&) {
  if (failed_) return false;
  if (needed_ < capacity_ && size != 0) {
    const std::size_t fits = std::min(size, capacity_ - needed_);
    std::memcpy(buffer_ + needed_, bytes, fits);
  }
  needed_ += size;
  return true;
}

void BufferSink::abandon(const char* step, int error_number, Status& status) {
  if (failed_) return;
  failed_ = true;
  clear();
  abandoned(status, step, error_number);
}

bool BufferSink::commit(Status& status) {
  if (failed_) return false;
  if (needed_ > capacity_ && !(buffer_ == nullptr && capacity_ == 0)) {
    failed_ = true;
    clear();
    return refuse(status, Result::buffer_too_small, "the file needs %zu bytes, and the buffer holds %zu", needed_,
                  capacity_);
  }
  committed_ = true;
  return true;
}

// Zeros where the file's bytes went, so that no part of a file is left that
// could be taken for one.
void BufferSink::clear() {
  if (buffer_ != nullptr) std::memset(buffer_, 0, std::min(needed_, capacity_));
}

}  // namespace targa::detail
