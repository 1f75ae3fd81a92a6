// The kernels a read or a write runs: the packet reader's run-length decoder
// and the pixel table, plain or with their AVX2 versions, chosen once for
// the whole library from what the CPU reports.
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
  const char* name;  // "plain" or "avx2"
  packets::DecodeRle decode_rle;
  pixels::Table pixels;
};

// The environment variable that, set to 1, makes best() the plain set.
inline constexpr const char* force_plain_variable = "TARGA_FORCE_PLAIN";

// The set that every read and write uses, chosen once: the fastest this CPU
// runs, or the plain one when TARGA_FORCE_PLAIN is 1.
const Kernels& best_kernels();

// Every set this CPU runs, the plain reference first; `count` receives how
// many there are.
const Kernels* all_kernels(std::size_t& count);

}  // namespace targa::detail
