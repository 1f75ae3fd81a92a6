// reader_bench: times the decoder (<targa/decoder.h>) decoding a file to
// red, green, blue and alpha, 8 bits a channel, top row first, beside the
// libraries a program would pick instead, each asked for the same pixels,
// and beside the floor:
//
//   read       a targa::Decoder of its own: set_file(path), info, then
//              decode(PixelFormat::rgba) into the caller's memory: in the
//              repeated case memory allocated once, before the first decode;
//              in the fresh case memory had anew for each decode, once its
//              info has given the size, as floor_new has its own
//   stb        stbi_load(path, ..., 4), whose rows are top first
//   sdl        IMG_Load, then SDL_ConvertSurfaceFormat(surface,
//              SDL_PIXELFORMAT_RGBA32, 0); both surfaces freed
//   freeimage  FreeImage_Load(FIF_TARGA, path, 0), then
//              FreeImage_ConvertTo32Bits; both bitmaps unloaded (its rows
//              stay bottom first, blue first on little-endian machines: the
//              nearest it comes)
//
// Beside read, and not among the others, decode_rows takes the same
// decoder's picture in bands: decode_rows(PixelFormat::rgba) of 16 rows at a
// time into a buffer of 16 rows, allocated once, until every row is out, so
// that the cost of the bands beside the whole decode is shown; the picture
// itself is never held.
//
// The files are seven 2048 x 2048 pictures that loader_bench also times,
// the demo's three textures, and five more 2048 x 2048 pictures: grey-scale
// (type 3, 8 bits), 16-bit true colour (type 2), type 10 at 24 and 32 bits of raw
// packets of 128 pixels, and type 9 of about 8.8 pixels a packet. Every
// run-length file's packets are walked and checked to be what its name says
// before anything is timed (bench/test_images.cpp).
//
// Usage: reader_bench --case=repeated|fresh [--tsv=PATH] [--best] [Google Benchmark flags]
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
// and then the buffer again until the image is full; into memory had as
// the library has its own (floor_new: from the allocator, new for each load
// and given back after it, a fresh mapping's pages had in one call) or into
// fresh 2 MiB-aligned memory marked for huge pages, unmapped after each
// load (floor_huge). The floor is floor_new, whose memory is had as read's
// is in the fresh case; floor_huge is shown beside it.
//
// Before anything is timed, the bands must make up the whole decode's
// picture, and every library decodes every file once and must give the
// same pixels as the decoder, exactly, or within 4 levels a channel
// on a 16-bit file, whose 5-bit channels each library widens its own way.
//
// After Google Benchmark's table comes one line per file: each library's
// median ms (with --best, its best repetition's), the floor, read / floor
// and read / best other (the fastest of stb, sdl and freeimage), for a
// colour-mapped file the nanoseconds a pixel that read takes beyond the
// floor, for a run-length file those a packet, and then the goals (read at
// most half the best other's time on every file, and at most a set multiple
// of the floor on the files of floor_goals) and whether each holds.
// --tsv=PATH writes the same figures as tab-separated values, which
// scripts/bench draws as docs/reader-speed.svg and docs/reader-goals.svg.
// scripts/bench runs it on one pinned core, best of 9.
#include <FreeImage.h>
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <targa/decoder.h>
#include "bench_support.h"
#include "other_libraries.h"
#include "summary_reporter.h"
#include "test_images.h"

#ifndef LOADER_BENCH_DATA_DIR
#define LOADER_BENCH_DATA_DIR "data"
#endif

namespace {

using bench::TestImage;

// The order of the table's rows: like files together. Files not named here
// come after, in the order they were written.
const char* const row_order[] = {"type2_24",      "type2_32",       "type3_8",   "type2_16",  "type10_24_raw",
                                 "type10_32_raw", "type10_24_long", "type10_24", "type10_32", "type1_map",
                                 "type9_map",     "type9_map_8.8"};

// ---------------------------------------------------------------------------
// The goals: read at most half the time of the fastest other library on
// every file, and on these at most a set multiple of the floor.

constexpr double best_other_goal = 0.5;

struct FloorGoal {
  const char* file;
  double limit;  // the most read / floor may be
  const char* what;
};

const FloorGoal floor_goals[] = {
    {"type2_32", 1.3, "type 2, 32-bit"},
    {"type2_24", 1.35, "type 2, 24-bit"},
    {"type2_16", 1.5, "type 2, 16-bit"},
    {"type3_8", 1.6, "type 3, 8-bit grey"},
    {"type1_map", 2.0, "type 1, 8-bit map"},
    {"type9_map_8.8", 4.5, "type 9, 8.8 pixels a packet"},
    {"type10_24_raw", 1.6, "type 10, 24-bit, raw packets"},
    {"type10_32_raw", 1.45, "type 10, 32-bit, raw packets"},
    {"type10_24_long", 1.5, "type 10, long runs"},
    {"leaves.tga", 1.5, "the demo's leaves"},
};

// The most read / floor may be for `image`, with what the file is; 0 where
// no such goal is set.
double floor_goal(const TestImage& image, const char** why = nullptr) {
  for (const FloorGoal& goal : floor_goals) {
    if (image.name == goal.file) {
      if (why != nullptr) *why = goal.what;
      return goal.limit;
    }
  }
  if (why != nullptr) *why = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Each library's pixels, as red, green, blue, alpha, top row first, for the
// comparison.

using Rgba = std::vector<std::uint8_t>;

// The rows decode_rows gives a call: a band of this many, into a buffer that
// holds no more.
constexpr int band_rows = 16;

// A decoder of the file, its info read; fails, with the decoder's reason,
// where the file is refused or is not the picture its header said.
void open_decoder(const TestImage& image, targa::Decoder& decoder, targa::Info& info) {
  if (decoder.set_file(image.path.c_str()) != targa::Result::ok || decoder.info(info) != targa::Result::ok) {
    bench::fail(image.path + ": the decoder refused it (" + decoder.reason() + "); not timing a failing decode");
  }
  if (info.width != image.width || info.height != image.height) {
    bench::fail(image.path + ": the decoder read another size");
  }
}

Rgba read_rgba(const TestImage& image) {
  targa::Decoder decoder;
  targa::Info info;
  open_decoder(image, decoder, info);
  Rgba out(image.rgba_size());
  if (decoder.decode(targa::PixelFormat::rgba, out.data(), out.size()) != targa::Result::ok) {
    bench::fail(image.path + ": the decode failed (" + decoder.reason() + "); not timing a failing decode");
  }
  return out;
}

// The picture that decode_rows gives in bands of band_rows, each row put
// where the band says it lies, top row first; fails unless the bands give
// every row once.
Rgba bands_rgba(const TestImage& image) {
  targa::Decoder decoder;
  targa::Info info;
  open_decoder(image, decoder, info);
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  Rgba band(row_bytes * band_rows);
  Rgba out(image.rgba_size());
  std::vector<int> times_given(static_cast<std::size_t>(image.height), 0);
  for (;;) {
    int first = 0, count = 0;
    if (decoder.decode_rows(targa::PixelFormat::rgba, band.data(), row_bytes, band_rows, first, count) !=
        targa::Result::ok) {
      bench::fail(image.path + ": decode_rows failed (" + decoder.reason() + "); not timing a failing decode");
    }
    if (count == 0) break;
    for (int k = 0; k < count; ++k) {
      const int row = info.top_to_bottom ? first + k : first - k;
      if (row < 0 || row >= image.height) bench::fail(image.path + ": decode_rows gave a row outside the picture");
      ++times_given[static_cast<std::size_t>(row)];
      std::memcpy(out.data() + static_cast<std::size_t>(row) * row_bytes,
                  band.data() + static_cast<std::size_t>(k) * row_bytes, row_bytes);
    }
  }
  if (std::any_of(times_given.begin(), times_given.end(), [](int times) { return times != 1; })) {
    bench::fail(image.path + ": decode_rows did not give every row once");
  }
  return out;
}

Rgba stb_rgba(const TestImage& image) {
  int width = 0, height = 0, channels = 0;
  const bench::StbPixels pixels(stbi_load(image.path.c_str(), &width, &height, &channels, 4));
  if (!pixels) bench::fail(image.path + ": stbi_load failed: " + stbi_failure_reason());
  if (width != image.width || height != image.height) bench::fail(image.path + ": stbi_load gave another size");
  return Rgba(pixels.get(), pixels.get() + image.rgba_size());
}

// SDL_PIXELFORMAT_RGBA32 is red, green, blue, alpha in memory whatever the
// machine's byte order; rows are top first, `pitch` bytes apart.
Rgba sdl_rgba(const TestImage& image) {
  const bench::Surface loaded(IMG_Load(image.path.c_str()));
  if (!loaded) bench::fail(image.path + ": IMG_Load failed: " + IMG_GetError());
  const bench::Surface surface(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0));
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

// FreeImage's 32-bit bitmaps keep scan lines bottom up, pixels in its
// FI_RGBA_* byte order.
Rgba freeimage_rgba(const TestImage& image) {
  const bench::Bitmap loaded(FreeImage_Load(FIF_TARGA, image.path.c_str(), 0));
  if (!loaded) bench::fail(image.path + ": FreeImage_Load failed");
  const bench::Bitmap bitmap(FreeImage_ConvertTo32Bits(loaded.get()));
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
      bench::fail(image.path + ": the decoder and " + library + " differ by " + std::to_string(difference) +
                  " in channel " + std::to_string(at % 4) + " at row " + std::to_string(pixel / width) +
                  " (top first), column " + std::to_string(pixel % width) + "; not timing it");
    }
    largest = std::max(largest, difference);
  }
  return largest;
}

void check_every_library(const TestImage& image) {
  const Rgba ours = read_rgba(image);
  if (bands_rgba(image) != ours) bench::fail(image.path + ": decode_rows's bands are not the decode's picture");
  const int stb = compare(image, ours, stb_rgba(image), "stb_image");
  const int sdl = compare(image, ours, sdl_rgba(image), "SDL2_image");
  const int freeimage = compare(image, ours, freeimage_rgba(image), "FreeImage");
  if (image.bits_per_pixel == 16 || stb != 0 || sdl != 0 || freeimage != 0) {
    std::printf("  %s: largest difference of a channel from the decoder: stb %d, sdl %d, freeimage %d\n",
                image.name.c_str(), stb, sdl, freeimage);
  }
}

// ---------------------------------------------------------------------------
// The timed decodes, each beside the floor of an RGBA image.

// The case's memory for read: true in the fresh case, where each decode has
// its picture's memory anew, as the first load of a program does; false in
// the repeated case, where one picture's memory, allocated once, takes every
// decode, as a program that decodes one file after another into its own
// buffer does. Set by main from --case.
bool memory_for_each_decode = false;

void bm_read(benchmark::State& state, const TestImage& image) {
  bench::PictureMemory allocated_once;
  if (!memory_for_each_decode) {
    allocated_once = bench::picture_memory(image.rgba_size());
    if (!allocated_once) {
      state.SkipWithError("cannot allocate the picture");
      return;
    }
    // Its pages are the process's before the first decode, as after any.
    std::memset(allocated_once.get(), 0, image.rgba_size());
  }
  bench::time_loads(state, [&]() -> const char* {
    targa::Decoder decoder;
    targa::Info info;
    if (decoder.set_file(image.path.c_str()) != targa::Result::ok || decoder.info(info) != targa::Result::ok) {
      return "the decoder refused the file";
    }
    const std::size_t size = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) * 4;
    bench::PictureMemory fresh;
    std::uint8_t* pixels = allocated_once.get();
    if (pixels == nullptr) {
      fresh = bench::picture_memory(size);
      if (!fresh) return "cannot allocate the picture";
      pixels = fresh.get();
    }
    if (decoder.decode(targa::PixelFormat::rgba, pixels, size) != targa::Result::ok) return "the decode failed";
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
    return nullptr;
  });
}

// The same decoder's picture in bands of band_rows into one band's buffer,
// allocated once; each band is left to be overwritten by the next.
void bm_decode_rows(benchmark::State& state, const TestImage& image) {
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  std::vector<std::uint8_t> band(row_bytes * band_rows);
  bench::time_loads(state, [&]() -> const char* {
    targa::Decoder decoder;
    if (decoder.set_file(image.path.c_str()) != targa::Result::ok) return "the decoder refused the file";
    for (;;) {
      int first = 0, count = 0;
      if (decoder.decode_rows(targa::PixelFormat::rgba, band.data(), row_bytes, band_rows, first, count) !=
          targa::Result::ok) {
        return "decode_rows failed";
      }
      if (count == 0) break;
      benchmark::DoNotOptimize(band.data());
      benchmark::ClobberMemory();
    }
    return nullptr;
  });
}

// decode_rows/FILE, timed as register_benchmarks times the others (ms of
// real time, the best repetition as "min"), but apart from them: it is no
// other library, and read stays the figure set against the floor.
void register_bands(const TestImage& image) {
  benchmark::RegisterBenchmark(("decode_rows/" + image.name).c_str(), &bm_decode_rows, image)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->ComputeStatistics(
          "min", [](const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); });
}

// What is timed for each file beside the floor: read, then the other
// libraries, each asked for RGBA.
const std::vector<bench::Timed> timed =
    bench::with_other_libraries({"read", bm_read}, {4, SDL_PIXELFORMAT_RGBA32, true});

// ---------------------------------------------------------------------------
// Output.

// (read - floor) / pixels, for colour-mapped files; 0 for others.
double ns_per_pixel(const bench::SummaryRow& row) {
  return row.file.colour_mapped() ? row.beyond_floor_ns / static_cast<double>(row.file.pixels()) : 0;
}

// After the shared table of medians, read / floor, read / best other, the
// time beyond the floor a pixel or a packet, and then the goals.
class ReaderSummary : public bench::SummaryReporter {
 public:
  ReaderSummary(const bench::Options& options, std::vector<TestImage> files)
      : SummaryReporter(timed, "ns_per_pixel\tns_per_packet\tfloor_goal", options, std::move(files)) {}

 private:
  void print(const std::vector<bench::SummaryRow>& rows) const override {
    print_table(rows);
    print_goals(rows);
    print_bands(rows);
  }

  // decode_rows beside read, the same figure of each (ms per decode of the
  // whole picture), for the files whose bands were timed.
  void print_bands(const std::vector<bench::SummaryRow>& rows) const {
    std::FILE* out = stdout;
    std::fprintf(out, "\nBands: decode_rows, %d rows a call into a buffer of %d rows, beside read, the whole\n"
                      "picture into memory of its size; ms per picture, as above.\n", band_rows, band_rows);
    std::fprintf(out, "%-15s %9s %11s %10s %11s\n", "file", "read", "decode_rows", "rows/read", "rows/floor");
    for (const bench::SummaryRow& row : rows) {
      const auto bands = row.ms.find("decode_rows");
      if (bands == row.ms.end()) continue;
      const double read = row.ms.at(kinds().front());
      std::fprintf(out, "%-15s %9.3f %11.3f %9.2fx %10.2fx\n", row.file.name.c_str(), read, bands->second,
                   bands->second / read, bands->second / row.floor);
    }
    std::fflush(out);
  }

  void print_table(const std::vector<bench::SummaryRow>& rows) const {
    std::FILE* out = stdout;
    std::fprintf(out,
                 "\nCase %s: %s ms per decode to RGBA, top row first; floor = floor_new, memory had as\n"
                 "read's own; best other = the fastest of stb, sdl and freeimage; beyond the floor, a pixel for\n"
                 "colour-mapped files and a packet for run-length ones.\n",
                 case_name().c_str(), statistic().c_str());
    std::fprintf(out, "%-15s %9s %9s %9s %9s %9s %9s %9s %10s %9s %-9s %s\n", "file", "read", "stb", "sdl",
                 "freeimage", "floor_new", "floor_huge", "floor", "read/floor", "read/best", "best", "beyond");
    for (const bench::SummaryRow& row : rows) {
      print_ms(out, row, 9);
      std::fprintf(out, " %9.3f %9.2fx %8.2fx %-9s", row.floor, row.per_floor, row.per_best_other,
                   row.best_other.c_str());
      if (ns_per_pixel(row) != 0) std::fprintf(out, " %.2f ns/pixel", ns_per_pixel(row));
      if (row.ns_per_packet() != 0) std::fprintf(out, " %.1f ns/packet", row.ns_per_packet());
      std::fprintf(out, "\n");
    }
    std::fflush(out);
  }

  void print_goals(const std::vector<bench::SummaryRow>& rows) const {
    std::FILE* out = stdout;
    std::fprintf(out, "\nGoals: read <= %.1f x the best other on every file; read <= a set multiple of the floor on some.\n",
                 best_other_goal);
    int met = 0, set = 0;
    for (const bench::SummaryRow& row : rows) {
      std::fprintf(out, "%-15s read/best %5.2fx <= %.1fx: %-6s", row.file.name.c_str(), row.per_best_other,
                   best_other_goal, row.per_best_other <= best_other_goal ? "met" : "MISSED");
      ++set;
      met += row.per_best_other <= best_other_goal;
      const char* what = nullptr;
      const double goal = floor_goal(row.file, &what);
      if (goal > 0) {
        const bool holds = row.per_floor <= goal;
        std::fprintf(out, "  read/floor %5.2fx <= %.2fx (%s): %s", row.per_floor, goal, what, holds ? "met" : "MISSED");
        if (!holds) std::fprintf(out, " by %.0f%%", 100.0 * (row.per_floor / goal - 1));
        ++set;
        met += holds;
      } else if (ns_per_pixel(row) != 0) {
        std::fprintf(out, "  %.2f ns a pixel beyond the floor", ns_per_pixel(row));
      }
      std::fprintf(out, "\n");
    }
    std::fprintf(out, "%d of %d goals met. Load average at the end: %s.\n", met, set, bench::load_average().c_str());
    std::fflush(out);
  }

  void write_extra_tsv(std::FILE* out, const bench::SummaryRow& row) const override {
    std::fprintf(out, "\t%.3f\t%.2f\t%.2f", ns_per_pixel(row), row.ns_per_packet(), floor_goal(row.file));
  }
};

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
  bench::Options options;
  if (!bench::set_up("reader_bench", argc, argv, options)) return 2;
  try {
    const bench::TestImageSet pictures(bench::PictureSet::reader);
    std::vector<TestImage> files = in_row_order(pictures.images());
    const std::vector<TestImage> textures = bench::demo_textures(LOADER_BENCH_DATA_DIR);
    files.insert(files.end(), textures.begin(), textures.end());
    pictures.describe();
    std::printf("Demo textures in %s:\n", LOADER_BENCH_DATA_DIR);
    for (const TestImage& texture : textures) bench::describe(texture);

    for (const TestImage& image : files) check_every_library(image);
    std::printf("stb_image, SDL2_image and FreeImage decode every file to the same RGBA pixels as the decoder "
                "(16-bit files within 4 levels a channel).\n");
    std::printf("Case %s: %s. Load average: %s.\n\n", options.case_name.c_str(),
                bench::case_description(options.case_name), bench::load_average().c_str());
    std::fflush(stdout);

    memory_for_each_decode = options.case_name == "fresh";
    for (const TestImage& image : files) {
      bench::register_benchmarks(image, timed, image.rgba_size());
      register_bands(image);
    }
    ReaderSummary reporter(options, files);
    bench::run_benchmarks(options, reporter);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "reader_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
