// Starting tgacheck with posix_spawn, its output sent to files so that no
// pipe can fill up and stall it, and waiting for it to end, or, with a
// bound, until the bound has passed, when it is killed. Standard input,
// when the test gives some, comes through a pipe that this process fills
// while the child reads it.
#include "tgacheck_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "targa_bytes.h"

extern char** environ;

namespace tgacheck_test {

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// This process's environment with `changes` ("NAME=value") put over it.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& change : changes) {
      const std::size_t name_end = change.find('=');
      if (text.compare(0, name_end + 1, change, 0, name_end + 1) == 0) replaced = true;
    }
    if (!replaced) entries.push_back(text);
  }
  entries.insert(entries.end(), changes.begin(), changes.end());
  return entries;
}

// Writes all of `data` to `fd`; a child that stops reading early (a usage
// error, say) only ends the writing.
void feed(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = write(fd, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
}

// Kills the child once `seconds` have passed, unless it is told first that
// the child has ended. The child is only looked at, not reaped, before it
// is told, so its process id cannot have passed to another process when
// the kill is sent.
class Watchdog {
 public:
  Watchdog(pid_t pid, int seconds) {
    if (seconds <= 0) return;
    thread_ = std::thread([this, pid, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!ended_cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return ended_; })) {
        killed_ = ::kill(pid, SIGKILL) == 0;
      }
    });
  }
  ~Watchdog() { ended(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The child has ended, or is about to be reaped; returns whether it was killed.
  bool ended() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    ended_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return killed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  bool killed_ = false;
  std::thread thread_;
};

// A pseudo-terminal: the child opens its end by name, this process reads
// what the child writes to it, as a terminal's window would, until the
// child's end is closed.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
    name_ = ptsname(master_);
    // The terminal's own newline translation off, so that the bytes read
    // are those written.
    const int end = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (end < 0) throw std::runtime_error("cannot open " + name_);
    struct termios modes {};
    if (tcgetattr(end, &modes) == 0) {
      modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(end, TCSANOW, &modes);
    }
    ::close(end);
  }
  ~Terminal() {
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  const std::string& name() const { return name_; }
  // Reads in the background once the child has its end.
  void start() {
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the child's end is closed
        text_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  // All that was written, once the child has ended.
  std::string take() {
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  int master_ = -1;
  std::string name_;
  std::thread reader_;
  std::string text_;
};

}  // namespace

std::vector<std::string> Run::out_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Run run_program(const std::string& program_path, const std::vector<std::string>& arguments, const RunWith& with) {
  static int serial = 0;
  const std::string stem = targa_test::scratch_dir() + "/tool-run-" + std::to_string(serial++);
  const std::string out_path = stem + ".out";
  const std::string err_path = stem + ".err";

  std::vector<char*> argv;
  std::string program = program_path;
  std::vector<std::string> copies = arguments;
  if (with.file_size_blocks > 0 || with.address_space_kib > 0) {
    // The shell sets the limits and becomes the program, its arguments as given.
    std::string limits;
    if (with.file_size_blocks > 0) limits += "ulimit -f " + std::to_string(with.file_size_blocks) + " && ";
    if (with.address_space_kib > 0) limits += "ulimit -v " + std::to_string(with.address_space_kib) + " && ";
    copies.insert(copies.begin(), {"-c", limits + "exec \"$0\" \"$@\"", program});
    program = "/bin/sh";
  }
  argv.push_back(program.data());
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = environment_with(with.environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // A write to a pipe the child has closed must fail here, not kill the
  // test; the child gets SIGPIPE's default back.
  signal(SIGPIPE, SIG_IGN);
  int input_pipe[2] = {-1, -1};
  if (with.pipe && pipe2(input_pipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (with.pipe) {
    posix_spawn_file_actions_adddup2(&actions, input_pipe[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  std::unique_ptr<Terminal> out_terminal;
  std::unique_ptr<Terminal> err_terminal;
  if (with.terminal_out) {
    out_terminal = std::make_unique<Terminal>();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_terminal->name().c_str(), O_RDWR | O_NOCTTY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (with.terminal_err) {
    err_terminal = std::make_unique<Terminal>();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_terminal->name().c_str(), O_RDWR | O_NOCTTY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    if (with.pipe) {
      close(input_pipe[0]);
      close(input_pipe[1]);
    }
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }
  if (out_terminal) out_terminal->start();
  if (err_terminal) err_terminal->start();
  // From here on a child that hangs is killed, a hang in reading its input
  // included: the feeding then ends, as its pipe has no reader left.
  Watchdog watchdog(pid, with.kill_after_seconds);
  if (with.pipe) {
    close(input_pipe[0]);
    feed(input_pipe[1], with.input);
    close(input_pipe[1]);
  }

  siginfo_t ended {};
  while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + program);
  }
  Run run;
  run.killed = watchdog.ended();
  int wait_status = 0;
  struct rusage usage {};
  while (wait4(pid, &wait_status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + program);
  }
  run.max_resident_kib = usage.ru_maxrss;
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
  run.out = out_terminal ? out_terminal->take() : read_text(out_path);
  run.err = err_terminal ? err_terminal->take() : read_text(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return run;
}

Run run_tgacheck(const std::vector<std::string>& arguments, const RunWith& with) {
  return run_program(TGACHECK_PATH, arguments, with);
}

Run run_tgaconvert(const std::vector<std::string>& arguments, const RunWith& with) {
  return run_program(TGACONVERT_PATH, arguments, with);
}

}  // namespace tgacheck_test
