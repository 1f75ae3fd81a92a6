// The writer's trailer: what it is given for the extension area, the
// postage stamp and the developer fields, checked with its reasons, and
// laid out after the pixels as the reader takes it back (format.cpp).
#include "format/trailer.h"

#include <cstring>

namespace targa::detail {

// An explicit format wins over kind and bits_per_pixel. Otherwise only the depths listed here name
// one: 16-bit grey gives grey_alpha, while 16-bit true colour gives PixelFormat{0}. The return
// after the switch catches a kind that is none of the enumerators.
PixelFormat given_format(const Pixels& image) {
  if (image.format != PixelFormat{0}) return image.format;
  switch (image.kind) {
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

// Looks for the terminating zero within the field's own `room` bytes, so an unterminated array is
// never read past its end. A 41-byte field therefore holds at most 40 characters. An empty result
// means the string fits.
std::string string_field(const char* name, const char* value, std::size_t room) {
  if (std::memchr(value, 0, room) == nullptr) {
    return std::string("the ") + name + " must be at most " + std::to_string(room - 1) + " bytes";
  }
  return std::string();
}

// Low byte first, whatever the host's byte order: 495 (0x01EF) is stored as EF 01. Bits above the
// sixteenth are dropped.
void put16(std::uint8_t* at, unsigned value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
// Keeps the low 32 bits only. append_trailer checks that its offsets fit before it writes them
// through here.
void put32(std::uint8_t* at, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The largest stamp: 64 x 64 pixels of 4 bytes and its two size bytes.
constexpr std::uint64_t largest_stamp = 2 + std::uint64_t{max_stamp_side} * max_stamp_side * 4;

}  // namespace

bool date_holds_together(const Metadata& m) {
  // One field other than zero makes the whole a date, so a time of 00:00:01 with month and day 0
  // is refused. The day is held to 31 whatever the month, and the year is not checked.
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

std::string check_metadata(const Metadata& m) {
  std::string refusal = string_field("author", m.author, sizeof m.author);
  // Stops at the first refusal, so the reason names the earliest field at fault; comment lines are
  // counted from 1 in it.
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
  // Both sides in 32 bits: 10 times a 16-bit denominator cannot wrap.
  if (m.gamma_denominator != 0 ? m.gamma_numerator > 10u * m.gamma_denominator : m.gamma_numerator != 0) {
    // Reached by a ratio above 10 or by a numerator over a zero denominator: 100 / 10 passes, 101
    // / 10 does not, nor does 1 / 0.
    return "a gamma of " + std::to_string(m.gamma_numerator) + " / " + std::to_string(m.gamma_denominator) +
           " is not 0.0 to 10.0 (0 / 0 for none)";
  }
  if (m.aspect_denominator == 0 && m.aspect_numerator != 0) {
    return "an aspect ratio of " + std::to_string(m.aspect_numerator) + " : 0 says no height (0 : 0 for none)";
  }
  return std::string();
}

std::string check_developer_fields(const DeveloperField* fields, long long count) {
  // The directory stores its count in 16 bits, hence 65535. The count is signed here so that a
  // negative one is reported as given.
  if (count < 0 || count > 65535) return "the developer fields must number 0 to 65535, not " + std::to_string(count);
  if (count > 0 && fields == nullptr) return std::to_string(count) + " developer fields were promised, and none given";
  for (long long i = 0; i < count; ++i) {
    const DeveloperField& field = fields[i];
    // A field of no bytes may have null data; append_trailer then copies nothing for it.
    if (field.size != 0 && field.data == nullptr) {
      return "developer field " + std::to_string(i) + " (tag " + std::to_string(field.tag) + ") has " +
             std::to_string(field.size) + " bytes and no data";
    }
  }
  return std::string();
}

void append_trailer(std::uint64_t at, const TrailerParts& parts, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  // The file offset of the next byte to be appended. `out` may already hold bytes on entry, so
  // only growth since `start` counts: with `at` 1000 and 50 bytes appended, it gives 1050.
  const auto offset = [&] { return at + (out.size() - start); };
  // An offset left at 0 tells the reader that the part is absent.
  std::uint64_t extension_at = 0;
  std::uint64_t directory = 0;
  std::uint64_t correction = 0;
  std::uint64_t stamp_at = 0;
  const std::size_t count = parts.developer_field_count;
  // A ceiling worked out before anything is appended: the stamp is taken at its largest rather
  // than at stamp_bytes, and the 2 is the directory's count. With no optional part it is 495 + 2 =
  // 497. The footer is left out, as no offset points to it.
  std::uint64_t trailer_bytes = extension::size + (parts.stamp != nullptr ? largest_stamp : 0) +
                                (parts.colour_correction != nullptr ? colour_correction_bytes : 0) + 2 +
                                developer_entry_bytes * std::uint64_t{count};
  for (std::size_t i = 0; i < count; ++i) trailer_bytes += parts.developer_fields[i].size;
  // The trailer's own bytes count too, so that the last offset written still fits 32 bits. When
  // they do not fit, nothing but the footer is appended, with both its offsets 0.
  if (at + trailer_bytes <= 0xFFFFFFFFu) {
    std::vector<std::uint64_t> field_at;
    for (std::size_t i = 0; i < count; ++i) {
      const DeveloperField& field = parts.developer_fields[i];
      // Taken before the data is appended, so that it points to the field's first byte. The data
      // goes ahead of the directory, whose entries need these offsets.
      field_at.push_back(field.size != 0 ? offset() : 0);
      if (field.size != 0) out.insert(out.end(), field.data, field.data + field.size);
    }
    if (count > 0) {
      directory = offset();
      std::uint8_t entry[developer_entry_bytes];
      // The entry buffer is borrowed for the count, of which only two bytes are appended.
      put16(entry, static_cast<unsigned>(count));
      out.insert(out.end(), entry, entry + 2);
      for (std::size_t i = 0; i < count; ++i) {
        put16(entry, parts.developer_fields[i].tag);
        put32(entry + 2, field_at[i]);
        put32(entry + 6, parts.developer_fields[i].size);
        out.insert(out.end(), entry, entry + developer_entry_bytes);
      }
    }
    if (parts.colour_correction != nullptr) {
      correction = offset();
      out.insert(out.end(), parts.colour_correction, parts.colour_correction + colour_correction_bytes);
    }
    if (parts.stamp != nullptr) {
      stamp_at = offset();
      out.push_back(static_cast<std::uint8_t>(parts.stamp_width));
      out.push_back(static_cast<std::uint8_t>(parts.stamp_height));
      out.insert(out.end(), parts.stamp, parts.stamp + parts.stamp_bytes);
    }
    // The area comes after the table and the stamp because it records where both of them start.
    extension_at = offset();
    namespace x = extension;
    const Metadata empty;
    const Metadata& m = parts.metadata != nullptr ? *parts.metadata : empty;
    // Zeroed first, so each string copied without its terminator still ends in one and is padded
    // to its field's width. This relies on check_metadata having found a zero within each array.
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
    // A space stands for no version letter.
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
    area[x::attribute_type] = parts.attribute_type;
    out.insert(out.end(), area, area + x::size);
  }
  // Written in either case. The signature's size includes its terminating zero, so 8 + 18 bytes
  // fill the 26 exactly.
  std::uint8_t footer[footer_size];
  put32(footer, extension_at);
  put32(footer + 4, directory);
  std::memcpy(footer + 8, footer_signature, sizeof footer_signature);
  out.insert(out.end(), footer, footer + footer_size);
}

}  // namespace targa::detail
