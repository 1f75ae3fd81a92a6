// write_targa: the Targa writer. Rows are encoded one at a time, in the
// order the file stores them, into a small buffer that is written out as it
// fills, so the writer holds at most about one row beyond the buffer
// whatever the image's size.
#include <targa/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "replacing_file.h"

namespace targa {

namespace {

using detail::ReplacingFile;

constexpr std::size_t header_size = 18;
constexpr std::size_t max_packet_pixels = 128;  // a packet's count is 7 bits, 1 to 128
constexpr std::size_t flush_bytes = std::size_t{64} << 10;
constexpr int max_dimension = 65535;  // width and height are 16-bit fields

// How the given pixels go into the file.
struct FileForm {
  std::uint8_t image_type;
  std::size_t bytes_per_pixel;
  bool swap_red_blue;    // true colour: red, green, blue given; blue, green, red stored
  std::uint8_t descriptor;
  std::size_t map_entry_bytes;  // 0 without a colour map, else 3 or 4
};

FileForm file_form(const TargaPixels& image, const TargaWriteOptions& options) {
  FileForm form{};
  form.bytes_per_pixel = static_cast<std::size_t>(image.bits_per_pixel / 8);
  int alpha_bits = 0;
  switch (image.kind) {
    case TargaPixelKind::true_colour:
      form.image_type = 2;
      form.swap_red_blue = true;
      alpha_bits = image.bits_per_pixel == 32 ? 8 : 0;
      break;
    case TargaPixelKind::grey:
      form.image_type = 3;
      alpha_bits = image.bits_per_pixel == 16 ? 8 : 0;
      break;
    case TargaPixelKind::colour_mapped: {
      form.image_type = 1;
      // The alpha bits describe the stored pixels, which here are indices;
      // readers take them to say whether the map's entries carry alpha.
      bool opaque = true;
      for (int i = 0; i < image.colour_map_entries; ++i) opaque = opaque && image.colour_map[i * 4 + 3] == 255;
      form.map_entry_bytes = opaque ? 3 : 4;
      alpha_bits = opaque ? 0 : 8;
      break;
    }
  }
  if (options.run_length) form.image_type = static_cast<std::uint8_t>(form.image_type + 8);
  // Bit 5 set puts the origin at the top left, clear at the bottom left;
  // bit 4 clear stores each row left to right.
  form.descriptor = static_cast<std::uint8_t>(alpha_bits | (options.origin == TargaOrigin::top_left ? 0x20 : 0));
  return form;
}

// Appends `count` pixels in file order: true colour as blue, green, red
// (, alpha); grey, grey and alpha, and indices as they are.
void append_pixels(const std::uint8_t* pixels, std::size_t count, const FileForm& form,
                   std::vector<std::uint8_t>& out) {
  if (!form.swap_red_blue) {
    out.insert(out.end(), pixels, pixels + count * form.bytes_per_pixel);
    return;
  }
  for (std::size_t x = 0; x < count; ++x, pixels += form.bytes_per_pixel) {
    out.insert(out.end(), {pixels[2], pixels[1], pixels[0]});
    if (form.bytes_per_pixel == 4) out.push_back(pixels[3]);
  }
}

// Appends one row as run-length packets. A packet never reaches past the row
// end. Two equal pixels already cost less as a run (one pixel after the
// packet byte) than inside a raw packet, so a raw packet ends wherever two
// equal pixels begin.
void append_rle_row(const std::uint8_t* row, std::size_t width, const FileForm& form,
                    std::vector<std::uint8_t>& out) {
  const std::size_t bytes_per_pixel = form.bytes_per_pixel;
  const auto same = [&](std::size_t a, std::size_t b) {
    return std::memcmp(row + a * bytes_per_pixel, row + b * bytes_per_pixel, bytes_per_pixel) == 0;
  };
  std::size_t x = 0;
  while (x < width) {
    std::size_t run = 1;
    while (x + run < width && run < max_packet_pixels && same(x, x + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      append_pixels(row + x * bytes_per_pixel, 1, form, out);
      x += run;
      continue;
    }
    const std::size_t first = x++;
    while (x < width && x - first < max_packet_pixels && !(x + 1 < width && same(x, x + 1))) ++x;
    out.push_back(static_cast<std::uint8_t>(x - first - 1));
    append_pixels(row + first * bytes_per_pixel, x - first, form, out);
  }
}

TargaWriteResult failure(TargaWriteResult result, std::string* message, const std::string& what) {
  if (message) *message = what;
  return result;
}

TargaWriteResult refused(std::string* message, const std::string& what) {
  return failure(TargaWriteResult::bad_arguments, message, what);
}

const char* kind_name(TargaPixelKind kind) {
  switch (kind) {
    case TargaPixelKind::true_colour: return "true-colour";
    case TargaPixelKind::grey: return "grey-scale";
    case TargaPixelKind::colour_mapped: return "colour-mapped";
  }
  return "unknown";
}

// Refuses what cannot be written as asked; "" when all of it can.
std::string check_arguments(const std::string& path, const TargaPixels& image, const TargaWriteOptions& options) {
  if (image.width < 1 || image.width > max_dimension || image.height < 1 || image.height > max_dimension) {
    return "the width and height must be 1 to 65535, not " + std::to_string(image.width) + " x " +
           std::to_string(image.height);
  }
  const int bits = image.bits_per_pixel;
  switch (image.kind) {
    case TargaPixelKind::true_colour:
      if (bits != 24 && bits != 32) return "the pixel depth must be 24 or 32 bits, not " + std::to_string(bits);
      break;
    case TargaPixelKind::grey:
      if (bits != 8 && bits != 16) {
        return "grey-scale pixels must be 8 bits (grey) or 16 bits (grey and alpha), not " + std::to_string(bits);
      }
      break;
    case TargaPixelKind::colour_mapped:
      if (bits != 8) return "colour-mapped pixels must be 8-bit indices, not " + std::to_string(bits) + " bits";
      break;
    default:
      return "the pixel kind " + std::to_string(static_cast<int>(image.kind)) +
             " is none of true colour, grey and colour-mapped";
  }
  if (image.pixels == nullptr) return "no pixels were given";
  if (image.rows != RowOrder::bottom_first && image.rows != RowOrder::top_first) {
    return "the row order " + std::to_string(static_cast<int>(image.rows)) + " is neither bottom first nor top first";
  }
  if (image.kind != TargaPixelKind::colour_mapped) {
    if (image.colour_map != nullptr || image.colour_map_entries != 0) {
      return std::string("a colour map was given with ") + kind_name(image.kind) +
             " pixels, which have none; colour-mapped pixels say TargaPixelKind::colour_mapped";
    }
  } else {
    if (image.colour_map == nullptr) return "colour-mapped pixels were given no colour map";
    if (image.colour_map_entries < 1 || image.colour_map_entries > 256) {
      return "the colour map must have 1 to 256 entries, not " + std::to_string(image.colour_map_entries);
    }
  }
  if (options.origin != TargaOrigin::bottom_left && options.origin != TargaOrigin::top_left) {
    return "the origin " + std::to_string(static_cast<int>(options.origin)) + " is neither bottom-left nor top-left";
  }
  if (options.image_id.size() > 255) {
    return "the image ID must be at most 255 bytes, not " + std::to_string(options.image_id.size());
  }
  if (path.empty()) return "no file name was given";
  // An index past the map would make a file whose pixels stand for nothing.
  if (image.kind == TargaPixelKind::colour_mapped && image.colour_map_entries < 256) {
    const std::size_t width = static_cast<std::size_t>(image.width);
    const std::size_t count = width * static_cast<std::size_t>(image.height);
    const std::uint8_t* const past = std::find_if(image.pixels, image.pixels + count, [&](std::uint8_t index) {
      return index >= image.colour_map_entries;
    });
    if (past != image.pixels + count) {
      const std::size_t at = static_cast<std::size_t>(past - image.pixels);
      return "the pixel at x " + std::to_string(at % width) + " of given row " + std::to_string(at / width) +
             " (counted " + (image.rows == RowOrder::top_first ? "from the top" : "from the bottom") +
             ") is index " + std::to_string(*past) + ", and the colour map has only " +
             std::to_string(image.colour_map_entries) + (image.colour_map_entries == 1 ? " entry" : " entries");
    }
  }
  return std::string();
}

TargaWriteResult write_file(const std::string& path, const TargaPixels& image, const TargaWriteOptions& options,
                            std::string* message) {
  const FileForm form = file_form(image, options);
  const std::size_t width = static_cast<std::size_t>(image.width);
  const std::size_t height = static_cast<std::size_t>(image.height);
  const std::size_t row_bytes = width * form.bytes_per_pixel;
  const std::size_t map_entries = static_cast<std::size_t>(image.colour_map_entries);

  std::vector<std::uint8_t> out;
  // Room for a full buffer and one more encoded row: a row's packets take at
  // most its raw bytes and one packet byte per 128 pixels, plus one; and for
  // what comes before the pixels.
  out.reserve(flush_bytes + row_bytes + width / max_packet_pixels + 2 + header_size + 255 + map_entries * 4);
  const std::uint8_t header[header_size] = {
      static_cast<std::uint8_t>(options.image_id.size()),    // image ID length
      static_cast<std::uint8_t>(form.map_entry_bytes != 0),  // colour-map type: 1 with a map
      form.image_type,
      0, 0,                                                  // first colour-map entry
      static_cast<std::uint8_t>(map_entries & 0xFF), static_cast<std::uint8_t>(map_entries >> 8),
      static_cast<std::uint8_t>(form.map_entry_bytes * 8),   // colour-map entry bits
      0, 0, 0, 0,                                            // x and y origin
      static_cast<std::uint8_t>(image.width & 0xFF), static_cast<std::uint8_t>(image.width >> 8),
      static_cast<std::uint8_t>(image.height & 0xFF), static_cast<std::uint8_t>(image.height >> 8),
      static_cast<std::uint8_t>(image.bits_per_pixel),
      form.descriptor,
  };
  out.insert(out.end(), header, header + header_size);
  out.insert(out.end(), options.image_id.begin(), options.image_id.end());
  for (std::size_t i = 0; i < map_entries && form.map_entry_bytes != 0; ++i) {
    const std::uint8_t* entry = image.colour_map + i * 4;
    out.insert(out.end(), {entry[2], entry[1], entry[0]});
    if (form.map_entry_bytes == 4) out.push_back(entry[3]);
  }

  ReplacingFile file(path);
  if (!file.created()) return failure(TargaWriteResult::cannot_create, message, file.failure());
  const auto failed = [&] { return failure(TargaWriteResult::write_failed, message, file.failure()); };

  // File row y is given row y when both run the same way, else counted from
  // the other end.
  const bool file_top_first = options.origin == TargaOrigin::top_left;
  const bool given_top_first = image.rows == RowOrder::top_first;
  try {
    for (std::size_t y = 0; y < height; ++y) {
      const std::size_t given_row = file_top_first == given_top_first ? y : height - 1 - y;
      const std::uint8_t* row = image.pixels + given_row * row_bytes;
      if (options.run_length) {
        append_rle_row(row, width, form, out);
      } else {
        append_pixels(row, width, form, out);
      }
      if (out.size() >= flush_bytes || y + 1 == height) {
        if (!file.write(out.data(), out.size())) return failed();
        out.clear();
      }
    }
  } catch (const std::bad_alloc&) {
    file.abandon("encoding the pixels for", ENOMEM);
    return failed();
  }
  if (!file.commit()) return failed();
  return TargaWriteResult::ok;
}

}  // namespace

TargaWriteResult write_targa(const std::string& path, const TargaPixels& image, const TargaWriteOptions& options,
                             std::string* message) {
  if (message) message->clear();
  try {
    const std::string refusal = check_arguments(path, image, options);
    if (!refusal.empty()) return refused(message, refusal);
    return write_file(path, image, options, message);
  } catch (const std::bad_alloc&) {
    // The output buffer or a message could not be had; a temporary file, if
    // one was made, has been removed by then.
    return failure(TargaWriteResult::write_failed, message, "out of memory");
  }
}

TargaWriteResult write_targa(const std::string& path, const Image& image, const TargaWriteOptions& options,
                             std::string* message) {
  if (message) message->clear();
  if (image.pixels() == nullptr) return refused(message, "the image holds no pixels");
  TargaPixels pixels;
  pixels.width = image.width();
  pixels.height = image.height();
  pixels.pixels = image.pixels();
  pixels.rows = image.info().rows;
  pixels.bits_per_pixel = bytes_per_pixel(image.format()) * 8;
  switch (image.format()) {
    case PixelFormat::grey:
    case PixelFormat::grey_alpha: pixels.kind = TargaPixelKind::grey; break;
    case PixelFormat::rgb:
    case PixelFormat::rgba: pixels.kind = TargaPixelKind::true_colour; break;
    case PixelFormat::indexed:
      pixels.kind = TargaPixelKind::colour_mapped;
      pixels.colour_map = image.colour_map();
      pixels.colour_map_entries = image.colour_map_entries();
      break;
    default:
      return refused(message, "the image's pixel format " + std::to_string(static_cast<int>(image.format())) +
                                  " is none that can be written");
  }
  return write_targa(path, pixels, options, message);
}

const char* targa_write_result_name(TargaWriteResult result) {
  switch (result) {
    case TargaWriteResult::ok: return "ok";
    case TargaWriteResult::bad_arguments: return "bad_arguments";
    case TargaWriteResult::cannot_create: return "cannot_create";
    case TargaWriteResult::write_failed: return "write_failed";
  }
  return "unknown";
}

}  // namespace targa
