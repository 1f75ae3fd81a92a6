// tgaconvert: writes Targa files or PNGs from Targa files, PNGs, JPEGs,
// BMPs, GIFs, PNMs and PSDs.
//
//   tgaconvert [options] IN OUT
//   tgaconvert [options] -o DIR FILE...
//
// The first form writes OUT from IN; the second writes DIR/NAME.tga (or
// DIR/NAME.png with --to png) for each FILE, NAME being FILE's name
// without its folder and extension, and makes DIR when it is missing. An
// output that is there already is kept, and named, unless -y is given.
// With -j N, N files are converted at once (the machine's cores by
// default): each file is converted alone, so the files written are the
// same byte for byte whatever N is, and the messages of each file are
// printed in the order the files were given. On a terminal a progress line
// on standard error says how many files are done and which one is under
// way; after more than one file a summary line says how many were
// converted, skipped and failed.
//
// The input's kind comes from its first bytes: the signature of a format
// the codecs read (codecs/picture.h) sends it to their reader, another
// format's signature refuses it, and anything else goes to the library's
// decoder. The output's kind comes
// from --to, or else from OUT's name: .png is a PNG, .tga (or "-",
// standard output) a Targa file.
//
// A Targa input written as a Targa file keeps what it had unless an option
// says otherwise: raw or run-length, its kind and depth (a colour map stays
// a colour map), its origin, its metadata (the extension area's fields,
// the image ID, the postage stamp, the developer fields and the
// colour-correction table; --strip drops them), and attribute type 2, the
// alpha bytes the file calls undefined, which the format asks a writer to
// keep. Every conversion of pixels is the library's pixel table
// (targa_convert_rows, or the decoder's own): grey from colour is ITU-R
// 601-2 luma, as Pillow's "L" makes it, and --premultiply and
// --unpremultiply go through its premultiplied formats.
//
// Rows go through a band at a time: from the decoder (or another format's
// reader) through the pixel table and the flips to the encoder, in the
// order the input stores them. Where the output needs them in the other
// order (a PNG, top row first, from a file stored bottom row first), the
// bands go to an unnamed temporary file and come back from its end, so
// that memory stays a band's whatever the picture's size. A vertical flip
// into a Targa file turns its origin over instead, unless --origin is
// given; a horizontal flip reverses each row where it is.
//
// Each output is whole or absent: the encoder, and for a PNG the codecs'
// writer through the tools' OutputFile, write a temporary file beside it and rename it into
// place only once all of it is written; a device, a FIFO or a pipe
// (standard output among them) is written in place.
//
// Exit status: 0 when every file was converted; 1 when one could not be
// read, could not be written or was skipped, each with its reason on
// standard error; 2 a usage error, in one line.
//
// It is built against the library's installed headers alone.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <targa/decoder.h>
#include <targa/encoder.h>
#include <targa/pixels.h>
#include <targa/targa.h>

#include "codecs/picture.h"
#include "common.h"
#include "input.h"
#include "output_file.h"
#include "signature.h"

namespace {

using targa::PixelFormat;
using targa::Result;
using tools::printable_name;

constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

// The picture's kinds that --kind names; `own` is the input's.
enum class Kind { own, grey, grey_alpha, rgb, rgba, indexed };

enum class To { by_name, targa, png };

// Raw or run-length: the input's own (run-length for any other format's
// input only with --rle), or as an option says.
enum class Packets { own, raw, run_length };

// What is done to the alpha's colours beyond the input's own form.
enum class AlphaForm { own, premultiply, unpremultiply };

struct Settings {
  Packets packets = Packets::own;
  bool origin_given = false;
  targa::Origin origin = targa::Origin::bottom_left;
  Kind kind = Kind::own;
  To to = To::by_name;
  std::uint64_t max_pixels = TARGA_DEFAULT_MAX_PIXELS;
  targa::AlphaRule alpha_rule = targa::AlphaRule::file;
  bool alpha_rule_given = false;
  bool flip_vertical = false;
  bool flip_horizontal = false;
  AlphaForm alpha_form = AlphaForm::own;
  // The trailer's fields given on the command line, and whether a Targa
  // input's are dropped.
  const char* author = nullptr;
  std::vector<std::string> comments;
  const char* software = nullptr;
  bool strip = false;
  bool keep_given = false;
  // Many files: the folder they go to, whether outputs there are replaced,
  // and how many are converted at once (0: the machine's cores).
  const char* folder = nullptr;
  bool overwrite = false;
  unsigned jobs = 0;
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

// The message of the last refused value.
std::string value_refusal;

// One option: its name, its one-letter form (0 for none), its value's form
// (null for a flag), its help, and what it sets. apply returns null, or why
// the value is a usage error. A new option is one more row.
struct OptionRow {
  const char* name;
  char letter;
  const char* value;
  const char* help;
  const char* (*apply)(Settings& settings, const char* value);
};

const OptionRow option_rows[] = {
    {"--output-dir", 'o', "DIR",
     "convert every FILE given into DIR, as DIR/NAME.tga (or .png with --to png); DIR is made when missing",
     [](Settings& s, const char* v) -> const char* {
       if (*v == '\0') return "-o needs a folder";
       s.folder = v;
       return nullptr;
     }},
    {"--overwrite", 'y', nullptr, "replace an output that is there already (it is kept, and named, without -y)",
     [](Settings& s, const char*) -> const char* {
       s.overwrite = true;
       return nullptr;
     }},
    {"--jobs", 'j', "N", "convert N files at once (by default as many as the machine has cores); the files are "
                         "the same whatever N is",
     [](Settings& s, const char* v) -> const char* {
       std::uint64_t n = 0;
       if (!tools::parse_count(v, n) || n > 1024) return "-j needs a whole number of files from 1 to 1024";
       s.jobs = static_cast<unsigned>(n);
       return nullptr;
     }},
    {"--rle", 0, nullptr, "write run-length packets (by default a Targa input's own packets, raw for others)",
     [](Settings& s, const char*) -> const char* {
       s.packets = Packets::run_length;
       return nullptr;
     }},
    {"--raw", 0, nullptr, "write raw packets, whatever the input has",
     [](Settings& s, const char*) -> const char* {
       s.packets = Packets::raw;
       return nullptr;
     }},
    {"--origin", 0, "top|bottom",
     "the corner the Targa file's rows start from, at the left (by default a Targa input's own, bottom for others)",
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
    {"--kind", 0, "rgba|rgb|grey|grey-alpha|indexed",
     "the picture's kind written (by default the input's own: grey where it is grey, alpha where it has alpha, "
     "a colour map where a Targa input has one); indexed makes a colour map of up to 256 colours",
     [](Settings& s, const char* v) -> const char* {
       const struct {
         const char* name;
         Kind kind;
       } kinds[] = {{"rgba", Kind::rgba},
                    {"rgb", Kind::rgb},
                    {"grey", Kind::grey},
                    {"grey-alpha", Kind::grey_alpha},
                    {"indexed", Kind::indexed}};
       for (const auto& k : kinds) {
         if (std::strcmp(v, k.name) == 0) {
           s.kind = k.kind;
           return nullptr;
         }
       }
       return "--kind takes rgba, rgb, grey, grey-alpha or indexed";
     }},
    {"--to", 0, "tga|png", "the output's format, whatever OUT is named",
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
    {"--flip-vertical", 0, nullptr, "turn the picture upside down",
     [](Settings& s, const char*) -> const char* {
       s.flip_vertical = true;
       return nullptr;
     }},
    {"--flip-horizontal", 0, nullptr, "mirror the picture, left for right",
     [](Settings& s, const char*) -> const char* {
       s.flip_horizontal = true;
       return nullptr;
     }},
    {"--premultiply", 0, nullptr,
     "multiply the colours by their alpha (c * a / 255) and say so (attribute type 4); Targa output only",
     [](Settings& s, const char*) -> const char* {
       if (s.alpha_form == AlphaForm::unpremultiply) return "--premultiply and --unpremultiply cannot go together";
       s.alpha_form = AlphaForm::premultiply;
       return nullptr;
     }},
    {"--unpremultiply", 0, nullptr,
     "take the input's colours as multiplied by their alpha, and divide it out (straight alpha written)",
     [](Settings& s, const char*) -> const char* {
       if (s.alpha_form == AlphaForm::premultiply) return "--premultiply and --unpremultiply cannot go together";
       s.alpha_form = AlphaForm::unpremultiply;
       return nullptr;
     }},
    {"--max-pixels", 0, "N", "refuse an input of more than N pixels (by default 268435456, 2^28: 16384 x 16384)",
     [](Settings& s, const char* v) -> const char* {
       return tools::parse_count(v, s.max_pixels) ? nullptr : "--max-pixels needs a whole number of pixels, 1 or more";
     }},
    {"--alpha", 0, "file|stored|zero-is-opaque",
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
           s.alpha_rule_given = true;
           return nullptr;
         }
       }
       return "--alpha takes file, stored or zero-is-opaque";
     }},
    {"--author", 0, "TEXT", "the author written in the Targa file's extension area (at most 40 bytes)",
     [](Settings& s, const char* v) -> const char* {
       s.author = v;
       return too_long("--author", v, author_bytes, value_refusal);
     }},
    {"--comment", 0, "TEXT", "a comment line for the extension area (at most 80 bytes; up to four, one line each)",
     [](Settings& s, const char* v) -> const char* {
       if (s.comments.size() == comment_lines) return "--comment is given more than four times";
       if (std::strpbrk(v, "\r\n") != nullptr) return "--comment takes one line: a newline cannot be written";
       s.comments.emplace_back(v);
       return too_long("--comment", v, comment_bytes, value_refusal);
     }},
    {"--software", 0, "TEXT", "the software ID written in the extension area (at most 40 bytes)",
     [](Settings& s, const char* v) -> const char* {
       s.software = v;
       return too_long("--software", v, software_bytes, value_refusal);
     }},
    {"--strip", 0, nullptr,
     "drop what a Targa input's trailer holds (its fields, image ID, postage stamp, developer fields and "
     "colour-correction table), which is otherwise written again",
     [](Settings& s, const char*) -> const char* {
       if (s.keep_given) return "--strip and --keep-metadata cannot go together";
       s.strip = true;
       return nullptr;
     }},
    {"--keep-metadata", 0, nullptr, "write again what a Targa input's trailer holds: the default",
     [](Settings& s, const char*) -> const char* {
       if (s.strip) return "--strip and --keep-metadata cannot go together";
       s.keep_given = true;
       return nullptr;
     }},
};

std::string usage_text() {
  std::string text =
      "usage: tgaconvert [options] IN OUT\n"
      "       tgaconvert [options] -o DIR FILE...\n"
      "Writes OUT, a Targa file or a PNG, from IN, a Targa file, a PNG, a JPEG, a BMP,\n"
      "a GIF (its first frame), a PNM or a PSD (its merged picture); or DIR/NAME.tga\n"
      "(DIR/NAME.png with --to png) from each FILE.\n"
      "IN's format is found from its bytes; OUT's from --to, or else from its name:\n"
      ".png is a PNG, .tga a Targa file. - is standard input for IN, and standard\n"
      "output for OUT, where it is a Targa file unless --to png says otherwise.\n";
  for (const OptionRow& row : option_rows) {
    std::string left = std::string("  ") + (row.letter != 0 ? std::string("-") + row.letter + ", " : "") + row.name +
                       (row.value != nullptr ? std::string(" ") + row.value : "");
    text += left;
    if (left.size() < 32) {
      text.append(32 - left.size(), ' ');
    } else {
      text += "\n" + std::string(32, ' ');
    }
    // The help in words up to the 80th column, each line under the first.
    std::size_t column = 32;
    for (const char* word = row.help; *word != '\0';) {
      const char* end = std::strchr(word, ' ');
      const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - word) : std::strlen(word);
      if (column > 32 && column + 1 + length > 80) {
        text += "\n" + std::string(32, ' ');
        column = 32;
      } else if (column > 32) {
        text += ' ';
        ++column;
      }
      text.append(word, length);
      column += length;
      word += length;
      while (*word == ' ') ++word;
    }
    text += '\n';
  }
  text +=
      "  --help                        print this and exit\n"
      "  --version                     print the version (the library's) and exit\n"
      "Exit status: 0 when every file was converted, 1 when one could not be read or\n"
      "written or was skipped, 2 on a usage error.\n";
  return text;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "tgaconvert: %s; see tgaconvert --help\n", message.c_str());
  return status_usage;
}

// A reason as it is printed: the library's and the system's reasons can
// hold a path, or a symbolic link's text, so they are quoted as names are.
std::string printable_reason(const std::string& reason) { return printable_name(reason); }

// What one file's conversion says, kept until it is printed in the order
// the files were given.
struct Log {
  std::string text;
  void line(const std::string& name, const std::string& what) {
    text += "tgaconvert: " + printable_name(name) + ": " + what + "\n";
  }
};

// One input and its output, and the messages of its conversion.
class Conversion {
 public:
  Conversion(const Settings& settings, To to, Log& log) : settings_(settings), to_(to), log_(log) {}

  // Converts `in` into `out`, the path written (`out_name` as messages
  // print it).
  bool run(const char* in, const char* out, const std::string& out_name);

  bool fail_input(const std::string& why) {
    log_.line(input_name_, why);
    return false;
  }
  bool fail_output(const std::string& why) {
    log_.text += "tgaconvert: " + printable_name(out_name_) + " cannot be written: " + why + "\n";
    return false;
  }
  void note(const std::string& what) { log_.line(input_name_, what); }

  const Settings& settings() const { return settings_; }
  To to() const { return to_; }

 private:
  bool convert_targa(tools::Input& input, tools::FileKind kind);
  bool convert_other(tools::Input& input, tools::FileKind kind);

  const Settings& settings_;
  To to_;
  Log& log_;
  std::string input_name_;
  const char* out_ = nullptr;
  std::string out_name_;
};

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

// The same channels, the colours multiplied by the alpha or straight.
PixelFormat premultiplied_form(PixelFormat format, bool premultiplied) {
  switch (format) {
    case PixelFormat::rgba:
    case PixelFormat::rgba_premultiplied:
      return premultiplied ? PixelFormat::rgba_premultiplied : PixelFormat::rgba;
    case PixelFormat::grey_alpha:
    case PixelFormat::grey_alpha_premultiplied:
      return premultiplied ? PixelFormat::grey_alpha_premultiplied : PixelFormat::grey_alpha;
    default: return format;
  }
}

// The format a picture is written in: the kind asked for, or the input's
// own (grey or colour, with alpha or without); premultiplied where asked.
PixelFormat format_of(Kind kind, bool grey, bool alpha, bool premultiplied) {
  if (kind == Kind::own) kind = grey ? (alpha ? Kind::grey_alpha : Kind::grey) : (alpha ? Kind::rgba : Kind::rgb);
  switch (kind) {
    case Kind::grey: return PixelFormat::grey;
    case Kind::grey_alpha: return premultiplied ? PixelFormat::grey_alpha_premultiplied : PixelFormat::grey_alpha;
    case Kind::rgb: return PixelFormat::rgb;
    case Kind::indexed: return PixelFormat::indexed;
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
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(height, 1)),
                                                std::max<std::size_t>(1, (std::size_t{1} << 20) / row)));
}

// Memory that may not be had: null rather than an exception.
std::unique_ptr<std::uint8_t[]> allocate(std::size_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[std::max<std::size_t>(bytes, 1)]);
}

// Reverses the order of the pixels in each of `rows` rows.
void mirror_rows(std::uint8_t* rows, std::size_t stride, int width, int count, int pixel_bytes) {
  const auto n = static_cast<std::size_t>(pixel_bytes);
  for (int r = 0; r < count; ++r) {
    std::uint8_t* row = rows + stride * static_cast<std::size_t>(r);
    for (std::size_t left = 0, right = static_cast<std::size_t>(width) - 1; left < right; ++left, --right) {
      std::swap_ranges(row + left * n, row + left * n + n, row + right * n);
    }
  }
}

// ---------------------------------------------------------------------------
// Rows on their way: a source gives a picture's rows a band at a time, in
// one order, top row first or bottom row first.

class RowSource {
 public:
  virtual ~RowSource() = default;
  // Up to max_rows next rows, `stride` apart, in format(); `count` is 0
  // once every row is out. False on a failure, which reason() names.
  virtual bool next(std::uint8_t* rows, std::size_t stride, int max_rows, int& count) = 0;
  // Turns the order the rows come in over, where the source can without
  // holding more; false where it cannot.
  virtual bool turn_over() { return false; }

  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat format() const { return format_; }
  bool top_first() const { return top_first_; }
  const std::string& reason() const { return reason_; }

 protected:
  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::rgba;
  bool top_first_ = true;
  std::string reason_;
};

// Another format's picture, as its reader gives it: top row first.
class PictureRows : public RowSource {
 public:
  explicit PictureRows(std::unique_ptr<tools::PictureReader> reader) : reader_(std::move(reader)) {
    width_ = reader_->width();
    height_ = reader_->height();
    format_ = static_cast<PixelFormat>(reader_->format());
  }
  bool next(std::uint8_t* rows, std::size_t stride, int max_rows, int& count) override {
    count = reader_->read_rows(rows, stride, max_rows);
    if (count >= 0) return true;
    reason_ = reader_->reason().empty() ? "its rows cannot be read" : printable_reason(reader_->reason());
    return false;
  }

 private:
  std::unique_ptr<tools::PictureReader> reader_;
};

// A Targa file's rows as the decoder gives them, in the order the file
// stores them. The first band is decoded when the source is made, so that
// what the decode judges of the alpha is known before anything is written.
class TargaRows : public RowSource {
 public:
  TargaRows(targa::Decoder& decoder, const targa::Info& info, PixelFormat format) : decoder_(decoder) {
    width_ = info.width;
    height_ = info.height;
    format_ = format;
    top_first_ = info.top_to_bottom != 0;
    band_ = band_rows(width_, format_, height_);
    stride_ = row_bytes(width_, format_);
  }
  // Decodes the first band; false on a failure.
  bool begin() {
    first_ = allocate(stride_ * static_cast<std::size_t>(band_));
    if (!first_) {
      reason_ = "a band of its rows cannot be allocated";
      return false;
    }
    return decode(first_.get(), stride_, band_, first_count_);
  }
  bool next(std::uint8_t* rows, std::size_t stride, int max_rows, int& count) override {
    if (first_) {
      // The band decoded first, handed over in pieces of at most max_rows.
      count = std::min(max_rows, first_count_ - first_given_);
      for (int i = 0; i < count; ++i) {
        std::memcpy(rows + stride * static_cast<std::size_t>(i),
                    first_.get() + stride_ * static_cast<std::size_t>(first_given_ + i), stride_);
      }
      first_given_ += count;
      if (first_given_ == first_count_) first_.reset();
      if (count > 0) return true;
    }
    return decode(rows, stride, max_rows, count);
  }

 private:
  bool decode(std::uint8_t* rows, std::size_t stride, int max_rows, int& count) {
    int first_row = 0;
    if (decoder_.decode_rows(format_, rows, stride, max_rows, first_row, count) != Result::ok) {
      reason_ = printable_reason(decoder_.reason());
      return false;
    }
    return true;
  }

  targa::Decoder& decoder_;
  int band_ = 0;
  std::size_t stride_ = 0;
  std::unique_ptr<std::uint8_t[]> first_;
  int first_count_ = 0;
  int first_given_ = 0;
};

// An unnamed temporary file, gone when it is closed: in $TMPDIR, or /tmp.
int temporary_file(std::string& why) {
  const char* folder = std::getenv("TMPDIR");
  const std::string dir = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = dir + "/.tgaconvert-rows-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    why = "cannot make a temporary file in " + printable_name(dir) + ": " + std::strerror(errno);
    return -1;
  }
  ::unlink(name.c_str());
  return fd;
}

// All of `size` bytes at offset `at` through pread or pwrite, which may do
// part of it at a time; false on an error or an end before all of it.
template <typename Bytes, typename Transfer>
bool transfer_all(Transfer transfer, int fd, Bytes* bytes, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t n = transfer(fd, bytes, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool write_all(int fd, const std::uint8_t* bytes, std::size_t size, std::uint64_t at) {
  return transfer_all(::pwrite, fd, bytes, size, at);
}

bool read_all(int fd, std::uint8_t* bytes, std::size_t size, std::uint64_t at) {
  return transfer_all(::pread, fd, bytes, size, at);
}

// Another source's rows kept as they come, and given back in the order they
// came or the other way: a picture of up to 16 MiB in memory, a larger one
// in an unnamed temporary file, so that memory stays a band's whatever the
// picture's size. `look` sees each band on its way in (to count colours,
// say), and stops the reading by returning false with the reason it is
// handed set.
constexpr std::uint64_t rows_kept_in_memory = std::uint64_t{16} << 20;

class SpilledRows : public RowSource {
 public:
  explicit SpilledRows(RowSource& inner) : inner_(inner) {
    width_ = inner.width();
    height_ = inner.height();
    format_ = inner.format();
    top_first_ = inner.top_first();
    stride_ = row_bytes(width_, format_);
  }
  ~SpilledRows() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Takes every row of the inner source; `look` is called on each band.
  template <typename Look>
  bool take(Look look) {
    if (stride_ * static_cast<std::uint64_t>(height_) <= rows_kept_in_memory) {
      memory_ = allocate(stride_ * static_cast<std::size_t>(height_));
    }
    if (!memory_) {
      fd_ = temporary_file(reason_);
      if (fd_ < 0) return false;
    }
    const int band = band_rows(width_, format_, height_);
    auto rows = allocate(stride_ * static_cast<std::size_t>(band));
    if (!rows) {
      reason_ = "a band of its rows cannot be allocated";
      return false;
    }
    for (;;) {
      int count = 0;
      if (!inner_.next(rows.get(), stride_, band, count)) {
        reason_ = inner_.reason();
        return false;
      }
      if (count == 0) break;
      if (!look(rows.get(), stride_, count, reason_)) return false;
      if (memory_) {
        std::memcpy(memory_.get() + stride_ * static_cast<std::size_t>(taken_), rows.get(),
                    stride_ * static_cast<std::size_t>(count));
      } else if (!write_all(fd_, rows.get(), stride_ * static_cast<std::size_t>(count),
                            stride_ * static_cast<std::uint64_t>(taken_))) {
        reason_ = std::string("its rows cannot be kept in a temporary file: ") + std::strerror(errno);
        return false;
      }
      taken_ += count;
    }
    return true;
  }
  bool take() {
    return take([](const std::uint8_t*, std::size_t, int, std::string&) { return true; });
  }
  bool next(std::uint8_t* rows, std::size_t stride, int max_rows, int& count) override {
    count = std::min(max_rows, taken_ - given_);
    for (int i = 0; i < count; ++i) {
      const int kept = reversed_ ? taken_ - 1 - (given_ + i) : given_ + i;
      std::uint8_t* row = rows + stride * static_cast<std::size_t>(i);
      if (memory_) {
        std::memcpy(row, memory_.get() + stride_ * static_cast<std::size_t>(kept), stride_);
      } else if (!read_all(fd_, row, stride_, stride_ * static_cast<std::uint64_t>(kept))) {
        reason_ = std::string("its rows cannot be read back from a temporary file: ") + std::strerror(errno);
        return false;
      }
    }
    given_ += count;
    return true;
  }
  bool turn_over() override {
    reversed_ = !reversed_;
    top_first_ = !top_first_;
    return true;
  }

 private:
  RowSource& inner_;
  std::size_t stride_ = 0;
  std::unique_ptr<std::uint8_t[]> memory_;
  int fd_ = -1;
  int taken_ = 0;
  int given_ = 0;
  bool reversed_ = false;
};

// ---------------------------------------------------------------------------
// Where the rows go: a Targa file through the encoder, or a PNG.

class RowSink {
 public:
  virtual ~RowSink() = default;
  // The next rows, in the order the sink takes them (top_first() says).
  virtual bool write(const std::uint8_t* rows, std::size_t stride, int count) = 0;
  virtual bool finish() = 0;
  virtual bool top_first() const = 0;
  const std::string& reason() const { return reason_; }

 protected:
  std::string reason_;
};

// What a Targa input's trailer held, to be written again: its fields, the
// image ID, the postage stamp, the developer fields' bytes and the
// colour-correction table's.
struct Kept {
  targa::Metadata metadata;  // the image ID among them, written whole from here
  int stamp_width = 0;
  int stamp_height = 0;
  PixelFormat stamp_format = PixelFormat::rgba;
  std::unique_ptr<std::uint8_t[]> stamp;
  std::vector<targa_developer_entry> entries;
  std::vector<std::vector<std::uint8_t>> fields;
  std::vector<std::uint8_t> colour_correction;
};

// How many developer fields are named one by one in the notes before the
// rest are counted.
constexpr int fields_named = 4;

// Reads what the trailer holds; a part that cannot be had is left out with
// a note, as the file's image is written all the same. The developer
// fields kept hold no more bytes than the input does: a directory's
// entries may all name the same bytes, and copying each would make a file
// of a few hundred KiB into one of gigabytes.
void keep_metadata(Conversion& conversion, targa::Decoder& decoder, Kept& kept) {
  if (decoder.metadata(kept.metadata) != Result::ok) return;
  targa_metadata& m = kept.metadata;
  // The decoder takes values that the encoder refuses, as a file can hold
  // them: such a field is written as "none", so that the rest is kept.
  const bool dated = (m.month | m.day | m.year | m.hour | m.minute | m.second) != 0;
  if (dated && (m.month < 1 || m.month > 12 || m.day < 1 || m.day > 31 || m.hour > 23 || m.minute > 59 ||
                m.second > 59)) {
    conversion.note("its date and time are out of range and are not kept");
    m.month = m.day = m.year = m.hour = m.minute = m.second = 0;
  }
  if (m.job_minutes > 59 || m.job_seconds > 59) {
    conversion.note("its job time is out of range and is not kept");
    m.job_hours = m.job_minutes = m.job_seconds = 0;
  }
  if (m.gamma_denominator != 0 ? m.gamma_numerator > 10u * m.gamma_denominator : m.gamma_numerator != 0) {
    conversion.note("its gamma of " + std::to_string(m.gamma_numerator) + "/" + std::to_string(m.gamma_denominator) +
                    " is outside 0.0 to 10.0 and is not kept");
    m.gamma_numerator = m.gamma_denominator = 0;
  }
  if (m.aspect_denominator == 0 && m.aspect_numerator != 0) {
    conversion.note("its aspect ratio has a height of 0 and is not kept");
    m.aspect_numerator = 0;
  }
  if (m.has_scan_line_table) {
    conversion.note("its scan-line table is not written again: the writer writes none, and readers do not need one");
  }
  std::size_t count = 0;
  if (m.developer_entries > 0 && decoder.developer_directory(nullptr, 0, count) == Result::ok && count > 0) {
    std::vector<targa_developer_entry> entries(count);
    if (decoder.developer_directory(entries.data(), entries.size(), count) == Result::ok) {
      entries.resize(std::min(count, entries.size()));
      // The input holds at least up to the end of the furthest field that
      // lies within it: what is kept stays within that many bytes.
      std::uint64_t holds = 0;
      for (const targa_developer_entry& entry : entries) {
        std::uint8_t last = 0;
        const std::uint64_t end = std::uint64_t{entry.offset} + entry.size;
        if (entry.size != 0 && end > holds && decoder.read_bytes(end - 1, &last, 1) == Result::ok) holds = end;
      }
      std::uint64_t taken = 0;
      int outside = 0;
      int over = 0;
      for (const targa_developer_entry& entry : entries) {
        if (taken + entry.size > holds && entry.size != 0) {
          // Its last byte first: a field that claims 4 GiB past the file's
          // end is found out before memory is had for it.
          std::uint8_t last = 0;
          if (decoder.read_bytes(std::uint64_t{entry.offset} + entry.size - 1, &last, 1) != Result::ok) {
            if (outside++ < fields_named) {
              conversion.note("its developer field of tag " + std::to_string(entry.tag) +
                              " lies outside the file and is not kept");
            }
          } else {
            ++over;
          }
          continue;
        }
        std::vector<std::uint8_t> bytes(entry.size);
        if (!bytes.empty() && decoder.read_bytes(entry.offset, bytes.data(), bytes.size()) != Result::ok) {
          if (outside++ < fields_named) {
            conversion.note("its developer field of tag " + std::to_string(entry.tag) +
                            " lies outside the file and is not kept");
          }
          continue;
        }
        taken += entry.size;
        kept.entries.push_back(entry);
        kept.fields.push_back(std::move(bytes));
      }
      if (outside > fields_named) {
        conversion.note(std::to_string(outside - fields_named) + " more of its developer fields lie outside the file "
                        "and are not kept");
      }
      if (over > 0) {
        conversion.note(std::to_string(over) + " of its " + std::to_string(entries.size()) +
                        " developer fields are not kept: they name bytes other fields name, and together more "
                        "than the " + std::to_string(holds) + " bytes the file holds");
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

// The postage stamp, decoded in the picture's format (which the encoder
// stores it in), top row first, flipped as the picture is.
void keep_stamp(Conversion& conversion, targa::Decoder& decoder, const targa::Info& info, PixelFormat format,
                Kept& kept) {
  if (!info.has_postage_stamp) return;
  kept.stamp_width = info.stamp_width;
  kept.stamp_height = info.stamp_height;
  kept.stamp_format = format;
  const std::size_t row = row_bytes(info.stamp_width, format);
  const std::size_t size = row * static_cast<std::size_t>(info.stamp_height);
  kept.stamp = allocate(size);
  if (!kept.stamp) {
    conversion.note("its postage stamp is not kept: its pixels cannot be allocated");
    return;
  }
  if (decoder.decode_stamp(format, kept.stamp.get(), size) != Result::ok) {
    conversion.note("its postage stamp is not kept: " + printable_reason(decoder.reason()));
    kept.stamp.reset();
    return;
  }
  if (conversion.settings().flip_horizontal) {
    mirror_rows(kept.stamp.get(), row, info.stamp_width, info.stamp_height, targa::bytes_per_pixel(format));
  }
  if (conversion.settings().flip_vertical) {
    for (int top = 0, bottom = info.stamp_height - 1; top < bottom; ++top, --bottom) {
      std::swap_ranges(kept.stamp.get() + row * static_cast<std::size_t>(top),
                       kept.stamp.get() + row * static_cast<std::size_t>(top) + row,
                       kept.stamp.get() + row * static_cast<std::size_t>(bottom));
    }
  }
}

void copy_text(char* field, std::size_t room, const char* text) { std::snprintf(field, room, "%s", text); }

// The extension area's attribute type byte, when the encoder's file ends in
// its extension area and footer, as it always does: the 27th byte from
// the end.
constexpr std::size_t attribute_from_end = 27;

// The bytes of an encoder's file on their way to the output, the last 27
// held back, so that the attribute type the encoder wrote can be changed
// before they go: the encoder writes 3 for alpha bytes, and a file that
// called them undefined (type 2) says so again.
struct Patched {
  tools::OutputFile file;  // a path
  int fd = -1;             // or a descriptor, written from where it stands
  bool failed = false;
  int error = 0;
  std::vector<std::uint8_t> held;

  bool put(const std::uint8_t* bytes, std::size_t size) {
    if (failed) return false;
    if (fd < 0) {
      if (!file.write(bytes, size)) return fail(file.error_number());
      return true;
    }
    while (size > 0) {
      const ssize_t n = ::write(fd, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(n < 0 ? errno : EIO);
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool fail(int why) {
    failed = true;
    error = why;
    return false;
  }
  static int write(void* context, const unsigned char* bytes, std::size_t size) {
    auto* out = static_cast<Patched*>(context);
    out->held.insert(out->held.end(), bytes, bytes + size);
    if (out->held.size() > attribute_from_end) {
      const std::size_t ready = out->held.size() - attribute_from_end;
      if (!out->put(out->held.data(), ready)) return out->error != 0 ? -out->error : -5000;
      out->held.erase(out->held.begin(), out->held.begin() + static_cast<std::ptrdiff_t>(ready));
    }
    return 0;
  }
};

// A Targa file through the library's encoder.
class TargaSink : public RowSink {
 public:
  TargaSink(const char* out, bool top_first) : out_(out), top_first_(top_first) {}
  bool top_first() const override { return top_first_; }

  // Starts the file: its options, its trailer (`kept` is what a Targa
  // input's trailer held, null when nothing is kept; the texts given on
  // the command line take the place of its fields), a colour map for an
  // indexed picture, and attribute type 2 where `undefined_alpha`.
  bool start(const Settings& settings, bool run_length, const Kept* kept, int width, int height, PixelFormat format,
             const std::vector<std::uint8_t>* colour_map, bool undefined_alpha) {
    Result result = Result::ok;
    if (undefined_alpha) {
      patched_ = std::make_unique<Patched>();
      if (std::strcmp(out_, "-") == 0) {
        patched_->fd = STDOUT_FILENO;
      } else if (!patched_->file.open(out_)) {
        reason_ = printable_reason(patched_->file.failure());
        return false;
      }
      result = encoder_.set_callbacks(targa::WriteCallbacks(patched_.get(), Patched::write));
    } else {
      result = std::strcmp(out_, "-") == 0 ? encoder_.set_fd(STDOUT_FILENO) : encoder_.set_file(out_);
    }
    if (result == Result::ok) result = encoder_.set_run_length(run_length);
    if (result == Result::ok) {
      result = encoder_.set_origin(top_first_ ? targa::Origin::top_left : targa::Origin::bottom_left);
    }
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
    if (result == Result::ok) result = encoder_.set_metadata(metadata);
    if (result == Result::ok && colour_map != nullptr) {
      result = encoder_.set_colour_map(PixelFormat::rgba, colour_map->data(), static_cast<int>(colour_map->size() / 4));
    }
    if (kept != nullptr) {
      if (result == Result::ok && kept->stamp) {
        result = encoder_.set_stamp(kept->stamp_width, kept->stamp_height, kept->stamp_format, kept->stamp.get());
      }
      std::vector<targa_developer_field> fields;
      for (std::size_t i = 0; i < kept->fields.size(); ++i) {
        const auto size = static_cast<std::uint32_t>(kept->fields[i].size());
        fields.push_back({kept->entries[i].tag, kept->fields[i].data(), size});
      }
      if (result == Result::ok && !fields.empty()) result = encoder_.set_developer_fields(fields.data(), fields.size());
      if (result == Result::ok && kept->colour_correction.size() == 2048) {
        result = encoder_.set_colour_correction(kept->colour_correction.data());
      }
    }
    if (result == Result::ok) result = encoder_.start(width, height, format);
    return result == Result::ok || failed();
  }
  bool write(const std::uint8_t* rows, std::size_t stride, int count) override {
    return encoder_.write_rows(rows, stride, count) == Result::ok || failed();
  }
  bool finish() override {
    if (encoder_.finish() != Result::ok) return failed();
    if (!patched_) return true;
    std::vector<std::uint8_t>& held = patched_->held;
    static const char signature[] = "TRUEVISION-XFILE.";
    if (held.size() == attribute_from_end && held[0] == 3 &&
        std::memcmp(held.data() + 1 + 8, signature, sizeof signature) == 0) {
      held[0] = 2;
    }
    if (!patched_->put(held.data(), held.size())) return failed();
    if (patched_->fd < 0 && !patched_->file.commit()) {
      reason_ = printable_reason(patched_->file.failure());
      return false;
    }
    return true;
  }

 private:
  bool failed() {
    reason_ = patched_ && patched_->failed ? std::string(std::strerror(patched_->error))
                                           : printable_reason(encoder_.reason());
    return false;
  }

  const char* out_;
  bool top_first_;
  targa::Encoder encoder_;
  std::unique_ptr<Patched> patched_;
};

// A PNG through the codecs' writer, a band of rows at a time, top row
// first.
class PngSink : public RowSink {
 public:
  explicit PngSink(const char* path) : path_(path) {}
  bool top_first() const override { return true; }
  bool start(int width, int height, PixelFormat format) {
    return png_.start(path_, width, height, targa::c_format(format)) || failed();
  }
  bool write(const std::uint8_t* rows, std::size_t stride, int count) override {
    return png_.write_rows(rows, stride, count) || failed();
  }
  bool finish() override { return png_.finish() || failed(); }

 private:
  bool failed() {
    reason_ = printable_reason(png_.reason());
    return false;
  }

  const char* path_;
  tools::PngWriter png_;
};

// ---------------------------------------------------------------------------
// Colour maps made from the picture's colours.

// The most colours counted for a refusal's message: past it, "more than".
constexpr std::size_t colours_counted = 65536;

// The distinct RGBA colours of a picture, in the order first met, up to
// 256 for the map, and counted up to colours_counted.
struct Palette {
  std::unordered_map<std::uint32_t, std::uint8_t> index;
  std::vector<std::uint8_t> map;  // RGBA entries
  std::size_t colours = 0;
  std::unordered_set<std::uint32_t> more;  // colours past the 256th, for the count

  static std::uint32_t key(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  }
  // Counts the band's colours; false once there are more than the count.
  bool look(const std::uint8_t* rows, std::size_t stride, int width, int count) {
    for (int r = 0; r < count; ++r) {
      const std::uint8_t* row = rows + stride * static_cast<std::size_t>(r);
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
        const std::uint32_t k = key(p);
        if (index.count(k) != 0) continue;
        if (index.size() < 256) {
          index.emplace(k, static_cast<std::uint8_t>(index.size()));
          map.insert(map.end(), p, p + 4);
          ++colours;
        } else if (more.insert(k).second) {
          ++colours;
          if (colours > colours_counted) return false;
        }
      }
    }
    return true;
  }
  void apply(const std::uint8_t* rgba, std::uint8_t* indices, int width) const {
    for (int x = 0; x < width; ++x) indices[x] = index.at(key(rgba + 4 * static_cast<std::size_t>(x)));
  }
};

// ---------------------------------------------------------------------------
// The pipeline: rows from the source, converted to the written format,
// mirrored where asked, mapped to a colour map's indices where one was
// made, into the sink.
bool pump(RowSource& source, PixelFormat read_as, PixelFormat written, bool mirror, const Palette* palette,
          RowSink& sink, Conversion& conversion) {
  const int width = source.width();
  // Bands of the widest pixels any step holds.
  const int band = band_rows(width, PixelFormat::rgba, source.height());
  const std::size_t source_stride = row_bytes(width, source.format());
  const std::size_t written_stride = row_bytes(width, written);
  const PixelFormat converted_as = palette != nullptr ? PixelFormat::rgba : written;
  const std::size_t converted_stride = row_bytes(width, converted_as);
  auto rows = allocate(source_stride * static_cast<std::size_t>(band));
  std::unique_ptr<std::uint8_t[]> converted;
  const bool converting = converted_as != read_as;
  if (converting) converted = allocate(converted_stride * static_cast<std::size_t>(band));
  std::unique_ptr<std::uint8_t[]> indices;
  if (palette != nullptr) indices = allocate(written_stride * static_cast<std::size_t>(band));
  if (!rows || (converting && !converted) || (palette != nullptr && !indices)) {
    return conversion.fail_input("a band of its rows cannot be allocated");
  }
  for (;;) {
    int count = 0;
    if (!source.next(rows.get(), source_stride, band, count)) return conversion.fail_input(source.reason());
    if (count == 0) break;
    std::uint8_t* out = rows.get();
    std::size_t stride = source_stride;
    if (converting) {
      if (targa::convert_rows(read_as, rows.get(), source_stride, converted_as, converted.get(), converted_stride,
                              width, count) != Result::ok) {
        return conversion.fail_input("its rows cannot be converted");
      }
      out = converted.get();
      stride = converted_stride;
    }
    if (mirror) mirror_rows(out, stride, width, count, targa::bytes_per_pixel(converted_as));
    if (palette != nullptr) {
      for (int r = 0; r < count; ++r) {
        palette->apply(out + stride * static_cast<std::size_t>(r),
                       indices.get() + written_stride * static_cast<std::size_t>(r), width);
      }
      out = indices.get();
      stride = written_stride;
    }
    if (!sink.write(out, stride, count)) return conversion.fail_output(sink.reason());
  }
  return sink.finish() || conversion.fail_output(sink.reason());
}

// The picture written from a source, whatever it came from: flipped,
// premultiplied or divided, indexed, in the sink's order.
struct Plan {
  PixelFormat read_as = PixelFormat::rgba;  // how the source's rows are taken by the pixel table
  PixelFormat written = PixelFormat::rgba;
  bool make_palette = false;
};

// Makes the colour map of a picture that --kind indexed asks for: every
// row goes to a temporary file while its colours are counted.
bool palette_of(RowSource& source, Palette& palette, std::unique_ptr<SpilledRows>& spill, Conversion& conversion) {
  spill = std::make_unique<SpilledRows>(source);
  const int width = source.width();
  const PixelFormat format = source.format();
  std::vector<std::uint8_t> rgba;
  const bool ok = spill->take([&](const std::uint8_t* rows, std::size_t stride, int count, std::string& why) {
    const std::uint8_t* colours = rows;
    std::size_t colour_stride = stride;
    if (format != PixelFormat::rgba) {
      rgba.resize(row_bytes(width, PixelFormat::rgba) * static_cast<std::size_t>(count));
      if (targa::convert_rows(format, rows, stride, PixelFormat::rgba, rgba.data(), 0, width, count) != Result::ok) {
        why = "its rows cannot be converted";
        return false;
      }
      colours = rgba.data();
      colour_stride = row_bytes(width, PixelFormat::rgba);
    }
    if (!palette.look(colours, colour_stride, width, count)) {
      why = "has more than " + std::to_string(colours_counted) +
            " colours: a colour map holds 256; write another --kind";
      return false;
    }
    return true;
  });
  if (!ok) return conversion.fail_input(spill->reason());
  if (palette.colours > 256) {
    return conversion.fail_input("has " + std::to_string(palette.colours) +
                                 " colours: a colour map holds 256; write another --kind");
  }
  return true;
}

// From the source to the sink, by the plan. `start` starts the sink once
// the colour map, if one is made, is known.
template <typename Start>
bool run_plan(RowSource& source, const Plan& plan, Conversion& conversion, Start start) {
  const Settings& s = conversion.settings();
  Palette palette;
  std::unique_ptr<SpilledRows> counted;
  RowSource* from = &source;
  if (plan.make_palette) {
    if (!palette_of(source, palette, counted, conversion)) return false;
    from = counted.get();
  }
  std::unique_ptr<RowSink> sink = start(plan.make_palette ? &palette.map : nullptr);
  if (!sink) return false;
  // The rows come in their order, which a vertical flip turns over.
  bool source_top_first = from->top_first();
  if (s.flip_vertical) source_top_first = !source_top_first;
  std::unique_ptr<SpilledRows> spill;
  RowSource* rows = from;
  if (source_top_first != sink->top_first()) {
    if (!from->turn_over()) {
      spill = std::make_unique<SpilledRows>(*from);
      if (!spill->take()) return conversion.fail_input(spill->reason());
      spill->turn_over();
      rows = spill.get();
    }
  }
  PixelFormat read_as = plan.read_as;
  if (plan.make_palette) read_as = from->format();
  return pump(*rows, read_as, plan.written, s.flip_horizontal, plan.make_palette ? &palette : nullptr, *sink,
              conversion);
}

// ---------------------------------------------------------------------------

// A decoder's input through another decoder's bytes: the first decoder
// reads the file once, and the second reads it again under another rule.
struct BytesOf {
  targa::Decoder* decoder;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  static long long read(void* context, unsigned char* buffer, std::size_t size) {
    auto* bytes = static_cast<BytesOf*>(context);
    const std::uint64_t left = bytes->size - bytes->offset;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
    if (n == 0) return 0;
    if (bytes->decoder->read_bytes(bytes->offset, buffer, n) != Result::ok) return -EIO;
    bytes->offset += n;
    return static_cast<long long>(n);
  }
};

// The size of what the decoder holds of its input: the first offset it has
// no byte at.
std::uint64_t size_held(targa::Decoder& decoder) {
  std::uint8_t byte = 0;
  std::uint64_t low = 0;  // a byte is there below low
  std::uint64_t high = 1;
  while (decoder.read_bytes(high - 1, &byte, 1) == Result::ok) {
    low = high;
    high *= 2;
  }
  // Byte low - 1 is there (or low is 0), byte high - 1 is not.
  while (low + 1 < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (decoder.read_bytes(middle - 1, &byte, 1) == Result::ok) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

bool Conversion::convert_targa(tools::Input& input, tools::FileKind kind) {
  auto decoder = std::make_unique<targa::Decoder>();
  targa::Info info;
  Result result = input.give_to(*decoder);
  if (result == Result::ok) result = decoder->set_max_pixels(settings_.max_pixels);
  if (result == Result::ok) result = decoder->set_alpha_rule(settings_.alpha_rule);
  if (result == Result::ok) result = decoder->info(info);
  if (result != Result::ok) {
    // A file that the decoder refuses and that looks like another format
    // is named by that format; Targa has no signature of its own.
    const char* other = tools::file_kind_words(kind);
    if (other != nullptr && (result == Result::bad_data || result == Result::unsupported)) {
      return fail_input(std::string("not a Targa file: it starts like ") + other);
    }
    return fail_input(printable_reason(decoder->reason()));
  }
  const bool targa_out = to_ == To::targa;
  const bool keep = targa_out && !settings_.strip;
  Kept kept;
  if (keep) keep_metadata(*this, *decoder, kept);

  // Attribute type 2: the alpha bytes are undefined, and kept as they are.
  // The file's rule reads them as no alpha, so the picture is read again,
  // through the first decoder's bytes, by the stored rule.
  std::unique_ptr<targa::Decoder> first;
  BytesOf bytes_of{nullptr};
  const bool undefined_alpha = targa_out && settings_.kind == Kind::own && !settings_.alpha_rule_given &&
                               info.attribute_type == 2 && info.header.pixel_depth == 32 &&
                               settings_.alpha_form == AlphaForm::own;
  if (undefined_alpha) {
    // The metadata read above holds a stream whole, so its bytes are all there.
    bytes_of.decoder = decoder.get();
    bytes_of.size = size_held(*decoder);
    first = std::move(decoder);
    decoder = std::make_unique<targa::Decoder>();
    result = decoder->set_callbacks(targa::ReadCallbacks(&bytes_of, BytesOf::read));
    if (result == Result::ok) result = decoder->set_max_pixels(settings_.max_pixels);
    if (result == Result::ok) result = decoder->set_alpha_rule(targa::AlphaRule::stored);
    if (result == Result::ok) result = decoder->info(info);
    if (result != Result::ok) return fail_input(printable_reason(decoder->reason()));
  }

  const PixelFormat own = info.pixel_format();
  const bool grey = own == PixelFormat::grey || own == PixelFormat::grey_alpha ||
                    own == PixelFormat::grey_alpha_premultiplied;
  const bool alpha = info.alpha != TARGA_ALPHA_NONE;
  // A colour map stays one where the kind is the input's own.
  const bool indexed_in = own == PixelFormat::indexed;
  Kind kind_written = settings_.kind;
  if (kind_written == Kind::own && indexed_in && targa_out) kind_written = Kind::indexed;
  const bool keep_map = kind_written == Kind::indexed && indexed_in;
  const bool make_palette = kind_written == Kind::indexed && !indexed_in;

  // Premultiplied colours stay so in a Targa file; a PNG's are straight.
  bool premultiplied_out = targa_out && info.alpha == TARGA_ALPHA_PREMULTIPLIED;
  if (settings_.alpha_form == AlphaForm::premultiply) premultiplied_out = true;
  if (settings_.alpha_form == AlphaForm::unpremultiply) premultiplied_out = false;
  PixelFormat written = format_of(kind_written, grey, alpha, premultiplied_out);
  // How the rows are decoded: in the written format, or, to be divided
  // out by --unpremultiply, as stored with their alpha; or RGBA for a
  // colour map made of them.
  PixelFormat decoded = make_palette ? PixelFormat::rgba : written;
  PixelFormat read_as = decoded;
  if (settings_.alpha_form == AlphaForm::unpremultiply && has_alpha(written)) {
    // The colours as the file stores them, taken as premultiplied.
    decoded = premultiplied_form(written, info.alpha == TARGA_ALPHA_PREMULTIPLIED);
    read_as = premultiplied_form(written, true);
  }
  TargaRows rows(*decoder, info, decoded);
  if (!rows.begin()) return fail_input(rows.reason());
  // The decode has judged the alpha: a picture in its own kind whose alpha
  // zero-is-opaque found 0 everywhere has none.
  if (decoder->info(info) != Result::ok) return fail_input(printable_reason(decoder->reason()));
  if (settings_.kind == Kind::own && info.alpha == TARGA_ALPHA_NONE && has_alpha(written) && !undefined_alpha) {
    written = grey ? PixelFormat::grey : PixelFormat::rgb;
  }

  std::vector<std::uint8_t> map;
  if (keep_map) {
    map.resize(4 * static_cast<std::size_t>(info.colour_map_entries));
    if (decoder->colour_map(PixelFormat::rgba, map.data(), map.size()) != Result::ok) {
      return fail_input(printable_reason(decoder->reason()));
    }
    // The entries the file's map covers; an index past them reads as
    // opaque black, which the entries given then hold.
    const int covered = info.header.colour_map_start + info.header.colour_map_length;
    map.resize(4 * static_cast<std::size_t>(std::min(256, std::max(1, covered))));
  }
  if (keep) keep_stamp(*this, *decoder, info, written, kept);

  // The origin: a Targa input's own, turned over by a vertical flip, unless
  // --origin says; the stored order is kept, so rows need no reordering.
  bool top_first_out = info.top_to_bottom != 0;
  if (settings_.flip_vertical) top_first_out = !top_first_out;
  if (settings_.origin_given) top_first_out = settings_.origin == targa::Origin::top_left;
  const bool run_length = settings_.packets == Packets::own ? info.header.image_type >= 9
                                                           : settings_.packets == Packets::run_length;
  Plan plan;
  plan.read_as = read_as;
  plan.written = written;
  plan.make_palette = make_palette;
  return run_plan(rows, plan, *this, [&](const std::vector<std::uint8_t>* palette) -> std::unique_ptr<RowSink> {
    if (to_ == To::png) {
      auto png = std::make_unique<PngSink>(out_);
      if (!png->start(info.width, info.height, written)) {
        fail_output(png->reason());
        return nullptr;
      }
      return png;
    }
    auto sink = std::make_unique<TargaSink>(out_, top_first_out);
    const std::vector<std::uint8_t>* colour_map = keep_map ? &map : palette;
    if (!sink->start(settings_, run_length, keep ? &kept : nullptr, info.width, info.height, written, colour_map,
                     undefined_alpha)) {
      fail_output(sink->reason());
      return nullptr;
    }
    return sink;
  });
}

// A PNG, JPEG, BMP, GIF, PNM or PSD input: the output written from its
// reader's rows.
bool Conversion::convert_other(tools::Input& input, tools::FileKind kind) {
  std::string why;
  std::unique_ptr<tools::PictureReader> reader = tools::open_picture(input, kind, settings_.max_pixels, why);
  if (!reader) return fail_input(why);
  if (to_ == To::targa && (reader->width() > 65535 || reader->height() > 65535)) {
    return fail_input(std::to_string(reader->width()) + " x " + std::to_string(reader->height()) +
                      " is larger than a Targa file's 65535 x 65535");
  }
  auto picture = std::make_unique<PictureRows>(std::move(reader));
  const PixelFormat own = picture->format();
  const bool grey = own == PixelFormat::grey || own == PixelFormat::grey_alpha;
  const bool targa_out = to_ == To::targa;
  const bool make_palette = settings_.kind == Kind::indexed;
  const bool premultiplied_out = settings_.alpha_form == AlphaForm::premultiply;
  const PixelFormat written =
      format_of(make_palette ? Kind::indexed : settings_.kind, grey, has_alpha(own), premultiplied_out);
  PixelFormat read_as = own;
  // --unpremultiply: the colours as given, taken as premultiplied.
  if (settings_.alpha_form == AlphaForm::unpremultiply && has_alpha(own)) read_as = premultiplied_form(own, true);
  const bool top_first_out = targa_out && settings_.origin == targa::Origin::top_left;
  Plan plan;
  plan.read_as = read_as;
  plan.written = written;
  plan.make_palette = make_palette;
  const int width = picture->width();
  const int height = picture->height();
  return run_plan(*picture, plan, *this, [&](const std::vector<std::uint8_t>* palette) -> std::unique_ptr<RowSink> {
    if (!targa_out) {
      auto png = std::make_unique<PngSink>(out_);
      if (!png->start(width, height, written)) {
        fail_output(png->reason());
        return nullptr;
      }
      return png;
    }
    auto sink = std::make_unique<TargaSink>(out_, top_first_out);
    if (!sink->start(settings_, settings_.packets == Packets::run_length, nullptr, width, height, written, palette,
                     false)) {
      fail_output(sink->reason());
      return nullptr;
    }
    return sink;
  });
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

bool Conversion::run(const char* in, const char* out, const std::string& out_name) {
  out_ = out;
  out_name_ = out_name;
  tools::Input input;
  // The first bytes say which reader the input goes to.
  const bool opened = input.open(in);
  input_name_ = input.name();
  if (!opened || !input.read_head()) {
    if (input.error_number() != 0) {
      return fail_input(std::string("cannot be opened: ") + std::strerror(input.error_number()));
    }
    return fail_input(std::string("cannot be read: ") + std::strerror(input.read_error()));
  }
  const tools::FileKind kind = tools::sniff(input.head().data(), input.head().size());
  try {
    return read_as_picture(kind) ? convert_other(input, kind) : convert_targa(input, kind);
  } catch (const std::bad_alloc&) {
    // The library's calls answer with out_of_memory; the tool's own
    // containers throw, and a file that asks for too much is refused.
    return fail_input("cannot be converted: out of memory");
  }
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

// ---------------------------------------------------------------------------
// Many files.

// One file of a run: what it is, where it goes, and how it ended.
struct Job {
  std::string in;
  std::string out;       // the path written
  std::string out_name;  // as messages print it
  bool standard_output = false;
  enum class State { waiting, running, converted, skipped, failed } state = State::waiting;
  Log log;
};

// The processors this process may run on.
unsigned cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

// NAME of DIR/NAME.tga: the file's name without its folder and extension.
std::string stem_of(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// Makes `folder` and the folders above it that are missing.
bool make_folder(const std::string& folder, std::string& why) {
  struct stat status;
  if (::stat(folder.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return true;
    why = "it is there and is not a folder";
    return false;
  }
  const std::size_t slash = folder.find_last_not_of('/') == std::string::npos
                                ? std::string::npos
                                : folder.rfind('/', folder.find_last_not_of('/'));
  if (slash != std::string::npos && slash > 0 && !make_folder(folder.substr(0, slash), why)) return false;
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

// Whether a regular file is at `path` (through links): what -y replaces.
// A device, a FIFO or standard output is written into, not replaced.
bool regular_file_there(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The progress line, on a terminal: files done of the total, and the name
// of the last one started, rewritten in place.
class Progress {
 public:
  Progress(bool shown, std::size_t total) : shown_(shown), total_(total) {}
  void started(const std::string& name) {
    current_ = name;
    draw();
  }
  void done() {
    ++done_;
    draw();
  }
  // Clears the line, so that a message can be printed in its place.
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  void draw() {
    if (!shown_) return;
    std::string line = "[" + std::to_string(done_) + "/" + std::to_string(total_) + "] " + printable_name(current_);
    if (line.size() > 78) line = line.substr(0, 75) + "...";
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
  }

 private:
  bool shown_;
  std::size_t total_;
  std::size_t done_ = 0;
  std::string current_;
};

// Converts every job, `threads` at a time; prints each job's messages in
// the jobs' order as soon as those before it are printed.
void run_jobs(std::vector<Job>& jobs, const Settings& settings, To to, unsigned threads, bool progress_shown) {
  std::mutex mutex;
  std::size_t next = 0;
  std::size_t printed = 0;
  Progress progress(progress_shown, jobs.size());
  const auto print_ready = [&] {
    while (printed < jobs.size() && jobs[printed].state != Job::State::waiting &&
           jobs[printed].state != Job::State::running) {
      if (!jobs[printed].log.text.empty()) {
        progress.clear();
        std::fputs(jobs[printed].log.text.c_str(), stderr);
        progress.draw();
      }
      ++printed;
    }
    std::fflush(stderr);
  };
  const auto work = [&] {
    for (;;) {
      Job* job = nullptr;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (next == jobs.size()) return;
        job = &jobs[next++];
        if (job->state != Job::State::waiting) {
          progress.done();
          print_ready();
          continue;
        }
        job->state = Job::State::running;
        progress.started(job->in);
      }
      Job::State ended = Job::State::failed;
      if (!settings.overwrite && !job->standard_output && regular_file_there(job->out)) {
        job->log.text += "tgaconvert: " + printable_name(job->out_name) + " exists; -y replaces it\n";
        ended = Job::State::skipped;
      } else {
        Conversion conversion(settings, to, job->log);
        try {
          ended = conversion.run(job->in.c_str(), job->out.c_str(), job->out_name) ? Job::State::converted
                                                                                   : Job::State::failed;
        } catch (const std::exception& error) {
          job->log.line(job->in, std::string("cannot be converted: ") + error.what());
        }
      }
      const std::lock_guard<std::mutex> lock(mutex);
      job->state = ended;
      progress.done();
      print_ready();
    }
  };
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs.size())));
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  progress.clear();
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  tools::ignore_file_size_signal();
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
    if (argument[1] != '-') {
      // A letter: its value follows it, or is the next argument.
      for (const OptionRow& row : option_rows) {
        if (row.letter == argument[1] && row.letter != 0) found = &row;
      }
      if (found != nullptr && argument[2] != '\0') {
        if (found->value == nullptr) found = nullptr;
        else value = argument + 2;
      }
    } else {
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
    }
    if (found == nullptr) return usage_error("unknown option " + printable_name(argument));
    if (found->value != nullptr && value == nullptr) {
      // Named as it was given: -o or --output-dir.
      if (i + 1 >= argc) return usage_error(printable_name(argument) + " needs " + found->value);
      value = argv[++i];
    }
    if (const char* wrong = found->apply(settings, value)) return usage_error(wrong);
  }

  std::vector<Job> jobs;
  To to = settings.to;
  if (settings.folder != nullptr) {
    if (names.empty()) return usage_error("-o DIR needs a FILE to convert");
    if (to == To::by_name) to = To::targa;
    for (const char* name : names) {
      if (std::strcmp(name, "-") == 0) {
        return usage_error("- (standard input) has no name to give its output in -o DIR");
      }
    }
  } else {
    if (names.size() != 2) {
      return usage_error(names.size() < 2 ? "IN and OUT are both needed"
                                          : "more than IN and OUT given (-o DIR takes many)");
    }
    const char* out = names[1];
    if (to == To::by_name) {
      if (std::strcmp(out, "-") == 0 || ends_with(out, ".tga")) {
        to = To::targa;
      } else if (ends_with(out, ".png")) {
        to = To::png;
      } else {
        return usage_error("the format of " + printable_name(out) +
                           " is not known from its name: name it .tga or .png, or give --to");
      }
    }
  }
  if (to == To::png) {
    const char* targa_only = settings.packets == Packets::run_length ? "--rle"
                             : settings.packets == Packets::raw     ? "--raw"
                             : settings.origin_given                ? "--origin"
                             : settings.author                      ? "--author"
                             : !settings.comments.empty()           ? "--comment"
                             : settings.software                    ? "--software"
                             : settings.keep_given                  ? "--keep-metadata"
                             : settings.alpha_form == AlphaForm::premultiply ? "--premultiply"
                             : settings.kind == Kind::indexed       ? "--kind indexed"
                                                                    : nullptr;
    if (targa_only != nullptr) return usage_error(std::string(targa_only) + " is for Targa output only");
  }

  if (settings.folder != nullptr) {
    const std::string folder = settings.folder;
    std::string why;
    if (!make_folder(folder, why)) {
      std::fprintf(stderr, "tgaconvert: %s cannot be made: %s\n", printable_name(folder).c_str(), why.c_str());
      return status_failed;
    }
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (const char* name : names) {
      Job job;
      job.in = name;
      job.out = prefix + stem_of(name) + (to == To::png ? ".png" : ".tga");
      job.out_name = job.out;
      // Two inputs of one name would write one output: the first is
      // converted, the others refused, whatever order the threads take.
      for (const Job& earlier : jobs) {
        if (earlier.out == job.out) {
          job.log.line(job.in, "not converted: " + printable_name(earlier.in) + " writes " +
                                   printable_name(job.out) + " already");
          job.state = Job::State::failed;
          break;
        }
      }
      jobs.push_back(std::move(job));
    }
  } else {
    Job job;
    job.in = names[0];
    const bool to_standard_output = std::strcmp(names[1], "-") == 0;
    // A PNG to standard output goes through its name, as any path does.
    job.out = to_standard_output && to == To::png ? "/dev/stdout" : names[1];
    job.out_name = to_standard_output ? "stdout" : names[1];
    job.standard_output = to_standard_output;
    if (to_standard_output && isatty(STDOUT_FILENO)) {
      std::fprintf(stderr, "tgaconvert: standard output is a terminal: a %s is not written there; redirect it, or "
                   "name OUT\n", to == To::png ? "PNG" : "Targa file");
      return status_failed;
    }
    jobs.push_back(std::move(job));
  }

  const unsigned threads = settings.jobs != 0 ? settings.jobs : cores();
  run_jobs(jobs, settings, to, threads, settings.folder != nullptr && isatty(STDERR_FILENO));

  std::size_t converted = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  for (const Job& job : jobs) {
    if (job.state == Job::State::converted) ++converted;
    else if (job.state == Job::State::skipped) ++skipped;
    else ++failed;
  }
  if (jobs.size() > 1) {
    std::fprintf(stderr, "%zu converted, %zu skipped, %zu failed\n", converted, skipped, failed);
  }
  return converted == jobs.size() ? status_ok : status_failed;
}
