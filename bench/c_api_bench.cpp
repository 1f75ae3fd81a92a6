// c_api_bench: what the C interface costs beside the C++ call it makes.
// Times targa_load_rgba (<targa/targa.h>) against targa::read to RGBA, top
// row first, on the same 2048 x 2048 files, from memory and from a file:
//
//   cpp_memory  targa::read(data, size, image); the Image freed
//   c_memory    targa_load_rgba(data, size, ...); targa_free
//   cpp_file    targa::read(path, image)
//   c_file      targa_load_rgba_file(path, ...); targa_free
//   added_memory, added_file
//               targa::read_info(data, size, info) and (path, info): what
//               the C calls do beside the C++ one, to size the pixels first
//
// The files are written here by the library's own writer from one noisy
// picture: 24-bit true colour, uncompressed (type 2) and run-length
// encoded (type 10). Both calls must give the same pixels before anything
// is timed. Each benchmark is repeated (10 times by default, in random
// interleaving, so that a slow spell of the machine falls on all alike),
// and the figure is the best repetition, in ms of real time. After Google
// Benchmark's table comes one line a file and input: the best of each call,
// c / cpp, and the added work beside the C++ call.
//
// Run it on one core: taskset -c 2 c_api_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <targa/read.h>
#include <targa/targa.h>
#include <targa/writer.h>

namespace {

constexpr int side = 2048;

struct File {
  std::string name;  // as the benchmarks are named
  std::string path;
  std::vector<std::uint8_t> bytes;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "c_api_bench: %s\n", message.c_str());
  std::exit(1);
}

// A picture of noise with short runs, as a photograph's flat patches give.
std::vector<std::uint8_t> noisy_picture() {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(side) * side * 3);
  std::uint32_t state = 2463534242u;
  for (std::size_t at = 0; at < rgb.size(); at += 3) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    if (at != 0 && (state & 3) == 0) {
      std::memcpy(&rgb[at], &rgb[at - 3], 3);
    } else {
      rgb[at] = static_cast<std::uint8_t>(state);
      rgb[at + 1] = static_cast<std::uint8_t>(state >> 8);
      rgb[at + 2] = static_cast<std::uint8_t>(state >> 16);
    }
  }
  return rgb;
}

std::vector<std::uint8_t> read_whole(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) fail("cannot open " + path);
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  std::fclose(file);
  return bytes;
}

std::vector<File> write_files(const std::string& folder) {
  const std::vector<std::uint8_t> rgb = noisy_picture();
  std::vector<File> files;
  for (const bool run_length : {false, true}) {
    File file;
    file.name = run_length ? "type10_24" : "type2_24";
    file.path = folder + "/" + file.name + ".tga";
    targa::WriteOptions options;
    options.run_length = run_length;
    const targa::Status status = targa::write(file.path.c_str(), {side, side, 24, rgb.data()}, options);
    if (!status) fail(file.path + ": " + status.reason);
    file.bytes = read_whole(file.path);
    files.push_back(std::move(file));
  }
  return files;
}

// Both calls give the same pixels, or nothing is timed.
void check_same(const File& file) {
  targa::Image image;
  if (!targa::read(file.bytes.data(), file.bytes.size(), image)) fail(file.path + ": targa::read refused it");
  int width = 0, height = 0;
  char reason[256];
  unsigned char* memory = targa_load_rgba(file.bytes.data(), file.bytes.size(), &width, &height, reason, sizeof reason);
  unsigned char* from_file = targa_load_rgba_file(file.path.c_str(), &width, &height, reason, sizeof reason);
  const std::size_t size = static_cast<std::size_t>(side) * side * 4;
  const bool same = memory != nullptr && from_file != nullptr && width == side && height == side &&
                    std::memcmp(memory, image.pixels(), size) == 0 && std::memcmp(from_file, image.pixels(), size) == 0;
  targa_free(memory);
  targa_free(from_file);
  if (!same) fail(file.path + ": targa_load_rgba does not give targa::read's pixels");
}

void cpp_memory(benchmark::State& state, const File* file) {
  for (auto _ : state) {
    targa::Image image;
    if (!targa::read(file->bytes.data(), file->bytes.size(), image)) state.SkipWithError("targa::read failed");
    benchmark::DoNotOptimize(image.pixels());
  }
}

void c_memory(benchmark::State& state, const File* file) {
  for (auto _ : state) {
    int width = 0, height = 0;
    unsigned char* pixels = targa_load_rgba(file->bytes.data(), file->bytes.size(), &width, &height, nullptr, 0);
    if (pixels == nullptr) state.SkipWithError("targa_load_rgba failed");
    benchmark::DoNotOptimize(pixels);
    targa_free(pixels);
  }
}

void cpp_file(benchmark::State& state, const File* file) {
  for (auto _ : state) {
    targa::Image image;
    if (!targa::read(file->path.c_str(), image)) state.SkipWithError("targa::read failed");
    benchmark::DoNotOptimize(image.pixels());
  }
}

void c_file(benchmark::State& state, const File* file) {
  for (auto _ : state) {
    int width = 0, height = 0;
    unsigned char* pixels = targa_load_rgba_file(file->path.c_str(), &width, &height, nullptr, 0);
    if (pixels == nullptr) state.SkipWithError("targa_load_rgba_file failed");
    benchmark::DoNotOptimize(pixels);
    targa_free(pixels);
  }
}

// What the C calls do beside the C++ one: read the header, footer and
// extension area once more, to size the pixels before they are allocated
// (and, for a file, open it once more).
void added_memory(benchmark::State& state, const File* file) {
  for (auto _ : state) {
    targa::ImageInfo info;
    if (!targa::read_info(file->bytes.data(), file->bytes.size(), info)) state.SkipWithError("read_info failed");
    benchmark::DoNotOptimize(info.byte_size);
  }
}

void added_file(benchmark::State& state, const File* file) {
  for (auto _ : state) {
    targa::ImageInfo info;
    if (!targa::read_info(file->path.c_str(), info)) state.SkipWithError("read_info failed");
    benchmark::DoNotOptimize(info.byte_size);
  }
}

double best(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

// Google Benchmark's table, then the best of each benchmark's repetitions
// and the ratios.
class BestReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "best") {
        best_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }

  explicit BestReporter(OutputOptions options) : ConsoleReporter(options) {}

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nBest of the repetitions, ms a load (added: the read_info the C call makes first):\n");
    std::printf("%-10s %-7s %9s %9s %8s %9s %12s\n", "file", "input", "cpp", "c", "c/cpp", "added", "added/cpp");
    for (const std::string& file : files_) {
      for (const char* input : {"memory", "file"}) {
        const auto cpp = best_.find("cpp_" + std::string(input) + "/" + file);
        const auto c = best_.find("c_" + std::string(input) + "/" + file);
        const auto added = best_.find("added_" + std::string(input) + "/" + file);
        if (cpp == best_.end() || c == best_.end() || added == best_.end()) continue;
        std::printf("%-10s %-7s %9.3f %9.3f %7.3fx %9.4f %11.4f%%\n", file.c_str(), input, cpp->second, c->second,
                    c->second / cpp->second, added->second, 100 * added->second / cpp->second);
      }
    }
  }

  std::vector<std::string> files_;

 private:
  std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=10";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, {&repetitions[0], &interleaving[0]});
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 2;

  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/c_api_bench.XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr) fail("cannot make a folder under " + folder);
  const std::vector<File> files = write_files(folder);
  BestReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                               : benchmark::ConsoleReporter::OO_Tabular);
  for (const File& file : files) {
    check_same(file);
    reporter.files_.push_back(file.name);
    std::printf("%s: %d x %d, %zu bytes\n", file.path.c_str(), side, side, file.bytes.size());
    using Function = void (*)(benchmark::State&, const File*);
    for (const auto& [name, function] : {std::pair<const char*, Function>{"cpp_memory", cpp_memory},
                                         {"c_memory", c_memory},
                                         {"cpp_file", cpp_file},
                                         {"c_file", c_file},
                                         {"added_memory", added_memory},
                                         {"added_file", added_file}}) {
      benchmark::RegisterBenchmark((std::string(name) + "/" + file.name).c_str(), function, &file)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->ComputeStatistics("best", best);
    }
  }
  std::printf("c_api_bench: targa_load_rgba and targa::read give the same pixels\n");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const File& file : files) std::remove(file.path.c_str());
  rmdir(folder.c_str());
  return 0;
}
