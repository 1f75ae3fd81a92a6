// TargaImage's checks: a stricter profile over the same description of a
// file that the general reader checks. It reads four image types (1, 2, 9
// and 10), only a colour map of 256 entries of 24 bits from entry 0, takes
// the header's 16-bit fields as signed numbers, and never looks at the
// origin bits. Each check returns its TargaResult code as an int and writes
// its reason in the same step, so the two cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes/source.h"
#include "format/reason.h"
#include <targa/header.h>

namespace targa::detail::loader {

// 256 entries of 3 bytes, blue, green, red.
inline constexpr std::size_t palette_size = 768;

// What the header check gives: the loader's own fields.
struct Fields {
  std::int16_t width = 0;
  std::int16_t height = 0;
  std::int16_t bits_per_pixel = 0;  // the header's pixel-depth byte, 0 to 255
  std::uint32_t image_size = 0;     // bytes of decoded pixel data
  std::int8_t image_type = 0;
};

// The header's checks in their order. `fields` gets each value as its check
// reaches it; image_size stays 0 until every check has passed.
int check_header(const TargaHeader& header, Fields& fields, TargaReason& reason);

// The checks that load makes of one image type before decoding: the size
// of an uncompressed image against the file, the colour-map type against
// the image type, and the types it does not read.
int check_dispatch(const TargaHeader& header, const Fields& fields, std::size_t file_size, TargaReason& reason);

// Whether `input` bytes of run-length data, from `pixel_offset` of a file
// of `file_size` bytes, can make the image at all: a packet takes at least
// 1 + pixel bytes and yields at most 128 pixels. A file too short for its
// image is refused before a buffer of the image's size is allocated.
int check_run_length_input(const Fields& fields, std::size_t pixel_offset, std::size_t file_size,
                           TargaReason& reason);

// The reason for run-length data that ends after `pixels_made` pixels.
int run_length_ended(const Fields& fields, std::size_t file_size, std::uint64_t pixels_made, TargaReason& reason);

// The reason for pixels that cannot be allocated.
int pixels_not_allocated(std::size_t bytes, TargaReason& reason);

// The reason for an input that cannot be opened or read whole.
int open_failure(const InputFile::Failure& failure, TargaReason& reason);
int read_failure(const ReadFailure& failure, TargaReason& reason);

// Where the pixel data starts: after the header, the image ID and, with a
// colour map, its 768 bytes. `file` holds the header's first two bytes.
std::size_t pixel_offset(const std::uint8_t* file);

// Whether the file is one of the run-length types this loader decodes.
inline bool run_length(const TargaHeader& h) { return h.image_type == 9 || h.image_type == 10; }

}  // namespace targa::detail::loader
