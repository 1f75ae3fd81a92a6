// tgacheck: says, one line a file, whether the Targa loader reads each file,
// why not when it does not, and what the demo will make of it.
//
//   tgacheck [-v] [--texture] [--png OUT.png] FILE...
//
// Each line is "NAME: RESULT (CODE), " and then the picture's description or
// the loader's reason; warnings follow on lines of their own. -v lists every
// header field with its offset and value. --texture also fails files that
// load but that the demo would not use as a texture (not 24- or 32-bit).
// --png writes the one FILE's picture as it is meant to be seen. Exit
// status: 0 when every file loads (and would become a texture, with
// --texture, and its PNG was written, with --png), 1 otherwise, 2 on a
// usage error.
#include <fcntl.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <targa/image.h>

#include "replacing_file.h"
#include "targa_packets.h"

using targa::TargaImage;
using targa::TargaResult;
using targa::TargaHeader;
using targa::targa_image_type_name;
using targa::detail::TargaPacketWalk;
using targa::detail::walk_targa_packets;
using targa::detail::ReplacingFile;

namespace {

constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

const char usage_text[] =
    "usage: tgacheck [-v] [--texture] [--png OUT.png] FILE...\n"
    "Checks each Targa file with the demo's loader: one line a file, with the\n"
    "loader's result and either the picture's description or why it was refused,\n"
    "then warnings about what the demo will make of it.\n"
    "  -v             also list every header field with its byte offset and value\n"
    "  --texture      fail files that load but would not become a texture (not 24- or 32-bit)\n"
    "  --png OUT.png  write the picture as it is meant to be seen (one FILE only)\n"
    "  --help         print this and exit\n"
    "Exit status: 0 when every file passes, 1 when one does not, 2 on a usage error.\n";

struct Options {
  bool verbose = false;
  bool texture = false;
  const char* png = nullptr;
  std::vector<const char*> files;
};

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

bool becomes_texture(const TargaImage& image) { return image.bits_per_pixel() == 24 || image.bits_per_pixel() == 32; }

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The whole file, for the packet walk. Reads stop at what the file holds
// now, however its size may have changed since the loader read it.
std::vector<std::uint8_t> read_bytes(const char* path) {
  std::vector<std::uint8_t> bytes;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  std::uint8_t block[65536];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.insert(bytes.end(), block, block + got);
  }
  close(fd);
  return bytes;
}

// "256 x 256, 32-bit true colour, 8 alpha bits, uncompressed, bottom-left".
// The alpha bits are named for 32-bit pixels, whose fourth byte the demo
// uses as alpha whatever the descriptor says, and for any other depth only
// when the descriptor claims some.
std::string description(const TargaImage& image) {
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

std::vector<std::string> warnings(const char* name, const TargaImage& image, const TargaPacketWalk& walk) {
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
  if (std::strcmp(base_name(name), "leaves.tga") == 0 && image.bits_per_pixel() != 32) {
    found.emplace_back("leaves.tga has no alpha: all foliage is opaque, so blending and masking look the same");
  }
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

void print_walk(const TargaPacketWalk& walk) {
  std::printf("  packets: %llu (%llu run, %llu raw), %llu crossing a row end, covering %llu pixels%s\n",
              static_cast<unsigned long long>(walk.packets), static_cast<unsigned long long>(walk.run_packets),
              static_cast<unsigned long long>(walk.raw_packets),
              static_cast<unsigned long long>(walk.crossing_row_end), static_cast<unsigned long long>(walk.pixels),
              walk.ended_early ? "; the data ends before the image does" : "");
}

// Writes `size` bytes of PNG data as stb_image_write hands them over. After
// a failed write the file takes no more, and commit() then fails.
void write_to_file(void* context, void* data, int size) {
  auto* file = static_cast<ReplacingFile*>(context);
  if (size > 0) file->write(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
}

// The picture as it is meant to be seen, top row first and left to right,
// as RGB (24-bit and colour-mapped) or RGBA (32-bit). Empty for other depths.
std::vector<std::uint8_t> upright_pixels(const TargaImage& image, int& channels) {
  const TargaHeader& h = image.header();
  // Colour-mapped pixels are written through the map only as the one-byte
  // indices the map is meant for; other index sizes are refused.
  const bool mapped = h.colour_mapped_type();
  if (mapped) {
    channels = image.bits_per_pixel() == 8 && image.palette() != nullptr ? 3 : 0;
  } else {
    channels = image.bits_per_pixel() == 24 ? 3 : image.bits_per_pixel() == 32 ? 4 : 0;
  }
  std::vector<std::uint8_t> out;
  if (channels == 0) return out;
  const std::size_t width = static_cast<std::size_t>(image.width());
  const std::size_t height = static_cast<std::size_t>(image.height());
  const std::size_t stored = mapped ? 1 : static_cast<std::size_t>(channels);  // bytes per stored pixel
  out.resize(width * height * static_cast<std::size_t>(channels));
  std::uint8_t* to = out.data();
  for (std::size_t y = 0; y < height; ++y) {
    // Rows are stored bottom row first unless the origin is at the top, and
    // columns right to left when it is at the right.
    const std::size_t row = h.top_to_bottom() ? y : height - 1 - y;
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t column = h.right_to_left() ? width - 1 - x : x;
      const std::uint8_t* from = image.pixels() + (row * width + column) * stored;
      if (mapped) from = image.palette() + 3 * std::size_t{from[0]};
      std::memcpy(to, from, static_cast<std::size_t>(channels));
      to += channels;
    }
  }
  return out;
}

// Writes the PNG whole or not at all, so that a failure never leaves a
// half-written file under `out_path`.
bool write_png(const TargaImage& image, const char* file_name, const char* out_path) {
  int channels = 0;
  const std::vector<std::uint8_t> pixels = upright_pixels(image, channels);
  if (channels == 0) {
    std::fprintf(stderr, "tgacheck: %s: %d-bit %s pixels are not written as a PNG; 24- and 32-bit true colour and 8-bit colour-mapped are\n",
                 file_name, image.bits_per_pixel(), image.header().colour_mapped_type() ? "colour-mapped" : "true-colour");
    return false;
  }
  ReplacingFile file(out_path);
  const bool encoded = file.created() && stbi_write_png_to_func(write_to_file, &file, image.width(), image.height(),
                                                                channels, pixels.data(), image.width() * channels) != 0;
  if (!encoded && file.created()) file.abandon("encoding", 0);
  if (!encoded || !file.commit()) {
    std::fprintf(stderr, "tgacheck: %s cannot be written: %s\n", out_path,
                 file.error_number() != 0 ? std::strerror(file.error_number()) : "the PNG encoder failed");
    return false;
  }
  return true;
}

// Checks one file and prints its lines. Returns whether it passes.
bool check(const char* name, const Options& options) {
  TargaImage image;
  const int result = image.load(name);
  const bool loaded = result == static_cast<int>(TargaResult::ok);
  std::printf("%s: %s (%d), %s\n", name, targa::targa_result_name(static_cast<TargaResult>(result)), result,
              loaded ? description(image).c_str() : image.reason());

  TargaPacketWalk walk;
  if (image.has_header() && image.header().run_length_type() && (loaded || options.verbose)) {
    const std::vector<std::uint8_t> bytes = read_bytes(name);
    walk = walk_targa_packets(bytes.data(), bytes.size(), image.header());
  }
  if (options.verbose && image.has_header()) {
    print_fields(image.header());
    if (image.header().run_length_type()) print_walk(walk);
  }
  if (!loaded) {
    std::fflush(stdout);
    if (options.png != nullptr) std::fprintf(stderr, "tgacheck: %s: no PNG written\n", name);
    return false;
  }
  for (const std::string& warning : warnings(name, image, walk)) std::printf("  warning: %s\n", warning.c_str());
  std::fflush(stdout);

  bool passes = !options.texture || becomes_texture(image);
  if (options.png != nullptr && !write_png(image, name, options.png)) passes = false;
  return passes;
}

int usage_error(const char* message) {
  std::fprintf(stderr, "tgacheck: %s\n%s", message, usage_text);
  return status_usage;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (options_end || argument[0] != '-' || std::strcmp(argument, "-") == 0) {
      options.files.push_back(argument);
    } else if (std::strcmp(argument, "--") == 0) {
      options_end = true;
    } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      std::fputs(usage_text, stderr);
      return status_ok;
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
      const std::string message = std::string("unknown option ") + argument;
      return usage_error(message.c_str());
    }
  }
  if (options.files.empty()) return usage_error("no FILE given");
  if (options.png != nullptr && options.files.size() != 1) return usage_error("--png takes exactly one FILE");

  bool all_pass = true;
  for (const char* file : options.files) {
    if (!check(file, options)) all_pass = false;
  }
  return all_pass ? status_ok : status_failed;
}
