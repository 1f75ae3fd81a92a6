// Writes the demo tests' texture fixtures with the small Targa writer.
#include "fixture_textures.h"

#include <cstdint>
#include <vector>

#include "tga_writer.h"

namespace {

// The alpha pattern below repeats every 8 pixels, so 16 holds whole repeats, and the 16-bit header
// stores the side in single bytes, which limits it to 255.
constexpr int side = 16;

std::vector<Rgba> filled(Rgba colour) { return std::vector<Rgba>(side * side, colour); }

// Adding the block column and block row shifts the levels by one block per block row, so equal
// alphas run along diagonals. Pixel (5, 2) has 5/2 + 2/2 = 3 and gets alpha 0; each level covers
// 64 of the 256 pixels.
std::vector<Rgba> green_with_alpha() {
  const std::uint8_t levels[4] = {255, 191, 77, 0};
  std::vector<Rgba> pixels;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) pixels.push_back({0, 255, 0, levels[(x / 2 + y / 2) % 4]});
  }
  return pixels;
}

std::vector<std::uint8_t> file_bytes_of_16_bits() {
  std::vector<std::uint8_t> bytes(18, 0);
  bytes[2] = 2;
  bytes[12] = side;
  bytes[14] = side;
  bytes[16] = 16;
  // resize() fills only the bytes it adds, so the 18 header bytes stay as set and 512 pixel bytes
  // follow, 530 in all.
  bytes.resize(18 + side * side * 2, 0x3E);
  return bytes;
}

bool write_texture(const std::string& path, TextureFile kind) {
  switch (kind) {
    case TextureFile::missing:
      // Nothing is deleted here: the file is missing only because the directory starts out empty.
      return true;
    case TextureFile::red24:
      return write_tga(path, side, side, 24, filled({255, 0, 0, 255}));
    case TextureFile::blue24:
      return write_tga(path, side, side, 24, filled({0, 0, 255, 255}));
    case TextureFile::green24:
      return write_tga(path, side, side, 24, filled({0, 255, 0, 255}));
    case TextureFile::green_alpha32:
      return write_tga(path, side, side, 32, green_with_alpha());
    case TextureFile::green16:
      return write_raw_file(path, file_bytes_of_16_bits());
    case TextureFile::empty:
      return write_raw_file(path, {});
    case TextureFile::garbage: {
      const std::string text = "this is not a picture of anything at all, just words";
      return write_raw_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    case TextureFile::truncated_alpha32: {
      if (!write_tga(path, side, side, 32, green_with_alpha())) return false;
      // This keeps 18 + 512 of the file's bytes, so the header still announces all 16 rows while
      // the pixels stop after eight.
      std::vector<std::uint8_t> bytes(18 + side * side * 4 / 2);
      std::ifstream in(path, std::ios::binary);
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      in.close();
      return write_raw_file(path, bytes);
    }
  }
  return false;
}

}  // namespace

bool write_texture_set(const std::string& dir, const TextureSet& set) {
  return write_texture(dir + "/bark.tga", set.bark) && write_texture(dir + "/leaves.tga", set.leaves) &&
         write_texture(dir + "/floor.tga", set.floor);
}

// An unknown name leaves set as the caller had it.
bool texture_set_named(const std::string& name, TextureSet& set) {
  if (name == "full") {
    set = full_textures;
  } else if (name == "leaves24") {
    set = {TextureFile::red24, TextureFile::green24, TextureFile::blue24};
  } else if (name == "no_floor") {
    set = {TextureFile::red24, TextureFile::green_alpha32, TextureFile::missing};
  } else if (name == "none") {
    set = {TextureFile::missing, TextureFile::missing, TextureFile::missing};
  } else if (name == "damaged") {
    set = {TextureFile::empty, TextureFile::truncated_alpha32, TextureFile::garbage};
  } else {
    return false;
  }
  return true;
}
