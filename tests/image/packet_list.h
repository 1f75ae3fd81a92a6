// Reads the run-length packets of a true-colour Targa file (type 10) one by
// one, for tests that check where a writer put its packet boundaries; and
// makes test pictures whose runs fall anywhere, row ends included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace targa_test {

struct Packet {
  std::size_t first_pixel;  // index in file order, rows bottom first
  std::size_t pixels;       // 1 to 128
  bool run;                 // a run packet: one pixel repeated
  std::size_t data_offset;  // file offset of its first pixel's bytes
};

struct PacketWalk {
  int width = 0;
  int height = 0;
  int bytes_per_pixel = 0;
  std::vector<Packet> packets;
  std::string error;  // empty when the packets cover the image exactly
};

// Walks the packets of a type 10 file from its header on. error says what
// went wrong: another type, data that ends inside a packet, or a last packet
// that reaches past the image.
PacketWalk walk_packets(const std::vector<std::uint8_t>& file);

// width x height pixels of bytes_per_pixel bytes, laid out in runs whose
// lengths (1 to 300) ignore the rows, so runs start and end anywhere and
// often go on across a row end. The same seed gives the same picture.
std::vector<std::uint8_t> runs_picture(int width, int height, int bytes_per_pixel, unsigned seed);

}  // namespace targa_test
