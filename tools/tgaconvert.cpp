// tgaconvert: writes a Targa file or a PNG from a Targa file, a PNG, a JPEG
// or a BMP.
//
//   tgaconvert IN OUT [--rle] [--origin top|bottom] [--kind K] [--to tga|png] [--max-pixels N]
//              [--alpha RULE] [--author TEXT] [--comment TEXT]... [--software TEXT] [--keep-metadata]
//
// The input's kind comes from its bytes: a PNG, JPEG or BMP signature sends
// it to stb_image, another format's signature refuses it, and anything else
// goes to targa::read. The output's kind comes from --to, or else from
// OUT's name: .png is a PNG, .tga (or "-", standard output) a Targa file.
//
// The picture keeps its own kind unless --kind says another: grey stays
// grey, and alpha stays where the input has alpha (as --alpha's rule reads
// a Targa input's), premultiplied alpha staying premultiplied in a Targa
// file and made straight in a PNG, whose alpha is straight by definition.
// Grey from colour is ITU-R 601-2 luma, as Pillow's "L" makes it.
//
// A Targa file written gets the extension-area texts --author, --comment
// and --software give; with --keep-metadata, everything a Targa input's
// trailer held as well, the postage stamp converted as the image is.
//
// The output is whole or absent: targa::write and targa::OutputFile write
// a temporary file beside OUT and rename it into place only once all of it
// is written; a device, a FIFO or a pipe (standard output among them) is
// written in place.
//
// Exit status: 0 done; 1 an input that could not be read or an output that
// could not be written, with the reason on standard error; 2 a usage error.
//
// It is built against the library's installed headers alone.
#include <fcntl.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <targa/file.h>
#include <targa/header.h>
#include <targa/read.h>
#include <targa/version.h>
#include <targa/writer.h>

#include "common.h"
#include "signature.h"

namespace {

using tools::printable_name;

constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

// Channels of a picture, 8 bits each, as PNG and the writer both hold them.
enum class Kind : int {
  own = 0,  // the input's
  grey = 1,
  grey_alpha = 2,
  rgb = 3,
  rgba = 4,
};

enum class To { by_name, targa, png };

struct Settings {
  bool run_length = false;
  bool origin_given = false;
  targa::Origin origin = targa::Origin::bottom_left;
  Kind kind = Kind::own;
  To to = To::by_name;
  std::uint64_t max_pixels = targa::ReadOptions::default_max_pixels;
  targa::AlphaRule alpha_rule = targa::AlphaRule::file;
  // The trailer's fields given on the command line, and whether a Targa
  // input's are kept.
  const char* author = nullptr;
  std::vector<std::string> comments;
  const char* software = nullptr;
  bool keep_metadata = false;
};

// Room for a text in its extension-area field, its zero byte not counted.
constexpr std::size_t author_bytes = 40;
constexpr std::size_t comment_bytes = 80;
constexpr std::size_t comment_lines = 4;
constexpr std::size_t software_bytes = 40;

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
      "Writes OUT, a Targa file or a PNG, from IN, a Targa file, a PNG, a JPEG or a BMP.\n"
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

// A picture in 8-bit channels, top row first, rows without padding.
struct Picture {
  int width = 0;
  int height = 0;
  Kind kind = Kind::rgba;  // its channels
  bool premultiplied = false;  // its colours are multiplied by its alpha (a Targa input of attribute type 4)
  std::vector<std::uint8_t> pixels;
};

int channels(Kind kind) { return static_cast<int>(kind); }
bool has_alpha(Kind kind) { return kind == Kind::grey_alpha || kind == Kind::rgba; }
bool is_grey(Kind kind) { return kind == Kind::grey || kind == Kind::grey_alpha; }

// The input's bytes, read once from its start: a PNG, JPEG or BMP to its
// end (at most the 2 GiB stb_image reads), anything else, as a Targa file,
// up to what the image its header announces can need at the most, so that
// an endless input (/dev/zero) or a huge one costs no more than its image.
struct Input {
  std::string name;  // as messages print it
  std::vector<std::uint8_t> bytes;
  tools::FileKind kind = tools::FileKind::unknown;
};

// The most bytes a Targa file whose header is `head` can need: its header,
// image ID and colour map, its pixel data at its largest (a packet of one
// pixel for every pixel) and 1 MiB for a trailer. A file that claims more
// pixels than the limit needs no more than its header to be refused.
std::uint64_t targa_bound(const std::uint8_t* head, std::size_t size, std::uint64_t max_pixels) {
  targa::TargaHeader h;
  if (!targa::TargaHeader::read(head, size, h)) return targa::TargaHeader::size;
  const std::uint64_t start = targa::TargaHeader::size + h.id_length +
                              std::uint64_t{h.colour_map_length} * ((h.colour_map_entry_bits + 7u) / 8u);
  const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
  if (pixels > max_pixels) return start;
  const std::uint64_t pixel_bytes = (h.pixel_depth + 7u) / 8u + (h.run_length_type() ? 1u : 0u);
  return start + pixels * pixel_bytes + (std::uint64_t{1} << 20);
}

// The formats stb_image reads for tgaconvert; every other input is tried
// as Targa.
bool read_by_stb(tools::FileKind kind) {
  return kind == tools::FileKind::png || kind == tools::FileKind::jpeg || kind == tools::FileKind::bmp;
}

bool fail_input(const Input& input, const char* why) {
  std::fprintf(stderr, "tgaconvert: %s: %s\n", printable_name(input.name).c_str(), why);
  return false;
}

bool read_input(const char* argument, Input& input, std::uint64_t max_pixels) {
  const bool standard = std::strcmp(argument, "-") == 0;
  input.name = standard ? "stdin" : argument;
  const int fd = standard ? STDIN_FILENO : ::open(argument, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail_input(input, (std::string("cannot be opened: ") + std::strerror(errno)).c_str());
  }
  // Enough to tell the format by before the bound is known.
  constexpr std::size_t sniffed = 512;
  std::uint64_t bound = sniffed;
  bool bound_known = false;
  int error = 0;
  std::vector<std::uint8_t>& bytes = input.bytes;
  for (;;) {
    if (!bound_known && bytes.size() >= sniffed) {
      input.kind = tools::sniff(bytes.data(), bytes.size());
      bound = read_by_stb(input.kind) ? std::uint64_t{INT_MAX} + 1
                                      : targa_bound(bytes.data(), bytes.size(), max_pixels);
      bound_known = true;
    }
    if (bytes.size() >= bound) break;
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(bound - bytes.size(), 1 << 20));
    const std::size_t at = bytes.size();
    try {
      bytes.resize(at + piece);
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
      break;
    }
    const ssize_t got = ::read(fd, bytes.data() + at, piece);
    if (got < 0 && errno == EINTR) {
      bytes.resize(at);
      continue;
    }
    if (got < 0) error = errno;
    bytes.resize(at + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got <= 0) break;
  }
  if (!standard) ::close(fd);
  if (error != 0) return fail_input(input, (std::string("cannot be read: ") + std::strerror(error)).c_str());
  if (!bound_known) input.kind = tools::sniff(bytes.data(), bytes.size());
  if (read_by_stb(input.kind) && bytes.size() > std::uint64_t{INT_MAX}) {
    return fail_input(input, "is larger than the 2 GiB that stb_image reads");
  }
  return true;
}

// An image the reader gave in its own layout, as a Picture: an indexed
// one through its colour map, alpha kept where the read gave alpha.
bool picture_of(const targa::Image& image, Picture& picture, const char*& why) {
  const bool alpha = image.info().output_alpha != targa::Alpha::none;
  picture.width = image.width();
  picture.height = image.height();
  picture.premultiplied = image.info().output_alpha == targa::Alpha::premultiplied;
  const std::size_t count = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  switch (image.format()) {
    case targa::PixelFormat::grey: picture.kind = Kind::grey; break;
    case targa::PixelFormat::grey_alpha: picture.kind = alpha ? Kind::grey_alpha : Kind::grey; break;
    case targa::PixelFormat::rgb: picture.kind = Kind::rgb; break;
    case targa::PixelFormat::rgba:
    case targa::PixelFormat::indexed: picture.kind = alpha ? Kind::rgba : Kind::rgb; break;
    // The native layout never gives blue first.
    case targa::PixelFormat::bgr:
    case targa::PixelFormat::bgra: why = "the reader gave blue-first pixels"; return false;
  }
  try {
    const int from = targa::bytes_per_pixel(image.format());
    const int to = channels(picture.kind);
    picture.pixels.resize(count * static_cast<std::size_t>(to));
    const std::uint8_t* source = image.pixels();
    std::uint8_t* out = picture.pixels.data();
    for (int y = 0; y < picture.height; ++y) {
      const std::uint8_t* row = source + static_cast<std::size_t>(y) * image.stride();
      for (int x = 0; x < picture.width; ++x, row += from, out += to) {
        const std::uint8_t* colour =
            image.format() == targa::PixelFormat::indexed ? image.colour_map() + 4 * std::size_t{*row} : row;
        std::memcpy(out, colour, static_cast<std::size_t>(to));
      }
    }
  } catch (const std::bad_alloc&) {
    why = "its pixels cannot be allocated";
    return false;
  }
  return true;
}

targa::ReadOptions targa_options(const Settings& settings) {
  targa::ReadOptions options;
  options.layout = targa::Layout::native;
  options.max_pixels = settings.max_pixels;
  options.alpha_rule = settings.alpha_rule;
  return options;
}

// A Targa file through the reader, in its own kind, under the alpha rule
// asked for. A PNG's alpha is straight by definition, so for one the
// colours of a premultiplied file are divided out; a Targa file written
// from it keeps them as stored and says they are premultiplied.
bool decode_targa(const Input& input, const Settings& settings, bool straight_alpha, Picture& picture) {
  targa::Image image;
  targa::ReadOptions options = targa_options(settings);
  if (straight_alpha) options.alpha_form = targa::AlphaForm::straight;
  const targa::Status status = targa::read(input.bytes.data(), input.bytes.size(), image, options);
  if (!status) {
    // A file that the reader refuses and that looks like another format
    // is named by that format; Targa has no signature of its own.
    const char* other = tools::file_kind_words(input.kind);
    if (other != nullptr && (status.result == targa::Result::bad_data || status.result == targa::Result::unsupported)) {
      return fail_input(input, (std::string("not a Targa file: it starts like ") + other).c_str());
    }
    return fail_input(input, status.reason);
  }
  const char* why = nullptr;
  return picture_of(image, picture, why) || fail_input(input, why);
}

// What a Targa input's trailer held, to be written again: the modelled
// fields, the image ID, the postage stamp as a picture, the developer
// fields' bytes and the colour-correction table's.
struct Kept {
  targa::Metadata metadata;  // the image ID among them, written whole from here
  bool has_stamp = false;
  Picture stamp;
  std::vector<std::uint16_t> tags;
  std::vector<std::vector<std::uint8_t>> fields;
  std::vector<std::uint8_t> colour_correction;
};

void note(const Input& input, const std::string& what) {
  std::fprintf(stderr, "tgaconvert: %s: %s\n", printable_name(input.name).c_str(), what.c_str());
}

// The bytes [offset, offset + size) of the input, where it holds them all.
bool bytes_at(const Input& input, std::uint64_t offset, std::uint64_t size, std::vector<std::uint8_t>& out) {
  if (offset > input.bytes.size() || size > input.bytes.size() - offset) return false;
  out.assign(input.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
             input.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
  return true;
}

// Reads what the trailer holds; a part that cannot be had is left out with
// a note on standard error, as the file's image is written all the same.
void keep_metadata(const Input& input, const Settings& settings, Kept& kept) {
  targa::ImageInfo info;
  if (!targa::read_info(input.bytes.data(), input.bytes.size(), info, kept.metadata, targa_options(settings))) return;
  targa::Metadata& m = kept.metadata;
  // The reader takes values that the writer refuses, as a file can hold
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
  if (m.has_postage_stamp) {
    targa::Image stamp;
    const char* why = nullptr;
    const targa::Status status =
        targa::read_postage_stamp(input.bytes.data(), input.bytes.size(), stamp, targa_options(settings));
    if (!status) {
      note(input, std::string("its postage stamp is not kept: ") + status.reason);
    } else if (!picture_of(stamp, kept.stamp, why)) {
      note(input, std::string("its postage stamp is not kept: ") + why);
    } else {
      kept.has_stamp = true;
    }
  }
  if (m.developer_entries > 0) {
    std::vector<targa::DeveloperEntry> entries(static_cast<std::size_t>(m.developer_entries));
    std::size_t count = 0;
    if (targa::read_developer_directory(input.bytes.data(), input.bytes.size(), entries.data(), entries.size(), count)) {
      for (std::size_t i = 0; i < count && i < entries.size(); ++i) {
        std::vector<std::uint8_t> bytes;
        if (!bytes_at(input, entries[i].offset, entries[i].size, bytes)) {
          note(input, "its developer field of tag " + std::to_string(entries[i].tag) +
                          " lies outside the file and is not kept");
          continue;
        }
        kept.tags.push_back(entries[i].tag);
        kept.fields.push_back(std::move(bytes));
      }
    }
  }
  if (m.has_colour_correction_table) (void)bytes_at(input, m.colour_correction_offset, 2048, kept.colour_correction);
}

// A PNG, JPEG or BMP through stb_image, in its own channels. Its size is
// checked against the limit before anything is decoded.
bool decode_other(const Input& input, std::uint64_t max_pixels, Picture& picture) {
  const auto* data = reinterpret_cast<const stbi_uc*>(input.bytes.data());
  const int length = static_cast<int>(input.bytes.size());
  int width = 0;
  int height = 0;
  int comp = 0;
  if (stbi_info_from_memory(data, length, &width, &height, &comp) == 0) {
    // stb_image's info says only that no format took the file; its decoder
    // for the format the signature names says what is wrong with it.
    stbi_uc* decoded = stbi_load_from_memory(data, length, &width, &height, &comp, 0);
    const std::string why = decoded == nullptr ? stbi_failure_reason() : "its size cannot be found";
    stbi_image_free(decoded);
    return fail_input(input, (std::string("cannot be read as ") + tools::file_kind_words(input.kind) + ": " + why).c_str());
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > max_pixels) {
    char why[160];
    std::snprintf(why, sizeof why, "%d x %d is %llu pixels, more than the %llu allowed", width, height,
                  static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(max_pixels));
    return fail_input(input, why);
  }
  if (width > 65535 || height > 65535) {
    char why[160];
    std::snprintf(why, sizeof why, "%d x %d is larger than a Targa file's 65535 x 65535", width, height);
    return fail_input(input, why);
  }
  stbi_uc* decoded = stbi_load_from_memory(data, length, &width, &height, &comp, 0);
  if (decoded == nullptr) {
    return fail_input(input, (std::string("cannot be read as ") + tools::file_kind_words(input.kind) + ": " +
                              stbi_failure_reason())
                                 .c_str());
  }
  picture.width = width;
  picture.height = height;
  picture.kind = static_cast<Kind>(comp);
  try {
    picture.pixels.assign(decoded, decoded + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                                 static_cast<std::size_t>(comp));
  } catch (const std::bad_alloc&) {
    stbi_image_free(decoded);
    return fail_input(input, "its pixels cannot be allocated");
  }
  stbi_image_free(decoded);
  return true;
}

// ITU-R 601-2 luma, rounded, as Pillow's "L" conversion makes it; the
// weights add up to 65536, so grey given as red = green = blue stays as it is.
std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((r * 19595u + g * 38470u + b * 7471u + 0x8000u) >> 16);
}

// The picture in another kind: alpha dropped, or added as 255 (opaque);
// grey made red, green and blue alike, or colour made grey by luma.
Picture converted(const Picture& from, Kind kind) {
  if (kind == from.kind) return from;
  Picture to;
  to.width = from.width;
  to.height = from.height;
  to.kind = kind;
  to.premultiplied = from.premultiplied;
  const std::size_t count = static_cast<std::size_t>(from.width) * static_cast<std::size_t>(from.height);
  const int in = channels(from.kind);
  const int out = channels(kind);
  to.pixels.resize(count * static_cast<std::size_t>(out));
  const std::uint8_t* s = from.pixels.data();
  std::uint8_t* d = to.pixels.data();
  for (std::size_t i = 0; i < count; ++i, s += in, d += out) {
    const bool grey = is_grey(from.kind);
    const std::uint8_t r = s[0];
    const std::uint8_t g = grey ? s[0] : s[1];
    const std::uint8_t b = grey ? s[0] : s[2];
    const std::uint8_t a = has_alpha(from.kind) ? s[in - 1] : 255;
    switch (kind) {
      case Kind::grey: d[0] = grey ? r : luma(r, g, b); break;
      case Kind::grey_alpha:
        d[0] = grey ? r : luma(r, g, b);
        d[1] = a;
        break;
      case Kind::rgb:
        d[0] = r, d[1] = g, d[2] = b;
        break;
      case Kind::rgba:
      case Kind::own:
        d[0] = r, d[1] = g, d[2] = b, d[3] = a;
        break;
    }
  }
  return to;
}

bool fail_output(const std::string& name, const char* why) {
  std::fprintf(stderr, "tgaconvert: %s cannot be written: %s\n", printable_name(name).c_str(), why);
  return false;
}

targa::Pixels pixels_of(const Picture& picture) {
  targa::Pixels pixels(picture.width, picture.height, 8 * channels(picture.kind), picture.pixels.data());
  pixels.kind = is_grey(picture.kind) ? targa::PixelKind::grey : targa::PixelKind::true_colour;
  pixels.rows = targa::RowOrder::top_first;
  return pixels;
}

void copy_text(char* field, std::size_t room, const char* text) { std::snprintf(field, room, "%s", text); }

// `kept` is what a Targa input's trailer held, with --keep-metadata; the
// texts given on the command line take the place of its fields.
bool write_targa(const Picture& picture, const char* path, const std::string& name, const Settings& settings,
                 const Kept* kept) {
  const targa::Pixels pixels = pixels_of(picture);
  targa::WriteOptions options;
  options.run_length = settings.run_length;
  options.origin = settings.origin;
  options.premultiplied = picture.premultiplied;
  targa::Metadata metadata;
  std::vector<targa::DeveloperField> fields;
  targa::Pixels stamp;
  if (kept != nullptr) {
    metadata = kept->metadata;
    if (kept->has_stamp) {
      stamp = pixels_of(kept->stamp);
      options.postage_stamp = &stamp;
    }
    for (std::size_t i = 0; i < kept->fields.size(); ++i) {
      fields.push_back({kept->tags[i], kept->fields[i].data(), static_cast<std::uint32_t>(kept->fields[i].size())});
    }
    options.developer_fields = fields.data();
    options.developer_field_count = static_cast<int>(fields.size());
    if (kept->colour_correction.size() == 2048) options.colour_correction_table = kept->colour_correction.data();
  }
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
  options.metadata = &metadata;
  const targa::Status status = targa::write(path, pixels, options);
  return status.ok() || fail_output(name, status.reason);
}

// The PNG's file and what became of it, for stb_image_write's callback.
struct PngFile {
  targa::OutputFile file;
  targa::Status status;
  bool failed = false;
};

void write_to_file(void* context, void* data, int size) {
  auto* png = static_cast<PngFile*>(context);
  if (size <= 0 || png->failed) return;
  if (!png->file.write(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size), png->status)) {
    png->failed = true;
  }
}

bool write_png(const Picture& picture, const char* path, const std::string& name) {
  const int n = channels(picture.kind);
  const std::uint64_t filtered = tools::png_filtered_bytes(picture.width, picture.height, n);
  if (filtered > tools::png_largest_filtered()) {
    char why[200];
    std::snprintf(why, sizeof why,
                  "a PNG of %d x %d pixels in %d channel%s has %llu bytes of filtered rows, more than the %llu that "
                  "stb_image_write can encode",
                  picture.width, picture.height, n, n == 1 ? "" : "s", static_cast<unsigned long long>(filtered),
                  static_cast<unsigned long long>(tools::png_largest_filtered()));
    return fail_output(name, why);
  }
  PngFile png;
  const bool created = png.file.open(path, png.status);
  const bool encoded = created && stbi_write_png_to_func(write_to_file, &png, picture.width, picture.height, n,
                                                         picture.pixels.data(), picture.width * n) != 0;
  if (created && !encoded) png.file.abandon("encoding", 0, png.status);
  if (!encoded || !png.file.commit(png.status)) {
    return fail_output(name, png.file.error_number() != 0 ? std::strerror(png.file.error_number())
                                                          : (created ? "the PNG encoder failed" : png.status.reason));
  }
  return true;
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
      std::printf("tgaconvert %s\n", targa::version());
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

  Input input;
  if (!read_input(in, input, settings.max_pixels)) return status_failed;
  Picture picture;
  if (read_by_stb(input.kind)) {
    if (!decode_other(input, settings.max_pixels, picture)) return status_failed;
  } else if (!decode_targa(input, settings, to == To::png, picture)) {
    return status_failed;
  }
  Kept kept;
  const bool keep = settings.keep_metadata && !read_by_stb(input.kind);
  if (settings.keep_metadata && !keep) note(input, "not a Targa file: it has no trailer to keep");
  if (keep) keep_metadata(input, settings, kept);
  input.bytes = {};
  if (settings.kind != Kind::own) {
    try {
      picture = converted(picture, settings.kind);
      if (kept.has_stamp) kept.stamp = converted(kept.stamp, settings.kind);
    } catch (const std::bad_alloc&) {
      fail_input(input, "its converted pixels cannot be allocated");
      return status_failed;
    }
  }
  const char* path = to_standard_output ? "/dev/stdout" : out;
  const std::string name = to_standard_output ? "stdout" : out;
  // The writer takes a stamp of the image's own kind: one whose alpha the
  // read judged otherwise than the image's goes through the same
  // conversion to it.
  if (kept.has_stamp && kept.stamp.kind != picture.kind) kept.stamp = converted(kept.stamp, picture.kind);
  const bool written = to == To::png ? write_png(picture, path, name)
                                     : write_targa(picture, path, name, settings, keep ? &kept : nullptr);
  return written ? status_ok : status_failed;
}
