// What loader_bench and reader_bench share in running their benchmarks: the
// command line (--case=repeated|fresh, --tsv=PATH) and the case's allocator
// settings, the timed loop with its count of page faults, the floor, the
// names the benchmarks are registered under, and the load average that a
// run notes beside its figures.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_images.h"

namespace bench {

// ---------------------------------------------------------------------------
// The command line and the case.

struct Options {
  std::string case_name;       // "repeated" or "fresh"
  std::string tsv_path;        // empty without --tsv
  // With --best, the summary takes each benchmark's best repetition (its
  // least time) instead of the median: with --benchmark_repetitions=9 on one
  // pinned core (taskset -c N), the best of 9, which other work on the
  // machine can only make slower.
  bool best = false;
  bool console_format = true;  // the summary is added to the console table only
};

// Takes --case=..., --tsv=... and --best out of the arguments, hands the rest to
// Google Benchmark and sets up the allocator for the case: in the fresh case
// every malloc buffer of 128 KiB or more is a fresh mapping. Returns false
// where the arguments are wrong, after the usage line of `program` or Google
// Benchmark's own complaint; the program then exits with status 2.
bool set_up(const char* program, int& argc, char** argv, Options& options);

// What the case does to the allocator, as the programs print it before the
// benchmarks run.
const char* case_description(const std::string& case_name);

// The 1, 5 and 15-minute load averages, from /proc/loadavg ("unknown" where
// it cannot be read).
std::string load_average();

// ---------------------------------------------------------------------------
// The timed loads.

long minor_faults();

// Minor page faults per load, taken around the benchmark loop: first
// touches of memory that is fresh to the process.
void report_faults(benchmark::State& state, long faults_before);

// Times `load` once an iteration. It returns nullptr when it has loaded the
// file and the error to report when it has not, which ends the benchmark.
template <typename Function>
void time_loads(benchmark::State& state, Function load) {
  const long faults = minor_faults();
  for (auto _ : state) {
    if (const char* error = load()) {
      state.SkipWithError(error);
      break;
    }
  }
  report_faults(state, faults);
}

// The floor, the least that any loader handing back a new picture of
// `out_size` bytes must do: read the file once from the page cache through a
// 256 KiB buffer and write each byte of the picture once. floor_new writes
// into memory had as the library has its own (from the allocator for each
// load, on a cache line, so warm memory comes back from one load to the
// next; a fresh mapping's pages had in one call),
// floor_huge into fresh 2 MiB-aligned memory marked for huge pages,
// unmapped after each load.
void floor_new(benchmark::State& state, const TestImage& image, std::size_t out_size);
void floor_huge(benchmark::State& state, const TestImage& image, std::size_t out_size);

// A library's benchmark of one file, by the kind name that the tables give it.
struct Timed {
  const char* kind;
  std::function<void(benchmark::State&, const TestImage&)> function;
};

// Registers KIND/FILE for each of `timed`, then floor_new/FILE and
// floor_huge/FILE for a picture of `floor_bytes`, all in ms of real time.
void register_benchmarks(const TestImage& image, const std::vector<Timed>& timed, std::size_t floor_bytes);

// Memory for a picture of `bytes` that a benchmark decodes into, had as
// floor_new has its output, so that the decode and the floor pay alike for
// memory in either case.
struct PictureFree {
  void operator()(std::uint8_t* bytes) const noexcept;
};
using PictureMemory = std::unique_ptr<std::uint8_t, PictureFree>;
PictureMemory picture_memory(std::size_t bytes);

}  // namespace bench
