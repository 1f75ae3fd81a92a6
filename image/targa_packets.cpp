// The packet walk behind the checker's "packets cross a row end" warning.
#include "targa_packets.h"

#include <algorithm>

namespace targa::detail {

TargaPacketWalk walk_targa_packets(const std::uint8_t* file, std::size_t size, const TargaHeader& header) {
  TargaPacketWalk walk;
  if (file == nullptr || !header.run_length_type() || header.width < 1 || header.height < 1) return walk;
  const std::uint64_t pixel_bytes = (std::uint64_t{header.pixel_depth} + 7) / 8;
  if (pixel_bytes == 0) return walk;

  // The colour-map fields are 16-bit counts; a negative signed value is
  // read as the unsigned count it is in the file.
  std::uint64_t colour_map_bytes = 0;
  if (header.colour_map_type == 1) {
    colour_map_bytes = std::uint64_t{static_cast<std::uint16_t>(header.colour_map_length)} *
                       ((std::uint64_t{header.colour_map_entry_bits} + 7) / 8);
  }
  const std::uint64_t width = static_cast<std::uint64_t>(header.width);
  const std::uint64_t image_pixels = width * static_cast<std::uint64_t>(header.height);
  std::uint64_t at = TargaHeader::size + std::uint64_t{header.id_length} + colour_map_bytes;

  while (walk.pixels < image_pixels) {
    if (at >= size) {
      walk.ended_early = true;
      break;
    }
    const unsigned packet = file[at++];
    const std::uint64_t count = (packet & 0x7Fu) + 1;
    // As the loader does, a packet that reaches past the image is cut at its
    // end, and only the pixels inside the image need to be in the file.
    const std::uint64_t inside = std::min(count, image_pixels - walk.pixels);
    const std::uint64_t needed = (packet & 0x80u) ? pixel_bytes : inside * pixel_bytes;
    ++walk.packets;
    if (packet & 0x80u) {
      ++walk.run_packets;
    } else {
      ++walk.raw_packets;
    }
    const std::uint64_t first_row = walk.pixels / width;
    const std::uint64_t last_row = (walk.pixels + count - 1) / width;
    if (first_row != last_row) ++walk.crossing_row_end;
    if (size - at < needed) {
      walk.ended_early = true;
      break;
    }
    at += needed;
    walk.pixels += inside;
  }
  return walk;
}

}  // namespace targa::detail
