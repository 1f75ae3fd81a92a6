// The one choice of kernels: the CPU is asked once whether it runs AVX2,
// and AVX-512 with its byte and byte-permute instructions (BW and VBMI),
// and TARGA_FORCE_PLAIN and TARGA_FORCE_AVX2 are read once, for the packets
// and the pixels together.
#include "kernels.h"

#include <cstdlib>
#include <cstring>

namespace targa::detail {

namespace {

#if defined(TARGA_PACKETS_AVX2) && defined(TARGA_PIXELS_AVX2)
#define TARGA_KERNELS_AVX2 1
bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool cpu_has_avx512_vbmi() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}
#endif

struct Available {
  Kernels sets[3];
  std::size_t count = 0;
  Available() {
    sets[count++] = Kernels{"plain", packets::decode_rle_plain, packets::decode_rle_into_plain, pixels::plain_table};
#if defined(TARGA_KERNELS_AVX2)
    // The AVX-512 set keeps the AVX2 decoders and conversions where it has
    // none of its own, so it is offered only beside the AVX2 one.
    if (cpu_has_avx2()) {
      sets[count++] = Kernels{"avx2", packets::decode_rle_avx2, packets::decode_rle_into_avx2, pixels::avx2_table};
      if (cpu_has_avx512_vbmi()) {
        sets[count++] =
            Kernels{"avx512", packets::decode_rle_avx2, packets::decode_rle_into_avx512, pixels::avx512_table};
      }
    }
#endif
  }
};

const Available& available() {
  static const Available sets;
  return sets;
}

// TARGA_FORCE_PLAIN=1 in the environment makes every read and write use the
// plain kernels, whatever the CPU offers: for comparing results or timings,
// and for ruling the vector code out when something looks wrong. Any other
// value, 0 included, leaves the choice to the CPU. TARGA_FORCE_AVX2=1 does
// the same for the AVX2 set.
bool forced(const char* variable) {
  const char* setting = std::getenv(variable);
  return setting != nullptr && std::strcmp(setting, "1") == 0;
}

}  // namespace

const Kernels& best_kernels() {
  static const Kernels& chosen = []() -> const Kernels& {
    const Available& sets = available();
    if (forced(force_plain_variable)) return sets.sets[0];
    if (forced(force_avx2_variable)) {
      for (std::size_t i = 0; i < sets.count; ++i) {
        if (std::strcmp(sets.sets[i].name, "avx2") == 0) return sets.sets[i];
      }
    }
    return sets.sets[sets.count - 1];
  }();
  return chosen;
}

const Kernels* all_kernels(std::size_t& count) {
  count = available().count;
  return available().sets;
}

}  // namespace targa::detail
