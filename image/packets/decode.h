// Run-length decoding: the packet reader's kernel, which turns packets into
// the stored pixels one after another.
//
// Each kernel works on plain spans: it reads no byte outside its input and
// writes no byte outside its output, whatever the data says. There is a
// plain C++ version of each, the reference, and on x86-64 CPUs with AVX2 a
// vector version chosen at run time; both give the same bytes for the same
// input, which the tests check on every variant the CPU can run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels/pixels.h"

namespace targa::detail::packets {

// No decoding kernel writes further than this past the first output byte of
// a packet, overreach included; a packet is at most 128 pixels. Kernels for
// pixels of more than 4 bytes write exactly the packet's bytes. Decoding in
// place relies on it, and the vector kernels check their widest stores
// against it at compile time.
inline constexpr std::size_t max_packet_write(std::size_t pixel_bytes) {
  return 128 * (pixel_bytes > 4 ? pixel_bytes : 4);
}

// How far run-length decoding got: the input position after the last whole
// packet decoded, and the output bytes written.
struct RleProgress {
  std::size_t in_pos;
  std::size_t out_pos;
};

// Decodes run-length packets from in[in_pos, in_size) into out[0, out_size),
// pixel_bytes bytes a pixel (1 or more). A packet is a header byte h, then
// one pixel repeated (h & 0x7F) + 1 times when the top bit is set, or
// (h & 0x7F) + 1 pixels otherwise (see packets.h). Packets run on
// across row ends. Decoding stops at a packet whose bytes are not all in the
// input, and when the output is full. A last packet that reaches past the
// output is cut there when cut_last is set (the output is the rest of the
// image); otherwise decoding stops before it, so that a caller decoding
// into a smaller buffer, a piece at a time, can go on with that packet
// later.
using DecodeRle = RleProgress (*)(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size, std::uint8_t* out,
                                  std::size_t out_size, std::size_t pixel_bytes, bool cut_last);

// Decodes run-length packets of `source` pixels straight into pixels of
// `target`: the bytes that decoding them as stored and then converting the
// pixels with the pixel table gives, in one pass, so that a run is written
// once as its output pixel repeated and a raw packet's pixels go from the
// input to the output at once. The stopping rules are DecodeRle's, with
// out_size and out_pos counted in output bytes (target_bytes a pixel).
// Only for the pairs decodes_into gives.
using DecodeRleInto = RleProgress (*)(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size,
                                      std::uint8_t* out, std::size_t out_size, pixels::Source source,
                                      pixels::Target target, bool cut_last);

// The pairs that DecodeRleInto takes: three-byte pixels to three or four
// bytes, and four-byte pixels to four, each a byte permute of the stored
// pixel (with opaque alpha where the stored fourth byte is not alpha).
constexpr bool decodes_into(pixels::Source source, pixels::Target target) {
  const bool to_colour = target == pixels::Target::rgba || target == pixels::Target::bgra ||
                         target == pixels::Target::rgb || target == pixels::Target::bgr;
  const bool to_four = target == pixels::Target::rgba || target == pixels::Target::bgra;
  return (source == pixels::Source::bgr24 && to_colour) ||
         ((source == pixels::Source::bgra32 || source == pixels::Source::bgrx32) && to_four);
}

// The plain C++ reference versions. decode_rle_into_plain decodes each
// packet with the plain pixel table's kernel for the pair.
RleProgress decode_rle_plain(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size, std::uint8_t* out,
                             std::size_t out_size, std::size_t pixel_bytes, bool cut_last);
RleProgress decode_rle_into_plain(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size, std::uint8_t* out,
                                  std::size_t out_size, pixels::Source source, pixels::Target target, bool cut_last);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARGA_PACKETS_AVX2 1
// The AVX2 versions; only to be called where the CPU has AVX2.
RleProgress decode_rle_avx2(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size, std::uint8_t* out,
                            std::size_t out_size, std::size_t pixel_bytes, bool cut_last);
RleProgress decode_rle_into_avx2(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size, std::uint8_t* out,
                                 std::size_t out_size, pixels::Source source, pixels::Target target, bool cut_last);
// The AVX-512 version; only to be called where the CPU has AVX-512 BW and
// VBMI (and so AVX2, whose version it hands the pairs it has none for).
RleProgress decode_rle_into_avx512(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size,
                                   std::uint8_t* out, std::size_t out_size, pixels::Source source,
                                   pixels::Target target, bool cut_last);
#endif

}  // namespace targa::detail::packets
