// The cross-checks' source pictures and the Targa forms they are written in.
#include "imagemagick_pictures.h"

#include <cstdint>
#include <random>

#include "targa_bytes.h"

namespace targa_test {

// Supplies the cross-checks with a table of convert options beside the header values each should
// produce, and with the picture to convert. The picture is built in memory as a PAM file from
// fixed-seed noise, then saved. A form's colour_mapped flag must be passed on when its picture is
// made, or the palette forms would not get their 256 exact colours.
const TargaForm imagemagick_forms[8] = {
    {"type_2_24_bit", "-alpha off -type TrueColor -compress None", 2, 24, false, false},
    {"type_2_32_bit", "-type TrueColorAlpha -compress None", 2, 32, false, false},
    {"type_10_24_bit", "-alpha off -type TrueColor -compress RLE", 10, 24, false, false},
    {"type_10_32_bit", "-type TrueColorAlpha -compress RLE", 10, 32, false, false},
    {"type_1_256_colours", "-alpha off -type Palette -compress None", 1, 8, true, false},
    {"type_9_256_colours", "-alpha off -type Palette -compress RLE", 9, 8, true, false},
    // ImageMagick writes an image's comment as the Targa image ID.
    {"type_10_top_left_origin", "-alpha off -type TrueColor -compress RLE -orient TopLeft", 10, 24, false, false},
    {"type_10_with_image_id", "-alpha off -type TrueColor -compress RLE -set comment cross-checked", 10, 24, false,
     true},
};

// These hold 851, 650 and 301 pixels.
const PictureSize picture_sizes[3] = {{37, 23}, {5, 130}, {301, 1}};

std::string write_source_picture(const std::string& name, PictureSize size, bool colour_mapped) {
  std::mt19937 noise(12345);
  std::string pam = "P7\nWIDTH " + std::to_string(size.width) + "\nHEIGHT " + std::to_string(size.height) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  const int pixels = size.width * size.height;
  std::uint32_t value = 0;
  for (int p = 0; p < pixels; ++p) {
    std::uint8_t rgba[4];
    if (colour_mapped) {
      // The first 256 pixels take each entry once, in order; later ones pick at random.
      const unsigned entry = p < 256 ? static_cast<unsigned>(p) : noise() % 256;
      // Red alone keeps the 256 colours distinct, so green and blue may wrap: entry 10 gives 10,
      // 114 and 242.
      rgba[0] = static_cast<std::uint8_t>(entry);
      rgba[1] = static_cast<std::uint8_t>(entry * 37);
      rgba[2] = static_cast<std::uint8_t>(entry * 101);
      rgba[3] = 255;
    } else {
      // About a third of the pixels repeat the one before, making runs.
      if (p == 0 || noise() % 3 != 0) value = static_cast<std::uint32_t>(noise());
      // A repeated value copies alpha too, so the pixels match exactly.
      for (int c = 0; c < 4; ++c) rgba[c] = static_cast<std::uint8_t>(value >> (8 * c));
    }
    pam.append(reinterpret_cast<const char*>(rgba), 4);
  }
  return write_file(name, Bytes(reinterpret_cast<const std::uint8_t*>(pam.data()),
                                reinterpret_cast<const std::uint8_t*>(pam.data()) + pam.size()));
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace targa_test
