// targa::write: the Targa writer of the 3.x interface, a thin user of the
// encoder (encoder.h), which writes every file the library writes. It takes
// the caller's Pixels and WriteOptions as far as their sizes say, checks
// what only these structs can get wrong (a kind and depth that do not go
// together, rows that do not fit in memory at their stride, a colour map
// with pixels that have none), and hands the rest to the encoder: the
// output, the options, the trailer's parts, then start, all the rows in one
// call, in the order the file stores them, and finish.
#include <targa/writer.h>

#include <targa/targa.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "encoder.h"
#include "format/trailer.h"
#include "growable.h"

namespace targa {

namespace {

using detail::kind_name;
using detail::pixels_3_0;
using detail::write_options_3_0;

// The kind and depth a given format is written as.
struct StoredKind {
  PixelKind kind;
  int bits;
};

bool stored_kind(PixelFormat format, StoredKind& k) {
  switch (format) {
    case PixelFormat::rgba:
    case PixelFormat::bgra: k = {PixelKind::true_colour, 32}; return true;
    case PixelFormat::rgb:
    case PixelFormat::bgr: k = {PixelKind::true_colour, 24}; return true;
    case PixelFormat::grey: k = {PixelKind::grey, 8}; return true;
    case PixelFormat::grey_alpha: k = {PixelKind::grey, 16}; return true;
    case PixelFormat::indexed: k = {PixelKind::colour_mapped, 8}; return true;
  }
  return false;
}

// The given rows' bytes from one start to the next.
std::size_t given_stride(const Pixels& image, std::size_t row_bytes) {
  return image.stride != 0 ? image.stride : row_bytes;
}

// Writes a failure into `status` and returns false.
bool failure(Status& status, Result result, const std::string& what) {
  status.result = result;
  std::snprintf(status.reason, sizeof status.reason, "%s", what.c_str());
  return false;
}

// Refuses what the Pixels struct says that cannot be written; "" when the
// encoder can be given it.
std::string check_arguments(const Pixels& image) {
  const std::string size_refused = detail::Encoder::size_refusal(image.width, image.height);
  if (!size_refused.empty()) return size_refused;
  if (image.format != PixelFormat{0}) {
    StoredKind k{};
    if (!stored_kind(image.format, k)) {
      return "the pixel format " + std::to_string(static_cast<int>(image.format)) +
             " is none of rgba, bgra, rgb, bgr, grey, grey_alpha and indexed";
    }
    if (image.bits_per_pixel != 0 && image.bits_per_pixel != k.bits) {
      return std::string("the pixel format ") + pixel_format_name(image.format) + " has " + std::to_string(k.bits) +
             "-bit pixels, and bits_per_pixel says " + std::to_string(image.bits_per_pixel);
    }
    // The rest goes by the stored kind and depth.
    Pixels as_kind = image;
    as_kind.format = PixelFormat{0};
    as_kind.kind = k.kind;
    as_kind.bits_per_pixel = k.bits;
    return check_arguments(as_kind);
  }
  const int bits = image.bits_per_pixel;
  if (image.kind != PixelKind::true_colour && image.kind != PixelKind::grey && image.kind != PixelKind::colour_mapped) {
    return "the pixel kind " + std::to_string(static_cast<int>(image.kind)) +
           " is none of true colour, grey and colour-mapped";
  }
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
  }
  if (image.pixels == nullptr) return "no pixels were given";
  const std::size_t height = static_cast<std::size_t>(image.height);
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(bits / 8);
  const std::size_t stride = given_stride(image, row_bytes);
  if (stride < row_bytes) {
    return "a stride of " + std::to_string(stride) + " bytes is less than a row's " + std::to_string(row_bytes);
  }
  if (height - 1 > (std::numeric_limits<std::size_t>::max() - row_bytes) / stride) {
    return std::to_string(height) + " rows of " + std::to_string(row_bytes) + " bytes, " + std::to_string(stride) +
           " bytes apart, do not fit in this system's memory";
  }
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
  return std::string();
}

// The stamp of 3.x options: the image's own kind and depth, however each
// says it, since it indexes the image's map or is stored by its kernel.
bool set_stamp(detail::Encoder& encoder, const Pixels& image, const Pixels& given, Status& status) {
  Pixels stamp;
  if (!detail::accepted(given, stamp, pixels_3_0, status, "postage stamp's fields")) return false;
  if (stamp.width < 1 || stamp.width > detail::max_stamp_side || stamp.height < 1 ||
      stamp.height > detail::max_stamp_side) {
    // The encoder's refusal, in its words.
    return encoder.set_stamp(stamp.width, stamp.height, TARGA_FORMAT_RGBA, stamp.pixels, stamp.stride, true, status);
  }
  const PixelFormat image_format = detail::given_format(image);
  const PixelFormat stamp_format = detail::given_format(stamp);
  if (stamp_format != image_format || image_format == PixelFormat{0}) {
    if (image.format == PixelFormat{0} && stamp.format == PixelFormat{0}) {
      return failure(status, Result::bad_arguments,
                     "the postage stamp must be of the image's kind and depth (" + std::string(kind_name(image.kind)) +
                         ", " + std::to_string(image.bits_per_pixel) + " bits), not " + kind_name(stamp.kind) + ", " +
                         std::to_string(stamp.bits_per_pixel) + " bits");
    }
    return failure(status, Result::bad_arguments,
                   std::string("the postage stamp must be given in the image's pixel format, ") +
                       pixel_format_name(image_format) + ", not " + pixel_format_name(stamp_format));
  }
  if (stamp.rows != RowOrder::bottom_first && stamp.rows != RowOrder::top_first) {
    return failure(status, Result::bad_arguments,
                   "the postage stamp's row order " + std::to_string(static_cast<int>(stamp.rows)) +
                       " is neither bottom first nor top first");
  }
  return encoder.set_stamp(stamp.width, stamp.height, static_cast<int>(stamp_format), stamp.pixels, stamp.stride,
                           stamp.rows == RowOrder::top_first, status);
}

// Writes the image through `encoder`, whose output `set_output` sets.
template <typename SetOutput>
bool write_pixels(detail::Encoder& encoder, SetOutput set_output, const Pixels& given,
                  const WriteOptions& given_options, Status& status) {
  try {
    Pixels image;
    WriteOptions options;
    if (!detail::accepted(given, image, pixels_3_0, status, "pixels' fields") ||
        !detail::accepted(given_options, options, write_options_3_0, status, "write options")) {
      return false;
    }
    // A 3.0 caller's struct ends with `origin`; what its padding holds
    // after it is not a field.
    if (given_options.struct_size <= write_options_3_0) options.premultiplied = false;
    const std::string refusal = check_arguments(image);
    if (!refusal.empty()) return failure(status, Result::bad_arguments, refusal);
    if (!set_output(status) || !encoder.set_option(TARGA_OPTION_RUN_LENGTH, options.run_length ? 1 : 0, status) ||
        !encoder.set_option(TARGA_OPTION_ORIGIN, static_cast<int>(options.origin), status)) {
      return false;
    }
    if (options.metadata != nullptr) {
      Metadata metadata;
      if (!detail::accepted(*options.metadata, metadata, detail::metadata_first, status, "metadata") ||
          !encoder.set_metadata(metadata, status)) {
        return false;
      }
    }
    // image_id's string, where it is given, else the metadata's image ID,
    // whose bytes may be any, zero among them.
    if (options.image_id != nullptr &&
        !encoder.set_image_id(reinterpret_cast<const std::uint8_t*>(options.image_id), std::strlen(options.image_id),
                              status)) {
      return false;
    }
    if (options.postage_stamp != nullptr && !set_stamp(encoder, image, *options.postage_stamp, status)) return false;
    // The caller's fields outlive the call: they are pointed to, not copied.
    if (!encoder.set_developer_fields(options.developer_fields, options.developer_field_count, false, status) ||
        !encoder.set_colour_correction(options.colour_correction_table, status)) {
      return false;
    }
    encoder.set_premultiplied(options.premultiplied);
    const PixelFormat format = detail::given_format(image);
    if (format == PixelFormat::indexed &&
        !encoder.set_colour_map(TARGA_FORMAT_RGBA, image.colour_map, image.colour_map_entries, status)) {
      return false;
    }
    // File row y is given row y when both run the same way, else counted
    // from the other end: the rows are then handed over from the last
    // given one up.
    const bool same_way = (options.origin == Origin::top_left) == (image.rows == RowOrder::top_first);
    encoder.set_rows_numbered_reversed(!same_way);
    if (!encoder.start(image.width, image.height, static_cast<int>(format), status)) return false;
    const std::size_t height = static_cast<std::size_t>(image.height);
    const std::size_t stride =
        given_stride(image, static_cast<std::size_t>(image.width) * static_cast<std::size_t>(bytes_per_pixel(format)));
    const std::uint8_t* first = same_way ? image.pixels : image.pixels + (height - 1) * stride;
    return encoder.write_rows(first, stride, image.height, !same_way, status) && encoder.finish(status);
  } catch (const std::bad_alloc&) {
    // A message or a copy could not be had; a temporary file, if one was
    // made, is removed with the encoder.
    return failure(status, Result::write_failed, "out of memory");
  }
}

// The pixels of an image that read gave, as its own kind of file holds them.
bool pixels_of(const Image& image, Pixels& pixels, Status& status) {
  if (image.pixels() == nullptr) return failure(status, Result::bad_arguments, "the image holds no pixels");
  pixels.width = image.width();
  pixels.height = image.height();
  pixels.pixels = image.pixels();
  pixels.rows = image.info().rows;
  pixels.format = image.format();
  if (image.format() == PixelFormat::indexed) {
    pixels.colour_map = image.colour_map();
    pixels.colour_map_entries = image.colour_map_entries();
  }
  return true;
}

void write_to_file(const char* path, const Pixels& image, const WriteOptions& options, Status& status) {
  detail::Encoder encoder;
  write_pixels(encoder, [&](Status& s) { return encoder.set_file(path, s); }, image, options, status);
}

void write_to_memory(const Pixels& image, const WriteOptions& options, OutputBytes& bytes, Status& status) {
  bytes = OutputBytes();
  detail::Encoder encoder;
  if (write_pixels(encoder, [&](Status& s) { return encoder.set_memory(s); }, image, options, status)) {
    encoder.hand_memory_to(bytes, status);
  }
}

void write_to_buffer(const Pixels& image, const WriteOptions& options, std::uint8_t* buffer, std::size_t capacity,
                     std::size_t& size, Status& status) {
  detail::Encoder encoder;
  const bool written =
      write_pixels(encoder, [&](Status& s) { return encoder.set_buffer(buffer, capacity, s); }, image, options, status);
  size = written || status.result == Result::buffer_too_small ? encoder.size() : 0;
}

}  // namespace

namespace detail {

bool write_to_memory(const Pixels& image, const WriteOptions& options, Buffer& bytes, std::size_t& size,
                     Status& status) {
  Encoder encoder;
  return write_pixels(encoder, [&](Status& s) { return encoder.set_memory(s); }, image, options, status) &&
         encoder.take_memory(bytes, size, status);
}

bool write_to_memory(const Image& image, const WriteOptions& options, Buffer& bytes, std::size_t& size,
                     Status& status) {
  Pixels pixels;
  return pixels_of(image, pixels, status) && write_to_memory(pixels, options, bytes, size, status);
}

}  // namespace detail

void write(const char* path, const Pixels& image, const WriteOptions& options, Status& caller) {
  detail::Reply reply(caller);
  write_to_file(path, image, options, reply.status);
}

void write(const char* path, const Image& image, const WriteOptions& options, Status& caller) {
  detail::Reply reply(caller);
  Pixels pixels;
  if (pixels_of(image, pixels, reply.status)) write_to_file(path, pixels, options, reply.status);
}

void write(const Pixels& image, const WriteOptions& options, OutputBytes& bytes, Status& caller) {
  detail::Reply reply(caller);
  write_to_memory(image, options, bytes, reply.status);
}

void write(const Image& image, const WriteOptions& options, OutputBytes& bytes, Status& caller) {
  detail::Reply reply(caller);
  bytes = OutputBytes();
  Pixels pixels;
  if (pixels_of(image, pixels, reply.status)) write_to_memory(pixels, options, bytes, reply.status);
}

void write_into(const Pixels& image, const WriteOptions& options, std::uint8_t* buffer, std::size_t capacity,
                std::size_t& size, Status& caller) {
  detail::Reply reply(caller);
  write_to_buffer(image, options, buffer, capacity, size, reply.status);
}

void write_into(const Image& image, const WriteOptions& options, std::uint8_t* buffer, std::size_t capacity,
                std::size_t& size, Status& caller) {
  detail::Reply reply(caller);
  size = 0;
  Pixels pixels;
  if (pixels_of(image, pixels, reply.status)) write_to_buffer(pixels, options, buffer, capacity, size, reply.status);
}

}  // namespace targa
