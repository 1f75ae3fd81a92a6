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
// image-sized memory. It is measured with that memory had as the library
// has its own (floor_new: from the allocator, new for each load and given
// back after it, on a cache line, a fresh mapping's pages had in one call;
// in the repeated case the allocator's own, in the fresh case a fresh
// mapping) and with fresh 2 MiB-aligned memory marked for huge pages,
// unmapped after each load (floor_huge). The floor is floor_new, whose
// memory is had as TargaImage's is; floor_huge is shown beside it.
//
// Before anything is timed, every library decodes every file once and must
// give the same pixels as TargaImage, so that no error path is ever timed.
//
// After Google Benchmark's table (the aggregates of the repetitions) comes
// one line per file: each library's median ms (with --best, its best
// repetition's, which is what scripts/bench runs: best of 9 on one pinned
// core), the floor,
// load / floor and load / best other, where best other is the fastest of
// stb, sdl and freeimage, and for run-length files (load - floor) / packets,
// the time load takes a packet beyond the floor. --tsv=PATH writes the same figures as
// tab-separated values, which scripts/bench turns into docs/loader-speed.svg.
#include <FreeImage.h>
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <targa/image.h>
#include "bench_support.h"
#include "other_libraries.h"
#include "summary_reporter.h"
#include "test_images.h"

using targa::TargaImage;
using targa::TargaResult;

#ifndef LOADER_BENCH_DATA_DIR
#define LOADER_BENCH_DATA_DIR "data"
#endif

namespace {

using bench::TestImage;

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

// stbi_load with req_comp 0, as timed: colour-mapped files come out as RGB,
// rows top first.
Rgba stb_rgba(const TestImage& image) {
  int width = 0, height = 0, channels = 0;
  const bench::StbPixels pixels(stbi_load(image.path.c_str(), &width, &height, &channels, 0));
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

// IMG_Load's surface may be of any pixel format, a palettised one for
// colour-mapped files included; SDL_GetRGBA reads each pixel through the
// surface's own format and palette. Rows are top first, `pitch` bytes apart.
Rgba sdl_rgba(const TestImage& image) {
  const bench::Surface surface(IMG_Load(image.path.c_str()));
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

// FreeImage keeps scan lines bottom up, each padded to its pitch, with
// pixels in its FI_RGBA_* byte order (blue first on little-endian hosts), or
// as 8-bit indices into a palette of RGBQUADs.
Rgba freeimage_rgba(const TestImage& image) {
  const bench::Bitmap bitmap(FreeImage_Load(FIF_TARGA, image.path.c_str(), 0));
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
// The timed loads, each beside the floor of an image of TargaImage's size.

void bm_load(benchmark::State& state, const TestImage& image) {
  bench::time_loads(state, [&]() -> const char* {
    TargaImage targa;
    if (targa.load(image.path.c_str()) != static_cast<int>(TargaResult::ok)) return "TargaImage::load failed";
    benchmark::DoNotOptimize(targa.pixels());
    return nullptr;
  });
}

// What is timed for each file beside the floor: load, then the other
// libraries as a program would call them for the file's own pixels (stb with
// req_comp 0, SDL2_image's surface and FreeImage's bitmap as they come).
const std::vector<bench::Timed> timed =
    bench::with_other_libraries({"load", bm_load}, {0, SDL_PIXELFORMAT_UNKNOWN, false});

// ---------------------------------------------------------------------------
// Output.

// After the shared table of medians or best times, load / floor, load / best other and, for
// run-length files, (load - floor) / packets.
class LoaderSummary : public bench::SummaryReporter {
 public:
  LoaderSummary(const bench::Options& options, std::vector<TestImage> files)
      : SummaryReporter(timed, "ns_per_packet", options, std::move(files)) {}

 private:
  void print(const std::vector<bench::SummaryRow>& rows) const override {
    std::FILE* out = stdout;
    std::fprintf(out, "\nCase %s: %s ms per load; floor = floor_new, memory had as the loaders' own;\n"
                      "best other = the fastest of stb, sdl and freeimage.\n", case_name().c_str(),
                 statistic().c_str());
    std::fprintf(out, "%-15s %10s %10s %10s %10s %10s %10s %10s %10s %10s %s\n", "file", "load", "stb", "sdl",
                 "freeimage", "floor_new", "floor_huge", "floor", "load/floor", "load/best", "best other, ns/packet");
    for (const bench::SummaryRow& row : rows) {
      print_ms(out, row, 10);
      std::fprintf(out, " %10.3f %9.2fx %9.2fx %s", row.floor, row.per_floor, row.per_best_other,
                   row.best_other.c_str());
      if (row.ns_per_packet() != 0) std::fprintf(out, ", %.1f ns", row.ns_per_packet());
      std::fprintf(out, "\n");
    }
    std::fflush(out);
  }

  void write_extra_tsv(std::FILE* out, const bench::SummaryRow& row) const override {
    std::fprintf(out, "\t%.2f", row.ns_per_packet());
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::Options options;
  if (!bench::set_up("loader_bench", argc, argv, options)) return 2;
  try {
    const bench::TestImageSet pictures;
    std::vector<TestImage> files = pictures.images();
    for (const TestImage& texture : bench::demo_textures(LOADER_BENCH_DATA_DIR)) files.push_back(texture);
    pictures.describe();
    std::printf("Demo textures in %s:\n", LOADER_BENCH_DATA_DIR);
    for (std::size_t at = pictures.images().size(); at < files.size(); ++at) bench::describe(files[at]);

    for (const TestImage& image : files) check_every_library(image);
    std::printf("stb_image, SDL2_image and FreeImage decode every file to the same pixels as TargaImage::load.\n");
    std::printf("Case %s: %s.\n\n", options.case_name.c_str(), bench::case_description(options.case_name));
    std::fflush(stdout);

    for (const TestImage& image : files) bench::register_benchmarks(image, timed, image.image_size());
    LoaderSummary reporter(options, files);
    bench::run_benchmarks(options, reporter);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "loader_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
