// The Targa 2.0 trailer that follows the pixels: the developer fields and
// their directory, the colour-correction table, the postage stamp, the
// 495-byte extension area and the 26-byte footer. Its layout is written
// down once here, for the reader (format.cpp takes the fields from it) and
// the writer (which lays it out and checks what it is given for it, each
// refusal with its reason).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <targa/metadata.h>
#include <targa/read.h>
#include <targa/writer.h>

namespace targa::detail {

// The format the rows are given in: Pixels::format, or for 0 the one that
// kind and bits_per_pixel name; PixelFormat{0} where they name none.
PixelFormat given_format(const Pixels& image);

// A Targa 2.0 file ends in 26 bytes: the extension area's offset, the
// developer directory's offset, then this signature with its zero byte.
inline constexpr std::size_t footer_size = 26;
inline constexpr char footer_signature[] = "TRUEVISION-XFILE.";  // and the terminating zero

inline constexpr std::size_t colour_correction_bytes = 2048;  // 256 entries of four 16-bit values
inline constexpr std::size_t developer_entry_bytes = 10;       // tag, offset, size
inline constexpr int max_stamp_side = 64;                      // the largest stamp the format recommends

// The extension area and where its fields lie within it.
namespace extension {
inline constexpr std::size_t size = 495;         // also its first field, 16 bits
inline constexpr std::size_t author = 2;         // 41 bytes
inline constexpr std::size_t comments = 43;      // 4 lines of comment_line bytes
inline constexpr std::size_t comment_line = 81;
inline constexpr std::size_t date_time = 367;    // month, day, year, hour, minute, second: 16 bits each
inline constexpr std::size_t job_name = 379;     // 41 bytes
inline constexpr std::size_t job_time = 420;     // hours, minutes, seconds
inline constexpr std::size_t software_id = 426;  // 41 bytes
inline constexpr std::size_t software_version = 467;  // 16 bits, then a letter
inline constexpr std::size_t key_colour = 470;
inline constexpr std::size_t aspect = 474;  // numerator, denominator
inline constexpr std::size_t gamma = 478;   // numerator, denominator
inline constexpr std::size_t colour_correction = 482;
inline constexpr std::size_t postage_stamp = 486;
inline constexpr std::size_t scan_line_table = 490;
inline constexpr std::size_t attribute_type = 494;
}  // namespace extension

// Whether the date and time are a day of a month 1 to 12 and a time of day,
// or all zero for none; whether the job time's minutes and seconds are 0
// to 59. The reader notes a file whose fields are not; the writer refuses
// them.
bool date_holds_together(const Metadata& m);
bool job_time_holds_together(const Metadata& m);

// "true-colour", "grey-scale" or "colour-mapped", as the writer's reasons
// name a kind of pixels.
const char* kind_name(PixelKind kind);

// The extension area's fields as the writer takes them: "" when they can
// be written, else the reason they cannot (a string longer than its field,
// a date, job time, gamma or aspect ratio out of range). A gamma of 10.0
// exactly, the format's largest, is taken.
std::string check_metadata(const Metadata& m);

// Developer fields to write: "" when `count` fields (0 to 65535) can be
// written from `fields`, else why not.
std::string check_developer_fields(const DeveloperField* fields, long long count);

// What a written file's trailer holds, each part checked already.
struct TrailerParts {
  const Metadata* metadata = nullptr;  // the extension area's fields; null: all empty
  const DeveloperField* developer_fields = nullptr;
  std::size_t developer_field_count = 0;
  const std::uint8_t* colour_correction = nullptr;  // colour_correction_bytes, or null for none
  // The postage stamp as stored: stamp_width x stamp_height pixels of the
  // image's stored kind, in its row order; null for none.
  const std::uint8_t* stamp = nullptr;
  int stamp_width = 0;
  int stamp_height = 0;
  std::size_t stamp_bytes = 0;
  std::uint8_t attribute_type = 0;  // 3 alpha, 4 premultiplied alpha, 0 none
};

// Appends the trailer for a file whose pixels end at `at`: the developer
// fields and their directory, the colour-correction table, the postage
// stamp, the extension area and the footer. A file of 4 GiB or more
// before it gets the footer alone, since its 32-bit offsets cannot reach
// further.
void append_trailer(std::uint64_t at, const TrailerParts& parts, std::vector<std::uint8_t>& out);

}  // namespace targa::detail
