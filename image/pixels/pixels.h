// The pixel table: pixels as a Targa file stores them, turned into 8-bit
// channels in the layout a caller asked for, and back. One table from
// (stored kind, output format) to a row kernel serves both readers and the
// writer: every conversion the writer needs (red, green, blue to blue,
// green, red; grey as it is) is the same byte shuffle as one the readers
// make, read the other way.
//
// Each kernel converts `count` pixels from `in` to `out`, reading exactly
// count * source bytes and writing exactly count * target bytes (no
// overreach on either side: the output may be a caller's mapped buffer).
// `in` and `out` never overlap. There is a plain C++ version of every
// conversion, the reference, and on x86-64 CPUs with AVX2 a vector version
// of the ones that carry whole images (with AVX-512 VBMI, the colour-map
// lookup too), chosen at run time with the rest of the kernels (kernels.h);
// all give the same bytes for the same input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace targa::detail::pixels {

// Pixels as stored in the file. Multi-byte pixels are little-endian.
enum class Source : int {
  grey8,          // one grey byte
  grey_alpha16,   // a grey byte, then an alpha byte
  grey_x16,       // a grey byte, then a byte that is not alpha (ignored)
  bgr555,         // a 16-bit word x RRRRR GGGGG BBBBB from the top bit down; x ignored
  bgra5551,       // the same word, its top bit the alpha: 1 opaque, 0 transparent
  bgr24,          // blue, green, red
  bgra32,         // blue, green, red, alpha
  bgrx32,         // blue, green, red, and a byte that is not alpha (ignored)
};
inline constexpr int source_count = 8;

// 8-bit channels, in this order. Grey from colour is the luma of
// ITU-R 601-2 as Pillow's "L" conversion computes it,
// (R * 19595 + G * 38470 + B * 7471 + 0x8000) >> 16; colour from grey
// repeats the grey.
enum class Target : int {
  grey,        // grey
  grey_alpha,  // grey, alpha
  rgb,         // red, green, blue
  rgba,        // red, green, blue, alpha
  bgra,        // blue, green, red, alpha
  bgr,         // blue, green, red
};
inline constexpr int target_count = 6;

constexpr std::size_t source_bytes(Source s) {
  switch (s) {
    case Source::grey8: return 1;
    case Source::grey_alpha16:
    case Source::grey_x16:
    case Source::bgr555:
    case Source::bgra5551: return 2;
    case Source::bgr24: return 3;
    case Source::bgra32:
    case Source::bgrx32: return 4;
  }
  return 0;
}

constexpr std::size_t target_bytes(Target t) {
  switch (t) {
    case Target::grey: return 1;
    case Target::grey_alpha: return 2;
    case Target::rgb:
    case Target::bgr: return 3;
    case Target::rgba:
    case Target::bgra: return 4;
  }
  return 0;
}

// Whether pixels of `t` carry alpha.
constexpr bool target_has_alpha(Target t) {
  switch (t) {
    case Target::grey_alpha:
    case Target::rgba:
    case Target::bgra: return true;
    case Target::grey:
    case Target::rgb:
    case Target::bgr: return false;
  }
  return false;
}

// The luma of one pixel, as Pillow's "L" conversion rounds it.
constexpr std::uint8_t luma(unsigned red, unsigned green, unsigned blue) {
  return static_cast<std::uint8_t>((red * 19595 + green * 38470 + blue * 7471 + 0x8000) >> 16);
}

// A 5-bit channel becomes 8 bits by repeating its top bits below it,
// (v << 3) | (v >> 2): 0 stays 0, 31 becomes 255, and every level is within
// one of v * 255 / 31.
constexpr std::uint8_t expand5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }

using ConvertRow = void (*)(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

// Colour-mapped pixels: each index looked up in `map`, whose entries are
// already red, green, blue, alpha (4 bytes each). The map must hold an entry
// for every index value the input can have: 256 for 8-bit indices, 65536 for
// 16-bit (little-endian) ones.
using MapRow = void (*)(const std::uint8_t* in, std::uint8_t* out, std::size_t count, const std::uint8_t* map);

// One set of row kernels, all plain or with the vector versions put in.
struct Table {
  // [source][target]: every pair is filled in.
  ConvertRow rows[source_count][target_count];
  MapRow map8_rgba;
  MapRow map16_rgba;
  // Lookups whose entries are 1, 2, 3 or 4 bytes (index: bytes - 1), for a
  // colour map already in the output format (held as lookup_target says);
  // [3] is map8_rgba / map16_rgba.
  MapRow map8_entries[4];
  MapRow map16_entries[4];
  // The lookup of 8-bit indices in a map of 4-byte entries held as byte
  // planes (see make_map_planes) instead of as entries; `map` is the
  // planes. It gives the bytes that map8_rgba gives from the entries. Null
  // in a set without one: there, entries are looked up one at a time.
  MapRow map8_planes4;
  // The same from a table of every pair of indices (see make_map_pairs),
  // two pixels a load; `map` is the pairs. Null in a set without one.
  MapRow map8_pairs4;

  ConvertRow row(Source s, Target t) const { return rows[static_cast<int>(s)][static_cast<int>(t)]; }
  MapRow map(std::size_t index_bytes, std::size_t entry_bytes) const {
    return index_bytes == 1 ? map8_entries[entry_bytes - 1] : map16_entries[entry_bytes - 1];
  }
};

// Every (source, target) pair is filled in. A target with alpha from a
// source without it gets alpha 255; a target without alpha drops it.
extern const Table plain_table;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARGA_PIXELS_AVX2 1
// The plain table with the AVX2 versions put in where there are some.
extern const Table avx2_table;
// The AVX2 table with the AVX-512 (BW and VBMI) versions put in.
extern const Table avx512_table;
#endif

// The 256 entries of 4 bytes at `lookup` as four planes of 256 bytes at
// `planes`: byte c of entry i goes to planes[c * 256 + i]. A vector
// lookup then picks each channel of 64 pixels from its plane with byte
// permutes, which reach 128 bytes at a time, where entries would need a
// gather or a load a pixel.
void make_map_planes(const std::uint8_t* lookup, std::uint8_t* planes);
inline constexpr std::size_t map_planes_bytes = 4 * 256;

// The 256 entries of 4 bytes at `lookup` as a table of 8-byte pairs at
// `pairs`: pair (second << 8) | first is entry `first`, then entry
// `second`, so that two indices read as one little-endian 16-bit word pick
// both pixels with one 8-byte load. On a CPU without byte permutes over
// 128 bytes this takes half the loads of a lookup a pixel; the table is
// 512 KiB, worth making once for a large image only.
void make_map_pairs(const std::uint8_t* lookup, std::uint8_t* pairs);
inline constexpr std::size_t map_pairs_bytes = 65536 * 8;
// The lookup from such a table (plain C++; the AVX2 set's, where the
// AVX-512 set has planes).
void map8_pairs4(const std::uint8_t* in, std::uint8_t* out, std::size_t count, const std::uint8_t* pairs);

// The kernel that turns a stored kind into an output format, for the
// writer's direction: an output format to the stored kind that holds it.
// Red, green, blue (, alpha) become blue, green, red (, alpha) by the same
// exchange that reading makes, so the pair is the readers' own.
// Null where the stored kind cannot hold the given format as it is.
ConvertRow store_row(const Table& table, Target given, Source stored);

// Alpha on pixels of blue, green, red, alpha (or any order with alpha
// fourth), in place. Multiplying: c = (c * a + 127) / 255. Dividing: alpha
// 0 gives 0, else c = min(255, (c * 255 + a / 2) / a).
void premultiply_row(std::uint8_t* pixels, std::size_t count);
void unpremultiply_row(std::uint8_t* pixels, std::size_t count);
// Whether any of `count` four-byte pixels has an alpha other than 0.
bool any_alpha(const std::uint8_t* pixels, std::size_t count);

// One stored pixel as red, green, blue, alpha.
template <Source S>
inline void read_pixel(const std::uint8_t* in, unsigned& r, unsigned& g, unsigned& b, unsigned& a) {
  if constexpr (S == Source::grey8) {
    r = g = b = in[0];
    a = 255;
  } else if constexpr (S == Source::grey_alpha16) {
    r = g = b = in[0];
    a = in[1];
  } else if constexpr (S == Source::grey_x16) {
    r = g = b = in[0];
    a = 255;
  } else if constexpr (S == Source::bgr555 || S == Source::bgra5551) {
    const unsigned word = in[0] | (in[1] << 8);
    r = expand5((word >> 10) & 0x1F);
    g = expand5((word >> 5) & 0x1F);
    b = expand5(word & 0x1F);
    a = S == Source::bgr555 || (word & 0x8000) != 0 ? 255 : 0;
  } else {
    b = in[0];
    g = in[1];
    r = in[2];
    a = S == Source::bgra32 ? in[3] : 255;
  }
}

// The plain reference of every pair, one template for them all: each pixel
// read as red, green, blue, alpha and written in the target's order. Grey
// sources give their grey to grey targets as it is (the luma of equal
// channels is that value).
template <Source S, Target T>
void convert_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  constexpr std::size_t in_bytes = source_bytes(S);
  constexpr std::size_t out_bytes = target_bytes(T);
  for (std::size_t i = 0; i < count; ++i, in += in_bytes, out += out_bytes) {
    unsigned r, g, b, a;
    read_pixel<S>(in, r, g, b, a);
    if constexpr (T == Target::grey || T == Target::grey_alpha) {
      constexpr bool grey_source = S == Source::grey8 || S == Source::grey_alpha16 || S == Source::grey_x16;
      out[0] = grey_source ? static_cast<std::uint8_t>(g) : luma(r, g, b);
      if constexpr (T == Target::grey_alpha) out[1] = static_cast<std::uint8_t>(a);
    } else if constexpr (T == Target::rgb || T == Target::rgba) {
      out[0] = static_cast<std::uint8_t>(r);
      out[1] = static_cast<std::uint8_t>(g);
      out[2] = static_cast<std::uint8_t>(b);
      if constexpr (T == Target::rgba) out[3] = static_cast<std::uint8_t>(a);
    } else {
      out[0] = static_cast<std::uint8_t>(b);
      out[1] = static_cast<std::uint8_t>(g);
      out[2] = static_cast<std::uint8_t>(r);
      if constexpr (T == Target::bgra) out[3] = static_cast<std::uint8_t>(a);
    }
  }
}

// The format a colour map is held in for lookups into `t`: three-byte
// entries are held as four (rgba for rgb, bgra for bgr), so that a lookup
// moves one 4-byte word a pixel; the others as they are.
constexpr Target lookup_target(Target t) {
  switch (t) {
    case Target::rgb: return Target::rgba;
    case Target::bgr: return Target::bgra;
    case Target::grey:
    case Target::grey_alpha:
    case Target::rgba:
    case Target::bgra: return t;
  }
  return t;
}

// Lookups of entries of N bytes, for 8- and 16-bit indices, in a map of
// target_bytes(lookup_target) bytes an entry. Three-byte entries are moved
// as the 4-byte words they are held in, each word's last byte overwritten
// by the next pixel, and the last pixel's 3 bytes alone, so nothing is
// written past the output.
template <std::size_t N, bool wide_index>
void map_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count, const std::uint8_t* map) {
  constexpr std::size_t held = N == 3 ? 4 : N;
  const auto index = [in](std::size_t i) {
    return wide_index ? (std::size_t{in[i * 2]} | std::size_t{in[i * 2 + 1]} << 8) : std::size_t{in[i]};
  };
  if (count == 0) return;
  std::size_t i = 0;
  if constexpr (N == 3) {
    for (; i + 1 < count; ++i, out += 3) std::memcpy(out, map + index(i) * held, 4);
  }
  for (; i < count; ++i, out += N) std::memcpy(out, map + index(i) * held, N);
}
template <std::size_t N>
void map8_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count, const std::uint8_t* map) {
  map_plain<N, false>(in, out, count, map);
}
template <std::size_t N>
void map16_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count, const std::uint8_t* map) {
  map_plain<N, true>(in, out, count, map);
}

// The plain C++ reference versions, hand-written for the pairs the readers made first.
void grey8_to_grey_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void grey8_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void grey_alpha16_to_grey_alpha_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void grey_alpha16_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void grey_x16_to_grey_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void grey_x16_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr555_to_rgb_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr555_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgra5551_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr24_to_rgb_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr24_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgra32_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgrx32_to_rgb_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgrx32_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void map8_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count, const std::uint8_t* map);
void map16_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count, const std::uint8_t* map);

#if defined(TARGA_PIXELS_AVX2)
// The AVX2 versions; only to be called where the CPU has AVX2. The AVX2 set
// uses the plain version for the rest: grey8 -> grey and grey_alpha16 ->
// grey_alpha are copies already, and the colour-map lookups measured no
// faster with AVX2 gathers than with plain loads.
void grey8_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void grey_alpha16_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void grey_x16_to_grey_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void grey_x16_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr555_to_rgb_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr555_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgra5551_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr24_to_rgb_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr24_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgra32_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgrx32_to_rgb_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgrx32_to_rgba_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
// bgra, bgr, grey and grey_alpha, and rgb from grey. Grey sources give the
// same bytes to bgra as to rgba and to bgr as to rgb, so those share one
// kernel; grey_alpha16 -> grey is grey_x16 -> grey's; copies stay plain.
void grey8_to_rgb_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void grey16_to_rgb_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void grey8_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void grey_x16_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr555_to_bgra_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgra5551_to_bgra_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr555_to_bgr_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr24_to_bgra_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgrx32_to_bgra_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgrx32_to_bgr_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr24_to_grey_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr24_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgra32_to_grey_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgra32_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgrx32_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr555_to_grey_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr555_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgra5551_to_grey_alpha_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
// The AVX-512 versions; only to be called where the CPU has AVX-512 BW and
// VBMI. `planes` as make_map_planes makes them.
void map8_planes4_avx512(const std::uint8_t* in, std::uint8_t* out, std::size_t count, const std::uint8_t* planes);
void bgr555_to_rgba_avx512(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgra5551_to_rgba_avx512(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr555_to_bgra_avx512(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgra5551_to_bgra_avx512(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void bgr24_to_rgb_avx512(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
#endif

}  // namespace targa::detail::pixels
