// tgacheck: says, one line a file, whether a Targa file reads as the format
// defines it, and why not when it does not, with a warning under the line
// for each thing a user of the file should know.
//
//   tgacheck [-q] [-v] [--png OUT.png] [--max-pixels N] [--alpha RULE] FILE...
//
// Each input is read once, by one decoder of the library's ("-" is
// standard input, named "stdin" in the lines), whatever it is: a regular
// file, a pipe, a FIFO or a device. Every verdict comes from that decoder:
// the reader's line, the packet counts, the metadata, the developer
// directory and the PNG's pixels; it reads no further than the image its
// header announces can need, and a header it refuses is all it reads (the
// first 512 bytes are then read for another format's signature). So a FIFO
// is opened once, and a huge file costs no more than its image.
//
// The line is "NAME: RESULT, " and then the picture's description or the
// decoder's reason, RESULT being the result's name. Under the line of a
// file that reads come its warnings: run-length packets that cross a row
// end, which strict readers refuse; each problem the decoder found in the
// trailer; and an attribute type that says "no alpha" over alpha bytes
// that are not all one value. -q prints only the files that fail or warn.
// After more than one file a summary line counts them. -v lists every
// header field with its offset and value, the run-length packets, and the
// extension area's attribute type; then which alpha rule gave the picture,
// and each part of the trailer that is there (image ID, footer,
// extension-area fields, tables, postage stamp, developer entries) and
// each problem the decoder found in it. --alpha takes file, stored or
// zero-is-opaque, the decoder's alpha rule for the line, -v and --png.
// --png writes the one FILE's picture as the decoder decodes it.
//
// A file that claims more pixels than the decoder's limit (2^28, or
// --max-pixels N) is refused as too_large in every mode once its header is
// read, before anything else is read or decoded. A file whose header the
// decoder refuses and whose first bytes are another format's signature (a
// PNG, a ZIP archive, text) is said to be that, under the decoder's
// result: Targa has no signature of its own, so a file the decoder takes is
// never called anything else.
//
// What the demo will make of a texture is not this tool's business: the
// demo's own checker, fog_texture_check, built with the demo, says it.
//
// Exit status: 0 when every file passes (reads, warnings or not; with
// --png, its PNG was written), 1 otherwise, 2 on a usage error.
//
// It is built against the library's installed headers alone, as a program
// of the library's users would be: the decoder's C++ face.
#include <stb_image_write.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <targa/decoder.h>
#include <targa/pixels.h>
#include <targa/targa.h>

#include "common.h"
#include "input.h"
#include "output_file.h"
#include "signature.h"

using targa::Alpha;
using targa::AlphaRule;
using targa::PixelFormat;
using targa::Result;
using tools::printable_name;
using tools::printable_text;

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

const char usage_text[] =
    "usage: tgacheck [-q] [-v] [--png OUT.png] [--max-pixels N] FILE...\n"
    "Checks each Targa file as the format defines it: one line a file, with the\n"
    "reader's result and either the picture's description or why it was refused,\n"
    "and under it a warning for each thing a user of the file should know.\n"
    "After more than one file, a summary line. FILE - reads standard input.\n"
    "  -q             print only the files that fail or warn\n"
    "  -v             also list every header field with its byte offset and value,\n"
    "                 the run-length packets and the extension area's attribute type,\n"
    "                 which alpha rule gave the picture, and each field of the file's\n"
    "                 image ID, extension area and developer directory that is there\n"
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
  bool quiet = false;
  bool verbose = false;
  const char* png = nullptr;
  std::uint64_t max_pixels = TARGA_DEFAULT_MAX_PIXELS;
  AlphaRule alpha_rule = AlphaRule::file;
  std::vector<const char*> files;
};

// What the header's fields say, in the words of the lines.

bool colour_mapped_type(const targa_header& h) { return h.image_type == 1 || h.image_type == 9; }
bool grey_type(const targa_header& h) { return h.image_type == 3 || h.image_type == 11; }
bool run_length_type(const targa_header& h) { return h.image_type >= 9 && h.image_type <= 11; }
int alpha_bits(const targa_header& h) { return h.descriptor & 0x0F; }

const char* origin_corner(std::uint8_t descriptor) {
  static const char* const corners[] = {"bottom-left", "bottom-right", "top-left", "top-right"};
  return corners[(descriptor >> 4) & 3];
}

const char* alpha_name(int alpha) {
  switch (alpha) {
    case TARGA_ALPHA_STRAIGHT: return "straight alpha";
    case TARGA_ALPHA_PREMULTIPLIED: return "premultiplied alpha";
    default: return "no alpha";
  }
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

// The line after the name, for a file the decoder reads:
// "256 x 256, 32-bit true colour, straight alpha (8 alpha bits),
// uncompressed, bottom-left", or for a colour-mapped one "8-bit
// colour-mapped, 256-entry map of 24 bits, no alpha (0 alpha bits), ...".
// The alpha is what the decoder makes of the file under the rule: the
// extension area's attribute type where there is one (named), otherwise the
// alpha bits.
std::string reader_description(const targa::Info& info) {
  const targa_header& h = info.header;
  const char* kind = colour_mapped_type(h) ? "colour-mapped" : grey_type(h) ? "grey-scale" : "true colour";
  std::string text;
  char part[160];
  std::snprintf(part, sizeof part, "%d x %d, %d-bit %s", info.width, info.height, h.pixel_depth, kind);
  text += part;
  if (colour_mapped_type(h)) {
    std::snprintf(part, sizeof part, ", %d-entry map of %d bits", h.colour_map_length, h.colour_map_entry_bits);
    text += part;
    if (h.colour_map_start != 0) {
      std::snprintf(part, sizeof part, " from entry %d", h.colour_map_start);
      text += part;
    }
  }
  std::snprintf(part, sizeof part, ", %s (%d alpha bit%s", alpha_name(info.alpha), alpha_bits(h),
                alpha_bits(h) == 1 ? "" : "s");
  text += part;
  if (info.attribute_type >= 0) {
    std::snprintf(part, sizeof part, ", attribute type %d", info.attribute_type);
    text += part;
  }
  std::snprintf(part, sizeof part, "), %s, %s", run_length_type(h) ? "run-length encoded" : "uncompressed",
                origin_corner(h.descriptor));
  text += part;
  return text;
}

// What the decoder made of one input. Every call is made on one decoder,
// in the order a stream gives its bytes in: the header and trailer, the
// packets, then the pixels.
struct Checked {
  Result result = Result::ok;  // of the whole read
  std::string reason;
  bool info_read = false;      // the header passed, and `info` says what the file holds
  bool decoded = false;        // the pixels were decoded, and `info` says what the decode gave
  targa::Info info;
  bool walked = false;
  targa::PacketCounts walk;
  bool has_metadata = false;
  targa::Metadata metadata;
  std::vector<targa_developer_entry> entries;
  // The attribute type says "no alpha" (0 to 2) over stored alpha that
  // takes more than one value.
  bool alpha_varies = false;
  // With --png, the picture in `format`, top row first.
  PixelFormat format = PixelFormat::rgba;
  std::unique_ptr<std::uint8_t[]> pixels;
};

void refuse(Checked& checked, Result result, std::string reason) {
  checked.result = result;
  checked.reason = std::move(reason);
}

// --png.

constexpr std::uint64_t png_limit = tools::png_largest_filtered();

// The PNG's pixels for what the file holds: grey, grey and alpha, red
// green blue, or red green blue alpha, in the file's own kind (a colour map
// applied), alpha where the picture has alpha. A PNG's alpha is straight by
// definition, as these formats are: a premultiplied file's colours come
// divided out.
PixelFormat png_format(const targa::Info& info) {
  const PixelFormat own = info.pixel_format();
  const bool grey = own == PixelFormat::grey || own == PixelFormat::grey_alpha ||
                    own == PixelFormat::grey_alpha_premultiplied;
  const bool alpha = info.alpha != TARGA_ALPHA_NONE;
  if (grey) return alpha ? PixelFormat::grey_alpha : PixelFormat::grey;
  return alpha ? PixelFormat::rgba : PixelFormat::rgb;
}

// From the header alone, before any pixel is decoded or allocated.
bool png_fits(const targa::Info& info, Checked& checked) {
  const int channels = targa::bytes_per_pixel(png_format(info));
  const std::uint64_t filtered = tools::png_filtered_bytes(info.width, info.height, channels);
  if (filtered <= png_limit) return true;
  char why[240];
  std::snprintf(why, sizeof why,
                "a PNG of %d x %d pixels in %d channel%s has %llu bytes of filtered rows, more than the %llu that "
                "stb_image_write can encode",
                info.width, info.height, channels, channels == 1 ? "" : "s", static_cast<unsigned long long>(filtered),
                static_cast<unsigned long long>(png_limit));
  refuse(checked, Result::too_large, why);
  return false;
}

// The decode that gives the verdict: the whole picture for a PNG, or a band
// of rows at a time, in constant memory, in the file's own format.
void decode(targa::Decoder& decoder, bool for_png, Checked& checked) {
  const targa::Info& info = checked.info;
  Result result = Result::ok;
  if (for_png) {
    if (!png_fits(info, checked)) return;
    checked.format = png_format(info);
    const std::size_t size = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) *
                             static_cast<std::size_t>(targa::bytes_per_pixel(checked.format));
    // A fresh allocation's pages are touched only as rows are decoded, so
    // a file that claims a huge image and ends early costs no more than
    // what it holds.
    checked.pixels.reset(new (std::nothrow) std::uint8_t[size]);
    if (!checked.pixels) {
      refuse(checked, Result::out_of_memory, std::to_string(size) + " bytes for the pixels cannot be allocated");
      return;
    }
    result = decoder.decode(checked.format, checked.pixels.get(), size);
  } else {
    const PixelFormat format = info.pixel_format();
    const std::size_t row_bytes = info.row_bytes;
    // As many rows as fit in 1 MiB, at least one.
    const int band = static_cast<int>(std::max<std::size_t>(1, (std::size_t{1} << 20) / row_bytes));
    std::vector<std::uint8_t> rows;
    try {
      rows.resize(row_bytes * static_cast<std::size_t>(std::min(band, info.height)));
    } catch (const std::bad_alloc&) {
      refuse(checked, Result::out_of_memory, "a band of rows cannot be allocated");
      return;
    }
    for (int first = 0, count = 1; result == Result::ok && count > 0;) {
      result = decoder.decode_rows(format, rows.data(), row_bytes, band, first, count);
    }
  }
  if (result != Result::ok) {
    checked.pixels.reset();
    refuse(checked, result, decoder.reason());
    return;
  }
  // What the decode found: zero-is-opaque's verdict on the alpha.
  if (decoder.info(checked.info) != Result::ok) {
    refuse(checked, Result::bad_data, decoder.reason());
    return;
  }
  checked.decoded = true;
  if (for_png && checked.info.alpha == TARGA_ALPHA_NONE &&
      (checked.format == PixelFormat::rgba || checked.format == PixelFormat::grey_alpha)) {
    // Its PNG has no alpha.
    checked.format = tools::drop_alpha(checked.format, checked.pixels.get(), info.width, info.height);
  }
}

bool regular_input(const tools::Input& input) {
  struct stat status {};
  const int got = input.path() != nullptr ? ::stat(input.path(), &status) : ::fstat(STDIN_FILENO, &status);
  return got == 0 && S_ISREG(status.st_mode);
}

// A stream's bytes as the decoder that read it holds them, read through
// that decoder's read_bytes, for a second decoder: the bytes it holds end
// where a read of them is refused.
struct HeldBytes {
  targa::Decoder* holder;
  std::uint64_t at = 0;

  static long long read(void* context, unsigned char* buffer, std::size_t wanted) {
    auto& held = *static_cast<HeldBytes*>(context);
    for (std::size_t size = wanted; size > 0; size /= 2) {
      if (held.holder->read_bytes(held.at, buffer, size) == Result::ok) {
        held.at += size;
        return static_cast<long long>(size);
      }
    }
    return 0;
  }
};

// Whether the alpha the file stores, whatever it says of it, takes more
// than one value: a second decoder reads it under the stored rule, a band
// of rows at a time, from the file again, or from the bytes of a stream
// that `first` holds (it holds every stream whose pixels or colour map
// have room for alpha; of any other the second finds no alpha).
bool stored_alpha_varies(const tools::Input& input, bool regular, targa::Decoder& first) {
  targa::Decoder decoder;
  HeldBytes held{&first};
  Result result = !regular                  ? decoder.set_callbacks(targa::ReadCallbacks(&held, &HeldBytes::read))
                  : input.path() != nullptr ? decoder.set_file(input.path())
                                            : decoder.set_fd(STDIN_FILENO);
  if (result == Result::ok) result = decoder.set_alpha_rule(AlphaRule::stored);
  targa::Info info;
  if (result == Result::ok) result = decoder.info(info);
  if (result != Result::ok || info.alpha == TARGA_ALPHA_NONE) return false;
  const PixelFormat own = info.pixel_format();
  const bool grey = own == PixelFormat::grey || own == PixelFormat::grey_alpha ||
                    own == PixelFormat::grey_alpha_premultiplied;
  const PixelFormat format = grey ? PixelFormat::grey_alpha : PixelFormat::rgba;
  const std::size_t pixel = static_cast<std::size_t>(targa::bytes_per_pixel(format));
  const std::size_t row_bytes = static_cast<std::size_t>(info.width) * pixel;
  const int band = static_cast<int>(std::max<std::size_t>(1, (std::size_t{1} << 20) / row_bytes));
  std::vector<std::uint8_t> rows;
  try {
    rows.resize(row_bytes * static_cast<std::size_t>(std::min(band, info.height)));
  } catch (const std::bad_alloc&) {
    return false;
  }
  bool have_first = false;
  std::uint8_t seen = 0;
  for (int first_row = 0, count = 1; count > 0;) {
    if (decoder.decode_rows(format, rows.data(), row_bytes, band, first_row, count) != Result::ok) return false;
    const std::size_t bytes = row_bytes * static_cast<std::size_t>(count);
    for (std::size_t at = pixel - 1; at < bytes; at += pixel) {
      if (!have_first) {
        seen = rows[at];
        have_first = true;
      } else if (rows[at] != seen) {
        return true;
      }
    }
  }
  return false;
}

// Reads one input with one decoder: its header and trailer, its packets,
// metadata and (for -v) developer directory, and its pixels.
Checked check_with_decoder(tools::Input& input, bool opened, const Options& options) {
  Checked checked;
  targa::Decoder decoder;
  const bool regular = opened && regular_input(input);
  // An input that cannot be had is handed to the decoder as it was given,
  // so that the verdict and its sentence are the library's own.
  Result result = !opened ? (input.path() != nullptr ? decoder.set_file(input.path()) : decoder.set_fd(0))
                          : input.give_to(decoder);
  if (result == Result::ok) result = decoder.set_max_pixels(options.max_pixels);
  if (result == Result::ok) result = decoder.set_alpha_rule(options.alpha_rule);
  if (result == Result::ok) result = decoder.info(checked.info);
  if (result != Result::ok) {
    refuse(checked, result, decoder.reason());
    return checked;
  }
  checked.info_read = true;
  const targa_header& h = checked.info.header;
  // The packets are walked before the pixels are decoded, so that a file
  // whose data ends early still has its count (a stream is then held).
  if (run_length_type(h)) checked.walked = decoder.count_packets(checked.walk) == Result::ok;
  if (options.verbose) {
    checked.has_metadata = decoder.metadata(checked.metadata) == Result::ok;
    std::size_t count = 0;
    if (checked.has_metadata && checked.metadata.developer_entries > 0 &&
        decoder.developer_directory(nullptr, 0, count) == Result::ok && count > 0) {
      checked.entries.resize(count);
      if (decoder.developer_directory(checked.entries.data(), count, count) != Result::ok) count = 0;
      checked.entries.resize(std::min(count, checked.entries.size()));
    }
  }
  decode(decoder, options.png != nullptr, checked);
  if (checked.result != Result::ok) return checked;
  // Without -v the trailer is asked for after the pixels, so that a stream
  // whose pixels do not need it is not held for it.
  if (!checked.has_metadata) checked.has_metadata = decoder.metadata(checked.metadata) == Result::ok;
  const int type = checked.info.attribute_type;
  if (type >= 0 && type <= 2) checked.alpha_varies = stored_alpha_varies(input, regular, decoder);
  return checked;
}

// Writes the PNG whole or not at all, so that a failure never leaves a
// half-written file under `out_path`. The rows are top row first.
struct PngFile {
  tools::OutputFile file;
  bool failed = false;
};

void write_to_file(void* context, void* data, int size) {
  auto* png = static_cast<PngFile*>(context);
  if (size <= 0 || png->failed) return;
  if (!png->file.write(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size))) png->failed = true;
}

bool write_png(const Checked& checked, const char* out_path) {
  const int channels = targa::bytes_per_pixel(checked.format);
  const int width = checked.info.width;
  PngFile png;
  const bool created = png.file.open(out_path);
  const bool encoded = created && stbi_write_png_to_func(write_to_file, &png, width, checked.info.height, channels,
                                                         checked.pixels.get(), width * channels) != 0;
  if (created && !encoded) png.file.abandon(0);
  if (!encoded || !png.file.commit()) {
    std::fprintf(stderr, "tgacheck: %s cannot be written: %s\n", printable_name(out_path).c_str(),
                 png.file.error_number() != 0 ? std::strerror(png.file.error_number()) : "the PNG encoder failed");
    return false;
  }
  return true;
}

void no_png(const tools::Input& input, const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "tgacheck: %s: no PNG written: %s\n", printable_name(input.name()).c_str(), why.c_str());
}

// What another format's signature says a file is ("a PNG image"), where the
// decoder refused its bytes themselves (bad_data, unsupported) before it
// knew what they hold: a Targa file has no signature, so only a refused one
// is named by another format's. Null otherwise.
const char* other_format(tools::Input& input, bool opened, const Checked& checked) {
  if (!opened || checked.info_read || (checked.result != Result::bad_data && checked.result != Result::unsupported)) {
    return nullptr;
  }
  // The signatures are looked for in the first bytes, more than the
  // decoder may have taken before it refused them.
  (void)input.read_head();
  return tools::file_kind_words(tools::sniff(input.head().data(), input.head().size()));
}

std::string not_targa(const char* kind) { return std::string("not a Targa file: it starts like ") + kind; }

// -v.

// The 18 header bytes, field by field, as the format lays them out.
const struct {
  const char* name;
  int offset;
  int bytes;
} header_fields[] = {
    {"ID length", 0, 1},         {"colour-map type", 1, 1}, {"image type", 2, 1},
    {"colour-map first entry", 3, 2}, {"colour-map length", 5, 2}, {"colour-map entry bits", 7, 1},
    {"x origin", 8, 2},          {"y origin", 10, 2},      {"width", 12, 2},
    {"height", 14, 2},           {"pixel depth", 16, 1},   {"image descriptor", 17, 1},
};

// From the input's first bytes, so that a header the decoder refused is
// shown too; nothing for a file shorter than a header.
void print_fields(const std::vector<std::uint8_t>& head) {
  if (head.size() < 18) return;
  for (const auto& field : header_fields) {
    char where[32];
    if (field.bytes == 1) {
      std::snprintf(where, sizeof where, "byte %d", field.offset);
    } else {
      std::snprintf(where, sizeof where, "bytes %d-%d", field.offset, field.offset + field.bytes - 1);
    }
    const std::size_t at = static_cast<std::size_t>(field.offset);
    const int value = field.bytes == 1 ? head[at] : head[at] | head[at + 1] << 8;  // little-endian
    std::printf("  %-12s %s: %d\n", where, field.name, value);
  }
}

void print_walk(const targa_packet_counts& walk) {
  std::printf("  packets: %llu (%llu run, %llu raw), %llu crossing a row end, covering %llu pixels%s\n",
              static_cast<unsigned long long>(walk.packets), static_cast<unsigned long long>(walk.run_packets),
              static_cast<unsigned long long>(walk.raw_packets),
              static_cast<unsigned long long>(walk.crossing_row_end), static_cast<unsigned long long>(walk.pixels),
              walk.ended_early ? "; the data ends before the image does" : "");
}

// -v's alpha line: the rule asked for and what it gave.
void print_alpha(const targa::Info& info) {
  const char* gives = alpha_name(info.alpha);
  switch (info.alpha_rule) {
    case TARGA_ALPHA_RULE_FILE:
      if (info.attribute_type >= 0) {
        std::printf("  alpha: as the file says (attribute type %d: %s)\n", info.attribute_type, gives);
      } else {
        std::printf("  alpha: as the file says (%d alpha bit%s, no extension area: %s)\n", alpha_bits(info.header),
                    alpha_bits(info.header) == 1 ? "" : "s", gives);
      }
      return;
    case TARGA_ALPHA_RULE_STORED:
      if (info.alpha == TARGA_ALPHA_NONE) {
        std::printf("  alpha: none stored, read as opaque\n");
      } else {
        std::printf("  alpha: the stored bytes, whatever the file says (%s)\n", gives);
      }
      return;
    case TARGA_ALPHA_RULE_ZERO_IS_OPAQUE:
      if (info.alpha_zero_made_opaque) {
        std::printf("  alpha: zero everywhere, read as opaque (zero-is-opaque)\n");
      } else if (info.alpha == TARGA_ALPHA_NONE) {
        std::printf("  alpha: none stored, read as opaque (zero-is-opaque)\n");
      } else {
        std::printf("  alpha: the stored bytes, not zero everywhere (zero-is-opaque: %s)\n", gives);
      }
      return;
    default: return;
  }
}

// Each targa_metadata_problem bit, in words.
const struct {
  std::uint32_t bit;
  const char* name;
  const char* words;
} metadata_problems[] = {
    {TARGA_METADATA_EXTENSION_AREA_OUTSIDE, "extension_area_outside",
     "the footer's extension-area offset leads outside the file's trailer; no field of it is taken"},
    {TARGA_METADATA_EXTENSION_AREA_SIZE, "extension_area_size",
     "the extension area's size field is not 495; no field of it is taken"},
    {TARGA_METADATA_UNTERMINATED_STRING, "unterminated_string",
     "a string field fills its field without a zero byte; its last byte is not taken"},
    {TARGA_METADATA_DATE_OUT_OF_RANGE, "date_out_of_range", "the date or time of day is out of range"},
    {TARGA_METADATA_JOB_TIME_OUT_OF_RANGE, "job_time_out_of_range", "the job time's minutes or seconds are above 59"},
    {TARGA_METADATA_ATTRIBUTE_TYPE_UNKNOWN, "attribute_type_unknown",
     "the attribute type is above 4; no alpha is taken from it"},
    {TARGA_METADATA_COLOUR_CORRECTION_OUTSIDE, "colour_correction_outside",
     "the colour-correction table does not lie within the file"},
    {TARGA_METADATA_SCAN_LINE_TABLE_OUTSIDE, "scan_line_table_outside",
     "the scan-line table does not lie within the file"},
    {TARGA_METADATA_POSTAGE_STAMP_OUTSIDE, "postage_stamp_outside",
     "the postage stamp does not lie within the file, or claims a side of 0"},
    {TARGA_METADATA_DEVELOPER_DIRECTORY_OUTSIDE, "developer_directory_outside",
     "the developer directory runs past the file or into the footer; only its whole entries are listed"},
    {TARGA_METADATA_DEVELOPER_FIELD_OUTSIDE, "developer_field_outside",
     "a developer entry's field lies outside the file"},
};

std::string text_of(const char* field) { return printable_text(field); }

// -v's lines for what the file holds beside its pixels: each field that
// is there, with its value. Strings come from the file and are printed
// escaped where they hold control characters or bytes that are not UTF-8.
void print_metadata(const targa_metadata& m, const std::vector<targa_developer_entry>& entries) {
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
    for (const targa_developer_entry& entry : entries) {
      std::printf("    tag %u: at byte %u, %u bytes\n", unsigned{entry.tag}, static_cast<unsigned>(entry.offset),
                  static_cast<unsigned>(entry.size));
    }
  }
  for (const auto& problem : metadata_problems) {
    if ((m.problems & problem.bit) != 0) std::printf("  problem: %s: %s\n", problem.name, problem.words);
  }
}

// -v's lines, after the file's line.
void print_verbose(tools::Input& input, const Checked& checked) {
  (void)input.read_head(18);
  print_fields(input.head());
  if (checked.walked) print_walk(checked.walk);
  if (!checked.info_read) return;
  const targa::Info& info = checked.info;
  if (info.attribute_type >= 0) {
    std::printf("  %-12s attribute type: %d (%s)\n", "extension", info.attribute_type,
                attribute_type_meaning(info.attribute_type));
  }
  if (checked.decoded) print_alpha(info);
  if (checked.has_metadata) print_metadata(checked.metadata, checked.entries);
}

// The warnings under a file's line, for a file that reads: what a user of
// the file should know although the decoder takes it.
std::vector<std::string> warnings_of(const Checked& checked) {
  std::vector<std::string> found;
  char text[320];
  if (checked.walked && checked.walk.crossing_row_end != 0) {
    std::snprintf(text, sizeof text,
                  "%llu of %llu run-length packets cross a row end: the format says they must not, and strict "
                  "readers refuse such files",
                  static_cast<unsigned long long>(checked.walk.crossing_row_end),
                  static_cast<unsigned long long>(checked.walk.packets));
    found.emplace_back(text);
  }
  if (checked.has_metadata) {
    for (const auto& problem : metadata_problems) {
      if ((checked.metadata.problems & problem.bit) == 0) continue;
      std::snprintf(text, sizeof text, "trailer: %s", problem.words);
      found.emplace_back(text);
    }
  }
  if (checked.alpha_varies) {
    const int type = checked.info.attribute_type;
    std::snprintf(text, sizeof text,
                  "attribute type %d (%s) over alpha bytes that are not all one value: readers that take the stored "
                  "bytes as alpha show another picture",
                  type, attribute_type_meaning(type));
    found.emplace_back(text);
  }
  return found;
}

// What became of one file, for the summary.
enum class Outcome { ok, warned, refused };

// The decoder's line for one file, -v's and the warnings. With -q, only a
// file that fails or warns is printed.
Outcome check_format(tools::Input& input, bool opened, const Options& options) {
  Checked checked = check_with_decoder(input, opened, options);
  if (const char* kind = other_format(input, opened, checked)) checked.reason = not_targa(kind);
  const bool ok = checked.result == Result::ok;
  const std::vector<std::string> warnings = ok ? warnings_of(checked) : std::vector<std::string>();
  if (!options.quiet || !ok || !warnings.empty()) {
    std::printf("%s: %s, %s\n", printable_name(input.name()).c_str(), targa::result_name(checked.result),
                ok ? reader_description(checked.info).c_str() : checked.reason.c_str());
    if (options.verbose) print_verbose(input, checked);
    for (const std::string& warning : warnings) std::printf("  warning: %s\n", warning.c_str());
  }
  std::fflush(stdout);
  bool passes = ok;
  if (options.png != nullptr) {
    if (!ok) {
      no_png(input, checked.reason);
    } else {
      passes = write_png(checked, options.png);
    }
  }
  return !passes ? Outcome::refused : warnings.empty() ? Outcome::ok : Outcome::warned;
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
  tools::ignore_file_size_signal();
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
      std::printf("tgacheck %s\n", targa_version_string());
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
    } else if (std::strcmp(argument, "-q") == 0 || std::strcmp(argument, "--quiet") == 0) {
      options.quiet = true;
    } else if (std::strcmp(argument, "--texture") == 0) {
      // The demo's verdict on its textures is the demo's own checker's.
      std::fprintf(stderr,
                   "tgacheck: --texture has moved: the demo's verdict on a texture is fog_texture_check FILE..., "
                   "built with the demo beside fog_alpha_demo\n");
      return status_usage;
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

  std::size_t counts[3] = {0, 0, 0};  // by Outcome
  for (const char* file : options.files) {
    // One input at a time: its decoder and bytes are dropped before the
    // next is opened.
    tools::Input input;
    const bool opened = input.open(file);
    ++counts[static_cast<int>(check_format(input, opened, options))];
  }
  if (options.files.size() > 1) {
    std::printf("%zu files: %zu ok, %zu with warnings, %zu refused\n", options.files.size(),
                counts[static_cast<int>(Outcome::ok)], counts[static_cast<int>(Outcome::warned)],
                counts[static_cast<int>(Outcome::refused)]);
  }
  const bool all_pass = counts[static_cast<int>(Outcome::refused)] == 0;
  if (std::fflush(stdout) != 0) return status_failed;
  return all_pass ? status_ok : status_failed;
}
