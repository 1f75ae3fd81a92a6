// Reading an input's bytes: at offsets, a piece at a time, or from the start
// of a stream (a descriptor, or a caller's read callback) up to a bound,
// whole or in two goes around the pixel data it gives as it is decoded.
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
  ReadFailure failure;
  return read_at(offset, to, bytes, failure);
}

bool ByteSource::holds(std::uint64_t offset, std::uint64_t bytes) const {
  if (offset > size_ || bytes > size_ - offset) return false;
  // Nothing of a gap: the bytes end before it or start after it.
  return gap_bytes_ == 0 || bytes == 0 || offset + bytes <= gap_at_ || offset >= gap_at_ + gap_bytes_;
}

bool ByteSource::read_at(std::uint64_t offset, void* to, std::size_t bytes, ReadFailure& failure) const {
  failure = ReadFailure();
  if (!holds(offset, bytes)) {
    failure.wanted = bytes;
    return false;
  }
  if (data_ != nullptr) {
    const std::uint64_t at = offset >= gap_at_ + gap_bytes_ ? offset - gap_bytes_ : offset;
    if (bytes != 0) std::memcpy(to, data_ + at, bytes);
    return true;
  }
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
  return read_stream(pull, bound, nullptr, failure);
}

bool StreamInput::read(const Pull& pull, const HeaderCheck& check, Failure& failure) {
  return read_stream(pull, nullptr, &check, failure);
}

bool StreamInput::pull_once(std::uint8_t* into, std::size_t want, std::size_t& got, Failure& why) {
  const long long returned = pull_.read(pull_.context, into, want);
  got = 0;
  if (returned >= 0 && static_cast<unsigned long long>(returned) <= want) {
    got = static_cast<std::size_t>(returned);
    had_ += got;
    if (got == 0) ended_ = true;
    return true;
  }
  why.returned = returned;
  why.done = static_cast<std::size_t>(had_);
  why.asked = want;
  if (returned > 0) {
    why.overran = true;
  } else if (returned >= -Pull::max_error_number) {
    why.error = static_cast<int>(-returned);
  }
  return false;
}

bool StreamInput::room_for(std::size_t wanted, std::uint64_t stop, bool bounded, Failure& failure) {
  constexpr std::uint64_t at_once = std::uint64_t{64} << 20;
  while (capacity_ < wanted) {
    std::uint64_t larger_size =
        capacity_ <= std::numeric_limits<std::size_t>::max() / 4 ? std::uint64_t{capacity_} * 2 : 0;
    // A bound within reach is had at once, its pages coming only as the
    // stream fills them: each doubling would cost a copy and fresh pages,
    // more than the stream's own bytes, and a stream may never reach its
    // bound. A larger bound, as a small run-length stream can claim, is
    // grown to only as the bytes come. What lies before a gap is not held,
    // and takes no room.
    const std::uint64_t most = stop - gap_bytes_;
    const bool whole_bound = bounded && most <= at_once;
    if (bounded && (larger_size > most || whole_bound)) larger_size = most;
    if (larger_size < wanted) larger_size = wanted;
    Buffer larger =
        larger_size != 0 ? allocate_buffer(static_cast<std::size_t>(larger_size), !whole_bound) : Buffer();
    if (!larger) {
      failure.no_memory = true;
      failure.size = static_cast<long long>(larger_size != 0 ? larger_size : std::uint64_t{capacity_} * 2);
      return false;
    }
    if (size_ != 0) std::memcpy(larger.get(), bytes_.get(), size_);
    bytes_ = static_cast<Buffer&&>(larger);
    capacity_ = static_cast<std::size_t>(larger_size);
  }
  return true;
}

bool StreamInput::fill(std::uint64_t stop, Failure& failure) {
  for (;;) {
    const std::uint64_t at = size_ + gap_bytes_;  // the stream's offset of the next byte held
    if (at >= limit_) {
      // One byte more says whether the stream goes on past the bound; a
      // failure to give it says it does not.
      std::uint8_t extra;
      std::size_t got = 0;
      Failure unused;
      cut_ = !ended_ && pull_once(&extra, 1, got, unused) && got > 0;
      break;
    }
    if (at >= stop || ended_) break;
    if (size_ == capacity_ && !room_for(size_ + 1, stop, true, failure)) return false;
    std::size_t want = capacity_ - size_;
    if (stop - at < want) want = static_cast<std::size_t>(stop - at);
    std::size_t got = 0;
    if (!pull_once(bytes_.get() + size_, want, got, failure)) return false;
    if (got == 0) break;
    size_ += got;
  }
  return true;
}

bool StreamInput::read_stream(const Pull& pull, StreamBound bound, const HeaderCheck* check, Failure& failure) {
  failure = Failure();
  *this = StreamInput();
  pull_ = pull;
  constexpr std::size_t first_bytes = 18;  // a Targa header
  limit_ = std::numeric_limits<std::uint64_t>::max();
  pause_ = limit_;
  if (!room_for(PixelInput::piece_size, limit_, false, failure)) return false;
  // The first bytes, up to the header: asked for alone where they are
  // checked first, and within the first piece otherwise.
  while (size_ < first_bytes) {
    const std::size_t want = check != nullptr ? first_bytes - size_ : capacity_ - size_;
    std::size_t got = 0;
    if (!pull_once(bytes_.get() + size_, want, got, failure)) return false;
    if (got == 0) break;
    size_ += got;
  }
  if (size_ >= first_bytes) {
    if (check == nullptr) {
      limit_ = bound(bytes_.get(), size_);
    } else if (!check->accept(check->context, bytes_.get(), limit_, pause_)) {
      failure.refused = true;
      failure.done = size_;
      return false;
    }
    if (pause_ > limit_) pause_ = limit_;
    if (!fill(pause_, failure)) return false;
    // Stopped at the pause, not by the stream's end nor by its bound.
    paused_ = pause_ < limit_ && size_ >= pause_ && !ended_;
  }
  position_ = size_;
  // Room the stream did not fill goes back, so that what is held is its bytes.
  if (!paused_ && capacity_ - size_ >= huge_page_size) shrink_buffer(bytes_, size_);
  return true;
}

bool StreamInput::pull(std::uint8_t* into, std::size_t want, std::size_t& got) {
  got = 0;
  if (failed_) return false;
  if (rest_held_) {
    const std::uint64_t end = size_ + gap_bytes_;
    if (position_ < end) {
      got = static_cast<std::size_t>(std::min<std::uint64_t>(want, end - position_));
      std::memcpy(into, bytes_.get() + (position_ - gap_bytes_), got);
      position_ += got;
    }
    return true;
  }
  if (ended_ || position_ >= limit_) return true;
  if (limit_ - position_ < want) want = static_cast<std::size_t>(limit_ - position_);
  if (!pull_once(into, want, got, failure_)) {
    failed_ = true;
    return false;
  }
  position_ += got;
  return true;
}

bool StreamInput::hold_rest(const std::uint8_t* unread, std::size_t unread_bytes, Failure& failure) {
  failure = Failure();
  if (failed_) {
    failure = failure_;
    return false;
  }
  if (rest_held_ || !paused_) return true;
  // The bytes pulled before the unread ones are the gap.
  gap_at_ = size_;
  gap_bytes_ = position_ - unread_bytes - size_;
  if (!room_for(size_ + unread_bytes, limit_, true, failure)) return false;
  if (unread_bytes != 0) std::memcpy(bytes_.get() + size_, unread, unread_bytes);
  size_ += unread_bytes;
  if (!fill(limit_, failure)) {
    failed_ = true;
    failure_ = failure;
    return false;
  }
  if (capacity_ - size_ >= huge_page_size) {
    shrink_buffer(bytes_, size_);
    capacity_ = size_;
  }
  rest_held_ = true;
  return true;
}

ByteSource StreamInput::source() const {
  if (gap_bytes_ == 0) return ByteSource::memory(bytes_.get(), size_);
  return ByteSource::held(bytes_.get(), size_ + gap_bytes_, gap_at_, gap_bytes_);
}

long long pull_descriptor(void* context, std::uint8_t* into, std::size_t size) {
  const int fd = *static_cast<const int*>(context);
  for (;;) {
    const ssize_t got = ::read(fd, into, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -static_cast<long long>(errno);
  }
}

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
    const std::uint64_t gap_end = source.gap_at() + source.gap_bytes();
    if (source.gap_bytes() == 0 || at >= gap_end) {
      return PixelInput(source.data() + (at - source.gap_bytes()), static_cast<std::size_t>(source.size() - at));
    }
    // Before a gap, the bytes held end where it starts.
    const std::uint64_t before = std::min(at, source.gap_at());
    return PixelInput(source.data() + before, static_cast<std::size_t>(source.gap_at() - before));
  }
  return PixelInput(source.fd(), offset, source.size());
}

bool PixelInput::allocate(std::size_t at_least) {
  if (fd_ < 0 && stream_ == nullptr) return true;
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
    if (stream_ != nullptr) {
      std::size_t got = 0;
      if (!stream_->pull(into, want, got)) {
        const int error = stream_->failure().error;
        error_ = error != 0 ? error : EIO;
      }
      if (got == 0) {
        at_eof_ = true;
        break;
      }
      end_ += got;
      offset_ += got;
      got_any = true;
      continue;
    }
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
