// c_api_bench: what the C++ face costs beside the C calls it makes, and what
// the one-call targa_load_rgba costs beside the decoder's calls. The C++
// face (<targa/decoder.h>) is inline over the C interface: the same calls,
// so that cpp / c is the wrapper's own cost. Each decodes to RGBA, top row
// first, on the same 2048 x 2048 files, from memory and from a file:
//
//   cpp_memory  targa::Decoder: set_memory(data, size), info, then
//               decode(PixelFormat::rgba) into memory allocated once
//   c_memory    targa_decoder_new, targa_decoder_set_memory,
//               targa_decoder_get_info, targa_decoder_decode into the same
//               memory, targa_decoder_free
//   cpp_file, c_file
//               the same with set_file(path) and targa_decoder_set_file
//   load_memory targa_load_rgba(data, size, ...); targa_free
//   load_file   targa_load_rgba_file(path, ...); targa_free: the decoder's
//               calls, with memory of the picture's size had for each load
//               and given back after it
//
// The files are written here by the library's encoder from one noisy
// picture, its rows handed over as the file stores them, the bottom row
// first: 24-bit true colour, uncompressed (type 2) and run-length encoded
// (type 10). Every call must give that picture's pixels before anything is
// timed. Each benchmark is repeated (10 times by default, in random
// interleaving, so that a slow spell of the machine falls on all alike),
// and the figure is the best repetition, in ms of real time. After Google
// Benchmark's table comes one line a file and input: the best of each
// call, cpp / c, the one call's and load / c.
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
#include <utility>
#include <vector>

#include <targa/decoder.h>
#include <targa/encoder.h>
#include <targa/targa.h>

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

// The picture, top row first, as 24-bit files: the encoder takes its rows
// as the file stores them, the bottom row first.
std::vector<File> write_files(const std::string& folder, const std::vector<std::uint8_t>& rgb) {
  const std::size_t row_bytes = static_cast<std::size_t>(side) * 3;
  std::vector<File> files;
  for (const bool run_length : {false, true}) {
    File file;
    file.name = run_length ? "type10_24" : "type2_24";
    file.path = folder + "/" + file.name + ".tga";
    targa::Encoder encoder;
    targa::Result result = encoder.set_file(file.path.c_str());
    if (result == targa::Result::ok) result = encoder.set_run_length(run_length);
    if (result == targa::Result::ok) result = encoder.start(side, side, targa::PixelFormat::rgb);
    for (int row = side - 1; row >= 0 && result == targa::Result::ok; --row) {
      result = encoder.write_rows(rgb.data() + static_cast<std::size_t>(row) * row_bytes, 0, 1);
    }
    if (result == targa::Result::ok) result = encoder.finish();
    if (result != targa::Result::ok) fail(file.path + ": " + encoder.reason());
    file.bytes = read_whole(file.path);
    files.push_back(std::move(file));
  }
  return files;
}

constexpr std::size_t picture_bytes = static_cast<std::size_t>(side) * side * 4;

// The memory that the decoder's calls decode into, allocated (and its pages
// touched) once, before anything is timed. It starts on a cache line, as
// the library's own memory does (targa_load_rgba's): a block that malloc
// maps for itself starts 16 bytes past one, where the same copies run
// slower, and load / c would show that rather than the one call's cost.
std::uint8_t* picture_memory() {
  static std::uint8_t* const memory = [] {
    void* start = nullptr;
    if (posix_memalign(&start, 64, picture_bytes) != 0) fail("cannot allocate the picture's memory");
    std::memset(start, 0, picture_bytes);
    return static_cast<std::uint8_t*>(start);
  }();
  return memory;
}

// The C calls' decode of `file`, from its bytes or its path, into `pixels`;
// the decoder's reason, or nullptr.
const char* c_decode(const File& file, bool from_memory, std::uint8_t* pixels, std::string* reason = nullptr) {
  targa_decoder* decoder = targa_decoder_new();
  if (decoder == nullptr) return "targa_decoder_new failed";
  targa_info info;
  targa_info_init(&info);
  targa_result result = from_memory ? targa_decoder_set_memory(decoder, file.bytes.data(), file.bytes.size())
                                    : targa_decoder_set_file(decoder, file.path.c_str());
  if (result == TARGA_OK) result = targa_decoder_get_info(decoder, &info);
  if (result == TARGA_OK) {
    const std::size_t size = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) * 4;
    result = size <= picture_bytes ? targa_decoder_decode(decoder, TARGA_FORMAT_RGBA, pixels, size, 0)
                                   : TARGA_BAD_ARGUMENTS;
  }
  if (result != TARGA_OK && reason != nullptr) *reason = targa_decoder_reason(decoder);
  targa_decoder_free(decoder);
  return result == TARGA_OK ? nullptr : "the C decoder failed";
}

// The same through the C++ face.
const char* cpp_decode(const File& file, bool from_memory, std::uint8_t* pixels, std::string* reason = nullptr) {
  targa::Decoder decoder;
  targa::Info info;
  targa::Result result = from_memory ? decoder.set_memory(file.bytes.data(), file.bytes.size())
                                     : decoder.set_file(file.path.c_str());
  if (result == targa::Result::ok) result = decoder.info(info);
  if (result == targa::Result::ok) {
    const std::size_t size = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) * 4;
    result = size <= picture_bytes ? decoder.decode(targa::PixelFormat::rgba, pixels, size)
                                   : targa::Result::bad_arguments;
  }
  if (result != targa::Result::ok && reason != nullptr) *reason = decoder.reason();
  return result == targa::Result::ok ? nullptr : "the C++ decoder failed";
}

// Every call gives the picture the file was written from, or nothing is
// timed.
void check_same(const File& file, const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint8_t> expected(picture_bytes);
  for (std::size_t pixel = 0; pixel < static_cast<std::size_t>(side) * side; ++pixel) {
    std::memcpy(&expected[pixel * 4], &rgb[pixel * 3], 3);
    expected[pixel * 4 + 3] = 255;
  }
  for (const bool from_memory : {true, false}) {
    const char* input = from_memory ? " from memory" : " from the file";
    for (const auto decode : {cpp_decode, c_decode}) {
      std::vector<std::uint8_t> pixels(picture_bytes);
      std::string reason;
      if (decode(file, from_memory, pixels.data(), &reason) != nullptr) fail(file.path + input + ": " + reason);
      if (pixels != expected) {
        fail(file.path + input + ": the " + (decode == cpp_decode ? "C++" : "C") +
             " decoder does not give the picture written");
      }
    }
    int width = 0, height = 0;
    char reason[256] = "";
    unsigned char* loaded =
        from_memory ? targa_load_rgba(file.bytes.data(), file.bytes.size(), &width, &height, reason, sizeof reason)
                    : targa_load_rgba_file(file.path.c_str(), &width, &height, reason, sizeof reason);
    const bool same = loaded != nullptr && width == side && height == side &&
                      std::memcmp(loaded, expected.data(), picture_bytes) == 0;
    targa_free(loaded);
    if (!same) fail(file.path + input + ": targa_load_rgba does not give the picture written (" + reason + ")");
  }
}

void cpp_memory(benchmark::State& state, const File* file) {
  std::uint8_t* pixels = picture_memory();
  for (auto _ : state) {
    if (const char* error = cpp_decode(*file, true, pixels)) {
      state.SkipWithError(error);
      break;
    }
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
  }
}

void c_memory(benchmark::State& state, const File* file) {
  std::uint8_t* pixels = picture_memory();
  for (auto _ : state) {
    if (const char* error = c_decode(*file, true, pixels)) {
      state.SkipWithError(error);
      break;
    }
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
  }
}

void cpp_file(benchmark::State& state, const File* file) {
  std::uint8_t* pixels = picture_memory();
  for (auto _ : state) {
    if (const char* error = cpp_decode(*file, false, pixels)) {
      state.SkipWithError(error);
      break;
    }
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
  }
}

void c_file(benchmark::State& state, const File* file) {
  std::uint8_t* pixels = picture_memory();
  for (auto _ : state) {
    if (const char* error = c_decode(*file, false, pixels)) {
      state.SkipWithError(error);
      break;
    }
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
  }
}

void load_memory(benchmark::State& state, const File* file) {
  for (auto _ : state) {
    int width = 0, height = 0;
    unsigned char* pixels = targa_load_rgba(file->bytes.data(), file->bytes.size(), &width, &height, nullptr, 0);
    if (pixels == nullptr) {
      state.SkipWithError("targa_load_rgba failed");
      break;
    }
    benchmark::DoNotOptimize(pixels);
    targa_free(pixels);
  }
}

void load_file(benchmark::State& state, const File* file) {
  for (auto _ : state) {
    int width = 0, height = 0;
    unsigned char* pixels = targa_load_rgba_file(file->path.c_str(), &width, &height, nullptr, 0);
    if (pixels == nullptr) {
      state.SkipWithError("targa_load_rgba_file failed");
      break;
    }
    benchmark::DoNotOptimize(pixels);
    targa_free(pixels);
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
    std::printf("\nBest of the repetitions, ms a decode (cpp and c into memory allocated once; load: the one\n"
                "call, its memory had for each load):\n");
    std::printf("%-10s %-7s %9s %9s %8s %9s %8s\n", "file", "input", "cpp", "c", "cpp/c", "load", "load/c");
    for (const std::string& file : files_) {
      for (const char* input : {"memory", "file"}) {
        const auto cpp = best_.find("cpp_" + std::string(input) + "/" + file);
        const auto c = best_.find("c_" + std::string(input) + "/" + file);
        const auto load = best_.find("load_" + std::string(input) + "/" + file);
        if (cpp == best_.end() || c == best_.end() || load == best_.end()) continue;
        std::printf("%-10s %-7s %9.3f %9.3f %7.3fx %9.3f %7.3fx\n", file.c_str(), input, cpp->second, c->second,
                    cpp->second / c->second, load->second, load->second / c->second);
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
  const std::vector<std::uint8_t> rgb = noisy_picture();
  const std::vector<File> files = write_files(folder, rgb);
  BestReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                               : benchmark::ConsoleReporter::OO_Tabular);
  for (const File& file : files) {
    check_same(file, rgb);
    reporter.files_.push_back(file.name);
    std::printf("%s: %d x %d, %zu bytes\n", file.path.c_str(), side, side, file.bytes.size());
    using Function = void (*)(benchmark::State&, const File*);
    for (const auto& [name, function] : {std::pair<const char*, Function>{"cpp_memory", cpp_memory},
                                         {"c_memory", c_memory},
                                         {"cpp_file", cpp_file},
                                         {"c_file", c_file},
                                         {"load_memory", load_memory},
                                         {"load_file", load_file}}) {
      benchmark::RegisterBenchmark((std::string(name) + "/" + file.name).c_str(), function, &file)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->ComputeStatistics("best", best);
    }
  }
  std::printf("c_api_bench: the C++ face, the C calls and targa_load_rgba give the picture written\n");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const File& file : files) std::remove(file.path.c_str());
  rmdir(folder.c_str());
  return 0;
}
