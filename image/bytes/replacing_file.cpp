#include "bytes/replacing_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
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

// Names drawn before giving up when each is taken. With 64 random bits a
// name is taken by chance next to never; only a broken random source makes
// more than one draw fail.
constexpr int max_names = 100;

std::atomic<bool> named_forced{false};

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

// 64 bits from the system's random source: getrandom, else /dev/urandom.
// Should neither answer (a sandbox without either), the clock and a
// counter stand in: the name is then guessable, but still made
// exclusively, so a planted file or link is passed over, never used.
std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t got = ::read(fd, &bits, sizeof bits);
    ::close(fd);
    if (got == static_cast<ssize_t>(sizeof bits)) return bits;
  }
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^
         (counter++ * 0x9E3779B97F4A7C15u);
}

// A temporary name in `folder`: ".targa-write-R.tmp".
std::string random_name(const std::string& folder) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random_bits()));
  return folder + ReplacingFile::temporary_prefix + digits + ReplacingFile::temporary_suffix;
}

// The path by which the system links an unnamed file's descriptor.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

void ReplacingFile::named_temporaries(bool named) { named_forced = named; }

// A replaced file's mode is given at commit(); until then its bytes are no
// more readable than the owner's, whatever the old mode allowed. A new file
// is created with the mode a plain open gives. A device or FIFO is written
// in place, with none of this.
ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
  if (open_in_place(true) != InPlace::no) return;
  if (!find_target()) return;
  const std::string folder = folder_of(target_);
  const mode_t mode = keep_mode_ ? 0600 : 0666;
  if (!named_forced && open_unnamed(folder, mode)) return;
  if (!failure_.empty()) return;
  open_named(folder, mode);
}

// What the constructor looks at, without making or opening anything.
ReplacingFile::ReplacingFile(std::string path, CheckOnly) : path_(std::move(path)) {
  const InPlace in_place = open_in_place(false);
  if (in_place != InPlace::no) return;
  if (find_target()) check_folder();
}

bool ReplacingFile::check(const std::string& path, std::string& failure, int& error_number) {
  const ReplacingFile looked(path, CheckOnly{});
  failure = looked.failure_;
  error_number = looked.error_number_;
  return failure.empty();
}

ReplacingFile::~ReplacingFile() {
  if (!committed_) remove_temporary();
}

// An unnamed file in `folder`. False with no failure where the file system
// cannot make one, or the system cannot link it later (no /proc), so that
// a named one is made instead; false with the failure where the folder
// itself is the trouble.
bool ReplacingFile::open_unnamed(const std::string& folder, mode_t mode) {
  const std::string where = folder.empty() ? std::string(".") : folder;
  int fd = -1;
  do {
    fd = ::open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // Older kernels and file systems without it say so in one of these.
    if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS) return false;
    return refuse(error, "cannot create a temporary file beside " + target_ + ": " + std::strerror(error));
  }
  struct stat status;
  if (::stat(descriptor_path(fd).c_str(), &status) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  unnamed_ = true;
  created_ = true;
  return true;
}

bool ReplacingFile::open_named(const std::string& folder, mode_t mode) {
  int error = EEXIST;
  for (int tries = 0; tries < max_names && fd_ < 0 && error == EEXIST; ++tries) {
    temporary_ = random_name(folder);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0) error = errno == EINTR ? EEXIST : errno;
  }
  created_ = fd_ >= 0;
  if (!created_) {
    temporary_.clear();
    return refuse(error, "cannot create a temporary file beside " + target_ + ": " + std::strerror(error));
  }
  return true;
}

// Gives the unnamed file a name beside the target, from which commit()
// renames it. linkat refuses a name that is taken, so a planted file or
// link is never replaced here; another name is drawn.
bool ReplacingFile::link_unnamed() {
  const std::string folder = folder_of(target_);
  const std::string from = descriptor_path(fd_);
  int error = EEXIST;
  for (int tries = 0; tries < max_names && error == EEXIST; ++tries) {
    const std::string name = random_name(folder);
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = name;
      unnamed_ = false;
      return true;
    }
    error = errno == EINTR ? EEXIST : errno;
  }
  return fail("linking", error);
}

// Opens a device or FIFO at path_ for writing (or, with `open` false, only
// looks at it), or refuses a socket there; InPlace::no for anything else, a
// regular file, a folder or a path that cannot be looked at, which
// find_target() deals with. The system follows the links here:
// /dev/stdout and /dev/fd/N lead through /proc to a pipe whose link text
// ("pipe:[N]") names no file, so following them by hand would find
// nothing. The open neither creates nor truncates, and O_NOCTTY keeps a
// terminal written to from becoming the process's controlling terminal.
// What is opened is looked at again, as the name may have been given to a
// regular file since the first look: written in place, such a file would
// be neither truncated nor whole, so it is replaced as any other.
ReplacingFile::InPlace ReplacingFile::open_in_place(bool open) {
  struct stat status;
  if (::stat(path_.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return InPlace::no;
  target_ = path_;
  if (S_ISSOCK(status.st_mode)) {
    refuse(ENXIO, "cannot write " + path_ + ": it is a socket, and a socket cannot be opened to be written as a file");
    return InPlace::refused;
  }
  if (!open) return InPlace::opened;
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
// mistake than a wish. Refuses a folder, which no file can be renamed
// over. A path that cannot be looked at is refused before anything is
// written, as a plain open would refuse it.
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
    if (S_ISDIR(status.st_mode)) {
      return refuse(EISDIR, "cannot write " + path_ + (links == 0 ? "" : ", a symbolic link to " + target_) +
                                ": " + std::strerror(EISDIR));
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

// The temporary file's folder must be there, a folder, and open to new
// files: the same refusal, in the same words, as making the file would
// give, only sooner.
bool ReplacingFile::check_folder() {
  const std::string folder = folder_of(target_);
  const std::string where = folder.empty() ? std::string(".") : folder;
  struct stat status;
  int error = 0;
  if (::stat(where.c_str(), &status) != 0) {
    error = errno;
  } else if (!S_ISDIR(status.st_mode)) {
    error = ENOTDIR;
  } else if (::access(where.c_str(), W_OK | X_OK) != 0) {
    error = errno;
  }
  if (error == 0) return true;
  return refuse(error, "cannot create a temporary file beside " + target_ + ": " + std::strerror(error));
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
// its failures are real. An unnamed file gets its name once it is flushed,
// while its descriptor is open to be linked; a close that fails then
// drops that name, so nothing is renamed into place unless every step
// before the rename succeeded.
bool ReplacingFile::commit() {
  if (fd_ < 0) return false;
  if (keep_mode_ && ::fchmod(fd_, mode_) != 0) return fail("setting the mode of", errno);
  if (::fsync(fd_) != 0) {
    const int error = errno;
    const bool nothing_to_flush = in_place_ && kind_ != S_IFBLK && (error == EINVAL || error == EROFS);
    if (!nothing_to_flush) return fail("flushing", error);
  }
  if (unnamed_ && !link_unnamed()) return false;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail("closing", errno);
  if (!in_place_ && std::rename(temporary_.c_str(), target_.c_str()) != 0) return fail("renaming", errno);
  temporary_.clear();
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
  const std::string why = std::string(" failed: ") + std::strerror(error_number);
  if (in_place_) {
    refuse(error_number, step + (" " + target_) + why);
  } else if (std::strcmp(step, "renaming") == 0) {
    refuse(error_number, "renaming " + temporary_ + " to " + target_ + why);
  } else if (std::strcmp(step, "linking") == 0) {
    refuse(error_number, "linking the new " + target_ + " into its folder" + why);
  } else if (temporary_.empty()) {
    refuse(error_number, step + (" the new " + target_) + why);
  } else {
    refuse(error_number, step + (" " + temporary_ + " (the new " + target_ + ")") + why);
  }
  remove_temporary();
  return false;
}

void ReplacingFile::remove_temporary() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (created_) {
    // An unnamed file goes with its descriptor; a named one by its name.
    if (!in_place_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    created_ = false;
  }
}

}  // namespace targa::detail
