// encoder_bench: what the encoder and targa_convert_rows cost beside their
// floor, a copy of the same bytes, on one 2048 x 2048 RGBA picture of noise
// with short runs, all in memory:
//
//   floor           memcpy of the picture's 16 MiB into a buffer of its own
//   raw_one_call    the encoder into the caller's buffer, uncompressed, every
//                   row in one targa_encoder_write_rows
//   raw_by_row      the same, a row a call
//   rle_by_row      run-length encoded, a row a call
//   convert_bgra    targa_convert_rows RGBA to BGRA
//   convert_premul  targa_convert_rows RGBA to premultiplied BGRA
//
// Each is run 15 times, interleaved, and the figure is the best run, in ms,
// with its ratio to the floor. Run it on one core:
//
//   taskset -c 2 encoder_bench
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <targa/targa.h>

namespace {

constexpr int side = 2048;
constexpr int runs = 15;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "encoder_bench: %s\n", message.c_str());
  std::exit(1);
}

std::vector<std::uint8_t> noisy_picture() {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4);
  std::uint32_t state = 2463534242u;
  for (std::size_t at = 0; at < rgba.size(); at += 4) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // One pixel in four repeats the last, for short runs.
    if (at != 0 && (state & 3) == 0) {
      std::memcpy(&rgba[at], &rgba[at - 4], 4);
    } else {
      std::memcpy(&rgba[at], &state, 4);
    }
  }
  return rgba;
}

// Encodes the picture into `buffer`, `band` rows a call.
void encode(const std::vector<std::uint8_t>& picture, std::vector<std::uint8_t>& buffer, int band, bool run_length) {
  targa_encoder* e = targa_encoder_new();
  targa_result r = targa_encoder_set_buffer(e, buffer.data(), buffer.size());
  if (r == TARGA_OK) r = targa_encoder_set_option(e, TARGA_OPTION_RUN_LENGTH, run_length ? 1 : 0);
  if (r == TARGA_OK) r = targa_encoder_start(e, side, side, TARGA_FORMAT_RGBA);
  const std::size_t row = static_cast<std::size_t>(side) * 4;
  for (int y = 0; y < side && r == TARGA_OK; y += band) {
    r = targa_encoder_write_rows(e, picture.data() + row * static_cast<std::size_t>(y), 0, band);
  }
  if (r == TARGA_OK) r = targa_encoder_finish(e);
  if (r != TARGA_OK) fail(targa_encoder_reason(e));
  targa_encoder_free(e);
}

}  // namespace

int main() {
  const std::vector<std::uint8_t> picture = noisy_picture();
  std::vector<std::uint8_t> copy(picture.size());
  // Room for the file of either kind: the pixels, a packet byte every 128
  // pixels and a row, the header and the trailer.
  std::vector<std::uint8_t> file(picture.size() + picture.size() / 128 + side + 4096);
  struct Case {
    const char* name;
    std::function<void()> run;
    double best_ms = 1e300;
  };
  std::vector<Case> cases = {
      {"floor", [&] { std::memcpy(copy.data(), picture.data(), picture.size()); }},
      {"raw_one_call", [&] { encode(picture, file, side, false); }},
      {"raw_by_row", [&] { encode(picture, file, 1, false); }},
      {"rle_by_row", [&] { encode(picture, file, 1, true); }},
      {"convert_bgra",
       [&] {
         if (targa_convert_rows(TARGA_FORMAT_RGBA, picture.data(), 0, TARGA_FORMAT_BGRA, copy.data(), 0, side, side) !=
             TARGA_OK) {
           fail("the conversion was refused");
         }
       }},
      {"convert_premul",
       [&] {
         if (targa_convert_rows(TARGA_FORMAT_RGBA, picture.data(), 0, TARGA_FORMAT_BGRA_PREMULTIPLIED, copy.data(), 0,
                                side, side) != TARGA_OK) {
           fail("the conversion was refused");
         }
       }},
  };
  for (int run = 0; run < runs; ++run) {
    for (Case& c : cases) {
      const auto start = std::chrono::steady_clock::now();
      c.run();
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      if (took.count() < c.best_ms) c.best_ms = took.count();
    }
  }
  const double floor = cases[0].best_ms;
  std::printf("encoder_bench: %d x %d RGBA, best of %d runs (kernels: TARGA_FORCE_PLAIN=%s)\n", side, side, runs,
              std::getenv("TARGA_FORCE_PLAIN") != nullptr ? std::getenv("TARGA_FORCE_PLAIN") : "unset");
  for (const Case& c : cases) std::printf("  %-15s %8.2f ms  %6.2f x floor\n", c.name, c.best_ms, c.best_ms / floor);
  return 0;
}
