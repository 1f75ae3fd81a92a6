// Walks the run-length packets of a Targa file without decoding them, to say
// how the pixel data is laid out: how many packets of each kind, and how many
// of them run on from one row into the next (which the format forbids, and
// which this loader accepts but stricter readers refuse).
#pragma once

#include <cstddef>
#include <cstdint>

#include <targa/header.h>

namespace targa::detail {

struct TargaPacketWalk {
  std::uint64_t packets = 0;      // packets whose header byte was read
  std::uint64_t run_packets = 0;  // one pixel, repeated
  std::uint64_t raw_packets = 0;  // pixels stored one after another
  // Packets whose pixels do not all lie in one row, counting pixels beyond
  // the image's last pixel as lying past the end of the last row.
  std::uint64_t crossing_row_end = 0;
  std::uint64_t pixels = 0;   // pixels of the image the packets cover
  bool ended_early = false;   // the data ended before every pixel was covered
};

// Walks the packets of `file` (its first `size` bytes) as `header`, read from
// the same bytes, lays them out. The pixel data starts after the header, the
// image ID and the colour map the header announces; each pixel takes
// ceil(pixel depth / 8) bytes. A file that is not run-length encoded, or
// whose image has no pixels, gives an empty walk. Every read is bounded by
// `size`, and each packet takes at least one byte, so hostile input can
// neither read out of bounds nor make the walk take longer than its size.
TargaPacketWalk walk_targa_packets(const std::uint8_t* file, std::size_t size, const TargaHeader& header);

}  // namespace targa::detail
