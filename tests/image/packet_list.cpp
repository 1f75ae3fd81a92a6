// Packet walking and run-laden test pictures for the writer's tests.
#include "packet_list.h"

#include <random>

namespace targa_test {

PacketWalk walk_packets(const std::vector<std::uint8_t>& file) {
  PacketWalk walk;
  if (file.size() < 18) {
    walk.error = "shorter than a header";
    return walk;
  }
  if (file[2] != 10) {
    walk.error = "image type " + std::to_string(file[2]) + ", not 10";
    return walk;
  }
  walk.width = file[12] | file[13] << 8;         // width
  walk.height = file[14] | file[15] << 8;        // height
  walk.bytes_per_pixel = file[16] / 8;           // pixel depth
  std::size_t offset = 18 + std::size_t{file[0]};  // after the image ID
  const std::size_t total = static_cast<std::size_t>(walk.width) * static_cast<std::size_t>(walk.height);
  std::size_t done = 0;
  while (done < total) {
    if (offset >= file.size()) {
      walk.error = "the data ends after " + std::to_string(done) + " of " + std::to_string(total) + " pixels";
      return walk;
    }
    const std::uint8_t head = file[offset++];
    const Packet packet{done, std::size_t{head & 0x7Fu} + 1, (head & 0x80) != 0, offset};
    const std::size_t data = (packet.run ? 1 : packet.pixels) * static_cast<std::size_t>(walk.bytes_per_pixel);
    if (offset + data > file.size()) {
      walk.error = "the data ends inside the packet at pixel " + std::to_string(done);
      return walk;
    }
    if (done + packet.pixels > total) {
      walk.error = "the last packet reaches past the image";
      return walk;
    }
    walk.packets.push_back(packet);
    offset += data;
    done += packet.pixels;
  }
  return walk;
}

std::vector<std::uint8_t> runs_picture(int width, int height, int bytes_per_pixel, unsigned seed) {
  // Mostly short runs and single pixels, with now and then a run around 128
  // or well past it, so that full packets and their remainders occur.
  static const int run_lengths[] = {1, 1, 1, 1, 2, 2, 3, 5, 9, 127, 128, 129, 300};
  std::mt19937 random(seed);
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t bpp = static_cast<std::size_t>(bytes_per_pixel);
  std::vector<std::uint8_t> out;
  out.reserve(pixels * bpp);
  std::uint32_t value = 0;
  while (out.size() < pixels * bpp) {
    const int length = run_lengths[random() % (sizeof run_lengths / sizeof run_lengths[0])];
    // A quarter of the runs differ from the one before in the last byte
    // only (alpha, or blue in a 24-bit picture), which an encoder that
    // compares too few bytes would merge.
    if (random() % 4 == 0) {
      value ^= std::uint32_t{1} << (8 * (bpp - 1));
    } else {
      value = static_cast<std::uint32_t>(random());
    }
    for (int i = 0; i < length && out.size() < pixels * bpp; ++i) {
      for (std::size_t c = 0; c < bpp; ++c) out.push_back(static_cast<std::uint8_t>(value >> (8 * c)));
    }
  }
  return out;
}

}  // namespace targa_test
