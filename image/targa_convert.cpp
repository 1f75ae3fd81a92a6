// The plain C++ row conversions, the reference for the vector ones, and the
// choice of the set to use, which follows the choice of the pixel kernels.
#include "targa_convert.h"

#include <cstring>

#include "targa_kernels.h"

namespace targa::detail::convert {

namespace {

// The alpha given to every pixel whose source has no alpha, or whose fourth or second byte is to
// be ignored.
constexpr std::uint8_t opaque = 255;

// A little-endian 16-bit pixel.
unsigned word_at(const std::uint8_t* at) { return at[0] | (at[1] << 8); }

// The three 5-bit channels of a bgr555 word, widened, as red, green, blue.
void put_555(unsigned word, std::uint8_t* out) {
  // Red lies in bits 10 to 14, green in 5 to 9 and blue in 0 to 4, so the word 0x7C00 gives 31, 0,
  // 0 before widening. Bit 15 is masked away here; a caller that needs it must test the word
  // itself.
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
  // Stored pixels are already grey then alpha, two bytes each, so the row is copied whole.
  if (count != 0) std::memcpy(out, in, count * 2);
}

void grey_alpha16_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 2, out += 4) {
    out[0] = out[1] = out[2] = in[0];
    out[3] = in[1];
  }
}

void grey_x16_to_grey_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  // The second byte of each pair is dropped: 10, 200, 20, 7 becomes 10, 20.
  for (std::size_t i = 0; i < count; ++i, in += 2) out[i] = in[0];
}

void grey_x16_to_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 2, out += 4) {
    out[0] = out[1] = out[2] = in[0];
    out[3] = opaque;
  }
}

void bgr555_to_rgb_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  // put_555 writes exactly three bytes, so a step of 3 packs the pixels with no gap and nothing is
  // written past count * 3.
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
    // The top bit is the whole alpha: 0x8000 gives black with alpha 255, and 0x7FFF gives white
    // with alpha 0.
    out[3] = (word & 0x8000) != 0 ? opaque : 0;
  }
}

// The two rows must not overlap: out[0] is written before in[0] is read, so converting 1, 2, 3
// onto itself would give 3, 2, 3 instead of 3, 2, 1.
void bgr24_to_rgb_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += 3, out += 3) {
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
    // The stored alpha passes through unchanged, even where it is 0; unlike the bgrx32
    // conversions, this one trusts the fourth byte to be alpha.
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

void map8_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count, const std::uint8_t* map) {
  // Each map entry is four bytes already in output order, so index 3 copies bytes 12 to 15. The
  // index is not checked: the map must cover every value the row can hold, up to 256 entries or
  // 1024 bytes.
  for (std::size_t i = 0; i < count; ++i, out += 4) std::memcpy(out, map + in[i] * 4, 4);
}

void map16_rgba_plain(const std::uint8_t* in, std::uint8_t* out, std::size_t count, const std::uint8_t* map) {
  // Indices are little-endian words: the bytes 2, 1 make 258, whose entry starts at byte 1032.
  // With no check here, a map for arbitrary input needs all 65536 entries.
  for (std::size_t i = 0; i < count; ++i, in += 2, out += 4) std::memcpy(out, map + word_at(in) * 4, 4);
}

namespace {

// A later put for the same pair replaces the earlier one, which is how make_avx2 lays its versions
// over the plain ones.
constexpr void put(Converters& set, Source s, Target t, ConvertRow row) {
  set.rows[static_cast<int>(s)][static_cast<int>(t)] = row;
}

// Every pair the reader makes; the others stay null.
constexpr Converters make_plain() {
  // The braces null every pointer first, so a pair never put, such as bgra32 to rgb, can be told
  // by a null test before the call.
  Converters set{};
  set.name = "plain";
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
  put(set, Source::bgra32, Target::rgba, bgra32_to_rgba_plain);
  put(set, Source::bgrx32, Target::rgb, bgrx32_to_rgb_plain);
  put(set, Source::bgrx32, Target::rgba, bgrx32_to_rgba_plain);
  set.map8_rgba = map8_rgba_plain;
  set.map16_rgba = map16_rgba_plain;
  return set;
}

constexpr Converters plain_set = make_plain();

#if defined(TARGA_CONVERT_AVX2)
// The plain set with the vector versions put in where there are some.
constexpr Converters make_avx2() {
  // Starting from the plain set keeps the two straight copies and both map lookups filled, as no
  // vector version replaces them below.
  Converters set = make_plain();
  set.name = "avx2";
  put(set, Source::grey8, Target::rgba, grey8_to_rgba_avx2);
  put(set, Source::grey_alpha16, Target::rgba, grey_alpha16_to_rgba_avx2);
  put(set, Source::grey_x16, Target::grey, grey_x16_to_grey_avx2);
  put(set, Source::grey_x16, Target::rgba, grey_x16_to_rgba_avx2);
  put(set, Source::bgr555, Target::rgb, bgr555_to_rgb_avx2);
  put(set, Source::bgr555, Target::rgba, bgr555_to_rgba_avx2);
  put(set, Source::bgra5551, Target::rgba, bgra5551_to_rgba_avx2);
  put(set, Source::bgr24, Target::rgb, bgr24_to_rgb_avx2);
  put(set, Source::bgr24, Target::rgba, bgr24_to_rgba_avx2);
  put(set, Source::bgra32, Target::rgba, bgra32_to_rgba_avx2);
  put(set, Source::bgrx32, Target::rgb, bgrx32_to_rgb_avx2);
  put(set, Source::bgrx32, Target::rgba, bgrx32_to_rgba_avx2);
  return set;
}

constexpr Converters avx2_set = make_avx2();

bool cpu_has_avx2() {
  // The CPU data must be set up before it is queried if this runs ahead of the program's
  // constructors; calling it again is harmless.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

// The sets this machine can run, with plain at index 0 and the AVX2 set, if present, last. Only
// the first count entries are filled, and best relies on this order.
struct Available {
  Converters sets[2];
  std::size_t count = 0;
  Available() {
    sets[count++] = plain_set;
#if defined(TARGA_CONVERT_AVX2)
    if (cpu_has_avx2()) sets[count++] = avx2_set;
#endif
  }
};

const Available& available() {
  // Built once, on first use, and kept until the program ends, so references and pointers into it
  // stay good.
  static const Available sets;
  return sets;
}

}  // namespace

const Converters& plain() { return plain_set; }

// The pixel kernels' choice already weighs the CPU and TARGA_FORCE_PLAIN; a
// read converts with the plain set exactly when it decodes with the plain
// kernels, so that forcing one forces both.
const Converters& best() {
  static const Converters& chosen = []() -> const Converters& {
    const Available& sets = available();
    const bool plain_kernels = std::strcmp(targa::detail::kernels::best().name, "plain") == 0;
    // Without AVX2 the count is 1 and the last set is the plain one too, so vector pixel kernels
    // never lead to a set the CPU lacks.
    return plain_kernels ? sets.sets[0] : sets.sets[sets.count - 1];
  }();
  return chosen;
}

// The caller must stop at count, which is 1 or 2; the array itself has two slots either way.
const Converters* all(std::size_t& count) {
  count = available().count;
  return available().sets;
}

}  // namespace targa::detail::convert
