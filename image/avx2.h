// Unaligned 16- and 32-byte loads and stores for the AVX2 kernels, each
// compiled for AVX2 by its own target attribute, so that the build never
// assumes the build machine's CPU. Only for x86-64 with GCC or clang, and
// only to be called where the CPU has AVX2 (kernels.h chooses).
#pragma once

#include <immintrin.h>

#include <cstdint>

#define TARGA_AVX2 __attribute__((target("avx2")))

namespace targa::detail::avx2 {

TARGA_AVX2 inline __m128i load128(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
TARGA_AVX2 inline __m256i load256(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
TARGA_AVX2 inline void store128(std::uint8_t* at, __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}
TARGA_AVX2 inline void store256(std::uint8_t* at, __m256i value) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), value);
}

}  // namespace targa::detail::avx2
