// The writer's side of the packets: rows of stored pixels as run-length
// packets, by the same rules the packet reader reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace targa::detail::packets {

// A packet's count is 7 bits: 1 to 128 pixels.
inline constexpr std::size_t max_packet_pixels = 128;

// The most bytes a row of `width` pixels of pixel_bytes bytes takes as
// packets: its raw bytes and a packet byte for each pixel at most, as each
// packet holds one pixel or more. The bound is near for 1-byte pixels: a
// pixel alone in a raw packet before each run of two costs 4 bytes for 3
// pixels, a third more than the raw bytes.
inline constexpr std::size_t max_encoded_row(std::size_t width, std::size_t pixel_bytes) {
  return width * pixel_bytes + width;
}

// Appends one row of stored pixels as packets. A packet never reaches past
// the row end, as strict readers ask. Two equal pixels already cost less as
// a run (one pixel after the packet byte) than inside a raw packet, so a
// raw packet ends wherever two equal pixels begin.
void append_row(const std::uint8_t* row, std::size_t width, std::size_t pixel_bytes, std::vector<std::uint8_t>& out);

}  // namespace targa::detail::packets
