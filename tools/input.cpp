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
  seekable_ = ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
  // A folder opens, and fails only when it is read.
  try {
    head_.resize(head_size);
  } catch (const std::bad_alloc&) {
    read_error_ = ENOMEM;
    return false;
  }
  std::size_t got = 0;
  while (got < head_size) {
    const long long n = read_some(head_.data() + got, head_size - got);
    if (n < 0) {
      read_error_ = static_cast<int>(-n);
      head_.resize(got);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head_.resize(got);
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

long long Input::read_callback(void* context, unsigned char* buffer, std::size_t size) {
  auto* input = static_cast<Input*>(context);
  long long n = 0;
  if (input->replayed_ < input->head_.size()) {
    n = static_cast<long long>(std::min(size, input->head_.size() - input->replayed_));
    std::memcpy(buffer, input->head_.data() + input->replayed_, static_cast<std::size_t>(n));
    input->replayed_ += static_cast<std::size_t>(n);
  } else {
    n = input->read_some(buffer, size);
    if (n < 0) return n;
  }
  if (input->keep_all_ && n > 0) {
    try {
      input->kept_.insert(input->kept_.end(), buffer, buffer + n);
    } catch (const std::bad_alloc&) {
      return -ENOMEM;
    }
  }
  return n;
}

targa::Result Input::give_to(targa::Decoder& decoder, bool keep_all) {
  keep_all_ = keep_all;
  if (seekable_ && !keep_all) return decoder.set_fd(fd_);
  return decoder.set_callbacks(targa::ReadCallbacks(this, read_callback));
}

bool Input::keep_more(std::size_t more) {
  // What the callback has not handed over yet comes first.
  try {
    kept_.insert(kept_.end(), head_.begin() + static_cast<std::ptrdiff_t>(replayed_), head_.end());
    replayed_ = head_.size();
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
    bytes = head_;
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
