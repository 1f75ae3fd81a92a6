// write_targa: the Targa writer. Rows are encoded one at a time into a small
// buffer that is written out as it fills, so the writer holds at most about
// one row beyond the buffer whatever the image's size.
#include <targa/writer.h>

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

// Appends one row in file order: blue, green, red (, alpha).
void append_raw_row(const std::uint8_t* row, std::size_t width, std::size_t bytes_per_pixel,
                    std::vector<std::uint8_t>& out) {
  for (std::size_t x = 0; x < width; ++x, row += bytes_per_pixel) {
    out.insert(out.end(), {row[2], row[1], row[0]});
    if (bytes_per_pixel == 4) out.push_back(row[3]);
  }
}

// Appends one row as run-length packets. A packet never reaches past the row
// end: the format forbids packets that hold pixels of two rows, and strict
// readers refuse them. Two equal pixels already cost less as a run (one pixel
// after the packet byte) than inside a raw packet, so a raw packet ends
// wherever two equal pixels begin.
void append_rle_row(const std::uint8_t* row, std::size_t width, std::size_t bytes_per_pixel,
                    std::vector<std::uint8_t>& out) {
  const auto same = [&](std::size_t a, std::size_t b) {
    return std::memcmp(row + a * bytes_per_pixel, row + b * bytes_per_pixel, bytes_per_pixel) == 0;
  };
  const auto append_pixels = [&](std::size_t first, std::size_t count) {
    append_raw_row(row + first * bytes_per_pixel, count, bytes_per_pixel, out);
  };
  std::size_t x = 0;
  while (x < width) {
    std::size_t run = 1;
    while (x + run < width && run < max_packet_pixels && same(x, x + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      append_pixels(x, 1);
      x += run;
      continue;
    }
    const std::size_t first = x++;
    while (x < width && x - first < max_packet_pixels && !(x + 1 < width && same(x, x + 1))) ++x;
    out.push_back(static_cast<std::uint8_t>(x - first - 1));
    append_pixels(first, x - first);
  }
}

TargaWriteResult failure(TargaWriteResult result, std::string* message, const std::string& what) {
  if (message) *message = what;
  return result;
}

TargaWriteResult write_file(const std::string& path, const TargaPixels& image, const TargaWriteOptions& options,
                            std::string* message) {
  const std::size_t width = static_cast<std::size_t>(image.width);
  const std::size_t bytes_per_pixel = static_cast<std::size_t>(image.bits_per_pixel / 8);
  const std::size_t row_bytes = width * bytes_per_pixel;

  std::vector<std::uint8_t> out;
  // Room for a full buffer and one more encoded row: a row's packets take at
  // most its raw bytes and one packet byte per 128 pixels, plus one.
  out.reserve(flush_bytes + row_bytes + width / max_packet_pixels + 2);
  const std::uint8_t header[header_size] = {
      static_cast<std::uint8_t>(options.image_id.size()),    // image ID length
      0,                                                     // no colour map
      static_cast<std::uint8_t>(options.run_length ? 10 : 2),  // image type
      0, 0, 0, 0, 0,                                         // colour-map fields, unused
      0, 0, 0, 0,                                            // x and y origin
      static_cast<std::uint8_t>(image.width & 0xFF), static_cast<std::uint8_t>(image.width >> 8),
      static_cast<std::uint8_t>(image.height & 0xFF), static_cast<std::uint8_t>(image.height >> 8),
      static_cast<std::uint8_t>(image.bits_per_pixel),
      // Alpha bits per pixel; bits 4 and 5 clear put the origin at the bottom left.
      static_cast<std::uint8_t>(image.bits_per_pixel == 32 ? 8 : 0),
  };
  out.insert(out.end(), header, header + header_size);
  out.insert(out.end(), options.image_id.begin(), options.image_id.end());

  ReplacingFile file(path);
  if (!file.created()) return failure(TargaWriteResult::cannot_create, message, file.failure());
  const auto failed = [&] { return failure(TargaWriteResult::write_failed, message, file.failure()); };

  try {
    for (int y = 0; y < image.height; ++y) {
      const std::uint8_t* row = image.pixels + static_cast<std::size_t>(y) * row_bytes;
      if (options.run_length) {
        append_rle_row(row, width, bytes_per_pixel, out);
      } else {
        append_raw_row(row, width, bytes_per_pixel, out);
      }
      if (out.size() >= flush_bytes || y + 1 == image.height) {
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
  if (image.width < 1 || image.width > max_dimension || image.height < 1 || image.height > max_dimension) {
    return failure(TargaWriteResult::bad_arguments, message,
                   "the width and height must be 1 to 65535, not " + std::to_string(image.width) + " x " +
                       std::to_string(image.height));
  }
  if (image.bits_per_pixel != 24 && image.bits_per_pixel != 32) {
    return failure(TargaWriteResult::bad_arguments, message,
                   "the pixel depth must be 24 or 32 bits, not " + std::to_string(image.bits_per_pixel));
  }
  if (image.pixels == nullptr) return failure(TargaWriteResult::bad_arguments, message, "no pixels were given");
  if (options.image_id.size() > 255) {
    return failure(TargaWriteResult::bad_arguments, message,
                   "the image ID must be at most 255 bytes, not " + std::to_string(options.image_id.size()));
  }
  if (path.empty()) return failure(TargaWriteResult::bad_arguments, message, "no file name was given");
  try {
    return write_file(path, image, options, message);
  } catch (const std::bad_alloc&) {
    // The output buffer or a message could not be had; a temporary file, if
    // one was made, has been removed by then.
    return failure(TargaWriteResult::write_failed, message, "out of memory");
  }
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
