// Tests of the tgacheck executable over small byte-built files. Each file
// of the table is checked twice: by default, where the line is the
// reader's verdict and nothing follows it; and with --texture, where the
// line is the demo loader's, as it has always been printed, followed by
// the demo's warnings. Also: several files in one run, standard input,
// usage errors, file names that hold control characters, -v's header
// fields, packets (and their count at the image's end and the file's) and
// extension area, inputs that can be read only once or that go on far past
// their image, and a sweep that runs it over every fixture, fuzz seed and
// conformance image with every option without a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <targa/decoder.h>
#include <targa/image.h>

#include "targa_bytes.h"
#include "tgacheck_files.h"
#include "tgacheck_runner.h"

using targa::TargaImage;

namespace {

using targa_test::Bytes;
using targa_test::Header;
using targa_test::repeat;
using targa_test::targa;
using tgacheck_test::run_tgacheck;
using tgacheck_test::with_extension;

Header header(const std::function<void(Header&)>& change) {
  Header h;
  change(h);
  return h;
}

Header mapped(std::uint8_t type, const std::function<void(Header&)>& change = [](Header&) {}) {
  Header h = Header::colour_mapped(type, 2, 2);
  change(h);
  return h;
}

const Bytes colour_map = targa_test::test_colour_map();
const Bytes twelve_bytes = repeat(0x40, 12);  // 2 x 2 pixels of 24 bits

// A run-length 2 x 2 picture whose packets each stay in their row: a run of
// two, then a raw packet of two, of `pixel_bytes` each.
Bytes packets_per_row(int pixel_bytes) {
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
Bytes four_pixels_with_alpha(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {1, 2, 3, a, 4, 5, 6, b, 7, 8, 9, c, 10, 11, 12, d};
}

Header true_colour_32(std::uint8_t descriptor) {
  return header([&](Header& h) { h.bits_per_pixel = 32, h.descriptor = descriptor; });
}

enum class Kind { file, missing, folder };

// The reader's verdict, by default. `line` is what follows "NAME: "; for a
// refused file it is only the result name, and the reader's own reason
// for the same bytes must follow it, holding `reason_words` (which makes
// sure that the intended rule refused it).
struct Verdict {
  const char* line;
  const char* reason_words = nullptr;
};

Verdict reads(const char* line) { return {line, nullptr}; }
Verdict refused(const char* result, const char* reason_words) { return {result, reason_words}; }

// The loader's verdict, with --texture: its line as above (a refusal is
// "NAME (CODE)" and the loader's reason), the warnings and the status.
struct Texture {
  const char* line;
  const char* reason_words;
  std::vector<std::string> warnings;
  int status;
};

Texture shows(const char* line, std::vector<std::string> warnings, int status) {
  return {line, nullptr, std::move(warnings), status};
}
Texture loader_refuses(const char* result, const char* reason_words) { return {result, reason_words, {}, 1}; }

struct CheckCase {
  const char* name;
  Bytes file;
  Verdict reader;
  Texture texture;
  const char* file_name = "picture.tga";
  Kind kind = Kind::file;
};

std::ostream& operator<<(std::ostream& out, const CheckCase& c) { return out << c.name; }

// Each case's file goes in a folder of its own, under the name it asks for.
std::string fixture_path(const CheckCase& c) {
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

using tgacheck_test::decode_file;

const char blank[] = "16-bit pixels: the demo takes only 24- and 32-bit images, so the texture stays blank";
const char blank8[] = "8-bit pixels: the demo takes only 24- and 32-bit images, so the texture stays blank";
const char no_alpha[] = "leaves.tga has no alpha: all foliage is opaque, so blending and masking look the same";
const char cross_end[] =
    " run-length packets cross a row end: the format says they must not, and strict readers refuse such files";
const char all_transparent[] =
    "alpha is 0 in every pixel: the demo's alpha test drops every fragment, so nothing of the texture shows";

std::string crossing(const char* counts) { return std::string(counts) + cross_end; }

std::string see_through(const char* says, const char* counts) {
  return std::string(says) +
         ": the file's pixels carry no alpha, but the demo takes their fourth bytes as alpha, and " + counts +
         " are below 255, so those pixels show see-through or not at all";
}

const CheckCase cases[] = {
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
     reads("ok, 2 x 2, 8-bit grey-scale, no alpha (0 alpha bits), run-length encoded, bottom-left"),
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
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), run-length encoded, bottom-left"),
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
     reads("ok, 2 x 2, 32-bit true colour, no alpha (8 alpha bits, attribute type 2), uncompressed, bottom-left"),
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
    // --texture fails one that would not become a texture.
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
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), run-length encoded, bottom-left"),
     shows("ok (1), 2 x 2, 24-bit true colour, run-length encoded, bottom-left", {crossing("1 of 1")}, 0)},
    {"raw_packet_across_rows",
     targa(header([](Header& h) { h.image_type = 10; }), {{0x02}, repeat(4, 9), {0x00, 1, 2, 3}}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), run-length encoded, bottom-left"),
     shows("ok (1), 2 x 2, 24-bit true colour, run-length encoded, bottom-left", {crossing("1 of 2")}, 0)},
    // Both cut a packet at the image's end; it still runs past the end of
    // the last row.
    {"run_past_the_image", targa(header([](Header& h) { h.image_type = 10; }), {{0x81, 1, 2, 3, 0x87, 4, 5, 6}}),
     reads("ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), run-length encoded, bottom-left"),
     shows("ok (1), 2 x 2, 24-bit true colour, run-length encoded, bottom-left", {crossing("1 of 2")}, 0)},
    // All at once, in their order.
    {"every_warning",
     targa(header([](Header& h) {
             h.image_type = 10, h.width = 3, h.height = 2, h.bits_per_pixel = 16, h.descriptor = 32;
           }),
           {{0x85, 1, 2}}),
     reads("ok, 3 x 2, 16-bit true colour, no alpha (0 alpha bits), run-length encoded, top-left"),
     shows("ok (1), 3 x 2, 16-bit true colour, run-length encoded, top-left",
           {blank, "3 x 2: sides that are not powers of two are refused by OpenGL before 2.0",
            "top-left origin: the loader keeps rows and columns in file order, so the demo shows the picture upside "
            "down",
            no_alpha, crossing("1 of 1")},
           1),
     "leaves.tga"},
};

class CheckLine : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckLine, ByDefaultIsTheReadersVerdictAlone) {
  const CheckCase& c = GetParam();
  const std::string path = fixture_path(c);
  const tgacheck_test::Run run = run_tgacheck({path});

  std::string expected = path + ": " + c.reader.line;
  if (c.reader.reason_words != nullptr) {
    // The same file through the decoder in this process: the checker must
    // print its reason, and the reason must be the intended rule's.
    const tgacheck_test::Decoded read = decode_file(path);
    ASSERT_FALSE(read.ok());
    ASSERT_EQ(std::string(c.reader.line), targa::result_name(read.result));
    ASSERT_NE(read.reason.find(c.reader.reason_words), std::string::npos) << read.reason;
    expected += ", " + read.reason;
  }
  EXPECT_EQ(run.out_lines(), std::vector<std::string>{expected}) << "stderr: " << run.err;
  EXPECT_EQ(run.status, c.reader.reason_words == nullptr ? 0 : 1) << "stderr: " << run.err;
  EXPECT_EQ(run.err, "");
}

TEST_P(CheckLine, WithTextureIsTheLoadersVerdictAndTheDemosWarnings) {
  const CheckCase& c = GetParam();
  const std::string path = fixture_path(c);
  const tgacheck_test::Run run = run_tgacheck({"--texture", path});

  std::string expected = path + ": " + c.texture.line;
  if (c.texture.reason_words != nullptr) {
    TargaImage image;
    (void)image.load(path.c_str());
    ASSERT_NE(std::string(image.reason()).find(c.texture.reason_words), std::string::npos) << image.reason();
    expected += std::string(", ") + image.reason();
  }
  std::vector<std::string> lines = run.out_lines();
  ASSERT_FALSE(lines.empty()) << "stderr: " << run.err;
  EXPECT_EQ(lines[0], expected);
  const std::vector<std::string> warnings(lines.begin() + 1, lines.end());
  std::vector<std::string> expected_warnings;
  for (const std::string& w : c.texture.warnings) expected_warnings.push_back("  warning: " + w);
  EXPECT_EQ(warnings, expected_warnings);
  EXPECT_EQ(run.status, c.texture.status) << "stderr: " << run.err;
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Files, CheckLine, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckSeveralFiles, GivesEachItsLineAndFailsIfAnyFails) {
  const std::string good = targa_test::write_file("several_good.tga", targa(Header{}, {twelve_bytes}));
  const std::string deep =
      targa_test::write_file("several_16.tga", targa(header([](Header& h) { h.bits_per_pixel = 16; }), {repeat(1, 8)}));
  const std::string grey = targa_test::write_file(
      "several_grey.tga", targa(header([](Header& h) { h.image_type = 3, h.bits_per_pixel = 8; }), {repeat(0, 4)}));
  const std::string missing = targa_test::scratch_dir() + "/several_missing.tga";

  // Every one reads: one line each, in order, and no warnings.
  const tgacheck_test::Run all_read = run_tgacheck({good, deep, grey, good});
  EXPECT_EQ(all_read.status, 0);
  ASSERT_EQ(all_read.out_lines().size(), 4u) << all_read.out;
  EXPECT_EQ(all_read.out_lines()[1].rfind(deep + ": ok, 2 x 2, 16-bit", 0), 0u);
  EXPECT_EQ(all_read.out_lines()[2].rfind(grey + ": ok, 2 x 2, 8-bit grey-scale", 0), 0u);
  EXPECT_EQ(all_read.out_lines()[3].rfind(good + ": ok, 2 x 2, 24-bit", 0), 0u);

  // One the demo would not show fails the run, wherever it stands.
  EXPECT_EQ(run_tgacheck({"--texture", good, deep}).status, 1);
  EXPECT_EQ(run_tgacheck({"--texture", grey, good}).status, 1);
  EXPECT_EQ(run_tgacheck({"--texture", good, good}).status, 0);

  // A failing file in the middle neither ends the run nor hides the others.
  for (const char* option : {"", "--texture"}) {
    std::vector<std::string> arguments = {good, missing, good};
    if (option[0] != '\0') arguments.insert(arguments.begin(), option);
    const tgacheck_test::Run one_missing = run_tgacheck(arguments);
    EXPECT_EQ(one_missing.status, 1) << option;
    ASSERT_EQ(one_missing.out_lines().size(), 3u) << one_missing.out;
    EXPECT_EQ(one_missing.out_lines()[1].rfind(missing + ": cannot_open", 0), 0u) << one_missing.out;
    EXPECT_EQ(one_missing.out_lines()[2].rfind(good + ": ok", 0), 0u) << one_missing.out;
  }
}

// "NAME: " at the start of each line that names a file, replaced.
std::string renamed(const std::string& out, const std::string& from, const std::string& to) {
  std::string result;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    result += line.rfind(from + ": ", 0) == 0 ? to + line.substr(from.size()) : line;
    if (end < out.size()) result += '\n';
    at = end + 1;
  }
  return result;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using tgacheck_test::folder_entries;

// "-" reads standard input to its end, as one file named "stdin": its
// lines are the file's own, whichever mode. The file is larger than a pipe
// holds at once, and its lines by name have warnings and -v's listing.
TEST(StandardInput, ThroughAPipeGivesTheLinesOfTheSameFileByName) {
  const Header h = header([](Header& h) { h.image_type = 10, h.width = 300, h.height = 200, h.descriptor = 32; });
  Bytes packets;
  for (int i = 0; i < 300 * 200 / 2; ++i) packets.insert(packets.end(), {0x01, 1, 2, 3, 4, 5, 6});
  const Bytes file = targa(h, {packets});
  ASSERT_GT(file.size(), 65536u * 2);
  const std::string path = targa_test::write_file("standard_input.tga", file);
  const std::string temporary = targa_test::scratch_dir() + "/standard_input_tmp";
  std::filesystem::create_directories(temporary);

  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{}, {"-v"}, {"--texture"}, {"-v", "--texture"}}) {
    std::vector<std::string> by_name = options;
    by_name.push_back(path);
    std::vector<std::string> piped = options;
    piped.push_back("-");
    const tgacheck_test::Run expected = run_tgacheck(by_name);
    tgacheck_test::RunWith with;
    with.pipe = true;
    with.input = text_of(file);
    with.environment = {"TMPDIR=" + temporary};
    const tgacheck_test::Run run = run_tgacheck(piped, with);
    EXPECT_EQ(run.out, renamed(expected.out, path, "stdin")) << testing::PrintToString(options);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_EQ(run.err, "");
    // The loader's temporary copy is gone.
    EXPECT_EQ(folder_entries(temporary), std::vector<std::string>{});
  }
  // The file has warnings under --texture (not a power of two, top-left),
  // so the comparison above saw more than a line.
  EXPECT_GT(run_tgacheck({"--texture", path}).out_lines().size(), 2u);
}

TEST(StandardInput, StandsAmongFilesUnderItsName) {
  const Bytes good = targa(Header{}, {twelve_bytes});
  const std::string path = targa_test::write_file("among_files.tga", good);
  tgacheck_test::RunWith with;
  with.pipe = true;
  with.input = text_of(targa(header([](Header& h) { h.image_type = 3, h.bits_per_pixel = 8; }), {repeat(0, 4)}));
  const tgacheck_test::Run run = run_tgacheck({path, "-", path}, with);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.out_lines().size(), 3u) << run.out;
  EXPECT_EQ(run.out_lines()[1], "stdin: ok, 2 x 2, 8-bit grey-scale, no alpha (0 alpha bits), uncompressed, bottom-left");

  // Empty input is a file of 0 bytes.
  with.input.clear();
  const tgacheck_test::Run empty = run_tgacheck({"-"}, with);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "stdin: bad_data, the file is 0 bytes, shorter than the 18-byte header\n");
}

// With --texture the loader loads standard input's bytes from memory, as
// the reader does: it needs no copy of them in a file, so a temporary
// folder that does not exist changes nothing.
TEST(StandardInput, WithTextureNeedsNoTemporaryFolder) {
  tgacheck_test::RunWith with;
  with.pipe = true;
  with.input = text_of(targa(Header{}, {twelve_bytes}));
  with.environment = {"TMPDIR=" + targa_test::scratch_dir() + "/no such folder"};
  const tgacheck_test::Run run = run_tgacheck({"--texture", "-"}, with);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "stdin: ok (1), 2 x 2, 24-bit true colour, uncompressed, bottom-left\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run_tgacheck({"-"}, with).status, 0);
}

// Inputs that tgacheck must read once and no further than their image can
// need: the same small file given through a FIFO, which gives its bytes
// once and leaves a second open waiting for a writer that never comes;
// through a pipe named /dev/fd/N, as a shell's <(cat FILE) gives it, where
// a second open finds the pipe empty; and as the start of a 5 GiB sparse
// file, whose zeros after the image are trailing data. In every mode the
// lines, the status and the PNG are those of the small file by name.
enum class Given { fifo, pipe_by_name, huge_file };

const char* given_name(Given given) {
  switch (given) {
    case Given::fifo: return "fifo";
    case Given::pipe_by_name: return "pipe_by_name";
    case Given::huge_file: return "huge_file";
  }
  return "unknown";
}

struct ModeCase {
  const char* name;
  std::vector<std::string> options;
  bool png = false;  // --png OUT.png is added
};

const ModeCase once_modes[] = {
    {"reader", {}},
    {"verbose", {"-v"}},
    {"texture", {"--texture"}},
    {"verbose_texture", {"-v", "--texture"}},
    {"png", {}, true},
    {"texture_png", {"--texture"}, true},
};

// 3 x 2, run-length, one run of six across the row end: --texture warns
// of the side and the crossing packet and passes it; -v lists the packet.
const Bytes once_file = targa(header([](Header& h) { h.image_type = 10, h.width = 3; }), {{0x85, 1, 2, 3}});

// One mode's arguments for `input`, with --png OUT.png where it writes one.
std::vector<std::string> with_png(const ModeCase& mode, const std::string& png, const std::string& input) {
  std::vector<std::string> arguments = mode.options;
  if (mode.png) arguments.insert(arguments.end(), {"--png", png});
  arguments.push_back(input);
  return arguments;
}

// Writes `bytes` into the FIFO at `path` once, from a thread of its own:
// its open waits until tgacheck opens the FIFO to read it. Should tgacheck
// never open it, the end opens the FIFO to read without waiting, which
// lets the writer's open through, so that the test never waits on it.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, const Bytes& bytes)
      : path_(path), thread_([path, bytes] {
          const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd < 0) return;
          std::size_t done = 0;
          while (done < bytes.size()) {
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
          }
          ::close(fd);
        }) {}
  ~FifoWriter() {
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (reader >= 0) ::close(reader);
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::string path_;
  std::thread thread_;
};

class ReadOnce : public testing::TestWithParam<std::tuple<Given, ModeCase>> {};

TEST_P(ReadOnce, GivesTheLinesOfTheSmallFileByName) {
  const auto& [given, mode] = GetParam();
  const std::string stem = std::string("once_") + given_name(given) + "_" + mode.name;
  const std::string small = targa_test::write_file(stem + ".tga", once_file);
  const std::string small_png = targa_test::scratch_dir() + "/" + stem + "_small.png";
  const std::string given_png = targa_test::scratch_dir() + "/" + stem + "_given.png";
  const tgacheck_test::Run expected = run_tgacheck(with_png(mode, small_png, small));
  ASSERT_EQ(expected.out.rfind(small + ": ok", 0), 0u) << expected.out;
  ASSERT_EQ(expected.status, 0) << expected.err;

  tgacheck_test::RunWith with;
  // A second open of a FIFO waits for ever: a bound far beyond what a file
  // of a few bytes takes, so that such a wait fails the test instead.
  with.kill_after_seconds = 60;
  std::string input;
  tgacheck_test::Run run;
  if (given == Given::fifo) {
    input = targa_test::scratch_dir() + "/" + stem + ".fifo";
    ::unlink(input.c_str());
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0) << std::strerror(errno);
    const FifoWriter writer(input, once_file);
    run = run_tgacheck(with_png(mode, given_png, input), with);
  } else if (given == Given::pipe_by_name) {
    // The file fits in the pipe: written whole, and the write end closed,
    // before tgacheck starts; the read end is handed down as descriptor N.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
    ASSERT_EQ(::write(ends[1], once_file.data(), once_file.size()), static_cast<ssize_t>(once_file.size()));
    ::close(ends[1]);
    ASSERT_EQ(::fcntl(ends[0], F_SETFD, 0), 0) << std::strerror(errno);
    input = "/dev/fd/" + std::to_string(ends[0]);
    run = run_tgacheck(with_png(mode, given_png, input), with);
    ::close(ends[0]);
  } else {
    input = targa_test::write_file(stem + "_5GiB.tga", once_file);
    const std::uintmax_t five_gib = std::uintmax_t{5} << 30;
    std::filesystem::resize_file(input, five_gib);  // truncate(2): a hole, no blocks
    ASSERT_EQ(std::filesystem::file_size(input), five_gib);
    run = run_tgacheck(with_png(mode, given_png, input), with);
    std::filesystem::remove(input);
    // Reading it all would take 5 GiB: a fifth of that, for the few bytes
    // its image can need, is far more than enough.
    EXPECT_LT(run.max_resident_kib, 1L << 20) << "tgacheck read far past the image's end";
  }
  ASSERT_FALSE(run.killed) << "tgacheck was still running after 60 seconds: it waited for the input";
  EXPECT_EQ(renamed(run.out, input, small), expected.out);
  EXPECT_EQ(run.status, expected.status) << run.err;
  EXPECT_EQ(run.err, "");
  if (mode.png) {
    EXPECT_EQ(read_text(given_png), read_text(small_png));
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReadOnce,
                         testing::Combine(testing::Values(Given::fifo, Given::pipe_by_name, Given::huge_file),
                                          testing::ValuesIn(once_modes)),
                         [](const auto& info) {
                           return std::string(given_name(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// File names print as they are unless they hold a control character; then
// they are quoted with C-style escapes, so that a newline cannot forge a
// line of its own and an escape sequence never reaches the terminal.
// Bytes of 0x80 and above stay as they are, quoted or not.
struct NameCase {
  const char* name;
  std::string file_name;
  std::string escaped;  // between the quotes, or empty for a name printed as it is
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) { return out << c.name; }

const char forged[] = "fake.tga: ok, 1 x 1, 24-bit true colour, no alpha (0 alpha bits), uncompressed, bottom-left";

const NameCase name_cases[] = {
    {"newline_forging_a_line", std::string("x\n") + forged, std::string("x\\n") + forged},
    {"escape_sequence", "esc\x1b[31mred\x7f.tga", "esc\\033[31mred\\177.tga"},
    {"tab_beside_utf8", "tab\tfarbe-f\xc3\xa4rbt.tga", "tab\\tfarbe-f\xc3\xa4rbt.tga"},
    {"every_c_escape", "a\ab\bf\fv\vr\r.tga", "a\\ab\\bf\\fv\\vr\\r.tga"},
    {"quote_and_backslash_with_control", "say \"hi\"\\now\x01.tga", "say \\\"hi\\\"\\\\now\\001.tga"},
    {"plain", "plain-name_1.tga", ""},
    {"quote_and_backslash_alone", "say \"hi\" \\ now.tga", ""},
    {"utf8", "\xe6\x9c\xa8-\xc3\xa9" "corce.tga", ""},
};

// The name as tgacheck prints `prefix + file_name + suffix`.
std::string printed(const NameCase& c, const std::string& prefix, const std::string& suffix = "") {
  if (c.escaped.empty()) return prefix + c.file_name + suffix;
  return "\"" + prefix + c.escaped + suffix + "\"";
}

std::string names_dir() {
  const std::string dir = targa_test::scratch_dir() + "/names/";
  std::filesystem::create_directories(dir);
  return dir;
}

std::string write_named(const NameCase& c, const std::string& suffix, const Bytes& bytes) {
  return targa_test::write_file("names/" + c.file_name + suffix, bytes);
}

class FileName : public testing::TestWithParam<NameCase> {};

TEST_P(FileName, IsQuotedWhereverItIsPrintedOnlyWhenItHoldsAControlCharacter) {
  const NameCase& c = GetParam();
  const std::string dir = names_dir();
  const std::string path = write_named(c, "", targa(Header{}, {twelve_bytes}));
  const std::string name = printed(c, dir);

  const tgacheck_test::Run line = run_tgacheck({path});
  EXPECT_EQ(line.out_lines(),
            std::vector<std::string>{name + ": ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), uncompressed, "
                                            "bottom-left"});
  const tgacheck_test::Run texture = run_tgacheck({"--texture", path});
  EXPECT_EQ(texture.out_lines(),
            std::vector<std::string>{name + ": ok (1), 2 x 2, 24-bit true colour, uncompressed, bottom-left"});

  // --png's messages: the file that gives no PNG, and the PNG that cannot
  // be written.
  const std::string refused = write_named(c, ".empty", {});
  const tgacheck_test::Run no_png = run_tgacheck({"--png", targa_test::scratch_dir() + "/names.png", refused});
  EXPECT_EQ(no_png.err, "tgacheck: " + printed(c, dir, ".empty") +
                            ": no PNG written: the file is 0 bytes, shorter than the 18-byte header\n");
  const std::string nowhere = targa_test::scratch_dir() + "/no such folder/";
  const tgacheck_test::Run unwritten = run_tgacheck({"--png", nowhere + c.file_name + ".png", path});
  EXPECT_EQ(unwritten.err,
            "tgacheck: " + printed(c, nowhere, ".png") + " cannot be written: No such file or directory\n");

  // An unknown option is echoed in its usage error.
  const tgacheck_test::Run usage = run_tgacheck({"--" + c.file_name, path});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err.rfind("tgacheck: unknown option " + printed(c, "--") + "\nusage: ", 0), 0u) << usage.err;
}

INSTANTIATE_TEST_SUITE_P(Names, FileName, testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// All of them in one run: one line a file, in order, and the forged
// verdict only inside its quoted name.
TEST(FileNames, GiveOneLineAFileAndForgeNone) {
  const std::string dir = names_dir();
  std::vector<std::string> paths;
  for (const NameCase& c : name_cases) paths.push_back(write_named(c, "", targa(Header{}, {twelve_bytes})));
  for (const char* option : {"", "--texture"}) {
    std::vector<std::string> arguments = paths;
    if (option[0] != '\0') arguments.insert(arguments.begin(), option);
    const tgacheck_test::Run run = run_tgacheck(arguments);
    EXPECT_EQ(run.status, 0) << option;
    const std::vector<std::string> lines = run.out_lines();
    ASSERT_EQ(lines.size(), std::size(name_cases)) << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind(printed(name_cases[i], dir) + ": ok", 0), 0u) << lines[i];
    }
    const std::size_t at = run.out.find(forged);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(forged, at + 1), std::string::npos) << run.out;
    EXPECT_EQ(lines[0].find(std::string("\"") + dir + "x\\n" + forged + "\": ok"), 0u) << lines[0];
  }
}

// Arguments that are a usage error (status 2): usage on standard error;
// or --help (status 0): usage on standard output, so that it can be paged.
// No file is checked either way.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
};

std::ostream& operator<<(std::ostream& out, const UsageCase& c) { return out << c.name; }

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, IsPrintedOnTheRightStreamAndNoFileIsChecked) {
  const UsageCase& c = GetParam();
  const std::string good = targa_test::write_file("usage_good.tga", targa(Header{}, {twelve_bytes}));
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) arguments.push_back(argument == "GOOD" ? good : argument);
  const tgacheck_test::Run run = run_tgacheck(arguments);
  EXPECT_EQ(run.status, c.status);
  const std::string& usage = c.status == 0 ? run.out : run.err;
  const std::string& other = c.status == 0 ? run.err : run.out;
  EXPECT_EQ(other, "");
  EXPECT_EQ(usage.find("usage: tgacheck [-v] [--texture] [--png OUT.png] [--max-pixels N] FILE..."),
            c.status == 0 ? 0u : usage.find("\nusage: ") + 1)
      << usage;
}

TEST(Usage, VersionIsTheLibrarysOnStandardOutput) {
  const tgacheck_test::Run run = run_tgacheck({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("tgacheck ") + targa_version_string() + "\n");
  EXPECT_EQ(run.err, "");
}

const std::string out_png = "/nonexistent-folder/out.png";  // never written: each case is refused first

INSTANTIATE_TEST_SUITE_P(
    Arguments, Usage,
    testing::Values(UsageCase{"no_arguments", {}, 2}, UsageCase{"only_options", {"-v", "--texture"}, 2},
                    UsageCase{"help", {"--help"}, 0}, UsageCase{"help_with_a_file", {"--help", "GOOD"}, 0},
                    UsageCase{"unknown_short_option", {"-x", "GOOD"}, 2},
                    UsageCase{"unknown_long_option", {"--textures", "GOOD"}, 2},
                    UsageCase{"png_without_its_argument", {"GOOD", "--png"}, 2},
                    UsageCase{"png_without_a_file", {"--png", out_png}, 2},
                    UsageCase{"png_with_two_files", {"--png", out_png, "GOOD", "GOOD"}, 2},
                    UsageCase{"png_twice", {"--png", out_png, "--png", out_png, "GOOD"}, 2},
                    UsageCase{"standard_input_twice", {"-", "GOOD", "-"}, 2},
                    UsageCase{"max_pixels_without_its_argument", {"GOOD", "--max-pixels"}, 2},
                    UsageCase{"max_pixels_zero", {"--max-pixels", "0", "GOOD"}, 2},
                    UsageCase{"max_pixels_negative", {"--max-pixels=-5", "GOOD"}, 2},
                    UsageCase{"max_pixels_not_a_number", {"--max-pixels", "12k", "GOOD"}, 2},
                    UsageCase{"max_pixels_beyond_64_bits", {"--max-pixels", "18446744073709551616", "GOOD"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

const std::vector<std::string> verbose_fields_of_the_file_below = {
    "  byte 0       ID length: 3",
    "  byte 1       colour-map type: 0",
    "  byte 2       image type: 10",
    "  bytes 3-4    colour-map first entry: 0",
    "  bytes 5-6    colour-map length: 0",
    "  byte 7       colour-map entry bits: 0",
    "  bytes 8-9    x origin: 300",
    "  bytes 10-11  y origin: 65531",
    "  bytes 12-13  width: 4",
    "  bytes 14-15  height: 1",
};

// -v lists the 18 header bytes field by field, with offsets and values; the
// values here are all different, so a field shown with another's value or
// offset is noticed. The 16-bit fields are unsigned.
TEST(Verbose, ListsEveryHeaderFieldThePacketsAndTheExtensionArea) {
  Header h;
  h.id_length = 3;
  h.image_type = 10;
  h.x_origin = 300;
  h.y_origin = 0xFFFB;
  h.width = 4;
  h.height = 1;
  h.bits_per_pixel = 32;
  h.descriptor = 40;
  const std::string path = targa_test::write_file(
      "verbose.tga", with_extension(targa(h, {{'I', 'D', '!'}, {0x83, 1, 2, 3, 4}}), 4));
  const tgacheck_test::Run run = run_tgacheck({"-v", path});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> expected = {path + ": ok, 4 x 1, 32-bit true colour, premultiplied alpha (8 alpha bits, "
                                              "attribute type 4), run-length encoded, top-left"};
  expected.insert(expected.end(), verbose_fields_of_the_file_below.begin(), verbose_fields_of_the_file_below.end());
  expected.insert(expected.end(), {
                                      "  byte 16      pixel depth: 32",
                                      "  byte 17      image descriptor: 40",
                                      "  packets: 1 (1 run, 0 raw), 0 crossing a row end, covering 4 pixels",
                                      "  extension    attribute type: 4 (premultiplied alpha)",
                                      "  alpha: as the file says (attribute type 4: premultiplied alpha)",
                                      "  image ID: ID! (3 bytes)",
                                      "  footer: Targa 2.0, extension area at byte 26",
                                      "  extension area: at byte 26, 495 bytes",
                                  });
  EXPECT_EQ(run.out_lines(), expected);
}

// With --texture, the lines it has always printed, warnings after -v's.
TEST(Verbose, WithTextureListsTheFieldsBeforeTheWarnings) {
  Header h;
  h.id_length = 3;
  h.image_type = 10;
  h.x_origin = 300;
  h.y_origin = 0xFFFB;
  h.width = 4;
  h.height = 1;
  h.descriptor = 32;
  const std::string path = targa_test::write_file("verbose_texture.tga", targa(h, {{'I', 'D', '!'}, {0x83, 1, 2, 3}}));
  const tgacheck_test::Run run = run_tgacheck({"-v", "--texture", path});
  EXPECT_EQ(run.status, 1);  // the demo shows it upside down
  std::vector<std::string> expected = {path + ": ok (1), 4 x 1, 24-bit true colour, run-length encoded, top-left"};
  expected.insert(expected.end(), verbose_fields_of_the_file_below.begin(), verbose_fields_of_the_file_below.end());
  expected.insert(expected.end(), {
                                      "  byte 16      pixel depth: 24",
                                      "  byte 17      image descriptor: 32",
                                      "  packets: 1 (1 run, 0 raw), 0 crossing a row end, covering 4 pixels",
                                      "  alpha: as the file says (0 alpha bits, no extension area: no alpha)",
                                      "  image ID: ID! (3 bytes)",
                                      "  warning: top-left origin: the loader keeps rows and columns in file order, "
                                      "so the demo shows the picture upside down",
                                  });
  EXPECT_EQ(run.out_lines(), expected);
}

TEST(Verbose, ShowsTheFieldsOfARefusedFileThatHasAWholeHeader) {
  // A raw packet of one pixel with only two of its three bytes: not a
  // whole packet.
  const std::string refused = targa_test::write_file(
      "verbose_refused.tga", targa(header([](Header& h) { h.image_type = 10, h.descriptor = 40; }), {{0x00, 1, 2}}));
  for (const char* mode : {"-v", "--texture"}) {
    const tgacheck_test::Run run = run_tgacheck({"-v", mode, refused});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = run.out_lines();
    ASSERT_EQ(lines.size(), 14u) << run.out;  // the line, 12 fields and the packets
    EXPECT_EQ(lines[12], "  byte 17      image descriptor: 40");
    EXPECT_EQ(lines[13], "  packets: 0 (0 run, 0 raw), 0 crossing a row end, covering 0 pixels; the data ends before "
                         "the image does");
  }

  // Without 18 bytes there are no fields to show.
  const std::string short_file = targa_test::write_file("verbose_short.tga", repeat(0, 10));
  for (const char* mode : {"-v", "--texture"}) {
    const tgacheck_test::Run short_run = run_tgacheck({"-v", mode, short_file});
    EXPECT_EQ(short_run.status, 1);
    EXPECT_EQ(short_run.out_lines().size(), 1u) << short_run.out;
  }
}

// -v's packet count for a run-length file: a packet that reaches past the
// image's last pixel is cut at the image's end and still counts, but one
// that the end of the file cuts short does not, even when the bytes of the
// pixels the image still needs are there. Each file is 2 x 2 pixels of 24
// bits; its last packet is the one in question.
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct PacketCountCase {
  const char* name;
  Bytes packets;
  const char* line;  // after "NAME: "
  const char* count;
  int status;
};

std::ostream& operator<<(std::ostream& out, const PacketCountCase& c) { return out << c.name; }

class VerbosePacketCount : public testing::TestWithParam<PacketCountCase> {};

TEST_P(VerbosePacketCount, CutsAtTheImageEndAndLeavesOutAPacketTheFileCutsShort) {
  const PacketCountCase& c = GetParam();
  const std::string path = targa_test::write_file(std::string("packet_count_") + c.name + ".tga",
                                                  targa(header([](Header& h) { h.image_type = 10; }), {c.packets}));
  const tgacheck_test::Run run = run_tgacheck({"-v", path});
  EXPECT_EQ(run.status, c.status);
  const std::vector<std::string> lines = run.out_lines();
  // The line, 12 fields and the packets, and for a picture read its alpha.
  ASSERT_EQ(lines.size(), c.status == 0 ? 15u : 14u) << run.out;
  EXPECT_EQ(lines[0], path + ": " + c.line);
  EXPECT_EQ(lines[13], std::string("  packets: ") + c.count);
  // --texture walks the same packets.
  const tgacheck_test::Run texture = run_tgacheck({"-v", "--texture", path});
  ASSERT_GE(texture.out_lines().size(), 14u) << texture.out;
  EXPECT_EQ(texture.out_lines()[13], lines[13]);
}

const char reads_2_by_2[] = "ok, 2 x 2, 24-bit true colour, no alpha (0 alpha bits), run-length encoded, bottom-left";
const char ends_after_3[] = "bad_data, run-length data ends after 3 of the image's 4 pixels";
const char counts_first_only[] =
    "1 (1 run, 0 raw), 1 crossing a row end, covering 3 pixels; the data ends before the image does";

INSTANTIATE_TEST_SUITE_P(
    Files, VerbosePacketCount,
    testing::Values(
        // A raw packet of 3, then a run of 128 where 1 pixel finishes the image.
        PacketCountCase{"run_of_128_for_the_last_pixel", joined({{0x02}, repeat(1, 9), {0xFF, 7, 8, 9}}), reads_2_by_2,
                        "2 (1 run, 1 raw), 2 crossing a row end, covering 4 pixels", 0},
        // A run of 3, then a raw packet of 4 whose 12 bytes are all there.
        PacketCountCase{"whole_raw_packet_past_the_end", joined({{0x82, 1, 2, 3, 0x03}, repeat(5, 12)}), reads_2_by_2,
                        "2 (1 run, 1 raw), 2 crossing a row end, covering 4 pixels", 0},
        // The same raw packet with only the bytes of the one pixel needed.
        PacketCountCase{"raw_packet_cut_after_the_needed_pixel", joined({{0x82, 1, 2, 3, 0x03}, repeat(5, 3)}), ends_after_3,
                        counts_first_only, 1},
        PacketCountCase{"raw_packet_cut_inside_the_needed_pixel", joined({{0x82, 1, 2, 3, 0x03}, repeat(5, 2)}), ends_after_3,
                        counts_first_only, 1},
        PacketCountCase{"run_cut_inside_its_pixel", {{0x82, 1, 2, 3, 0xFF, 5, 5}}, ends_after_3, counts_first_only,
                        1}),
    [](const auto& info) { return std::string(info.param.name); });

// Files of other formats: the reader refuses their header, and the line
// says what they are instead of the header field that failed, under the
// reader's result (and, with --texture, the loader's). Each is a few bytes
// of the format's start and some of what follows it.
struct OtherFormatCase {
  const char* name;
  std::string bytes;
  const char* kind;
};

std::ostream& operator<<(std::ostream& out, const OtherFormatCase& c) { return out << c.name; }

const std::string tail_bytes(40, '\x07');

// A literal's bytes, NULs included.
template <std::size_t n>
std::string literal(const char (&text)[n]) {
  return std::string(text, n - 1);
}

const OtherFormatCase other_formats[] = {
    {"png", literal("\x89PNG\r\n\x1a\n\0\0\0\rIHDR") + tail_bytes, "a PNG image"},
    // Shorter than a Targa header: refused for its length, still a PNG's start.
    {"png_cut_to_its_signature", "\x89PNG\r\n\x1a\n", "a PNG image"},
    {"gif87a", "GIF87a" + tail_bytes, "a GIF image"},
    {"gif89a", "GIF89a" + tail_bytes, "a GIF image"},
    {"jpeg", literal("\xff\xd8\xff\xe0\0\x10JFIF") + tail_bytes, "a JPEG image"},
    {"bmp", literal("BM\x36\0\0\0\0\0\0\0\x36\0\0\0") + tail_bytes, "a BMP image"},
    {"tiff_little_endian", literal("II*\0") + tail_bytes, "a TIFF image"},
    {"tiff_big_endian", literal("MM\0*") + tail_bytes, "a TIFF image"},
    {"webp", literal("RIFF\x24\0\0\0WEBPVP8 ") + tail_bytes, "a WebP image"},
    {"zip", literal("PK\x03\x04\x14\0\0\0") + tail_bytes, "a ZIP archive"},
    {"gzip", literal("\x1f\x8b\x08\0") + tail_bytes, "a gzip file"},
    {"pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n" + tail_bytes, "a PDF document"},
    {"elf", "\x7f" "ELF\x02\x01\x01" + tail_bytes, "an ELF program"},
    {"pnm_plain", "P3\n# a picture in text\n2 2 255\n255 0 0  0 255 0\n0 0 255  255 255 255\n", "a PNM image"},
    {"pnm_binary", literal("P6 2 1 255\n\0\0\0\xff\xff\xff") + tail_bytes, "a PNM image"},
    {"psd", literal("8BPS\0\x01\0\0\0\0\0\0\0\x03") + tail_bytes, "a Photoshop image"},
    {"ascii_text", "a picture in text:\n2 2 255\n255 0 0  0 255 0\n0 0 255  255 255 255\n", "text"},
    // P and a digit, then no whitespace: text, not PNM.
    {"text_like_a_pnm_signature", "P1ease read me\n", "text"},
    {"utf8_text", "Rinde und Bl\xc3\xa4tter, \xe6\x9c\xa8\tcorce\r\n", "text"},
    {"short_text", "hi\n", "text"},
};

class OtherFormat : public testing::TestWithParam<OtherFormatCase> {};

TEST_P(OtherFormat, IsNamedUnderTheReadersResultInEveryMode) {
  const OtherFormatCase& c = GetParam();
  const std::string path =
      targa_test::write_file(std::string("other_") + c.name, Bytes(c.bytes.begin(), c.bytes.end()));
  const std::string words = std::string("not a Targa file: it starts like ") + c.kind;
  const tgacheck_test::Decoded read = decode_file(path);
  ASSERT_FALSE(read.ok());
  TargaImage loaded;
  const int load = loaded.load(path.c_str());
  ASSERT_NE(load, static_cast<int>(targa::TargaResult::ok));

  const tgacheck_test::Run run = run_tgacheck({path});
  EXPECT_EQ(run.out, path + ": " + targa::result_name(read.result) + ", " + words + "\n");
  EXPECT_EQ(run.status, 1);
  const tgacheck_test::Run texture = run_tgacheck({"--texture", path});
  EXPECT_EQ(texture.out, path + ": " + targa::result_name(static_cast<targa::TargaResult>(load)) + " (" +
                             std::to_string(load) + "), " + words + "\n");
  EXPECT_EQ(texture.status, 1);
  const tgacheck_test::Run png = run_tgacheck({"--png", targa_test::scratch_dir() + "/other.png", path});
  EXPECT_EQ(png.err, "tgacheck: " + path + ": no PNG written: " + words + "\n");
  EXPECT_EQ(png.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, OtherFormat, testing::ValuesIn(other_formats),
                         [](const auto& info) { return std::string(info.param.name); });

// Targa has no signature, so a file the reader takes is never called
// another format, whatever its first byte (the image ID's length) is: here
// the first bytes of PNG, JPEG, GIF, BMP, ZIP and PDF, ELF and gzip, then
// an image ID that goes on with the rest of their signatures, and files
// that are mostly printable bytes. A sniffer that looked at byte 0 alone,
// or took text for mostly printable, would name them.
Bytes with_id(std::uint8_t image_type, std::uint8_t bits, const std::string& id, const Bytes& pixels,
              std::uint8_t colour_map_type = 0) {
  Header h;
  h.id_length = static_cast<std::uint8_t>(id.size());
  h.image_type = image_type;
  h.bits_per_pixel = bits;
  h.width = 4;
  h.height = 2;
  Bytes map;
  if (colour_map_type == 1) {
    h.colour_map_type = 1;
    h.colour_map_length = 2;
    h.colour_map_bits = 24;
    map = {'a', 'b', 'c', 'd', 'e', 'f'};
  }
  return targa(h, {Bytes(id.begin(), id.end()), map, pixels});
}

std::string id_of(const std::string& start, std::size_t length) {
  std::string id = start;
  id.resize(length, 'x');
  return id.substr(0, length);
}

struct LookalikeCase {
  const char* name;
  Bytes file;
};

std::ostream& operator<<(std::ostream& out, const LookalikeCase& c) { return out << c.name; }

const Bytes text_pixels(8, 'a');  // eight 8-bit pixels, all printable

const LookalikeCase lookalikes[] = {
    {"png_first_byte", with_id(2, 24, id_of("PNG\r\n\x1a\n", 0x89), repeat('x', 24))},
    {"jpeg_first_byte", with_id(2, 24, id_of("\xd8\xff\xe0", 0xff), repeat(0xd8, 24))},
    {"gif_first_byte", with_id(3, 8, id_of("IF89a", 'G'), text_pixels)},
    {"bmp_first_byte", with_id(3, 8, id_of("M", 'B'), text_pixels)},
    {"zip_and_pdf_first_byte", with_id(3, 8, id_of("K\x03\x04", 'P'), text_pixels)},
    {"pdf_first_byte", with_id(3, 8, id_of("PDF-1.4", '%'), text_pixels)},
    {"elf_first_byte", with_id(3, 8, id_of("ELF", 0x7f), text_pixels)},
    {"gzip_first_byte", with_id(3, 8, id_of("\x8b", 0x1f), text_pixels)},
    // 'A', then a text ID and printable pixels: only the header's bytes
    // are not printable.
    {"mostly_text_grey", with_id(3, 8, id_of("A picture whose ID reads as prose ", 'A'), text_pixels)},
    {"mostly_text_colour_mapped", with_id(1, 8, id_of("Leaves, mapped ", 'L'), Bytes(8, 1), 1)},
};

class Lookalike : public testing::TestWithParam<LookalikeCase> {};

TEST_P(Lookalike, ThatTheReaderTakesIsATargaFile) {
  const LookalikeCase& c = GetParam();
  const std::string path = targa_test::write_file(std::string("lookalike_") + c.name + ".tga", c.file);
  const tgacheck_test::Run run = run_tgacheck({path});
  EXPECT_EQ(run.out.rfind(path + ": ok, 4 x 2, ", 0), 0u) << run.out;
  EXPECT_EQ(run.status, 0);
  const tgacheck_test::Run texture = run_tgacheck({"--texture", path});
  EXPECT_EQ(texture.out.find("not a Targa file"), std::string::npos) << texture.out;

  // Cut short, the reader refuses it with its own reason: the header passed.
  Bytes cut = c.file;
  cut.pop_back();
  const std::string cut_path = targa_test::write_file(std::string("lookalike_cut_") + c.name + ".tga", cut);
  const tgacheck_test::Decoded read = decode_file(cut_path);
  ASSERT_FALSE(read.ok());
  const tgacheck_test::Run refused = run_tgacheck({cut_path});
  EXPECT_EQ(refused.out, cut_path + ": " + targa::result_name(read.result) + ", " + read.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(Files, Lookalike, testing::ValuesIn(lookalikes),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader's limit holds in every mode: a run-length file of 8 MiB whose
// packets make all of 16385 x 16385 pixels, 2^28 + 32769 of them, is
// refused before anything is decoded or loaded (decoded, it would take
// 768 MiB); --max-pixels sets the limit, both ways.
TEST(PixelLimit, HoldsInEveryModeBeforeAnythingIsDecoded) {
  Header h;
  h.image_type = 10;
  h.width = h.height = 16385;
  const std::uint64_t pixels = std::uint64_t{16385} * 16385;
  Bytes packets;
  packets.reserve(static_cast<std::size_t>((pixels + 127) / 128 * 4));
  for (std::uint64_t left = pixels; left > 0;) {
    const std::uint64_t run = std::min<std::uint64_t>(left, 128);
    packets.insert(packets.end(), {static_cast<std::uint8_t>(0x80 | (run - 1)), 10, 20, 30});
    left -= run;
  }
  const std::string path = targa_test::write_file("limit_16385.tga", targa(h, {packets}));
  const std::string too_many = "16385 x 16385 is 268468225 pixels, more than the 268435456 allowed";
  const tgacheck_test::Run plain = run_tgacheck({path});
  EXPECT_EQ(plain.out, path + ": too_large, " + too_many + "\n");
  EXPECT_EQ(plain.status, 1);
  EXPECT_LT(plain.max_resident_kib, 256L << 10) << "the pixels were decoded";
  const tgacheck_test::Run texture = run_tgacheck({"--texture", path});
  EXPECT_EQ(texture.out, path + ": out_of_memory (4), " + too_many + "\n");
  EXPECT_EQ(texture.status, 1);
  EXPECT_LT(texture.max_resident_kib, 256L << 10) << "the pixels were loaded";
}

// A claim over the limit costs its header alone, in every mode: given
// through a pipe, whose bytes once read are gone, tgacheck leaves every byte
// after the header in it. (A regular file is read at offsets, and nothing
// shows what was read; a pipe shows it.)
TEST(PixelLimit, ReadsOnlyTheHeaderOfAClaimOverTheLimit) {
  Header h;
  h.image_type = 10;
  h.width = h.height = 16385;
  const Bytes file = targa(h, {repeat(0x81, 4096)});
  const std::string png = targa_test::scratch_dir() + "/limit_header_only.png";
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {}, {"-v"}, {"--texture"}, {"-v", "--texture"}, {"--png", png}}) {
    SCOPED_TRACE(testing::PrintToString(options));
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
    ASSERT_EQ(::write(ends[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
    ::close(ends[1]);
    ASSERT_EQ(::fcntl(ends[0], F_SETFD, 0), 0) << std::strerror(errno);
    std::vector<std::string> arguments = options;
    arguments.push_back("/dev/fd/" + std::to_string(ends[0]));
    const tgacheck_test::Run run = run_tgacheck(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("16385 x 16385 is 268468225 pixels, more than the 268435456 allowed"), std::string::npos)
        << run.out;
    std::size_t left = 0;
    std::uint8_t buffer[8192];
    ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) left += static_cast<std::size_t>(got);
    ::close(ends[0]);
    EXPECT_EQ(left, file.size() - 18);
  }
}

TEST(PixelLimit, IsWhatMaxPixelsSays) {
  const std::string path = targa_test::write_file("limit_3x2.tga", targa(header([](Header& h) { h.width = 3; }),
                                                                            {repeat(9, 18)}));
  const tgacheck_test::Run below = run_tgacheck({"--max-pixels", "5", path});
  EXPECT_EQ(below.out, path + ": too_large, 3 x 2 is 6 pixels, more than the 5 allowed\n");
  EXPECT_EQ(below.status, 1);
  const tgacheck_test::Run texture = run_tgacheck({"--texture", "--max-pixels=5", path});
  EXPECT_EQ(texture.out, path + ": out_of_memory (4), 3 x 2 is 6 pixels, more than the 5 allowed\n");
  const tgacheck_test::Run at = run_tgacheck({"--max-pixels", "6", path});
  EXPECT_EQ(at.out.rfind(path + ": ok, 3 x 2", 0), 0u) << at.out;
  EXPECT_EQ(at.status, 0);
  EXPECT_EQ(run_tgacheck({"--texture", "--max-pixels", "6", path}).out.rfind(path + ": ok (1), 3 x 2", 0), 0u);
}

// Every option over many files: tgacheck always ends by exiting 0 or 1 (a
// sanitizer's finding or a crash ends it otherwise), and gives the file its
// line; standard input gives the same lines as the file by name.
void sweep(const std::vector<std::string>& paths) {
  const std::string png = targa_test::scratch_dir() + "/sweep.png";
  for (const std::string& path : paths) {
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {}, {"-v"}, {"--texture"}, {"-v", "--texture"}, {"--png", png}, {"-v", "--texture", "--png", png}}) {
      std::vector<std::string> arguments = options;
      arguments.push_back(path);
      const tgacheck_test::Run run = run_tgacheck(arguments);
      EXPECT_TRUE(run.status == 0 || run.status == 1)
          << path << ": status " << run.status << ", signal " << run.signal << "\n" << run.err;
      EXPECT_EQ(run.out.rfind(path + ": ", 0), 0u) << run.out;

      const bool png_option = std::find(options.begin(), options.end(), "--png") != options.end();
      // A file named leaves.tga has a warning of its own; "stdin" does not.
      const bool leaves = std::filesystem::path(path).filename() == "leaves.tga";
      if (png_option || leaves || !std::filesystem::is_regular_file(path)) continue;
      arguments.back() = "-";
      tgacheck_test::RunWith with;
      with.pipe = true;
      with.input = read_text(path);
      const tgacheck_test::Run piped = run_tgacheck(arguments, with);
      EXPECT_EQ(piped.out, renamed(run.out, path, "stdin")) << path;
      EXPECT_EQ(piped.status, run.status) << path;
    }
  }
}

TEST(Sweep, EveryFixtureEndsWithoutACrash) {
  std::vector<std::string> paths;
  for (const CheckCase& c : cases) paths.push_back(fixture_path(c));
  sweep(paths);
}

std::vector<std::string> files_in(const char* folder, const char* extension) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == extension) paths.push_back(entry.path().string());
  }
  return paths;
}

TEST(Sweep, EveryFuzzSeedEndsWithoutACrash) {
  const std::vector<std::string> paths = files_in(FUZZ_CORPUS_DIR, ".tga");
  ASSERT_GT(paths.size(), 5u);  // the corpus was found
  sweep(paths);
}

TEST(Sweep, EveryConformanceImageReadsAndEndsWithoutACrash) {
  const std::vector<std::string> paths = files_in(TGA_SUITE_DIR, ".tga");
  ASSERT_GT(paths.size(), 10u);
  sweep(paths);
  // They are the format's own: the reader takes every one.
  EXPECT_EQ(run_tgacheck(paths).status, 0);
}

}  // namespace
