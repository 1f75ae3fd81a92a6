// Rows of stored pixels as run-length packets. Each pixel is compared as one
// integer of its 1 to 4 bytes, and a row's packets are written into room
// made for the most a row can take, then cut to what they took.
#include "packets/encode.h"

#include <cstring>

namespace targa::detail::packets {

namespace {

// A pixel of N bytes as one integer, for a comparison of one load each.
template <std::size_t N>
inline std::uint32_t pixel_at(const std::uint8_t* row, std::size_t x) {
  std::uint32_t value = 0;
  std::memcpy(&value, row + x * N, N);
  return value;
}

// The packets of one row of N-byte pixels, written from `out`, which has
// room for max_encoded_row(width, N) bytes; returns the end.
template <std::size_t N>
std::uint8_t* encode_row(const std::uint8_t* row, std::size_t width, std::uint8_t* out) {
  std::size_t x = 0;
  while (x < width) {
    const std::uint32_t first = pixel_at<N>(row, x);
    std::size_t run = 1;
    while (x + run < width && run < max_packet_pixels && pixel_at<N>(row, x + run) == first) ++run;
    if (run >= 2) {
      *out++ = static_cast<std::uint8_t>(0x80 | (run - 1));
      std::memcpy(out, row + x * N, N);
      out += N;
      x += run;
      continue;
    }
    // A raw packet ends where two equal pixels begin, or at 128 pixels.
    const std::size_t start = x++;
    while (x < width && x - start < max_packet_pixels) {
      if (x + 1 < width && pixel_at<N>(row, x) == pixel_at<N>(row, x + 1)) break;
      ++x;
    }
    const std::size_t count = x - start;
    *out++ = static_cast<std::uint8_t>(count - 1);
    std::memcpy(out, row + start * N, count * N);
    out += count * N;
  }
  return out;
}

}  // namespace

void append_row(const std::uint8_t* row, std::size_t width, std::size_t pixel_bytes, std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + max_encoded_row(width, pixel_bytes));
  std::uint8_t* const start = out.data() + at;
  std::uint8_t* end = start;
  switch (pixel_bytes) {
    case 1: end = encode_row<1>(row, width, start); break;
    case 2: end = encode_row<2>(row, width, start); break;
    case 3: end = encode_row<3>(row, width, start); break;
    default: end = encode_row<4>(row, width, start); break;
  }
  out.resize(at + static_cast<std::size_t>(end - start));
}

}  // namespace targa::detail::packets
