// The encoder's model of what it writes: the pixels given (kind, depth,
// rows at a stride, a colour map), and what goes beside them (the origin,
// run-length packets, the image ID, the extension area's fields, a
// postage stamp, developer fields and a colour-correction table). The
// library's own sources use it; the public face of the same is the
// encoder's calls in <targa/targa.h>, whose comments say what each
// accepts and refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/read.h"

namespace targa {

// What the pixels of a Pixels are.
enum class PixelKind : int {
  true_colour,    // red, green, blue (, alpha): 24 or 32 bits
  grey,           // grey (, alpha): 8 or 16 bits
  colour_mapped,  // an index into colour_map: 8 bits
};

// Pixels in rows of width * bits_per_pixel / 8 bytes, `stride` bytes apart
// (0: no row padding), height rows one after the other in the order `rows`
// says: by default the top row first, as read gives them.
//
// `format`, where it is set, says what the rows hold in read's terms, and
// kind and bits_per_pixel follow from it (bits_per_pixel may stay 0; any
// other value must be the format's): rgba and bgra are written as 32-bit
// true colour, rgb and bgr as 24-bit, grey as 8-bit grey-scale, grey_alpha
// as 16-bit, indexed as 8-bit colour-mapped with colour_map. Left at 0,
// kind and bits_per_pixel say it, as in the table above.
struct Pixels {
  Pixels() = default;
  // The common case, as `{width, height, bits_per_pixel, pixels}`.
  Pixels(int width_, int height_, int bits_per_pixel_, const std::uint8_t* pixels_)
      : width(width_), height(height_), bits_per_pixel(bits_per_pixel_), pixels(pixels_) {}

  std::uint32_t struct_size = sizeof(Pixels);
  int width = 0;           // 1 to 65535
  int height = 0;          // 1 to 65535
  int bits_per_pixel = 0;  // as the kind allows: see the table above
  const std::uint8_t* pixels = nullptr;
  PixelKind kind = PixelKind::true_colour;
  RowOrder rows = RowOrder::top_first;  // the order of the rows given, whatever the file's
  // Colour-mapped pixels only (null and 0 otherwise): colour_map_entries
  // entries of red, green, blue, alpha, 4 bytes each; index i stands for
  // entry i, and every index must be below colour_map_entries.
  const std::uint8_t* colour_map = nullptr;
  int colour_map_entries = 0;  // 1 to 256
  PixelFormat format = PixelFormat{0};  // 0: as kind and bits_per_pixel say
  std::size_t stride = 0;               // bytes from one row's start to the next; 0: the rows are packed
};


// A developer field to write: `size` bytes from `data`, under `tag` in the
// developer directory.
struct DeveloperField {
  std::uint16_t tag;
  const std::uint8_t* data;  // may be null when size is 0
  std::uint32_t size;
};

struct WriteOptions {
  std::uint32_t struct_size = sizeof(WriteOptions);
  bool run_length = false;          // image type 9, 10 or 11 instead of 1, 2 or 3
  const char* image_id = nullptr;   // written after the header; at most 255 bytes, null or "" for none
  Origin origin = Origin::bottom_left;
  // The alpha given is premultiplied: the extension area's attribute type
  // is 4 rather than 3. Pixels stored without alpha get 0 either way.
  bool premultiplied = false;
  // The extension area's fields to write: author, comments, date and time,
  // job name and time, software ID and version, key colour, aspect ratio
  // and gamma; and, where image_id above is null, its image ID
  // (image_id_length bytes, 0 to 255, of any value, zero bytes among them,
  // as read_info gives it). The fields that say where parts lie are not
  // taken. Null: all of them empty.
  const Metadata* metadata = nullptr;
  // A postage stamp of 1 to 64 pixels a side, of the image's own kind and
  // depth (colour-mapped stamps index the image's colour map; their own map
  // is not taken), its rows in the order its `rows` says. Written
  // uncompressed, in the image's row order.
  const Pixels* postage_stamp = nullptr;
  // Fields written into the developer area, listed in the developer
  // directory in this order; at most 65535.
  const DeveloperField* developer_fields = nullptr;
  int developer_field_count = 0;
  // A colour-correction table's 2048 bytes as stored (256 entries of A, R,
  // G, B, 16-bit little-endian words), or null for none.
  const std::uint8_t* colour_correction_table = nullptr;
};


using TargaPixelKind = PixelKind;
using TargaPixels = Pixels;
using TargaOrigin = Origin;
using TargaWriteOptions = WriteOptions;
using TargaWriteResult = Result;

}  // namespace targa
