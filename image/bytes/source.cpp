// Reading an input's bytes: at offsets, a piece at a time, or from the start
// of a stream (a descriptor, or a caller's read callback) up to a bound.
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
// bytes once they are in, and from then on the memory grows to no more than
// it, so that an endless stream (/dev/zero) or a huge one costs no more
// than the image it claims can need.
bool StreamInput::read(const Pull& pull, StreamBound bound, Failure& failure) {
  failure = Failure();
  bytes_.reset();
  size_ = 0;
  cut_ = false;
  constexpr std::size_t first_bytes = 18;  // a Targa header
  constexpr std::uint64_t at_once = std::uint64_t{64} << 20;
  std::size_t capacity = PixelInput::piece_size;
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  bool bounded = false;
  Buffer bytes = allocate_buffer(capacity);
  if (!bytes) {
    failure.no_memory = true;
    failure.size = static_cast<long long>(capacity);
    return false;
  }
  // One read from the stream: the bytes it gave, or false, saying why.
  const auto pull_into = [&pull](std::uint8_t* into, std::size_t want, std::size_t done, std::size_t& got,
                                 Failure& why) {
    const long long returned = pull.read(pull.context, into, want);
    got = 0;
    if (returned >= 0 && static_cast<unsigned long long>(returned) <= want) {
      got = static_cast<std::size_t>(returned);
      return true;
    }
    why.returned = returned;
    why.done = done;
    why.asked = want;
    if (returned > 0) {
      why.overran = true;
    } else if (returned >= -Pull::max_error_number) {
      why.error = static_cast<int>(-returned);
    }
    return false;
  };
  std::size_t size = 0;
  for (;;) {
    if (!bounded && size >= first_bytes) {
      limit = bound(bytes.get(), size);
      bounded = true;
    }
    if (size >= limit) {
      // One byte more says whether the stream goes on past the bound; a
      // failure to give it says it does not.
      std::uint8_t extra;
      std::size_t got = 0;
      Failure unused;
      cut_ = pull_into(&extra, 1, size, got, unused) && got > 0;
      break;
    }
    if (size == capacity) {
      std::uint64_t larger_size = capacity <= std::numeric_limits<std::size_t>::max() / 4 ? std::uint64_t{capacity} * 2 : 0;
      // A bound within reach is had at once, its pages coming only as the
      // stream fills them: each doubling would cost a copy and fresh pages,
      // more than the stream's own bytes, and a stream may never reach its
      // bound. A larger bound, as a small run-length stream can claim, is
      // grown to only as the bytes come.
      const bool whole_bound = bounded && limit <= at_once;
      if (bounded && (larger_size > limit || whole_bound)) larger_size = limit;
      Buffer larger =
          larger_size != 0 ? allocate_buffer(static_cast<std::size_t>(larger_size), !whole_bound) : Buffer();
      if (!larger) {
        failure.no_memory = true;
        failure.size = static_cast<long long>(larger_size != 0 ? larger_size : std::uint64_t{capacity} * 2);
        return false;
      }
      std::memcpy(larger.get(), bytes.get(), size);
      bytes = static_cast<Buffer&&>(larger);
      capacity = static_cast<std::size_t>(larger_size);
    }
    std::size_t want = capacity - size;
    if (limit - size < want) want = static_cast<std::size_t>(limit - size);
    std::size_t got = 0;
    if (!pull_into(bytes.get() + size, want, size, got, failure)) return false;
    if (got == 0) break;
    size += got;
  }
  // Room the stream did not fill goes back, so that what is held is its bytes.
  if (capacity - size >= huge_page_size) shrink_buffer(bytes, size);
  bytes_ = static_cast<Buffer&&>(bytes);
  size_ = size;
  return true;
}

namespace {

// A descriptor's bytes, for StreamInput: going on after a signal, and
// saying a failure by the negation of its errno.
long long pull_descriptor(void* context, std::uint8_t* into, std::size_t size) {
  const int fd = *static_cast<const int*>(context);
  for (;;) {
    const ssize_t got = ::read(fd, into, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -static_cast<long long>(errno);
  }
}

}  // namespace

bool InputFile::read_stream(Bound bound, Failure& failure) {
  int fd = descriptor_.get();
  StreamInput::Failure why;
  if (!stream_.read(Pull{pull_descriptor, &fd}, bound, why)) {
    failure.error = why.error;
    failure.no_memory = why.no_memory;
    failure.size = why.size;
    return false;
  }
  size_ = stream_.size();
  return true;
}

ByteSource InputFile::source() const {
  return regular_ ? ByteSource::file(descriptor_.get(), size_) : stream_.source();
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
  // The reading area starts as far into a cache line as the pixel data
  // does into the file's, so that the kernel's copy from the page cache
  // moves whole cache lines to whole cache lines; each piece read is a
  // whole number of them, so every later read lines up as well.
  head_ = (at_least + cache_line - 1) / cache_line * cache_line + static_cast<std::size_t>(offset_ % cache_line);
  capacity_ = std::max(piece_size, at_least);
  buffer_ = Scratch(Scratch::reading, head_ + capacity_);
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
