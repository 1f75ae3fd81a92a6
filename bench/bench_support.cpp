#include "bench_support.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace bench {

// ---------------------------------------------------------------------------
// The command line and the case.

namespace {

// Takes --case=... and --tsv=... out of the arguments, leaving the rest for
// Google Benchmark.
Options take_options(int& argc, char** argv) {
  Options options;
  int kept = 1;
  for (int at = 1; at < argc; ++at) {
    const std::string argument = argv[at];
    if (argument.rfind("--case=", 0) == 0) {
      options.case_name = argument.substr(7);
    } else if (argument.rfind("--tsv=", 0) == 0) {
      options.tsv_path = argument.substr(6);
    } else if (argument == "--best") {
      options.best = true;
    } else {
      argv[kept++] = argv[at];
    }
  }
  argc = kept;
  return options;
}

}  // namespace

bool set_up(const char* program, int& argc, char** argv, Options& options) {
  options = take_options(argc, argv);
  if (options.case_name != "repeated" && options.case_name != "fresh") {
    std::fprintf(stderr, "usage: %s --case=repeated|fresh [--tsv=PATH] [--best] [Google Benchmark flags]\n", program);
    return false;
  }
  // The summary is added to the console table only; csv and json output stay
  // as Google Benchmark writes them.
  for (int at = 1; at < argc; ++at) {
    const std::string argument = argv[at];
    if (argument.rfind("--benchmark_format=", 0) == 0 && argument != "--benchmark_format=console") {
      options.console_format = false;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  // Setting the threshold at all also turns off glibc's raising of it.
  if (options.case_name == "fresh") mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  return true;
}

const char* case_description(const std::string& case_name) {
  return case_name == "fresh" ? "every malloc buffer of 128 KiB or more is a fresh mapping (mmap threshold fixed)"
                              : "glibc malloc defaults; loads one after another reuse the memory the allocator holds";
}

std::string load_average() {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (file == nullptr) return "unknown";
  double one = 0, five = 0, fifteen = 0;
  const bool got = std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) == 3;
  std::fclose(file);
  if (!got) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", one, five, fifteen);
  return text;
}

// ---------------------------------------------------------------------------
// The timed loads.

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void report_faults(benchmark::State& state, long faults_before) {
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(minor_faults() - faults_before), benchmark::Counter::kAvgIterations);
}

namespace {

constexpr std::size_t chunk_bytes = std::size_t{256} << 10;
constexpr std::size_t huge_page = std::size_t{2} << 20;

// The floor's work for one load: reads the file in chunk_bytes pieces into
// `chunk` and copies each piece on into `out`, which holds out_size bytes.
// Where the file holds more than the output (a raw file's header and colour
// map beside an image of its own size), what does not fit is read but not
// copied; where it holds less (a run-length file, or an image wider than the
// file's pixels), the rest of the output is written from the chunk buffer
// until it is full. Returns false if the file cannot be read.
bool floor_copy(const TestImage& image, std::uint8_t* chunk, std::uint8_t* out, std::size_t out_size) {
  const int file = open(image.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  std::size_t done = 0;
  for (;;) {
    const ssize_t got = read(file, chunk, chunk_bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(file);
      return false;
    }
    if (got == 0) break;
    const std::size_t bytes = std::min(static_cast<std::size_t>(got), out_size - done);
    std::memcpy(out + done, chunk, bytes);
    done += bytes;
  }
  close(file);
  while (done < out_size) {
    const std::size_t bytes = std::min(chunk_bytes, out_size - done);
    std::memcpy(out + done, chunk, bytes);
    done += bytes;
  }
  return true;
}

// The chunk buffer is the same for every load: 256 KiB that stay in the
// cache, the least that reading through a buffer costs. It starts on a page
// boundary because where a buffer starts within its page matters to read(2):
// on the AMD machine of README's figures, reading 12.6 MB into a buffer 16
// bytes past a page boundary (where malloc puts a buffer that it maps for
// itself) took 7.3 ms against 2.6 ms at the boundary or 64 bytes past it.
// Static storage starts zeroed, so the bytes a short file leaves are defined.
alignas(4096) std::uint8_t chunk_storage[chunk_bytes];

#if !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23  // Linux 5.14 and later; older kernels refuse it, harmlessly
#endif

// The output's memory, had as the library has its own (image/bytes/
// buffer.cpp): from malloc, new for each load and given back after it, in a
// block larger by 8 bytes and its alignment, starting on a cache line, or
// for 2 MiB or more on a 2 MiB boundary, so that one load after another
// gets the allocator's warm block back; and, where its first page is not
// there yet (a fresh mapping), its whole 2 MiB stretches advised as huge
// pages and its pages had from the kernel in one call rather than one fault
// at a time. So the floor and the loaders pay alike for memory in both
// cases.
std::size_t offset_of(const std::uint8_t* bytes) {
  std::uint64_t offset;
  std::memcpy(&offset, bytes - sizeof offset, sizeof offset);
  return static_cast<std::size_t>(offset);
}
struct FreeOutput {
  void operator()(std::uint8_t* bytes) const noexcept { std::free(bytes - offset_of(bytes)); }
};
using Output = std::unique_ptr<std::uint8_t, FreeOutput>;

Output allocate_output(std::size_t bytes) {
  const std::size_t alignment = bytes < huge_page ? 64 : huge_page;
  const std::size_t room = sizeof(std::uint64_t);
  auto* block = static_cast<std::uint8_t*>(std::malloc(bytes + alignment + room));
  if (block == nullptr) return Output();
  const std::uintptr_t after_room = reinterpret_cast<std::uintptr_t>(block) + room;
  const std::uint64_t offset = room + (alignment - after_room % alignment) % alignment;
  std::uint8_t* start = block + offset;
  std::memcpy(start - room, &offset, room);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (address + page - 1) / page * page;
  const std::uintptr_t end = (address + bytes) / page * page;
  unsigned char resident = 0;
  if (bytes >= (std::size_t{64} << 10) && end > first &&
      mincore(reinterpret_cast<void*>(first), page, &resident) == 0 && (resident & 1) == 0) {
    const std::uintptr_t huge_first = (address + huge_page - 1) / huge_page * huge_page;
    const std::uintptr_t huge_end = (address + bytes) / huge_page * huge_page;
    if (huge_end > huge_first) madvise(reinterpret_cast<void*>(huge_first), huge_end - huge_first, MADV_HUGEPAGE);
    madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  }
  return Output(start);
}

}  // namespace

void floor_new(benchmark::State& state, const TestImage& image, std::size_t out_size) {
  const long faults = minor_faults();
  for (auto _ : state) {
    const Output out = allocate_output(out_size);
    if (!out) {
      state.SkipWithError("cannot allocate the output");
      break;
    }
    if (!floor_copy(image, chunk_storage, out.get(), out_size)) {
      state.SkipWithError("cannot read the file");
      break;
    }
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
  report_faults(state, faults);
}

// Fresh memory in 2 MiB huge pages where the system gives them: the
// output's size rounded up to whole 2 MiB pages, mapped on a 2 MiB boundary
// (one page more is mapped, so that an aligned start lies inside), and all
// of it unmapped after the load.
void floor_huge(benchmark::State& state, const TestImage& image, std::size_t out_size) {
  const std::size_t length = (out_size + huge_page - 1) / huge_page * huge_page;
  const std::size_t mapped = length + huge_page;
  const long faults = minor_faults();
  for (auto _ : state) {
    void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
      state.SkipWithError("cannot map the output");
      break;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(map);
    auto* out = static_cast<std::uint8_t*>(map) + ((huge_page - address % huge_page) % huge_page);
    madvise(out, length, MADV_HUGEPAGE);  // advice: without huge pages the copy still works, in 4 KiB pages
    const bool read_all = floor_copy(image, chunk_storage, out, out_size);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    munmap(map, mapped);
    if (!read_all) {
      state.SkipWithError("cannot read the file");
      break;
    }
  }
  report_faults(state, faults);
}

void register_benchmarks(const TestImage& image, const std::vector<Timed>& timed, std::size_t floor_bytes) {
  // "min" is the best repetition, which the summary takes with --best.
  const auto in_ms = [](benchmark::internal::Benchmark* registered) {
    registered->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics(
        "min", [](const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); });
  };
  for (const Timed& each : timed) {
    const std::string name = std::string(each.kind) + "/" + image.name;
    in_ms(benchmark::RegisterBenchmark(name.c_str(), each.function, image));
  }
  in_ms(benchmark::RegisterBenchmark(("floor_new/" + image.name).c_str(), &floor_new, image, floor_bytes));
  in_ms(benchmark::RegisterBenchmark(("floor_huge/" + image.name).c_str(), &floor_huge, image, floor_bytes));
}

void PictureFree::operator()(std::uint8_t* bytes) const noexcept { FreeOutput()(bytes); }

PictureMemory picture_memory(std::size_t bytes) { return PictureMemory(allocate_output(bytes).release()); }

}  // namespace bench
