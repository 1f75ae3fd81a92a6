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

// 32 bgr555 or bgra5551 words widened to 32 four-byte pixels in two
// vectors, by the multiplies that rgba_from_555 in convert_avx2.cpp uses
// (see there). The unpacks work within 128-bit lanes, so the words' 8-byte
// quarters are first put in the order 0 4 1 5 2 6 3 7, for lane k of the
// two results to be pixels 4k to 4k + 3 and 16 + 4k to 16 + 4k + 3.
template <bool with_alpha, bool bgr_order>
TARGA_AVX512 inline void four_bytes_from_555(const std::uint8_t* in, __m512i& first, __m512i& second) {
  const __m512i quarters = _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7);
  const __m512i words = _mm512_maskz_permutexvar_epi64(0xFF, quarters, _mm512_loadu_si512(in));
  const __m512i red = _mm512_mulhi_epu16(_mm512_and_si512(words, _mm512_set1_epi16(0x7C00)), _mm512_set1_epi16(0x210));
  const __m512i green = _mm512_and_si512(
      _mm512_mullo_epi16(_mm512_and_si512(words, _mm512_set1_epi16(0x03E0)), _mm512_set1_epi16(66)),
      _mm512_set1_epi16(static_cast<short>(0xFF00)));
  const __m512i blue = _mm512_mulhi_epu16(_mm512_slli_epi16(words, 11), _mm512_set1_epi16(264));
  const __m512i high_byte = _mm512_set1_epi16(static_cast<short>(0xFF00));
  const __m512i alpha = with_alpha ? _mm512_and_si512(_mm512_srai_epi16(words, 15), high_byte) : high_byte;
  const __m512i rg = _mm512_or_si512(bgr_order ? blue : red, green);
  const __m512i ba = _mm512_or_si512(bgr_order ? red : blue, alpha);
  first = _mm512_unpacklo_epi16(rg, ba);
  second = _mm512_unpackhi_epi16(rg, ba);
}

template <bool with_alpha, bool bgr_order>
TARGA_AVX512 void four_bytes_from_555_row(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  for (; done + 32 <= count; done += 32) {
    __m512i first, second;
    four_bytes_from_555<with_alpha, bgr_order>(in + done * 2, first, second);
    _mm512_storeu_si512(out + done * 4, first);
    _mm512_storeu_si512(out + done * 4 + 64, second);
  }
  constexpr Source source = with_alpha ? Source::bgra5551 : Source::bgr555;
  convert_plain<source, bgr_order ? Target::bgra : Target::rgba>(in + done * 2, out + done * 4, count - done);
}

}  // namespace

TARGA_AVX512 void bgr555_to_rgba_avx512(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  four_bytes_from_555_row<false, false>(in, out, count);
}
TARGA_AVX512 void bgra5551_to_rgba_avx512(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  four_bytes_from_555_row<true, false>(in, out, count);
}
TARGA_AVX512 void bgr555_to_bgra_avx512(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  four_bytes_from_555_row<false, true>(in, out, count);
}
TARGA_AVX512 void bgra5551_to_bgra_avx512(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  four_bytes_from_555_row<true, true>(in, out, count);
}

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

// Red and blue exchanged in three-byte pixels: 21 pixels, 63 bytes, one
// byte permute of the 64 loaded. The 64th byte is stored as it was loaded,
// so that a store reaching one byte into the next stretch writes back what
// is there, in place too; the last stretch of fewer than 22 pixels goes
// through masked loads and stores of its own bytes only.
TARGA_AVX512 void bgr24_to_rgb_avx512(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  alignas(64) std::uint8_t order_bytes[64];
  for (int j = 0; j < 63; ++j) order_bytes[j] = static_cast<std::uint8_t>(j / 3 * 3 + 2 - j % 3);
  order_bytes[63] = 63;
  const __m512i order = _mm512_load_si512(order_bytes);
  std::size_t done = 0;
  for (; count - done >= 22; done += 21) {
    const __m512i loaded = _mm512_loadu_si512(in + done * 3);
    _mm512_storeu_si512(out + done * 3, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, loaded));
  }
  if (done < count) {
    const __mmask64 bytes = (__mmask64{1} << ((count - done) * 3)) - 1;
    const __m512i loaded = _mm512_maskz_loadu_epi8(bytes, in + done * 3);
    _mm512_mask_storeu_epi8(out + done * 3, bytes, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, loaded));
  }
}

}  // namespace targa::detail::pixels

#endif
