// The kernels a read or a write runs: the packet reader's run-length
// decoders and the pixel table, plain, with their AVX2 versions, or with
// their AVX-512 versions beside those, chosen once for the whole library
// from what the CPU reports.
//
// Every kernel works on plain spans: it reads no byte outside its input and
// writes no byte outside its output, whatever the data says. The plain
// versions are the reference; a vector version gives the same bytes for the
// same input, which the tests check on every set the CPU can run.
#pragma once

#include <cstddef>

#include "packets/decode.h"
#include "pixels/pixels.h"

namespace targa::detail {

struct Kernels {
  const char* name;  // "plain", "avx2" or "avx512"
  packets::DecodeRle decode_rle;
  packets::DecodeRleInto decode_rle_into;
  pixels::Table pixels;
};

// The environment variable that, set to 1, makes best() the plain set.
inline constexpr const char* force_plain_variable = "TARGA_FORCE_PLAIN";
// The one that, set to 1, makes best() the AVX2 set on a CPU that also
// runs the AVX-512 one (for comparing the two); TARGA_FORCE_PLAIN wins.
inline constexpr const char* force_avx2_variable = "TARGA_FORCE_AVX2";

// The set that every read and write uses, chosen once: the fastest this CPU
// runs, the AVX2 one when TARGA_FORCE_AVX2 is 1 and the CPU runs it, or the
// plain one when TARGA_FORCE_PLAIN is 1.
const Kernels& best_kernels();

// Every set this CPU runs, from the plain reference first to the fastest
// last; `count` receives how many there are.
const Kernels* all_kernels(std::size_t& count);

}  // namespace targa::detail
