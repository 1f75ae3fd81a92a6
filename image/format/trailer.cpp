// The writer's trailer: what it is given for the extension area, the
// postage stamp and the developer fields, checked with its reasons, and
// laid out after the pixels as the reader takes it back (format.cpp).
#include "format/trailer.h"

#include <cstring>

#include "growable.h"

namespace targa::detail {

// Checks what the caller wants stored after the pixels and then lays it out. check_trailer copies
// the metadata and the stamp's description into a Trailer and gives the first refusal it meets;
// append_trailer must run only after it has returned an empty string, since it copies strings,
// field data and stamp rows without testing them again. Parts that are pointed at are written
// before those that point at them, so an offset is known when it is stored. given_format reduces
// both ways of describing pixels to one value, by which the stamp is compared with its image.
PixelFormat given_format(const Pixels& image) {
  if (image.format != PixelFormat{0}) return image.format;
  switch (image.kind) {
    // Depths outside the listed ones name no format: true colour of 16 bits gives PixelFormat{0},
    // which check_trailer refuses for a stamp.
    case PixelKind::true_colour:
      return image.bits_per_pixel == 32 ? PixelFormat::rgba
                                        : image.bits_per_pixel == 24 ? PixelFormat::rgb : PixelFormat{0};
    case PixelKind::grey:
      return image.bits_per_pixel == 16 ? PixelFormat::grey_alpha
                                        : image.bits_per_pixel == 8 ? PixelFormat::grey : PixelFormat{0};
    case PixelKind::colour_mapped: return image.bits_per_pixel == 8 ? PixelFormat::indexed : PixelFormat{0};
  }
  return PixelFormat{0};
}

namespace {

std::string string_field(const char* name, const char* value, std::size_t room) {
  // The search stays within the array, so a string without a zero is noticed without reading past
  // it. The zero takes one byte: a room of 41 allows 40.
  if (std::memchr(value, 0, room) == nullptr) {
    return std::string("the ") + name + " must be at most " + std::to_string(room - 1) + " bytes";
  }
  return std::string();
}

// Low byte first, as Targa files store numbers, whatever the machine's own order: 495 becomes EF
// 01.
void put16(std::uint8_t* at, unsigned value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
// Keeps the low 32 bits alone, so append_trailer must make sure beforehand that offsets and sizes
// fit.
void put32(std::uint8_t* at, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The largest stamp: 64 x 64 pixels of 4 bytes and its two size bytes.
constexpr std::uint64_t largest_stamp = 2 + std::uint64_t{max_stamp_side} * max_stamp_side * 4;

}  // namespace

bool date_holds_together(const Metadata& m) {
  // The OR is zero only with all six at zero, so a year alone counts as dated and then fails on
  // month 0. Days run to 31 in any month, so 31 February passes, and the year is not bounded.
  const bool dated = (m.month | m.day | m.year | m.hour | m.minute | m.second) != 0;
  return !dated || !(m.month < 1 || m.month > 12 || m.day < 1 || m.day > 31 || m.hour > 23 || m.minute > 59 ||
                     m.second > 59);
}

bool job_time_holds_together(const Metadata& m) { return m.job_minutes <= 59 && m.job_seconds <= 59; }

const char* kind_name(PixelKind kind) {
  switch (kind) {
    case PixelKind::true_colour: return "true-colour";
    case PixelKind::grey: return "grey-scale";
    case PixelKind::colour_mapped: return "colour-mapped";
  }
  return "unknown";
}

// Where the options give no metadata or stamp, `trailer` keeps what it held, so it must arrive
// freshly made. The copies are shallow: the stamp's rows, like the developer data, stay the
// caller's and must last until append_trailer has read them.
std::string check_trailer(const Pixels& image, const WriteOptions& options, Trailer& trailer, Status& status) {
  if (options.metadata != nullptr &&
      !accepted(*options.metadata, trailer.metadata, metadata_first, status, "metadata")) {
    return status.reason;
  }
  // From here the checks read the copy, which has defaults where an older caller's shorter struct
  // ends.
  const Metadata& m = trailer.metadata;
  std::string refusal = string_field("author", m.author, sizeof m.author);
  for (int line = 0; line < 4 && refusal.empty(); ++line) {
    refusal = string_field(("comment line " + std::to_string(line + 1)).c_str(), m.comments[line], sizeof m.comments[line]);
  }
  if (refusal.empty()) refusal = string_field("job name", m.job_name, sizeof m.job_name);
  if (refusal.empty()) refusal = string_field("software ID", m.software_id, sizeof m.software_id);
  if (!refusal.empty()) return refusal;
  if (!date_holds_together(m)) {
    return "the date and time " + std::to_string(m.year) + "-" + std::to_string(m.month) + "-" +
           std::to_string(m.day) + " " + std::to_string(m.hour) + ":" + std::to_string(m.minute) + ":" +
           std::to_string(m.second) + " are not a day of a month 1 to 12 and a time of day (all zero for none)";
  }
  if (!job_time_holds_together(m)) {
    return "the job time's minutes and seconds must be 0 to 59, not " + std::to_string(m.job_minutes) + " and " +
           std::to_string(m.job_seconds);
  }
  // Multiplying avoids a division: 22 / 10 passes, as 22 is at most 100, and 101 / 10 is refused.
  // With a zero denominator only 0 / 0 passes.
  if (m.gamma_denominator != 0 ? m.gamma_numerator > 10u * m.gamma_denominator : m.gamma_numerator != 0) {
    return "a gamma of " + std::to_string(m.gamma_numerator) + " / " + std::to_string(m.gamma_denominator) +
           " is not 0.0 to 10.0 (0 / 0 for none)";
  }
  if (m.aspect_denominator == 0 && m.aspect_numerator != 0) {
    return "an aspect ratio of " + std::to_string(m.aspect_numerator) + " : 0 says no height (0 : 0 for none)";
  }

  // The directory's count is written by put16, so 65535 is the most it can state.
  if (options.developer_field_count < 0 || options.developer_field_count > 65535) {
    return "the developer fields must number 0 to 65535, not " + std::to_string(options.developer_field_count);
  }
  if (options.developer_field_count > 0 && options.developer_fields == nullptr) {
    return std::to_string(options.developer_field_count) + " developer fields were promised, and none given";
  }
  for (int i = 0; i < options.developer_field_count; ++i) {
    const DeveloperField& field = options.developer_fields[i];
    if (field.size != 0 && field.data == nullptr) {
      return "developer field " + std::to_string(i) + " (tag " + std::to_string(field.tag) + ") has " +
             std::to_string(field.size) + " bytes and no data";
    }
  }

  if (options.postage_stamp != nullptr) {
    if (!accepted(*options.postage_stamp, trailer.stamp, pixels_3_0, status, "postage stamp's fields")) {
      return status.reason;
    }
    const Pixels& stamp = trailer.stamp;
    // append_trailer needs these bounds: it stores each side in one byte, and its size estimate
    // counts on 64 x 64 at most.
    if (stamp.width < 1 || stamp.width > max_stamp_side || stamp.height < 1 || stamp.height > max_stamp_side) {
      return "the postage stamp must be 1 to 64 pixels a side, not " + std::to_string(stamp.width) + " x " +
             std::to_string(stamp.height);
    }
    // The stamp is stored by the image's own kernel, so its rows must be
    // given as the image's are: in the same format, however each says it.
    const PixelFormat image_format = given_format(image);
    const PixelFormat stamp_format = given_format(stamp);
    // Two formats that both name nothing would compare equal, so zero is refused by itself.
    if (stamp_format != image_format || image_format == PixelFormat{0}) {
      if (image.format == PixelFormat{0} && stamp.format == PixelFormat{0}) {
        return "the postage stamp must be of the image's kind and depth (" + std::string(kind_name(image.kind)) +
               ", " + std::to_string(image.bits_per_pixel) + " bits), not " + kind_name(stamp.kind) + ", " +
               std::to_string(stamp.bits_per_pixel) + " bits";
      }
      return std::string("the postage stamp must be given in the image's pixel format, ") +
             pixel_format_name(image_format) + ", not " + pixel_format_name(stamp_format);
    }
    const std::size_t stamp_row = static_cast<std::size_t>(stamp.width) *
                                  static_cast<std::size_t>(bytes_per_pixel(stamp_format));
    if (stamp.stride != 0 && stamp.stride < stamp_row) {
      return "the postage stamp's stride of " + std::to_string(stamp.stride) + " bytes is less than its row of " +
             std::to_string(stamp_row);
    }
    if (stamp.pixels == nullptr) return "the postage stamp has no pixels";
    if (stamp.rows != RowOrder::bottom_first && stamp.rows != RowOrder::top_first) {
      return "the postage stamp's row order " + std::to_string(static_cast<int>(stamp.rows)) +
             " is neither bottom first nor top first";
    }
    // Comes after the tests of stride and pointer because it reads the pixels. The position steps
    // by stride but the number reported by width: with width 10 and stride 12, x 3 of row 2 is
    // byte 27 and pixel 23.
    if (image_format == PixelFormat::indexed) {
      const std::size_t width = static_cast<std::size_t>(stamp.width);
      const std::size_t stride = stamp.stride != 0 ? stamp.stride : width;
      for (std::size_t y = 0; y < static_cast<std::size_t>(stamp.height); ++y) {
        for (std::size_t x = 0; x < width; ++x) {
          const std::uint8_t index = stamp.pixels[y * stride + x];
          if (index >= image.colour_map_entries) {
            return "the postage stamp's pixel " + std::to_string(y * width + x) + " is index " +
                   std::to_string(index) + ", past the image's colour map of " +
                   std::to_string(image.colour_map_entries);
          }
        }
      }
    }
    trailer.has_stamp = true;
  }
  return std::string();
}

void append_trailer(std::uint64_t at, const WriteOptions& options, const StoredPixels& stored_pixels,
                    const Trailer& trailer, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  // Counts just what this call has appended, so `out` may hold other bytes beforehand: with `at`
  // 1000, 200 bytes at the start and 260 now, the offset is 1060.
  const auto offset = [&] { return at + (out.size() - start); };
  // Parts that are left out keep offset 0, which the format reads as absent.
  std::uint64_t extension_at = 0;
  std::uint64_t directory = 0;
  std::uint64_t correction = 0;
  std::uint64_t stamp_at = 0;
  // An upper bound, worked out before anything is written: any stamp counts as the largest, 2 + 64
  // x 64 x 4 = 16386 bytes, and the directory's 2-byte count is added even without fields. Pixels
  // that end just below 4 GiB can therefore get the footer alone too.
  std::uint64_t trailer_bytes = extension::size + (trailer.has_stamp ? largest_stamp : 0) +
                                (options.colour_correction_table ? colour_correction_bytes : 0) + 2 +
                                developer_entry_bytes * std::uint64_t(options.developer_field_count);
  for (int i = 0; i < options.developer_field_count; ++i) trailer_bytes += options.developer_fields[i].size;
  if (at + trailer_bytes <= 0xFFFFFFFFu) {
    std::vector<std::uint64_t> field_at;
    for (int i = 0; i < options.developer_field_count; ++i) {
      const DeveloperField& field = options.developer_fields[i];
      field_at.push_back(field.size != 0 ? offset() : 0);
      if (field.size != 0) out.insert(out.end(), field.data, field.data + field.size);
    }
    if (options.developer_field_count > 0) {
      directory = offset();
      std::uint8_t entry[developer_entry_bytes];
      // The count borrows the first two bytes of the entry buffer. Three fields make a directory
      // of 2 + 3 x 10 = 32 bytes.
      put16(entry, static_cast<unsigned>(options.developer_field_count));
      out.insert(out.end(), entry, entry + 2);
      for (int i = 0; i < options.developer_field_count; ++i) {
        put16(entry, options.developer_fields[i].tag);
        put32(entry + 2, field_at[static_cast<std::size_t>(i)]);
        put32(entry + 6, options.developer_fields[i].size);
        out.insert(out.end(), entry, entry + developer_entry_bytes);
      }
    }
    if (options.colour_correction_table != nullptr) {
      correction = offset();
      out.insert(out.end(), options.colour_correction_table, options.colour_correction_table + colour_correction_bytes);
    }
    if (trailer.has_stamp) {
      const Pixels& stamp = trailer.stamp;
      stamp_at = offset();
      out.push_back(static_cast<std::uint8_t>(stamp.width));
      out.push_back(static_cast<std::uint8_t>(stamp.height));
      // Stored as the image's rows are, by the image's kernel.
      const std::size_t width = static_cast<std::size_t>(stamp.width);
      const std::size_t height = static_cast<std::size_t>(stamp.height);
      const std::size_t row_bytes = width * stored_pixels.bytes_per_pixel;
      const std::size_t stride = stamp.stride != 0 ? stamp.stride : row_bytes;
      std::vector<std::uint8_t> stored(row_bytes);
      // An origin other than top_left counts as bottom first. If the two orders differ, rows are
      // taken from the last: of 4 rows, y 0 reads row 3.
      const bool same_way = (options.origin == Origin::top_left) == (stamp.rows == RowOrder::top_first);
      for (std::size_t y = 0; y < height; ++y) {
        stored_pixels.store(stamp.pixels + (same_way ? y : height - 1 - y) * stride, stored.data(), width);
        out.insert(out.end(), stored.begin(), stored.end());
      }
    }
    extension_at = offset();
    namespace x = extension;
    const Metadata& m = trailer.metadata;
    // Zeroed first, so the strings below can be copied without their terminators and the bytes
    // after them stay zero.
    std::uint8_t area[x::size] = {};
    put16(area, x::size);
    std::memcpy(area + x::author, m.author, std::strlen(m.author));
    for (std::size_t line = 0; line < 4; ++line) {
      std::memcpy(area + x::comments + x::comment_line * line, m.comments[line], std::strlen(m.comments[line]));
    }
    const std::uint16_t date[] = {m.month, m.day, m.year, m.hour, m.minute, m.second};
    for (std::size_t i = 0; i < 6; ++i) put16(area + x::date_time + 2 * i, date[i]);
    std::memcpy(area + x::job_name, m.job_name, std::strlen(m.job_name));
    put16(area + x::job_time, m.job_hours);
    put16(area + x::job_time + 2, m.job_minutes);
    put16(area + x::job_time + 4, m.job_seconds);
    std::memcpy(area + x::software_id, m.software_id, std::strlen(m.software_id));
    put16(area + x::software_version, m.software_version);
    // A blank is what the format stores for no version letter.
    area[x::software_version + 2] =
        static_cast<std::uint8_t>(m.software_version_letter == '\0' ? ' ' : m.software_version_letter);
    put32(area + x::key_colour, m.key_colour);
    put16(area + x::aspect, m.aspect_numerator);
    put16(area + x::aspect + 2, m.aspect_denominator);
    put16(area + x::gamma, m.gamma_numerator);
    put16(area + x::gamma + 2, m.gamma_denominator);
    put32(area + x::colour_correction, correction);
    put32(area + x::postage_stamp, stamp_at);
    put32(area + x::scan_line_table, 0);  // no scan-line table
    // What the pixels carry: 3 straight alpha, 4 premultiplied, 0 none.
    area[x::attribute_type] = static_cast<std::uint8_t>(!stored_pixels.alpha ? 0 : options.premultiplied ? 4 : 3);
    out.insert(out.end(), area, area + x::size);
  }
  // Written even when the block above was skipped, with both offsets 0, so the file still ends as
  // a Targa 2.0 file does.
  std::uint8_t footer[footer_size];
  put32(footer, extension_at);
  put32(footer + 4, directory);
  // sizeof counts the signature's zero byte: 8 + 17 + 1 = 26, the whole footer.
  std::memcpy(footer + 8, footer_signature, sizeof footer_signature);
  out.insert(out.end(), footer, footer + footer_size);
}

}  // namespace targa::detail
