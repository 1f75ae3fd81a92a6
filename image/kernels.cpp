// The one choice of kernels: the CPU is asked once whether it runs AVX2, and
// TARGA_FORCE_PLAIN is read once, for the packets and the pixels together.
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
#endif

struct Available {
  Kernels sets[2];
  std::size_t count = 0;
  Available() {
    sets[count++] = Kernels{"plain", packets::decode_rle_plain, pixels::plain_table};
#if defined(TARGA_KERNELS_AVX2)
    if (cpu_has_avx2()) sets[count++] = Kernels{"avx2", packets::decode_rle_avx2, pixels::avx2_table};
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
// value, 0 included, leaves the choice to the CPU.
bool plain_forced() {
  const char* setting = std::getenv(force_plain_variable);
  return setting != nullptr && std::strcmp(setting, "1") == 0;
}

}  // namespace

const Kernels& best_kernels() {
  static const Kernels& chosen = []() -> const Kernels& {
    const Available& sets = available();
    return plain_forced() ? sets.sets[0] : sets.sets[sets.count - 1];
  }();
  return chosen;
}

const Kernels* all_kernels(std::size_t& count) {
  count = available().count;
  return available().sets;
}

}  // namespace targa::detail
