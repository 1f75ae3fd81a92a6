// The read-faults shim: a library preloaded (LD_PRELOAD) into a test, whose
// open, read and pread come before the C library's, and which makes reads
// of one kind of file fail part way through, as a failing disk would. A
// file is watched when the path it is opened by ends in READ_FAULT_SUFFIX;
// once READ_FAULT_AFTER bytes have been read from a watched descriptor, each
// further read() or pread() on it fails with EIO. The read that reaches the
// limit is cut short there, so that exactly that many bytes arrive first.
// Every other descriptor goes straight to the C library's own function,
// found with dlsym(RTLD_NEXT).
//
// The test asks the shim, through targa_read_faults_failures() (found with
// dlsym(RTLD_DEFAULT)), how many reads it has failed, so that it can tell
// that the shim is there and that its fault is what refused a file.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

template <typename Function>
Function next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    static const char message[] = "read_faults_shim: a C library function is missing\n";
    ::syscall(SYS_write, 2, message, sizeof message - 1);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

#define NEXT(name) next<decltype(&name)>(#name)

struct State {
  std::mutex mutex;
  std::map<int, unsigned long long> read_so_far;  // watched descriptors, and the bytes read from each
  unsigned long failures = 0;                     // reads failed with EIO
};

// Made on first use: a call may come before this library's constructors run.
State& state() {
  static State* const made = new State;
  return *made;
}

bool watched_path(const char* path) {
  const char* suffix = std::getenv("READ_FAULT_SUFFIX");
  if (path == nullptr || suffix == nullptr || *suffix == '\0') return false;
  const std::size_t length = std::strlen(path), suffix_length = std::strlen(suffix);
  return length >= suffix_length && std::strcmp(path + length - suffix_length, suffix) == 0;
}

unsigned long long limit() {
  const char* after = std::getenv("READ_FAULT_AFTER");
  return after != nullptr ? std::strtoull(after, nullptr, 10) : 0;
}

// Notes a descriptor just opened, when its path is watched; a descriptor
// number used again by another file starts afresh.
int opened(int fd, const char* path) {
  if (fd < 0) return fd;
  const int error = errno;
  State& s = state();
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (watched_path(path)) {
      s.read_so_far[fd] = 0;
    } else {
      s.read_so_far.erase(fd);
    }
  }
  errno = error;
  return fd;
}

mode_t mode_argument(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int))
                                                                   : 0;
}

// How many of `wanted` bytes a read on `fd` may have: all of them for a
// descriptor not watched, up to the limit for a watched one, and -1 once
// the limit is reached, when the read is to fail.
long long allowance(int fd, std::size_t wanted) {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  const auto file = s.read_so_far.find(fd);
  if (file == s.read_so_far.end()) return static_cast<long long>(wanted);
  const unsigned long long most = limit();
  if (file->second >= most) {
    ++s.failures;
    return -1;
  }
  const unsigned long long left = most - file->second;
  return static_cast<long long>(wanted < left ? wanted : left);
}

// Counts what a read on a watched descriptor returned.
ssize_t counted(int fd, ssize_t got) {
  if (got <= 0) return got;
  const int error = errno;
  State& s = state();
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    const auto file = s.read_so_far.find(fd);
    if (file != s.read_so_far.end()) file->second += static_cast<unsigned long long>(got);
  }
  errno = error;
  return got;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) unsigned long targa_read_faults_failures() {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  return s.failures;
}

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t permissions = mode_argument(flags, arguments);
  va_end(arguments);
  static const auto real = NEXT(open);
  return opened(real(path, flags, permissions), path);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t permissions = mode_argument(flags, arguments);
  va_end(arguments);
  static const auto real = NEXT(open64);
  return opened(real(path, flags, permissions), path);
}

__attribute__((visibility("default"))) int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t permissions = mode_argument(flags, arguments);
  va_end(arguments);
  static const auto real = NEXT(openat);
  return opened(real(folder, path, flags, permissions), path);
}

__attribute__((visibility("default"))) int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t permissions = mode_argument(flags, arguments);
  va_end(arguments);
  static const auto real = NEXT(openat64);
  return opened(real(folder, path, flags, permissions), path);
}

__attribute__((visibility("default"))) int close(int fd) {
  static const auto real = NEXT(close);
  {
    State& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.read_so_far.erase(fd);
  }
  return real(fd);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* into, size_t size) {
  static const auto real = NEXT(read);
  const long long allowed = allowance(fd, size);
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  return counted(fd, real(fd, into, static_cast<size_t>(allowed)));
}

__attribute__((visibility("default"))) ssize_t pread(int fd, void* into, size_t size, off_t offset) {
  static const auto real = NEXT(pread);
  const long long allowed = allowance(fd, size);
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  return counted(fd, real(fd, into, static_cast<size_t>(allowed), offset));
}

__attribute__((visibility("default"))) ssize_t pread64(int fd, void* into, size_t size, off64_t offset) {
  static const auto real = NEXT(pread64);
  const long long allowed = allowance(fd, size);
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  return counted(fd, real(fd, into, static_cast<size_t>(allowed), offset));
}

// The fortified versions, which a caller built with _FORTIFY_SOURCE reaches
// where the size of its buffer is known.
__attribute__((visibility("default"))) ssize_t __read_chk(int fd, void* into, size_t size, size_t room) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, size_t)>("__read_chk");
  const long long allowed = allowance(fd, size);
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  return counted(fd, real(fd, into, static_cast<size_t>(allowed), room));
}

__attribute__((visibility("default"))) ssize_t __pread_chk(int fd, void* into, size_t size, off_t offset,
                                                           size_t room) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, off_t, size_t)>("__pread_chk");
  const long long allowed = allowance(fd, size);
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  return counted(fd, real(fd, into, static_cast<size_t>(allowed), offset, room));
}

__attribute__((visibility("default"))) ssize_t __pread64_chk(int fd, void* into, size_t size, off64_t offset,
                                                             size_t room) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t, size_t)>("__pread64_chk");
  const long long allowed = allowance(fd, size);
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  return counted(fd, real(fd, into, static_cast<size_t>(allowed), offset, room));
}

}  // extern "C"
