// Reading the Targa header's fields from bytes, and naming what they mean.
#include <targa/header.h>

namespace targa {

namespace {

// Little-endian, built from its two bytes.
std::uint16_t read_uint16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

// Copies the 18 header bytes into fields without judging their values; read_format does that
// afterwards. When it returns false, `header` is left untouched.
bool TargaHeader::read(const std::uint8_t* bytes, std::size_t length, TargaHeader& header) {
  if (bytes == nullptr || length < size) return false;
  header.id_length = bytes[0];
  header.colour_map_type = bytes[1];
  header.image_type = bytes[2];
  // Two-byte fields sit at odd offsets here and at 5, so they are put together byte by byte,
  // whatever the host's alignment or byte order: bytes 0x2C 0x01 give 300.
  header.colour_map_start = read_uint16(bytes + 3);
  header.colour_map_length = read_uint16(bytes + 5);
  header.colour_map_entry_bits = bytes[7];
  header.x_origin = read_uint16(bytes + 8);
  header.y_origin = read_uint16(bytes + 10);
  header.width = read_uint16(bytes + 12);
  header.height = read_uint16(bytes + 14);
  header.pixel_depth = bytes[16];
  header.descriptor = bytes[17];
  return true;
}

const char* TargaHeader::origin_corner() const {
  if (top_to_bottom()) return right_to_left() ? "top-right" : "top-left";
  return right_to_left() ? "bottom-right" : "bottom-left";
}

// Each row holds a name, offset, byte count and value. The offsets must match those in read();
// each offset plus its count gives the next row's offset, ending at 17 + 1 = 18.
TargaHeader::Fields TargaHeader::fields() const {
  return {{
      {"ID length", 0, 1, id_length},
      {"colour-map type", 1, 1, colour_map_type},
      {"image type", 2, 1, image_type},
      {"colour-map first entry", 3, 2, colour_map_start},
      {"colour-map length", 5, 2, colour_map_length},
      {"colour-map entry bits", 7, 1, colour_map_entry_bits},
      {"x origin", 8, 2, x_origin},
      {"y origin", 10, 2, y_origin},
      {"width", 12, 2, width},
      {"height", 14, 2, height},
      {"pixel depth", 16, 1, pixel_depth},
      {"image descriptor", 17, 1, descriptor},
  }};
}

const char* image_type_name(int image_type) {
  switch (image_type) {
    case 0: return "no image data";
    case 1: return "colour-mapped";
    case 2: return "true colour";
    case 3: return "grey-scale";
    case 9: return "run-length colour-mapped";
    case 10: return "run-length true colour";
    case 11: return "run-length grey-scale";
    // Named although read_format refuses them, so that its reason can say what the file holds.
    case 32: return "Huffman-compressed colour-mapped";
    case 33: return "Huffman-compressed colour-mapped, in quadtree order";
    // TypeWords tests for this null and then prints the number alone.
    default: return nullptr;
  }
}

}  // namespace targa
