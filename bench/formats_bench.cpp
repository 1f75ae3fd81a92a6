// formats_bench: the decoder's time to decode into each pixel format,
// beside its time to RGBA in the same process, on 2048 x 2048 pictures of
// the kinds most files are (type 2 at 24 and 32 bits, type 10 at 24 and 32
// bits, type 1 with a 256-colour map).
//
// A decode is what a program does for a file: a targa::Decoder of its own,
// set_file, info, then decode(format) into memory allocated once; indexed
// output, for the colour-mapped file only, also takes the map as RGBA
// (colour_map), without which its indices say nothing. Each round decodes
// every file once into every format, in turn, from the page cache, so that
// the formats share whatever the machine does meanwhile; a figure is the
// best of the rounds. Run it on one pinned core:
//
//   taskset -c 2 build/.../bench/formats_bench [rounds]
//
// It prints a line per file: RGBA's best ms and each format's best as a
// ratio to it.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <targa/decoder.h>
#include "test_images.h"

namespace {

using targa::PixelFormat;

// RGBA first: the others are given as ratios to it.
const PixelFormat formats[] = {
    PixelFormat::rgba,
    PixelFormat::bgra,
    PixelFormat::rgb,
    PixelFormat::bgr,
    PixelFormat::grey,
    PixelFormat::grey_alpha,
    PixelFormat::indexed,
    PixelFormat::rgba_premultiplied,
    PixelFormat::bgra_premultiplied,
    PixelFormat::grey_alpha_premultiplied,
};
constexpr std::size_t format_count = sizeof formats / sizeof formats[0];

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A format's column: at least 10 wide, and as wide as its name.
int column_width(PixelFormat format) {
  return std::max(10, static_cast<int>(std::strlen(targa::pixel_format_name(format))));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const bench::TestImageSet set(bench::PictureSet::loader);
    const char* const wanted[] = {"type2_24", "type2_32", "type10_24", "type10_32", "type1_map"};
    std::vector<std::uint8_t> out(std::size_t{bench::picture_side} * bench::picture_side * 4);
    std::vector<std::uint8_t> map(256 * 4);
    std::printf("%-10s %8s", "file", "rgba ms");
    for (std::size_t f = 1; f < format_count; ++f) {
      std::printf(" %*s", column_width(formats[f]), targa::pixel_format_name(formats[f]));
    }
    std::printf("\n");
    for (const char* name : wanted) {
      const auto image = std::find_if(set.images().begin(), set.images().end(),
                                      [&](const bench::TestImage& i) { return i.name == name; });
      if (image == set.images().end()) bench::fail(std::string("no picture ") + name);
      double best[format_count];
      std::fill(best, best + format_count, 1e30);
      for (int round = 0; round < rounds; ++round) {
        for (std::size_t f = 0; f < format_count; ++f) {
          const PixelFormat format = formats[f];
          if (format == PixelFormat::indexed && !image->colour_mapped()) continue;
          const double start = now_ms();
          targa::Decoder decoder;
          targa::Info info;
          targa::Result result = decoder.set_file(image->path.c_str());
          if (result == targa::Result::ok) result = decoder.info(info);
          const std::size_t size = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) *
                                   static_cast<std::size_t>(targa::bytes_per_pixel(format));
          if (result == targa::Result::ok && size > out.size()) {
            bench::fail(std::string(name) + " is larger than the memory for its decode");
          }
          if (result == targa::Result::ok) result = decoder.decode(format, out.data(), size);
          if (result == targa::Result::ok && format == PixelFormat::indexed) {
            result = decoder.colour_map(PixelFormat::rgba, map.data(), map.size());
          }
          const double took = now_ms() - start;
          if (result != targa::Result::ok) {
            bench::fail(std::string(name) + " to " + targa::pixel_format_name(format) + ": " + decoder.reason());
          }
          best[f] = std::min(best[f], took);
        }
      }
      std::printf("%-10s %8.3f", name, best[0]);
      for (std::size_t f = 1; f < format_count; ++f) {
        if (best[f] > 1e29) {
          std::printf(" %*s", column_width(formats[f]), "-");
        } else {
          std::printf(" %*.2fx", column_width(formats[f]) - 1, best[f] / best[0]);
        }
      }
      std::printf("\n");
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "formats_bench: %s\n", e.what());
    return 1;
  }
}
