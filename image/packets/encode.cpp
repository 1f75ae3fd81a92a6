/*
 * Scans the row greedily from left to right, trying a run at each position and gathering a raw
 * packet only where none starts.
 */
#include "packets/encode.h"

#include <cstring>

namespace targa::detail::packets {

void append_row(const std::uint8_t* row, std::size_t width, std::size_t pixel_bytes, std::vector<std::uint8_t>& out) {
  const auto same = [&](std::size_t a, std::size_t b) {
    return std::memcmp(row + a * pixel_bytes, row + b * pixel_bytes, pixel_bytes) == 0;
  };
  const auto append = [&](std::size_t first, std::size_t count) {
    out.insert(out.end(), row + first * pixel_bytes, row + (first + count) * pixel_bytes);
  };
  std::size_t x = 0;
  while (x < width) {
    std::size_t run = 1;
    while (x + run < width && run < max_packet_pixels && same(x, x + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      append(x, 1);
      x += run;
      continue;
    }
    // The run scan found no equal neighbour, so this pixel is taken unchecked. A B C C gives raw A
    // B (header 1), then a run of C (header 0x81).
    const std::size_t first = x++;
    while (x < width && x - first < max_packet_pixels && !(x + 1 < width && same(x, x + 1))) ++x;
    out.push_back(static_cast<std::uint8_t>(x - first - 1));
    append(first, x - first);
  }
}

}  // namespace targa::detail::packets
