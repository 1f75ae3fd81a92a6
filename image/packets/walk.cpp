// Walks over run-length packets: the checker's counts and the loader's
// check before it decodes a file into the buffer that holds it.
#include "packets/packets.h"

#include <algorithm>
#include <limits>

namespace targa::detail {

// Measures run-length data without producing any pixels. The second function finds where a whole
// file's packets begin, after the header, id and colour map, and passes that offset to the first.
// That one feeds packets from a reader to a tally until the image is covered or no further packet
// can be read. Unusable input returns a walk with no packets.
TargaPacketWalk walk_packets(const std::uint8_t* data, std::size_t size, std::size_t at, std::uint64_t width,
                             std::uint64_t height, std::size_t pixel_bytes) {
  const std::uint64_t image_pixels = width * height;
  if (data == nullptr || image_pixels == 0 || pixel_bytes == 0) {
    TargaPacketWalk walk;
    walk.end = at;
    return walk;
  }
  PacketTally tally(width, height);
  TargaPacketWalk& walk = tally.walk();
  // Starts below any real value because leads can be negative: a first packet at byte 18 has lead
  // 0 - 18 = -18.
  walk.largest_lead = std::numeric_limits<std::int64_t>::min();
  PacketReader packets(data, size, at, pixel_bytes);
  Packet packet;
  while (!tally.covered()) {
    const std::size_t start = packets.position();
    if (!packets.next(packet)) {
      walk.ended_early = true;
      break;
    }
    // The lead is how far the output offset runs ahead of the packet's own offset, taken before
    // the packet is tallied: 100 pixels of 3 bytes with a packet at byte 40 lead by 260.
    const std::int64_t out = static_cast<std::int64_t>(walk.pixels * pixel_bytes);
    walk.largest_lead = std::max(walk.largest_lead, out - static_cast<std::int64_t>(start));
    tally.add(packet);
  }
  if (walk.packets == 0) walk.largest_lead = 0;
  walk.end = packets.position();
  return walk;
}

TargaPacketWalk walk_targa_packets(const std::uint8_t* file, std::size_t size, const TargaHeader& header) {
  if (file == nullptr || !header.run_length_type() || header.width == 0 || header.height == 0) return {};
  // Bits round up to whole bytes, so 15 gives 22 / 8 = 2.
  const std::size_t pixel_bytes = (std::size_t{header.pixel_depth} + 7) / 8;
  if (pixel_bytes == 0) return {};
  std::uint64_t colour_map_bytes = 0;
  if (header.colour_map_type == 1) {
    colour_map_bytes = std::uint64_t{header.colour_map_length} * ((std::uint64_t{header.colour_map_entry_bits} + 7) / 8);
  }
  const std::uint64_t at = TargaHeader::size + std::uint64_t{header.id_length} + colour_map_bytes;
  if (at > size) {
    TargaPacketWalk walk;
    walk.ended_early = true;
    walk.end = size;
    return walk;
  }
  return walk_packets(file, size, static_cast<std::size_t>(at), header.width, header.height, pixel_bytes);
}

}  // namespace targa::detail
