// The AVX-512 row kernels, beside their plain references in
// pixels/convert.cpp.
//
// Each function is compiled for AVX-512 BW and VBMI by its own target
// attribute, so the build never assumes the build machine's CPU;
// kernels.cpp gives them only where the CPU reports both.
#include "pixels/pixels.h"

#if defined(TARGA_PIXELS_AVX2)

#include <immintrin.h>

#define TARGA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace targa::detail::pixels {

namespace {

// _mm512_shuffle_i64x2 with every lane kept: GCC 12's own version starts
// from an "undefined" vector that -Wmaybe-uninitialized then reports.
template <int order>
TARGA_AVX512 inline __m512i lanes(__m512i a, __m512i b) {
  return _mm512_maskz_shuffle_i64x2(0xFF, a, b, order);
}

}  // namespace

// 64 indices at a time. Each channel is one plane of 256 bytes, held in
// four registers; vpermi2b looks 64 indices up in 128 bytes at once (the
// index's bit 6 picks the register), so two of them cover the plane's two
// halves and the index's top bit picks between their results. The four
// channels of 64 pixels are then interleaved into 256 bytes: the unpacks
// work within 128-bit lanes, leaving lane k of the four results the
// pixels 16k to 16k + 15 in four pieces, which two rounds of lane
// shuffles bring together. The tail is looked up from the planes one
// pixel at a time.
TARGA_AVX512 void map8_planes4_avx512(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                                      const std::uint8_t* planes) {
  __m512i plane[4][4];
  for (int c = 0; c < 4; ++c) {
    for (int q = 0; q < 4; ++q) plane[c][q] = _mm512_loadu_si512(planes + c * 256 + q * 64);
  }
  std::size_t done = 0;
  for (; done + 64 <= count; done += 64) {
    const __m512i index = _mm512_loadu_si512(in + done);
    const __mmask64 upper = _mm512_movepi8_mask(index);
    __m512i channel[4];
    for (int c = 0; c < 4; ++c) {
      const __m512i low = _mm512_permutex2var_epi8(plane[c][0], index, plane[c][1]);
      const __m512i high = _mm512_permutex2var_epi8(plane[c][2], index, plane[c][3]);
      channel[c] = _mm512_mask_blend_epi8(upper, low, high);
    }
    const __m512i rg_low = _mm512_unpacklo_epi8(channel[0], channel[1]);
    const __m512i rg_high = _mm512_unpackhi_epi8(channel[0], channel[1]);
    const __m512i ba_low = _mm512_unpacklo_epi8(channel[2], channel[3]);
    const __m512i ba_high = _mm512_unpackhi_epi8(channel[2], channel[3]);
    // Lane k of q0 to q3: pixels 16k + 0 to 3, 4 to 7, 8 to 11, 12 to 15.
    const __m512i q0 = _mm512_unpacklo_epi16(rg_low, ba_low);
    const __m512i q1 = _mm512_unpackhi_epi16(rg_low, ba_low);
    const __m512i q2 = _mm512_unpacklo_epi16(rg_high, ba_high);
    const __m512i q3 = _mm512_unpackhi_epi16(rg_high, ba_high);
    // Lanes 0 and 1 of q0 and q1, and of q2 and q3; then lanes 2 and 3.
    const __m512i t0 = lanes<0x44>(q0, q1);
    const __m512i t1 = lanes<0x44>(q2, q3);
    const __m512i t2 = lanes<0xEE>(q0, q1);
    const __m512i t3 = lanes<0xEE>(q2, q3);
    std::uint8_t* to = out + done * 4;
    _mm512_storeu_si512(to, lanes<0x88>(t0, t1));
    _mm512_storeu_si512(to + 64, lanes<0xDD>(t0, t1));
    _mm512_storeu_si512(to + 128, lanes<0x88>(t2, t3));
    _mm512_storeu_si512(to + 192, lanes<0xDD>(t2, t3));
  }
  for (; done < count; ++done) {
    const std::size_t index = in[done];
    for (std::size_t c = 0; c < 4; ++c) out[done * 4 + c] = planes[c * 256 + index];
  }
}

}  // namespace targa::detail::pixels

#endif
