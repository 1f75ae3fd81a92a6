// targa::write: the Targa writer, a thin user of the pipeline. It checks
// its arguments, lays out the header and colour map, and then each row, in
// the order the file stores them, is turned into the stored kind by the
// pixel table (the readers' own kernels, read the other way), encoded as
// packets by the packets stage's rules, and goes into a small buffer that
// is handed to the byte sink as it fills (bytes/sink.h: a file, memory the
// library allocates, or the caller's buffer), so the writer holds at most
// about two rows beyond the buffer whatever the image's size. The trailer
// after the pixels, its checks and its layout, is the format stage's
// (format/trailer.h).
#include "model/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bytes/sink.h"
#include "format/trailer.h"
#include "growable.h"
#include "kernels.h"
#include "packets/encode.h"

namespace targa {

namespace {

constexpr std::size_t header_size = TargaHeader::size;
namespace pixels = detail::pixels;
constexpr std::size_t flush_bytes = std::size_t{64} << 10;
constexpr int max_dimension = 65535;  // width and height are 16-bit fields
using detail::pixels_3_0;
using detail::write_options_3_0;

// How the given pixels go into the file.
struct FileForm {
  std::uint8_t image_type;
  std::size_t bytes_per_pixel;
  // The pixel table's kernel from the given rows to the stored ones: true
  // colour is given red, green, blue and stored blue, green, red.
  pixels::ConvertRow store;
  std::uint8_t descriptor;
  std::size_t map_entry_bytes;  // 0 without a colour map, else 3 or 4
};

// A given format's stored kind: the file's image type (uncompressed), the
// pixel table's pair from the given rows to the stored ones, and the kind
// and depth the rest of the writer goes by.
struct StoredKind {
  std::uint8_t image_type;
  pixels::Target given;
  pixels::Source stored;
  PixelKind kind;
  int bits;
};

bool stored_kind(PixelFormat format, StoredKind& k) {
  switch (format) {
    case PixelFormat::rgba: k = {2, pixels::Target::rgba, pixels::Source::bgra32, PixelKind::true_colour, 32}; return true;
    case PixelFormat::bgra: k = {2, pixels::Target::bgra, pixels::Source::bgra32, PixelKind::true_colour, 32}; return true;
    case PixelFormat::rgb: k = {2, pixels::Target::rgb, pixels::Source::bgr24, PixelKind::true_colour, 24}; return true;
    case PixelFormat::bgr: k = {2, pixels::Target::bgr, pixels::Source::bgr24, PixelKind::true_colour, 24}; return true;
    case PixelFormat::grey: k = {3, pixels::Target::grey, pixels::Source::grey8, PixelKind::grey, 8}; return true;
    case PixelFormat::grey_alpha:
      k = {3, pixels::Target::grey_alpha, pixels::Source::grey_alpha16, PixelKind::grey, 16};
      return true;
    // Indices, as they are.
    case PixelFormat::indexed: k = {1, pixels::Target::grey, pixels::Source::grey8, PixelKind::colour_mapped, 8}; return true;
    case PixelFormat::rgba_premultiplied:
    case PixelFormat::bgra_premultiplied:
    case PixelFormat::grey_alpha_premultiplied: return false;
  }
  return false;
}

// `image` has passed check_arguments, so its format has a stored kind.
FileForm file_form(const TargaPixels& image, const TargaWriteOptions& options) {
  const pixels::Table& table = detail::best_kernels().pixels;
  StoredKind k{};
  (void)stored_kind(detail::given_format(image), k);
  FileForm form{};
  form.image_type = k.image_type;
  form.bytes_per_pixel = static_cast<std::size_t>(k.bits / 8);
  form.store = pixels::store_row(table, k.given, k.stored);
  // 32-bit and 16-bit pixels carry alpha.
  int alpha_bits = k.bits == 32 || k.bits == 16 ? 8 : 0;
  if (k.kind == PixelKind::colour_mapped) {
    // The alpha bits describe the stored pixels, which here are indices;
    // readers take them to say whether the map's entries carry alpha.
    bool opaque = true;
    for (int i = 0; i < image.colour_map_entries; ++i) opaque = opaque && image.colour_map[i * 4 + 3] == 255;
    form.map_entry_bytes = opaque ? 3 : 4;
    alpha_bits = opaque ? 0 : 8;
  }
  if (options.run_length) form.image_type = static_cast<std::uint8_t>(form.image_type + 8);
  // Bit 5 set puts the origin at the top left, clear at the bottom left;
  // bit 4 clear stores each row left to right.
  form.descriptor = static_cast<std::uint8_t>(alpha_bits | (options.origin == TargaOrigin::top_left ? 0x20 : 0));
  return form;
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

using detail::kind_name;

// Refuses what cannot be written as asked; "" when all of it can.
std::string check_arguments(const detail::ByteSink& sink, const TargaPixels& image, const TargaWriteOptions& options) {
  if (image.width < 1 || image.width > max_dimension || image.height < 1 || image.height > max_dimension) {
    return "the width and height must be 1 to 65535, not " + std::to_string(image.width) + " x " +
           std::to_string(image.height);
  }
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
    return check_arguments(sink, as_kind, options);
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
  const std::size_t width = static_cast<std::size_t>(image.width);
  const std::size_t height = static_cast<std::size_t>(image.height);
  const std::size_t row_bytes = width * static_cast<std::size_t>(bits / 8);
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
  if (options.origin != TargaOrigin::bottom_left && options.origin != TargaOrigin::top_left) {
    return "the origin " + std::to_string(static_cast<int>(options.origin)) + " is neither bottom-left nor top-left";
  }
  const std::size_t id_length = options.image_id == nullptr ? 0 : std::strlen(options.image_id);
  if (id_length > 255) return "the image ID must be at most 255 bytes, not " + std::to_string(id_length);
  std::string refused = sink.refusal();
  if (!refused.empty()) return refused;
  // An index past the map would make a file whose pixels stand for nothing.
  if (image.kind == TargaPixelKind::colour_mapped && image.colour_map_entries < 256) {
    for (std::size_t y = 0; y < height; ++y) {
      const std::uint8_t* const row = image.pixels + y * stride;
      const std::uint8_t* const past =
          std::find_if(row, row + width, [&](std::uint8_t index) { return index >= image.colour_map_entries; });
      if (past != row + width) {
        return "the pixel at x " + std::to_string(past - row) + " of given row " + std::to_string(y) +
               " (counted " + (image.rows == RowOrder::top_first ? "from the top" : "from the bottom") +
               ") is index " + std::to_string(*past) + ", and the colour map has only " +
               std::to_string(image.colour_map_entries) + (image.colour_map_entries == 1 ? " entry" : " entries");
      }
    }
  }
  return std::string();
}

// The bytes written after the header: image_id's string, or else the
// metadata's image ID, whose bytes may be any, zero among them.
struct ImageId {
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
};

bool write_file(detail::ByteSink& sink, const Pixels& image, const WriteOptions& options,
                const detail::Trailer& trailer, const ImageId& id, Status& status) {
  const FileForm form = file_form(image, options);
  const std::size_t width = static_cast<std::size_t>(image.width);
  const std::size_t height = static_cast<std::size_t>(image.height);
  const std::size_t row_bytes = width * form.bytes_per_pixel;
  const std::size_t stride = given_stride(image, row_bytes);
  const int bits_per_pixel = static_cast<int>(form.bytes_per_pixel * 8);
  const std::size_t map_entries = static_cast<std::size_t>(image.colour_map_entries);
  const std::size_t id_length = id.length;

  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> stored(row_bytes);
  // Room for a full buffer and one more encoded row, and for what comes
  // before the pixels.
  out.reserve(flush_bytes + detail::packets::max_encoded_row(width, form.bytes_per_pixel) + header_size + 255 +
              map_entries * 4);
  const std::uint8_t header[header_size] = {
      static_cast<std::uint8_t>(id_length),                  // image ID length
      static_cast<std::uint8_t>(form.map_entry_bytes != 0),  // colour-map type: 1 with a map
      form.image_type,
      0, 0,                                                  // first colour-map entry
      static_cast<std::uint8_t>(map_entries & 0xFF), static_cast<std::uint8_t>(map_entries >> 8),
      static_cast<std::uint8_t>(form.map_entry_bytes * 8),   // colour-map entry bits
      0, 0, 0, 0,                                            // x and y origin
      static_cast<std::uint8_t>(image.width & 0xFF), static_cast<std::uint8_t>(image.width >> 8),
      static_cast<std::uint8_t>(image.height & 0xFF), static_cast<std::uint8_t>(image.height >> 8),
      static_cast<std::uint8_t>(bits_per_pixel),
      form.descriptor,
  };
  out.insert(out.end(), header, header + header_size);
  out.insert(out.end(), id.bytes, id.bytes + id_length);
  if (form.map_entry_bytes != 0) {
    // The map's entries are stored as pixels of their own size are.
    const pixels::Table& table = detail::best_kernels().pixels;
    std::vector<std::uint8_t> entries(map_entries * 4);
    if (form.map_entry_bytes == 4) {
      pixels::store_row(table, pixels::Target::rgba, pixels::Source::bgra32)(image.colour_map, entries.data(),
                                                                             map_entries);
    } else {
      std::vector<std::uint8_t> rgb(map_entries * 3);
      for (std::size_t i = 0; i < map_entries; ++i) std::memcpy(&rgb[i * 3], image.colour_map + i * 4, 3);
      pixels::store_row(table, pixels::Target::rgb, pixels::Source::bgr24)(rgb.data(), entries.data(), map_entries);
    }
    out.insert(out.end(), entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(map_entries * form.map_entry_bytes));
  }

  if (!sink.open(status)) return false;

  // File row y is given row y when both run the same way, else counted from
  // the other end.
  const bool file_top_first = options.origin == Origin::top_left;
  const bool given_top_first = image.rows == RowOrder::top_first;
  std::uint64_t written = 0;  // bytes handed to the sink so far
  try {
    for (std::size_t y = 0; y < height; ++y) {
      const std::size_t given_row = file_top_first == given_top_first ? y : height - 1 - y;
      form.store(image.pixels + given_row * stride, stored.data(), width);
      if (options.run_length) {
        detail::packets::append_row(stored.data(), width, form.bytes_per_pixel, out);
      } else {
        out.insert(out.end(), stored.begin(), stored.end());
      }
      if (y + 1 == height) {
        // The stamp is stored as the image's rows are; 32-bit and 16-bit
        // pixels (or a map of 32-bit entries) carry alpha.
        const detail::StoredPixels stored_pixels{form.store, form.bytes_per_pixel, (form.descriptor & 0x0F) != 0};
        detail::append_trailer(written + out.size(), options, stored_pixels, trailer, out);
      }
      if (out.size() >= flush_bytes || y + 1 == height) {
        if (!sink.write(out.data(), out.size(), status)) return false;
        written += out.size();
        out.clear();
      }
    }
  } catch (const std::bad_alloc&) {
    sink.abandon("encoding the pixels for", ENOMEM, status);
    return false;
  }
  return sink.commit(status);
}

bool write_pixels(detail::ByteSink& sink, const Pixels& given, const WriteOptions& given_options, Status& status) {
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
    std::string refusal = check_arguments(sink, image, options);
    auto trailer = std::make_unique<detail::Trailer>();
    if (refusal.empty()) refusal = detail::check_trailer(image, options, *trailer, status);
    ImageId id;
    if (options.image_id != nullptr) {
      id = {reinterpret_cast<const std::uint8_t*>(options.image_id), std::strlen(options.image_id)};
    } else if (options.metadata != nullptr && refusal.empty()) {
      const int length = trailer->metadata.image_id_length;
      if (length < 0 || length > 255) {
        refusal = "the metadata's image ID must be 0 to 255 bytes, not " + std::to_string(length);
      } else {
        id = {trailer->metadata.image_id, static_cast<std::size_t>(length)};
      }
    }
    if (!refusal.empty()) return failure(status, Result::bad_arguments, refusal);
    return write_file(sink, image, options, *trailer, id, status);
  } catch (const std::bad_alloc&) {
    // The output buffer or a message could not be had; a temporary file, if
    // one was made, has been removed by then.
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

void write_to_memory(const Pixels& image, const WriteOptions& options, OutputBytes& bytes, Status& status) {
  bytes = OutputBytes();
  detail::MemorySink sink;
  if (write_pixels(sink, image, options, status)) sink.hand_to(bytes, status);
}

void write_to_buffer(const Pixels& image, const WriteOptions& options, std::uint8_t* buffer, std::size_t capacity,
                     std::size_t& size, Status& status) {
  detail::BufferSink sink(buffer, capacity);
  const bool written = write_pixels(sink, image, options, status);
  size = written || status.result == Result::buffer_too_small ? sink.needed() : 0;
}

}  // namespace

void write(const char* path, const Pixels& image, const WriteOptions& options, Status& caller) {
  detail::Reply reply(caller);
  detail::FileSink sink(path);
  write_pixels(sink, image, options, reply.status);
}

void write(const char* path, const Image& image, const WriteOptions& options, Status& caller) {
  detail::Reply reply(caller);
  Pixels pixels;
  if (!pixels_of(image, pixels, reply.status)) return;
  detail::FileSink sink(path);
  write_pixels(sink, pixels, options, reply.status);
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
