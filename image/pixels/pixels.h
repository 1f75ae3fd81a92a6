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
// of the ones that carry whole images, chosen at run time with the rest of
// the kernels (kernels.h); both give the same bytes for the same input.
#pragma once

#include <cstddef>
#include <cstdint>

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

// 8-bit channels, in this order.
enum class Target : int {
  grey,        // grey
  grey_alpha,  // grey, alpha
  rgb,         // red, green, blue
  rgba,        // red, green, blue, alpha
};
inline constexpr int target_count = 4;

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

constexpr std::size_t target_bytes(Target t) { return static_cast<std::size_t>(t) + 1; }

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

// Exchanges the first and third byte of each of `count` pixels of
// pixel_bytes bytes (3 or more) starting at `pixels`, in place: what
// TargaImage hands out, the stored bytes with red and blue exchanged.
using SwapRedBlue = void (*)(std::uint8_t* pixels, std::size_t count, std::size_t pixel_bytes);

// One set of row kernels, all plain or with the vector versions put in.
struct Table {
  // [source][target]; null where the pair is not a conversion the readers
  // make (grey to colour and back is only ever made towards rgba).
  ConvertRow rows[source_count][target_count];
  MapRow map8_rgba;
  MapRow map16_rgba;
  SwapRedBlue swap_red_blue;

  ConvertRow row(Source s, Target t) const { return rows[static_cast<int>(s)][static_cast<int>(t)]; }
};

// Every pair below is filled in:
//   grey8        -> grey, rgba
//   grey_alpha16 -> grey_alpha, rgba
//   grey_x16     -> grey, rgba
//   bgr555       -> rgb, rgba
//   bgra5551     -> rgba
//   bgr24        -> rgb, rgba
//   bgra32       -> rgba
//   bgrx32       -> rgb, rgba
// A target with alpha from a source without it gets alpha 255.
extern const Table plain_table;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARGA_PIXELS_AVX2 1
// The plain table with the AVX2 versions put in where there are some.
extern const Table avx2_table;
#endif

// The kernel that turns a stored kind into an output format, for the
// writer's direction: an output format to the stored kind that holds it.
// Red, green, blue (, alpha) become blue, green, red (, alpha) by the same
// exchange that reading makes, so the pair is the readers' own.
ConvertRow store_row(const Table& table, Target given, Source stored);

// The plain C++ reference versions, one for each pair above.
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
void swap_red_blue_plain(std::uint8_t* pixels, std::size_t count, std::size_t pixel_bytes);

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
void swap_red_blue_avx2(std::uint8_t* pixels, std::size_t count, std::size_t pixel_bytes);
#endif

}  // namespace targa::detail::pixels
