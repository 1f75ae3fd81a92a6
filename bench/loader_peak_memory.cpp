// loader_peak_memory: measures the peak memory of one TargaImage::load on
// each benchmark picture, against the goal of at most file size + decoded
// image size + a small constant.
//
// The loader takes its large buffers straight from the kernel (see
// image/buffer.h), so counting operator new would miss them; what is measured
// is the process's resident memory instead, which holds every kind of
// allocation. Each picture is loaded in a child process of its own: the child
// loads it once to warm up, resets its peak resident size (VmHWM, by writing
// 5 to /proc/self/clear_refs), loads it again, and reports its resident size
// before, its peak during and its resident size after that load. The kernel
// keeps these counts per CPU and adds them up in batches of some tens of
// pages, so the child stays on one CPU, and the figures are good to about
// 0.2 MB either way.
#include <malloc.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "targa_image.h"
#include "test_images.h"

namespace {

// A field of /proc/self/status in bytes, such as "VmRSS"; -1 if unreadable.
long long status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size()) * 1024;  // shown in kB
  }
  return -1;
}

struct Measure {
  long long before = 0;  // resident bytes just before the load
  long long peak = 0;    // most resident bytes during it
  long long after = 0;   // resident bytes once it has returned
  int result = 0;        // what load returned
};

// In the child: loads the picture and writes one Measure to `out`.
[[noreturn]] void measure_in_child(const bench::TestImage& image, int out) {
  // One load first, untimed and unmeasured, so that the code it runs and the
  // library state it sets up are resident before the measure starts. The
  // fixed mmap threshold keeps glibc from then serving the measured load's
  // small buffers from heap memory that the first load left resident.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  cpu_set_t one_cpu;
  CPU_ZERO(&one_cpu);
  CPU_SET(sched_getcpu(), &one_cpu);
  sched_setaffinity(0, sizeof one_cpu, &one_cpu);
  {
    TargaImage warm_up;
    warm_up.load(image.path.c_str());
  }
  Measure measure;
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  {
    TargaImage targa;
    measure.before = status_bytes("VmRSS");
    measure.result = targa.load(image.path.c_str());
    measure.peak = status_bytes("VmHWM");
    measure.after = status_bytes("VmRSS");
  }
  const bool written = write(out, &measure, sizeof measure) == static_cast<ssize_t>(sizeof measure);
  _exit(written ? 0 : 1);
}

Measure measure(const bench::TestImage& image) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) bench::fail("cannot make a pipe");
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) bench::fail("cannot fork");
  if (child == 0) {
    close(pipe_ends[0]);
    measure_in_child(image, pipe_ends[1]);
  }
  close(pipe_ends[1]);
  Measure measure;
  const bool read_all = read(pipe_ends[0], &measure, sizeof measure) == static_cast<ssize_t>(sizeof measure);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    bench::fail(image.path + ": the measuring child process failed");
  }
  if (measure.before < 0 || measure.peak < 0) bench::fail("cannot read /proc/self/status");
  if (measure.result != static_cast<int>(TargaResult::ok)) {
    bench::fail(image.path + ": TargaImage::load returned " + std::to_string(measure.result) + " instead of 1 (ok)");
  }
  return measure;
}

}  // namespace

int main() {
  try {
    const bench::TestImageSet pictures;
    pictures.describe();
    std::printf("\nPeak resident memory added by one TargaImage::load, in bytes:\n");
    std::printf("%-15s %10s %10s %10s %10s %10s\n", "picture", "file", "image", "peak", "excess", "kept");
    for (const bench::TestImage& image : pictures.images()) {
      const Measure m = measure(image);
      const long long peak = m.peak - m.before;
      const long long excess = peak - static_cast<long long>(image.file_size + image.image_size());
      std::printf("%-15s %10zu %10zu %10lld %10lld %10lld\n", image.name.c_str(), image.file_size,
                  image.image_size(), peak, excess, m.after - m.before);
    }
    std::printf(
        "\nfile and image are the file's size and the decoded pixel bytes; peak is the most\n"
        "resident memory the load added at once, to about 0.2 MB; excess = peak - (file +\n"
        "image); kept is what the object still holds once the load has returned (the\n"
        "pixels and any colour map).\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "loader_peak_memory: %s\n", error.what());
    return 1;
  }
  return 0;
}
