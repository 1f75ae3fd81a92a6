// Builds Targa files byte by byte for the loader's tests, and writes them to
// a private temporary folder, so that each test shows the exact bytes it
// feeds the loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace targa_test {

using Bytes = std::vector<std::uint8_t>;

// The 18 header bytes, with the values of a small 24-bit true-colour file.
struct Header {
  std::uint8_t id_length = 0;
  std::uint8_t colour_map_type = 0;
  std::uint8_t image_type = 2;
  std::uint16_t colour_map_start = 0;
  std::uint16_t colour_map_length = 0;
  std::uint8_t colour_map_bits = 0;
  std::uint16_t x_origin = 0;
  std::uint16_t y_origin = 0;
  std::uint16_t width = 2;
  std::uint16_t height = 2;
  std::uint8_t bits_per_pixel = 24;
  std::uint8_t descriptor = 0;

  // A colour-mapped header: 256 entries of 24 bits starting at entry 0.
  static Header colour_mapped(std::uint8_t image_type, std::uint16_t width, std::uint16_t height);
};

Bytes header_bytes(const Header& header);

// The header, then each of the given byte runs in turn.
Bytes targa(const Header& header, std::initializer_list<Bytes> parts);

// A 256-entry colour map whose entry i is stored as blue i, green 255 - i, red i / 2.
Bytes test_colour_map();

// count copies of one byte.
Bytes repeat(std::uint8_t value, std::size_t count);

// A folder of its own for one test process, removed at exit.
const std::string& scratch_dir();

// Writes bytes to a file in scratch_dir() and returns its path.
std::string write_file(const std::string& name, const Bytes& bytes);

// An empty folder `name` in scratch_dir(), made anew; its path.
std::string fresh_folder(const std::string& name);

// The names in `folder`, sorted.
std::vector<std::string> folder_entries(const std::string& folder);

}  // namespace targa_test
