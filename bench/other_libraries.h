// stb_image, SDL2_image and FreeImage as loader_bench and reader_bench call
// them: handles that free what each library hands back, and the timed loads
// of a file, each asked for the pixels that the program compares with.
#pragma once

#include <FreeImage.h>
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stb_image.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "test_images.h"

namespace bench {

struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};
using StbPixels = std::unique_ptr<stbi_uc, StbFree>;

struct SurfaceFree {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

struct BitmapFree {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapFree>;

// stbi_load(path, ..., channels); with 0 channels, as many as the file holds.
void time_stb(benchmark::State& state, const TestImage& image, int channels);

// IMG_Load, then, unless `format` is SDL_PIXELFORMAT_UNKNOWN,
// SDL_ConvertSurfaceFormat(surface, format, 0); every surface freed.
void time_sdl(benchmark::State& state, const TestImage& image, std::uint32_t format);

// FreeImage_Load(FIF_TARGA, path, 0), then, with `to_32_bits`,
// FreeImage_ConvertTo32Bits; every bitmap unloaded.
void time_freeimage(benchmark::State& state, const TestImage& image, bool to_32_bits);

// What a program asks the other libraries for.
struct Asked {
  int stb_channels;          // for time_stb
  std::uint32_t sdl_format;  // for time_sdl
  bool freeimage_32_bits;    // for time_freeimage
};

// What is timed for each file beside the floor, in the order of the summary
// table's columns: the program's own load first, then stb, sdl and
// freeimage, the libraries that it is compared with, asked for `asked`.
std::vector<Timed> with_other_libraries(Timed own, Asked asked);

}  // namespace bench
