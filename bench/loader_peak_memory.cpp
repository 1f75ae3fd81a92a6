// loader_peak_memory: measures the peak memory of one TargaImage::load on
// each benchmark picture and each of the demo's textures, against the bound
// of file size + decoded image size + 1 MiB. Two more files guard the bound
// where a load is refused or reads less than the whole file: a valid 1024 x
// 682 24-bit run-length picture cut short by its last byte, which the load
// refuses, and the same picture with 200,000 zero bytes after its packets,
// which it loads; the bound holds for both all the same.
//
// Counting allocations would miss what the kernel gives a buffer (huge
// pages, say); what is measured is the process's resident memory instead,
// which holds every kind of allocation. It is read from /proc/self/smaps_rollup, which the kernel adds
// up from the page tables when asked, so it is exact (the running totals in
// /proc/self/status are kept per CPU and lag by up to some hundred KiB).
// Resident memory only goes down when something is released, so its peak
// during a load is what was resident just before one of the load's releases,
// or at its end: this program replaces operator delete, free and munmap
// with versions that take that reading first, while a load is measured.
//
// Each picture is loaded in a child process of its own, once to warm up (so
// that the code the load runs and the library state it sets up are already
// resident), and then once measured.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <targa/image.h>
#include "test_images.h"

using targa::TargaImage;
using targa::TargaResult;

namespace {

// Resident bytes of this process, from /proc/self/smaps_rollup; -1 if it
// cannot be read. Read with plain system calls into a buffer on the stack,
// since it is called from inside operator delete.
long long resident_bytes() noexcept {
  const int file = open("/proc/self/smaps_rollup", O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  char text[4096];
  const ssize_t length = read(file, text, sizeof text - 1);
  close(file);
  if (length <= 0) return -1;
  text[length] = '\0';
  const char* field = std::strstr(text, "\nRss:");
  if (field == nullptr) return -1;
  return std::atoll(field + 5) * 1024;  // shown in kB
}

bool measuring = false;
long long peak_resident = 0;

void take_reading() noexcept {
  if (!measuring) return;
  measuring = false;  // nothing that the reading itself does is measured
  const long long now = resident_bytes();
  if (now > peak_resident) peak_resident = now;
  measuring = true;
}

void* allocate_or_throw(std::size_t bytes) {
  void* pointer = std::malloc(bytes == 0 ? 1 : bytes);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

void release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  take_reading();
  std::free(pointer);
}

}  // namespace

void* operator new(std::size_t bytes) { return allocate_or_throw(bytes); }
void* operator new[](std::size_t bytes) { return allocate_or_throw(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return std::malloc(bytes == 0 ? 1 : bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return std::malloc(bytes == 0 ? 1 : bytes); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }

// The loader's buffers come from malloc and go back with free; glibc's free
// unmaps a large block with its own internal call, which no replacement of
// munmap sees, so free itself is wrapped at link time (-Wl,--wrap=free, set
// in bench/CMakeLists.txt) to take the reading first.
extern "C" void __real_free(void* pointer);
extern "C" void __wrap_free(void* pointer) {
  if (pointer != nullptr) take_reading();
  __real_free(pointer);
}

// Takes the place of the C library's munmap for the whole program, the
// loader's buffers included.
extern "C" int munmap(void* address, std::size_t length) noexcept {
  take_reading();
  return static_cast<int>(syscall(SYS_munmap, address, length));
}

namespace {

// The file cut short, which the load must refuse; every other file it loads.
bool refused(const bench::TestImage& image) {
  const std::string cut = "_cut";
  return image.name.size() >= cut.size() && image.name.compare(image.name.size() - cut.size(), cut.size(), cut) == 0;
}

struct Measure {
  long long before = 0;  // resident bytes just before the load
  long long peak = 0;    // most resident bytes during it
  long long after = 0;   // resident bytes once it has returned
  int result = 0;        // what load returned
};

// In the child: loads the picture and writes one Measure to `out`.
[[noreturn]] void measure_in_child(const bench::TestImage& image, int out) {
  // The fixed mmap threshold has glibc map each buffer of 128 KiB or more
  // afresh, and malloc_trim hands the free heap pages back to the kernel, so
  // that the measured load gets no memory that is resident already.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  {
    TargaImage warm_up;
    (void)warm_up.load(image.path.c_str());
  }
  malloc_trim(0);
  Measure measure;
  {
    TargaImage targa;
    measure.before = resident_bytes();
    peak_resident = measure.before;
    measuring = true;
    measure.result = targa.load(image.path.c_str());
    take_reading();
    measuring = false;
    measure.peak = peak_resident;
    measure.after = resident_bytes();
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
  if (measure.before < 0 || measure.peak < 0) bench::fail("cannot read /proc/self/smaps_rollup");
  const bool ok = measure.result == static_cast<int>(TargaResult::ok);
  if (ok != !refused(image)) {
    bench::fail(image.path + ": TargaImage::load returned " +
                targa::result_name(static_cast<TargaResult>(measure.result)) +
                (ok ? ", but the file is cut short" : " instead of ok"));
  }
  return measure;
}

}  // namespace

#ifndef LOADER_BENCH_DATA_DIR
#define LOADER_BENCH_DATA_DIR "data"
#endif

constexpr long long allowance = 1 << 20;  // the bound's 1 MiB beyond file + image

int main() {
  try {
    const bench::TestImageSet pictures(bench::PictureSet::peak_memory);
    std::vector<bench::TestImage> files = pictures.images();
    for (const bench::TestImage& texture : bench::demo_textures(LOADER_BENCH_DATA_DIR)) files.push_back(texture);
    pictures.describe();
    std::printf("Demo textures in %s:\n", LOADER_BENCH_DATA_DIR);
    for (std::size_t at = pictures.images().size(); at < files.size(); ++at) bench::describe(files[at]);
    std::printf("\nPeak resident memory added by one TargaImage::load, in bytes:\n");
    std::printf("%-17s %10s %10s %10s %10s %10s %10s %-5s %s\n", "picture", "file", "image", "peak", "excess", "kept",
                "bound", "holds", "load");
    bool all_hold = true;
    for (const bench::TestImage& image : files) {
      const Measure m = measure(image);
      const long long peak = m.peak - m.before;
      const long long file_and_image = static_cast<long long>(image.file_size + image.image_size());
      const long long excess = peak - file_and_image;
      const long long bound = file_and_image + allowance;
      all_hold = all_hold && peak <= bound;
      std::printf("%-17s %10zu %10zu %10lld %10lld %10lld %10lld %-5s %s\n", image.name.c_str(), image.file_size,
                  image.image_size(), peak, excess, m.after - m.before, bound, peak <= bound ? "yes" : "NO",
                  targa::result_name(static_cast<TargaResult>(m.result)));
    }
    std::printf(
        "\nfile and image are the file's size and the decoded pixel bytes; peak is the most\n"
        "resident memory the load added at once; excess = peak - (file + image): the stream's\n"
        "buffer, stack and library pages the load touches, and the two buffers' last pages;\n"
        "kept is what is still resident once the load has returned (the object holds the\n"
        "pixels and any colour map); bound = file + image + 1 MiB, and holds says whether\n"
        "peak stays at or below it; load is what TargaImage::load returned (the file cut\n"
        "short is refused, and its image is what its header claims).\n");
    std::printf("The bound %s on every file.\n", all_hold ? "holds" : "does NOT hold");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "loader_peak_memory: %s\n", error.what());
    return 1;
  }
  return 0;
}
