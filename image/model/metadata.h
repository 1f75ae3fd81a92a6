// What a Targa file says about itself beside its pixels: the image ID, and
// in a Targa 2.0 file the footer, the extension area (author, comments,
// date and time, job, software, key colour, aspect ratio, gamma, attribute
// type), where its colour-correction table, scan-line table and postage
// stamp lie, and the developer directory.
//
// The decoder fills a Metadata (targa_decoder_get_metadata gives it as
// targa_metadata), lists the directory's entries and decodes the stamp;
// the encoder writes the footer and an extension area on every file, with
// the fields it is given.
//
// A Targa 2.0 file ends in a 26-byte footer: the extension area's offset
// (4 bytes), the developer directory's offset (4 bytes), then
// "TRUEVISION-XFILE." and a zero byte. Offsets of 0 mean "none". Every part
// they lead to is taken only where it lies wholly within the file, after
// the 18-byte header and before the footer. A part that does not is left
// out, and `problems` says so; the image itself reads the same either way.
//
// Metadata carries its own size as its first member, struct_size, as the
// library's other growable structs do: fields are added only at its end,
// and the library writes no more of a caller's struct than that size says.
// It holds fixed-size arrays only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace targa {

// What a file's trailer holds that could not be taken, one bit each in
// Metadata::problems. The image reads the same whichever are set.
struct MetadataProblem {
  // The footer's extension-area offset leads into the header, past the
  // file or into the footer: no field of the extension area is taken.
  static constexpr std::uint32_t extension_area_outside = 1u << 0;
  // The extension area's size field is not 495: no field is taken, as the
  // reader takes no alpha from it.
  static constexpr std::uint32_t extension_area_size = 1u << 1;
  // A string field (author, a comment line, job name, software ID) fills
  // its field without a zero byte: all but its last byte are taken.
  static constexpr std::uint32_t unterminated_string = 1u << 2;
  // The date or time of day is outside month 1-12, day 1-31, hour 0-23,
  // minute and second 0-59 (a date of all zeros means "not given").
  static constexpr std::uint32_t date_out_of_range = 1u << 3;
  // The job time's minutes or seconds are above 59.
  static constexpr std::uint32_t job_time_out_of_range = 1u << 4;
  // The attribute type is above 4, a value the format does not define: the
  // reader takes no alpha from the extension area.
  static constexpr std::uint32_t attribute_type_unknown = 1u << 5;
  // The colour-correction table's 2048 bytes do not lie within the file.
  static constexpr std::uint32_t colour_correction_outside = 1u << 6;
  // The scan-line table (4 bytes a row) does not lie within the file.
  static constexpr std::uint32_t scan_line_table_outside = 1u << 7;
  // The postage stamp's two size bytes and pixels do not lie within the
  // file, or it claims a width or height of 0.
  static constexpr std::uint32_t postage_stamp_outside = 1u << 8;
  // The developer directory runs past the file or into the footer: only
  // its entries that lie wholly within are listed.
  static constexpr std::uint32_t developer_directory_outside = 1u << 9;
  // A developer entry's field lies outside the file; the entry is listed
  // as stored.
  static constexpr std::uint32_t developer_field_outside = 1u << 10;
};

struct Metadata {
  std::uint32_t struct_size = sizeof(Metadata);

  // The image ID after the header: its bytes as stored, and their count.
  std::uint8_t image_id[255] = {};
  int image_id_length = 0;

  bool has_footer = false;          // the file ends in a Targa 2.0 footer
  bool has_extension_area = false;  // the fields below, up to attribute_type, were taken from one
  std::uint32_t extension_area_offset = 0;  // as the footer says; 0 for none
  std::uint16_t extension_area_size = 0;    // its size field as stored (495), or 0 where none was read

  // Strings as stored up to their zero byte, always zero-terminated here.
  char author[41] = "";
  char comments[4][81] = {};
  // When the file was saved; all zero where not given.
  std::uint16_t month = 0;  // 1-12
  std::uint16_t day = 0;    // 1-31
  std::uint16_t year = 0;   // four digits, 1998 say
  std::uint16_t hour = 0;   // 0-23
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  char job_name[41] = "";
  std::uint16_t job_hours = 0;
  std::uint16_t job_minutes = 0;
  std::uint16_t job_seconds = 0;
  char software_id[41] = "";
  std::uint16_t software_version = 0;     // the version times 100: 410 for 4.10
  char software_version_letter = ' ';     // 'b' for 4.10b; a space for none
  std::uint32_t key_colour = 0;           // as stored: 0xAARRGGBB
  std::uint16_t aspect_numerator = 0;     // pixel width : height; a denominator of 0 says none
  std::uint16_t aspect_denominator = 0;
  std::uint16_t gamma_numerator = 0;      // numerator / denominator, 0.0 to 10.0; 0 / 0 for none
  std::uint16_t gamma_denominator = 0;
  int attribute_type = -1;                // as stored (0-255), -1 without an extension area

  // Where the extension area's other parts lie, where they lie within the
  // file: a caller that holds the file's bytes can copy them from there.
  bool has_colour_correction_table = false;
  std::uint32_t colour_correction_offset = 0;  // 2048 bytes: 256 entries of A, R, G, B, 16 bits each
  bool has_scan_line_table = false;
  std::uint32_t scan_line_table_offset = 0;    // 4 bytes a row, height rows
  bool has_postage_stamp = false;
  std::uint32_t postage_stamp_offset = 0;      // its width byte, its height byte, then its pixels
  int postage_stamp_width = 0;
  int postage_stamp_height = 0;

  // The developer directory, whose offset the footer gives.
  std::uint32_t developer_directory_offset = 0;  // 0 for none
  int developer_entries = 0;                     // entries read_developer_directory lists

  std::uint32_t problems = 0;  // MetadataProblem's bits: what could not be taken
};

// One entry of the developer directory, as stored: a field of `size`
// bytes at `offset` in the file, which the developer's `tag` names.
struct DeveloperEntry {
  std::uint16_t tag;
  std::uint32_t offset;
  std::uint32_t size;
};

}  // namespace targa
