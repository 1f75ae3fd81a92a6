// The plain C++ row kernels, the reference for the vector ones, and the
// pixel table's three sets: plain, plain with the AVX2 versions put in, and
// that with the AVX-512 ones put in.
#include "pixels/pixels.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace targa::detail::pixels {

namespace {

// Turns rows of stored pixels into the output's channel order one pixel at a time, and gathers the
// functions into tables indexed by source and target. Each faster table starts as a copy of the
// slower one and overwrites slots, so the order of the puts decides which function a pair uses.
// The vector rows hand their leftover pixels to the plain ones, so both must give identical bytes.
// Other helpers reshape a colour map for quicker lookups and work on four-byte pixels in place,
// where build_lookup uses them on the map's entries. Writing borrows the same tables through
// store_row.
constexpr std::uint8_t opaque = 255;

// A little-endian 16-bit pixel.
unsigned word_at(const std::uint8_t* at) { return at[0] | (at[1] << 8); }

// The three 5-bit channels of a bgr555 word, widened, as red, green, blue.
void put_555(unsigned word, std::uint8_t* out) {
  // Red lies in bits 10 to 14, green in 5 to 9 and blue in 0 to 4, so 0x7C00 is full red alone.
  // Bit 15 is masked away, which lets the bgra5551 row share this and read its alpha separately.
  out[0] = expand5((word >> 10) & 0x1F);
  out[1] = expand5((word >> 5) & 0x1F);
  out[2] = expand5(word & 0x1F);
}

}  // namespace

// The copies are checked for a count of 0: a caller with nothing to convert
// may pass null pointers, which memcpy must not be given.
void grey8_to_grey_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  if (count != 0) std::memcpy(out, in, count);
}

void grey8_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, out += 4) {
    out[0] = out[1] = out[2] = in[i];
    out[3] = opaque;
  }
}

void grey_alpha16_to_grey_alpha_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  if (count != 0) std::memcpy(out, in, count * 2);
}

void grey_alpha16_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 2, out += 4) {
    out[0] = out[1] = out[2] = in[0];
    out[3] = in[1];
  }
}

// The second byte of each pixel is skipped, not taken as alpha; the rgba version below writes 255
// in its place.
void grey_x16_to_grey_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 2) out[i] = in[0];
}

void grey_x16_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 2, out += 4) {
    out[0] = out[1] = out[2] = in[0];
    out[3] = opaque;
  }
}

void bgr555_to_rgb_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 2, out += 3) put_555(word_at(in), out);
}

void bgr555_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 2, out += 4) {
    put_555(word_at(in), out);
    out[3] = opaque;
  }
}

void bgra5551_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 2, out += 4) {
    const unsigned word = word_at(in);
    put_555(word, out);
    // One bit of alpha has only two outcomes: 0x8000 is opaque black and 0x7FFF is fully
    // transparent white, its colours kept.
    out[3] = (word & 0x8000) != 0 ? opaque : 0;
  }
}

void bgr24_to_rgb_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 3, out += 3) {
    // The first output byte is written before the last input byte is used, so the rows must not
    // share memory: in place, the pixel 1, 2, 3 would come out as 3, 2, 3 instead of 3, 2, 1.
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
}

void bgr24_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 3, out += 4) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = opaque;
  }
}

void bgra32_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = in[3];
  }
}

void bgrx32_to_rgb_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 4, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
}

void bgrx32_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = opaque;
  }
}

// The index is not checked, so the map must hold all 256 entries of 4 bytes: index 255 reads bytes
// 1020 to 1023. build_lookup fills every entry for this reason.
void map8_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count, const std::uint8_t* map) {
  for (std::size_t i = 0; i < count; ++i, out += 4) std::memcpy(out, map + in[i] * 4, 4);
}

// Needs a map of 65536 entries, 262144 bytes, since any 16-bit index may occur in the row.
void map16_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count, const std::uint8_t* map) {
  for (std::size_t i = 0; i < count; ++i, in += 2, out += 4) std::memcpy(out, map + word_at(in) * 4, 4);
}

// Regroups the 256 entries by channel: byte c of entry i moves from i * 4 + c to c * 256 + i, so
// byte 2 of entry 5 goes from 22 to 517. The output takes 1024 bytes.
void make_map_planes(const std::uint8_t* lookup, std::uint8_t* planes) {
  for (std::size_t i = 0; i < 256; ++i) {
    for (std::size_t c = 0; c < 4; ++c) planes[c * 256 + i] = lookup[i * 4 + c];
  }
}

// Lays out the colours of every two neighbouring indices side by side, 65536 pairs of 8 bytes, so
// `pairs` needs 512 KiB. The first index varies fastest, which makes a pair's position equal to
// the two index bytes read as a little-endian word: 3 then 7 is 0x0703 = 1795, at byte 14360.
// Swapping the loops would swap the pixels.
void make_map_pairs(const std::uint8_t* lookup, std::uint8_t* pairs) {
  for (std::size_t second = 0; second < 256; ++second) {
    for (std::size_t first = 0; first < 256; ++first, pairs += 8) {
      std::memcpy(pairs, lookup + first * 4, 4);
      std::memcpy(pairs + 4, lookup + second * 4, 4);
    }
  }
}

// Takes two indices with one lookup in the table from make_map_pairs. An odd last index is read as
// a single byte, because reading a word there would go past the row, and only 4 bytes are stored
// for it.
void map8_pairs4(const std::uint8_t* in, std::uint8_t* out, std::size_t count, const std::uint8_t* pairs) {
  std::size_t done = 0;
  for (; done + 2 <= count; done += 2) std::memcpy(out + done * 4, pairs + word_at(in + done) * 8, 8);
  // The last pixel of an odd count: the pair of it and index 0 begins with it.
  if (done < count) std::memcpy(out + done * 4, pairs + std::size_t{in[done]} * 8, 4);
}

namespace {

// Overwrites whatever the slot held, so a later put for the same pair wins.
constexpr void put(Table& set, Source s, Target t, ConvertRow row) {
  set.rows[static_cast<int>(s)][static_cast<int>(t)] = row;
}

// Pixels that are already in the target's bytes.
template <std::size_t N>
void copy_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  if (count != 0) std::memcpy(out, in, count * N);
}

// Fills one source's slots for six targets. A target added to the enumeration needs a line here
// too, or its slot keeps what the empty table started with.
template <Source S>
constexpr void put_all_of(Table& set) {
  put(set, S, Target::grey, convert_plain<S, Target::grey>);
  put(set, S, Target::grey_alpha, convert_plain<S, Target::grey_alpha>);
  put(set, S, Target::rgb, convert_plain<S, Target::rgb>);
  put(set, S, Target::rgba, convert_plain<S, Target::rgba>);
  put(set, S, Target::bgra, convert_plain<S, Target::bgra>);
  put(set, S, Target::bgr, convert_plain<S, Target::bgr>);
}

// Every pair: the template's reference, with the hand-written plain
// versions and plain copies put in where there are some.
constexpr Table make_plain() {
  Table set{};
  put_all_of<Source::grey8>(set);
  put_all_of<Source::grey_alpha16>(set);
  put_all_of<Source::grey_x16>(set);
  put_all_of<Source::bgr555>(set);
  put_all_of<Source::bgra5551>(set);
  put_all_of<Source::bgr24>(set);
  put_all_of<Source::bgra32>(set);
  put_all_of<Source::bgrx32>(set);
  // These have to follow the template fills above, which would otherwise replace them.
  put(set, Source::grey8, Target::grey, grey8_to_grey_plain);
  put(set, Source::grey8, Target::rgba, grey8_to_rgba_plain);
  put(set, Source::grey_alpha16, Target::grey_alpha, grey_alpha16_to_grey_alpha_plain);
  put(set, Source::grey_alpha16, Target::rgba, grey_alpha16_to_rgba_plain);
  put(set, Source::grey_x16, Target::grey, grey_x16_to_grey_plain);
  put(set, Source::grey_x16, Target::rgba, grey_x16_to_rgba_plain);
  put(set, Source::bgr555, Target::rgb, bgr555_to_rgb_plain);
  put(set, Source::bgr555, Target::rgba, bgr555_to_rgba_plain);
  put(set, Source::bgra5551, Target::rgba, bgra5551_to_rgba_plain);
  put(set, Source::bgr24, Target::rgb, bgr24_to_rgb_plain);
  put(set, Source::bgr24, Target::rgba, bgr24_to_rgba_plain);
  put(set, Source::bgr24, Target::bgr, copy_plain<3>);
  put(set, Source::bgra32, Target::rgba, bgra32_to_rgba_plain);
  put(set, Source::bgra32, Target::bgra, copy_plain<4>);
  put(set, Source::bgrx32, Target::rgb, bgrx32_to_rgb_plain);
  put(set, Source::bgrx32, Target::rgba, bgrx32_to_rgba_plain);
  set.map8_rgba = map8_rgba_plain;
  set.map16_rgba = map16_rgba_plain;
  // The slot is the entry size less one: entries of 1 byte use slot 0, entries of 4 bytes slot 3.
  set.map8_entries[0] = map8_plain<1>;
  set.map8_entries[1] = map8_plain<2>;
  set.map8_entries[2] = map8_plain<3>;
  set.map8_entries[3] = map8_rgba_plain;
  set.map16_entries[0] = map16_plain<1>;
  set.map16_entries[1] = map16_plain<2>;
  set.map16_entries[2] = map16_plain<3>;
  set.map16_entries[3] = map16_rgba_plain;
  return set;
}

#if defined(TARGA_PIXELS_AVX2)
// Four pairs get no vector version and keep the plain one: grey8 to grey, grey_alpha16 to
// grey_alpha, bgr24 to bgr and bgra32 to bgra. In each the bytes are already in the target's form,
// so the row is a memcpy.
constexpr Table make_avx2() {
  Table set = make_plain();
  put(set, Source::grey8, Target::grey_alpha, grey8_to_grey_alpha_avx2);
  put(set, Source::grey8, Target::rgb, grey8_to_rgb_avx2);
  put(set, Source::grey8, Target::rgba, grey8_to_rgba_avx2);
  // Grey has equal red, green and blue, so one function serves both channel orders.
  put(set, Source::grey8, Target::bgra, grey8_to_rgba_avx2);
  put(set, Source::grey8, Target::bgr, grey8_to_rgb_avx2);
  // The grey_x16 row fits here because it drops the second byte, whatever that byte means.
  put(set, Source::grey_alpha16, Target::grey, grey_x16_to_grey_avx2);
  put(set, Source::grey_alpha16, Target::rgb, grey16_to_rgb_avx2);
  put(set, Source::grey_alpha16, Target::rgba, grey_alpha16_to_rgba_avx2);
  put(set, Source::grey_alpha16, Target::bgra, grey_alpha16_to_rgba_avx2);
  put(set, Source::grey_alpha16, Target::bgr, grey16_to_rgb_avx2);
  put(set, Source::grey_x16, Target::grey, grey_x16_to_grey_avx2);
  put(set, Source::grey_x16, Target::grey_alpha, grey_x16_to_grey_alpha_avx2);
  put(set, Source::grey_x16, Target::rgb, grey16_to_rgb_avx2);
  put(set, Source::grey_x16, Target::rgba, grey_x16_to_rgba_avx2);
  put(set, Source::grey_x16, Target::bgra, grey_x16_to_rgba_avx2);
  put(set, Source::grey_x16, Target::bgr, grey16_to_rgb_avx2);
  put(set, Source::bgr555, Target::grey, bgr555_to_grey_avx2);
  put(set, Source::bgr555, Target::grey_alpha, bgr555_to_grey_alpha_avx2);
  put(set, Source::bgr555, Target::rgb, bgr555_to_rgb_avx2);
  put(set, Source::bgr555, Target::rgba, bgr555_to_rgba_avx2);
  put(set, Source::bgr555, Target::bgra, bgr555_to_bgra_avx2);
  put(set, Source::bgr555, Target::bgr, bgr555_to_bgr_avx2);
  put(set, Source::bgra5551, Target::grey, bgr555_to_grey_avx2);  // the alpha bit plays no part
  put(set, Source::bgra5551, Target::grey_alpha, bgra5551_to_grey_alpha_avx2);
  put(set, Source::bgra5551, Target::rgb, bgr555_to_rgb_avx2);
  put(set, Source::bgra5551, Target::rgba, bgra5551_to_rgba_avx2);
  put(set, Source::bgra5551, Target::bgra, bgra5551_to_bgra_avx2);
  put(set, Source::bgra5551, Target::bgr, bgr555_to_bgr_avx2);
  put(set, Source::bgr24, Target::grey, bgr24_to_grey_avx2);
  put(set, Source::bgr24, Target::grey_alpha, bgr24_to_grey_alpha_avx2);
  put(set, Source::bgr24, Target::rgb, bgr24_to_rgb_avx2);
  put(set, Source::bgr24, Target::rgba, bgr24_to_rgba_avx2);
  put(set, Source::bgr24, Target::bgra, bgr24_to_bgra_avx2);
  put(set, Source::bgra32, Target::grey, bgra32_to_grey_avx2);
  put(set, Source::bgra32, Target::grey_alpha, bgra32_to_grey_alpha_avx2);
  put(set, Source::bgra32, Target::rgb, bgrx32_to_rgb_avx2);  // the alpha dropped, as bgrx32's byte is
  put(set, Source::bgra32, Target::rgba, bgra32_to_rgba_avx2);
  put(set, Source::bgra32, Target::bgr, bgrx32_to_bgr_avx2);
  // The luma gives the fourth byte no weight, so bgra32's row serves bgrx32 as well. For
  // grey_alpha the two must differ, since there the fourth byte would reach the output.
  put(set, Source::bgrx32, Target::grey, bgra32_to_grey_avx2);
  put(set, Source::bgrx32, Target::grey_alpha, bgrx32_to_grey_alpha_avx2);
  put(set, Source::bgrx32, Target::rgb, bgrx32_to_rgb_avx2);
  put(set, Source::bgrx32, Target::rgba, bgrx32_to_rgba_avx2);
  put(set, Source::bgrx32, Target::bgra, bgrx32_to_bgra_avx2);
  put(set, Source::bgrx32, Target::bgr, bgrx32_to_bgr_avx2);
  // The function is plain C++, but it is offered from this table on; make_plain does not set it.
  set.map8_pairs4 = map8_pairs4;
  return set;
}

// Replaces five conversions; every other pair stays with the AVX2 or plain function inherited from
// make_avx2.
constexpr Table make_avx512() {
  Table set = make_avx2();
  set.map8_planes4 = map8_planes4_avx512;
  set.map8_pairs4 = nullptr;  // the planes take the lookups
  put(set, Source::bgr555, Target::rgba, bgr555_to_rgba_avx512);
  put(set, Source::bgra5551, Target::rgba, bgra5551_to_rgba_avx512);
  put(set, Source::bgr555, Target::bgra, bgr555_to_bgra_avx512);
  put(set, Source::bgra5551, Target::bgra, bgra5551_to_bgra_avx512);
  put(set, Source::bgr24, Target::rgb, bgr24_to_rgb_avx512);
  return set;
}
#endif

}  // namespace

const Table plain_table = make_plain();
#if defined(TARGA_PIXELS_AVX2)
// Building these tables only takes the functions' addresses. Calling through one needs a CPU that
// has the instructions, so the choice between tables must come after that check.
const Table avx2_table = make_avx2();
const Table avx512_table = make_avx512();
#endif

// Finds the row that turns pixels given as `given` into `stored` for writing, by using a reading
// conversion backwards: rgb 10, 20, 30 through the bgr24 to rgb row becomes 30, 20, 10, which is
// bgr24. A null result means that no such row exists, as for rgb into bgra32, so the caller has to
// check before calling it.
ConvertRow store_row(const Table& table, Target given, Source stored) {
  // The exchange of the first and third byte is its own inverse, and a
  // pair whose bytes stay in place is a copy either way.
  switch (stored) {
    case Source::bgr24:
      return given == Target::rgb || given == Target::bgr ? table.row(Source::bgr24, given) : nullptr;
    case Source::bgra32:
      return given == Target::rgba || given == Target::bgra ? table.row(Source::bgra32, given) : nullptr;
    case Source::grey8: return given == Target::grey ? table.row(Source::grey8, Target::grey) : nullptr;
    case Source::grey_alpha16:
      return given == Target::grey_alpha ? table.row(Source::grey_alpha16, Target::grey_alpha) : nullptr;
    case Source::grey_x16:
    case Source::bgr555:
    case Source::bgra5551:
    case Source::bgrx32: return nullptr;  // the writer stores none of these
  }
  // Each case above returns, so only a value that none of them names gets here.
  return nullptr;
}

// Adding 127 before the division rounds to the nearest value: 200 at alpha 128 is (25600 + 127) /
// 255 = 100. Alpha 255 leaves a colour unchanged, alpha 0 makes it 0, and the alpha byte itself is
// not touched.
void premultiply_row(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, pixels += 4) {
    const unsigned a = pixels[3];
    for (int c = 0; c < 3; ++c) pixels[c] = static_cast<std::uint8_t>((pixels[c] * a + 127) / 255);
  }
}

// Half the alpha is added to round to nearest: 50 at alpha 100 is (12750 + 50) / 100 = 128. A
// colour larger than its alpha would overflow the byte, as 200 at alpha 100 gives 510, so the
// result is capped at 255. Alpha 0 has no colour to recover and gives 0, which also avoids
// dividing by zero.
void unpremultiply_row(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, pixels += 4) {
    const unsigned a = pixels[3];
    for (int c = 0; c < 3; ++c) {
      pixels[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (pixels[c] * 255u + a / 2) / a));
    }
  }
}

// Ors all the alpha bytes together, so one nonzero alpha is enough for true. A count of 0 gives
// false, the same answer as a row whose alphas are all 0.
bool any_alpha(const std::uint8_t* pixels, std::size_t count) {
  std::uint8_t seen = 0;
  for (std::size_t i = 0; i < count; ++i) seen |= pixels[i * 4 + 3];
  return seen != 0;
}

}  // namespace targa::detail::pixels
