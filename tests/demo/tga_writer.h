// Writes small uncompressed true-colour Targa files (image type 2): the
// texture fixtures of the demo's tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct Rgba {
  std::uint8_t r, g, b, a;
};

// Writes width x height pixels, given row after row, as a 24-bit (alpha
// dropped) or 32-bit Targa file. Returns false if the file cannot be written.
inline bool write_tga(const std::string& path, int width, int height, int bits, const std::vector<Rgba>& pixels) {
  if ((bits != 24 && bits != 32) || width < 1 || height < 1 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return false;
  }
  std::vector<std::uint8_t> bytes(18, 0);
  bytes[2] = 2;  // uncompressed true colour
  bytes[12] = static_cast<std::uint8_t>(width & 0xFF);
  bytes[13] = static_cast<std::uint8_t>(width >> 8);
  bytes[14] = static_cast<std::uint8_t>(height & 0xFF);
  bytes[15] = static_cast<std::uint8_t>(height >> 8);
  bytes[16] = static_cast<std::uint8_t>(bits);
  bytes[17] = bits == 32 ? 8 : 0;  // alpha bits a pixel
  for (const Rgba& p : pixels) {
    bytes.push_back(p.b);  // Targa keeps blue, green, red (, alpha)
    bytes.push_back(p.g);
    bytes.push_back(p.r);
    if (bits == 32) bytes.push_back(p.a);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Writes bytes as they are: for files that are not valid images.
inline bool write_raw_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}
