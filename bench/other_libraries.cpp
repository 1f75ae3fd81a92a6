/*
 * Times one load of a Targa file through stb_image, SDL2_image or FreeImage, and lists those loads
 * after the program's own. Each timing function hands time_loads a callable that decodes the file,
 * releases the result and returns null, or a message naming the call that failed.
 * with_other_libraries wraps them in lambdas of one signature, with the pixel format already
 * chosen.
 */
#include "other_libraries.h"

#include <SDL_image.h>

#include <utility>

namespace bench {

void time_stb(benchmark::State& state, const TestImage& image, int channels) {
  time_loads(state, [&]() -> const char* {
    int width = 0, height = 0, got = 0;
    // The handle frees the pixels as the callable returns, so the release belongs to the load.
    const StbPixels pixels(stbi_load(image.path.c_str(), &width, &height, &got, channels));
    if (!pixels) return "stbi_load failed";
    benchmark::DoNotOptimize(pixels.get());
    return nullptr;
  });
}

void time_sdl(benchmark::State& state, const TestImage& image, std::uint32_t format) {
  time_loads(state, [&]() -> const char* {
    SDL_Surface* surface = IMG_Load(image.path.c_str());
    if (surface == nullptr) return "IMG_Load failed";
    if (format != SDL_PIXELFORMAT_UNKNOWN) {
      SDL_Surface* converted = SDL_ConvertSurfaceFormat(surface, format, 0);
      // Conversion makes a separate surface, so the loaded one goes before the check and a failed
      // conversion leaks nothing.
      SDL_FreeSurface(surface);
      if (converted == nullptr) return "SDL_ConvertSurfaceFormat failed";
      surface = converted;
    }
    benchmark::DoNotOptimize(surface->pixels);
    SDL_FreeSurface(surface);
    return nullptr;
  });
}

void time_freeimage(benchmark::State& state, const TestImage& image, bool to_32_bits) {
  time_loads(state, [&]() -> const char* {
    FIBITMAP* bitmap = FreeImage_Load(FIF_TARGA, image.path.c_str(), 0);
    if (bitmap == nullptr) return "FreeImage_Load failed";
    if (to_32_bits) {
      FIBITMAP* converted = FreeImage_ConvertTo32Bits(bitmap);
      // Unloaded before the null check, so that the early return leaves no bitmap behind.
      FreeImage_Unload(bitmap);
      if (converted == nullptr) return "FreeImage_ConvertTo32Bits failed";
      bitmap = converted;
    }
    benchmark::DoNotOptimize(FreeImage_GetBits(bitmap));
    FreeImage_Unload(bitmap);
    return nullptr;
  });
}

std::vector<Timed> with_other_libraries(Timed own, Asked asked) {
  std::vector<Timed> timed;
  timed.push_back(std::move(own));
  // Captured by value, because the lambdas outlive this function's parameter.
  timed.push_back({"stb", [asked](benchmark::State& state, const TestImage& image) {
                     time_stb(state, image, asked.stb_channels);
                   }});
  timed.push_back({"sdl", [asked](benchmark::State& state, const TestImage& image) {
                     time_sdl(state, image, asked.sdl_format);
                   }});
  timed.push_back({"freeimage", [asked](benchmark::State& state, const TestImage& image) {
                     time_freeimage(state, image, asked.freeimage_32_bits);
                   }});
  return timed;
}

}  // namespace bench
