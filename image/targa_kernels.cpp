// The plain C++ pixel kernels, the reference for the vector ones, and the
// choice of the set to use, made once from what the CPU reports.
#include "targa_kernels.h"

#include "targa_packets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace targa::detail::kernels {

RleProgress decode_rle_plain(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size, std::uint8_t* out,
                             std::size_t out_size, std::size_t pixel_bytes, bool swap_red_blue, bool cut_last) {
  // Pixels of fewer than 3 bytes have no third byte to exchange.
  const bool swap = swap_red_blue && pixel_bytes >= 3;
  std::size_t out_pos = 0;
  if (in_pos > in_size) return {in_pos, 0};
  PacketReader packets(in, in_size, in_pos, pixel_bytes);
  Packet packet;
  while (out_pos < out_size) {
    const std::size_t start = packets.position();
    if (!packets.next(packet)) break;
    const std::size_t packet_bytes = packet.count * pixel_bytes;
    if (!cut_last && packet_bytes > out_size - out_pos) {
      in_pos = start;
      break;
    }
    // A last packet that reaches past the output is cut at its end.
    const std::size_t bytes = std::min(packet_bytes, out_size - out_pos);
    std::uint8_t* to = out + out_pos;
    const std::uint8_t* from = in + packet.data;
    if (packet.run) {
      if (pixel_bytes == 1) {
        std::memset(to, from[0], bytes);
      } else {
        // The first pixel is written from the file, then what is written so
        // far is copied on after itself, doubling it each time: a few copies
        // a run instead of one per pixel.
        std::size_t done = std::min(pixel_bytes, bytes);
        std::memcpy(to, from, done);
        if (swap && done == pixel_bytes) std::swap(to[0], to[2]);
        while (done < bytes) {
          const std::size_t more = std::min(done, bytes - done);
          std::memcpy(to + done, to, more);
          done += more;
        }
      }
    } else {
      std::memcpy(to, from, bytes);
      if (swap) swap_red_blue_plain(to, bytes / pixel_bytes, pixel_bytes);
    }
    out_pos += bytes;
    in_pos = packets.position();
  }
  return {in_pos, out_pos};
}

void swap_red_blue_plain(std::uint8_t* pixels, std::size_t count, std::size_t pixel_bytes) {
  for (std::uint8_t* end = pixels + count * pixel_bytes; pixels != end; pixels += pixel_bytes) {
    std::swap(pixels[0], pixels[2]);
  }
}

namespace {

constexpr Kernels plain{"plain", decode_rle_plain, swap_red_blue_plain};

#if defined(TARGA_KERNELS_AVX2)
constexpr Kernels avx2{"avx2", decode_rle_avx2, swap_red_blue_avx2};

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

struct Available {
  Kernels sets[2];
  std::size_t count = 0;
  Available() {
    sets[count++] = plain;
#if defined(TARGA_KERNELS_AVX2)
    if (cpu_has_avx2()) sets[count++] = avx2;
#endif
  }
};

const Available& available() {
  static const Available sets;
  return sets;
}

// TARGA_FORCE_PLAIN=1 in the environment makes every load use the plain
// kernels, whatever the CPU offers: for comparing results or timings, and
// for ruling the vector code out when something looks wrong.
bool plain_forced() {
  const char* setting = std::getenv(force_plain_variable);
  return setting != nullptr && std::strcmp(setting, "1") == 0;
}

}  // namespace

const Kernels& best() {
  static const Kernels& chosen = []() -> const Kernels& {
    const Available& sets = available();
    return plain_forced() ? sets.sets[0] : sets.sets[sets.count - 1];
  }();
  return chosen;
}

const Kernels* all(std::size_t& count) {
  count = available().count;
  return available().sets;
}

}  // namespace targa::detail::kernels
