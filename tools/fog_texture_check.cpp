// fog_texture_check: says, one line a file, whether the demo's loader
// (TargaImage) loads a texture, why not, and what the demo will make of it.
//
//   fog_texture_check [--max-pixels N] FILE...
//
// The line is "NAME: RESULT (CODE), " and then the loaded picture's
// description or the loader's reason, in TargaImage's own words, followed
// by warnings about what the demo will show. The verdict is the loader's
// own: the file is loaded exactly as the demo loads it, by name (a pipe,
// a FIFO or standard input is read once, as the loader would read it,
// and loaded from those bytes). The pixel limit (2^28 pixels, or
// --max-pixels N) refuses only a picture the loader would really allocate:
// one whose header, kind and size the loader takes. A file that claims a
// large picture and cannot hold it gets the loader's cheaper and certain
// verdict instead. A stream that claims more than the limit is read no
// further than a picture at the limit could need: one that goes on past
// that is refused too, as the loader would hold all of it.
//
// Exit status: 0 when the demo would show every file as meant, 1
// otherwise, 2 on a usage error. It is built with the demo, beside
// fog_alpha_demo, and never installed: its rules are the demo's.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <targa/decoder.h>
#include <targa/image.h>
#include <targa/targa.h>

#include "common.h"
#include "input.h"
#include "scene.h"
#include "signature.h"

using targa::Result;
using targa::TargaHeader;
using targa::TargaImage;
using targa::TargaResult;
using tools::printable_name;

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

const char usage_text[] =
    "usage: fog_texture_check [--max-pixels N] FILE...\n"
    "Says, one line a file, whether the demo's loader loads each texture, why not,\n"
    "and what the demo will make of it. FILE - reads standard input.\n"
    "  --max-pixels N refuse, as out_of_memory, a picture of more than N pixels that\n"
    "                 the loader would otherwise allocate (by default 268435456, 2^28)\n"
    "  --help         print this and exit\n"
    "  --version      print the version and exit\n"
    "Exit status: 0 when the demo would show every file as meant, 1 when it would\n"
    "not, 2 on a usage error.\n";

constexpr int loaded_ok = static_cast<int>(TargaResult::ok);

// The most pixels a header can claim with its sides read as signed 16-bit
// numbers, as the loader reads them: its decoder's own limit, so that the
// decoder here refuses nothing that the loader's would take.
constexpr std::uint64_t loader_most_pixels = std::uint64_t{32767} * 32767;

// The file the loader loads: a regular file by its path, or the bytes read
// once from a stream (the input's, kept as they were read).
struct File {
  const char* path = nullptr;
  const std::vector<std::uint8_t>* bytes = nullptr;

  Result give_to(targa::Decoder& decoder) const {
    return path != nullptr ? decoder.set_file(path) : decoder.set_memory(bytes->data(), bytes->size());
  }
  int load_into(TargaImage& image) const {
    return path != nullptr ? image.load(path) : image.load(bytes->data(), bytes->size());
  }
};

bool regular_file(const char* path) {
  struct stat status {};
  return path != nullptr && ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

// What the library's decoder says of the file, for the warnings that need
// more than the loader tells: the extension area's word on alpha, and the
// run-length packets.
struct Reading {
  bool info_read = false;
  Result result = Result::ok;
  targa::Info info;
  bool walked = false;
  targa::PacketCounts walk;
};

Reading read_with_decoder(const File& file) {
  Reading reading;
  targa::Decoder decoder;
  Result result = file.give_to(decoder);
  if (result == Result::ok) result = decoder.set_max_pixels(loader_most_pixels);
  if (result == Result::ok) result = decoder.info(reading.info);
  reading.result = result;
  reading.info_read = result == Result::ok;
  if (reading.info_read && TargaHeader::from(reading.info.header).run_length_type()) {
    reading.walked = decoder.count_packets(reading.walk) == Result::ok;
  }
  return reading;
}

// Whether the loader takes everything of the file but the size of its
// picture, asked of the loader itself so that no rule of its is copied
// here: its header rules, from the header alone (a load of the 18 bytes
// fails, and parse_header then says whether the header passed); and the
// rules of the file's kind (image type, depth, colour map, descriptor),
// from a 1 x 1 picture of the same kind. Together with a decoder that
// takes the file, whose checks include the loader's of the file's size
// against its picture, the loader would go on to allocate the picture.
bool loader_takes_all_but_the_size(const std::uint8_t* header) {
  TargaImage probe;
  (void)probe.load(header, TargaHeader::size);
  if (probe.parse_header() != loaded_ok) return false;

  std::vector<std::uint8_t> one(header, header + TargaHeader::size);
  one[12] = 1, one[13] = 0;  // width
  one[14] = 1, one[15] = 0;  // height
  const TargaHeader& h = probe.header();
  one.resize(one.size() + h.id_length);
  if (h.colour_map_type == 1) {
    one.resize(one.size() + std::size_t{h.colour_map_length} * ((h.colour_map_entry_bits + 7u) / 8u));
  }
  if (h.run_length_type()) one.push_back(0x00);  // a raw packet of one pixel
  one.resize(one.size() + std::max(1u, (h.pixel_depth + 7u) / 8u));
  return probe.load(one.data(), one.size()) == loaded_ok;
}

// The most bytes that a file with this header can need for a picture of
// `pixels` pixels: its header, image ID and colour map, its pixel data at
// its largest (raw, or run-length packets of one pixel each) and 1 MiB for
// a trailer.
std::uint64_t stream_bound(const TargaHeader& h, std::uint64_t pixels) {
  const std::uint64_t pixel_bytes = std::max(1u, (h.pixel_depth + 7u) / 8u) + (h.run_length_type() ? 1u : 0u);
  const std::uint64_t map =
      h.colour_map_type == 1 ? std::uint64_t{h.colour_map_length} * ((h.colour_map_entry_bits + 7u) / 8u) : 0;
  const std::uint64_t beside_pixels = TargaHeader::size + h.id_length + map + (std::uint64_t{1} << 20);
  const std::uint64_t most = (std::numeric_limits<std::uint64_t>::max() - beside_pixels) / pixel_bytes;
  return pixels > most ? std::numeric_limits<std::uint64_t>::max() : pixels * pixel_bytes + beside_pixels;
}

// What the demo does with a loaded image.

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

// The scene makes textures of 24- and 32-bit images only; any other stays
// bound with no image.
bool becomes_texture(const TargaImage& image) { return image.bits_per_pixel() == 24 || image.bits_per_pixel() == 32; }

const char* base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// The scene blends the first tree's foliage and masks the others' by the
// alpha of its leaves texture, the file of slot 1: without alpha, all of it
// is opaque.
bool leaves_without_alpha(const std::string& name, const TargaImage& image) {
  return std::strcmp(base_name(name), texture_files[1]) == 0 && image.bits_per_pixel() != 32;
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

// "256 x 256, 32-bit true colour, 8 alpha bits, uncompressed, bottom-left".
// The alpha bits are named for 32-bit pixels, whose fourth byte the demo
// uses as alpha whatever the descriptor says, and for any other depth only
// when the descriptor claims some.
std::string loader_description(const TargaImage& image) {
  const TargaHeader& h = image.header();
  const char* kind = targa::image_type_name(h.image_type & ~8);  // 9 and 10 are 1 and 2, run-length encoded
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

// `reader_info` is what the decoder makes of the file, when it reads its
// header; the file says its pixels carry no alpha where the decoder says so
// (alpha bits 0, or an extension area's attribute type 0 to 2), or, when
// the decoder refuses the header, where the descriptor claims no alpha bits.
AlphaVerdict alpha_verdict(const TargaImage& image, const targa::Info* reader_info) {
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
  if (zero == pixels) {
    verdict.fails = true;
    verdict.warning = "alpha is 0 in every pixel: the demo's alpha test drops every fragment, so nothing of the "
                      "texture shows";
    return verdict;
  }
  const bool no_alpha =
      reader_info != nullptr ? reader_info->alpha == TARGA_ALPHA_NONE : image.header().alpha_bits() == 0;
  if (!no_alpha || below_full == 0) return verdict;
  char says[96];
  if (reader_info != nullptr && reader_info->attribute_type >= 0) {
    std::snprintf(says, sizeof says, "attribute type %d (%s)", reader_info->attribute_type,
                  attribute_type_meaning(reader_info->attribute_type));
  } else {
    std::snprintf(says, sizeof says, "%d alpha bits", image.header().alpha_bits());
  }
  char text[320];
  std::snprintf(text, sizeof text,
                "%s: the file's pixels carry no alpha, but the demo takes their fourth bytes as alpha, and %zu of "
                "%zu are below 255, so those pixels show see-through or not at all",
                says, below_full, pixels);
  verdict.fails = true;
  verdict.warning = text;
  return verdict;
}

std::vector<std::string> demo_warnings(const std::string& name, const TargaImage& image, const Reading& reading,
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
    std::snprintf(text, sizeof text, "%s has no alpha: all foliage is opaque, so blending and masking look the same",
                  texture_files[1]);
    found.emplace_back(text);
  }
  if (!alpha.warning.empty()) found.push_back(alpha.warning);
  if (reading.walked && reading.walk.crossing_row_end != 0) {
    std::snprintf(text, sizeof text,
                  "%llu of %llu run-length packets cross a row end: the format says they must not, and strict "
                  "readers refuse such files",
                  static_cast<unsigned long long>(reading.walk.crossing_row_end),
                  static_cast<unsigned long long>(reading.walk.packets));
    found.emplace_back(text);
  }
  return found;
}

std::string not_targa(const char* kind) { return std::string("not a Targa file: it starts like ") + kind; }

// Prints the loader's line for one FILE and the demo's warnings. Returns
// whether the demo would show it as meant.
bool check_texture(const char* argument, std::uint64_t max_pixels) {
  tools::Input input;
  File file;
  TargaImage loaded;
  int result = 0;
  std::string reason;
  const bool standard = std::strcmp(argument, "-") == 0;
  const bool opened = input.open(argument);
  if (!opened) {
    // The loader, given the name, gives its own code and words for an input
    // that cannot be had.
    result = loaded.load(standard ? "/dev/stdin" : argument);
    reason = loaded.reason();
    std::printf("%s: %s (%d), %s\n", printable_name(input.name()).c_str(),
                targa::result_name(static_cast<TargaResult>(result)), result, reason.c_str());
    std::fflush(stdout);
    return false;
  }
  // The header's claim, from its first bytes.
  (void)input.read_head(TargaHeader::size);
  TargaHeader header;
  const bool whole_header = TargaHeader::read(input.head().data(), input.head().size(), header);
  const std::uint64_t claimed = std::uint64_t{header.width} * header.height;
  const bool over_the_limit =
      whole_header && claimed > max_pixels && loader_takes_all_but_the_size(input.head().data());

  std::vector<std::uint8_t> held;  // a stream's bytes, read whole
  bool past_the_bound = false;
  if (!standard && regular_file(argument)) {
    file.path = argument;
  } else if (over_the_limit) {
    // A stream that claims more than the limit, in a header the loader
    // takes, is read no further than a picture at the limit could need:
    // one that goes on past that would have the loader hold more than such
    // a picture, the stream's bytes alone; one that ends before is the
    // file, and the loader judges it.
    (void)input.read_whole(held, stream_bound(header, max_pixels));
    past_the_bound = input.past_limit();
    file.bytes = &held;
  } else {
    // A stream is read once, as the loader reads one: as far as the image
    // its header announces can need, trailer and all. A header the decoder
    // refuses is all it reads: the loader, which may check other things
    // first, gets the bytes after it too, up to 1 MiB more, so that an
    // endless input (/dev/zero) costs no more than that.
    targa::Decoder decoder;
    targa::Info info;
    targa::Metadata metadata;
    Result read = input.give_to(decoder, true);
    if (read == Result::ok) read = decoder.set_max_pixels(loader_most_pixels);
    if (read == Result::ok) read = decoder.info(info);
    if (read == Result::ok) (void)decoder.metadata(metadata);
    if (read != Result::ok) (void)input.keep_more(std::size_t{1} << 20);
    file.bytes = &input.kept();
  }

  const Reading reading = read_with_decoder(file);
  // A file the decoder refuses before it knows what it holds may be
  // another format's, which its first bytes say.
  const char* kind = nullptr;
  if (!reading.info_read && (reading.result == Result::bad_data || reading.result == Result::unsupported)) {
    (void)input.read_head();
    const std::vector<std::uint8_t>& first = file.path != nullptr ? input.head() : *file.bytes;
    kind = tools::file_kind_words(tools::sniff(first.data(), std::min(first.size(), tools::Input::head_size)));
  }

  if (over_the_limit && (past_the_bound || reading.info_read)) {
    // The loader would allocate the picture, a file whose size the decoder
    // takes, or hold a stream longer than a picture at the limit needs: too
    // large to hold, in its words.
    result = static_cast<int>(TargaResult::out_of_memory);
    char why[160];
    std::snprintf(why, sizeof why, "%d x %d is %llu pixels, more than the %llu allowed", header.width, header.height,
                  static_cast<unsigned long long>(claimed), static_cast<unsigned long long>(max_pixels));
    reason = why;
  } else {
    result = file.load_into(loaded);
    reason = loaded.reason();
    if (result != loaded_ok && kind != nullptr) reason = not_targa(kind);
  }
  const bool loads = result == loaded_ok;
  std::printf("%s: %s (%d), %s\n", printable_name(input.name()).c_str(),
              targa::result_name(static_cast<TargaResult>(result)), result,
              loads ? loader_description(loaded).c_str() : reason.c_str());

  // The demo shows the picture as meant only from a 24- or 32-bit file whose
  // rows start at the bottom left (it keeps them in file order), with alpha
  // where its leaves need it.
  bool passes = loads && becomes_texture(loaded) && !loaded.header().top_to_bottom() &&
                !loaded.header().right_to_left() && !leaves_without_alpha(input.name(), loaded);
  if (loads) {
    const AlphaVerdict alpha = alpha_verdict(loaded, reading.info_read ? &reading.info : nullptr);
    if (alpha.fails) passes = false;
    for (const std::string& warning : demo_warnings(input.name(), loaded, reading, alpha)) {
      std::printf("  warning: %s\n", warning.c_str());
    }
  }
  std::fflush(stdout);
  return passes;
}

int usage_error(const char* message) {
  std::fprintf(stderr, "fog_texture_check: %s\n%s", message, usage_text);
  return status_usage;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t max_pixels = TARGA_DEFAULT_MAX_PIXELS;
  std::vector<const char*> files;
  bool options_end = false;
  int standard_inputs = 0;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (options_end || argument[0] != '-' || std::strcmp(argument, "-") == 0) {
      files.push_back(argument);
      if (std::strcmp(argument, "-") == 0) ++standard_inputs;
    } else if (std::strcmp(argument, "--") == 0) {
      options_end = true;
    } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      std::fputs(usage_text, stdout);
      return std::fflush(stdout) == 0 ? status_ok : status_failed;
    } else if (std::strcmp(argument, "--version") == 0) {
      std::printf("fog_texture_check %s\n", targa_version_string());
      return std::fflush(stdout) == 0 ? status_ok : status_failed;
    } else if (std::strcmp(argument, "--max-pixels") == 0 || std::strncmp(argument, "--max-pixels=", 13) == 0) {
      const char* count = argument[12] == '=' ? argument + 13 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!tools::parse_count(count, max_pixels)) {
        return usage_error("--max-pixels needs a whole number of pixels, 1 or more");
      }
    } else {
      const std::string message = std::string("unknown option ") + printable_name(argument);
      return usage_error(message.c_str());
    }
  }
  if (files.empty()) return usage_error("no FILE given");
  if (standard_inputs > 1) return usage_error("- (standard input) is given more than once");

  bool all_pass = true;
  for (const char* file : files) {
    if (!check_texture(file, max_pixels)) all_pass = false;
  }
  return all_pass ? status_ok : status_failed;
}
