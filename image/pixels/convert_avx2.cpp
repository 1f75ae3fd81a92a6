// The AVX2 row conversions, beside their plain references in
// pixels/convert.cpp.
//
// Each function is compiled for AVX2 by its own target attribute, so the
// build never assumes the build machine's CPU; kernels::best() gives them
// only where the CPU reports AVX2.
//
// A row may end anywhere, and its last byte may be the last of a mapping, so
// no load or store reaches outside the row: each vector loop runs only while
// everything it loads lies inside count * source bytes and everything it
// stores inside count * target bytes, and the plain version converts the
// pixels left over.
#include "pixels/pixels.h"

#if defined(TARGA_PIXELS_AVX2)

#include "avx2.h"


namespace targa::detail::pixels {

namespace {

using avx2::load128;
using avx2::load256;
using avx2::store128;
using avx2::store256;

// A shuffle index that gives a zero byte.
constexpr char z = -128;

// The same 16 bytes in both halves, for shuffles that widen them: a shuffle
// moves bytes only within its 128-bit half.
TARGA_AVX2 inline __m256i load128_twice(const std::uint8_t* at) { return _mm256_broadcastsi128_si256(load128(at)); }
// 16 bytes from each of two places, one in each half.
TARGA_AVX2 inline __m256i load128_pair(const std::uint8_t* low, const std::uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load128(low)), load128(high), 1);
}

TARGA_AVX2 inline __m256i alpha_opaque() { return _mm256_set1_epi32(static_cast<int>(0xFF000000u)); }

// Stores 32 three-byte pixels, 96 bytes, from four vectors of 8 pixels each
// laid out as a shuffle within halves leaves them: each half's 4 pixels in
// its first 12 bytes, 4 bytes unused after them. In 4-byte pieces a vector
// is p0 p1 p2 - p3 p4 p5 -, and the 24 pieces of the four go out in order as
// three vectors of 8.
TARGA_AVX2 inline void store_rgb32(std::uint8_t* to, __m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i a_all = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0);
  const __m256i b_first = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1);
  const __m256i b_rest = _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 0);
  const __m256i c_first = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 4);
  const __m256i c_rest = _mm256_setr_epi32(5, 6, 0, 0, 0, 0, 0, 0);
  const __m256i d_all = _mm256_setr_epi32(0, 0, 0, 1, 2, 4, 5, 6);
  // The blends' masks: the last 2, 4 and 6 pieces from the second vector.
  store256(to, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, a_all),  //
                                  _mm256_permutevar8x32_epi32(b, b_first), 0xC0));
  store256(to + 32, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(b, b_rest),  //
                                       _mm256_permutevar8x32_epi32(c, c_first), 0xF0));
  store256(to + 64, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c, c_rest),  //
                                       _mm256_permutevar8x32_epi32(d, d_all), 0xFC));
}

// 16 bgr555 or bgra5551 words, widened to 16 rgba pixels in two vectors.
// The words are worked on in 16-bit lanes, each making two 16-bit halves of
// its pixel, red and green, blue and alpha, which are then interleaved. The
// interleave works within 128-bit halves, so the words' 8-byte quarters are
// first put in the order 0 2 1 3 for the pixels to come out in order.
//
// A 5-bit v widens to (v << 3) | (v >> 2), which is (v * 33) >> 2, so each
// channel is one multiply of its bits where they lie. Red's v << 10 times
// 0x210 is (v * 33) << 14, whose high 16 bits are the widened red; blue is
// first moved to v << 11, which times 264 is (v * 33) << 14 too. Green's
// v << 5 times 66 is (v * 33) << 6, whose top byte, the 2 bits below it
// masked off, is the widened green, already where rgba puts it.
//
// With bgr_order the same channels come out blue, green, red, alpha.
template <bool with_alpha, bool bgr_order = false>
TARGA_AVX2 inline void rgba_from_555(const std::uint8_t* in, __m256i& first, __m256i& second) {
  const __m256i words = _mm256_permute4x64_epi64(load256(in), 0xD8);
  const __m256i red = _mm256_mulhi_epu16(_mm256_and_si256(words, _mm256_set1_epi16(0x7C00)), _mm256_set1_epi16(0x210));
  const __m256i green = _mm256_and_si256(
      _mm256_mullo_epi16(_mm256_and_si256(words, _mm256_set1_epi16(0x03E0)), _mm256_set1_epi16(66)),
      _mm256_set1_epi16(static_cast<short>(0xFF00)));
  const __m256i blue = _mm256_mulhi_epu16(_mm256_slli_epi16(words, 11), _mm256_set1_epi16(264));
  const __m256i high_byte = _mm256_set1_epi16(static_cast<short>(0xFF00));
  // The top bit, copied across the word by the arithmetic shift, is the
  // alpha: all ones or none.
  const __m256i alpha = with_alpha ? _mm256_and_si256(_mm256_srai_epi16(words, 15), high_byte) : high_byte;
  const __m256i rg = _mm256_or_si256(bgr_order ? blue : red, green);
  const __m256i ba = _mm256_or_si256(bgr_order ? red : blue, alpha);
  first = _mm256_unpacklo_epi16(rg, ba);
  second = _mm256_unpackhi_epi16(rg, ba);
}

template <bool with_alpha, bool bgr_order = false>
TARGA_AVX2 void rgba_from_555_row(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  for (; done + 16 <= count; done += 16) {
    __m256i first, second;
    rgba_from_555<with_alpha, bgr_order>(in + done * 2, first, second);
    store256(out + done * 4, first);
    store256(out + done * 4 + 32, second);
  }
  if constexpr (bgr_order) {
    if constexpr (with_alpha) {
      convert_plain<Source::bgra5551, Target::bgra>(in + done * 2, out + done * 4, count - done);
    } else {
      convert_plain<Source::bgr555, Target::bgra>(in + done * 2, out + done * 4, count - done);
    }
  } else if constexpr (with_alpha) {
    bgra5551_to_rgba_plain(in + done * 2, out + done * 4, count - done);
  } else {
    bgr555_to_rgba_plain(in + done * 2, out + done * 4, count - done);
  }
}

// Grey and a second byte, 8 pixels from the same 16 bytes in both halves;
// `spread` picks each half's 4 pixels, `alpha` is or-ed in, and `tail` is
// the plain version for the pixels left over.
TARGA_AVX2 inline void grey16_to_rgba(const std::uint8_t* in, std::uint8_t* out, std::size_t count, __m256i spread,
                                      __m256i alpha, ConvertRow tail) {
  std::size_t done = 0;
  for (; done + 16 <= count; done += 16) {
    const std::uint8_t* from = in + done * 2;
    std::uint8_t* to = out + done * 4;
    store256(to, _mm256_or_si256(_mm256_shuffle_epi8(load128_twice(from), spread), alpha));
    store256(to + 32, _mm256_or_si256(_mm256_shuffle_epi8(load128_twice(from + 16), spread), alpha));
  }
  tail(in + done * 2, out + done * 4, count - done);
}

// Which bytes of a 32-byte vector of three-byte pixels are red and which
// blue, for a vector that starts 0, 1 or 2 bytes into a pixel.
struct RedBlueMasks {
  std::uint8_t red[3][32];
  std::uint8_t blue[3][32];
};
constexpr RedBlueMasks make_red_blue_masks() {
  RedBlueMasks masks{};
  for (int start = 0; start < 3; ++start) {
    for (int i = 0; i < 32; ++i) {
      const int offset = (start + i) % 3;
      masks.red[start][i] = offset == 0 ? 0xFF : 0;
      masks.blue[start][i] = offset == 2 ? 0xFF : 0;
    }
  }
  return masks;
}
alignas(32) constexpr RedBlueMasks red_blue_masks = make_red_blue_masks();

// One vector of bgr24_to_rgb_avx2: red from 2 bytes ahead, blue from 2
// bytes back, green from where it is.
TARGA_AVX2 inline void swap_red_blue32(const std::uint8_t* from, std::uint8_t* to, __m256i red, __m256i blue) {
  const __m256i with_red = _mm256_blendv_epi8(load256(from), load256(from + 2), red);
  store256(to, _mm256_blendv_epi8(with_red, load256(from - 2), blue));
}

// 8 pixels of bgr24_to_rgba_avx2: each half loads 16 bytes that start with
// 4 whole pixels, the second half 12 bytes on, and spreads them to 16.
TARGA_AVX2 inline __m256i bgr24_spread8(const std::uint8_t* from, __m256i spread, __m256i alpha) {
  return _mm256_or_si256(_mm256_shuffle_epi8(load128_pair(from, from + 12), spread), alpha);
}
TARGA_AVX2 inline void bgr24_to_rgba8(const std::uint8_t* from, std::uint8_t* to, __m256i spread, __m256i alpha) {
  store256(to, bgr24_spread8(from, spread, alpha));
}

// 8 pixels of blue, green, red, alpha in 32-bit lanes to their luma, one a
// lane, as luma() computes it. Blue with red and green with alpha are
// 16-bit pairs for the multiply-adds; green's weight 38470 does not fit a
// signed 16-bit one, so green is weighed 38470 - 65536 and g << 16 added.
TARGA_AVX2 inline __m256i luma8(__m256i bgra) {
  const __m256i low_bytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i blue_red = _mm256_and_si256(bgra, low_bytes);
  const __m256i green_alpha = _mm256_and_si256(_mm256_srli_epi32(bgra, 8), low_bytes);
  const __m256i green = _mm256_and_si256(green_alpha, _mm256_set1_epi32(0xFF));
  __m256i sum = _mm256_madd_epi16(blue_red, _mm256_set1_epi32((19595 << 16) | 7471));
  sum = _mm256_add_epi32(sum, _mm256_madd_epi16(green_alpha, _mm256_set1_epi32(38470)));
  sum = _mm256_add_epi32(sum, _mm256_slli_epi32(green, 16));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(0x8000)), 16);
}

// Four vectors of 8 lumas, one a 32-bit lane, stored as 32 bytes. The packs
// work within halves and leave 4-byte groups in the order 0 4 1 5 2 6 3 7
// of where they belong, which the permute undoes.
TARGA_AVX2 inline void store_luma32(std::uint8_t* to, __m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
  store256(to, _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// Two vectors of 8 pixels, luma in the low byte of each lane and alpha in
// the next, stored as 32 bytes of grey, alpha.
TARGA_AVX2 inline void store_luma_alpha16(std::uint8_t* to, __m256i a, __m256i b) {
  store256(to, _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8));
}

// The alpha of 8 blue, green, red, alpha lanes moved to bits 8 to 15.
TARGA_AVX2 inline __m256i alpha_above_luma(__m256i bgra) {
  return _mm256_and_si256(_mm256_srli_epi32(bgra, 16), _mm256_set1_epi32(0xFF00));
}

}  // namespace

TARGA_AVX2 void grey8_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i spread_low = _mm256_setr_epi8(0, 0, 0, z, 1, 1, 1, z, 2, 2, 2, z, 3, 3, 3, z,  //
                                              4, 4, 4, z, 5, 5, 5, z, 6, 6, 6, z, 7, 7, 7, z);
  const __m256i spread_high = _mm256_setr_epi8(8, 8, 8, z, 9, 9, 9, z, 10, 10, 10, z, 11, 11, 11, z,  //
                                               12, 12, 12, z, 13, 13, 13, z, 14, 14, 14, z, 15, 15, 15, z);
  const __m256i alpha = alpha_opaque();
  std::size_t done = 0;
  for (; done + 32 <= count; done += 32) {
    const std::uint8_t* from = in + done;
    std::uint8_t* to = out + done * 4;
    const __m256i first = load128_twice(from);
    const __m256i second = load128_twice(from + 16);
    store256(to, _mm256_or_si256(_mm256_shuffle_epi8(first, spread_low), alpha));
    store256(to + 32, _mm256_or_si256(_mm256_shuffle_epi8(first, spread_high), alpha));
    store256(to + 64, _mm256_or_si256(_mm256_shuffle_epi8(second, spread_low), alpha));
    store256(to + 96, _mm256_or_si256(_mm256_shuffle_epi8(second, spread_high), alpha));
  }
  grey8_to_rgba_plain(in + done, out + done * 4, count - done);
}

TARGA_AVX2 void grey_alpha16_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6, 6, 6, 7,  //
                                          8, 8, 8, 9, 10, 10, 10, 11, 12, 12, 12, 13, 14, 14, 14, 15);
  grey16_to_rgba(in, out, count, spread, _mm256_setzero_si256(), grey_alpha16_to_rgba_plain);
}

TARGA_AVX2 void grey_x16_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, z, 2, 2, 2, z, 4, 4, 4, z, 6, 6, 6, z,  //
                                          8, 8, 8, z, 10, 10, 10, z, 12, 12, 12, z, 14, 14, 14, z);
  grey16_to_rgba(in, out, count, spread, alpha_opaque(), grey_x16_to_rgba_plain);
}

// The grey bytes of 32 pixels, the low bytes of their words, packed into
// one vector. The pack works within halves, giving quarters in the order
// 0 2 1 3, which the permute puts back.
TARGA_AVX2 void grey_x16_to_grey_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i low_byte = _mm256_set1_epi16(0x00FF);
  std::size_t done = 0;
  for (; done + 32 <= count; done += 32) {
    const std::uint8_t* from = in + done * 2;
    const __m256i first = _mm256_and_si256(load256(from), low_byte);
    const __m256i second = _mm256_and_si256(load256(from + 32), low_byte);
    store256(out + done, _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8));
  }
  grey_x16_to_grey_plain(in + done * 2, out + done, count - done);
}

TARGA_AVX2 void bgr555_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  rgba_from_555_row<false>(in, out, count);
}

TARGA_AVX2 void bgra5551_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  rgba_from_555_row<true>(in, out, count);
}

// As to rgba, 32 pixels at a time, whose alpha bytes are then dropped.
TARGA_AVX2 void bgr555_to_rgb_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i drop_alpha = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, z, z, z, z,  //
                                              0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, z, z, z, z);
  std::size_t done = 0;
  for (; done + 32 <= count; done += 32) {
    __m256i a, b, c, d;
    rgba_from_555<false>(in + done * 2, a, b);
    rgba_from_555<false>(in + done * 2 + 32, c, d);
    store_rgb32(out + done * 3, _mm256_shuffle_epi8(a, drop_alpha), _mm256_shuffle_epi8(b, drop_alpha),
                _mm256_shuffle_epi8(c, drop_alpha), _mm256_shuffle_epi8(d, drop_alpha));
  }
  bgr555_to_rgb_plain(in + done * 2, out + done * 3, count - done);
}

// Every byte of a three-byte row stays where it is or moves by two: red and
// blue trade places, green stays. So each 32-byte output vector is a blend
// of three loads, from 2 bytes ahead (for the red), from where it goes (the
// green) and from 2 bytes back (the blue), chosen by byte with masks that
// depend on where the vector starts within a pixel. 96 bytes, 32 pixels, are
// made at a time, whose three vectors start 0, 2 and 1 bytes into a pixel.
// The loads reach 2 bytes before and after the 96, so the loop starts at
// the second pixel and stops while 98 bytes are left.
TARGA_AVX2 void bgr24_to_rgb_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  if (count == 0) return;
  const __m256i red0 = load256(red_blue_masks.red[0]), blue0 = load256(red_blue_masks.blue[0]);
  const __m256i red1 = load256(red_blue_masks.red[1]), blue1 = load256(red_blue_masks.blue[1]);
  const __m256i red2 = load256(red_blue_masks.red[2]), blue2 = load256(red_blue_masks.blue[2]);
  bgr24_to_rgb_plain(in, out, 1);
  std::size_t done = 1;
  for (; (count - done) * 3 >= 96 + 2; done += 32) {
    const std::uint8_t* from = in + done * 3;
    std::uint8_t* to = out + done * 3;
    swap_red_blue32(from, to, red0, blue0);
    swap_red_blue32(from + 32, to + 32, red2, blue2);
    swap_red_blue32(from + 64, to + 64, red1, blue1);
  }
  bgr24_to_rgb_plain(in + done * 3, out + done * 3, count - done);
}

namespace {

// 24-bit pixels spread to 32 with opaque alpha, `spread` placing each
// pixel's three bytes: 8 pixels a vector (bgr24_to_rgba8), 32 a step while
// there are enough. The second half's load reaches 4 bytes past the 8
// pixels' 24, so a vector is made only while 28 bytes are left from its
// start. Returns the pixels made, for the plain kernel to finish.
TARGA_AVX2 std::size_t spread_bgr24_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
                                         const __m256i spread) {
  const __m256i alpha = alpha_opaque();
  std::size_t done = 0;
  for (; (count - done) * 3 >= 72 + 28; done += 32) {
    const std::uint8_t* from = in + done * 3;
    std::uint8_t* to = out + done * 4;
    bgr24_to_rgba8(from, to, spread, alpha);
    bgr24_to_rgba8(from + 24, to + 32, spread, alpha);
    bgr24_to_rgba8(from + 48, to + 64, spread, alpha);
    bgr24_to_rgba8(from + 72, to + 96, spread, alpha);
  }
  for (; (count - done) * 3 >= 28; done += 8) bgr24_to_rgba8(in + done * 3, out + done * 4, spread, alpha);
  return done;
}

}  // namespace

TARGA_AVX2 void bgr24_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i spread = _mm256_setr_epi8(2, 1, 0, z, 5, 4, 3, z, 8, 7, 6, z, 11, 10, 9, z,  //
                                          2, 1, 0, z, 5, 4, 3, z, 8, 7, 6, z, 11, 10, 9, z);
  const std::size_t done = spread_bgr24_avx2(in, out, count, spread);
  bgr24_to_rgba_plain(in + done * 3, out + done * 4, count - done);
}

TARGA_AVX2 void bgra32_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  std::size_t done = 0;
  for (; done + 16 <= count; done += 16) {
    const std::uint8_t* from = in + done * 4;
    std::uint8_t* to = out + done * 4;
    store256(to, _mm256_shuffle_epi8(load256(from), order));
    store256(to + 32, _mm256_shuffle_epi8(load256(from + 32), order));
  }
  bgra32_to_rgba_plain(in + done * 4, out + done * 4, count - done);
}

TARGA_AVX2 void bgrx32_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, z, 6, 5, 4, z, 10, 9, 8, z, 14, 13, 12, z,  //
                                         2, 1, 0, z, 6, 5, 4, z, 10, 9, 8, z, 14, 13, 12, z);
  const __m256i alpha = alpha_opaque();
  std::size_t done = 0;
  for (; done + 16 <= count; done += 16) {
    const std::uint8_t* from = in + done * 4;
    std::uint8_t* to = out + done * 4;
    store256(to, _mm256_or_si256(_mm256_shuffle_epi8(load256(from), order), alpha));
    store256(to + 32, _mm256_or_si256(_mm256_shuffle_epi8(load256(from + 32), order), alpha));
  }
  bgrx32_to_rgba_plain(in + done * 4, out + done * 4, count - done);
}

// 32 pixels at a time: each vector of 8 has its halves' 4 pixels moved to
// their first 12 bytes, red first, and the four go out as three.
TARGA_AVX2 void bgrx32_to_rgb_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, z, z, z, z,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, z, z, z, z);
  std::size_t done = 0;
  for (; done + 32 <= count; done += 32) {
    const std::uint8_t* from = in + done * 4;
    store_rgb32(out + done * 3, _mm256_shuffle_epi8(load256(from), order),
                _mm256_shuffle_epi8(load256(from + 32), order), _mm256_shuffle_epi8(load256(from + 64), order),
                _mm256_shuffle_epi8(load256(from + 96), order));
  }
  bgrx32_to_rgb_plain(in + done * 4, out + done * 3, count - done);
}

// Grey to three bytes a pixel, 32 at a time: each half of a vector spreads
// 4 greys of the 16 loaded into its first 12 bytes, as store_rgb32 takes
// them.
TARGA_AVX2 void grey8_to_rgb_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i first8 = _mm256_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, z, z, z, z,  //
                                          4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, z, z, z, z);
  const __m256i second8 = _mm256_setr_epi8(8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, z, z, z, z,  //
                                           12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15, z, z, z, z);
  std::size_t done = 0;
  for (; done + 32 <= count; done += 32) {
    const __m256i a = load128_twice(in + done), b = load128_twice(in + done + 16);
    store_rgb32(out + done * 3, _mm256_shuffle_epi8(a, first8), _mm256_shuffle_epi8(a, second8),
                _mm256_shuffle_epi8(b, first8), _mm256_shuffle_epi8(b, second8));
  }
  convert_plain<Source::grey8, Target::rgb>(in + done, out + done * 3, count - done);
}

// The same from the grey bytes of two-byte pixels (grey_x16 and
// grey_alpha16 alike: the second byte is dropped).
TARGA_AVX2 void grey16_to_rgb_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 2, 2, 2, 4, 4, 4, 6, 6, 6, z, z, z, z,  //
                                          8, 8, 8, 10, 10, 10, 12, 12, 12, 14, 14, 14, z, z, z, z);
  std::size_t done = 0;
  for (; done + 32 <= count; done += 32) {
    const std::uint8_t* from = in + done * 2;
    store_rgb32(out + done * 3, _mm256_shuffle_epi8(load128_twice(from), spread),
                _mm256_shuffle_epi8(load128_twice(from + 16), spread),
                _mm256_shuffle_epi8(load128_twice(from + 32), spread),
                _mm256_shuffle_epi8(load128_twice(from + 48), spread));
  }
  convert_plain<Source::grey_x16, Target::rgb>(in + done * 2, out + done * 3, count - done);
}

// 32 greys interleaved with 255. The interleave works within halves, so the
// greys' 8-byte quarters are first put in the order 0 2 1 3.
TARGA_AVX2 void grey8_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xFF));
  std::size_t done = 0;
  for (; done + 32 <= count; done += 32) {
    const __m256i grey = _mm256_permute4x64_epi64(load256(in + done), 0xD8);
    store256(out + done * 2, _mm256_unpacklo_epi8(grey, opaque));
    store256(out + done * 2 + 32, _mm256_unpackhi_epi8(grey, opaque));
  }
  convert_plain<Source::grey8, Target::grey_alpha>(in + done, out + done * 2, count - done);
}

TARGA_AVX2 void grey_x16_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i opaque = _mm256_set1_epi16(static_cast<short>(0xFF00));
  std::size_t done = 0;
  for (; done + 16 <= count; done += 16) store256(out + done * 2, _mm256_or_si256(load256(in + done * 2), opaque));
  convert_plain<Source::grey_x16, Target::grey_alpha>(in + done * 2, out + done * 2, count - done);
}

TARGA_AVX2 void bgr555_to_bgra_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  rgba_from_555_row<false, true>(in, out, count);
}

TARGA_AVX2 void bgra5551_to_bgra_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  rgba_from_555_row<true, true>(in, out, count);
}

TARGA_AVX2 void bgr555_to_bgr_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i drop_alpha = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, z, z, z, z,  //
                                              0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, z, z, z, z);
  std::size_t done = 0;
  for (; done + 32 <= count; done += 32) {
    __m256i a, b, c, d;
    rgba_from_555<false, true>(in + done * 2, a, b);
    rgba_from_555<false, true>(in + done * 2 + 32, c, d);
    store_rgb32(out + done * 3, _mm256_shuffle_epi8(a, drop_alpha), _mm256_shuffle_epi8(b, drop_alpha),
                _mm256_shuffle_epi8(c, drop_alpha), _mm256_shuffle_epi8(d, drop_alpha));
  }
  convert_plain<Source::bgr555, Target::bgr>(in + done * 2, out + done * 3, count - done);
}

// As bgr24_to_rgba_avx2, the bytes kept in their order.
TARGA_AVX2 void bgr24_to_bgra_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z,  //
                                          0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z);
  const std::size_t done = spread_bgr24_avx2(in, out, count, spread);
  convert_plain<Source::bgr24, Target::bgra>(in + done * 3, out + done * 4, count - done);
}

TARGA_AVX2 void bgrx32_to_bgra_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i alpha = alpha_opaque();
  std::size_t done = 0;
  for (; done + 16 <= count; done += 16) {
    store256(out + done * 4, _mm256_or_si256(load256(in + done * 4), alpha));
    store256(out + done * 4 + 32, _mm256_or_si256(load256(in + done * 4 + 32), alpha));
  }
  convert_plain<Source::bgrx32, Target::bgra>(in + done * 4, out + done * 4, count - done);
}

TARGA_AVX2 void bgrx32_to_bgr_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i order = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, z, z, z, z,  //
                                         0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, z, z, z, z);
  std::size_t done = 0;
  for (; done + 32 <= count; done += 32) {
    const std::uint8_t* from = in + done * 4;
    store_rgb32(out + done * 3, _mm256_shuffle_epi8(load256(from), order),
                _mm256_shuffle_epi8(load256(from + 32), order), _mm256_shuffle_epi8(load256(from + 64), order),
                _mm256_shuffle_epi8(load256(from + 96), order));
  }
  convert_plain<Source::bgrx32, Target::bgr>(in + done * 4, out + done * 3, count - done);
}

TARGA_AVX2 void bgra32_to_grey_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  for (; done + 32 <= count; done += 32) {
    const std::uint8_t* from = in + done * 4;
    store_luma32(out + done, luma8(load256(from)), luma8(load256(from + 32)), luma8(load256(from + 64)),
                 luma8(load256(from + 96)));
  }
  convert_plain<Source::bgra32, Target::grey>(in + done * 4, out + done, count - done);
}

TARGA_AVX2 void bgra32_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  for (; done + 16 <= count; done += 16) {
    const __m256i a = load256(in + done * 4), b = load256(in + done * 4 + 32);
    store_luma_alpha16(out + done * 2, _mm256_or_si256(luma8(a), alpha_above_luma(a)),
                       _mm256_or_si256(luma8(b), alpha_above_luma(b)));
  }
  convert_plain<Source::bgra32, Target::grey_alpha>(in + done * 4, out + done * 2, count - done);
}

TARGA_AVX2 void bgrx32_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i opaque = _mm256_set1_epi32(0xFF00);
  std::size_t done = 0;
  for (; done + 16 <= count; done += 16) {
    store_luma_alpha16(out + done * 2, _mm256_or_si256(luma8(load256(in + done * 4)), opaque),
                       _mm256_or_si256(luma8(load256(in + done * 4 + 32)), opaque));
  }
  convert_plain<Source::bgrx32, Target::grey_alpha>(in + done * 4, out + done * 2, count - done);
}

// Three-byte pixels spread to four in registers, as bgr24_to_bgra_avx2
// does, with the same reach of 28 bytes from each vector's start.
TARGA_AVX2 void bgr24_to_grey_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z,  //
                                          0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z);
  const __m256i none = _mm256_setzero_si256();
  std::size_t done = 0;
  for (; (count - done) * 3 >= 72 + 28; done += 32) {
    const std::uint8_t* from = in + done * 3;
    store_luma32(out + done, luma8(bgr24_spread8(from, spread, none)), luma8(bgr24_spread8(from + 24, spread, none)),
                 luma8(bgr24_spread8(from + 48, spread, none)), luma8(bgr24_spread8(from + 72, spread, none)));
  }
  convert_plain<Source::bgr24, Target::grey>(in + done * 3, out + done, count - done);
}

TARGA_AVX2 void bgr24_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z,  //
                                          0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z);
  const __m256i none = _mm256_setzero_si256();
  const __m256i opaque = _mm256_set1_epi32(0xFF00);
  std::size_t done = 0;
  for (; (count - done) * 3 >= 24 + 28; done += 16) {
    const std::uint8_t* from = in + done * 3;
    store_luma_alpha16(out + done * 2, _mm256_or_si256(luma8(bgr24_spread8(from, spread, none)), opaque),
                       _mm256_or_si256(luma8(bgr24_spread8(from + 24, spread, none)), opaque));
  }
  convert_plain<Source::bgr24, Target::grey_alpha>(in + done * 3, out + done * 2, count - done);
}

// 5-bit channels widened in blue, green, red, alpha order, then weighed.
TARGA_AVX2 void bgr555_to_grey_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  for (; done + 32 <= count; done += 32) {
    __m256i a, b, c, d;
    rgba_from_555<false, true>(in + done * 2, a, b);
    rgba_from_555<false, true>(in + done * 2 + 32, c, d);
    store_luma32(out + done, luma8(a), luma8(b), luma8(c), luma8(d));
  }
  convert_plain<Source::bgr555, Target::grey>(in + done * 2, out + done, count - done);
}

template <bool with_alpha>
TARGA_AVX2 void grey_alpha_from_555_row(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  for (; done + 16 <= count; done += 16) {
    __m256i a, b;
    rgba_from_555<with_alpha, true>(in + done * 2, a, b);
    store_luma_alpha16(out + done * 2, _mm256_or_si256(luma8(a), alpha_above_luma(a)),
                       _mm256_or_si256(luma8(b), alpha_above_luma(b)));
  }
  if constexpr (with_alpha) {
    convert_plain<Source::bgra5551, Target::grey_alpha>(in + done * 2, out + done * 2, count - done);
  } else {
    convert_plain<Source::bgr555, Target::grey_alpha>(in + done * 2, out + done * 2, count - done);
  }
}

TARGA_AVX2 void bgr555_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  grey_alpha_from_555_row<false>(in, out, count);
}

TARGA_AVX2 void bgra5551_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  grey_alpha_from_555_row<true>(in, out, count);
}

}  // namespace targa::detail::pixels

#endif
