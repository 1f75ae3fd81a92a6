// The AVX2 run-length decoder, beside its plain reference in decode.cpp.
//
// Each function is compiled for AVX2 by its own target attribute, so the
// build never assumes the build machine's CPU; kernels::best() gives
// them only where the CPU reports AVX2.
//
// Run-length decoding spends its time on packet headers, so the common
// packets are decoded without a branch on their kind: the vector of a raw
// packet's pixels and the vector of a run's repeated pixel are both made,
// the header's top bit picks one, and it is stored whole. Stores may reach
// past the packet's own pixels, into output that later packets overwrite;
// this fast loop therefore only runs while a whole packet of the largest
// kind fits in both input and output. The plain kernel decodes what is
// left, with its exact bounds.
#include "packets/decode.h"

#if defined(TARGA_PACKETS_AVX2)

#include "avx2.h"

#include <algorithm>
#include <cstring>


namespace targa::detail::packets {

namespace {

using avx2::load128;
using avx2::load256;
using avx2::store128;
using avx2::store256;

// Room that the fast loop needs from a packet's start, in input and in
// output: its header byte and the largest packet, 128 pixels of 4 bytes. No
// load or store of the loops below reaches further, overreach included.
constexpr std::size_t fast_margin = 1 + 128 * 4;

// The furthest byte past a packet's first output byte that each fast loop
// stores to, overreach included: the one-byte loop's four 32-byte stores;
// the three-byte runs' 32-byte stores every 24 bytes from 48 while inside
// the packet's 384 bytes, and its raw packets' 16-byte stores every 12;
// the four-byte loop's 32-byte stores, which end with the packet's 512.
constexpr std::size_t last_store_start(std::size_t first, std::size_t step, std::size_t packet_bytes) {
  return first + (packet_bytes - first - 1) / step * step;
}
constexpr std::size_t reach_1 = 4 * 32;
constexpr std::size_t reach_3_run = last_store_start(48, 24, 128 * 3) + 32;
constexpr std::size_t reach_3_raw = last_store_start(48, 12, 128 * 3) + 16;
constexpr std::size_t reach_4 = last_store_start(64, 32, 128 * 4) + 32;
// Decoding in place leaves room for max_packet_write bytes past a packet's
// output start, and the fast loops need all they reach inside their margin.
static_assert(reach_1 <= max_packet_write(1) && reach_1 < fast_margin, "one-byte stores reach too far");
static_assert(reach_3_run <= max_packet_write(3) && reach_3_run < fast_margin, "three-byte run stores reach too far");
static_assert(reach_3_raw <= max_packet_write(3) && reach_3_raw < fast_margin, "three-byte raw stores reach too far");
static_assert(reach_4 <= max_packet_write(4) && reach_4 < fast_margin, "four-byte stores reach too far");
// The loads reach as far into the input: a raw packet's last 16 or 32 bytes.
static_assert(1 + reach_4 <= fast_margin, "loads reach past the fast loop's margin");
// Three-byte pixels decoded to four store as four-byte pixels do; their
// loads reach 28 bytes from the last group of 8 pixels' start.
constexpr std::size_t reach_3_to_4_loads = 1 + (128 - 8) * 3 + 28;
static_assert(reach_4 < fast_margin && reach_3_to_4_loads <= fast_margin, "three-to-four bytes reach too far");


// One-byte pixels (colour-map indices): runs and raw packets of up to 32
// pixels in one store.
TARGA_AVX2 RleProgress decode_1(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size, std::uint8_t* out,
                                 std::size_t out_size, bool cut_last) {
  std::size_t out_pos = 0;
  if (in_size - in_pos >= fast_margin && out_size >= fast_margin) {
    const std::size_t in_last = in_size - fast_margin;
    const std::size_t out_last = out_size - fast_margin;
    while (in_pos <= in_last && out_pos <= out_last) {
      const std::size_t packet = in[in_pos];
      // The next packet's position is all that the one after it waits for,
      // so it is worked out from the header byte in as few steps as can be:
      // a run takes the header and one pixel, a raw packet the header and
      // h + 1 pixels.
      const std::size_t step = packet >= 0x80 ? 2 : packet + 2;
      const std::size_t count = (packet & 0x7Fu) + 1;
      const bool run = packet >= 0x80;
      const std::uint8_t* from = in + in_pos + 1;
      std::uint8_t* to = out + out_pos;
      const __m256i repeated = _mm256_set1_epi8(static_cast<char>(from[0]));
      const __m256i pick_run = _mm256_set1_epi8(run ? -1 : 0);
      store256(to, _mm256_blendv_epi8(load256(from), repeated, pick_run));
      store256(to + 32, _mm256_blendv_epi8(load256(from + 32), repeated, pick_run));
      // Two stores cover the packets of up to 64 pixels, which are most of
      // them; a branch on the length costs less than always storing four.
      if (count > 64) {
        store256(to + 64, _mm256_blendv_epi8(load256(from + 64), repeated, pick_run));
        store256(to + 96, _mm256_blendv_epi8(load256(from + 96), repeated, pick_run));
      }
      in_pos += step;
      out_pos += count;
    }
  }
  const RleProgress rest = decode_rle_plain(in, in_pos, in_size, out + out_pos, out_size - out_pos, 1, cut_last);
  return {rest.in_pos, out_pos + rest.out_pos};
}

// Three-byte pixels. A 16-byte vector holds 5 1/3 pixels, so whole pixels
// are moved 12 bytes (4 pixels) at a time; a run's pattern repeats every 3
// bytes, so the same pattern vector is right at every multiple of 12 bytes.
// The fast loop alone, as decode_4_fast's below.
template <bool exact_room>
TARGA_AVX2 std::size_t decode_3_fast(const std::uint8_t* in, std::size_t& position, std::size_t in_size,
                                     std::uint8_t* out, std::size_t out_size, bool swap) {
  // A copy kept in a register: the next packet's position is all that the
  // one after it waits for, and stores through the output could alias the
  // caller's.
  std::size_t in_pos = position;
  const __m128i order = swap ? _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15)
                             : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i spread = swap ? _mm_setr_epi8(2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2)
                              : _mm_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0);
  std::size_t out_pos = 0;
  while (exact_room ? in_pos < in_size : in_size - in_pos >= fast_margin && out_size - out_pos >= fast_margin) {
    const unsigned packet = in[in_pos];
    const std::size_t count = (packet & 0x7Fu) + 1;
    const std::size_t bytes = count * 3;
    const bool run = (packet & 0x80u) != 0;
    // The first four loads and stores reach 52 bytes; a run's stores end
    // within 32 bytes of its pixels, a raw packet's loads and stores within 16.
    if (exact_room && (in_size - in_pos < 1 + (run ? 52 : std::max<std::size_t>(52, bytes + 16)) ||
                       out_size - out_pos < std::max<std::size_t>(52, bytes + 32))) {
      break;
    }
    const std::uint8_t* from = in + in_pos + 1;
    std::uint8_t* to = out + out_pos;
    const __m128i first = load128(from);
    const __m128i repeated = _mm_shuffle_epi8(first, spread);
    const __m128i pick_run = _mm_set1_epi8(run ? -1 : 0);
    // The first 16 pixels, whichever kind the packet is.
    store128(to, _mm_blendv_epi8(_mm_shuffle_epi8(first, order), repeated, pick_run));
    store128(to + 12, _mm_blendv_epi8(_mm_shuffle_epi8(load128(from + 12), order), repeated, pick_run));
    store128(to + 24, _mm_blendv_epi8(_mm_shuffle_epi8(load128(from + 24), order), repeated, pick_run));
    store128(to + 36, _mm_blendv_epi8(_mm_shuffle_epi8(load128(from + 36), order), repeated, pick_run));
    if (bytes > 48) {
      if (run) {
        // 32 bytes of the pattern: its second half goes on where the first
        // ends, one byte into a pixel. 24 bytes is a whole number of pixels,
        // so each store, 24 bytes after the last, starts the pattern in step.
        const __m128i spread_on = swap ? _mm_setr_epi8(1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1)
                                       : _mm_setr_epi8(1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1);
        const __m256i wide =
            _mm256_inserti128_si256(_mm256_castsi128_si256(repeated), _mm_shuffle_epi8(first, spread_on), 1);
        for (std::size_t at = 48; at < bytes; at += 24) store256(to + at, wide);
      } else {
        for (std::size_t at = 48; at < bytes; at += 12) store128(to + at, _mm_shuffle_epi8(load128(from + at), order));
      }
    }
    in_pos += 1 + (run ? 3 : bytes);
    out_pos += bytes;
  }
  position = in_pos;
  return out_pos;
}

TARGA_AVX2 RleProgress decode_3(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size, std::uint8_t* out,
                                 std::size_t out_size, bool cut_last) {
  const std::size_t out_pos = decode_3_fast<false>(in, in_pos, in_size, out, out_size, false);
  const RleProgress rest = decode_rle_plain(in, in_pos, in_size, out + out_pos, out_size - out_pos, 3, cut_last);
  return {rest.in_pos, out_pos + rest.out_pos};
}

// Four-byte pixels: 8 to a 32-byte vector, none split between its halves.
// The fast loop alone, from in_pos on, moving in_pos past the packets it
// decodes and returning the bytes it wrote. `order` permutes each pixel's
// bytes and `alpha` is or-ed into every pixel (zero to keep the stored
// fourth byte).
//
// With exact_room, each packet is decoded here while the input and output
// hold what its own loads and stores reach, rather than the most that any
// packet's may: the plain version is then left only the last packet or two.
// Without it, the loop stops a whole margin before either end, as decoding
// in place relies on (packets/in_place.cpp).
template <bool exact_room>
TARGA_AVX2 std::size_t decode_4_fast(const std::uint8_t* in, std::size_t& position, std::size_t in_size,
                                     std::uint8_t* out, std::size_t out_size, __m256i order, __m256i alpha) {
  // A copy kept in a register: the next packet's position is all that the
  // one after it waits for, and stores through the output could alias the
  // caller's.
  std::size_t in_pos = position;
  std::size_t out_pos = 0;
  while (exact_room ? in_pos < in_size : in_size - in_pos >= fast_margin && out_size - out_pos >= fast_margin) {
    const unsigned packet = in[in_pos];
    const std::size_t count = (packet & 0x7Fu) + 1;
    const std::size_t bytes = count * 4;
    const bool run = (packet & 0x80u) != 0;
    // Loads and stores go 32 bytes at a time, at least 64.
    const std::size_t reach = std::max<std::size_t>(64, (bytes + 31) / 32 * 32);
    if (exact_room && (in_size - in_pos < 1 + (run ? 64 : reach) || out_size - out_pos < reach)) break;
    const std::uint8_t* from = in + in_pos + 1;
    std::uint8_t* to = out + out_pos;
    const __m256i pixels = _mm256_or_si256(_mm256_shuffle_epi8(load256(from), order), alpha);
    const __m256i repeated = _mm256_broadcastd_epi32(_mm256_castsi256_si128(pixels));
    const __m256i pick_run = _mm256_set1_epi8(run ? -1 : 0);
    // The first 16 pixels, whichever kind the packet is.
    store256(to, _mm256_blendv_epi8(pixels, repeated, pick_run));
    store256(to + 32, _mm256_blendv_epi8(_mm256_or_si256(_mm256_shuffle_epi8(load256(from + 32), order), alpha),
                                         repeated, pick_run));
    if (bytes > 64) {
      if (run) {
        for (std::size_t at = 64; at < bytes; at += 32) store256(to + at, repeated);
      } else {
        for (std::size_t at = 64; at < bytes; at += 32) {
          store256(to + at, _mm256_or_si256(_mm256_shuffle_epi8(load256(from + at), order), alpha));
        }
      }
    }
    in_pos += 1 + (run ? 4 : bytes);
    out_pos += bytes;
  }
  position = in_pos;
  return out_pos;
}

TARGA_AVX2 __m256i four_byte_order(bool swap) {
  return swap ? _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9,
                                 8, 11, 14, 13, 12, 15)
              : _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                 10, 11, 12, 13, 14, 15);
}

TARGA_AVX2 RleProgress decode_4(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size, std::uint8_t* out,
                                 std::size_t out_size, bool cut_last) {
  const std::size_t out_pos = decode_4_fast<false>(in, in_pos, in_size, out, out_size, four_byte_order(false),
                                            _mm256_setzero_si256());
  const RleProgress rest = decode_rle_plain(in, in_pos, in_size, out + out_pos, out_size - out_pos, 4, cut_last);
  return {rest.in_pos, out_pos + rest.out_pos};
}

// Three-byte pixels spread to four: each half of a vector loads 16 bytes
// that start with 4 whole pixels, the second half 12 bytes on, and spreads
// them to 16, so a vector makes 8 pixels from 24 bytes and reads 4 past
// them. A run's pixel, so spread, is broadcast. The furthest a packet's
// loads reach is its 121st pixel's 28 bytes, 389 bytes from its header; the
// furthest its stores reach is 512 bytes from its first output byte.
TARGA_AVX2 inline __m256i spread8(const std::uint8_t* from, __m256i spread, __m256i alpha) {
  const __m256i pair = _mm256_inserti128_si256(_mm256_castsi128_si256(load128(from)), load128(from + 12), 1);
  return _mm256_or_si256(_mm256_shuffle_epi8(pair, spread), alpha);
}

TARGA_AVX2 std::size_t decode_3_to_4_fast(const std::uint8_t* in, std::size_t& position, std::size_t in_size,
                                          std::uint8_t* out, std::size_t out_size, __m256i spread, __m256i alpha) {
  // A copy kept in a register: the next packet's position is all that the
  // one after it waits for, and stores through the output could alias the
  // caller's.
  std::size_t in_pos = position;
  std::size_t out_pos = 0;
  while (in_pos < in_size) {
    const unsigned packet = in[in_pos];
    const std::size_t count = (packet & 0x7Fu) + 1;
    const std::size_t bytes = count * 4;
    const bool run = (packet & 0x80u) != 0;
    // Each packet is decoded here while the input and output hold what its
    // own loads and stores reach, as decode_4_fast's with exact_room: the
    // first two vectors' 52 bytes in and 64 out, a raw packet's groups of
    // 8 pixels 4 bytes past its last group's 24 in, 32 bytes a group out.
    const std::size_t groups = (count + 7) / 8;
    if (in_size - in_pos < 1 + (run ? 52 : std::max<std::size_t>(52, groups * 24 + 4)) ||
        out_size - out_pos < std::max<std::size_t>(64, groups * 32)) {
      break;
    }
    const std::uint8_t* from = in + in_pos + 1;
    std::uint8_t* to = out + out_pos;
    const __m256i first = spread8(from, spread, alpha);
    const __m256i repeated = _mm256_broadcastd_epi32(_mm256_castsi256_si128(first));
    const __m256i pick_run = _mm256_set1_epi8(run ? -1 : 0);
    // The first 16 pixels, whichever kind the packet is.
    store256(to, _mm256_blendv_epi8(first, repeated, pick_run));
    store256(to + 32, _mm256_blendv_epi8(spread8(from + 24, spread, alpha), repeated, pick_run));
    if (bytes > 64) {
      if (run) {
        for (std::size_t at = 64; at < bytes; at += 32) store256(to + at, repeated);
      } else {
        for (std::size_t at = 16; at < count; at += 8) store256(to + at * 4, spread8(from + at * 3, spread, alpha));
      }
    }
    in_pos += 1 + (run ? 3 : count * 3);
    out_pos += bytes;
  }
  position = in_pos;
  return out_pos;
}

// The fast loops of decoding into an output format: while the largest
// packet fits with a whole margin of room both ways, every packet's first
// 32 pixels are made both as a run and as raw pixels and stored, the
// header's top bit picking one, so that only the packets longer than that
// branch off (most are shorter), and no packet's own bounds are checked.
// Each keeps the input position in a register, as the loops above do.
// Four-byte pixels, permuted by `order` with `alpha` or-ed in.
TARGA_AVX2 std::size_t decode_4_wide(const std::uint8_t* in, std::size_t& position, std::size_t in_size,
                                     std::uint8_t* out, std::size_t out_size, __m256i order, __m256i alpha) {
  std::size_t in_pos = position;
  std::size_t out_pos = 0;
  while (in_size - in_pos >= fast_margin && out_size - out_pos >= fast_margin) {
    const unsigned packet = in[in_pos];
    const std::size_t count = (packet & 0x7Fu) + 1;
    const std::size_t bytes = count * 4;
    const bool run = (packet & 0x80u) != 0;
    const std::uint8_t* from = in + in_pos + 1;
    std::uint8_t* to = out + out_pos;
    const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(load256(from), order), alpha);
    const __m256i repeated = _mm256_broadcastd_epi32(_mm256_castsi256_si128(first));
    const __m256i pick_run = _mm256_set1_epi8(run ? -1 : 0);
    store256(to, _mm256_blendv_epi8(first, repeated, pick_run));
    for (std::size_t at = 32; at < 128; at += 32) {
      const __m256i pixels = _mm256_or_si256(_mm256_shuffle_epi8(load256(from + at), order), alpha);
      store256(to + at, _mm256_blendv_epi8(pixels, repeated, pick_run));
    }
    if (count > 32) {
      if (run) {
        for (std::size_t at = 128; at < bytes; at += 32) store256(to + at, repeated);
      } else {
        for (std::size_t at = 128; at < bytes; at += 32) {
          store256(to + at, _mm256_or_si256(_mm256_shuffle_epi8(load256(from + at), order), alpha));
        }
      }
    }
    in_pos += 1 + (run ? 4 : bytes);
    out_pos += bytes;
  }
  position = in_pos;
  return out_pos;
}

// Three-byte pixels spread to four, 8 a vector (spread8).
TARGA_AVX2 std::size_t decode_3_to_4_wide(const std::uint8_t* in, std::size_t& position, std::size_t in_size,
                                          std::uint8_t* out, std::size_t out_size, __m256i spread, __m256i alpha) {
  std::size_t in_pos = position;
  std::size_t out_pos = 0;
  while (in_size - in_pos >= fast_margin && out_size - out_pos >= fast_margin) {
    const unsigned packet = in[in_pos];
    const std::size_t count = (packet & 0x7Fu) + 1;
    const bool run = (packet & 0x80u) != 0;
    const std::uint8_t* from = in + in_pos + 1;
    std::uint8_t* to = out + out_pos;
    const __m256i first = spread8(from, spread, alpha);
    const __m256i repeated = _mm256_broadcastd_epi32(_mm256_castsi256_si128(first));
    const __m256i pick_run = _mm256_set1_epi8(run ? -1 : 0);
    store256(to, _mm256_blendv_epi8(first, repeated, pick_run));
    for (std::size_t at = 8; at < 32; at += 8) {
      store256(to + at * 4, _mm256_blendv_epi8(spread8(from + at * 3, spread, alpha), repeated, pick_run));
    }
    if (count > 32) {
      if (run) {
        for (std::size_t at = 32; at < count; at += 8) store256(to + at * 4, repeated);
      } else {
        for (std::size_t at = 32; at < count; at += 8) store256(to + at * 4, spread8(from + at * 3, spread, alpha));
      }
    }
    in_pos += 1 + (run ? 3 : count * 3);
    out_pos += count * 4;
  }
  position = in_pos;
  return out_pos;
}

// Three-byte pixels to three, 4 a 16-byte store every 12 bytes, as
// decode_3_fast's; `swap` exchanges red and blue.
TARGA_AVX2 std::size_t decode_3_wide(const std::uint8_t* in, std::size_t& position, std::size_t in_size,
                                     std::uint8_t* out, std::size_t out_size, bool swap) {
  const __m128i order = swap ? _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15)
                             : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i spread = swap ? _mm_setr_epi8(2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2)
                              : _mm_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0);
  std::size_t in_pos = position;
  std::size_t out_pos = 0;
  while (in_size - in_pos >= fast_margin && out_size - out_pos >= fast_margin) {
    const unsigned packet = in[in_pos];
    const std::size_t count = (packet & 0x7Fu) + 1;
    const std::size_t bytes = count * 3;
    const bool run = (packet & 0x80u) != 0;
    const std::uint8_t* from = in + in_pos + 1;
    std::uint8_t* to = out + out_pos;
    const __m128i first = load128(from);
    const __m128i repeated = _mm_shuffle_epi8(first, spread);
    const __m128i pick_run = _mm_set1_epi8(run ? -1 : 0);
    store128(to, _mm_blendv_epi8(_mm_shuffle_epi8(first, order), repeated, pick_run));
    for (std::size_t at = 12; at < 96; at += 12) {
      store128(to + at, _mm_blendv_epi8(_mm_shuffle_epi8(load128(from + at), order), repeated, pick_run));
    }
    if (count > 32) {
      if (run) {
        for (std::size_t at = 96; at < bytes; at += 12) store128(to + at, repeated);
      } else {
        for (std::size_t at = 96; at < bytes; at += 12) store128(to + at, _mm_shuffle_epi8(load128(from + at), order));
      }
    }
    in_pos += 1 + (run ? 3 : bytes);
    out_pos += bytes;
  }
  position = in_pos;
  return out_pos;
}

}  // namespace

TARGA_AVX2 RleProgress decode_rle_avx2(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size,
                                       std::uint8_t* out, std::size_t out_size, std::size_t pixel_bytes,
                                       bool cut_last) {
  if (in_pos > in_size) return {in_pos, 0};
  switch (pixel_bytes) {
    case 1: return decode_1(in, in_pos, in_size, out, out_size, cut_last);
    case 3: return decode_3(in, in_pos, in_size, out, out_size, cut_last);
    case 4: return decode_4(in, in_pos, in_size, out, out_size, cut_last);
    default: return decode_rle_plain(in, in_pos, in_size, out, out_size, pixel_bytes, cut_last);
  }
}

TARGA_AVX2 RleProgress decode_rle_into_avx2(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size,
                                            std::uint8_t* out, std::size_t out_size, pixels::Source source,
                                            pixels::Target target, bool cut_last) {
  using pixels::Source;
  using pixels::Target;
  if (in_pos > in_size) return {in_pos, 0};
  const bool red_first = target == Target::rgba || target == Target::rgb;
  const bool four = target == Target::rgba || target == Target::bgra;
  // The pairs whose bytes are the stored ones, or those with red and blue
  // exchanged, take the stored decoder's fast loops. The plain version
  // decodes the rest, so that a last pixel cut by the output's end is the
  // converted pixel's first bytes.
  std::size_t out_pos = 0;
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  // The wide loops while a whole margin of room is left, then each
  // packet while its own loads and stores fit.
  if (source == Source::bgr24 && !four) {
    out_pos = decode_3_wide(in, in_pos, in_size, out, out_size, red_first);
    out_pos += decode_3_fast<true>(in, in_pos, in_size, out + out_pos, out_size - out_pos, red_first);
  } else if ((source == Source::bgra32 || source == Source::bgrx32) && four) {
    const __m256i order = four_byte_order(red_first);
    const __m256i alpha = source == Source::bgrx32 ? opaque : _mm256_setzero_si256();
    out_pos = decode_4_wide(in, in_pos, in_size, out, out_size, order, alpha);
    out_pos += decode_4_fast<true>(in, in_pos, in_size, out + out_pos, out_size - out_pos, order, alpha);
  } else if (source == Source::bgr24 && four) {
    constexpr char z = -128;
    const __m256i spread = red_first ? _mm256_setr_epi8(2, 1, 0, z, 5, 4, 3, z, 8, 7, 6, z, 11, 10, 9, z,  //
                                                        2, 1, 0, z, 5, 4, 3, z, 8, 7, 6, z, 11, 10, 9, z)
                                     : _mm256_setr_epi8(0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z,  //
                                                        0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z);
    out_pos = decode_3_to_4_wide(in, in_pos, in_size, out, out_size, spread, opaque);
    out_pos += decode_3_to_4_fast(in, in_pos, in_size, out + out_pos, out_size - out_pos, spread, opaque);
  }
  const RleProgress rest =
      decode_rle_into_plain(in, in_pos, in_size, out + out_pos, out_size - out_pos, source, target, cut_last);
  return {rest.in_pos, out_pos + rest.out_pos};
}

}  // namespace targa::detail::packets

#endif
