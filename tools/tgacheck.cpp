// tgacheck: says, one line a file, whether a Targa file reads as the format
// defines it, why not when it does not, and, with --texture, what the demo
// will make of it.
//
//   tgacheck [-v] [--texture] [--png OUT.png] [--max-pixels N] [--alpha RULE] FILE...
//
// Each input is read once, by targa::read_input, from its start and no
// further than what the image its header announces can need ("-" is
// standard input, named "stdin" in the lines), whatever it is: a regular
// file, a pipe, a FIFO or a device. Every verdict comes from those bytes:
// the reader's, the demo loader's, the packet walk's and the PNG's. So a
// FIFO is opened once, and a huge file costs no more than its image.
//
// By default the line is "NAME: RESULT, " and then the picture's
// description or the reader's reason, RESULT being read_result_name's.
// With --texture it is the demo loader's verdict instead, "NAME: RESULT
// (CODE), ...", followed by warnings about what the demo will show; the
// loader loads the same bytes from memory. -v lists every header field
// with its offset and value, the run-length packets, and the extension
// area's attribute type; then which alpha rule gave the picture, and each
// part of the trailer that is there (image ID, footer, extension-area
// fields, tables, postage stamp, developer entries) and each problem
// read_info found in it. --alpha takes file, stored or zero-is-opaque, the
// reader's alpha rule for the line, -v and --png.
// --png writes the one FILE's picture as the reader decodes it.
//
// A file that claims more pixels than the reader's limit (2^28, or
// --max-pixels N) is refused as too_large in every mode, before anything
// is decoded or loaded. A file whose header the reader refuses and whose
// first bytes are another format's signature (a PNG, a ZIP archive, text)
// is said to be that, under the reader's result: Targa has no signature
// of its own, so a file the reader takes is never called anything else.
//
// Exit status: 0 when every file passes (reads; with --texture, would show
// in the demo as meant; with --png, its PNG was written), 1 otherwise, 2
// on a usage error.
//
// It is built against the library's installed headers alone, as a program
// of the library's users would be.
#include <stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <targa/file.h>
#include <targa/header.h>
#include <targa/image.h>
#include <targa/read.h>
#include <targa/version.h>

#include "common.h"
#include "signature.h"

using targa::Alpha;
using targa::AlphaRule;
using targa::DeveloperEntry;
using targa::Metadata;
using targa::MetadataProblem;
using targa::ImageInfo;
using targa::PacketCounts;
using targa::PixelFormat;
using targa::ReadOptions;
using targa::ReadResult;
using targa::ReadStatus;
using targa::TargaHeader;
using targa::TargaImage;
using targa::TargaResult;
using targa::targa_image_type_name;
using tools::printable_name;
using tools::printable_text;

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

const char usage_text[] =
    "usage: tgacheck [-v] [--texture] [--png OUT.png] [--max-pixels N] FILE...\n"
    "Checks each Targa file as the format defines it: one line a file, with the\n"
    "reader's result and either the picture's description or why it was refused.\n"
    "FILE - reads standard input.\n"
    "  -v             also list every header field with its byte offset and value,\n"
    "                 the run-length packets and the extension area's attribute type,\n"
    "                 which alpha rule gave the picture, and each field of the file's\n"
    "                 image ID, extension area and developer directory that is there\n"
    "  --texture      give the demo loader's verdict instead, with warnings about what\n"
    "                 the demo will show, and fail files it would not show as meant\n"
    "  --png OUT.png  write the picture as the reader decodes it (one FILE only)\n"
    "  --max-pixels N refuse, as too_large, a file that claims more than N pixels\n"
    "                 (by default 268435456, 2^28: 16384 x 16384)\n"
    "  --alpha RULE   what counts as the picture's alpha: file (as the file says, the\n"
    "                 default), stored (the stored bytes, whatever the file says) or\n"
    "                 zero-is-opaque (as stored, but alpha 0 everywhere is opaque)\n"
    "  --help         print this and exit\n"
    "  --version      print tgacheck's version, the library's, and exit\n"
    "Exit status: 0 when every file passes, 1 when one does not, 2 on a usage error.\n";

struct Options {
  bool verbose = false;
  bool texture = false;
  const char* png = nullptr;
  // The reader's limit, as any program of the library's has it: the image
  // is decoded whole, so a file that claims 32767 x 16385 pixels in 21 MB
  // of packets would otherwise take its 2 GiB before its data runs out.
  std::uint64_t max_pixels = ReadOptions::default_max_pixels;
  AlphaRule alpha_rule = AlphaRule::file;
  std::vector<const char*> files;
};

// A refusal in the reader's own form: `return refuse(status, result, "...")`.
__attribute__((format(printf, 3, 4))) bool refuse(ReadStatus& status, ReadResult result, const char* format, ...) {
  status.result = result;
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(status.reason, sizeof status.reason, format, arguments);
  va_end(arguments);
  return false;
}

// One input as given on the command line, and its bytes, read once.
struct Input {
  std::string name;  // as the lines name it
  targa::InputBytes bytes;
  ReadStatus read;  // whether the bytes could be had, and why not

  const std::uint8_t* data() const { return bytes.data(); }
  std::size_t size() const { return bytes.size(); }
};

// Standard input is read through its name, so that it is read as any other
// input is: once, and no further than its image can need.
Input read_input(const char* argument) {
  Input input;
  const bool standard_input = std::strcmp(argument, "-") == 0;
  input.name = standard_input ? "stdin" : argument;
  input.read = targa::read_input(standard_input ? "/dev/stdin" : argument, input.bytes);
  return input;
}

bool has_header(const Input& input) { return input.read.ok() && input.size() >= TargaHeader::size; }

TargaHeader header_of(const Input& input) {
  TargaHeader header;
  TargaHeader::read(input.data(), input.size(), header);
  return header;
}

const char* alpha_name(Alpha alpha) {
  switch (alpha) {
    case Alpha::straight: return "straight alpha";
    case Alpha::premultiplied: return "premultiplied alpha";
    case Alpha::none: break;
  }
  return "no alpha";
}

// What the extension area's attribute type says of the fourth bytes.
const char* attribute_type_meaning(int type) {
  switch (type) {
    case 0: return "no alpha";
    case 1: return "no alpha: undefined bytes, to be ignored";
    case 2: return "no alpha: undefined bytes, to be kept";
    case 3: return "alpha";
    case 4: return "premultiplied alpha";
    default: return "unknown";
  }
}

// The line after the name, for a file the reader reads:
// "256 x 256, 32-bit true colour, straight alpha (8 alpha bits),
// uncompressed, bottom-left", or for a colour-mapped one "8-bit
// colour-mapped, 256-entry map of 24 bits, no alpha (0 alpha bits), ...".
// The alpha is what the reader makes of the file: the extension area's
// attribute type where there is one (named), otherwise the alpha bits.
std::string reader_description(const ImageInfo& info) {
  const TargaHeader& h = info.header;
  const char* kind = h.colour_mapped_type() ? "colour-mapped" : h.grey_type() ? "grey-scale" : "true colour";
  std::string text;
  char part[160];
  std::snprintf(part, sizeof part, "%d x %d, %d-bit %s", info.width, info.height, h.pixel_depth, kind);
  text += part;
  if (h.colour_mapped_type()) {
    std::snprintf(part, sizeof part, ", %d-entry map of %d bits", h.colour_map_length, h.colour_map_entry_bits);
    text += part;
    if (h.colour_map_start != 0) {
      std::snprintf(part, sizeof part, " from entry %d", h.colour_map_start);
      text += part;
    }
  }
  std::snprintf(part, sizeof part, ", %s (%d alpha bit%s", alpha_name(info.alpha), h.alpha_bits(),
                h.alpha_bits() == 1 ? "" : "s");
  text += part;
  if (info.attribute_type >= 0) {
    std::snprintf(part, sizeof part, ", attribute type %d", info.attribute_type);
    text += part;
  }
  std::snprintf(part, sizeof part, "), %s, %s", h.run_length_type() ? "run-length encoded" : "uncompressed",
                h.origin_corner());
  text += part;
  return text;
}

// The demo loader's view, with --texture.

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

bool becomes_texture(const TargaImage& image) { return image.bits_per_pixel() == 24 || image.bits_per_pixel() == 32; }

const char* base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// "256 x 256, 32-bit true colour, 8 alpha bits, uncompressed, bottom-left".
// The alpha bits are named for 32-bit pixels, whose fourth byte the demo
// uses as alpha whatever the descriptor says, and for any other depth only
// when the descriptor claims some.
std::string loader_description(const TargaImage& image) {
  const TargaHeader& h = image.header();
  const char* kind = targa_image_type_name(h.image_type & ~8);  // 9 and 10 are 1 and 2, run-length encoded
  char text[256];
  int length = std::snprintf(text, sizeof text, "%d x %d, %d-bit %s", image.width(), image.height(),
                             image.bits_per_pixel(), kind != nullptr ? kind : "image");
  auto append = [&](const char* format, auto... values) {
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof text) {
      length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), format, values...);
    }
  };
  if (h.colour_mapped_type()) append(", %d-entry colour map", static_cast<int>(h.colour_map_length));
  if (image.bits_per_pixel() == 32 || h.alpha_bits() != 0) {
    append(", %d alpha bit%s", h.alpha_bits(), h.alpha_bits() == 1 ? "" : "s");
  }
  append(", %s, %s", h.run_length_type() ? "run-length encoded" : "uncompressed", h.origin_corner());
  return text;
}

// What the demo makes of a 32-bit image's fourth bytes, which it always
// takes as alpha and draws through an alpha test (and, for the first
// tree's leaves, blending).
struct AlphaVerdict {
  bool fails = false;
  std::string warning;
};

// `reader_info` is what the reader makes of the file, when it reads its
// header; the file says its pixels carry no alpha where the reader says so
// (alpha bits 0, or an extension area's attribute type 0 to 2), or, when
// the reader refuses the header, where the descriptor claims no alpha bits.
AlphaVerdict alpha_verdict(const TargaImage& image, const ImageInfo* reader_info) {
  AlphaVerdict verdict;
  if (image.bits_per_pixel() != 32 || image.pixels() == nullptr) return verdict;
  const std::size_t pixels = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
  std::size_t zero = 0;
  std::size_t below_full = 0;
  const std::uint8_t* alpha = image.pixels() + 3;
  for (std::size_t i = 0; i < pixels; ++i, alpha += 4) {
    zero += *alpha == 0;
    below_full += *alpha != 255;
  }
  char text[320];
  if (zero == pixels) {
    verdict.fails = true;
    verdict.warning = "alpha is 0 in every pixel: the demo's alpha test drops every fragment, so nothing of the "
                      "texture shows";
    return verdict;
  }
  const bool no_alpha =
      reader_info != nullptr ? reader_info->alpha == Alpha::none : image.header().alpha_bits() == 0;
  if (!no_alpha || below_full == 0) return verdict;
  char says[96];
  if (reader_info != nullptr && reader_info->attribute_type >= 0) {
    std::snprintf(says, sizeof says, "attribute type %d (%s)", reader_info->attribute_type,
                  attribute_type_meaning(reader_info->attribute_type));
  } else {
    std::snprintf(says, sizeof says, "%d alpha bits", image.header().alpha_bits());
  }
  std::snprintf(text, sizeof text,
                "%s: the file's pixels carry no alpha, but the demo takes their fourth bytes as alpha, and %zu of "
                "%zu are below 255, so those pixels show see-through or not at all",
                says, below_full, pixels);
  verdict.fails = true;
  verdict.warning = text;
  return verdict;
}

// The demo blends and masks the leaves by their texture's alpha.
bool leaves_without_alpha(const std::string& name, const TargaImage& image) {
  return std::strcmp(base_name(name), "leaves.tga") == 0 && image.bits_per_pixel() != 32;
}

std::vector<std::string> loader_warnings(const std::string& name, const TargaImage& image, const PacketCounts& walk,
                                         const AlphaVerdict& alpha) {
  std::vector<std::string> found;
  char text[256];
  const TargaHeader& h = image.header();
  if (!becomes_texture(image)) {
    std::snprintf(text, sizeof text, "%d-bit pixels: the demo takes only 24- and 32-bit images, so the texture stays blank",
                  image.bits_per_pixel());
    found.emplace_back(text);
  }
  if (!power_of_two(image.width()) || !power_of_two(image.height())) {
    std::snprintf(text, sizeof text, "%d x %d: sides that are not powers of two are refused by OpenGL before 2.0",
                  image.width(), image.height());
    found.emplace_back(text);
  }
  if (h.top_to_bottom() || h.right_to_left()) {
    const char* shown = !h.right_to_left() ? "upside down" : h.top_to_bottom() ? "upside down and mirrored" : "mirrored";
    std::snprintf(text, sizeof text,
                  "%s origin: the loader keeps rows and columns in file order, so the demo shows the picture %s",
                  h.origin_corner(), shown);
    found.emplace_back(text);
  }
  if (leaves_without_alpha(name, image)) {
    found.emplace_back("leaves.tga has no alpha: all foliage is opaque, so blending and masking look the same");
  }
  if (!alpha.warning.empty()) found.push_back(alpha.warning);
  if (walk.crossing_row_end != 0) {
    std::snprintf(text, sizeof text,
                  "%llu of %llu run-length packets cross a row end: the format says they must not, and strict "
                  "readers refuse such files",
                  static_cast<unsigned long long>(walk.crossing_row_end),
                  static_cast<unsigned long long>(walk.packets));
    found.emplace_back(text);
  }
  return found;
}

// -v.

void print_fields(const TargaHeader& header) {
  for (const TargaHeader::Field& field : header.fields()) {
    char where[32];
    if (field.bytes == 1) {
      std::snprintf(where, sizeof where, "byte %d", field.offset);
    } else {
      std::snprintf(where, sizeof where, "bytes %d-%d", field.offset, field.offset + field.bytes - 1);
    }
    std::printf("  %-12s %s: %d\n", where, field.name, field.value);
  }
}

void print_walk(const PacketCounts& walk) {
  std::printf("  packets: %llu (%llu run, %llu raw), %llu crossing a row end, covering %llu pixels%s\n",
              static_cast<unsigned long long>(walk.packets), static_cast<unsigned long long>(walk.run_packets),
              static_cast<unsigned long long>(walk.raw_packets),
              static_cast<unsigned long long>(walk.crossing_row_end), static_cast<unsigned long long>(walk.pixels),
              walk.ended_early ? "; the data ends before the image does" : "");
}

// -v's alpha line: the rule asked for and what it gave.
void print_alpha(const ImageInfo& info) {
  const char* gives = alpha_name(info.output_alpha);
  switch (info.alpha_rule) {
    case AlphaRule::file:
      if (info.attribute_type >= 0) {
        std::printf("  alpha: as the file says (attribute type %d: %s)\n", info.attribute_type, gives);
      } else {
        std::printf("  alpha: as the file says (%d alpha bit%s, no extension area: %s)\n", info.header.alpha_bits(),
                    info.header.alpha_bits() == 1 ? "" : "s", gives);
      }
      return;
    case AlphaRule::stored:
      if (info.alpha == Alpha::none) {
        std::printf("  alpha: none stored, read as opaque\n");
      } else {
        std::printf("  alpha: the stored bytes, whatever the file says (%s)\n", gives);
      }
      return;
    case AlphaRule::zero_is_opaque:
      if (info.alpha_zero_made_opaque) {
        std::printf("  alpha: zero everywhere, read as opaque (zero-is-opaque)\n");
      } else if (info.alpha == Alpha::none) {
        std::printf("  alpha: none stored, read as opaque (zero-is-opaque)\n");
      } else {
        std::printf("  alpha: the stored bytes, not zero everywhere (zero-is-opaque: %s)\n", gives);
      }
      return;
  }
}

// Each MetadataProblem bit, in words.
const struct {
  std::uint32_t bit;
  const char* name;
  const char* words;
} metadata_problems[] = {
    {MetadataProblem::extension_area_outside, "extension_area_outside",
     "the footer's extension-area offset leads outside the file's trailer; no field of it is taken"},
    {MetadataProblem::extension_area_size, "extension_area_size",
     "the extension area's size field is not 495; no field of it is taken"},
    {MetadataProblem::unterminated_string, "unterminated_string",
     "a string field fills its field without a zero byte; its last byte is not taken"},
    {MetadataProblem::date_out_of_range, "date_out_of_range", "the date or time of day is out of range"},
    {MetadataProblem::job_time_out_of_range, "job_time_out_of_range", "the job time's minutes or seconds are above 59"},
    {MetadataProblem::attribute_type_unknown, "attribute_type_unknown",
     "the attribute type is above 4; no alpha is taken from it"},
    {MetadataProblem::colour_correction_outside, "colour_correction_outside",
     "the colour-correction table does not lie within the file"},
    {MetadataProblem::scan_line_table_outside, "scan_line_table_outside",
     "the scan-line table does not lie within the file"},
    {MetadataProblem::postage_stamp_outside, "postage_stamp_outside",
     "the postage stamp does not lie within the file, or claims a side of 0"},
    {MetadataProblem::developer_directory_outside, "developer_directory_outside",
     "the developer directory runs past the file or into the footer; only its whole entries are listed"},
    {MetadataProblem::developer_field_outside, "developer_field_outside",
     "a developer entry's field lies outside the file"},
};

std::string text_of(const char* field) { return printable_text(field); }

// -v's lines for what the file holds beside its pixels: each field that
// is there, with its value. Strings come from the file and are printed
// escaped where they hold control characters or bytes that are not UTF-8.
void print_metadata(const Input& input, const Metadata& m) {
  if (m.image_id_length > 0) {
    const std::string id(reinterpret_cast<const char*>(m.image_id), static_cast<std::size_t>(m.image_id_length));
    std::printf("  image ID: %s (%d byte%s)\n", printable_text(id).c_str(), m.image_id_length,
                m.image_id_length == 1 ? "" : "s");
  }
  if (m.has_footer) {
    std::string footer = "  footer: Targa 2.0";
    char part[64];
    if (m.extension_area_offset != 0) {
      std::snprintf(part, sizeof part, ", extension area at byte %u", static_cast<unsigned>(m.extension_area_offset));
      footer += part;
    }
    if (m.developer_directory_offset != 0) {
      std::snprintf(part, sizeof part, ", developer directory at byte %u",
                    static_cast<unsigned>(m.developer_directory_offset));
      footer += part;
    }
    std::printf("%s\n", footer.c_str());
  }
  if (m.has_extension_area) {
    std::printf("  extension area: at byte %u, %u bytes\n", static_cast<unsigned>(m.extension_area_offset),
                static_cast<unsigned>(m.extension_area_size));
    if (m.author[0] != '\0') std::printf("  author: %s\n", text_of(m.author).c_str());
    for (int i = 0; i < 4; ++i) {
      if (m.comments[i][0] != '\0') std::printf("  comment %d: %s\n", i + 1, text_of(m.comments[i]).c_str());
    }
    if (m.year != 0 || m.month != 0 || m.day != 0 || m.hour != 0 || m.minute != 0 || m.second != 0) {
      std::printf("  date: %04u-%02u-%02u %02u:%02u:%02u\n", unsigned{m.year}, unsigned{m.month}, unsigned{m.day},
                  unsigned{m.hour}, unsigned{m.minute}, unsigned{m.second});
    }
    if (m.job_name[0] != '\0') std::printf("  job: %s\n", text_of(m.job_name).c_str());
    if (m.job_hours != 0 || m.job_minutes != 0 || m.job_seconds != 0) {
      std::printf("  job time: %u:%02u:%02u\n", unsigned{m.job_hours}, unsigned{m.job_minutes},
                  unsigned{m.job_seconds});
    }
    if (m.software_id[0] != '\0') std::printf("  software: %s\n", text_of(m.software_id).c_str());
    if (m.software_version != 0 || (m.software_version_letter != ' ' && m.software_version_letter != '\0')) {
      std::string letter;
      if (m.software_version_letter != ' ' && m.software_version_letter != '\0') {
        letter = printable_text(std::string(1, m.software_version_letter));
      }
      std::printf("  software version: %u.%02u%s\n", unsigned{m.software_version} / 100,
                  unsigned{m.software_version} % 100, letter.c_str());
    }
    if (m.key_colour != 0) std::printf("  key colour: 0x%08X\n", static_cast<unsigned>(m.key_colour));
    if (m.aspect_denominator != 0) {
      std::printf("  pixel aspect ratio: %u/%u\n", unsigned{m.aspect_numerator}, unsigned{m.aspect_denominator});
    }
    if (m.gamma_denominator != 0) {
      std::printf("  gamma: %u/%u\n", unsigned{m.gamma_numerator}, unsigned{m.gamma_denominator});
    }
  }
  if (m.has_colour_correction_table) {
    std::printf("  colour-correction table: at byte %u, 2048 bytes\n", static_cast<unsigned>(m.colour_correction_offset));
  }
  if (m.has_scan_line_table) {
    std::printf("  scan-line table: at byte %u\n", static_cast<unsigned>(m.scan_line_table_offset));
  }
  if (m.has_postage_stamp) {
    std::printf("  postage stamp: %d x %d, at byte %u\n", m.postage_stamp_width, m.postage_stamp_height,
                static_cast<unsigned>(m.postage_stamp_offset));
  }
  if (m.developer_directory_offset != 0 && m.developer_entries >= 0) {
    std::printf("  developer directory: at byte %u, %d entr%s\n", static_cast<unsigned>(m.developer_directory_offset),
                m.developer_entries, m.developer_entries == 1 ? "y" : "ies");
    std::vector<DeveloperEntry> entries(static_cast<std::size_t>(m.developer_entries));
    std::size_t count = 0;
    if (!entries.empty() &&
        targa::read_developer_directory(input.data(), input.size(), entries.data(), entries.size(), count).ok()) {
      for (std::size_t i = 0; i < count && i < entries.size(); ++i) {
        std::printf("    tag %u: at byte %u, %u bytes\n", unsigned{entries[i].tag},
                    static_cast<unsigned>(entries[i].offset), static_cast<unsigned>(entries[i].size));
      }
    }
  }
  for (const auto& problem : metadata_problems) {
    if ((m.problems & problem.bit) != 0) std::printf("  problem: %s: %s\n", problem.name, problem.words);
  }
}

// -v's lines. `picture` is what the reader made of the file when it read
// one, for its alpha line.
void print_verbose(const Input& input, const PacketCounts& walk, const ImageInfo* reader_info,
                   const ImageInfo* picture, const Options& options) {
  if (!has_header(input)) return;
  const TargaHeader header = header_of(input);
  print_fields(header);
  if (header.run_length_type()) print_walk(walk);
  if (reader_info != nullptr && reader_info->attribute_type >= 0) {
    std::printf("  %-12s attribute type: %d (%s)\n", "extension", reader_info->attribute_type,
                attribute_type_meaning(reader_info->attribute_type));
  }
  if (picture != nullptr) print_alpha(*picture);
  if (reader_info == nullptr) return;
  ImageInfo info;
  Metadata metadata;
  ReadOptions read_options;
  read_options.max_pixels = options.max_pixels;
  read_options.alpha_rule = options.alpha_rule;
  if (targa::read_info(input.data(), input.size(), info, metadata, read_options).ok()) print_metadata(input, metadata);
}

// What the reader decoded, in memory of tgacheck's own: a fresh
// allocation's pages are only touched as rows are decoded, so a file that
// claims a huge image and ends early costs no more than what it holds.
struct Decoded {
  ImageInfo info;
  bool info_read = false;  // the header passed, and `info` says what it holds
  bool decoded = false;    // the pixels were decoded, and `info` says what the read gave
  ReadStatus info_status;  // read_info's verdict on the bytes
  std::unique_ptr<std::uint8_t[]> pixels;
  std::unique_ptr<std::uint8_t[]> colour_map;
};

// --png.

constexpr std::uint64_t png_limit = tools::png_largest_filtered();

// The PNG's channels for what the reader gives in its native layout: grey,
// grey and alpha, red green blue, or red green blue alpha; an indexed
// image through its colour map, with alpha where the file has it, and
// alpha left out where the file has none (the reader gives it as 255).
int png_channels(const ImageInfo& info) {
  switch (info.format) {
    case PixelFormat::grey: return 1;
    case PixelFormat::grey_alpha: return 2;
    case PixelFormat::rgb:
    case PixelFormat::bgr: return 3;
    case PixelFormat::rgba:
    case PixelFormat::bgra:
    case PixelFormat::indexed: break;
  }
  return info.alpha == Alpha::none ? 3 : 4;
}

// From read_info alone, before any pixel is decoded or allocated.
bool png_fits(const ImageInfo& info, ReadStatus& status) {
  const int channels = png_channels(info);
  const std::uint64_t filtered =
      (static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(channels) + 1) * static_cast<std::uint64_t>(info.height);
  if (filtered <= png_limit) return true;
  return refuse(status, ReadResult::too_large,
                "a PNG of %d x %d pixels in %d channel%s has %llu bytes of filtered rows, more than the %llu that "
                "stb_image_write can encode",
                info.width, info.height, channels, channels == 1 ? "" : "s", static_cast<unsigned long long>(filtered),
                static_cast<unsigned long long>(png_limit));
}

// The PNG's file and what became of it, for stb_image_write's callback.
struct PngFile {
  targa::OutputFile file;
  ReadStatus status;
  bool failed = false;
};

// Writes `size` bytes of PNG data as stb_image_write hands them over. After
// a failed write the file takes no more, and commit() then fails.
void write_to_file(void* context, void* data, int size) {
  auto* png = static_cast<PngFile*>(context);
  if (size <= 0 || png->failed) return;
  if (!png->file.write(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size), png->status)) {
    png->failed = true;
  }
}

// Writes the PNG whole or not at all, so that a failure never leaves a
// half-written file under `out_path`. The rows are top row first.
bool write_png(const Decoded& decoded, const char* out_path) {
  const ImageInfo& info = decoded.info;
  const int channels = png_channels(info);
  const std::size_t pixel_count = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height);
  const std::uint8_t* pixels = decoded.pixels.get();
  std::vector<std::uint8_t> packed;
  if (channels != targa::bytes_per_pixel(info.format)) {
    // Indices through the map, or red, green, blue, alpha without the alpha.
    const bool indexed = info.format == PixelFormat::indexed;
    const std::size_t from_bytes = indexed ? 1 : 4;
    const std::size_t packed_size = pixel_count * static_cast<std::size_t>(channels);
    try {
      packed.resize(packed_size);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "tgacheck: %s cannot be written: %zu bytes for its pixels cannot be allocated\n",
                   printable_name(out_path).c_str(), packed_size);
      return false;
    }
    std::uint8_t* to = packed.data();
    const std::uint8_t* from = decoded.pixels.get();
    for (std::size_t i = 0; i < pixel_count; ++i, from += from_bytes, to += channels) {
      const std::uint8_t* colour = indexed ? decoded.colour_map.get() + 4 * std::size_t{*from} : from;
      std::memcpy(to, colour, static_cast<std::size_t>(channels));
    }
    pixels = packed.data();
  }
  PngFile png;
  const bool created = png.file.open(out_path, png.status);
  const bool encoded = created && stbi_write_png_to_func(write_to_file, &png, info.width, info.height, channels,
                                                         pixels, info.width * channels) != 0;
  if (created && !encoded) png.file.abandon("encoding", 0, png.status);
  if (!encoded || !png.file.commit(png.status)) {
    std::fprintf(stderr, "tgacheck: %s cannot be written: %s\n", printable_name(out_path).c_str(),
                 png.file.error_number() != 0 ? std::strerror(png.file.error_number()) : "the PNG encoder failed");
    return false;
  }
  return true;
}

void no_png(const Input& input, const char* why) {
  std::fflush(stdout);
  std::fprintf(stderr, "tgacheck: %s: no PNG written: %s\n", printable_name(input.name).c_str(), why);
}

// Reads the bytes with the reader: read_info, then read_into. With
// `for_png`, a picture too large for the encoder is refused once its
// header has been read, before any memory is allocated for its pixels.
ReadStatus read_with_reader(const Input& input, const Options& settings, bool decode, bool for_png,
                            Decoded& decoded) {
  if (!input.read.ok()) {
    decoded.info_status = input.read;
    return input.read;
  }
  ReadOptions options;
  options.layout = targa::Layout::native;
  options.max_pixels = settings.max_pixels;
  options.alpha_rule = settings.alpha_rule;
  // A PNG's alpha is straight by definition: a premultiplied file's
  // colours are divided out for one.
  if (for_png) options.alpha_form = targa::AlphaForm::straight;
  ImageInfo& info = decoded.info;
  ReadStatus status = targa::read_info(input.data(), input.size(), info, options);
  decoded.info_read = status.ok();
  decoded.info_status = status;
  if (!status.ok() || (for_png && !png_fits(info, status)) || !decode) return status;
  targa::Output output;
  output.size = info.byte_size;
  output.colour_map_size = static_cast<std::size_t>(info.colour_map_entries) * 4;
  decoded.pixels.reset(new (std::nothrow) std::uint8_t[output.size]);
  if (output.colour_map_size != 0) decoded.colour_map.reset(new (std::nothrow) std::uint8_t[output.colour_map_size]);
  if (!decoded.pixels || (output.colour_map_size != 0 && !decoded.colour_map)) {
    decoded.pixels.reset();
    refuse(status, ReadResult::out_of_memory, "%zu bytes for the pixels cannot be allocated", info.byte_size);
    return status;
  }
  output.pixels = decoded.pixels.get();
  output.colour_map = decoded.colour_map.get();
  // The info a read gives says what zero_is_opaque found, which
  // read_info cannot know.
  status = targa::read_into(input.data(), input.size(), output, options, &info);
  decoded.decoded = status.ok();
  if (!status.ok()) decoded.pixels.reset();
  return status;
}

// The run-length packets' counts, for -v and the crossing warning; all
// zeros without a header.
PacketCounts walk_of(const Input& input) {
  PacketCounts counts;
  if (has_header(input)) (void)targa::count_packets(input.data(), input.size(), counts);
  return counts;
}

// What another format's signature says a file is ("a PNG image"), where the
// reader refused its bytes themselves (bad_data, unsupported) at the
// header: a Targa file has no signature, so only a refused one is named by
// another format's. Null otherwise.
const char* other_format(const Input& input, const Decoded& decoded) {
  const ReadResult result = decoded.info_status.result;
  if (!input.read.ok() || (result != ReadResult::bad_data && result != ReadResult::unsupported)) return nullptr;
  return tools::file_kind_words(tools::sniff(input.data(), input.size()));
}

std::string not_targa(const char* kind) { return std::string("not a Targa file: it starts like ") + kind; }

// The refusal's sentence says what the file is instead, when it is another
// format's; the result stays the reader's.
void name_other_format(const Input& input, const Decoded& decoded, ReadStatus& status) {
  const char* kind = other_format(input, decoded);
  if (status.ok() || kind == nullptr) return;
  std::snprintf(status.reason, sizeof status.reason, "%s", not_targa(kind).c_str());
}

// Prints the reader's line for one file, and -v's. Returns whether it passes.
bool check_format(const Input& input, const Options& options) {
  Decoded decoded;
  ReadStatus status = read_with_reader(input, options, true, options.png != nullptr, decoded);
  name_other_format(input, decoded, status);
  std::printf("%s: %s, %s\n", printable_name(input.name).c_str(), targa::read_result_name(status.result),
              status.ok() ? reader_description(decoded.info).c_str() : status.reason);
  if (options.verbose) {
    const bool run_length = has_header(input) && header_of(input).run_length_type();
    print_verbose(input, run_length ? walk_of(input) : PacketCounts{}, decoded.info_read ? &decoded.info : nullptr,
                  decoded.decoded ? &decoded.info : nullptr, options);
  }
  std::fflush(stdout);
  if (options.png == nullptr) return status.ok();
  if (!status.ok()) {
    no_png(input, status.reason);
    return false;
  }
  return write_png(decoded, options.png);
}

// Prints the demo loader's line for one file, -v's and the demo warnings.
// Returns whether the demo would show it as meant.
bool check_texture(const Input& input, const Options& options) {
  Decoded decoded;
  // -v's alpha line is what the reader's decode gave (only a decode says
  // whether zero-is-opaque found the alpha 0 everywhere), so -v decodes as
  // --png does.
  const bool decode = options.png != nullptr || options.verbose;
  ReadStatus status = read_with_reader(input, options, decode, options.png != nullptr, decoded);
  name_other_format(input, decoded, status);

  TargaImage loaded;
  int result = 0;
  std::string reason;
  if (input.read.ok() && decoded.info_status.result == ReadResult::too_large) {
    // More pixels than the limit: not loaded, so that it takes no memory;
    // in the loader's words, too large to hold.
    result = static_cast<int>(TargaResult::out_of_memory);
    reason = decoded.info_status.reason;
  } else if (input.read.ok()) {
    result = loaded.load(input.data(), input.size());
    reason = loaded.reason();
    const char* kind = other_format(input, decoded);
    if (result != static_cast<int>(TargaResult::ok) && kind != nullptr) reason = not_targa(kind);
  } else {
    // The input could not be had: in the loader's codes, with the words
    // the loader gives the same failure, which are the reader's.
    result = static_cast<int>(input.read.result == ReadResult::out_of_memory ? TargaResult::out_of_memory
                                                                             : TargaResult::cannot_open);
    reason = input.read.reason;
  }
  const bool loads = result == static_cast<int>(TargaResult::ok);
  std::printf("%s: %s (%d), %s\n", printable_name(input.name).c_str(),
              targa::result_name(static_cast<TargaResult>(result)), result, loads ? loader_description(loaded).c_str() : reason.c_str());

  const ImageInfo* reader_info = decoded.info_read ? &decoded.info : nullptr;
  const bool run_length = has_header(input) && header_of(input).run_length_type();
  const PacketCounts walk = run_length && (loads || options.verbose) ? walk_of(input) : PacketCounts{};
  if (options.verbose) {
    print_verbose(input, walk, reader_info, decoded.decoded ? &decoded.info : nullptr, options);
  }

  // The demo shows the picture as meant only from a 24- or 32-bit file whose
  // rows start at the bottom left (it keeps them in file order), with alpha
  // where its leaves need it.
  bool passes = loads && becomes_texture(loaded) && !loaded.header().top_to_bottom() &&
                !loaded.header().right_to_left() && !leaves_without_alpha(input.name, loaded);
  if (loads) {
    const AlphaVerdict alpha = alpha_verdict(loaded, reader_info);
    if (alpha.fails) passes = false;
    for (const std::string& warning : loader_warnings(input.name, loaded, walk, alpha)) {
      std::printf("  warning: %s\n", warning.c_str());
    }
  }
  std::fflush(stdout);
  if (options.png != nullptr) {
    if (!status.ok()) {
      no_png(input, status.reason);
      return false;
    }
    if (!write_png(decoded, options.png)) passes = false;
  }
  return passes;
}

bool parse_alpha_rule(const char* text, AlphaRule& rule) {
  if (text == nullptr) return false;
  const struct {
    const char* name;
    AlphaRule rule;
  } rules[] = {{"file", AlphaRule::file}, {"stored", AlphaRule::stored}, {"zero-is-opaque", AlphaRule::zero_is_opaque}};
  for (const auto& r : rules) {
    if (std::strcmp(text, r.name) == 0) {
      rule = r.rule;
      return true;
    }
  }
  return false;
}

int usage_error(const char* message) {
  std::fprintf(stderr, "tgacheck: %s\n%s", message, usage_text);
  return status_usage;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool options_end = false;
  int standard_inputs = 0;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (options_end || argument[0] != '-' || std::strcmp(argument, "-") == 0) {
      options.files.push_back(argument);
      if (std::strcmp(argument, "-") == 0) ++standard_inputs;
    } else if (std::strcmp(argument, "--") == 0) {
      options_end = true;
    } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      // On standard output, so that `tgacheck --help | less` shows it.
      std::fputs(usage_text, stdout);
      return std::fflush(stdout) == 0 ? status_ok : status_failed;
    } else if (std::strcmp(argument, "--version") == 0) {
      std::printf("tgacheck %s\n", targa::version());
      return std::fflush(stdout) == 0 ? status_ok : status_failed;
    } else if (std::strcmp(argument, "--max-pixels") == 0 || std::strncmp(argument, "--max-pixels=", 13) == 0) {
      const char* count = argument[12] == '=' ? argument + 13 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!tools::parse_count(count, options.max_pixels)) {
        return usage_error("--max-pixels needs a whole number of pixels, 1 or more");
      }
    } else if (std::strcmp(argument, "--alpha") == 0 || std::strncmp(argument, "--alpha=", 8) == 0) {
      const char* rule = argument[7] == '=' ? argument + 8 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!parse_alpha_rule(rule, options.alpha_rule)) return usage_error("--alpha takes file, stored or zero-is-opaque");
    } else if (std::strcmp(argument, "-v") == 0 || std::strcmp(argument, "--verbose") == 0) {
      options.verbose = true;
    } else if (std::strcmp(argument, "--texture") == 0) {
      options.texture = true;
    } else if (std::strcmp(argument, "--png") == 0 || std::strncmp(argument, "--png=", 6) == 0) {
      if (options.png != nullptr) return usage_error("--png is given more than once");
      if (argument[5] == '=') {
        options.png = argument + 6;
      } else if (i + 1 < argc) {
        options.png = argv[++i];
      }
      if (options.png == nullptr || options.png[0] == '\0') return usage_error("--png needs the name of the PNG to write");
    } else {
      const std::string message = std::string("unknown option ") + printable_name(argument);
      return usage_error(message.c_str());
    }
  }
  if (options.files.empty()) return usage_error("no FILE given");
  if (options.png != nullptr && options.files.size() != 1) return usage_error("--png takes exactly one FILE");
  if (standard_inputs > 1) return usage_error("- (standard input) is given more than once");

  bool all_pass = true;
  for (const char* file : options.files) {
    // One file's bytes at a time: they are dropped before the next is read.
    const Input input = read_input(file);
    const bool passes = options.texture ? check_texture(input, options) : check_format(input, options);
    if (!passes) all_pass = false;
  }
  return all_pass ? status_ok : status_failed;
}
