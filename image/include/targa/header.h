// TargaHeader: the 18 bytes that open every Targa file, each field by name.
//
// Targa has no magic number, so these fields are the whole format check.
// The 16-bit fields are unsigned little-endian numbers, as the format
// defines them.
// They are built from bytes at their offsets, never by laying a struct over
// the file, so neither host endianness nor padding can matter. A header can
// be read from any file of 18 bytes or more, including one that the loader
// refuses, so that a checker can show what the file claims. The struct is
// all inline: it is had from this header alone, with nothing exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include <targa/export.h>

namespace targa {

struct TargaHeader {
  static constexpr std::size_t size = 18;  // bytes

  std::uint8_t id_length = 0;              // byte 0: bytes of image ID after the header
  std::uint8_t colour_map_type = 0;        // byte 1: 0 none, 1 present
  std::uint8_t image_type = 0;             // byte 2
  std::uint16_t colour_map_start = 0;      // bytes 3-4: first colour-map entry (ColMapStart)
  std::uint16_t colour_map_length = 0;     // bytes 5-6: colour-map entries (ColMapLen)
  std::uint8_t colour_map_entry_bits = 0;  // byte 7
  std::uint16_t x_origin = 0;              // bytes 8-9: where a display places the image
  std::uint16_t y_origin = 0;              // bytes 10-11
  std::uint16_t width = 0;                 // bytes 12-13: 1 to 65535
  std::uint16_t height = 0;                // bytes 14-15: 1 to 65535
  std::uint8_t pixel_depth = 0;            // byte 16: bits per pixel
  std::uint8_t descriptor = 0;             // byte 17: alpha bits and origin corner

  // Reads the first 18 of `bytes`. Returns false, leaving `header` as it
  // was, when fewer than 18 bytes are given.
  static bool read(const std::uint8_t* bytes, std::size_t length, TargaHeader& header) {
    if (bytes == nullptr || length < size) return false;
    // Little-endian, built from its two bytes.
    const auto uint16_at = [bytes](std::size_t at) {
      return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    };
    header.id_length = bytes[0];
    header.colour_map_type = bytes[1];
    header.image_type = bytes[2];
    header.colour_map_start = uint16_at(3);
    header.colour_map_length = uint16_at(5);
    header.colour_map_entry_bits = bytes[7];
    header.x_origin = uint16_at(8);
    header.y_origin = uint16_at(10);
    header.width = uint16_at(12);
    header.height = uint16_at(14);
    header.pixel_depth = bytes[16];
    header.descriptor = bytes[17];
    return true;
  }

  // Descriptor bits 0-3: the bits of each pixel that are alpha.
  int alpha_bits() const { return descriptor & 0x0F; }
  // Descriptor bit 4: columns are stored right to left.
  bool right_to_left() const { return (descriptor & 0x10) != 0; }
  // Descriptor bit 5: rows are stored top row first.
  bool top_to_bottom() const { return (descriptor & 0x20) != 0; }
  // The corner that the first stored pixel belongs to: "bottom-left",
  // "bottom-right", "top-left" or "top-right".
  const char* origin_corner() const {
    if (top_to_bottom()) return right_to_left() ? "top-right" : "top-left";
    return right_to_left() ? "bottom-right" : "bottom-left";
  }

  bool colour_mapped_type() const { return image_type == 1 || image_type == 9; }
  bool grey_type() const { return image_type == 3 || image_type == 11; }
  bool run_length_type() const { return image_type == 9 || image_type == 10 || image_type == 11; }

  // One field as a checker lists it: its name, where it lies and its value.
  struct Field {
    const char* name;
    int offset;  // bytes from the start of the file
    int bytes;   // 1 or 2
    int value;
  };
  // Every field in file order, as a range.
  struct Fields {
    Field items[12];
    const Field* begin() const { return items; }
    const Field* end() const { return items + 12; }
    std::size_t size() const { return 12; }
    const Field& operator[](std::size_t i) const { return items[i]; }
  };
  Fields fields() const {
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
};

using Header = TargaHeader;

// What an image type holds, for messages: "colour-mapped", "true colour",
// "grey-scale", "run-length true colour" and so on, or null for a type that
// Targa does not define.
TARGA_API const char* image_type_name(int image_type);

// The 2.x spelling of image_type_name.
inline const char* targa_image_type_name(int image_type) { return image_type_name(image_type); }

}  // namespace targa
