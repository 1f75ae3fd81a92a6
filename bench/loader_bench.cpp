// loader_bench: times TargaImage::load and stb_image's stbi_load on the same
// 2048 x 2048 pictures, beside a floor (read the file, copy its bytes into an
// image-sized buffer once) and the cost of a fresh image-sized buffer alone.
//
// Every benchmark reports wall-clock milliseconds per load and these counters:
//   MB/s    10^6 bytes a second of the pixels that the library itself outputs.
//           TargaImage keeps colour-mapped pixels as one-byte indices, while
//           stb_image expands them to three-byte RGB, so on the type 1 and 9
//           files the two rates count different byte totals (out_MB).
//   out_MB  10^6 bytes of decoded output per load.
//   faults  minor page faults per load: first touches of freshly mapped pages.
// After Google Benchmark's table comes a summary, one line per picture.
//
// Every load gets fresh memory, as the first load of a program does, so each
// one pays its page faults. TargaImage maps its large buffers in 2 MiB huge
// pages (image/buffer.h); stb_image takes its buffers from malloc. For malloc,
// every buffer of 128 KiB or more is made a fresh mapping from the kernel:
// glibc would otherwise raise its mmap threshold once such a buffer is freed
// and hand the next load the same, already faulted-in heap memory, depending
// on the order the benchmarks ran in. --glibc_malloc_defaults keeps that
// adaptive behaviour, to show the difference. Two benchmarks show the fault
// cost alone: fresh_new takes an image-sized buffer from operator new[],
// fresh_mapped from allocate_buffer, and each writes one byte per page.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stb_image.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "buffer.h"
#include "targa_image.h"
#include "test_images.h"

namespace {

using bench::TestImage;

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Sets the counters described at the top of the file; faults_before is
// minor_faults() taken just before the benchmark loop.
void report(benchmark::State& state, std::size_t output_bytes, long faults_before) {
  const double faults = static_cast<double>(minor_faults() - faults_before);
  const double megabytes = static_cast<double>(output_bytes) / 1e6;
  state.counters["MB/s"] = benchmark::Counter(megabytes * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["out_MB"] = megabytes;
  state.counters["faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
}

struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};
using StbPixels = std::unique_ptr<stbi_uc, StbFree>;

// stbi_load with req_comp 0 gives a colour-mapped picture as RGB.
std::size_t stb_output_size(const TestImage& image) {
  const std::size_t channels = image.colour_mapped() ? 3 : static_cast<std::size_t>(image.bits_per_pixel / 8);
  return static_cast<std::size_t>(bench::picture_side) * bench::picture_side * channels;
}

// Loads the picture once with each library and compares every pixel, so that
// the timings below are of two complete, equal decodes and never of an error
// path. TargaImage keeps rows in file order; stb_image puts the top row first.
void check_both_loaders(const TestImage& image) {
  const std::string& path = image.path;
  TargaImage targa;
  const int result = targa.load(path.c_str());
  if (result != static_cast<int>(TargaResult::ok)) {
    bench::fail(path + ": TargaImage::load returned " + std::to_string(result) +
                " instead of 1 (ok); not timing a failing load");
  }
  if (targa.width() != bench::picture_side || targa.height() != bench::picture_side ||
      targa.bits_per_pixel() != image.bits_per_pixel) {
    bench::fail(path + ": TargaImage::load read the header wrongly");
  }

  int width = 0, height = 0, channels = 0;
  const StbPixels stb(stbi_load(path.c_str(), &width, &height, &channels, 0));
  if (!stb) bench::fail(path + ": stbi_load failed: " + stbi_failure_reason());
  if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels) !=
      stb_output_size(image)) {
    bench::fail(path + ": stbi_load gave an unexpected size");
  }

  const std::size_t side = bench::picture_side;
  const std::size_t pixel_bytes = static_cast<std::size_t>(image.bits_per_pixel / 8);
  const std::size_t stb_channels = static_cast<std::size_t>(channels);
  for (std::size_t row = 0; row < side; ++row) {
    const std::size_t stb_row = image.top_left ? row : side - 1 - row;
    for (std::size_t column = 0; column < side; ++column) {
      const std::uint8_t* ours = targa.pixels() + (row * side + column) * pixel_bytes;
      if (image.colour_mapped()) ours = targa.palette() + 3 * static_cast<std::size_t>(*ours);
      const stbi_uc* theirs = stb.get() + (stb_row * side + column) * stb_channels;
      if (std::memcmp(ours, theirs, stb_channels) != 0) {
        bench::fail(path + ": TargaImage and stb_image disagree at row " + std::to_string(row) + ", column " +
                    std::to_string(column));
      }
    }
  }
}

void bm_load(benchmark::State& state, const TestImage& image) {
  const long faults = minor_faults();
  for (auto _ : state) {
    TargaImage targa;
    if (targa.load(image.path.c_str()) != static_cast<int>(TargaResult::ok)) {
      state.SkipWithError("TargaImage::load failed");
      break;
    }
    benchmark::DoNotOptimize(targa.pixels());
  }
  report(state, image.image_size(), faults);
}

void bm_stb(benchmark::State& state, const TestImage& image) {
  const long faults = minor_faults();
  for (auto _ : state) {
    int width = 0, height = 0, channels = 0;
    const StbPixels pixels(stbi_load(image.path.c_str(), &width, &height, &channels, 0));
    if (!pixels) {
      state.SkipWithError("stbi_load failed");
      break;
    }
    benchmark::DoNotOptimize(pixels.get());
  }
  report(state, stb_output_size(image), faults);
}

// The least that a loader holding the whole file in memory does: read the
// file into a fresh buffer and write each byte of a fresh image-sized buffer
// once, both buffers of the kind TargaImage uses. A run-length file is smaller than its image, so its bytes are copied
// over and over until the image buffer is full.
void bm_floor(benchmark::State& state, const TestImage& image) {
  const std::size_t image_size = image.image_size();
  const long faults = minor_faults();
  for (auto _ : state) {
    std::ifstream in(image.path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::size_t file_size = static_cast<std::size_t>(in.tellg());
    in.seekg(0, std::ios::beg);
    const Buffer file = allocate_buffer(file_size);
    const Buffer pixels = allocate_buffer(image_size);
    if (!file || !pixels) {
      state.SkipWithError("cannot allocate the buffers");
      break;
    }
    if (!in.read(reinterpret_cast<char*>(file.get()), static_cast<std::streamsize>(file_size))) {
      state.SkipWithError("cannot read the file");
      break;
    }
    for (std::size_t done = 0; done < image_size;) {
      const std::size_t bytes = std::min(file_size, image_size - done);
      std::memcpy(pixels.get() + done, file.get(), bytes);
      done += bytes;
    }
    benchmark::DoNotOptimize(file.get());
    benchmark::DoNotOptimize(pixels.get());
  }
  report(state, image_size, faults);
}

// Only takes a fresh image-sized buffer and writes one byte in each page: the
// page-fault cost that every load above pays at least once for its output.
template <typename Allocate>
void fresh_buffer(benchmark::State& state, const TestImage& image, Allocate allocate) {
  const std::size_t image_size = image.image_size();
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const long faults = minor_faults();
  for (auto _ : state) {
    auto buffer = allocate(image_size);
    if (!buffer) {
      state.SkipWithError("cannot allocate the buffer");
      break;
    }
    for (std::size_t at = 0; at < image_size; at += page) buffer[at] = 1;
    benchmark::DoNotOptimize(buffer.get());
  }
  report(state, image_size, faults);
}

void bm_fresh_new(benchmark::State& state, const TestImage& image) {
  fresh_buffer(state, image, [](std::size_t bytes) { return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bytes]); });
}

void bm_fresh_mapped(benchmark::State& state, const TestImage& image) {
  fresh_buffer(state, image, allocate_buffer);
}

void register_benchmarks(const TestImage& image) {
  using Function = void (*)(benchmark::State&, const TestImage&);
  const std::pair<const char*, Function> kinds[] = {
      {"load", bm_load}, {"stb", bm_stb}, {"floor", bm_floor}, {"fresh_new", bm_fresh_new},
      {"fresh_mapped", bm_fresh_mapped}};
  for (const auto& [kind, function] : kinds) {
    const std::string name = std::string(kind) + "/" + image.name;
    benchmark::RegisterBenchmark(name.c_str(), function, image)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
}

// Google Benchmark's console table, followed by a summary with one line per
// picture: each kind's milliseconds and MB/s side by side, and how many times
// faster load is than stb. Of the aggregates of repeated runs, the table
// shows the median and the coefficient of variation (cv), and the summary
// uses the median.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name == "median" || run.aggregate_name == "cv") {
        shown.push_back(run);
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      // Names are KIND/PICTURE, as register_benchmarks makes them.
      const std::string& name = run.run_name.function_name;
      const std::size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      const std::string picture = name.substr(slash + 1);
      if (figures_.find(picture) == figures_.end()) pictures_.push_back(picture);
      figures_[picture][name.substr(0, slash)] = {run.GetAdjustedRealTime(), counter(run, "MB/s"),
                                                  counter(run, "faults")};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (pictures_.empty()) return;
    std::FILE* out = stdout;
    std::fprintf(out, "\nSummary (ms per load; MB/s of each library's own output, so stb counts 3 bytes a\n"
                      "pixel on the colour-mapped type1/type9 pictures where load counts 1):\n");
    std::fprintf(out, "%-15s %9s %9s %9s %9s %9s %9s %9s %9s %11s\n", "picture", "load ms", "load MB/s", "stb ms",
                 "stb MB/s", "stb/load", "floor ms", "new[] ms", "mapped ms", "load faults");
    for (const std::string& picture : pictures_) {
      std::map<std::string, Figure>& kinds = figures_[picture];
      const Figure load = kinds["load"], stb = kinds["stb"];
      std::fprintf(out, "%-15s %9.2f %9.0f %9.2f %9.0f %8.2fx %9.2f %9.2f %9.2f %11.0f\n", picture.c_str(), load.ms,
                   load.rate, stb.ms, stb.rate, load.ms > 0 ? stb.ms / load.ms : 0.0, kinds["floor"].ms,
                   kinds["fresh_new"].ms, kinds["fresh_mapped"].ms, load.faults);
    }
    std::fflush(out);
  }

 private:
  struct Figure {
    double ms = 0;      // real time per iteration, in the benchmarks' unit (ms)
    double rate = 0;    // MB/s
    double faults = 0;  // minor page faults per iteration
  };

  static double counter(const Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : found->second.value;
  }
  std::vector<std::string> pictures_;  // in the order they were first reported
  std::map<std::string, std::map<std::string, Figure>> figures_;
};

// Removes --glibc_malloc_defaults from the arguments and says whether it was there.
bool take_glibc_malloc_defaults_flag(int& argc, char** argv) {
  bool found = false;
  int kept = 1;
  for (int at = 1; at < argc; ++at) {
    if (std::strcmp(argv[at], "--glibc_malloc_defaults") == 0) {
      found = true;
    } else {
      argv[kept++] = argv[at];
    }
  }
  argc = kept;
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  // The summary is added to the console table only; csv and json output stay
  // as Google Benchmark writes them.
  bool console_format = true;
  for (int at = 1; at < argc; ++at) {
    const std::string argument = argv[at];
    if (argument.rfind("--benchmark_format=", 0) == 0 && argument != "--benchmark_format=console") {
      console_format = false;
    }
  }
  benchmark::Initialize(&argc, argv);
  const bool glibc_malloc_defaults = take_glibc_malloc_defaults_flag(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Setting the threshold explicitly turns off glibc's adjustment of it.
  if (!glibc_malloc_defaults) mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  try {
    const bench::TestImageSet pictures;
    pictures.describe();
    for (const TestImage& image : pictures.images()) check_both_loaders(image);
    std::printf("TargaImage::load and stbi_load decode every picture to the same pixels.\n");
    std::printf("Large buffers: %s.\n\n", glibc_malloc_defaults ? "glibc's adaptive defaults (heap memory may be reused)"
                                                                 : "a fresh mapping for each one (mmap threshold 128 KiB)");
    std::fflush(stdout);

    for (const TestImage& image : pictures.images()) register_benchmarks(image);
    if (console_format) {
      SummaryReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
      benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "loader_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
