// first_frame: the time from the start of a fog_alpha_demo process to its
// first buffer swap, over several runs of the real program.
//
// Each run takes the CLOCK_MONOTONIC time just before fork, then starts the
// demo in the folder that holds its textures, with first_frame_shim
// preloaded. The shim writes the time of the first swap to a pipe and ends the
// process, so the figure covers fork, exec, loading the libraries, opening
// the window, loading the textures, compiling the display lists and drawing
// and showing the first frame. One run goes first uncounted, as a warm-up of
// the file cache and the GL's shader cache.
//
// Each run starts after a pause, so that the X server and the kernel have
// finished with the run before it: a demo started right after another one
// ended takes some 30 ms longer to its first frame, which is not what a user
// who starts it sees.
//
// Usage: first_frame [runs]   (default 9). Needs DISPLAY; scripts/bench runs
// it under scripts/with-xvfb.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"

namespace {

constexpr const char* demo_program = FOG_DEMO_PROGRAM;
constexpr const char* demo_dir = FOG_DEMO_DIR;
constexpr const char* shim_library = FOG_FIRST_FRAME_SHIM;

// A run that has not swapped by then is taken as hung.
constexpr int run_timeout_ms = 60000;
constexpr auto pause_between_runs = std::chrono::milliseconds(200);

[[noreturn]] void fail(const std::string& message) { demo_bench::fail("first_frame", message); }

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Reads what the shim writes, up to end of file or the timeout. Returns false
// on timeout.
bool read_all(int fd, std::string& text) {
  const long long deadline = monotonic_ns() + run_timeout_ms * 1000000LL;
  for (;;) {
    const long long left_ms = (deadline - monotonic_ns()) / 1000000;
    if (left_ms <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left_ms));
    if (polled < 0) fail("poll failed");
    if (polled == 0) continue;
    char buffer[64];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) fail("reading the pipe failed");
    if (got == 0) return true;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Starts the demo once and returns the time to its first swap, in ms.
double time_one_run() {
  std::this_thread::sleep_for(pause_between_runs);
  int pipe_fds[2];
  // The read end closes on exec; the write end is the demo's to write to.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe2 failed");
  const int read_end = pipe_fds[0];
  const int write_end = dup(pipe_fds[1]);  // without O_CLOEXEC
  close(pipe_fds[1]);
  if (write_end < 0) fail("dup failed");

  const long long start = monotonic_ns();
  const pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    setenv("LD_PRELOAD", shim_library, 1);
    setenv("FOG_FIRST_FRAME_FD", std::to_string(write_end).c_str(), 1);
    if (chdir(demo_dir) != 0) _exit(126);
    execl(demo_program, demo_program, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(write_end);

  std::string stamp;
  const bool finished = read_all(read_end, stamp);
  close(read_end);
  if (!finished) kill(pid, SIGKILL);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) fail("waitpid failed");
  if (!finished) fail("the demo did not swap within " + std::to_string(run_timeout_ms / 1000) + " s");
  if (WIFSIGNALED(status)) fail("the demo was killed by signal " + std::to_string(WTERMSIG(status)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("the demo ended with exit status " + std::to_string(WEXITSTATUS(status)) + " before its first swap (" +
         demo_program + ")");
  }
  if (stamp.empty()) fail("the demo wrote no time");
  const long long swapped = std::atoll(stamp.c_str());
  return static_cast<double>(swapped - start) / 1e6;
}


}  // namespace

int main(int argc, char** argv) {
  const int runs = demo_bench::count_argument(argc, argv, "first_frame", "runs", 9, 1000);
  demo_bench::require_display("first_frame");

  const double warm_up = time_one_run();
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) ms.push_back(time_one_run());

  std::printf("Time from process start to the first swap of fog_alpha_demo, %d runs:\n", runs);
  std::printf("  each (ms):");
  for (double figure : ms) std::printf(" %.1f", figure);
  std::printf("\n");
  std::sort(ms.begin(), ms.end());
  std::printf("  median %.1f ms, min %.1f ms, max %.1f ms\n", demo_bench::median_of_sorted(ms), ms.front(),
              ms.back());
  std::printf("  (uncounted warm-up run before them: %.1f ms)\n", warm_up);
  return 0;
}
