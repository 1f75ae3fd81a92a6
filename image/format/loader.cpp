// TargaImage's header and dispatch checks, each with its reason.
#include "format/loader.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include <targa/image.h>

#include "format/format.h"

namespace targa::detail::loader {

namespace {

// Decides from the header and the file's length whether an image can be read, returning a
// TargaResult as an int with its reason written beside it. check_header comes first, because the
// two checks after it work from the Fields it fills and leave the reason as it was when they pass.
// check_dispatch compares uncompressed types with the file's length; run-length types get their
// own test in check_run_length_input, which takes the pixels' start as pixel_offset works it out.
// Most of the other functions word failures that their callers have already met.
constexpr int code(TargaResult result) { return static_cast<int>(result); }

constexpr int ok = code(TargaResult::ok);
constexpr int cannot_open = code(TargaResult::cannot_open);
constexpr int out_of_memory = code(TargaResult::out_of_memory);
constexpr int bad_data = code(TargaResult::bad_data);
constexpr int unsupported = code(TargaResult::unsupported);

constexpr std::size_t header_size = TargaHeader::size;
// A packet's first byte keeps the pixel count less one in seven bits, so 127 + 1 is the most it
// can make.
constexpr std::size_t max_packet_pixels = 128;

using ull = unsigned long long;  // for printf, whatever std::uint64_t is

}  // namespace

int check_header(const TargaHeader& h, Fields& f, TargaReason& reason) {
  // Cleared before the first return, so that a refused header leaves no size from an earlier use
  // of the same Fields.
  f.image_size = 0;
  if (h.colour_map_type > 1) {
    return reason.set(unsupported, "the colour-map type is %d; only 0 (none) and 1 (a colour map) are read",
                      h.colour_map_type);
  }

  // Types 128 to 255 turn negative here, 200 into -56 for one, and pass the test below; they and
  // the unread types up to 11, such as 3, are left to check_dispatch's default case.
  f.image_type = static_cast<std::int8_t>(h.image_type);
  if (f.image_type > 11) {
    return reason.set(unsupported, "%s is not read; types 1, 2, 9 and 10 are", TypeWords(h.image_type).text);
  }

  // This loader reads the header's 16-bit fields as signed numbers.
  const std::int16_t ColMapStart = static_cast<std::int16_t>(h.colour_map_start);
  const std::int16_t ColMapLen = static_cast<std::int16_t>(h.colour_map_length);
  if (h.colour_map_type == 1 && (ColMapStart != 0 || ColMapLen != 256 || h.colour_map_entry_bits != 24)) {
    return reason.set(unsupported,
                      "the colour map has %d entries of %d bits from entry %d; only 256 entries of 24 bits from "
                      "entry 0 are read",
                      ColMapLen, h.colour_map_entry_bits, ColMapStart);
  }

  // Bytes 8 to 11 are the origin, where a display would place the image; it
  // does not size the image, and its bottom-left or top-left meaning is not
  // looked at either: rows stay in file order.
  f.width = static_cast<std::int16_t>(h.width);
  f.height = static_cast<std::int16_t>(h.height);
  // Signed reading halves the range: a stored 40000 becomes -25536 and is refused here like 0, so
  // the unsigned products below start from sides of 1 to 32767.
  if (f.width < 1) return reason.set(bad_data, "width is %d", f.width);
  if (f.height < 1) return reason.set(bad_data, "height is %d", f.height);

  f.bits_per_pixel = h.pixel_depth;
  // The comparison takes the byte as a whole: 8 (8 alpha bits, bottom-left origin) and 32
  // (top-left, no alpha bits) pass, while 40, which joins the two, is refused.
  if (h.descriptor > 32) {
    const int interleave = h.descriptor >> 6;
    char interleaving[32] = "";
    if (interleave != 0) std::snprintf(interleaving, sizeof interleaving, ", interleaving %d", interleave);
    return reason.set(unsupported,
                      "the image descriptor is %d (%s origin, %d alpha bits%s); descriptors above 32 are not read",
                      h.descriptor, h.origin_corner(), h.alpha_bits(), interleaving);
  }

  // At most 32767 x 32767 x 31 bytes, which needs more than 32 bits. An
  // image whose byte size does not fit image_size cannot be held, so it is
  // refused as out_of_memory before anything is allocated.
  const std::uint64_t size = static_cast<std::uint64_t>(f.width) * static_cast<std::uint64_t>(f.height) *
                             static_cast<std::uint64_t>(f.bits_per_pixel / 8);
  // The largest sides at 4 bytes a pixel make 4,294,705,156 bytes and still fit; at 5 bytes a
  // pixel they make 5,368,381,445 and do not.
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    return reason.set(out_of_memory, "%d x %d pixels of %d bits are %llu bytes, more than an image of 4 GiB can hold",
                      f.width, f.height, f.bits_per_pixel, static_cast<ull>(size));
  }
  f.image_size = static_cast<std::uint32_t>(size);
  reason.clear();
  return ok;
}

int check_dispatch(const TargaHeader& h, const Fields& f, std::size_t file_size, TargaReason& reason) {
  // The colour map is not counted here; case 1 adds its 768 bytes. A 2 x 2 image of 24 bits
  // without an image ID gives 12 + 0 + 18 = 30.
  const std::uint64_t raw_end = f.image_size + std::uint64_t{h.id_length} + header_size;  // cannot wrap in 64 bits
  switch (f.image_type) {
    case 1:  // colour-mapped, uncompressed
      if (raw_end + palette_size > file_size) {
        return reason.set(bad_data,
                          "the file is %zu bytes, shorter than the %llu that its header, image ID, colour map and "
                          "pixels need",
                          file_size, static_cast<ull>(raw_end + palette_size));
      }
      if (h.colour_map_type != 1) {
        return reason.set(bad_data, "%s needs a colour map, but the colour-map type is %d",
                          TypeWords(h.image_type).text, h.colour_map_type);
      }
      return ok;
    case 2:  // true colour, uncompressed
      if (raw_end > file_size) {
        return reason.set(bad_data,
                          "the file is %zu bytes, shorter than the %llu that its header, image ID and pixels need",
                          file_size, static_cast<ull>(raw_end));
      }
      if (h.colour_map_type != 0) {
        return reason.set(bad_data, "%s takes no colour map, but the colour-map type is %d",
                          TypeWords(h.image_type).text, h.colour_map_type);
      }
      return ok;
    // The header does not tell how long packed data is, so the run-length types get no length test
    // here.
    case 9:  // colour-mapped, run-length encoded
      if (h.colour_map_type != 1) {
        return reason.set(bad_data, "%s needs a colour map, but the colour-map type is %d",
                          TypeWords(h.image_type).text, h.colour_map_type);
      }
      return ok;
    case 10:  // true colour, run-length encoded
      if (h.colour_map_type != 0) {
        return reason.set(bad_data, "%s takes no colour map, but the colour-map type is %d",
                          TypeWords(h.image_type).text, h.colour_map_type);
      }
      return ok;
    default:
      return reason.set(unsupported, "%s is not read; types 1, 2, 9 and 10 are", TypeWords(h.image_type).text);
  }
}

int check_run_length_input(const Fields& f, std::size_t in_begin, std::size_t in_end, TargaReason& reason) {
  const std::size_t pixel_bytes = static_cast<std::size_t>(f.bits_per_pixel / 8);
  const std::uint64_t image_pixels = static_cast<std::uint64_t>(f.width) * static_cast<std::uint64_t>(f.height);
  // Guards the unsigned subtraction: a start past the end counts as no input instead of wrapping
  // to a huge number.
  const std::uint64_t input = in_begin < in_end ? in_end - in_begin : 0;
  // Rounds up, so a last packet that is cut short still counts as a whole one. With 3-byte pixels,
  // 9 bytes of input give (9 + 3) / 4 = 3 packets, at most 384 pixels or 1152 bytes; a 20 x 20
  // image needs 1200 and is refused.
  const std::uint64_t most_packets = (input + pixel_bytes) / (1 + pixel_bytes);
  if (most_packets * max_packet_pixels * pixel_bytes < f.image_size) {
    if (in_begin > in_end) {
      return reason.set(bad_data, "the file is %zu bytes, shorter than the %zu that come before its pixels", in_end,
                        in_begin);
    }
    return reason.set(bad_data, "%llu bytes of run-length data can make at most %llu of the image's %llu pixels",
                      static_cast<ull>(input), static_cast<ull>(most_packets * max_packet_pixels),
                      static_cast<ull>(image_pixels));
  }
  return ok;
}

int run_length_ended(const Fields& f, std::size_t file_size, std::uint64_t pixels_made, TargaReason& reason) {
  const std::uint64_t image_pixels = static_cast<std::uint64_t>(f.width) * static_cast<std::uint64_t>(f.height);
  return reason.set(bad_data, "run-length data ends at byte %zu, after %llu of %llu pixels", file_size,
                    static_cast<ull>(pixels_made), static_cast<ull>(image_pixels));
}

int pixels_not_allocated(std::size_t bytes, TargaReason& reason) {
  return reason.set(out_of_memory, "%zu bytes for the pixels cannot be allocated", bytes);
}

int open_failure(const InputFile::Failure& f, TargaReason& reason) {
  if (f.when_opening) return reason.set(cannot_open, "the file cannot be opened: %s", std::strerror(f.error));
  if (f.too_large) return reason.set(out_of_memory, "the file is %lld bytes, more than this system can hold", f.size);
  if (f.no_memory) return reason.set(out_of_memory, "%lld bytes for the file cannot be allocated", f.size);
  return reason.set(cannot_open, "the file cannot be read: %s", std::strerror(f.error));
}

// An error of 0 means that no system error was recorded but the file gave fewer bytes than wanted,
// so the counts are reported instead of a strerror text.
int read_failure(const ReadFailure& f, TargaReason& reason) {
  if (f.error != 0) return reason.set(cannot_open, "the file cannot be read: %s", std::strerror(f.error));
  return reason.set(cannot_open, "the file cannot be read: it ended at byte %zu of the %zu it had when opened",
                    f.done, f.wanted);
}

// An ID of 5 bytes and a colour map give 18 + 5 + 768 = 791. The result may lie past the end of a
// short file; check_run_length_input allows for that.
std::size_t pixel_offset(const std::uint8_t* file) {
  const std::size_t id_length = file[0];
  const bool has_colour_map = file[1] == 1;
  return header_size + id_length + (has_colour_map ? palette_size : 0);
}

}  // namespace targa::detail::loader

namespace targa {

const char* result_name(TargaResult result) {
  switch (result) {
    case TargaResult::ok: return "ok";
    case TargaResult::cannot_open: return "cannot_open";
    case TargaResult::out_of_memory: return "out_of_memory";
    case TargaResult::bad_data: return "bad_data";
    case TargaResult::unsupported: return "unsupported";
  }
  return "unknown";
}

}  // namespace targa
