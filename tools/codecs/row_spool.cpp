// RowSpool: see row_spool.h.
#include "row_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace tools {

// Closing also gives the file's space back, as open() has already removed its name. fd_ stays -1
// when the rows are in memory.
RowSpool::~RowSpool() {
  if (fd_ >= 0) ::close(fd_);
}

bool RowSpool::fail(const char* step, int error_number) {
  reason_ = std::string(step) + " the temporary file of rows failed: " + std::strerror(error_number);
  return false;
}

// Picks the store once: memory_ being non-null is what append() and take_last() later test. The
// product is taken in 64 bits, and exactly 16 MiB still stays in memory.
bool RowSpool::open(std::size_t row_size, int rows) {
  row_size_ = row_size;
  rows_ = rows;
  const std::uint64_t size = std::uint64_t{row_size} * static_cast<std::uint64_t>(rows);
  if (size > in_memory) {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/.tools-rows-XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    // Unnamed at once: the file goes with the process, however it ends.
    if (fd_ >= 0) ::unlink(path.data());
  }
  // Reached both for a small picture and when mkostemp failed.
  if (fd_ < 0) {
    memory_.reset(new (std::nothrow) std::uint8_t[std::max<std::uint64_t>(size, 1)]);
    if (memory_ == nullptr) {
      reason_ = "memory for its " + std::to_string(rows) + " rows cannot be had";
      return false;
    }
  }
  return true;
}

bool RowSpool::append(const void* rows, std::size_t stride, int count) {
  // Checked before any row is copied, so a batch too long is refused whole; subtracting avoids an
  // overflow in appended_ + count.
  if (count > rows_ - appended_) {
    reason_ = "more rows were given than the picture has";
    return false;
  }
  const auto* from = static_cast<const std::uint8_t*>(rows);
  // appended_ moves on only after a whole row is stored, so a failed write leaves it counting
  // complete rows.
  for (int i = 0; i < count; ++i, from += stride, ++appended_) {
    const std::uint64_t at = std::uint64_t{row_size_} * static_cast<std::uint64_t>(appended_);
    if (memory_ != nullptr) {
      std::memcpy(memory_.get() + at, from, row_size_);
      continue;
    }
    for (std::size_t done = 0; done < row_size_;) {
      const ssize_t n = ::pwrite(fd_, from + done, row_size_ - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno, so EIO stands in; a short write just goes round again
      // for the rest.
      if (n <= 0) return fail("writing", n < 0 ? errno : EIO);
      done += static_cast<std::size_t>(n);
    }
  }
  return true;
}

int RowSpool::take_last(void* to, std::size_t stride, int max_rows) {
  int count = 0;
  auto* into = static_cast<std::uint8_t*>(to);
  for (; count < max_rows && appended_ > 0; ++count, into += stride) {
    // appended_ is a count, so it is lowered first to give the last row's index: with 3 rows held,
    // row 2 is read, at 2 * row_size_.
    --appended_;
    const std::uint64_t at = std::uint64_t{row_size_} * static_cast<std::uint64_t>(appended_);
    if (memory_ != nullptr) {
      std::memcpy(into, memory_.get() + at, row_size_);
      continue;
    }
    for (std::size_t done = 0; done < row_size_;) {
      const ssize_t n = ::pread(fd_, into + done, row_size_ - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fail("reading", n < 0 ? errno : EIO);
        return -1;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  return count;
}

}  // namespace tools
