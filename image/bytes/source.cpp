// Reading an input's bytes: at offsets, a piece at a time, or from the start
// of a stream up to a bound.
#include "bytes/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "bytes/buffer.h"

namespace targa::detail {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool read_fully(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t bytes, ReadFailure& failure) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::pread(fd, into + done, bytes - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failure.error = got < 0 ? errno : 0;
      failure.done = done;
      failure.wanted = bytes;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool ByteSource::read_at(std::uint64_t offset, void* to, std::size_t bytes) const {
  if (offset > size_ || bytes > size_ - offset) return false;
  if (data_ != nullptr) {
    if (bytes != 0) std::memcpy(to, data_ + offset, bytes);
    return true;
  }
  ReadFailure failure;
  return read_fully(fd_, offset, static_cast<std::uint8_t*>(to), bytes, failure);
}

bool InputFile::open(const char* file_name, Bound bound, Failure& failure) {
  failure = Failure();
  descriptor_.reset(::open(file_name, O_RDONLY | O_CLOEXEC));
  if (descriptor_.get() < 0) {
    failure.error = errno;
    failure.when_opening = true;
    return false;
  }
  struct stat status {};
  if (fstat(descriptor_.get(), &status) != 0) {
    failure.error = errno;
    return false;
  }
  // A folder opens, but cannot be read as a file.
  if (S_ISDIR(status.st_mode)) {
    failure.error = EISDIR;
    return false;
  }
  regular_ = S_ISREG(status.st_mode);
  if (!regular_) return read_stream(bound, failure);
  if (status.st_size < 0 ||
      static_cast<std::uint64_t>(status.st_size) > std::numeric_limits<std::size_t>::max() / 2) {
    failure.too_large = true;
    failure.size = static_cast<long long>(status.st_size);
    return false;
  }
  size_ = static_cast<std::uint64_t>(status.st_size);
  return true;
}

// A stream is read from its start into memory that grows as it fills, until
// it ends or gives `bound` bytes: the bound is worked out from the first
// bytes once they are in, so that an endless stream (/dev/zero) or a huge
// one costs no more than the image it claims can need.
bool InputFile::read_stream(Bound bound, Failure& failure) {
  constexpr std::size_t first_bytes = 18;  // a Targa header
  std::size_t capacity = PixelInput::piece_size;
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  bool bounded = false;
  stream_ = allocate_buffer(capacity);
  if (!stream_) {
    failure.no_memory = true;
    failure.size = static_cast<long long>(capacity);
    return false;
  }
  std::size_t size = 0;
  for (;;) {
    if (!bounded && size >= first_bytes) {
      limit = bound(stream_.get(), size);
      bounded = true;
    }
    if (size >= limit) {
      // One byte more says whether the stream goes on past the bound.
      std::uint8_t extra;
      ssize_t got;
      do got = ::read(descriptor_.get(), &extra, 1);
      while (got < 0 && errno == EINTR);
      stream_cut_ = got > 0;
      break;
    }
    if (size == capacity) {
      Buffer larger = capacity <= std::numeric_limits<std::size_t>::max() / 4 ? allocate_buffer(capacity * 2) : Buffer();
      if (!larger) {
        failure.no_memory = true;
        failure.size = static_cast<long long>(capacity * 2);
        return false;
      }
      std::memcpy(larger.get(), stream_.get(), size);
      stream_ = static_cast<Buffer&&>(larger);
      capacity *= 2;
    }
    std::size_t want = capacity - size;
    if (limit - size < want) want = static_cast<std::size_t>(limit - size);
    const ssize_t got = ::read(descriptor_.get(), stream_.get() + size, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure.error = errno;
      return false;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  size_ = size;
  return true;
}

ByteSource InputFile::source() const {
  return regular_ ? ByteSource::file(descriptor_.get(), size_)
                  : ByteSource::memory(stream_.get(), static_cast<std::size_t>(size_));
}

PixelInput PixelInput::from(const ByteSource& source, std::uint64_t offset) {
  if (source.data() != nullptr || source.fd() < 0) {
    const std::uint64_t at = std::min(offset, source.size());
    return PixelInput(source.data() + at, static_cast<std::size_t>(source.size() - at));
  }
  return PixelInput(source.fd(), offset, source.size());
}

bool PixelInput::allocate(std::size_t at_least) {
  if (fd_ < 0) return true;
  constexpr std::size_t cache_line = 64;
  low_water_ = at_least;
  head_ = (at_least + cache_line - 1) / cache_line * cache_line;
  capacity_ = std::max(piece_size, at_least);
  buffer_ = allocate_buffer(head_ + capacity_);
  begin_ = end_ = buffer_.get() + head_;
  return static_cast<bool>(buffer_);
}

bool PixelInput::top_up(bool always) {
  if (at_eof_ || (!always && available() >= low_water_)) return false;
  const std::size_t left = available();
  std::uint8_t* const reading_area = buffer_.get() + head_;
  // Only a caller that forces a top-up with more left than the head holds
  // reads the piece after those bytes instead, at some cost in speed.
  std::uint8_t* const kept = left <= head_ ? reading_area - left : buffer_.get();
  std::memmove(kept, begin_, left);
  begin_ = kept;
  end_ = kept + left;
  std::uint8_t* const full = reading_area + capacity_;
  bool got_any = false;
  while (end_ < full) {
    std::uint8_t* const into = buffer_.get() + (end_ - buffer_.get());
    std::size_t want = static_cast<std::size_t>(full - end_);
    if (offset_ >= file_end_) {
      at_eof_ = true;
      break;
    }
    if (file_end_ - offset_ < want) want = static_cast<std::size_t>(file_end_ - offset_);
    const ssize_t got = ::pread(fd_, into, want, static_cast<off_t>(offset_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error_ = errno;
    if (got <= 0) {
      at_eof_ = true;
      break;
    }
    end_ += got;
    offset_ += static_cast<std::uint64_t>(got);
    got_any = true;
  }
  return got_any;
}

bool PixelInput::ensure(std::size_t bytes) {
  while (available() < bytes) {
    if (!top_up(true)) return false;
  }
  return true;
}

bool read_in_pieces(int fd, std::uint8_t* into, std::size_t size, Arrived arrived, void* context,
                    ReadFailure& failure) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, into + done, std::min(size - done, PixelInput::piece_size),
                                static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failure.error = got < 0 ? errno : 0;
      failure.done = done;
      failure.wanted = size;
      return false;
    }
    done += static_cast<std::size_t>(got);
    if (arrived != nullptr) arrived(context, done);
  }
  return true;
}

}  // namespace targa::detail
