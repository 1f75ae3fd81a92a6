// The AVX-512 run-length decoder into an output format, beside the AVX2
// one in decode_avx2.cpp and the plain reference in decode.cpp.
//
// Compiled for AVX-512 BW and VBMI by its own target attribute, so the
// build never assumes the build machine's CPU; kernels.cpp gives it only
// where the CPU reports both.
//
// Three- and four-byte pixels to four-byte ones, 16 output pixels, one
// 64-byte vector, at a time: a run is its output pixel broadcast to the
// whole vector, a raw packet's pixels are put in place by one byte permute
// of the 48 or 64 bytes they come from. As in the AVX2 decoder, the first
// vector of every packet is made both ways and the header's top bit picks
// one, so that the common short packets take no branch on their kind.
// Stores may reach past the packet's own pixels, into output that later
// packets overwrite, so each packet is decoded here only while the input and
// output hold all that its loads and stores reach; the AVX2 decoder takes
// the pairs this one does not, and the plain one what is left at the ends.
#include "packets/decode.h"

#if defined(TARGA_PACKETS_AVX2)

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#define TARGA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace targa::detail::packets {

namespace {

// Permutes with every element kept: GCC 12's unmasked versions start from
// an "undefined" vector that -Wmaybe-uninitialized then reports.
TARGA_AVX512 inline __m512i permute_bytes(__m512i order, __m512i bytes) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, bytes);
}
// The first 4-byte pixel in all 16 places.
TARGA_AVX512 inline __m512i broadcast_first(__m512i pixels) {
  return _mm512_maskz_permutexvar_epi32(0xFFFF, _mm512_setzero_si512(), pixels);
}

// The byte of the 64 loaded that each output byte takes, for 16 pixels of
// `in_bytes` bytes (3 or 4) to blue, green, red, alpha or red, green, blue,
// alpha. An alpha byte of a three-byte pixel takes byte 0; the alpha is
// or-ed over it.
struct Orders {
  std::uint8_t order[2][2][64];  // [in_bytes == 4][red first]
};
constexpr Orders make_orders() {
  Orders orders{};
  for (int four = 0; four < 2; ++four) {
    for (int red_first = 0; red_first < 2; ++red_first) {
      const int in_bytes = four ? 4 : 3;
      for (int p = 0; p < 16; ++p) {
        for (int c = 0; c < 4; ++c) {
          const int from = c == 3 ? (four ? 3 : 0) : (red_first ? 2 - c : c);
          orders.order[four][red_first][p * 4 + c] = static_cast<std::uint8_t>(p * in_bytes + from);
        }
      }
    }
  }
  return orders;
}
alignas(64) constexpr Orders orders = make_orders();

// Decodes packets from in_pos on while each fits, as described above,
// moving in_pos past them and returning the output bytes written. `alpha`
// is or-ed into every pixel: opaque for three-byte pixels and for four-byte
// ones whose fourth byte is not alpha, zero to keep it.
//
// Where the output starts on a 4-byte boundary, as it does in a staging
// buffer, a run's stores after its first go to whole cache lines: every
// 4-byte boundary starts the broadcast pixel afresh, so the same vector is
// right on each line, and a store that straddles two lines costs as much
// as two. Its last store may then reach up to 63 bytes past the run.
template <std::size_t in_bytes>
TARGA_AVX512 std::size_t decode_to_4(const std::uint8_t* in, std::size_t& position, std::size_t in_size,
                                     std::uint8_t* out, std::size_t out_size, bool red_first, __m512i alpha) {
  // A copy kept in a register: the next packet's position is all that the
  // one after it waits for, and stores through the output could alias the
  // caller's.
  std::size_t in_pos = position;
  const __m512i order = _mm512_load_si512(orders.order[in_bytes == 4][red_first]);
  const bool lines = reinterpret_cast<std::uintptr_t>(out) % 4 == 0;
  std::size_t out_pos = 0;
  // While the largest packet of either kind fits with all that its loads
  // and stores reach, packets go through a loop that checks no packet's
  // own bounds: its first two vectors, 32 pixels, are made and stored
  // whatever the packet's length, so that only the few packets longer than
  // that branch off, and the many short ones of both kinds run straight
  // through. Room past a packet's 32 pixels is in the margins.
  constexpr std::size_t in_margin = 1 + 128 * in_bytes + 64;
  constexpr std::size_t out_margin = 128 * 4 + 64;
  if (in_size - in_pos >= in_margin && out_size >= out_margin) {
    const std::size_t in_last = in_size - in_margin;
    const std::size_t out_last = out_size - out_margin;
    while (in_pos <= in_last && out_pos <= out_last) {
      const unsigned packet = in[in_pos];
      const std::size_t count = (packet & 0x7Fu) + 1;
      const std::size_t bytes = count * 4;
      const bool run = (packet & 0x80u) != 0;
      const std::uint8_t* from = in + in_pos + 1;
      std::uint8_t* to = out + out_pos;
      const __m512i first = _mm512_or_si512(permute_bytes(order, _mm512_loadu_si512(from)), alpha);
      const __m512i second = _mm512_or_si512(permute_bytes(order, _mm512_loadu_si512(from + 16 * in_bytes)), alpha);
      const __m512i repeated = broadcast_first(first);
      const __mmask8 pick_run = run ? 0xFF : 0;
      _mm512_storeu_si512(to, _mm512_mask_blend_epi64(pick_run, first, repeated));
      _mm512_storeu_si512(to + 64, _mm512_mask_blend_epi64(pick_run, second, repeated));
      if (count > 32) {
        if (run && lines) {
          // Whole lines from the one that holds the 33rd pixel's first byte.
          std::uint8_t* line = to + 128 - reinterpret_cast<std::uintptr_t>(to + 128) % 64;
          for (std::uint8_t* end = to + bytes; line < end; line += 64) {
            _mm512_store_si512(reinterpret_cast<__m512i*>(line), repeated);
          }
        } else if (run) {
          for (std::size_t at = 128; at < bytes; at += 64) _mm512_storeu_si512(to + at, repeated);
        } else {
          for (std::size_t group = 2; group * 16 < count; ++group) {
            const __m512i loaded = _mm512_loadu_si512(from + group * 16 * in_bytes);
            _mm512_storeu_si512(to + group * 64, _mm512_or_si512(permute_bytes(order, loaded), alpha));
          }
        }
      }
      in_pos += 1 + (run ? in_bytes : count * in_bytes);
      out_pos += bytes;
    }
  }
  // The rest, each packet whose bytes are all in the input and whose
  // pixels all fit in the output, 16 pixels at a time through masked loads
  // and stores that touch its own bytes only: the plain decoder is left
  // just a last packet to cut, or one whose bytes are not all in.
  while (in_pos < in_size) {
    const unsigned packet = in[in_pos];
    const std::size_t count = (packet & 0x7Fu) + 1;
    const bool run = (packet & 0x80u) != 0;
    const std::size_t stored = run ? in_bytes : count * in_bytes;
    if (in_size - in_pos - 1 < stored || out_size - out_pos < count * 4) break;
    const std::uint8_t* from = in + in_pos + 1;
    std::uint8_t* to = out + out_pos;
    const __m512i pixel = _mm512_maskz_loadu_epi8((__mmask64{1} << in_bytes) - 1, from);
    const __m512i repeated = broadcast_first(_mm512_or_si512(permute_bytes(order, pixel), alpha));
    for (std::size_t done = 0; done < count; done += 16) {
      const std::size_t pixels = std::min<std::size_t>(16, count - done);
      const __mmask64 out_mask = pixels == 16 ? ~__mmask64{0} : (__mmask64{1} << (pixels * 4)) - 1;
      if (run) {
        _mm512_mask_storeu_epi8(to + done * 4, out_mask, repeated);
      } else {
        const __mmask64 in_mask = pixels * in_bytes == 64 ? ~__mmask64{0} : (__mmask64{1} << (pixels * in_bytes)) - 1;
        const __m512i loaded = _mm512_maskz_loadu_epi8(in_mask, from + done * in_bytes);
        _mm512_mask_storeu_epi8(to + done * 4, out_mask, _mm512_or_si512(permute_bytes(order, loaded), alpha));
      }
    }
    in_pos += 1 + stored;
    out_pos += count * 4;
  }
  position = in_pos;
  return out_pos;
}

// Three-byte pixels to three-byte ones (the stored order, or red and blue
// exchanged): 16 pixels, 48 bytes, a byte permute of the 48 loaded, stored
// as one 64-byte vector whose last 16 bytes the next store overwrites. A
// run's pixel spread over the vector repeats every 3 bytes, and so is in
// step at every multiple of 48. Packets go through the fast loop only, as
// decode_to_4's: while the largest packet fits with all it reaches, each
// packet's first 32 pixels made both ways; the AVX2 decoder takes the rest.
TARGA_AVX512 std::size_t decode_3_to_3(const std::uint8_t* in, std::size_t& position, std::size_t in_size,
                                       std::uint8_t* out, std::size_t out_size, bool red_first) {
  alignas(64) std::uint8_t order_bytes[64];
  alignas(64) std::uint8_t spread_bytes[64];
  for (int j = 0; j < 64; ++j) {
    const int channel = red_first ? 2 - j % 3 : j % 3;
    order_bytes[j] = static_cast<std::uint8_t>(j / 3 * 3 + channel);
    spread_bytes[j] = static_cast<std::uint8_t>(channel);
  }
  const __m512i order = _mm512_load_si512(order_bytes);
  const __m512i spread = _mm512_load_si512(spread_bytes);
  // A copy kept in a register, as decode_to_4's.
  std::size_t in_pos = position;
  std::size_t out_pos = 0;
  // Loads reach 64 bytes from a group's first pixel, stores 64 bytes from
  // its first output byte; a packet has at most 8 groups, 48 bytes apart.
  constexpr std::size_t in_margin = 1 + 7 * 48 + 64;
  constexpr std::size_t out_margin = 7 * 48 + 64;
  if (in_size - in_pos >= in_margin && out_size >= out_margin) {
    const std::size_t in_last = in_size - in_margin;
    const std::size_t out_last = out_size - out_margin;
    while (in_pos <= in_last && out_pos <= out_last) {
      const unsigned packet = in[in_pos];
      const std::size_t count = (packet & 0x7Fu) + 1;
      const std::size_t bytes = count * 3;
      const bool run = (packet & 0x80u) != 0;
      const std::uint8_t* from = in + in_pos + 1;
      std::uint8_t* to = out + out_pos;
      const __m512i loaded = _mm512_loadu_si512(from);
      const __m512i first = permute_bytes(order, loaded);
      const __m512i second = permute_bytes(order, _mm512_loadu_si512(from + 48));
      const __m512i repeated = permute_bytes(spread, loaded);
      const __mmask8 pick_run = run ? 0xFF : 0;
      _mm512_storeu_si512(to, _mm512_mask_blend_epi64(pick_run, first, repeated));
      _mm512_storeu_si512(to + 48, _mm512_mask_blend_epi64(pick_run, second, repeated));
      if (count > 32) {
        if (run) {
          for (std::size_t at = 96; at < bytes; at += 48) _mm512_storeu_si512(to + at, repeated);
        } else {
          for (std::size_t at = 96; at < bytes; at += 48) {
            _mm512_storeu_si512(to + at, permute_bytes(order, _mm512_loadu_si512(from + at)));
          }
        }
      }
      in_pos += 1 + (run ? 3 : bytes);
      out_pos += bytes;
    }
  }
  position = in_pos;
  return out_pos;
}

}  // namespace

TARGA_AVX512 RleProgress decode_rle_into_avx512(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size,
                                                std::uint8_t* out, std::size_t out_size, pixels::Source source,
                                                pixels::Target target, bool cut_last) {
  using pixels::Source;
  using pixels::Target;
  if (in_pos > in_size) return {in_pos, 0};
  const bool four = target == Target::rgba || target == Target::bgra;
  if (!four) {
    const std::size_t out_pos =
        source == Source::bgr24 ? decode_3_to_3(in, in_pos, in_size, out, out_size, target == Target::rgb) : 0;
    const RleProgress rest =
        decode_rle_into_avx2(in, in_pos, in_size, out + out_pos, out_size - out_pos, source, target, cut_last);
    return {rest.in_pos, out_pos + rest.out_pos};
  }
  const bool red_first = target == Target::rgba;
  const __m512i opaque = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t out_pos = 0;
  if (source == Source::bgr24) {
    out_pos = decode_to_4<3>(in, in_pos, in_size, out, out_size, red_first, opaque);
  } else if (source == Source::bgra32) {
    out_pos = decode_to_4<4>(in, in_pos, in_size, out, out_size, red_first, _mm512_setzero_si512());
  } else if (source == Source::bgrx32) {
    out_pos = decode_to_4<4>(in, in_pos, in_size, out, out_size, red_first, opaque);
  }
  const RleProgress rest =
      decode_rle_into_plain(in, in_pos, in_size, out + out_pos, out_size - out_pos, source, target, cut_last);
  return {rest.in_pos, out_pos + rest.out_pos};
}

}  // namespace targa::detail::packets

#endif
