// The reader's checks of a Targa header, each with its reason, and the
// Targa 2.0 footer and extension area, taken at the offsets that
// format/trailer.h gives for the reader and the writer alike.
#include "format/format.h"
#include "format/trailer.h"
#include "pixels_convert_api.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <limits>

namespace targa::detail {

namespace {

using ull = unsigned long long;  // for printf, whatever std::uint64_t is

std::uint32_t read_uint32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}
std::uint16_t read_uint16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// The extension area's attribute type, or -1 where the file has no footer,
// no extension area, or one that does not hold together (an offset outside
// the file, a size field other than 495, a type above 4): such a file is
// read as one without.
int attribute_type(const ByteSource& source) {
  const std::uint64_t size = source.size();
  if (size < TargaHeader::size + footer_size) return -1;
  std::uint8_t footer[footer_size];
  if (!source.read_at(size - footer_size, footer, footer_size)) return -1;
  if (std::memcmp(footer + 8, footer_signature, sizeof footer_signature) != 0) return -1;
  const std::uint64_t offset = read_uint32(footer);
  if (offset < TargaHeader::size || offset + extension::size > size - footer_size) return -1;
  std::uint8_t extension_start[2];
  std::uint8_t type = 0;
  if (!source.read_at(offset, extension_start, 2) || !source.read_at(offset + extension::attribute_type, &type, 1)) {
    return -1;
  }
  if ((extension_start[0] | extension_start[1] << 8) != extension::size || type > 4) return -1;
  return type;
}

// Whether the pixels carry alpha. Only pixels (or colour-map entries) that
// have room for it can: 16-bit words with their attribute bit, 32-bit
// pixels with a fourth byte, grey-scale pixels with a second byte. The
// extension area says it where there is one (3 alpha, 4 premultiplied
// alpha; 0, 1 and 2 no alpha, whatever the bytes hold); otherwise the image
// descriptor's alpha bits do. The descriptor describes the stored pixels,
// so for a colour-mapped image, whose pixels are indices, a map of 32-bit
// entries carries alpha in their fourth bytes whatever it says.
//
// Under the rules stored and zero_is_opaque, whatever has room for alpha
// carries it; attribute type 4 still says it is premultiplied.
Alpha alpha_of(AlphaRule rule, bool room_for_alpha, int attribute_type, int alpha_bits, bool map_of_32_bits) {
  if (!room_for_alpha) return Alpha::none;
  if (rule != AlphaRule::file) return attribute_type == 4 ? Alpha::premultiplied : Alpha::straight;
  if (attribute_type >= 0) {
    if (attribute_type == 3) return Alpha::straight;
    if (attribute_type == 4) return Alpha::premultiplied;
    return Alpha::none;
  }
  return alpha_bits > 0 || map_of_32_bits ? Alpha::straight : Alpha::none;
}

// How a 15-, 16-, 24- or 32-bit colour (pixel or colour-map entry) reads.
pixels::Source colour_source(int bits, Alpha alpha) {
  switch (bits) {
    case 15: return pixels::Source::bgr555;
    case 16: return alpha == Alpha::none ? pixels::Source::bgr555 : pixels::Source::bgra5551;
    case 24: return pixels::Source::bgr24;
    default: return alpha == Alpha::none ? pixels::Source::bgrx32 : pixels::Source::bgra32;
  }
}

bool is_colour_depth(int bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// Copies a string field of `field` bytes up to its zero byte into `to`,
// which has room for `field` bytes, zero-terminated; false where the field
// holds no zero byte, and all but its last byte are taken.
bool copy_string(const std::uint8_t* from, std::size_t field, char* to) {
  const void* zero = std::memchr(from, 0, field);
  const std::size_t length = zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - from)
                                             : field - 1;
  std::memcpy(to, from, length);
  to[length] = '\0';
  return zero != nullptr;
}

// Whether `bytes` bytes from `offset` lie after the header and no further
// than `end`.
bool lies_within(std::uint64_t offset, std::uint64_t bytes, std::uint64_t end) {
  return offset >= TargaHeader::size && offset <= end && bytes <= end - offset;
}

// Takes the extension area's fields from its 495 bytes.
void take_extension_area(const std::uint8_t* area, const Format& format, std::uint64_t end, Metadata& m) {
  namespace x = extension;
  bool terminated = copy_string(area + x::author, sizeof m.author, m.author);
  for (int line = 0; line < 4; ++line) {
    terminated &= copy_string(area + x::comments + x::comment_line * static_cast<std::size_t>(line), sizeof m.comments[line],
                              m.comments[line]);
  }
  terminated &= copy_string(area + x::job_name, sizeof m.job_name, m.job_name);
  terminated &= copy_string(area + x::software_id, sizeof m.software_id, m.software_id);
  if (!terminated) m.problems |= MetadataProblem::unterminated_string;

  std::uint16_t* const date[] = {&m.month, &m.day, &m.year, &m.hour, &m.minute, &m.second};
  for (std::size_t i = 0; i < 6; ++i) *date[i] = read_uint16(area + x::date_time + 2 * i);
  if (!date_holds_together(m)) m.problems |= MetadataProblem::date_out_of_range;
  m.job_hours = read_uint16(area + x::job_time);
  m.job_minutes = read_uint16(area + x::job_time + 2);
  m.job_seconds = read_uint16(area + x::job_time + 4);
  if (!job_time_holds_together(m)) m.problems |= MetadataProblem::job_time_out_of_range;
  m.software_version = read_uint16(area + x::software_version);
  m.software_version_letter = static_cast<char>(area[x::software_version + 2]);
  m.key_colour = read_uint32(area + x::key_colour);
  m.aspect_numerator = read_uint16(area + x::aspect);
  m.aspect_denominator = read_uint16(area + x::aspect + 2);
  m.gamma_numerator = read_uint16(area + x::gamma);
  m.gamma_denominator = read_uint16(area + x::gamma + 2);
  m.attribute_type = area[x::attribute_type];
  if (m.attribute_type > 4) m.problems |= MetadataProblem::attribute_type_unknown;

  const std::uint32_t correction = read_uint32(area + x::colour_correction);
  if (correction != 0) {
    if (lies_within(correction, colour_correction_bytes, end)) {
      m.has_colour_correction_table = true;
      m.colour_correction_offset = correction;
    } else {
      m.problems |= MetadataProblem::colour_correction_outside;
    }
  }
  const std::uint32_t scan_lines = read_uint32(area + x::scan_line_table);
  if (scan_lines != 0) {
    if (lies_within(scan_lines, std::uint64_t{4} * format.header.height, end)) {
      m.has_scan_line_table = true;
      m.scan_line_table_offset = scan_lines;
    } else {
      m.problems |= MetadataProblem::scan_line_table_outside;
    }
  }
  // The stamp's size bytes are read by the caller, which holds the source.
  m.postage_stamp_offset = read_uint32(area + x::postage_stamp);
}

}  // namespace

bool check_options(const ReadOptions& options, const TargaHeader& h, ReadStatus& status) {
  const int layout = static_cast<int>(options.layout);
  if (layout < 0 || layout > static_cast<int>(Layout::stored)) {
    return refuse(status, ReadResult::bad_arguments, "the layout %d is none of 0 to 8 (rgba to stored)", layout);
  }
  const int rule = static_cast<int>(options.alpha_rule);
  if (rule < 0 || rule > static_cast<int>(AlphaRule::zero_is_opaque)) {
    return refuse(status, ReadResult::bad_arguments,
                  "the alpha rule %d is none of 0 (file), 1 (stored) and 2 (zero_is_opaque)", rule);
  }
  const int form = static_cast<int>(options.alpha_form);
  if (form < 0 || form > static_cast<int>(AlphaForm::premultiplied)) {
    return refuse(status, ReadResult::bad_arguments,
                  "the alpha form %d is none of 0 (as_stored), 1 (straight) and 2 (premultiplied)", form);
  }
  if (options.layout == Layout::indexed) {
    if (!h.colour_mapped_type()) {
      return refuse(status, ReadResult::bad_arguments,
                    "indexed output is given for colour-mapped files only, and %s is not one",
                    TypeWords(h.image_type).text);
    }
    if (h.pixel_depth != 8) {
      return refuse(status, ReadResult::bad_arguments,
                    "indexed output holds 8-bit indices, and this file's are %d bits", h.pixel_depth);
    }
  }
  return true;
}

Metadata read_image_id(const ByteSource& source, const Format& format) {
  Metadata m;
  const TargaHeader& h = format.header;
  m.image_id_length = h.id_length;
  if (h.id_length != 0 && !source.read_at(TargaHeader::size, m.image_id, h.id_length)) m.image_id_length = 0;
  return m;
}

Metadata read_metadata(const ByteSource& source, const Format& format) {
  Metadata m = read_image_id(source, format);

  const std::uint64_t size = source.size();
  std::uint8_t footer[footer_size];
  if (size < TargaHeader::size + footer_size || !source.read_at(size - footer_size, footer, footer_size) ||
      std::memcmp(footer + 8, footer_signature, sizeof footer_signature) != 0) {
    return m;
  }
  m.has_footer = true;
  // Every part lies before the footer.
  const std::uint64_t end = size - footer_size;

  m.extension_area_offset = read_uint32(footer);
  if (m.extension_area_offset != 0) {
    std::uint8_t area[extension::size];
    if (!lies_within(m.extension_area_offset, extension::size, end) ||
        !source.read_at(m.extension_area_offset, area, extension::size)) {
      m.problems |= MetadataProblem::extension_area_outside;
    } else if (read_uint16(area) != extension::size) {
      m.extension_area_size = read_uint16(area);
      m.problems |= MetadataProblem::extension_area_size;
    } else {
      m.has_extension_area = true;
      m.extension_area_size = extension::size;
      take_extension_area(area, format, end, m);
    }
  }
  if (m.postage_stamp_offset != 0) {
    std::uint8_t sides[2];
    if (lies_within(m.postage_stamp_offset, 2, end) && source.read_at(m.postage_stamp_offset, sides, 2) &&
        sides[0] != 0 && sides[1] != 0 &&
        lies_within(m.postage_stamp_offset, 2 + std::uint64_t{sides[0]} * sides[1] * format.pixel_bytes, end)) {
      m.has_postage_stamp = true;
      m.postage_stamp_width = sides[0];
      m.postage_stamp_height = sides[1];
    } else {
      m.problems |= MetadataProblem::postage_stamp_outside;
      m.postage_stamp_offset = 0;
    }
  }

  m.developer_directory_offset = read_uint32(footer + 4);
  if (m.developer_directory_offset != 0) {
    std::uint8_t count[2];
    if (!lies_within(m.developer_directory_offset, 2, end) ||
        !source.read_at(m.developer_directory_offset, count, 2)) {
      m.problems |= MetadataProblem::developer_directory_outside;
    } else {
      const std::uint64_t room = (end - m.developer_directory_offset - 2) / developer_entry_bytes;
      const std::uint64_t stored = read_uint16(count);
      m.developer_entries = static_cast<int>(std::min(stored, room));
      if (stored > room) m.problems |= MetadataProblem::developer_directory_outside;
      // Each entry's field is checked, a batch of entries at a time.
      DeveloperEntry batch[256];
      for (std::size_t first = 0; first < static_cast<std::size_t>(m.developer_entries); first += 256) {
        std::size_t got = 0;
        Metadata part = m;
        part.developer_entries = static_cast<int>(std::min<std::size_t>(m.developer_entries - first, 256));
        part.developer_directory_offset =
            static_cast<std::uint32_t>(m.developer_directory_offset + first * developer_entry_bytes);
        if (!read_developer_entries(source, part, batch, 256, got)) {
          m.developer_entries = static_cast<int>(first);
          m.problems |= MetadataProblem::developer_directory_outside;
          break;
        }
        for (std::size_t i = 0; i < got; ++i) {
          if (batch[i].size != 0 && !lies_within(batch[i].offset, batch[i].size, end)) {
            m.problems |= MetadataProblem::developer_field_outside;
          }
        }
      }
    }
  }
  return m;
}

bool read_developer_entries(const ByteSource& source, const Metadata& metadata, DeveloperEntry* entries,
                            std::size_t capacity, std::size_t& count) {
  count = static_cast<std::size_t>(metadata.developer_entries);
  const std::size_t wanted = std::min(capacity, count);
  std::uint8_t bytes[developer_entry_bytes * 64];
  for (std::size_t done = 0; done < wanted;) {
    const std::size_t now = std::min<std::size_t>(wanted - done, 64);
    if (!source.read_at(std::uint64_t{metadata.developer_directory_offset} + 2 + done * developer_entry_bytes, bytes,
                        now * developer_entry_bytes)) {
      return false;
    }
    for (std::size_t i = 0; i < now; ++i) {
      const std::uint8_t* at = bytes + i * developer_entry_bytes;
      entries[done + i] = DeveloperEntry{read_uint16(at), read_uint32(at + 2), read_uint32(at + 6)};
    }
    done += now;
  }
  return true;
}

Format stamp_format(const Format& format, const Metadata& metadata) {
  Format stamp = format;
  stamp.header.width = static_cast<std::uint16_t>(metadata.postage_stamp_width);
  stamp.header.height = static_cast<std::uint16_t>(metadata.postage_stamp_height);
  stamp.header.image_type = static_cast<std::uint8_t>(format.header.image_type & ~8);
  stamp.run_length = false;
  stamp.pixels = std::uint64_t{stamp.header.width} * stamp.header.height;
  stamp.pixel_offset = std::uint64_t{metadata.postage_stamp_offset} + 2;
  return stamp;
}

FileParts parts_of(const TargaHeader& h) {
  FileParts l;
  l.pixel_bytes = (std::size_t{h.pixel_depth} + 7) / 8;
  l.map_offset = TargaHeader::size + std::uint64_t{h.id_length};
  if (h.colour_map_type == 1) {
    l.map_entry_bytes = (std::size_t{h.colour_map_entry_bits} + 7) / 8;
    l.map_bytes = std::uint64_t{h.colour_map_length} * l.map_entry_bytes;
  }
  l.pixel_offset = l.map_offset + l.map_bytes;
  l.pixels = std::uint64_t{h.width} * h.height;
  return l;
}

TypeWords::TypeWords(int image_type) {
  const char* name = image_type_name(image_type);
  if (name != nullptr) {
    std::snprintf(text, sizeof text, "image type %d (%s)", image_type, name);
  } else {
    std::snprintf(text, sizeof text, "image type %d", image_type);
  }
}

std::uint64_t stream_bound(const std::uint8_t* first, std::size_t have) {
  // A trailer's room: the extension area, a developer directory of some
  // size and the footer; more than any writer puts there in practice.
  constexpr std::uint64_t trailer = std::uint64_t{1} << 20;
  TargaHeader h;
  if (!TargaHeader::read(first, have, h)) return trailer;
  const FileParts l = parts_of(h);
  const std::uint64_t pixel_bytes = l.pixel_bytes == 0 ? 1 : l.pixel_bytes;
  const std::uint64_t data = l.pixels * (h.run_length_type() ? 1 + pixel_bytes : pixel_bytes);
  // Colour maps in Targa files given to TargaImage are 768 bytes whatever
  // their header says; the larger of the two is allowed.
  return l.pixel_offset + 768 + data + trailer;
}

bool refuse(ReadStatus& status, ReadResult result, const char* format, ...) {
  status.result = result;
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(status.reason, sizeof status.reason, format, arguments);
  va_end(arguments);
  return false;
}

bool input_failed(ReadStatus& status, const ReadFailure& failure, std::uint64_t offset, std::uint64_t size) {
  if (failure.error != 0) {
    return refuse(status, ReadResult::cannot_open, "the file cannot be read: %s", std::strerror(failure.error));
  }
  return refuse(status, ReadResult::cannot_open,
                "the file cannot be read: it ended at byte %llu of the %llu it had when opened",
                static_cast<ull>(offset + failure.done), static_cast<ull>(size));
}

bool check_header(const TargaHeader& header, const ReadOptions& options, Format& f, ReadStatus& status) {
  f = Format();
  f.header = header;
  const TargaHeader& h = f.header;
  if (!check_options(options, h, status)) return false;

  if (h.colour_map_type > 1) {
    return refuse(status, ReadResult::unsupported,
                  "the colour-map type is %d; only 0 (none) and 1 (a colour map) are defined", h.colour_map_type);
  }
  switch (h.image_type) {
    case 1: case 2: case 3: case 9: case 10: case 11: break;
    case 0:
      return refuse(status, ReadResult::unsupported, "%s holds no picture", TypeWords(h.image_type).text);
    default:
      return refuse(status, ReadResult::unsupported, "%s is not read; types 1, 2, 3, 9, 10 and 11 are",
                    TypeWords(h.image_type).text);
  }
  f.run_length = h.run_length_type();
  f.colour_mapped = h.colour_mapped_type();
  f.grey = h.grey_type();
  const int depth = h.pixel_depth;

  // A colour map may come with any type; only the colour-mapped ones use it,
  // and the others step over it.
  const FileParts parts = parts_of(h);
  f.map_entry_bytes = parts.map_entry_bytes;
  if (f.colour_mapped) {
    if (h.colour_map_type != 1) {
      return refuse(status, ReadResult::bad_data, "%s needs a colour map, but the colour-map type is %d",
                    TypeWords(h.image_type).text, h.colour_map_type);
    }
    if (h.colour_map_length == 0) return refuse(status, ReadResult::bad_data, "the colour map has no entries");
    if (!is_colour_depth(h.colour_map_entry_bits)) {
      return refuse(status, ReadResult::unsupported,
                    "colour-map entries of %d bits are not read; 15, 16, 24 and 32 bits are",
                    h.colour_map_entry_bits);
    }
  }
  // Any depth of 8 bits or more passes: one the pixel table has no kind
  // for is given as its stored bytes. A pixel of fewer bits has no byte of
  // its own (Pillow's one-bit files pack eight to a byte), except where
  // pixels are counted in whole bytes, rounded down: it has none there.
  // Counted so, a depth that is not a multiple of 8 is not laid out as its
  // kind would be.
  if (depth < 8 && !options.whole_byte_depth) {
    const char* kind = f.colour_mapped ? "colour-map indices" : f.grey ? "grey-scale pixels" : "true-colour pixels";
    return refuse(status, ReadResult::unsupported,
                  "%d-bit %s are not read: a pixel of fewer than 8 bits has no byte of its own", depth, kind);
  }
  f.pixel_bytes = options.whole_byte_depth ? std::size_t{h.pixel_depth} / 8 : parts.pixel_bytes;
  if (f.colour_mapped || f.grey) {
    f.readable = depth == 8 || depth == 16;
  } else {
    f.readable = is_colour_depth(depth) && f.pixel_bytes == parts.pixel_bytes;
  }

  if (h.width == 0) return refuse(status, ReadResult::bad_data, "width is 0");
  if (h.height == 0) return refuse(status, ReadResult::bad_data, "height is 0");
  f.pixels = parts.pixels;
  if (f.pixels > options.max_pixels) {
    return refuse(status, ReadResult::too_large, "%d x %d is %llu pixels, more than the %llu allowed", h.width,
                  h.height, static_cast<ull>(f.pixels), static_cast<ull>(options.max_pixels));
  }
  // Every output, 4 bytes a pixel at most, must be addressable.
  if (f.pixels > std::numeric_limits<std::size_t>::max() / 4) {
    return refuse(status, ReadResult::too_large, "%d x %d pixels are more than this system can address", h.width,
                  h.height);
  }

  f.map_offset = parts.map_offset;
  f.pixel_offset = parts.pixel_offset;
  return true;
}

bool check_depth(const Format& f, ReadStatus& status) {
  if (f.readable) return true;
  const TargaHeader& h = f.header;
  const int depth = h.pixel_depth;
  if (f.colour_mapped) {
    return refuse(status, ReadResult::unsupported,
                  "%d-bit colour-map indices are not read; 8 and 16 bits are, and any depth as stored", depth);
  }
  if (f.grey) {
    return refuse(status, ReadResult::unsupported,
                  "%d-bit grey-scale pixels are not read; 8 and 16 bits are, and any depth as stored", depth);
  }
  if (is_colour_depth(depth)) {
    return refuse(status, ReadResult::unsupported,
                  "%d-bit true-colour pixels counted in whole bytes, %zu a pixel, are given as stored only", depth,
                  f.pixel_bytes);
  }
  return refuse(status, ReadResult::unsupported,
                "%d-bit true-colour pixels are not read; 15, 16, 24 and 32 bits are, and any depth as stored", depth);
}

std::size_t output_pixel_bytes(const Format& f, PixelFormat format) {
  if (format == PixelFormat::stored) return f.pixel_bytes;
  const FormatRow* row = format_row(static_cast<int>(format));
  return row != nullptr ? row->bytes : 0;
}

bool read_format(const ByteSource& source, const ReadOptions& options, Format& f, ReadStatus& status) {
  const std::uint64_t size = source.size();
  // Only a file shorter than a header is one; a file that cannot be read
  // says so in the system's words.
  if (size < TargaHeader::size) {
    return refuse(status, ReadResult::bad_data, "the file is %llu bytes, shorter than the 18-byte header",
                  static_cast<ull>(size));
  }
  std::uint8_t bytes[TargaHeader::size];
  ReadFailure failure;
  if (!source.read_at(0, bytes, sizeof bytes, failure)) return input_failed(status, failure, 0, size);
  TargaHeader header;
  TargaHeader::read(bytes, sizeof bytes, header);
  if (!check_header(header, options, f, status)) return false;
  if (!check_size(f, size, status)) return false;
  take_alpha(f, options, attribute_type(source));
  status = ReadStatus();
  return true;
}

bool check_size(const Format& f, std::uint64_t size, ReadStatus& status) {
  const TargaHeader& h = f.header;
  if (f.pixel_offset > size) {
    return refuse(status, ReadResult::bad_data,
                  "the file is %llu bytes, shorter than the %llu that its header, image ID and colour map need",
                  static_cast<ull>(size), static_cast<ull>(f.pixel_offset));
  }
  const std::uint64_t input = size - f.pixel_offset;
  const std::uint64_t image_bytes = f.pixels * f.pixel_bytes;
  if (!f.run_length && image_bytes > input) {
    return refuse(status, ReadResult::bad_data, "the file is %llu bytes, shorter than the %llu that %s",
                  static_cast<ull>(size), static_cast<ull>(f.pixel_offset + image_bytes),
                  h.colour_map_type == 1 ? "its header, image ID, colour map and pixels need"
                                         : "its header, image ID and pixels need");
  }
  // Pixels of no bytes make a picture that needs no pixel data.
  if (f.run_length && f.pixel_bytes != 0) {
    // A packet takes at least 1 + pixel_bytes bytes and makes at most 128
    // pixels: a file too short for its image is refused before anything
    // of the image's size is allocated.
    const std::uint64_t most_pixels = (input + f.pixel_bytes) / (1 + f.pixel_bytes) * 128;
    if (most_pixels < f.pixels) {
      return refuse(status, ReadResult::bad_data,
                    "%llu bytes of run-length data can make at most %llu of the image's %llu pixels",
                    static_cast<ull>(input), static_cast<ull>(most_pixels), static_cast<ull>(f.pixels));
    }
  }
  return true;
}

bool room_for_alpha(const TargaHeader& h) {
  return h.colour_mapped_type() ? h.colour_map_entry_bits == 16 || h.colour_map_entry_bits == 32
                                : h.pixel_depth == 16 || h.pixel_depth == 32;
}

void take_alpha(Format& f, const ReadOptions& options, int attribute_type) {
  const TargaHeader& h = f.header;
  const int depth = h.pixel_depth;
  f.attribute_type = attribute_type;
  f.alpha = alpha_of(options.alpha_rule, room_for_alpha(h), f.attribute_type, h.alpha_bits(),
                     f.colour_mapped && h.colour_map_entry_bits == 32);
  f.zero_check = options.alpha_rule == AlphaRule::zero_is_opaque && f.alpha != Alpha::none;
  if (f.colour_mapped) {
    f.source = colour_source(h.colour_map_entry_bits, f.alpha);
  } else if (f.grey) {
    f.source = depth == 8 ? pixels::Source::grey8
                          : (f.alpha == Alpha::none ? pixels::Source::grey_x16 : pixels::Source::grey_alpha16);
  } else {
    f.source = colour_source(depth, f.alpha);
  }
}

ImageInfo image_info(const Format& f, const ReadOptions& options) {
  const Layout layout = options.layout;
  ImageInfo info;
  info.rows = options.rows;
  info.width = f.header.width;
  info.height = f.header.height;
  info.alpha = f.alpha;
  info.header = f.header;
  info.attribute_type = f.attribute_type;
  info.top_to_bottom = f.header.top_to_bottom();
  info.right_to_left = f.header.right_to_left();
  info.alpha_rule = options.alpha_rule;
  info.output_alpha = output_alpha(f, options);
  const bool alpha = f.alpha != Alpha::none;
  switch (layout) {
    case Layout::rgba: info.format = PixelFormat::rgba; break;
    case Layout::bgra: info.format = PixelFormat::bgra; break;
    case Layout::rgb: info.format = PixelFormat::rgb; break;
    case Layout::bgr: info.format = PixelFormat::bgr; break;
    case Layout::grey: info.format = PixelFormat::grey; break;
    case Layout::grey_alpha: info.format = PixelFormat::grey_alpha; break;
    case Layout::indexed: info.format = PixelFormat::indexed; break;  // 8-bit colour-mapped: read_format checked
    case Layout::stored: info.format = PixelFormat::stored; break;
    case Layout::native:
      if (!f.readable) {
        info.format = PixelFormat::stored;
      } else if (f.colour_mapped) {
        // 8-bit indices stay indices; 16-bit ones cannot, and are looked up.
        info.format = f.pixel_bytes == 1 ? PixelFormat::indexed : PixelFormat::rgba;
      } else if (f.grey) {
        info.format = alpha ? PixelFormat::grey_alpha : PixelFormat::grey;
      } else {
        info.format = alpha ? PixelFormat::rgba : PixelFormat::rgb;
      }
      break;
  }
  // The map given with indexed output has an entry for every value an
  // 8-bit index can take, so that a lookup of any pixel is in bounds and
  // the writer takes the image back: entries the file's map does not cover
  // are opaque black, as they read in every other layout.
  if (info.format == PixelFormat::indexed) info.colour_map_entries = 256;
  info.row_bytes = static_cast<std::size_t>(info.width) * output_pixel_bytes(f, info.format);
  info.byte_size = info.row_bytes * static_cast<std::size_t>(info.height);
  return info;
}

void read_as_opaque(Format& f) {
  f.alpha = Alpha::none;
  f.zero_check = false;
  switch (f.source) {
    case pixels::Source::grey_alpha16: f.source = pixels::Source::grey_x16; break;
    case pixels::Source::bgra5551: f.source = pixels::Source::bgr555; break;
    case pixels::Source::bgra32: f.source = pixels::Source::bgrx32; break;
    case pixels::Source::grey8:
    case pixels::Source::grey_x16:
    case pixels::Source::bgr555:
    case pixels::Source::bgr24:
    case pixels::Source::bgrx32: break;  // no alpha to ignore
  }
}

Alpha output_alpha(const Format& f, const ReadOptions& options) {
  if (f.alpha == Alpha::none) return Alpha::none;
  switch (options.alpha_form) {
    case AlphaForm::as_stored: return f.alpha;
    case AlphaForm::straight: return Alpha::straight;
    case AlphaForm::premultiplied: return Alpha::premultiplied;
  }
  return f.alpha;
}

}  // namespace targa::detail
