#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace tools {

Input::~Input() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

bool Input::open(const char* argument) {
  const bool standard = std::strcmp(argument, "-") == 0;
  name_ = standard ? "stdin" : argument;
  path_ = standard ? nullptr : argument;
  if (standard) {
    fd_ = STDIN_FILENO;
  } else {
    do {
      fd_ = ::open(argument, O_RDONLY | O_CLOEXEC);  // a FIFO's open waits for a writer
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
      open_error_ = errno;
      return false;
    }
    owned_ = true;
  }
  struct stat status;
  if (::fstat(fd_, &status) == 0) {
    // A folder opens, and could only fail when it is read.
    if (S_ISDIR(status.st_mode)) {
      read_error_ = EISDIR;
      return false;
    }
    seekable_ = S_ISREG(status.st_mode);
  }
  return true;
}

// From where the input stands: a regular file at the offset after what was
// taken before, anything else from the stream. Goes on after a signal.
long long Input::read_some(unsigned char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = seekable_ ? ::pread(fd_, buffer, size, static_cast<off_t>(offset_)) : ::read(fd_, buffer, size);
    if (n >= 0) {
      offset_ += static_cast<std::uint64_t>(n);
      return n;
    }
    if (errno != EINTR) return -static_cast<long long>(errno);
  }
}

bool Input::read_head(std::size_t at_least) {
  at_least = std::min(at_least, head_size);
  unsigned char piece[head_size];
  while (head_.size() < at_least) {
    const long long n = read_some(piece, head_size - head_.size());
    if (n < 0) {
      read_error_ = static_cast<int>(-n);
      return false;
    }
    if (n == 0) break;
    head_.insert(head_.end(), piece, piece + n);
  }
  return true;
}

void Input::hand_over_head(std::vector<std::uint8_t>& to) {
  to.insert(to.end(), head_.begin() + static_cast<std::ptrdiff_t>(handed_), head_.end());
  handed_ = head_.size();
}

long long Input::read_callback(void* context, unsigned char* buffer, std::size_t size) {
  auto* input = static_cast<Input*>(context);
  long long n = 0;
  try {
    if (input->handed_ < input->head_.size()) {
      // Bytes read before the decoder asked: handed over first.
      n = static_cast<long long>(std::min(size, input->head_.size() - input->handed_));
      std::memcpy(buffer, input->head_.data() + input->handed_, static_cast<std::size_t>(n));
      input->handed_ += static_cast<std::size_t>(n);
    } else {
      n = input->read_some(buffer, size);
      if (n < 0) return n;
      // The first bytes are kept as they go by.
      const std::size_t room = head_size - std::min(head_size, input->head_.size());
      const std::size_t taken = std::min(room, static_cast<std::size_t>(n));
      input->head_.insert(input->head_.end(), buffer, buffer + taken);
      input->handed_ = input->head_.size();
    }
    if (input->keep_all_) input->kept_.insert(input->kept_.end(), buffer, buffer + n);
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  }
  return n;
}

long long Input::read(void* buffer, std::size_t size) {
  keep_all_ = false;
  return read_callback(this, static_cast<unsigned char*>(buffer), size);
}

targa::Result Input::give_to(targa::Decoder& decoder, bool keep_all) {
  keep_all_ = keep_all;
  if (seekable_ && !keep_all) return decoder.set_fd(fd_);
  return decoder.set_callbacks(targa::ReadCallbacks(this, read_callback));
}

bool Input::keep_more(std::size_t more) {
  try {
    hand_over_head(kept_);
    const std::size_t end = kept_.size() + more;
    while (kept_.size() < end) {
      const std::size_t at = kept_.size();
      kept_.resize(std::min(end, at + (std::size_t{64} << 10)));
      const long long n = read_some(kept_.data() + at, kept_.size() - at);
      kept_.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
      if (n < 0) {
        read_error_ = static_cast<int>(-n);
        return false;
      }
      if (n == 0) break;
    }
  } catch (const std::bad_alloc&) {
    read_error_ = ENOMEM;
    return false;
  }
  return true;
}

bool Input::read_whole(std::vector<std::uint8_t>& bytes, std::uint64_t limit) {
  try {
    bytes.clear();
    // Up to 64 MiB of room at once: the vector does not double its way up
    // through copies of itself that would all be resident at their peak.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::uint64_t{64} << 20)));
    hand_over_head(bytes);
    // Pieces of 1 MiB, so that an input that ends early costs no more.
    constexpr std::size_t piece = std::size_t{1} << 20;
    while (bytes.size() < limit) {
      const std::size_t at = bytes.size();
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - at));
      bytes.resize(at + want);
      const long long n = read_some(bytes.data() + at, want);
      bytes.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
      if (n < 0) {
        read_error_ = static_cast<int>(-n);
        return false;
      }
      if (n == 0) return true;
    }
  } catch (const std::bad_alloc&) {
    read_error_ = ENOMEM;
    return false;
  }
  // At the limit: one byte more says whether the input goes on.
  unsigned char more = 0;
  past_limit_ = read_some(&more, 1) > 0;
  return true;
}

}  // namespace tools
