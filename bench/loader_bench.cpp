// loader_bench: times TargaImage::load beside the libraries a program would
// pick instead (stb_image, SDL2_image, FreeImage) and beside the floor, on
// the generated 2048 x 2048 pictures and the demo's three textures.
//
// Usage: loader_bench --case=repeated|fresh [--tsv=PATH] [Google Benchmark flags]
//
// Two cases, one per process, since the allocator's settings are the
// process's own:
//   repeated  glibc malloc as it comes. Each library takes its memory its own
//             way, and loads follow one another in one process, so the
//             allocator hands a load memory it already holds, as it does in a
//             program that loads one picture after another.
//   fresh     every malloc buffer of 128 KiB or more is a fresh mapping from
//             the kernel (mallopt(M_MMAP_THRESHOLD) set, which also stops
//             glibc raising that threshold as large buffers are freed), so
//             every load pays the first touch of its pages, as the first
//             load in a program does.
//
// The floor is the least that any loader handing back a new picture must
// do: read the file once from the page cache through a 256 KiB buffer
// (read(2) in 256 KiB chunks) and write each byte of the image once into
// image-sized memory. It is measured with that memory from operator new
// (floor_new: in the repeated case the allocator's own, in the fresh case a
// fresh mapping) and with fresh 2 MiB-aligned memory marked for huge pages,
// unmapped after each load (floor_huge). The floor is the lower of the two.
//
// Before anything is timed, every library decodes every file once and must
// give the same pixels as TargaImage, so that no error path is ever timed.
//
// After Google Benchmark's table (median and coefficient of variation of the
// repetitions) comes one line per file: each library's median ms, the floor,
// load / floor and load / best other, where best other is the fastest of
// stb, sdl and freeimage, and for run-length files (load - floor) / packets,
// the time load takes a packet beyond the floor. --tsv=PATH writes the same figures as
// tab-separated values, which scripts/bench turns into docs/loader-speed.svg.
#include <FreeImage.h>
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stb_image.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <targa/image.h>
#include "test_images.h"

using targa::TargaImage;
using targa::TargaResult;

#ifndef LOADER_BENCH_DATA_DIR
#define LOADER_BENCH_DATA_DIR "data"
#endif

namespace {

using bench::TestImage;

// What is timed for each file, in the order of the table's columns, and the
// libraries that load is compared with.
const char* const kinds[] = {"load", "stb", "sdl", "freeimage", "floor_new", "floor_huge"};
const char* const others[] = {"stb", "sdl", "freeimage"};

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Minor page faults per load, taken around the benchmark loop: first
// touches of memory that is fresh to the process.
void report_faults(benchmark::State& state, long faults_before) {
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(minor_faults() - faults_before), benchmark::Counter::kAvgIterations);
}

// ---------------------------------------------------------------------------
// Each library's pixels, brought to one form for comparison: 4 bytes a
// pixel (red, green, blue, alpha; alpha 255 where the file has none), top
// row first.

using Rgba = std::vector<std::uint8_t>;

// The picture row that holds file row `row`: Targa files store the bottom
// row first unless descriptor bit 5 is set.
std::size_t top_first_row(const TestImage& image, std::size_t row) {
  return image.top_left ? row : static_cast<std::size_t>(image.height) - 1 - row;
}

std::size_t pixel_count(const TestImage& image) {
  return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
}

Rgba targa_rgba(const TestImage& image) {
  TargaImage targa;
  const int result = targa.load(image.path.c_str());
  if (result != static_cast<int>(TargaResult::ok)) {
    bench::fail(image.path + ": TargaImage::load returned " + std::to_string(result) +
                " instead of 1 (ok); not timing a failing load");
  }
  if (targa.width() != image.width || targa.height() != image.height ||
      targa.bits_per_pixel() != image.bits_per_pixel) {
    bench::fail(image.path + ": TargaImage::load read the header wrongly");
  }
  const std::size_t width = static_cast<std::size_t>(image.width);
  const std::size_t pixel_bytes = static_cast<std::size_t>(image.bits_per_pixel / 8);
  Rgba out(pixel_count(image) * 4, 255);
  for (std::size_t row = 0; row < static_cast<std::size_t>(image.height); ++row) {
    std::uint8_t* to = out.data() + top_first_row(image, row) * width * 4;
    for (std::size_t column = 0; column < width; ++column, to += 4) {
      const std::uint8_t* from = targa.pixels() + (row * width + column) * pixel_bytes;
      if (image.colour_mapped()) {
        std::memcpy(to, targa.palette() + 3 * std::size_t{*from}, 3);
      } else {
        std::memcpy(to, from, pixel_bytes == 4 ? 4 : 3);
      }
    }
  }
  return out;
}

struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};
using StbPixels = std::unique_ptr<stbi_uc, StbFree>;

// stbi_load with req_comp 0, as timed: colour-mapped files come out as RGB,
// rows top first.
Rgba stb_rgba(const TestImage& image) {
  int width = 0, height = 0, channels = 0;
  const StbPixels pixels(stbi_load(image.path.c_str(), &width, &height, &channels, 0));
  if (!pixels) bench::fail(image.path + ": stbi_load failed: " + stbi_failure_reason());
  if (width != image.width || height != image.height || (channels != 3 && channels != 4)) {
    bench::fail(image.path + ": stbi_load gave " + std::to_string(width) + " x " + std::to_string(height) + " x " +
                std::to_string(channels));
  }
  const std::size_t step = static_cast<std::size_t>(channels);
  Rgba out(pixel_count(image) * 4, 255);
  for (std::size_t at = 0; at < pixel_count(image); ++at) std::memcpy(&out[at * 4], pixels.get() + at * step, step);
  return out;
}

struct SurfaceFree {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

// IMG_Load's surface may be of any pixel format, a palettised one for
// colour-mapped files included; SDL_GetRGBA reads each pixel through the
// surface's own format and palette. Rows are top first, `pitch` bytes apart.
Rgba sdl_rgba(const TestImage& image) {
  const Surface surface(IMG_Load(image.path.c_str()));
  if (!surface) bench::fail(image.path + ": IMG_Load failed: " + IMG_GetError());
  if (surface->w != image.width || surface->h != image.height) bench::fail(image.path + ": IMG_Load gave another size");
  if (SDL_MUSTLOCK(surface.get()) && SDL_LockSurface(surface.get()) != 0) {
    bench::fail(image.path + ": cannot lock the SDL surface");
  }
  const SDL_PixelFormat* format = surface->format;
  const std::size_t pixel_bytes = format->BytesPerPixel;
  if (pixel_bytes < 1 || pixel_bytes > 4) bench::fail(image.path + ": IMG_Load gave an unexpected pixel format");
  Rgba out(pixel_count(image) * 4, 255);
  std::uint8_t* to = out.data();
  const auto* pixels = static_cast<const std::uint8_t*>(surface->pixels);
  const std::size_t pitch = static_cast<std::size_t>(surface->pitch);
  for (std::size_t row = 0; row < static_cast<std::size_t>(surface->h); ++row) {
    for (std::size_t column = 0; column < static_cast<std::size_t>(surface->w); ++column, to += 4) {
      // SDL keeps a pixel as a native-endian value of BytesPerPixel bytes.
      const std::uint8_t* pixel = pixels + row * pitch + column * pixel_bytes;
      std::uint32_t value = 0;
      for (std::size_t byte = 0; byte < pixel_bytes; ++byte) {
        const std::size_t shift = SDL_BYTEORDER == SDL_LIL_ENDIAN ? 8 * byte : 8 * (pixel_bytes - 1 - byte);
        value |= std::uint32_t{pixel[byte]} << shift;
      }
      SDL_GetRGBA(value, format, &to[0], &to[1], &to[2], &to[3]);
    }
  }
  if (SDL_MUSTLOCK(surface.get())) SDL_UnlockSurface(surface.get());
  return out;
}

struct BitmapFree {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapFree>;

// FreeImage keeps scan lines bottom up, each padded to its pitch, with
// pixels in its FI_RGBA_* byte order (blue first on little-endian hosts), or
// as 8-bit indices into a palette of RGBQUADs.
Rgba freeimage_rgba(const TestImage& image) {
  const Bitmap bitmap(FreeImage_Load(FIF_TARGA, image.path.c_str(), 0));
  if (!bitmap) bench::fail(image.path + ": FreeImage_Load failed");
  const unsigned width = FreeImage_GetWidth(bitmap.get()), height = FreeImage_GetHeight(bitmap.get());
  const unsigned bits = FreeImage_GetBPP(bitmap.get());
  if (static_cast<int>(width) != image.width || static_cast<int>(height) != image.height) {
    bench::fail(image.path + ": FreeImage_Load gave another size");
  }
  if (bits != 8 && bits != 24 && bits != 32) {
    bench::fail(image.path + ": FreeImage_Load gave " + std::to_string(bits) + " bits a pixel");
  }
  const RGBQUAD* palette = bits == 8 ? FreeImage_GetPalette(bitmap.get()) : nullptr;
  if (bits == 8 && palette == nullptr) bench::fail(image.path + ": FreeImage_Load gave indices without a palette");
  Rgba out(pixel_count(image) * 4, 255);
  std::uint8_t* to = out.data();
  for (unsigned row = 0; row < height; ++row) {
    const BYTE* line = FreeImage_GetScanLine(bitmap.get(), static_cast<int>(height - 1 - row));
    for (unsigned column = 0; column < width; ++column, to += 4) {
      if (bits == 8) {
        const RGBQUAD& entry = palette[line[column]];
        to[0] = entry.rgbRed;
        to[1] = entry.rgbGreen;
        to[2] = entry.rgbBlue;
      } else {
        const BYTE* pixel = line + column * (bits / 8);
        to[0] = pixel[FI_RGBA_RED];
        to[1] = pixel[FI_RGBA_GREEN];
        to[2] = pixel[FI_RGBA_BLUE];
        if (bits == 32) to[3] = pixel[FI_RGBA_ALPHA];
      }
    }
  }
  return out;
}

void compare(const TestImage& image, const Rgba& ours, const Rgba& theirs, const char* library) {
  if (ours.size() != theirs.size()) bench::fail(image.path + ": " + library + " gave another size");
  const auto differ = std::mismatch(ours.begin(), ours.end(), theirs.begin());
  if (differ.first != ours.end()) {
    const std::size_t pixel = static_cast<std::size_t>(differ.first - ours.begin()) / 4;
    const std::size_t width = static_cast<std::size_t>(image.width);
    bench::fail(image.path + ": TargaImage and " + library + " disagree at row " + std::to_string(pixel / width) +
                " (top first), column " + std::to_string(pixel % width) + "; not timing it");
  }
}

void check_every_library(const TestImage& image) {
  const Rgba ours = targa_rgba(image);
  compare(image, ours, stb_rgba(image), "stb_image");
  compare(image, ours, sdl_rgba(image), "SDL2_image");
  compare(image, ours, freeimage_rgba(image), "FreeImage");
}

// ---------------------------------------------------------------------------
// The timed loads.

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
  report_faults(state, faults);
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
  report_faults(state, faults);
}

void bm_sdl(benchmark::State& state, const TestImage& image) {
  const long faults = minor_faults();
  for (auto _ : state) {
    SDL_Surface* surface = IMG_Load(image.path.c_str());
    if (surface == nullptr) {
      state.SkipWithError("IMG_Load failed");
      break;
    }
    benchmark::DoNotOptimize(surface->pixels);
    SDL_FreeSurface(surface);
  }
  report_faults(state, faults);
}

void bm_freeimage(benchmark::State& state, const TestImage& image) {
  const long faults = minor_faults();
  for (auto _ : state) {
    FIBITMAP* bitmap = FreeImage_Load(FIF_TARGA, image.path.c_str(), 0);
    if (bitmap == nullptr) {
      state.SkipWithError("FreeImage_Load failed");
      break;
    }
    benchmark::DoNotOptimize(FreeImage_GetBits(bitmap));
    FreeImage_Unload(bitmap);
  }
  report_faults(state, faults);
}

constexpr std::size_t chunk_bytes = std::size_t{256} << 10;
constexpr std::size_t huge_page = std::size_t{2} << 20;

// The floor's work for one load: reads the file in chunk_bytes pieces into
// `chunk` and copies each piece on into `out`, which holds image_size
// bytes. A raw file holds a little more than the image (header, colour
// map), and what does not fit is read but not copied; a run-length file
// holds less, and the rest of the image is written from the chunk buffer
// until it is full. Returns false if the file cannot be read.
bool floor_copy(const TestImage& image, std::uint8_t* chunk, std::uint8_t* out) {
  const std::size_t image_size = image.image_size();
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
    const std::size_t bytes = std::min(static_cast<std::size_t>(got), image_size - done);
    std::memcpy(out + done, chunk, bytes);
    done += bytes;
  }
  close(file);
  while (done < image_size) {
    const std::size_t bytes = std::min(chunk_bytes, image_size - done);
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

void bm_floor_new(benchmark::State& state, const TestImage& image) {
  const long faults = minor_faults();
  for (auto _ : state) {
    const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[image.image_size()]);
    if (!floor_copy(image, chunk_storage, out.get())) {
      state.SkipWithError("cannot read the file");
      break;
    }
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
  report_faults(state, faults);
}

// Fresh memory in 2 MiB huge pages where the system gives them: the image's
// size rounded up to whole 2 MiB pages, mapped on a 2 MiB boundary (one
// page more is mapped, so that an aligned start lies inside), and all of it
// unmapped after the load.
void bm_floor_huge(benchmark::State& state, const TestImage& image) {
  const std::size_t length = (image.image_size() + huge_page - 1) / huge_page * huge_page;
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
    const bool read_all = floor_copy(image, chunk_storage, out);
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

void register_benchmarks(const TestImage& image) {
  using Function = void (*)(benchmark::State&, const TestImage&);
  const std::pair<const char*, Function> benchmarks[] = {
      {"load", bm_load}, {"stb", bm_stb}, {"sdl", bm_sdl}, {"freeimage", bm_freeimage},
      {"floor_new", bm_floor_new}, {"floor_huge", bm_floor_huge}};
  for (const auto& [kind, function] : benchmarks) {
    const std::string name = std::string(kind) + "/" + image.name;
    benchmark::RegisterBenchmark(name.c_str(), function, image)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
}

// ---------------------------------------------------------------------------
// Output.

struct Row {
  std::string file;
  std::map<std::string, double> ms;  // median ms by kind
  double floor = 0;                  // the lower of floor_new and floor_huge
  std::string best_other;            // the fastest of stb, sdl and freeimage
  double load_per_floor = 0;
  double load_per_best_other = 0;
  double ns_per_packet = 0;          // (load - floor) / packets; 0 for raw files
};

// Google Benchmark's console table (only the median and the coefficient of
// variation of each benchmark's repetitions, in the order they finish, which
// random interleaving shuffles), then one line per file from the medians, in
// the order of `files`; with --tsv, those lines also go to a file.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter(std::string case_name, std::string tsv_path, std::vector<TestImage> files)
      : ConsoleReporter(OO_Tabular),
        case_(std::move(case_name)),
        tsv_path_(std::move(tsv_path)),
        files_(std::move(files)) {}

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
      // Names are KIND/FILE, as register_benchmarks makes them.
      const std::string& name = run.run_name.function_name;
      const std::size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      figures_[name.substr(slash + 1)][name.substr(0, slash)] = run.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::vector<Row> rows;
    for (const TestImage& file : files_) {
      if (const auto row = complete_row(file)) rows.push_back(*row);
    }
    if (rows.empty()) return;
    print(rows);
    if (!tsv_path_.empty()) write_tsv(rows);
  }

  bool tsv_failed() const { return tsv_failed_; }

 private:
  // The row of a file whose every kind was timed; nothing when one is
  // missing (filtered out, or failed).
  std::unique_ptr<Row> complete_row(const TestImage& file) {
    std::map<std::string, double>& timed = figures_[file.name];
    for (const char* kind : kinds) {
      if (timed.find(kind) == timed.end()) return nullptr;
    }
    auto row = std::make_unique<Row>();
    row->file = file.name;
    row->ms = timed;
    row->floor = std::min(timed["floor_new"], timed["floor_huge"]);
    row->best_other = others[0];
    for (const char* other : others) {
      if (timed[other] < timed[row->best_other]) row->best_other = other;
    }
    row->load_per_floor = timed["load"] / row->floor;
    row->load_per_best_other = timed["load"] / timed[row->best_other];
    if (file.packets > 0) row->ns_per_packet = (timed["load"] - row->floor) * 1e6 / static_cast<double>(file.packets);
    return row;
  }

  void print(const std::vector<Row>& rows) const {
    std::FILE* out = stdout;
    std::fprintf(out, "\nCase %s: median ms per load; floor = the lower of floor_new and floor_huge;\n"
                      "best other = the fastest of stb, sdl and freeimage.\n", case_.c_str());
    std::fprintf(out, "%-15s %10s %10s %10s %10s %10s %10s %10s %10s %10s %s\n", "file", "load", "stb", "sdl",
                 "freeimage", "floor_new", "floor_huge", "floor", "load/floor", "load/best", "best other, ns/packet");
    for (const Row& row : rows) {
      std::fprintf(out, "%-15s", row.file.c_str());
      for (const char* kind : kinds) {
        std::fprintf(out, " %10.3f", row.ms.at(kind));
      }
      std::fprintf(out, " %10.3f %9.2fx %9.2fx %s", row.floor, row.load_per_floor, row.load_per_best_other,
                   row.best_other.c_str());
      if (row.ns_per_packet != 0) std::fprintf(out, ", %.1f ns", row.ns_per_packet);
      std::fprintf(out, "\n");
    }
    std::fflush(out);
  }

  // Written to PATH.tmp and renamed into place, so that a failed run never
  // leaves a half-written table under the real name.
  void write_tsv(const std::vector<Row>& rows) {
    const std::string temporary = tsv_path_ + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (out == nullptr) {
      tsv_failed_ = true;
      return;
    }
    std::fprintf(out, "file\tload\tstb\tsdl\tfreeimage\tfloor_new\tfloor_huge\tfloor\tload_per_floor\t"
                      "load_per_best_other\tbest_other\tns_per_packet\n");
    for (const Row& row : rows) {
      std::fprintf(out, "%s", row.file.c_str());
      for (const char* kind : kinds) {
        std::fprintf(out, "\t%.5f", row.ms.at(kind));
      }
      std::fprintf(out, "\t%.5f\t%.4f\t%.4f\t%s\t%.2f\n", row.floor, row.load_per_floor, row.load_per_best_other,
                   row.best_other.c_str(), row.ns_per_packet);
    }
    const bool written = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), tsv_path_.c_str()) != 0) {
      std::remove(temporary.c_str());
      tsv_failed_ = true;
    }
  }

  std::string case_;
  std::string tsv_path_;
  bool tsv_failed_ = false;
  std::vector<TestImage> files_;
  std::map<std::string, std::map<std::string, double>> figures_;
};

// Takes --case=... and --tsv=... out of the arguments, leaving the rest for
// Google Benchmark.
struct Options {
  std::string case_name;
  std::string tsv_path;
};

Options take_options(int& argc, char** argv) {
  Options options;
  int kept = 1;
  for (int at = 1; at < argc; ++at) {
    const std::string argument = argv[at];
    if (argument.rfind("--case=", 0) == 0) {
      options.case_name = argument.substr(7);
    } else if (argument.rfind("--tsv=", 0) == 0) {
      options.tsv_path = argument.substr(6);
    } else {
      argv[kept++] = argv[at];
    }
  }
  argc = kept;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = take_options(argc, argv);
  if (options.case_name != "repeated" && options.case_name != "fresh") {
    std::fprintf(stderr, "usage: loader_bench --case=repeated|fresh [--tsv=PATH] [Google Benchmark flags]\n");
    return 2;
  }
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
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // Setting the threshold at all also turns off glibc's raising of it.
  if (options.case_name == "fresh") mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  try {
    const bench::TestImageSet pictures;
    std::vector<TestImage> files = pictures.images();
    for (const TestImage& texture : bench::demo_textures(LOADER_BENCH_DATA_DIR)) files.push_back(texture);
    pictures.describe();
    std::printf("Demo textures in %s:\n", LOADER_BENCH_DATA_DIR);
    for (std::size_t at = pictures.images().size(); at < files.size(); ++at) bench::describe(files[at]);

    for (const TestImage& image : files) check_every_library(image);
    std::printf("stb_image, SDL2_image and FreeImage decode every file to the same pixels as TargaImage::load.\n");
    std::printf("Case %s: %s.\n\n", options.case_name.c_str(),
                options.case_name == "fresh"
                    ? "every malloc buffer of 128 KiB or more is a fresh mapping (mmap threshold fixed)"
                    : "glibc malloc defaults; loads one after another reuse the memory the allocator holds");
    std::fflush(stdout);

    for (const TestImage& image : files) register_benchmarks(image);
    if (console_format) {
      SummaryReporter reporter(options.case_name, options.tsv_path, files);
      benchmark::RunSpecifiedBenchmarks(&reporter);
      if (reporter.tsv_failed()) bench::fail("cannot write " + options.tsv_path);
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
