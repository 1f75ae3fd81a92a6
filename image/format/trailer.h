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

#include "model/metadata.h"
#include "model/read.h"
#include "model/writer.h"

#include "pixels/pixels.h"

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

// What goes into a written file's trailer, checked.
struct Trailer {
  Metadata metadata;  // the fields to write; all empty without one
  bool has_stamp = false;
  Pixels stamp;
};

// Takes the trailer that `options` ask for an image of `image`'s kind and
// depth into `trailer`; "" when all of it can be written, else the reason
// it cannot. A caller's struct of a size no release had is refused through
// `status`, whose reason is then returned.
std::string check_trailer(const Pixels& image, const WriteOptions& options, Trailer& trailer, Status& status);

// How the image's pixels are stored, and so the stamp's: the pixel table's
// kernel from the given rows to the stored ones, the bytes a stored pixel
// takes, and whether the stored pixels carry alpha.
struct StoredPixels {
  pixels::ConvertRow store = nullptr;
  std::size_t bytes_per_pixel = 0;
  bool alpha = false;
};

// Appends the trailer for a file whose pixels end at `at`: the developer
// fields and their directory, the colour-correction table, the postage
// stamp, the extension area and the footer. A file of 4 GiB or more
// before it gets the footer alone, since its 32-bit offsets cannot reach
// further.
void append_trailer(std::uint64_t at, const WriteOptions& options, const StoredPixels& stored, const Trailer& trailer,
                    std::vector<std::uint8_t>& out);

}  // namespace targa::detail
