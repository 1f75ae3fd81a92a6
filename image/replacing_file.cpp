#include "replacing_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace targa::detail {

// The temporary name is this process's id and a counter, and the file is
// created exclusively, so that an existing file is never taken over. Its
// mode is the one a plain open gives (0666 less the umask), so the finished
// file looks like any other the program writes.
ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
  static std::atomic<unsigned> serial{0};
  for (;;) {
    temporary_ = path_ + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  created_ = fd_ >= 0;
  if (!created_) {
    error_number_ = errno;
    failure_ = "cannot create a temporary file beside " + path_ + ": " + std::strerror(error_number_);
  }
}

ReplacingFile::~ReplacingFile() {
  if (!committed_) remove_temporary();
}

bool ReplacingFile::write(const std::uint8_t* bytes, std::size_t size) {
  if (fd_ < 0) return false;
  while (size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("writing", errno);
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool ReplacingFile::commit() {
  if (fd_ < 0) return false;
  if (::fsync(fd_) != 0) return fail("flushing", errno);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail("closing", errno);
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) return fail("renaming", errno);
  committed_ = true;
  return true;
}

void ReplacingFile::abandon(const char* step, int error_number) { fail(step, error_number); }

bool ReplacingFile::fail(const char* step, int error_number) {
  error_number_ = error_number;
  failure_ = std::string(step) + " " + temporary_ + (std::strcmp(step, "renaming") == 0 ? " to " + path_ : "") +
             " failed: " + std::strerror(error_number);
  remove_temporary();
  return false;
}

void ReplacingFile::remove_temporary() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (created_) {
    ::unlink(temporary_.c_str());
    created_ = false;
  }
}

}  // namespace targa::detail
