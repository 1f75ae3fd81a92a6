#include "bytes/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace targa::detail {

namespace {

// As many links as the kernel follows in one path before it gives ELOOP.
constexpr int max_links = 40;

// Names tried before giving up when each is taken, as by leftovers of an
// earlier process with the same id.
constexpr int max_names = 1000;

// The folder of a path up to and with its last slash; empty for a bare name.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The text of the symbolic link at `path`, or false with errno set.
bool read_link(const std::string& path, off_t size_hint, std::string& text) {
  text.assign(size_hint > 0 ? static_cast<std::size_t>(size_hint) + 1 : 256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return true;
    }
    text.resize(text.size() * 2);  // the link changed since it was looked at; try again
  }
}

}  // namespace

// A replaced file's mode is given at commit(); until then its bytes are no
// more readable than the owner's, whatever the old mode allowed. A new file
// is created with the mode a plain open gives. A device or FIFO is written
// in place, with none of this.
ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
  if (open_in_place() != InPlace::no) return;
  if (!find_target()) return;
  static std::atomic<unsigned> serial{0};
  const std::string stem = folder_of(target_) + temporary_prefix + std::to_string(::getpid()) + "-";
  const mode_t mode = keep_mode_ ? 0600 : 0666;
  for (int tries = 0; tries < max_names; ++tries) {
    temporary_ = stem + std::to_string(serial++) + temporary_suffix;
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  created_ = fd_ >= 0;
  if (!created_) {
    const int error = errno;
    temporary_.clear();
    refuse(error, "cannot create a temporary file beside " + target_ + ": " + std::strerror(error));
  }
}

ReplacingFile::~ReplacingFile() {
  if (!committed_) remove_temporary();
}

// Opens a device or FIFO at path_ for writing, or refuses a socket there;
// InPlace::no for anything else, a regular file, a folder or a path that
// cannot be looked at, which find_target() deals with as it always has.
// The system follows the links here: /dev/stdout and /dev/fd/N lead
// through /proc to a pipe whose link text ("pipe:[N]") names no file, so
// following them by hand would find nothing. The open neither creates nor
// truncates, and O_NOCTTY keeps a terminal written to from becoming the
// process's controlling terminal. What is opened is looked at again, as
// the name may have been given to a regular file since the first look:
// written in place, such a file would be neither truncated nor whole, so
// it is replaced as any other.
ReplacingFile::InPlace ReplacingFile::open_in_place() {
  struct stat status;
  if (::stat(path_.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return InPlace::no;
  target_ = path_;
  if (S_ISSOCK(status.st_mode)) {
    refuse(ENXIO, "cannot write " + path_ + ": it is a socket, and a socket cannot be opened to be written as a file");
    return InPlace::refused;
  }
  int fd = -1;
  do {
    fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);  // a FIFO's open waits for a reader
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return InPlace::no;  // gone since it was looked at: a new file is made
    refuse(error, "cannot write " + path_ + ": " + std::strerror(error));
    return InPlace::refused;
  }
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    refuse(error, "cannot write " + path_ + ": " + std::strerror(error));
    return InPlace::refused;
  }
  if (S_ISREG(status.st_mode)) {
    ::close(fd);
    return InPlace::no;
  }
  fd_ = fd;
  in_place_ = true;
  kind_ = status.st_mode & S_IFMT;
  created_ = true;
  return InPlace::opened;
}

// Follows the symbolic links at path_ one by one, a relative one from the
// folder that holds it, to the file they lead to, and notes the mode of a
// file that is there. Refuses a link to a missing file: creating a file
// wherever a link points is how a planted link makes a writer clobber or
// create files it never meant to, and a dangling link more often means a
// mistake than a wish. A path that cannot be looked at is refused before
// anything is written, as a plain open would refuse it.
bool ReplacingFile::find_target() {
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
      return refuse(error, path_ + " is a symbolic link to " + target_ + ", which cannot be written: " +
                               std::strerror(error));
    }
    if (!S_ISLNK(status.st_mode)) {
      keep_mode_ = S_ISREG(status.st_mode);
      mode_ = status.st_mode & 0777;
      return true;
    }
    if (links == max_links) {
      return refuse(ELOOP, path_ + " is a symbolic link that leads through more than " +
                               std::to_string(max_links) + " links: " + std::strerror(ELOOP));
    }
    std::string text;
    if (!read_link(target_, status.st_size, text)) {
      const int error = errno;
      return refuse(error, "cannot read the symbolic link " + target_ + ": " + std::strerror(error));
    }
    if (text.empty()) return refuse(ENOENT, path_ + " is a symbolic link to a missing file, " + target_);
    target_ = text[0] == '/' ? text : folder_of(target_) + text;
  }
}

bool ReplacingFile::write(const std::uint8_t* bytes, std::size_t size) {
  if (fd_ < 0) return false;
  while (size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("writing", errno);
    }
    // A file that takes nothing would keep this loop going for ever.
    if (written == 0) return fail("writing", EIO);
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The mode is given before the flush so that it reaches the disk with the
// bytes. A FIFO or a character device has nothing to flush, and fsync says
// so with EINVAL (or EROFS); a block device is flushed as a file is, and
// its failures are real.
bool ReplacingFile::commit() {
  if (fd_ < 0) return false;
  if (keep_mode_ && ::fchmod(fd_, mode_) != 0) return fail("setting the mode of", errno);
  if (::fsync(fd_) != 0) {
    const int error = errno;
    const bool nothing_to_flush = in_place_ && kind_ != S_IFBLK && (error == EINVAL || error == EROFS);
    if (!nothing_to_flush) return fail("flushing", error);
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail("closing", errno);
  if (!in_place_ && std::rename(temporary_.c_str(), target_.c_str()) != 0) return fail("renaming", errno);
  committed_ = true;
  return true;
}

void ReplacingFile::abandon(const char* step, int error_number) { fail(step, error_number); }

bool ReplacingFile::refuse(int error_number, std::string sentence) {
  error_number_ = error_number;
  failure_ = std::move(sentence);
  return false;
}

bool ReplacingFile::fail(const char* step, int error_number) {
  const bool renaming = std::strcmp(step, "renaming") == 0;
  if (in_place_) {
    refuse(error_number, std::string(step) + " " + target_ + " failed: " + std::strerror(error_number));
  } else {
    refuse(error_number, std::string(step) + " " + temporary_ +
                             (renaming ? " to " + target_ : " (the new " + target_ + ")") +
                             " failed: " + std::strerror(error_number));
  }
  remove_temporary();
  return false;
}

void ReplacingFile::remove_temporary() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (created_) {
    if (!in_place_) ::unlink(temporary_.c_str());
    created_ = false;
  }
}

}  // namespace targa::detail
