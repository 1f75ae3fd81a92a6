// The write-faults shim: a library preloaded (LD_PRELOAD) into a test, whose
// open, write, fsync, close, linkat and rename come before the C library's,
// record what is done to the files the test watches and make those calls
// fail or fall short as TARGA_WRITE_FAULT says (write_faults_shim.h). Each passes
// on to the C library's own function, found with dlsym(RTLD_NEXT).
#include "write_faults_shim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Looks up the definition of a name that comes after this library in the search order, and aborts
// when there is none, so callers need not test the pointer. Each wrapper keeps the result in a
// static, so the search runs once for each function.
template <typename Function>
Function next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    static const char message[] = "write_faults_shim: a C library function is missing\n";
    ::syscall(SYS_write, 2, message, sizeof message - 1);  // not through write(), which may be the one missing
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

// The one name gives both the pointer type and the string to look up, so the two cannot drift
// apart.
#define NEXT(name) next<decltype(&name)>(#name)

enum class Mode { record, fsync_eio, short_writes, zero_writes, close_eio, rename_eio };

// The mutex guards every other member; the helpers that take a State& expect the caller to hold
// it.
struct State {
  std::mutex mutex;
  std::string prefix;                 // empty: nothing is watched
  std::map<int, std::string> files;   // watched descriptors and their paths
  std::string log;
  std::string last_write;             // the path of the log's last line when it is a write
  TargaWriteFaultCounts counts{};
  std::string log_copy;               // what targa_write_faults_log() last handed out
};

// Made on first use: a call may come before this library's constructors run.
State& state() {
  // Never deleted, so calls made while the process is exiting still find a live mutex and map.
  static State* const made = new State;
  return *made;
}

const char* mode_name() {
  const char* name = std::getenv("TARGA_WRITE_FAULT");
  return name != nullptr ? name : "record";
}

Mode mode() {
  static const Mode chosen = [] {
    const std::string name = mode_name();
    if (name == "fsync_eio") return Mode::fsync_eio;
    if (name == "short_writes") return Mode::short_writes;
    if (name == "zero_writes") return Mode::zero_writes;
    if (name == "close_eio") return Mode::close_eio;
    if (name == "rename_eio") return Mode::rename_eio;
    return Mode::record;
  }();
  return chosen;
}

void add_line(State& s, const std::string& line) {
  s.log += line;
  s.log += '\n';
  // Any new line ends a run of writes, so write() must set last_write again after calling this.
  s.last_write.clear();
}

// A plain text comparison with the path as the caller gave it: the prefix "/tmp/t" matches
// "/tmp/t1/a" as well as "/tmp/t/a".
bool watched_path(const State& s, const char* path) {
  return !s.prefix.empty() && path != nullptr && std::strncmp(path, s.prefix.c_str(), s.prefix.size()) == 0;
}

// Notes a descriptor just opened under the prefix, whether it created a
// file, named or unnamed (O_TMPFILE, whose path is its folder), or opened
// one that was there, such as a FIFO; not a folder, which is read and then
// closed by a closedir() the shim does not see.
int opened(int fd, const char* path, int flags) {
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  if (fd < 0 || ((flags & O_DIRECTORY) != 0 && !unnamed)) return fd;
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (!watched_path(s, path)) return fd;
  s.files[fd] = path;
  add_line(s, std::string(unnamed ? "unnamed " : (flags & O_CREAT) != 0 ? "create " : "open ") + path);
  return fd;
}

mode_t mode_argument(int flags, va_list arguments) {
  // The mode argument exists only with these flags, and reading it otherwise is undefined.
  // O_TMPFILE shares a bit with O_DIRECTORY, so all its bits are compared; a plain non-zero test
  // would also match a folder.
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int))
                                                                   : 0;
}

// Shared by fsync() and fdatasync(). For a watched file it counts and logs the attempt, then
// either fails with EIO without reaching the real function or calls it once the lock is released.
int flush(int fd, const char* name, int (*real)(int)) {
  State& s = state();
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    const auto file = s.files.find(fd);
    if (file != s.files.end()) {
      ++s.counts.flushes;
      if (mode() == Mode::fsync_eio) {
        add_line(s, std::string(name) + " " + file->second + " failed");
        // Set after the log line is built, since the allocations there may change errno.
        errno = EIO;
        return -1;
      }
      add_line(s, std::string(name) + " " + file->second);
    }
  }
  return real(fd);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* targa_write_faults_mode() { return mode_name(); }

// Starts a new recording: descriptors opened earlier are forgotten even if still open, and the log
// and counts begin again from nothing. A null or empty prefix stops the watching.
__attribute__((visibility("default"))) void targa_write_faults_watch(const char* prefix) {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  s.prefix = prefix != nullptr ? prefix : "";
  s.files.clear();
  s.log.clear();
  s.last_write.clear();
  s.counts = {};
}

__attribute__((visibility("default"))) const char* targa_write_faults_log() {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  // The caller gets a pointer into this copy, so later logging cannot move the text under it; the
  // pointer holds until the next call of this function.
  s.log_copy = s.log;
  return s.log_copy.c_str();
}

__attribute__((visibility("default"))) TargaWriteFaultCounts targa_write_faults_counts() {
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  return s.counts;
}

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t permissions = mode_argument(flags, arguments);
  va_end(arguments);
  static const auto real = NEXT(open);
  return opened(real(path, flags, permissions), path, flags);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t permissions = mode_argument(flags, arguments);
  va_end(arguments);
  static const auto real = NEXT(open64);
  return opened(real(path, flags, permissions), path, flags);
}

__attribute__((visibility("default"))) int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t permissions = mode_argument(flags, arguments);
  va_end(arguments);
  static const auto real = NEXT(openat);
  return opened(real(folder, path, flags, permissions), path, flags);
}

__attribute__((visibility("default"))) int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t permissions = mode_argument(flags, arguments);
  va_end(arguments);
  static const auto real = NEXT(openat64);
  return opened(real(folder, path, flags, permissions), path, flags);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* bytes, size_t size) {
  static const auto real = NEXT(write);
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  const auto file = s.files.find(fd);
  if (file == s.files.end()) {
    lock.unlock();
    return real(fd, bytes, size);
  }
  // Counts every watched call, including those about to fail, and the old value, starting at 0,
  // picks the fault below.
  const unsigned long call = s.counts.write_calls++;
  // Consecutive writes to one path share a single log line, so the log does not depend on how many
  // pieces the data was split into.
  if (s.last_write != file->second) {
    add_line(s, "write " + file->second);
    s.last_write = file->second;
  }
  if (mode() == Mode::zero_writes) {
    // Nothing reaches the file in this mode. An empty write returning 0 is complete, so it is not
    // counted as short.
    if (size > 0) ++s.counts.short_writes;
    return 0;
  }
  if (mode() != Mode::short_writes) {
    lock.unlock();
    return real(fd, bytes, size);
  }
  // Every fourth call, numbers 3, 7, 11 and so on, is interrupted before any byte is written, so
  // the caller has to repeat it.
  if (call % 4 == 3) {
    ++s.counts.interruptions;
    errno = EINTR;
    return -1;
  }
  // The limit runs from 1 to 5 bytes. Calls 0, 1 and 2 pass at most 1, 2 and 3 bytes, call 3 is
  // interrupted, and call 4 passes at most 5.
  const size_t allowed = 1 + call % 5;
  if (size > allowed) ++s.counts.short_writes;
  lock.unlock();
  return real(fd, bytes, size < allowed ? size : allowed);
}

__attribute__((visibility("default"))) int fsync(int fd) {
  static const auto real = NEXT(fsync);
  return flush(fd, "fsync", real);
}

__attribute__((visibility("default"))) int fdatasync(int fd) {
  static const auto real = NEXT(fdatasync);
  return flush(fd, "fdatasync", real);
}

__attribute__((visibility("default"))) int close(int fd) {
  static const auto real = NEXT(close);
  int result = real(fd);
  int error = errno;
  State& s = state();
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    const auto file = s.files.find(fd);
    if (file != s.files.end()) {
      // The descriptor is closed all the same, as the system closes it
      // whatever close() answers.
      if (mode() == Mode::close_eio) {
        result = -1;
        error = EIO;
      }
      add_line(s, "close " + file->second + (result != 0 ? " failed" : ""));
      s.files.erase(file);
    }
  }
  errno = error;
  return result;
}

namespace {

// Takes the outcome of a rename already done and logs it if either path is watched, so moves into
// and out of the watched place both appear. The result and errno go back to the caller unchanged.
int renamed(int result, const char* from, const char* to) {
  const int error = errno;
  State& s = state();
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (watched_path(s, from) || watched_path(s, to)) {
      add_line(s, std::string("rename ") + from + " " + to + (result != 0 ? " failed" : ""));
    }
  }
  errno = error;
  return result;
}

// Fails a watched rename, in rename_eio mode, before it renames anything.
bool refused_rename(const char* from, const char* to) {
  if (mode() != Mode::rename_eio) return false;
  State& s = state();
  const std::lock_guard<std::mutex> lock(s.mutex);
  return watched_path(s, from) || watched_path(s, to);
}

int linked(int result, const char* from, const char* to) {
  const int error = errno;
  State& s = state();
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (watched_path(s, to)) add_line(s, std::string("link ") + from + " " + to + (result != 0 ? " failed" : ""));
  }
  errno = error;
  return result;
}

}  // namespace

__attribute__((visibility("default"))) int linkat(int from_folder, const char* from, int to_folder, const char* to,
                                                 int flags) {
  static const auto real = NEXT(linkat);
  return linked(real(from_folder, from, to_folder, to, flags), from, to);
}

__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  static const auto real = NEXT(rename);
  if (refused_rename(from, to)) {
    errno = EIO;
    return renamed(-1, from, to);
  }
  return renamed(real(from, to), from, to);
}

__attribute__((visibility("default"))) int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  static const auto real = NEXT(renameat);
  if (refused_rename(from, to)) {
    errno = EIO;
    return renamed(-1, from, to);
  }
  return renamed(real(from_folder, from, to_folder, to), from, to);
}

__attribute__((visibility("default"))) int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                                                    unsigned int flags) {
  static const auto real = NEXT(renameat2);
  if (refused_rename(from, to)) {
    errno = EIO;
    return renamed(-1, from, to);
  }
  return renamed(real(from_folder, from, to_folder, to, flags), from, to);
}

}  // extern "C"
