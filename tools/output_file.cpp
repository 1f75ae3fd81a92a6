#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tools {

namespace {

// As many links as the kernel follows in one path before it gives ELOOP.
constexpr int max_links = 40;
// Names tried when each is taken, as by leftovers of a killed run.
constexpr int max_names = 1000;

// The folder of a path up to and with its last slash; empty for a bare name.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool read_link(const std::string& path, std::string& text) {
  text.assign(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return true;
    }
    text.resize(text.size() * 2);
  }
}

}  // namespace

OutputFile::~OutputFile() { remove_temporary(); }

bool OutputFile::open(const std::string& path) {
  path_ = path;
  if (path_.empty()) return refuse(ENOENT, "no file name was given");
  switch (open_in_place()) {
    case InPlace::opened: return true;
    case InPlace::refused: return false;
    case InPlace::no: break;
  }
  if (!find_target()) return false;
  static std::atomic<unsigned> serial{0};
  const std::string stem = folder_of(target_) + ".tools-write-" + std::to_string(::getpid()) + "-";
  // A replaced file's bytes are the owner's alone until commit() gives
  // the new file the old one's mode.
  const mode_t mode = keep_mode_ ? 0600 : 0666;
  for (int tries = 0; tries < max_names; ++tries) {
    temporary_ = stem + std::to_string(serial++) + ".tmp";
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();
    return refuse(error, "cannot create a temporary file beside " + target_ + ": " + std::strerror(error));
  }
  created_ = true;
  return true;
}

// A device or FIFO at path_ is opened for writing (neither created nor
// truncated, never made the controlling terminal); a socket is refused.
// The system follows the links, so that /dev/stdout and /dev/fd/N reach a
// pipe, whose link text names no file. What was opened is looked at again:
// a regular file put under the name since is replaced as any other.
OutputFile::InPlace OutputFile::open_in_place() {
  struct stat status;
  if (::stat(path_.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return InPlace::no;
  target_ = path_;
  if (S_ISSOCK(status.st_mode)) {
    refuse(ENXIO, "cannot write " + path_ + ": it is a socket");
    return InPlace::refused;
  }
  int fd = -1;
  do {
    fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);  // a FIFO's open waits for a reader
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return InPlace::no;
    refuse(error, "cannot write " + path_ + ": " + std::strerror(error));
    return InPlace::refused;
  }
  if (::fstat(fd, &status) != 0 || S_ISREG(status.st_mode)) {
    ::close(fd);
    return InPlace::no;
  }
  fd_ = fd;
  in_place_ = true;
  kind_ = status.st_mode & S_IFMT;
  created_ = true;
  return InPlace::opened;
}

// Follows the links at path_ one by one, a relative one from the folder
// that holds it, and notes the mode of a file that is there.
bool OutputFile::find_target() {
  target_ = path_;
  for (int links = 0;; ++links) {
    struct stat status;
    if (::lstat(target_.c_str(), &status) != 0) {
      const int error = errno;
      if (links == 0) {
        // Missing is what a new file is; a missing folder shows when the
        // temporary file cannot be made.
        if (error == ENOENT) return true;
        return refuse(error, "cannot write " + path_ + ": " + std::strerror(error));
      }
      if (error == ENOENT) return refuse(error, path_ + " is a symbolic link to a missing file, " + target_);
      return refuse(error, path_ + " leads to " + target_ + ", which cannot be written: " + std::strerror(error));
    }
    if (!S_ISLNK(status.st_mode)) {
      keep_mode_ = S_ISREG(status.st_mode);
      mode_ = status.st_mode & 0777;
      return true;
    }
    std::string text;
    if (links == max_links) return refuse(ELOOP, path_ + ": " + std::strerror(ELOOP));
    if (!read_link(target_, text)) {
      const int error = errno;
      return refuse(error, "cannot read the symbolic link " + target_ + ": " + std::strerror(error));
    }
    if (text.empty()) return refuse(ENOENT, path_ + " is a symbolic link to a missing file, " + target_);
    target_ = text[0] == '/' ? text : folder_of(target_) + text;
  }
}

bool OutputFile::write(const std::uint8_t* bytes, std::size_t size) {
  if (failed_ || fd_ < 0) return false;
  while (size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("writing", errno);
    }
    if (written == 0) return fail("writing", EIO);  // a file that takes nothing would keep this going for ever
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void OutputFile::abandon(int error_number) {
  if (!failed_) fail("writing", error_number);
}

// The mode is given before the flush, so that it reaches the disk with the
// bytes. A FIFO or a character device has nothing to flush, and says so.
bool OutputFile::commit() {
  if (failed_ || fd_ < 0) return false;
  if (keep_mode_ && ::fchmod(fd_, mode_) != 0) return fail("setting the mode of", errno);
  if (::fsync(fd_) != 0) {
    const int error = errno;
    const bool nothing_to_flush = in_place_ && kind_ != S_IFBLK && (error == EINVAL || error == EROFS);
    if (!nothing_to_flush) return fail("flushing", error);
  }
  if (::close(std::exchange(fd_, -1)) != 0) return fail("closing", errno);
  if (!in_place_ && std::rename(temporary_.c_str(), target_.c_str()) != 0) return fail("renaming", errno);
  created_ = false;
  return true;
}

bool OutputFile::refuse(int error_number, std::string sentence) {
  failed_ = true;
  error_number_ = error_number;
  failure_ = std::move(sentence);
  return false;
}

bool OutputFile::fail(const char* step, int error_number) {
  refuse(error_number, std::string(step) + " " + (in_place_ ? target_ : temporary_ + " (the new " + target_ + ")") +
                           " failed" + (error_number != 0 ? std::string(": ") + std::strerror(error_number) : ""));
  remove_temporary();
  return false;
}

void OutputFile::remove_temporary() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (created_) {
    if (!in_place_) ::unlink(temporary_.c_str());
    created_ = false;
  }
}

}  // namespace tools
