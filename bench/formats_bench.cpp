// formats_bench: targa::read_into's time to each output format, beside its
// time to RGBA in the same process, on 2048 x 2048 pictures of the kinds
// most files are (type 2 at 24 and 32 bits, type 10 at 24 and 32 bits,
// type 1 with a 256-colour map).
//
// Each round reads every file once into every format, in turn, into memory
// allocated once, from the page cache, so that the formats share whatever
// the machine does meanwhile; a figure is the best of the rounds. Run it on
// one pinned core:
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
#include <exception>
#include <string>
#include <vector>

#include <targa/read.h>
#include "test_images.h"

namespace {

struct Format {
  targa::Layout layout;
  const char* name;
};

const Format formats[] = {
    {targa::Layout::rgba, "rgba"}, {targa::Layout::bgra, "bgra"},   {targa::Layout::rgb, "rgb"},
    {targa::Layout::bgr, "bgr"},   {targa::Layout::grey, "grey"},   {targa::Layout::grey_alpha, "grey_alpha"},
    {targa::Layout::indexed, "indexed"},
};
constexpr std::size_t format_count = sizeof formats / sizeof formats[0];

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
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
    for (std::size_t f = 1; f < format_count; ++f) std::printf(" %10s", formats[f].name);
    std::printf("\n");
    for (const char* name : wanted) {
      const auto image = std::find_if(set.images().begin(), set.images().end(),
                                      [&](const bench::TestImage& i) { return i.name == name; });
      if (image == set.images().end()) bench::fail(std::string("no picture ") + name);
      double best[format_count];
      std::fill(best, best + format_count, 1e30);
      for (int round = 0; round < rounds; ++round) {
        for (std::size_t f = 0; f < format_count; ++f) {
          if (formats[f].layout == targa::Layout::indexed && !image->colour_mapped()) continue;
          targa::ReadOptions options;
          options.layout = formats[f].layout;
          const double start = now_ms();
          const targa::Status status = targa::read_into(image->path.c_str(),
                                                        {out.data(), out.size(), 0, map.data(), map.size()}, options);
          const double took = now_ms() - start;
          if (!status) bench::fail(std::string(name) + " to " + formats[f].name + ": " + status.reason);
          best[f] = std::min(best[f], took);
        }
      }
      std::printf("%-10s %8.3f", name, best[0]);
      for (std::size_t f = 1; f < format_count; ++f) {
        if (best[f] > 1e29) {
          std::printf(" %10s", "-");
        } else {
          std::printf(" %9.2fx", best[f] / best[0]);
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
