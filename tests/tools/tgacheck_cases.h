// The table of small byte-built files that both checkers are run over:
// for each, tgacheck's verdict (the decoder's line and its warnings) and
// fog_texture_check's (the demo loader's line, the demo's warnings and the
// status), so that both are tested on the same bytes.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "targa_bytes.h"
#include "tgacheck_files.h"

namespace tgacheck_cases {

using targa_test::Bytes;
using targa_test::Header;
using targa_test::repeat;
using targa_test::targa;
using tgacheck_test::with_extension;

inline Header header(const std::function<void(Header&)>& change) {
  Header h;
  change(h);
  return h;
}

inline Header mapped(std::uint8_t type, const std::function<void(Header&)>& change = [](Header&) {}) {
  Header h = Header::colour_mapped(type, 2, 2);
  change(h);
  return h;
}

inline const Bytes colour_map = targa_test::test_colour_map();
inline const Bytes twelve_bytes = repeat(0x40, 12);  // 2 x 2 pixels of 24 bits

// A run-length 2 x 2 picture whose packets each stay in their row: a run of
// two, then a raw packet of two, of `pixel_bytes` each.
inline Bytes packets_per_row(int pixel_bytes) {
  Bytes out;
  for (int row = 0; row < 2; ++row) {
    out.push_back(0x81);
    for (int b = 0; b < pixel_bytes; ++b) out.push_back(static_cast<std::uint8_t>(0x10 + b));
    out.push_back(0x01);
    for (int b = 0; b < 2 * pixel_bytes; ++b) out.push_back(static_cast<std::uint8_t>(0x20 + b));
  }
  return out;
}

// Four 32-bit pixels (blue, green, red) with these fourth bytes.
inline Bytes four_pixels_with_alpha(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {1, 2, 3, a, 4, 5, 6, b, 7, 8, 9, c, 10, 11, 12, d};
}

inline Header true_colour_32(std::uint8_t descriptor) {
  return header([&](Header& h) { h.bits_per_pixel = 32, h.descriptor = descriptor; });
}

enum class Kind { file, missing, folder };

// tgacheck's verdict, the reader's. `line` is what follows "NAME: "; for a
// refused file it is only the result name, and the reader's own reason
// for the same bytes must follow it, holding `reason_words` (which makes
// sure that the intended rule refused it).
struct Verdict {
  const char* line;
  const char* reason_words = nullptr;
  std::vector<std::string> warnings = {};  // under the line of a file that reads
};

inline Verdict reads(const char* line, std::vector<std::string> warnings = {}) {
  return {line, nullptr, std::move(warnings)};
}
inline Verdict refused(const char* result, const char* reason_words) { return {result, reason_words}; }

// fog_texture_check's verdict: the loader's line as above (a refusal is
// "NAME (CODE)" and the loader's reason), the demo's warnings and the
// status.
struct Texture {
  const char* line;
  const char* reason_words;
  std::vector<std::string> warnings;
  int status;
};

inline Texture shows(const char* line, std::vector<std::string> warnings, int status) {
  return {line, nullptr, std::move(warnings), status};
}
inline Texture loader_refuses(const char* result, const char* reason_words) { return {result, reason_words, {}, 1}; }

struct CheckCase {
  const char* name;
  Bytes file;
  Verdict reader;
  Texture texture;
  const char* file_name = "picture.tga";
  Kind kind = Kind::file;
};

inline std::ostream& operator<<(std::ostream& out, const CheckCase& c) { return out << c.name; }

// Each case's file goes in a folder of its own, under the name it asks for.
inline std::string fixture_path(const CheckCase& c) {
  const std::string dir = targa_test::scratch_dir() + "/" + c.name;
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/" + c.file_name;
  if (c.kind == Kind::file) {
    targa_test::write_file(std::string(c.name) + "/" + c.file_name, c.file);
  } else if (c.kind == Kind::folder) {
    std::filesystem::create_directories(path);
  }
  return path;
}

inline const char blank[] = "16-bit pixels: the demo takes only 24- and 32-bit images, so the texture stays blank";
inline const char blank8[] = "8-bit pixels: the demo takes only 24- and 32-bit images, so the texture stays blank";
inline const char no_alpha[] = "leaves.tga has no alpha: all foliage is opaque, so blending and masking look the same";
inline const char cross_end[] =
    " run-length packets cross a row end: the format says they must not, and strict readers refuse such files";
inline const char all_transparent[] =
    "alpha is 0 in every pixel: the demo's alpha test drops every fragment, so nothing of the texture shows";

inline std::string crossing(const char* counts) { return std::string(counts) + cross_end; }

inline std::string varied_alpha(const char* says) {
  return std::string(says) +
         " over alpha bytes that are not all one value: readers that take the stored bytes as alpha show another "
         "picture";
}

inline std::string see_through(const char* says, const char* counts) {
  return std::string(says) +
         ": the file's pixels carry no alpha, but the demo takes their fourth bytes as alpha, and " + counts +
         " are below 255, so those pixels show see-through or not at all";
}

inline const CheckCase cases[] = {
    // A good file of each type the loader reads.
    {"type_1", targa(mapped(1), {colour_map, {0, 1, 2, 3}}),
     reads("ok, 2 x 2, 8-bit colour-mapped, 256-entry map of 24 bits, no alpha (0 alpha bits), uncompressed, "
           "bottom-left"),
     shows("ok (1), 2 x 2, 8-bit colour-mapped, 256-entry colour map, uncompressed, bottom-left", {blank8}, 1)},
    {"type_2_24_bit", targa(Header{}, {twelve_bytes}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left"),
     shows("ok (1), 2 x 2, 24-bit true colour, uncompressed, bottom-left", {}, 0)},
    {"type_2_32_bit", targa(true_colour_32(8), {repeat(7, 16)}),
     reads("ok, 2 x 2, 32-bit true colour, straight alpha (8 alpha bits), uncompressed, bottom-left"),
     shows("ok (1), 2 x 2, 32-bit true colour, 8 alpha bits, uncompressed, bottom-left", {}, 0)},
    // The colour map lies between the header and the packets: a walk that
    // started at the map would read its bytes as packets.
    {"type_9", targa(mapped(9), {colour_map, {0x81, 5, 0x01, 6, 7, 0x81, 8, 0x01, 9, 10}}),
     reads("ok, 2 x 2, 8-bit colour-mapped, 256-entry map of 24 bits, no alpha (0 alpha bits), run-length encoded, "
           "bottom-left"),
     shows("ok (1), 2 x 2, 8-bit colour-mapped, 256-entry colour map, run-length encoded, bottom-left", {blank8}, 1)},
    {"type_10_24_bit", targa(header([](Header& h) { h.image_type = 10; }), {packets_per_row(3)}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), run-length encoded, bottom-left"),
     shows("ok (1), 2 x 2, 24-bit true colour, run-length encoded, bottom-left", {}, 0)},
    {"type_10_32_bit",
     targa(header([](Header& h) { h.image_type = 10, h.bits_per_pixel = 32, h.descriptor = 8; }),
           {packets_per_row(4)}),
     reads("ok, 2 x 2, 32-bit true colour, straight alpha (8 alpha bits), run-length encoded, bottom-left"),
     shows("ok (1), 2 x 2, 32-bit true colour, 8 alpha bits, run-length encoded, bottom-left", {}, 0)},
    // The image ID is skipped before the packets; its 0xFF bytes would read
    // as runs of 128 that cross rows.
    {"type_10_with_image_id",
     targa(header([](Header& h) { h.image_type = 10, h.id_length = 4; }), {repeat(0xFF, 4), packets_per_row(3)}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), run-length encoded, bottom-left"),
     shows("ok (1), 2 x 2, 24-bit true colour, run-length encoded, bottom-left", {}, 0)},

    // Files that only the reader reads: the format has them, the demo's
    // loader refuses them.
    {"grey_scale_8_bit", targa(header([](Header& h) { h.image_type = 3, h.bits_per_pixel = 8; }), {repeat(0, 4)}),
     reads("ok, 2 x 2, 8-bit grey-scale, no alpha (0 alpha bits), uncompressed, bottom-left"),
     loader_refuses("unsupported (64)", "image type 3 (grey-scale)")},
    {"grey_scale_16_bit",
     targa(header([](Header& h) { h.image_type = 3, h.bits_per_pixel = 16, h.descriptor = 8; }), {repeat(9, 8)}),
     reads("ok, 2 x 2, 16-bit grey-scale, straight alpha (8 alpha bits), uncompressed, bottom-left"),
     loader_refuses("unsupported (64)", "image type 3 (grey-scale)")},
    {"type_11", targa(header([](Header& h) { h.image_type = 11, h.bits_per_pixel = 8; }), {{0x83, 9}}),
     reads("ok, 2 x 2, 8-bit grey-scale, no alpha (0 alpha bits), run-length encoded, bottom-left",
           {crossing("1 of 1")}),
     loader_refuses("unsupported (64)", "image type 11")},
    {"colour_map_of_16_entries",
     targa(mapped(1, [](Header& h) { h.colour_map_length = 16; }), {repeat(0, 48), repeat(0, 4)}),
     reads("ok, 2 x 2, 8-bit colour-mapped, 16-entry map of 24 bits, no alpha (0 alpha bits), uncompressed, "
           "bottom-left"),
     loader_refuses("unsupported (64)", "16 entries")},
    {"colour_map_from_entry_5_of_16_bits",
     targa(mapped(1, [](Header& h) { h.colour_map_start = 5, h.colour_map_length = 4, h.colour_map_bits = 16; }),
           {repeat(0x21, 8), {5, 6, 7, 8}}),
     reads("ok, 2 x 2, 8-bit colour-mapped, 4-entry map of 16 bits from entry 5, no alpha (0 alpha bits), "
           "uncompressed, bottom-left"),
     loader_refuses("unsupported (64)", "4 entries of 16 bits from entry 5")},
    // The fourth bytes of a map's 32-bit entries are alpha whatever the
    // descriptor, which describes the 16-bit indices, says.
    {"indices_of_16_bits",
     targa(mapped(1, [](Header& h) { h.colour_map_length = 2, h.colour_map_bits = 32, h.bits_per_pixel = 16; }),
           {repeat(0x30, 8), {0, 0, 1, 0, 1, 0, 0, 0}}),
     reads("ok, 2 x 2, 16-bit colour-mapped, 2-entry map of 32 bits, straight alpha (0 alpha bits), uncompressed, "
           "bottom-left"),
     loader_refuses("unsupported (64)", "2 entries of 32 bits")},
    {"depth_15", targa(header([](Header& h) { h.bits_per_pixel = 15; }), {repeat(1, 8)}),
     reads("ok, 2 x 2, 15-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left"),
     shows("ok (1), 2 x 2, 15-bit true colour, uncompressed, bottom-left",
           {"15-bit pixels: the demo takes only 24- and 32-bit images, so the texture stays blank"}, 1)},
    // Top-left, 3 x 3, named leaves.tga: a refused file gets no warnings.
    {"descriptor_40",
     targa(header([](Header& h) { h.width = h.height = 3, h.bits_per_pixel = 32, h.descriptor = 40; }),
           {repeat(0, 36)}),
     reads("ok, 3 x 3, 32-bit true colour, straight alpha (8 alpha bits), uncompressed, top-left"),
     loader_refuses("unsupported (64)", "descriptor is 40 (top-left origin, 8 alpha bits)"), "leaves.tga"},
    {"top_right_origin",
     targa(header([](Header& h) { h.descriptor = 0x30; }), {twelve_bytes}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), uncompressed, top-right"),
     loader_refuses("unsupported (64)", "descriptor is 48")},
    // The reader steps over a colour map that a true-colour type does not use.
    {"type_2_with_colour_map", targa(mapped(2, [](Header& h) { h.bits_per_pixel = 24; }), {colour_map, twelve_bytes}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left"),
     loader_refuses("bad_data (8)", "takes no colour map")},
    {"type_10_with_colour_map",
     targa(mapped(10, [](Header& h) { h.bits_per_pixel = 24; }), {colour_map, {0x83, 1, 2, 3}}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), run-length encoded, bottom-left",
           {crossing("1 of 1")}),
     loader_refuses("bad_data (8)", "takes no colour map")},

    // What the extension area of a Targa 2.0 file says of alpha outweighs
    // the descriptor, for the reader's line and for the demo's warning.
    {"extension_premultiplied", with_extension(targa(true_colour_32(8), {repeat(7, 16)}), 4),
     reads("ok, 2 x 2, 32-bit true colour, premultiplied alpha (8 alpha bits, attribute type 4), uncompressed, "
           "bottom-left"),
     shows("ok (1), 2 x 2, 32-bit true colour, 8 alpha bits, uncompressed, bottom-left", {}, 0)},
    {"extension_says_alpha", with_extension(targa(true_colour_32(0), {four_pixels_with_alpha(0, 9, 200, 255)}), 3),
     reads("ok, 2 x 2, 32-bit true colour, straight alpha (0 alpha bits, attribute type 3), uncompressed, "
           "bottom-left"),
     shows("ok (1), 2 x 2, 32-bit true colour, 0 alpha bits, uncompressed, bottom-left", {}, 0)},
    {"extension_says_no_alpha", with_extension(targa(true_colour_32(8), {four_pixels_with_alpha(0, 9, 255, 255)}), 2),
     reads("ok, 2 x 2, 32-bit true colour, no alpha (8 alpha bits, attribute type 2), uncompressed, bottom-left",
           {varied_alpha("attribute type 2 (no alpha: undefined bytes, to be kept)")}),
     shows("ok (1), 2 x 2, 32-bit true colour, 8 alpha bits, uncompressed, bottom-left",
           {see_through("attribute type 2 (no alpha: undefined bytes, to be kept)", "2 of 4")}, 1)},
    // 24-bit pixels have no room for alpha, whatever the area says.
    {"extension_alpha_on_24_bits", with_extension(targa(Header{}, {twelve_bytes}), 3),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits, attribute type 3), uncompressed, bottom-left"),
     shows("ok (1), 2 x 2, 24-bit true colour, uncompressed, bottom-left", {}, 0)},

    // The demo takes the fourth byte of 32-bit pixels as alpha, whatever
    // the file says, and draws everything through an alpha test.
    {"leaves_32_bit_no_alpha_bits", targa(true_colour_32(0), {repeat(7, 16)}),
     reads("ok, 2 x 2, 32-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left"),
     shows("ok (1), 2 x 2, 32-bit true colour, 0 alpha bits, uncompressed, bottom-left",
           {see_through("0 alpha bits", "4 of 4")}, 1),
     "leaves.tga"},
    {"no_alpha_bits_some_below_255", targa(true_colour_32(0), {four_pixels_with_alpha(255, 254, 255, 0)}),
     reads("ok, 2 x 2, 32-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left"),
     shows("ok (1), 2 x 2, 32-bit true colour, 0 alpha bits, uncompressed, bottom-left",
           {see_through("0 alpha bits", "2 of 4")}, 1)},
    // Fourth bytes of 255 show as the opaque picture the file means.
    {"no_alpha_bits_opaque", targa(true_colour_32(0), {repeat(255, 16)}),
     reads("ok, 2 x 2, 32-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left"),
     shows("ok (1), 2 x 2, 32-bit true colour, 0 alpha bits, uncompressed, bottom-left", {}, 0)},
    // Such a leaves.tga shows three bare trunks; decoded from packets.
    {"leaves_alpha_0_everywhere",
     targa(header([](Header& h) { h.image_type = 10, h.bits_per_pixel = 32, h.descriptor = 8; }),
           {{0x81, 1, 2, 3, 0, 0x01, 4, 5, 6, 0, 7, 8, 9, 0, 0x81, 9, 9, 9, 0}}),
     reads("ok, 2 x 2, 32-bit true colour, straight alpha (8 alpha bits), run-length encoded, bottom-left"),
     shows("ok (1), 2 x 2, 32-bit true colour, 8 alpha bits, run-length encoded, bottom-left", {all_transparent}, 1),
     "leaves.tga"},
    {"no_alpha_bits_alpha_0_everywhere", targa(true_colour_32(0), {four_pixels_with_alpha(0, 0, 0, 0)}),
     reads("ok, 2 x 2, 32-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left"),
     shows("ok (1), 2 x 2, 32-bit true colour, 0 alpha bits, uncompressed, bottom-left", {all_transparent}, 1)},
    // One pixel that is not wholly transparent is enough to show.
    {"alpha_0_but_one_pixel", targa(true_colour_32(8), {four_pixels_with_alpha(0, 0, 0, 1)}),
     reads("ok, 2 x 2, 32-bit true colour, straight alpha (8 alpha bits), uncompressed, bottom-left"),
     shows("ok (1), 2 x 2, 32-bit true colour, 8 alpha bits, uncompressed, bottom-left", {}, 0)},

    // Files that neither reads: each one's own reason, and no warnings.
    {"empty_file", {}, refused("bad_data", "the file is 0 bytes"), loader_refuses("bad_data (8)", "18-byte header")},
    {"shorter_than_header", repeat(0, 17), refused("bad_data", "17 bytes"), loader_refuses("bad_data (8)", "17 bytes")},
    {"colour_map_type_2", targa(header([](Header& h) { h.colour_map_type = 2; }), {twelve_bytes}),
     refused("unsupported", "colour-map type is 2"), loader_refuses("unsupported (64)", "colour-map type is 2")},
    {"image_type_0", targa(header([](Header& h) { h.image_type = 0; }), {twelve_bytes}),
     refused("unsupported", "holds no picture"), loader_refuses("unsupported (64)", "image type 0")},
    {"image_type_12", targa(header([](Header& h) { h.image_type = 12; }), {twelve_bytes}),
     refused("unsupported", "image type 12"), loader_refuses("unsupported (64)", "image type 12")},
    {"zero_width", targa(header([](Header& h) { h.width = 0; }), {twelve_bytes}), refused("bad_data", "width is 0"),
     loader_refuses("bad_data (8)", "width is 0")},
    // The loader reads the side as a signed number; the format does not.
    {"height_65534", targa(header([](Header& h) { h.height = 0xFFFE; }), {twelve_bytes}),
     refused("bad_data", "shorter than the 393222"), loader_refuses("bad_data (8)", "height is -2")},
    {"depth_48", targa(header([](Header& h) { h.width = h.height = 32767, h.bits_per_pixel = 48; }), {twelve_bytes}),
     refused("unsupported", "48-bit true-colour pixels"), loader_refuses("out_of_memory (4)", "6442057734 bytes")},
    {"type_1_short", targa(mapped(1), {colour_map, {0, 1, 2}}), refused("bad_data", "shorter than"),
     loader_refuses("bad_data (8)", "shorter than")},
    {"type_1_without_colour_map",
     targa(header([](Header& h) { h.image_type = 1, h.bits_per_pixel = 8; }), {repeat(0, 772)}),
     refused("bad_data", "needs a colour map"), loader_refuses("bad_data (8)", "needs a colour map")},
    {"type_2_short", targa(Header{}, {repeat(0, 11)}), refused("bad_data", "shorter than"),
     loader_refuses("bad_data (8)", "shorter than")},
    {"type_9_without_colour_map",
     targa(header([](Header& h) { h.image_type = 9, h.bits_per_pixel = 8; }), {{0x83, 1}}),
     refused("bad_data", "needs a colour map"), loader_refuses("bad_data (8)", "needs a colour map")},
    {"run_length_data_ends", targa(header([](Header& h) { h.image_type = 10; }), {{0x00, 1, 2, 3}}),
     refused("bad_data", "run-length data ends after 1 of the image's 4 pixels"),
     loader_refuses("bad_data (8)", "run-length data ends at byte 22, after 1 of 4 pixels")},
    {"run_length_data_far_too_short",
     targa(header([](Header& h) { h.image_type = 10, h.width = h.height = 200; }), {{0x83, 1, 2, 3}}),
     refused("bad_data", "can make at most"), loader_refuses("bad_data (8)", "at most")},
    {"missing_file", {}, refused("cannot_open", "No such file or directory"),
     loader_refuses("cannot_open (2)", "No such file or directory"), "picture.tga", Kind::missing},
    {"folder", {}, refused("cannot_open", "Is a directory"), loader_refuses("cannot_open (2)", "Is a directory"),
     "picture.tga", Kind::folder},

    // Each of the other warnings. They do not fail a file, except that
    // fog_texture_check fails one that would not become a texture.
    {"depth_16", targa(header([](Header& h) { h.bits_per_pixel = 16; }), {repeat(1, 8)}),
     reads("ok, 2 x 2, 16-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left"),
     shows("ok (1), 2 x 2, 16-bit true colour, uncompressed, bottom-left", {blank}, 1)},
    {"width_not_a_power_of_two", targa(header([](Header& h) { h.width = 3; }), {repeat(0, 18)}),
     reads("ok, 3 x 2, 24-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left"),
     shows("ok (1), 3 x 2, 24-bit true colour, uncompressed, bottom-left",
           {"3 x 2: sides that are not powers of two are refused by OpenGL before 2.0"}, 0)},
    {"height_not_a_power_of_two", targa(header([](Header& h) { h.height = 6; }), {repeat(0, 36)}),
     reads("ok, 2 x 6, 24-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left"),
     shows("ok (1), 2 x 6, 24-bit true colour, uncompressed, bottom-left",
           {"2 x 6: sides that are not powers of two are refused by OpenGL before 2.0"}, 0)},
    {"top_left_origin", targa(header([](Header& h) { h.descriptor = 32; }), {twelve_bytes}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), uncompressed, top-left"),
     shows("ok (1), 2 x 2, 24-bit true colour, uncompressed, top-left",
           {"top-left origin: the loader keeps rows and columns in file order, so the demo shows the picture upside "
            "down"},
           1)},
    {"bottom_right_origin", targa(true_colour_32(24), {repeat(7, 16)}),
     reads("ok, 2 x 2, 32-bit true colour, straight alpha (8 alpha bits), uncompressed, bottom-right"),
     shows("ok (1), 2 x 2, 32-bit true colour, 8 alpha bits, uncompressed, bottom-right",
           {"bottom-right origin: the loader keeps rows and columns in file order, so the demo shows the picture "
            "mirrored"},
           1)},
    {"leaves_24_bit", targa(Header{}, {twelve_bytes}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left"),
     shows("ok (1), 2 x 2, 24-bit true colour, uncompressed, bottom-left", {no_alpha}, 1), "leaves.tga"},
    // Only the file name itself counts.
    {"not_quite_leaves", targa(Header{}, {twelve_bytes}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left"),
     shows("ok (1), 2 x 2, 24-bit true colour, uncompressed, bottom-left", {}, 0), "old_leaves.tga"},
    {"run_across_rows", targa(header([](Header& h) { h.image_type = 10; }), {{0x83, 1, 2, 3}}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), run-length encoded, bottom-left",
           {crossing("1 of 1")}),
     shows("ok (1), 2 x 2, 24-bit true colour, run-length encoded, bottom-left", {crossing("1 of 1")}, 0)},
    {"raw_packet_across_rows",
     targa(header([](Header& h) { h.image_type = 10; }), {{0x02}, repeat(4, 9), {0x00, 1, 2, 3}}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), run-length encoded, bottom-left",
           {crossing("1 of 2")}),
     shows("ok (1), 2 x 2, 24-bit true colour, run-length encoded, bottom-left", {crossing("1 of 2")}, 0)},
    // Both cut a packet at the image's end; it still runs past the end of
    // the last row.
    {"run_past_the_image", targa(header([](Header& h) { h.image_type = 10; }), {{0x81, 1, 2, 3, 0x87, 4, 5, 6}}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), run-length encoded, bottom-left",
           {crossing("1 of 2")}),
     shows("ok (1), 2 x 2, 24-bit true colour, run-length encoded, bottom-left", {crossing("1 of 2")}, 0)},
    // All at once, in their order.
    {"every_warning",
     targa(header([](Header& h) {
             h.image_type = 10, h.width = 3, h.height = 2, h.bits_per_pixel = 16, h.descriptor = 32;
           }),
           {{0x85, 1, 2}}),
     reads("ok, 3 x 2, 16-bit true colour, no alpha (0 alpha bits), run-length encoded, top-left",
           {crossing("1 of 1")}),
     shows("ok (1), 3 x 2, 16-bit true colour, run-length encoded, top-left",
           {blank, "3 x 2: sides that are not powers of two are refused by OpenGL before 2.0",
            "top-left origin: the loader keeps rows and columns in file order, so the demo shows the picture upside "
            "down",
            no_alpha, crossing("1 of 1")},
           1),
     "leaves.tga"},
};

}  // namespace tgacheck_cases
