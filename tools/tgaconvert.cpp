// tgaconvert: writes a Targa file or a PNG from a Targa file, a PNG, a JPEG,
// a BMP, a GIF, a PNM or a PSD.
//
//   tgaconvert IN OUT [--rle] [--origin top|bottom] [--kind K] [--to tga|png] [--max-pixels N]
//              [--alpha RULE] [--author TEXT] [--comment TEXT]... [--software TEXT] [--keep-metadata]
//
// The input's kind comes from its first bytes: a PNG, JPEG, BMP, GIF, PNM
// or PSD signature sends it to its reader in codecs/, another format's
// signature refuses it, and anything else goes to the library's decoder.
// The output's kind comes from --to, or else from OUT's name: .png is a
// PNG, .tga (or "-", standard output) a Targa file.
//
// The picture keeps its own kind unless --kind says another: grey stays
// grey, and alpha stays where the input has alpha (as --alpha's rule reads
// a Targa input's), premultiplied alpha staying premultiplied in a Targa
// file and made straight in a PNG, whose alpha is straight by definition.
// Every conversion is the library's pixel table (the decoder's, or
// targa_convert_rows for what the other readers give): grey from colour is
// ITU-R 601-2 luma, as Pillow's "L" makes it.
//
// A Targa file is written through the library's encoder, from a Targa
// input a band of rows at a time as the decoder gives them, so that memory
// stays a band where the input stores its rows in the order the output
// does (and the alpha rule need not see the whole picture first); the
// whole picture otherwise. The other formats' readers give their rows top
// first, a band at a time (the whole picture is held inside the reader for
// an interlaced PNG, and for BMP, GIF and PSD, which stb_image reads), and
// so does the PNG writer take them: rows that must be turned over on the
// way (to a bottom-left Targa file, or from one to a PNG) go through a
// temporary file, so that memory stays a band there too. A Targa file gets
// the extension-area texts --author, --comment and --software give; with
// --keep-metadata, everything a Targa input's trailer held as well, the
// postage stamp decoded as the image is.
//
// The output is whole or absent: the encoder, and for a PNG the tools' own
// OutputFile (through codecs/'s PngWriter), write a temporary file beside
// OUT and rename it into place only once all of it is written; a device, a
// FIFO or a pipe (standard output among them) is written in place.
//
// Exit status: 0 done; 1 an input that could not be read or an output that
// could not be written, with the reason on standard error; 2 a usage error.
//
// It is built against the library's installed headers alone.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <targa/decoder.h>
#include <targa/encoder.h>
#include <targa/pixels.h>
#include <targa/targa.h>

#include "codecs/picture.h"
#include "codecs/row_spool.h"
#include "common.h"
#include "input.h"
#include "signature.h"

namespace {

using targa::PixelFormat;
using targa::Result;
using tools::printable_name;

constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

// The picture's kinds that --kind names; `own` is the input's.
enum class Kind { own, grey, grey_alpha, rgb, rgba };

enum class To { by_name, targa, png };

struct Settings {
  bool run_length = false;
  bool origin_given = false;
  targa::Origin origin = targa::Origin::bottom_left;
  Kind kind = Kind::own;
  To to = To::by_name;
  std::uint64_t max_pixels = TARGA_DEFAULT_MAX_PIXELS;
  targa::AlphaRule alpha_rule = targa::AlphaRule::file;
  // The trailer's fields given on the command line, and whether a Targa
  // input's are kept.
  const char* author = nullptr;
  std::vector<std::string> comments;
  const char* software = nullptr;
  bool keep_metadata = false;
};

// Room for a text in its extension-area field, its zero byte not counted.
constexpr std::size_t author_bytes = sizeof(targa_metadata::author) - 1;
constexpr std::size_t comment_bytes = sizeof(targa_metadata::comments[0]) - 1;
constexpr std::size_t comment_lines = 4;
constexpr std::size_t software_bytes = sizeof(targa_metadata::software_id) - 1;

// Null, or why the text does not fit its field: the message is kept in
// `room` for the caller to print.
const char* too_long(const char* option, const char* text, std::size_t limit, std::string& room) {
  const std::size_t length = std::strlen(text);
  if (length <= limit) return nullptr;
  room = std::string(option) + " takes at most " + std::to_string(limit) + " bytes; this one has " +
         std::to_string(length);
  return room.c_str();
}

// The message of the last refused text.
std::string text_refusal;

// One option: its name, its value's form (null for a flag), its help, and
// what it sets. apply returns null, or why the value is a usage error. A
// new option is one more row.
struct OptionRow {
  const char* name;
  const char* value;
  const char* help;
  const char* (*apply)(Settings& settings, const char* value);
};

const OptionRow option_rows[] = {
    {"--rle", nullptr, "write run-length packets (raw pixels without it); Targa output only",
     [](Settings& s, const char*) -> const char* {
       s.run_length = true;
       return nullptr;
     }},
    {"--origin", "top|bottom", "the corner the Targa file's rows start from, at the left (bottom by default)",
     [](Settings& s, const char* v) -> const char* {
       s.origin_given = true;
       if (std::strcmp(v, "top") == 0) {
         s.origin = targa::Origin::top_left;
       } else if (std::strcmp(v, "bottom") == 0) {
         s.origin = targa::Origin::bottom_left;
       } else {
         return "--origin takes top or bottom";
       }
       return nullptr;
     }},
    {"--kind", "rgba|rgb|grey|grey-alpha",
     "the picture's kind written (by default the input's: grey where it is grey, alpha where it has alpha)",
     [](Settings& s, const char* v) -> const char* {
       const struct {
         const char* name;
         Kind kind;
       } kinds[] = {{"rgba", Kind::rgba}, {"rgb", Kind::rgb}, {"grey", Kind::grey}, {"grey-alpha", Kind::grey_alpha}};
       for (const auto& k : kinds) {
         if (std::strcmp(v, k.name) == 0) {
           s.kind = k.kind;
           return nullptr;
         }
       }
       return "--kind takes rgba, rgb, grey or grey-alpha";
     }},
    {"--to", "tga|png", "the output's format, whatever OUT is named",
     [](Settings& s, const char* v) -> const char* {
       if (std::strcmp(v, "tga") == 0) {
         s.to = To::targa;
       } else if (std::strcmp(v, "png") == 0) {
         s.to = To::png;
       } else {
         return "--to takes tga or png";
       }
       return nullptr;
     }},
    {"--max-pixels", "N", "refuse an input of more than N pixels (by default 268435456, 2^28: 16384 x 16384)",
     [](Settings& s, const char* v) -> const char* {
       return tools::parse_count(v, s.max_pixels) ? nullptr : "--max-pixels needs a whole number of pixels, 1 or more";
     }},
    {"--alpha", "file|stored|zero-is-opaque",
     "what counts as a Targa input's alpha: as the file says (the default), the stored bytes whatever the file "
     "says, or those bytes with alpha 0 everywhere read as opaque",
     [](Settings& s, const char* v) -> const char* {
       const struct {
         const char* name;
         targa::AlphaRule rule;
       } rules[] = {{"file", targa::AlphaRule::file},
                    {"stored", targa::AlphaRule::stored},
                    {"zero-is-opaque", targa::AlphaRule::zero_is_opaque}};
       for (const auto& r : rules) {
         if (std::strcmp(v, r.name) == 0) {
           s.alpha_rule = r.rule;
           return nullptr;
         }
       }
       return "--alpha takes file, stored or zero-is-opaque";
     }},
    {"--author", "TEXT", "the author written in the Targa file's extension area (at most 40 bytes)",
     [](Settings& s, const char* v) -> const char* {
       s.author = v;
       return too_long("--author", v, author_bytes, text_refusal);
     }},
    {"--comment", "TEXT", "a comment line for the extension area (at most 80 bytes; up to four, one line each)",
     [](Settings& s, const char* v) -> const char* {
       if (s.comments.size() == comment_lines) return "--comment is given more than four times";
       if (std::strpbrk(v, "\r\n") != nullptr) return "--comment takes one line: a newline cannot be written";
       s.comments.emplace_back(v);
       return too_long("--comment", v, comment_bytes, text_refusal);
     }},
    {"--software", "TEXT", "the software ID written in the extension area (at most 40 bytes)",
     [](Settings& s, const char* v) -> const char* {
       s.software = v;
       return too_long("--software", v, software_bytes, text_refusal);
     }},
    {"--keep-metadata", nullptr,
     "write again what a Targa input's trailer holds: its fields, image ID, postage stamp, developer fields and "
     "colour-correction table (options given beside it win)",
     [](Settings& s, const char*) -> const char* {
       s.keep_metadata = true;
       return nullptr;
     }},
};

std::string usage_text() {
  std::string text =
      "usage: tgaconvert IN OUT [options]\n"
      "Writes OUT, a Targa file or a PNG, from IN, a Targa file, a PNG, a JPEG, a BMP,\n"
      "a GIF (its first frame), a PNM or a PSD (its merged picture).\n"
      "IN's format is found from its bytes; OUT's from --to, or else from its name:\n"
      ".png is a PNG, .tga a Targa file. - is standard input for IN, and standard\n"
      "output for OUT, where it is a Targa file unless --to png says otherwise.\n";
  for (const OptionRow& row : option_rows) {
    std::string left = std::string("  ") + row.name + (row.value != nullptr ? std::string(" ") + row.value : "");
    text += left;
    if (left.size() < 32) {
      text.append(32 - left.size(), ' ');
    } else {
      text += "\n" + std::string(32, ' ');
    }
    text += row.help;
    text += '\n';
  }
  text +=
      "  --help                        print this and exit\n"
      "  --version                     print tgaconvert's version, the library's, and exit\n"
      "Exit status: 0 done, 1 when IN cannot be read or OUT cannot be written, 2 on a usage error.\n";
  return text;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "tgaconvert: %s\n%s", message.c_str(), usage_text().c_str());
  return status_usage;
}

bool fail_input(const tools::Input& input, const std::string& why) {
  std::fprintf(stderr, "tgaconvert: %s: %s\n", printable_name(input.name()).c_str(), why.c_str());
  return false;
}

bool fail_output(const std::string& name, const std::string& why) {
  std::fprintf(stderr, "tgaconvert: %s cannot be written: %s\n", printable_name(name).c_str(), why.c_str());
  return false;
}

void note(const tools::Input& input, const std::string& what) {
  std::fprintf(stderr, "tgaconvert: %s: %s\n", printable_name(input.name()).c_str(), what.c_str());
}

bool has_alpha(PixelFormat format) {
  switch (format) {
    case PixelFormat::grey_alpha:
    case PixelFormat::rgba:
    case PixelFormat::bgra:
    case PixelFormat::rgba_premultiplied:
    case PixelFormat::bgra_premultiplied:
    case PixelFormat::grey_alpha_premultiplied: return true;
    default: return false;
  }
}

// The format a picture is written in: the kind asked for, or the input's
// own (grey or colour, with alpha or without); premultiplied where the
// input is and the output keeps it.
PixelFormat format_of(Kind kind, bool grey, bool alpha, bool premultiplied) {
  if (kind == Kind::own) kind = grey ? (alpha ? Kind::grey_alpha : Kind::grey) : (alpha ? Kind::rgba : Kind::rgb);
  switch (kind) {
    case Kind::grey: return PixelFormat::grey;
    case Kind::grey_alpha: return premultiplied ? PixelFormat::grey_alpha_premultiplied : PixelFormat::grey_alpha;
    case Kind::rgb: return PixelFormat::rgb;
    case Kind::rgba:
    case Kind::own: break;
  }
  return premultiplied ? PixelFormat::rgba_premultiplied : PixelFormat::rgba;
}

std::size_t row_bytes(int width, PixelFormat format) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(targa::bytes_per_pixel(format));
}

// Rows that fit in 1 MiB, at least one: the band that goes through at a time.
int band_rows(int width, PixelFormat format, int height) {
  const std::size_t row = std::max<std::size_t>(row_bytes(width, format), 1);
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(height),
                                                std::max<std::size_t>(1, (std::size_t{1} << 20) / row)));
}

// A whole picture in memory, top row first, rows without padding.
struct Picture {
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::rgba;
  std::unique_ptr<std::uint8_t[]> pixels;

  std::size_t stride() const { return row_bytes(width, format); }
  std::size_t size() const { return stride() * static_cast<std::size_t>(height); }
  const std::uint8_t* row(int y) const { return pixels.get() + stride() * static_cast<std::size_t>(y); }
  bool allocate() {
    pixels.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(size(), 1)]);
    return pixels != nullptr;
  }
};

// What a Targa input's trailer held, to be written again: its fields, the
// image ID, the postage stamp, the developer fields' bytes and the
// colour-correction table's.
struct Kept {
  targa::Metadata metadata;  // the image ID among them, written whole from here
  Picture stamp;
  std::vector<targa_developer_entry> entries;
  std::vector<std::vector<std::uint8_t>> fields;
  std::vector<std::uint8_t> colour_correction;
};

// Reads what the trailer holds; a part that cannot be had is left out with
// a note on standard error, as the file's image is written all the same.
void keep_metadata(const tools::Input& input, targa::Decoder& decoder, Kept& kept) {
  if (decoder.metadata(kept.metadata) != Result::ok) return;
  targa_metadata& m = kept.metadata;
  // The decoder takes values that the encoder refuses, as a file can hold
  // them: such a field is written as "none", so that the rest is kept.
  const bool dated = (m.month | m.day | m.year | m.hour | m.minute | m.second) != 0;
  if (dated && (m.month < 1 || m.month > 12 || m.day < 1 || m.day > 31 || m.hour > 23 || m.minute > 59 ||
                m.second > 59)) {
    note(input, "its date and time are out of range and are not kept");
    m.month = m.day = m.year = m.hour = m.minute = m.second = 0;
  }
  if (m.job_minutes > 59 || m.job_seconds > 59) {
    note(input, "its job time is out of range and is not kept");
    m.job_hours = m.job_minutes = m.job_seconds = 0;
  }
  if (m.gamma_denominator != 0 ? m.gamma_numerator > 10u * m.gamma_denominator : m.gamma_numerator != 0) {
    note(input, "its gamma of " + std::to_string(m.gamma_numerator) + "/" + std::to_string(m.gamma_denominator) +
                    " is outside 0.0 to 10.0 and is not kept");
    m.gamma_numerator = m.gamma_denominator = 0;
  }
  if (m.aspect_denominator == 0 && m.aspect_numerator != 0) {
    note(input, "its aspect ratio has a height of 0 and is not kept");
    m.aspect_numerator = 0;
  }
  std::size_t count = 0;
  if (m.developer_entries > 0 && decoder.developer_directory(nullptr, 0, count) == Result::ok && count > 0) {
    std::vector<targa_developer_entry> entries(count);
    if (decoder.developer_directory(entries.data(), entries.size(), count) == Result::ok) {
      entries.resize(std::min(count, entries.size()));
      for (const targa_developer_entry& entry : entries) {
        // Its last byte first: a field that claims 4 GiB past the file's end
        // is found out before memory is had for it.
        std::uint8_t last = 0;
        const std::uint64_t last_at = std::uint64_t{entry.offset} + entry.size - 1;
        std::vector<std::uint8_t> bytes;
        if (entry.size != 0 && decoder.read_bytes(last_at, &last, 1) == Result::ok) bytes.resize(entry.size);
        if (bytes.size() != entry.size || decoder.read_bytes(entry.offset, bytes.data(), bytes.size()) != Result::ok) {
          note(input, "its developer field of tag " + std::to_string(entry.tag) +
                          " lies outside the file and is not kept");
          continue;
        }
        kept.entries.push_back(entry);
        kept.fields.push_back(std::move(bytes));
      }
    }
  }
  if (m.has_colour_correction_table) {
    kept.colour_correction.resize(2048);
    if (decoder.read_bytes(m.colour_correction_offset, kept.colour_correction.data(), 2048) != Result::ok) {
      kept.colour_correction.clear();
    }
  }
}

// The postage stamp, decoded in the picture's format, which the encoder
// stores it in.
void keep_stamp(const tools::Input& input, targa::Decoder& decoder, const targa::Info& info, PixelFormat format,
                Kept& kept) {
  if (!info.has_postage_stamp) return;
  Picture& stamp = kept.stamp;
  stamp.width = info.stamp_width;
  stamp.height = info.stamp_height;
  stamp.format = format;
  if (!stamp.allocate()) {
    note(input, "its postage stamp is not kept: its pixels cannot be allocated");
  } else if (decoder.decode_stamp(format, stamp.pixels.get(), stamp.size()) != Result::ok) {
    note(input, std::string("its postage stamp is not kept: ") + decoder.reason());
    stamp.pixels.reset();
  }
}

void copy_text(char* field, std::size_t room, const char* text) { std::snprintf(field, room, "%s", text); }

// The encoder for OUT, its options, its trailer (`kept` is what a Targa
// input's trailer held, with --keep-metadata; the texts given on the
// command line take the place of its fields), started for the picture.
Result start_encoder(targa::Encoder& encoder, const char* out, const Settings& settings, const Kept* kept, int width,
                     int height, PixelFormat format) {
  Result result = std::strcmp(out, "-") == 0 ? encoder.set_fd(STDOUT_FILENO) : encoder.set_file(out);
  if (result == Result::ok) result = encoder.set_run_length(settings.run_length);
  if (result == Result::ok) result = encoder.set_origin(settings.origin);
  targa::Metadata metadata;
  if (kept != nullptr) metadata = kept->metadata;
  if (settings.author != nullptr) copy_text(metadata.author, sizeof metadata.author, settings.author);
  if (!settings.comments.empty()) {
    for (std::size_t i = 0; i < comment_lines; ++i) {
      copy_text(metadata.comments[i], sizeof metadata.comments[i],
                i < settings.comments.size() ? settings.comments[i].c_str() : "");
    }
  }
  if (settings.software != nullptr) {
    copy_text(metadata.software_id, sizeof metadata.software_id, settings.software);
    // A version belongs to the software it was kept with.
    metadata.software_version = 0;
    metadata.software_version_letter = ' ';
  }
  if (result == Result::ok) result = encoder.set_metadata(metadata);
  if (kept != nullptr) {
    if (result == Result::ok && kept->stamp.pixels) {
      result = encoder.set_stamp(kept->stamp.width, kept->stamp.height, kept->stamp.format, kept->stamp.pixels.get());
    }
    std::vector<targa_developer_field> fields;
    for (std::size_t i = 0; i < kept->fields.size(); ++i) {
      const auto size = static_cast<std::uint32_t>(kept->fields[i].size());
      fields.push_back({kept->entries[i].tag, kept->fields[i].data(), size});
    }
    if (result == Result::ok && !fields.empty()) result = encoder.set_developer_fields(fields.data(), fields.size());
    if (result == Result::ok && kept->colour_correction.size() == 2048) {
      result = encoder.set_colour_correction(kept->colour_correction.data());
    }
  }
  if (result == Result::ok) result = encoder.start(width, height, format);
  return result;
}

// Writes a whole picture's rows in the order the file stores them: all at
// once for a top-left origin, a row at a time up the picture for a
// bottom-left one.
Result write_picture(targa::Encoder& encoder, const Picture& picture, targa::Origin origin) {
  if (origin == targa::Origin::top_left) {
    return encoder.write_rows(picture.pixels.get(), picture.stride(), picture.height);
  }
  Result result = Result::ok;
  for (int y = picture.height - 1; y >= 0 && result == Result::ok; --y) {
    result = encoder.write_rows(picture.row(y), 0, 1);
  }
  return result;
}

// A band of rows on its way from the decoder to the encoder, in the order
// the file stores them: decoded in one format, and converted to the one
// written where the two differ.
struct Band {
  int width = 0;
  PixelFormat format = PixelFormat::rgba;
  int rows_at_most = 0;
  std::size_t stride = 0;
  std::unique_ptr<std::uint8_t[]> rows;
  PixelFormat written = PixelFormat::rgba;
  std::unique_ptr<std::uint8_t[]> converted;
  int first = 0;
  int count = 0;

  void allocate(int picture_width, PixelFormat decoded, int height) {
    width = picture_width;
    format = decoded;
    rows_at_most = band_rows(width, format, height);
    stride = row_bytes(width, format);
    rows.reset(new (std::nothrow) std::uint8_t[stride * static_cast<std::size_t>(rows_at_most)]);
  }
  // The next band; `count` is 0 once every row is out.
  bool next(targa::Decoder& decoder) {
    return decoder.decode_rows(format, rows.get(), stride, rows_at_most, first, count) == Result::ok;
  }
  // Where the rows are written in another format: a band's room for them.
  bool convert_to(PixelFormat to) {
    written = to;
    if (to == format) return true;
    converted.reset(new (std::nothrow) std::uint8_t[row_bytes(width, to) * static_cast<std::size_t>(rows_at_most)]);
    return converted != nullptr;
  }
  // The band's rows in the format written, at `out_stride`: the decoded
  // ones, or those converted from them; null when the conversion fails
  // (`result` says why).
  const std::uint8_t* output(std::size_t& out_stride, Result& result) const {
    out_stride = stride;
    result = Result::ok;
    if (written == format) return rows.get();
    out_stride = row_bytes(width, written);
    result = targa::convert_rows(format, rows.get(), stride, written, converted.get(), out_stride, width, count);
    return result == Result::ok ? converted.get() : nullptr;
  }
  Result write(targa::Encoder& encoder) const {
    std::size_t out_stride = 0;
    Result result = Result::ok;
    const std::uint8_t* out = output(out_stride, result);
    return out != nullptr ? encoder.write_rows(out, out_stride, count) : result;
  }
};

// A Targa input's rows to a PNG, top row first: as the decoder gives them
// from a file stored top first, and through a RowSpool from one stored
// bottom first.
bool write_png(tools::Input& input, targa::Decoder& decoder, Band& band, int height, bool stored_top_first,
               const char* out, const std::string& out_name) {
  tools::PngWriter png;
  if (!png.start(out, band.width, height, targa::c_format(band.written))) return fail_output(out_name, png.reason());
  const std::size_t row = row_bytes(band.width, band.written);
  tools::RowSpool spool;
  if (!stored_top_first && !spool.open(row, height)) return fail_input(input, spool.reason());
  while (band.count > 0) {
    std::size_t stride = 0;
    Result converted = Result::ok;
    const std::uint8_t* rows = band.output(stride, converted);
    if (rows == nullptr) return fail_input(input, "its rows cannot be converted");
    if (stored_top_first ? !png.write_rows(rows, stride, band.count) : !spool.append(rows, stride, band.count)) {
      return stored_top_first ? fail_output(out_name, png.reason()) : fail_input(input, spool.reason());
    }
    if (!band.next(decoder)) return fail_input(input, decoder.reason());
  }
  if (!stored_top_first) {
    std::vector<std::uint8_t> rows(row * static_cast<std::size_t>(band.rows_at_most));
    for (;;) {
      const int count = spool.take_last(rows.data(), row, band.rows_at_most);
      if (count < 0) return fail_input(input, spool.reason());
      if (count == 0) break;
      if (!png.write_rows(rows.data(), row, count)) return fail_output(out_name, png.reason());
    }
  }
  return png.finish() || fail_output(out_name, png.reason());
}

// A Targa input through the decoder: OUT written from it, a Targa file
// through the encoder or a PNG.
bool convert_targa(tools::Input& input, tools::FileKind kind, const Settings& settings, To to, const char* out,
                   const std::string& out_name) {
  targa::Decoder decoder;
  targa::Info info;
  Result result = input.give_to(decoder);
  if (result == Result::ok) result = decoder.set_max_pixels(settings.max_pixels);
  if (result == Result::ok) result = decoder.set_alpha_rule(settings.alpha_rule);
  if (result == Result::ok) result = decoder.info(info);
  if (result != Result::ok) {
    // A file that the decoder refuses and that looks like another format
    // is named by that format; Targa has no signature of its own.
    const char* other = tools::file_kind_words(kind);
    if (other != nullptr && (result == Result::bad_data || result == Result::unsupported)) {
      return fail_input(input, std::string("not a Targa file: it starts like ") + other);
    }
    return fail_input(input, decoder.reason());
  }
  const PixelFormat own = info.pixel_format();
  const bool grey = own == PixelFormat::grey || own == PixelFormat::grey_alpha ||
                    own == PixelFormat::grey_alpha_premultiplied;
  const bool premultiplied = info.alpha == TARGA_ALPHA_PREMULTIPLIED && to == To::targa;
  PixelFormat format = format_of(settings.kind, grey, info.alpha != TARGA_ALPHA_NONE, premultiplied);

  Kept kept;
  if (settings.keep_metadata) keep_metadata(input, decoder, kept);

  // Rows go straight from the decoder to the encoder, a band at a time,
  // where the input stores them in the order the output does, and to a PNG
  // a band at a time whatever the order; otherwise the whole picture is
  // decoded first.
  const bool top_first_out = settings.origin == targa::Origin::top_left;
  const bool streamed = to == To::png || (info.top_to_bottom != 0) == top_first_out;
  Picture picture;
  Band band;
  if (streamed) {
    band.allocate(info.width, format, info.height);
    if (!band.rows) return fail_input(input, "a band of its rows cannot be allocated");
    if (!band.next(decoder)) return fail_input(input, decoder.reason());
  } else {
    picture.width = info.width;
    picture.height = info.height;
    picture.format = format;
    if (!picture.allocate()) return fail_input(input, "its pixels cannot be allocated");
    if (decoder.decode(format, picture.pixels.get(), picture.size()) != Result::ok) {
      return fail_input(input, decoder.reason());
    }
  }
  // The decode has judged the alpha: a picture in its own kind whose alpha
  // zero-is-opaque found 0 everywhere has none.
  if (decoder.info(info) != Result::ok) return fail_input(input, decoder.reason());
  PixelFormat written = format;
  if (settings.kind == Kind::own && info.alpha == TARGA_ALPHA_NONE && has_alpha(format)) {
    written = format == PixelFormat::grey_alpha ? PixelFormat::grey : PixelFormat::rgb;
    if (!streamed) {
      picture.format = tools::drop_alpha(picture.format, picture.pixels.get(), picture.width, picture.height);
    }
  }
  if (streamed && !band.convert_to(written)) return fail_input(input, "a band of its rows cannot be allocated");
  if (to == To::png) return write_png(input, decoder, band, info.height, info.top_to_bottom != 0, out, out_name);

  if (settings.keep_metadata) keep_stamp(input, decoder, info, written, kept);
  targa::Encoder encoder;
  if (start_encoder(encoder, out, settings, settings.keep_metadata ? &kept : nullptr, info.width, info.height,
                    written) != Result::ok) {
    return fail_output(out_name, encoder.reason());
  }
  if (streamed) {
    while (band.count > 0) {
      if (band.write(encoder) != Result::ok) return fail_output(out_name, encoder.reason());
      if (!band.next(decoder)) return fail_input(input, decoder.reason());
    }
  } else if (write_picture(encoder, picture, settings.origin) != Result::ok) {
    return fail_output(out_name, encoder.reason());
  }
  return encoder.finish() == Result::ok || fail_output(out_name, encoder.reason());
}

// Rows of another format's picture on their way to OUT, a band at a time:
// read in the picture's own format and converted, where the two differ, by
// the library's pixel table.
struct OtherBand {
  tools::PictureReader& reader;
  PixelFormat own;
  PixelFormat written;
  int rows_at_most = 0;
  std::size_t stride = 0;
  std::size_t out_stride = 0;
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> converted;

  OtherBand(tools::PictureReader& picture, PixelFormat format)
      : reader(picture), own(static_cast<PixelFormat>(picture.format())), written(format) {}
  bool allocate() {
    rows_at_most = band_rows(reader.width(), own, reader.height());
    stride = row_bytes(reader.width(), own);
    out_stride = row_bytes(reader.width(), written);
    try {
      rows.resize(stride * static_cast<std::size_t>(rows_at_most));
      if (written != own) converted.resize(out_stride * static_cast<std::size_t>(rows_at_most));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // The next rows in the format written, or null with `count` 0 once all
  // are out, or null with `count` -1 on a failure (the reader's reason, or
  // a conversion's).
  const std::uint8_t* next(int& count) {
    count = reader.read_rows(rows.data(), stride, rows_at_most);
    if (count <= 0) return nullptr;
    if (written == own) return rows.data();
    if (targa::convert_rows(own, rows.data(), stride, written, converted.data(), out_stride, reader.width(), count) !=
        Result::ok) {
      count = -1;
      return nullptr;
    }
    return converted.data();
  }
};

// A PNG, JPEG, BMP, GIF, PNM or PSD input: OUT written from its picture's
// rows. They come top row first: they go straight to a PNG or to a Targa
// file stored top first, and through a RowSpool to one stored bottom first.
bool convert_other(tools::Input& input, tools::FileKind kind, const Settings& settings, To to, const char* out,
                   const std::string& out_name) {
  std::string why;
  const std::unique_ptr<tools::PictureReader> reader = tools::open_picture(input, kind, settings.max_pixels, why);
  if (reader == nullptr) return fail_input(input, why);
  if (settings.keep_metadata) note(input, "not a Targa file: it has no trailer to keep");
  const auto own = static_cast<PixelFormat>(reader->format());
  const bool grey = own == PixelFormat::grey || own == PixelFormat::grey_alpha;
  const PixelFormat format = format_of(settings.kind, grey, has_alpha(own), false);
  const int width = reader->width();
  const int height = reader->height();
  if (to == To::targa && (width > 65535 || height > 65535)) {
    return fail_input(input, std::to_string(width) + " x " + std::to_string(height) +
                                 " is larger than a Targa file's 65535 x 65535");
  }
  OtherBand band(*reader, format);
  if (!band.allocate()) return fail_input(input, "a band of its rows cannot be allocated");
  const auto failed_read = [&](int count) {
    return fail_input(input,
                      count < 0 && !reader->reason().empty() ? reader->reason() : "its rows cannot be converted");
  };
  int count = 0;
  if (to == To::png) {
    tools::PngWriter png;
    if (!png.start(out, width, height, targa::c_format(format))) return fail_output(out_name, png.reason());
    while (const std::uint8_t* rows = band.next(count)) {
      if (!png.write_rows(rows, band.out_stride, count)) return fail_output(out_name, png.reason());
    }
    if (count < 0) return failed_read(count);
    return png.finish() || fail_output(out_name, png.reason());
  }
  targa::Encoder encoder;
  if (start_encoder(encoder, out, settings, nullptr, width, height, format) != Result::ok) {
    return fail_output(out_name, encoder.reason());
  }
  if (settings.origin == targa::Origin::top_left) {
    while (const std::uint8_t* rows = band.next(count)) {
      if (encoder.write_rows(rows, band.out_stride, count) != Result::ok) {
        return fail_output(out_name, encoder.reason());
      }
    }
    if (count < 0) return failed_read(count);
  } else {
    tools::RowSpool spool;
    if (!spool.open(band.out_stride, height)) return fail_input(input, spool.reason());
    while (const std::uint8_t* rows = band.next(count)) {
      if (!spool.append(rows, band.out_stride, count)) return fail_input(input, spool.reason());
    }
    if (count < 0) return failed_read(count);
    std::vector<std::uint8_t>& bottom_first = band.rows;  // the band's room, no longer read into
    bottom_first.resize(band.out_stride * static_cast<std::size_t>(band.rows_at_most));
    while ((count = spool.take_last(bottom_first.data(), band.out_stride, band.rows_at_most)) > 0) {
      if (encoder.write_rows(bottom_first.data(), band.out_stride, count) != Result::ok) {
        return fail_output(out_name, encoder.reason());
      }
    }
    if (count < 0) return fail_input(input, spool.reason());
  }
  return encoder.finish() == Result::ok || fail_output(out_name, encoder.reason());
}

bool ends_with(const std::string& text, const char* end) {
  const std::size_t n = std::strlen(end);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

// The other formats that tgaconvert reads; every other input is tried as
// Targa.
bool read_as_picture(tools::FileKind kind) {
  switch (kind) {
    case tools::FileKind::png:
    case tools::FileKind::jpeg:
    case tools::FileKind::bmp:
    case tools::FileKind::gif:
    case tools::FileKind::pnm:
    case tools::FileKind::psd: return true;
    default: return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::vector<const char*> names;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (options_end || argument[0] != '-' || std::strcmp(argument, "-") == 0) {
      names.push_back(argument);
      continue;
    }
    if (std::strcmp(argument, "--") == 0) {
      options_end = true;
      continue;
    }
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      std::fputs(usage_text().c_str(), stdout);
      return std::fflush(stdout) == 0 ? status_ok : status_failed;
    }
    if (std::strcmp(argument, "--version") == 0) {
      std::printf("tgaconvert %s\n", targa_version_string());
      return std::fflush(stdout) == 0 ? status_ok : status_failed;
    }
    const OptionRow* found = nullptr;
    const char* value = nullptr;
    for (const OptionRow& row : option_rows) {
      const std::size_t n = std::strlen(row.name);
      if (std::strncmp(argument, row.name, n) != 0) continue;
      if (argument[n] == '\0') {
        found = &row;
      } else if (argument[n] == '=' && row.value != nullptr) {
        found = &row;
        value = argument + n + 1;
      }
    }
    if (found == nullptr) return usage_error("unknown option " + printable_name(argument));
    if (found->value != nullptr && value == nullptr) {
      if (i + 1 >= argc) return usage_error(std::string(found->name) + " needs " + found->value);
      value = argv[++i];
    }
    if (const char* wrong = found->apply(settings, value)) return usage_error(wrong);
  }
  if (names.size() != 2) return usage_error(names.size() < 2 ? "IN and OUT are both needed" : "more than IN and OUT given");
  const char* in = names[0];
  const char* out = names[1];
  const bool to_standard_output = std::strcmp(out, "-") == 0;
  To to = settings.to;
  if (to == To::by_name) {
    if (to_standard_output || ends_with(out, ".tga")) {
      to = To::targa;
    } else if (ends_with(out, ".png")) {
      to = To::png;
    } else {
      return usage_error("the format of " + printable_name(out) + " is not known from its name: name it .tga or .png, or give --to");
    }
  }
  if (to == To::png) {
    const char* targa_only = settings.run_length      ? "--rle"
                             : settings.origin_given  ? "--origin"
                             : settings.author        ? "--author"
                             : !settings.comments.empty() ? "--comment"
                             : settings.software      ? "--software"
                             : settings.keep_metadata ? "--keep-metadata"
                                                      : nullptr;
    if (targa_only != nullptr) return usage_error(std::string(targa_only) + " is for Targa output only");
  }

  tools::Input input;
  // The first bytes say which reader the input goes to.
  if (!input.open(in) || !input.read_head()) {
    if (input.error_number() != 0) {
      fail_input(input, std::string("cannot be opened: ") + std::strerror(input.error_number()));
    } else {
      fail_input(input, std::string("cannot be read: ") + std::strerror(input.read_error()));
    }
    return status_failed;
  }
  const tools::FileKind kind = tools::sniff(input.head().data(), input.head().size());
  // A PNG to standard output goes through its name, as any path does.
  const char* path = to_standard_output && to == To::png ? "/dev/stdout" : out;
  const std::string name = to_standard_output ? "stdout" : out;
  const bool written = read_as_picture(kind) ? convert_other(input, kind, settings, to, path, name)
                                         : convert_targa(input, kind, settings, to, path, name);
  return written ? status_ok : status_failed;
}
