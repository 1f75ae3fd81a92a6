// Written files into what the caller holds open: a descriptor, or a write
// callback. Neither can be taken back, so a failure part of the way leaves
// what was written with the caller, who owns what lies behind it.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bytes/sink.h"
#include "format/format.h"

namespace targa::detail {

namespace {

// Errors a callback says as -errno; below this, its own with no errno.
constexpr long long largest_errno = 4095;

bool failed_step(Status& status, const char* step, int error_number) {
  return refuse(status, error_number == ENOMEM ? Result::out_of_memory : Result::write_failed,
                "%s the file failed: %s", step, std::strerror(error_number));
}

}  // namespace

bool DescriptorSink::write(const std::uint8_t* bytes, std::size_t size, Status& status) {
  if (failed_) return false;
  while (size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A descriptor that takes nothing would keep this loop going for ever.
      const int error = written == 0 ? EIO : errno;
      failed_ = true;
      return refuse(status, Result::write_failed, "writing descriptor %d failed: %s", fd_, std::strerror(error));
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void DescriptorSink::abandon(const char* step, int error_number, Status& status) {
  if (failed_) return;
  failed_ = true;
  failed_step(status, step, error_number);
}

bool DescriptorSink::commit(Status&) { return !failed_; }

bool CallbackSink::write(const std::uint8_t* bytes, std::size_t size, Status& status) {
  if (failed_) return false;
  if (size == 0) return true;
  const long long answer = write_(context_, bytes, size);
  if (answer == 0) return true;
  failed_ = true;
  if (answer < 0 && answer >= -largest_errno) {
    return refuse(status, Result::write_failed, "the write callback failed: %s",
                  std::strerror(static_cast<int>(-answer)));
  }
  if (answer < 0) return refuse(status, Result::write_failed, "the write callback failed, returning %lld", answer);
  return refuse(status, Result::write_failed, "the write callback returned %lld, which is neither 0 nor an error",
                answer);
}

void CallbackSink::abandon(const char* step, int error_number, Status& status) {
  if (failed_) return;
  failed_ = true;
  failed_step(status, step, error_number);
}

bool CallbackSink::commit(Status&) { return !failed_; }

}  // namespace targa::detail
