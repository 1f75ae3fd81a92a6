// reader_bench: times targa::read, decoding a file to red, green, blue and
// alpha, 8 bits a channel, top row first, beside the libraries a program
// would pick instead, each asked for the same pixels, and beside the floor:
//
//   read       targa::read(path, image)
//   stb        stbi_load(path, ..., 4), whose rows are top first
//   sdl        IMG_Load, then SDL_ConvertSurfaceFormat(surface,
//              SDL_PIXELFORMAT_RGBA32, 0); both surfaces freed
//   freeimage  FreeImage_Load(FIF_TARGA, path, 0), then
//              FreeImage_ConvertTo32Bits; both bitmaps unloaded (its rows
//              stay bottom first, blue first on little-endian machines: the
//              nearest it comes)
//
// The files are seven 2048 x 2048 pictures that loader_bench also times,
// the demo's three textures, and five more 2048 x 2048 pictures: grey-scale
// (type 3, 8 bits), 16-bit true colour (type 2), type 10 at 24 and 32 bits of raw
// packets of 128 pixels, and type 9 of about 8.8 pixels a packet. Every
// run-length file's packets are walked and checked to be what its name says
// before anything is timed (bench/test_images.cpp).
//
// Usage: reader_bench --case=repeated|fresh [--tsv=PATH] [Google Benchmark flags]
//
// The cases are loader_bench's: repeated, glibc malloc as it comes, so a
// load gets memory the allocator already holds; fresh, every malloc buffer
// of 128 KiB or more a fresh mapping (mallopt(M_MMAP_THRESHOLD)), so every
// load pays the first touch of its pages.
//
// The floor is loader_bench's, for the image as red, green, blue and alpha:
// read the file once from the page cache through a 256 KiB buffer that
// starts on a page boundary (read(2) in 256 KiB pieces) and write the 4
// bytes a pixel of the image once into memory, the pieces of the file first
// and then the buffer again until the image is full; into memory from
// operator new (floor_new) or into fresh 2 MiB-aligned memory marked for
// huge pages, unmapped after each load (floor_huge). The floor is the lower
// of the two.
//
// Before anything is timed, every library decodes every file once and must
// give the same pixels as targa::read, exactly, or within 4 levels a channel
// on a 16-bit file, whose 5-bit channels each library widens its own way.
//
// After Google Benchmark's table comes one line per file: each library's
// median ms, the floor, read / floor and read / best other (the fastest of
// stb, sdl and freeimage), for a colour-mapped file the nanoseconds a pixel
// that read takes beyond the floor, for a run-length file those a packet,
// and the goals that hold for the file. --tsv=PATH writes the same figures
// as tab-separated values, which scripts/bench draws as docs/reader-speed.svg.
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
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <targa/read.h>
#include "test_images.h"

#ifndef LOADER_BENCH_DATA_DIR
#define LOADER_BENCH_DATA_DIR "data"
#endif

namespace {

using bench::TestImage;

// What is timed for each file, in the order of the table's columns, and the
// libraries that read is compared with.
const char* const kinds[] = {"read", "stb", "sdl", "freeimage", "floor_new", "floor_huge"};
const char* const others[] = {"stb", "sdl", "freeimage"};

// The order of the table's rows: like files together. Files not named here
// come after, in the order they were written.
const char* const row_order[] = {"type2_24",      "type2_32",       "type3_8",   "type2_16",  "type10_24_raw",
                                 "type10_32_raw", "type10_24_long", "type10_24", "type10_32", "type1_map",
                                 "type9_map",     "type9_map_8.8"};

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void report_faults(benchmark::State& state, long faults_before) {
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(minor_faults() - faults_before), benchmark::Counter::kAvgIterations);
}

// ---------------------------------------------------------------------------
// The goals, for the 2048 x 2048 pictures: read at most half the time of the
// fastest other library on every one, and on some at most a set multiple of
// the floor.

constexpr double best_other_goal = 0.5;

bool goal_sized(const TestImage& image) {
  return image.width == bench::picture_side && image.height == bench::picture_side;
}

// The most read / floor may be for `image`, with the reason; 0 where no
// such goal is set (colour-mapped files, whose cost beyond the floor is
// reported a pixel instead, and run-length files of short packets).
double floor_goal(const TestImage& image, const char** why = nullptr) {
  const char* reason = nullptr;
  double limit = 0;
  if (goal_sized(image)) {
    if ((image.image_type == 2 && (image.bits_per_pixel == 24 || image.bits_per_pixel == 32)) ||
        (image.image_type == 3 && image.bits_per_pixel == 8)) {
      reason = "uncompressed";
      limit = 1.3;
    } else if (image.image_type == 2 && image.bits_per_pixel == 16) {
      reason = "16-bit";
      limit = 1.5;
    } else if (image.run_length() && !image.colour_mapped() && image.packets > 0 &&
               static_cast<double>(image.full_packets) >= 0.9 * static_cast<double>(image.packets)) {
      reason = "full packets";
      limit = 1.6;
    }
  }
  if (why != nullptr) *why = reason;
  return limit;
}

// ---------------------------------------------------------------------------
// Each library's pixels, as red, green, blue, alpha, top row first, for the
// comparison.

using Rgba = std::vector<std::uint8_t>;

Rgba read_rgba(const TestImage& image) {
  targa::Image decoded;
  const targa::ReadStatus status = targa::read(image.path.c_str(), decoded);
  if (!status) {
    bench::fail(image.path + ": targa::read refused it (" + targa::read_result_name(status.result) + ": " +
                status.reason + "); not timing a failing read");
  }
  if (decoded.width() != image.width || decoded.height() != image.height ||
      decoded.format() != targa::PixelFormat::rgba || decoded.stride() != static_cast<std::size_t>(image.width) * 4) {
    bench::fail(image.path + ": targa::read gave another size or layout");
  }
  return Rgba(decoded.pixels(), decoded.pixels() + image.rgba_size());
}

struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};
using StbPixels = std::unique_ptr<stbi_uc, StbFree>;

Rgba stb_rgba(const TestImage& image) {
  int width = 0, height = 0, channels = 0;
  const StbPixels pixels(stbi_load(image.path.c_str(), &width, &height, &channels, 4));
  if (!pixels) bench::fail(image.path + ": stbi_load failed: " + stbi_failure_reason());
  if (width != image.width || height != image.height) bench::fail(image.path + ": stbi_load gave another size");
  return Rgba(pixels.get(), pixels.get() + image.rgba_size());
}

struct SurfaceFree {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

// SDL_PIXELFORMAT_RGBA32 is red, green, blue, alpha in memory whatever the
// machine's byte order; rows are top first, `pitch` bytes apart.
Rgba sdl_rgba(const TestImage& image) {
  const Surface loaded(IMG_Load(image.path.c_str()));
  if (!loaded) bench::fail(image.path + ": IMG_Load failed: " + IMG_GetError());
  const Surface surface(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0));
  if (!surface) bench::fail(image.path + ": SDL_ConvertSurfaceFormat failed: " + SDL_GetError());
  if (surface->w != image.width || surface->h != image.height) bench::fail(image.path + ": SDL2_image gave another size");
  if (SDL_MUSTLOCK(surface.get()) && SDL_LockSurface(surface.get()) != 0) {
    bench::fail(image.path + ": cannot lock the SDL surface");
  }
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  Rgba out(image.rgba_size());
  for (std::size_t row = 0; row < static_cast<std::size_t>(image.height); ++row) {
    std::memcpy(out.data() + row * row_bytes,
                static_cast<const std::uint8_t*>(surface->pixels) + row * static_cast<std::size_t>(surface->pitch),
                row_bytes);
  }
  if (SDL_MUSTLOCK(surface.get())) SDL_UnlockSurface(surface.get());
  return out;
}

struct BitmapFree {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapFree>;

// FreeImage's 32-bit bitmaps keep scan lines bottom up, pixels in its
// FI_RGBA_* byte order.
Rgba freeimage_rgba(const TestImage& image) {
  const Bitmap loaded(FreeImage_Load(FIF_TARGA, image.path.c_str(), 0));
  if (!loaded) bench::fail(image.path + ": FreeImage_Load failed");
  const Bitmap bitmap(FreeImage_ConvertTo32Bits(loaded.get()));
  if (!bitmap) bench::fail(image.path + ": FreeImage_ConvertTo32Bits failed");
  const unsigned width = FreeImage_GetWidth(bitmap.get()), height = FreeImage_GetHeight(bitmap.get());
  if (static_cast<int>(width) != image.width || static_cast<int>(height) != image.height ||
      FreeImage_GetBPP(bitmap.get()) != 32) {
    bench::fail(image.path + ": FreeImage gave another size or depth");
  }
  Rgba out(image.rgba_size());
  std::uint8_t* to = out.data();
  for (unsigned row = 0; row < height; ++row) {
    const BYTE* line = FreeImage_GetScanLine(bitmap.get(), static_cast<int>(height - 1 - row));
    for (unsigned column = 0; column < width; ++column, to += 4) {
      const BYTE* pixel = line + column * 4;
      to[0] = pixel[FI_RGBA_RED];
      to[1] = pixel[FI_RGBA_GREEN];
      to[2] = pixel[FI_RGBA_BLUE];
      to[3] = pixel[FI_RGBA_ALPHA];
    }
  }
  return out;
}

// The largest difference of a channel between the two; fails past the
// file's tolerance.
int compare(const TestImage& image, const Rgba& ours, const Rgba& theirs, const char* library) {
  if (ours.size() != theirs.size()) bench::fail(image.path + ": " + library + " gave another size");
  const int tolerance = image.bits_per_pixel == 16 ? 4 : 0;
  int largest = 0;
  for (std::size_t at = 0; at < ours.size(); ++at) {
    const int difference = std::abs(int{ours[at]} - int{theirs[at]});
    if (difference > tolerance) {
      const std::size_t pixel = at / 4;
      const std::size_t width = static_cast<std::size_t>(image.width);
      bench::fail(image.path + ": targa::read and " + library + " differ by " + std::to_string(difference) +
                  " in channel " + std::to_string(at % 4) + " at row " + std::to_string(pixel / width) +
                  " (top first), column " + std::to_string(pixel % width) + "; not timing it");
    }
    largest = std::max(largest, difference);
  }
  return largest;
}

void check_every_library(const TestImage& image) {
  const Rgba ours = read_rgba(image);
  const int stb = compare(image, ours, stb_rgba(image), "stb_image");
  const int sdl = compare(image, ours, sdl_rgba(image), "SDL2_image");
  const int freeimage = compare(image, ours, freeimage_rgba(image), "FreeImage");
  if (image.bits_per_pixel == 16 || stb != 0 || sdl != 0 || freeimage != 0) {
    std::printf("  %s: largest difference of a channel from targa::read: stb %d, sdl %d, freeimage %d\n",
                image.name.c_str(), stb, sdl, freeimage);
  }
}

// ---------------------------------------------------------------------------
// The timed decodes.

void bm_read(benchmark::State& state, const TestImage& image) {
  const long faults = minor_faults();
  for (auto _ : state) {
    targa::Image decoded;
    if (!targa::read(image.path.c_str(), decoded)) {
      state.SkipWithError("targa::read failed");
      break;
    }
    benchmark::DoNotOptimize(decoded.pixels());
  }
  report_faults(state, faults);
}

void bm_stb(benchmark::State& state, const TestImage& image) {
  const long faults = minor_faults();
  for (auto _ : state) {
    int width = 0, height = 0, channels = 0;
    const StbPixels pixels(stbi_load(image.path.c_str(), &width, &height, &channels, 4));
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
    SDL_Surface* loaded = IMG_Load(image.path.c_str());
    if (loaded == nullptr) {
      state.SkipWithError("IMG_Load failed");
      break;
    }
    SDL_Surface* surface = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (surface == nullptr) {
      state.SkipWithError("SDL_ConvertSurfaceFormat failed");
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
    FIBITMAP* loaded = FreeImage_Load(FIF_TARGA, image.path.c_str(), 0);
    if (loaded == nullptr) {
      state.SkipWithError("FreeImage_Load failed");
      break;
    }
    FIBITMAP* bitmap = FreeImage_ConvertTo32Bits(loaded);
    FreeImage_Unload(loaded);
    if (bitmap == nullptr) {
      state.SkipWithError("FreeImage_ConvertTo32Bits failed");
      break;
    }
    benchmark::DoNotOptimize(FreeImage_GetBits(bitmap));
    FreeImage_Unload(bitmap);
  }
  report_faults(state, faults);
}

constexpr std::size_t chunk_bytes = std::size_t{256} << 10;
constexpr std::size_t huge_page = std::size_t{2} << 20;

// The floor's work for one load, as loader_bench's floor_copy, for an
// output of `out_size` bytes: reads the file in chunk_bytes pieces into
// `chunk` and copies each piece on into `out`; what does not fit is read
// but not copied, and when the file is smaller than the output the rest of
// it is written from the chunk buffer until it is full. Returns false if
// the file cannot be read.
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

// On a page boundary, as loader_bench's: where a buffer starts within its
// page matters to read(2). Static storage starts zeroed.
alignas(4096) std::uint8_t chunk_storage[chunk_bytes];

void bm_floor_new(benchmark::State& state, const TestImage& image) {
  const std::size_t size = image.rgba_size();
  const long faults = minor_faults();
  for (auto _ : state) {
    const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
    if (!floor_copy(image, chunk_storage, out.get(), size)) {
      state.SkipWithError("cannot read the file");
      break;
    }
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
  report_faults(state, faults);
}

// Fresh memory in 2 MiB huge pages where the system gives them, mapped on a
// 2 MiB boundary (one page more is mapped, so that an aligned start lies
// inside), and all of it unmapped after the load.
void bm_floor_huge(benchmark::State& state, const TestImage& image) {
  const std::size_t size = image.rgba_size();
  const std::size_t length = (size + huge_page - 1) / huge_page * huge_page;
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
    const bool read_all = floor_copy(image, chunk_storage, out, size);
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
      {"read", bm_read}, {"stb", bm_stb}, {"sdl", bm_sdl}, {"freeimage", bm_freeimage},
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
  double read_per_floor = 0;
  double read_per_best_other = 0;
  double ns_per_pixel = 0;   // (read - floor) / pixels, for colour-mapped files; 0 for others
  double ns_per_packet = 0;  // (read - floor) / packets, for run-length files; 0 for others
  double floor_goal = 0;     // the most read / floor may be, 0 where there is no such goal
  const char* floor_goal_reason = nullptr;
  bool best_other_goal = false;  // whether read / best other has a goal (the 2048 x 2048 pictures)
};

// The 1, 5 and 15-minute load averages, from /proc/loadavg.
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

// Google Benchmark's console table (only the median and the coefficient of
// variation of each benchmark's repetitions), then one line per file from
// the medians and the goals; with --tsv, the lines also go to a file.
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
    print_goals(rows);
    if (!tsv_path_.empty()) write_tsv(rows);
  }

  bool tsv_failed() const { return tsv_failed_; }

 private:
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
    row->read_per_floor = timed["read"] / row->floor;
    row->read_per_best_other = timed["read"] / timed[row->best_other];
    const double beyond_ns = (timed["read"] - row->floor) * 1e6;
    if (file.colour_mapped()) row->ns_per_pixel = beyond_ns / static_cast<double>(file.pixels());
    if (file.packets > 0) row->ns_per_packet = beyond_ns / static_cast<double>(file.packets);
    row->floor_goal = floor_goal(file, &row->floor_goal_reason);
    row->best_other_goal = goal_sized(file);
    return row;
  }

  void print(const std::vector<Row>& rows) const {
    std::FILE* out = stdout;
    std::fprintf(out,
                 "\nCase %s: median ms per decode to RGBA, top row first; floor = the lower of floor_new and\n"
                 "floor_huge; best other = the fastest of stb, sdl and freeimage; beyond the floor, a pixel for\n"
                 "colour-mapped files and a packet for run-length ones.\n",
                 case_.c_str());
    std::fprintf(out, "%-15s %9s %9s %9s %9s %9s %9s %9s %10s %9s %-9s %s\n", "file", "read", "stb", "sdl",
                 "freeimage", "floor_new", "floor_huge", "floor", "read/floor", "read/best", "best", "beyond");
    for (const Row& row : rows) {
      std::fprintf(out, "%-15s", row.file.c_str());
      for (const char* kind : kinds) std::fprintf(out, " %9.3f", row.ms.at(kind));
      std::fprintf(out, " %9.3f %9.2fx %8.2fx %-9s", row.floor, row.read_per_floor, row.read_per_best_other,
                   row.best_other.c_str());
      if (row.ns_per_pixel != 0) std::fprintf(out, " %.2f ns/pixel", row.ns_per_pixel);
      if (row.ns_per_packet != 0) std::fprintf(out, " %.1f ns/packet", row.ns_per_packet);
      std::fprintf(out, "\n");
    }
    std::fflush(out);
  }

  void print_goals(const std::vector<Row>& rows) const {
    std::FILE* out = stdout;
    std::fprintf(out, "\nGoals (2048 x 2048 pictures): read <= %.1f x the best other on every one; read <= 1.3 x the\n"
                      "floor uncompressed (type 2 at 24 and 32 bits, type 3), 1.5 x at 16 bits, 1.6 x on run-length\n"
                      "files of full packets.\n", best_other_goal);
    int met = 0, set = 0;
    for (const Row& row : rows) {
      if (!row.best_other_goal) continue;
      std::fprintf(out, "%-15s read/best %5.2fx <= %.1fx: %-6s", row.file.c_str(), row.read_per_best_other,
                   best_other_goal, row.read_per_best_other <= best_other_goal ? "met" : "MISSED");
      ++set;
      met += row.read_per_best_other <= best_other_goal;
      if (row.floor_goal > 0) {
        const bool holds = row.read_per_floor <= row.floor_goal;
        std::fprintf(out, "  read/floor %5.2fx <= %.1fx (%s): %s", row.read_per_floor, row.floor_goal,
                     row.floor_goal_reason, holds ? "met" : "MISSED");
        if (!holds) std::fprintf(out, " by %.0f%%", 100.0 * (row.read_per_floor / row.floor_goal - 1));
        ++set;
        met += holds;
      } else if (row.ns_per_pixel != 0) {
        std::fprintf(out, "  %.2f ns a pixel beyond the floor", row.ns_per_pixel);
      }
      std::fprintf(out, "\n");
    }
    std::fprintf(out, "%d of %d goals met. Load average at the end: %s.\n", met, set, load_average().c_str());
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
    std::fprintf(out, "file\tread\tstb\tsdl\tfreeimage\tfloor_new\tfloor_huge\tfloor\tread_per_floor\t"
                      "read_per_best_other\tbest_other\tns_per_pixel\tns_per_packet\tfloor_goal\n");
    for (const Row& row : rows) {
      std::fprintf(out, "%s", row.file.c_str());
      for (const char* kind : kinds) std::fprintf(out, "\t%.5f", row.ms.at(kind));
      std::fprintf(out, "\t%.5f\t%.4f\t%.4f\t%s\t%.3f\t%.2f\t%.1f\n", row.floor, row.read_per_floor,
                   row.read_per_best_other, row.best_other.c_str(), row.ns_per_pixel, row.ns_per_packet,
                   row.floor_goal);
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

struct Options {
  std::string case_name;
  std::string tsv_path;
};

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
    } else {
      argv[kept++] = argv[at];
    }
  }
  argc = kept;
  return options;
}

// The pictures in row_order, then the rest as they came.
std::vector<TestImage> in_row_order(const std::vector<TestImage>& pictures) {
  std::vector<TestImage> ordered;
  for (const char* name : row_order) {
    for (const TestImage& picture : pictures) {
      if (picture.name == name) ordered.push_back(picture);
    }
  }
  for (const TestImage& picture : pictures) {
    const bool named = std::any_of(std::begin(row_order), std::end(row_order),
                                   [&](const char* name) { return picture.name == name; });
    if (!named) ordered.push_back(picture);
  }
  return ordered;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = take_options(argc, argv);
  if (options.case_name != "repeated" && options.case_name != "fresh") {
    std::fprintf(stderr, "usage: reader_bench --case=repeated|fresh [--tsv=PATH] [Google Benchmark flags]\n");
    return 2;
  }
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
    const bench::TestImageSet pictures(bench::PictureSet::reader);
    std::vector<TestImage> files = in_row_order(pictures.images());
    const std::vector<TestImage> textures = bench::demo_textures(LOADER_BENCH_DATA_DIR);
    files.insert(files.end(), textures.begin(), textures.end());
    pictures.describe();
    std::printf("Demo textures in %s:\n", LOADER_BENCH_DATA_DIR);
    for (const TestImage& texture : textures) bench::describe(texture);

    for (const TestImage& image : files) check_every_library(image);
    std::printf("stb_image, SDL2_image and FreeImage decode every file to the same RGBA pixels as targa::read "
                "(16-bit files within 4 levels a channel).\n");
    std::printf("Case %s: %s. Load average: %s.\n\n", options.case_name.c_str(),
                options.case_name == "fresh"
                    ? "every malloc buffer of 128 KiB or more is a fresh mapping (mmap threshold fixed)"
                    : "glibc malloc defaults; loads one after another reuse the memory the allocator holds",
                load_average().c_str());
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
    std::fprintf(stderr, "reader_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
