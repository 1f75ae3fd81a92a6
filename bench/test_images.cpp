// Writes and checks the benchmark pictures with ImageMagick 6's convert.
//
// The source is a plasma fractal with Gaussian noise, posterized to 9 levels
// a channel: noisy enough that run-length files get short runs (mostly 3 to
// 6 pixels) between raw packets, as a real texture does. The colour-mapped
// files are that source remapped onto a fixed 256-colour map, so the file
// always holds exactly 256 map entries; the long-run file is the source
// shrunk to 32 x 32 and scaled back up, giving runs of 64 pixels or more.
#include "test_images.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#ifndef LOADER_BENCH_CONVERT
#define LOADER_BENCH_CONVERT "/usr/bin/convert"
#endif

namespace bench {
namespace {

constexpr std::size_t header_size = 18;
constexpr std::size_t colour_map_bytes = 256 * 3;

struct Recipe {
  const char* name;
  int image_type;
  int bits_per_pixel;
  const char* options;  // convert options between the source and the output file
};

// -depth 8 keeps ImageMagick from writing 16-bit samples; "palette.png" is
// replaced by the path of the 256-colour map.
const Recipe recipes[] = {
    {"type2_24", 2, 24, "-type TrueColor -compress None"},
    {"type2_32", 2, 32, "-type TrueColorAlpha -compress None"},
    {"type10_24", 10, 24, "-type TrueColor -compress RLE"},
    {"type10_32", 10, 32, "-type TrueColorAlpha -compress RLE"},
    {"type1_map", 1, 8, "+dither -remap palette.png -type Palette -compress None"},
    {"type9_map", 9, 8, "+dither -remap palette.png -type Palette -compress RLE"},
    {"type10_24_long", 10, 24, "-sample 32x32 -sample 2048x2048 -type TrueColor -compress RLE"},
};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string convert_program() {
  const char* chosen = std::getenv("LOADER_BENCH_CONVERT");
  return chosen != nullptr && *chosen != '\0' ? chosen : LOADER_BENCH_CONVERT;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) fail("command failed: " + command);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int read_uint16(const std::vector<std::uint8_t>& bytes, std::size_t at) { return bytes[at] | (bytes[at + 1] << 8); }

struct PacketCounts {
  std::size_t packets = 0, runs = 0, run_pixels = 0, raw_pixels = 0;
};

// Walks a run-length file's packets: a header byte, then one pixel (run) or
// n pixels (raw).
PacketCounts count_packets(const TestImage& image) {
  const std::vector<std::uint8_t> bytes = read_file(image.path);
  const std::size_t pixel_bytes = static_cast<std::size_t>(image.bits_per_pixel / 8);
  PacketCounts counts;
  for (std::size_t at = image.pixel_offset; at < bytes.size();) {
    const unsigned packet = bytes[at++];
    const std::size_t count = (packet & 0x7Fu) + 1;
    ++counts.packets;
    if (packet & 0x80u) {
      ++counts.runs;
      counts.run_pixels += count;
      at += pixel_bytes;
    } else {
      counts.raw_pixels += count;
      at += count * pixel_bytes;
    }
  }
  return counts;
}

// Reads a picture's header fields, and counts the packets of a run-length one.
TestImage read_header(const std::string& name, const std::string& path) {
  const std::vector<std::uint8_t> bytes = read_file(path);
  const std::string what = path + ": ";
  if (bytes.size() < header_size) fail(what + "shorter than a Targa header");
  TestImage image;
  image.name = name;
  image.path = path;
  image.image_type = bytes[2];
  image.width = read_uint16(bytes, 12);
  image.height = read_uint16(bytes, 14);
  image.bits_per_pixel = bytes[16];
  image.top_left = (bytes[17] & 0x20) != 0;
  image.file_size = bytes.size();
  image.pixel_offset = header_size + bytes[0];
  if (image.colour_mapped()) {
    if (bytes[1] != 1) fail(what + "colour-map type " + std::to_string(bytes[1]) + ", expected 1");
    if (read_uint16(bytes, 3) != 0 || read_uint16(bytes, 5) != 256 || bytes[7] != 24) {
      fail(what + "colour map of " + std::to_string(read_uint16(bytes, 5)) + " entries of " +
           std::to_string(bytes[7]) + " bits from entry " + std::to_string(read_uint16(bytes, 3)) +
           ", expected 256 entries of 24 bits from entry 0");
    }
    image.pixel_offset += colour_map_bytes;
  } else if (bytes[1] != 0) {
    fail(what + "colour-map type " + std::to_string(bytes[1]) + ", expected 0");
  }
  if (!image.run_length() && image.file_size < image.pixel_offset + image.image_size()) {
    fail(what + "too short for its pixels");
  }
  if (image.run_length()) image.packets = count_packets(image).packets;
  return image;
}

// Checks that ImageMagick wrote what the recipe asked for: a silent change
// (fewer map entries, another type or depth) would time the wrong thing.
TestImage check_file(const Recipe& recipe, const std::string& path) {
  TestImage image = read_header(recipe.name, path);
  const std::string what = path + ": ";
  if (image.image_type != recipe.image_type) {
    fail(what + "image type " + std::to_string(image.image_type) + ", expected " + std::to_string(recipe.image_type));
  }
  if (image.bits_per_pixel != recipe.bits_per_pixel) {
    fail(what + std::to_string(image.bits_per_pixel) + " bits per pixel, expected " +
         std::to_string(recipe.bits_per_pixel));
  }
  if (image.width != picture_side || image.height != picture_side) {
    fail(what + "not " + std::to_string(picture_side) + " x " + std::to_string(picture_side));
  }
  return image;
}

}  // namespace

std::size_t TestImage::image_size() const {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
         static_cast<std::size_t>(bits_per_pixel / 8);
}

void fail(const std::string& message) { throw std::runtime_error(message); }

TestImageSet::TestImageSet() {
  const std::string convert = convert_program();
  if (access(convert.c_str(), X_OK) != 0) {
    fail(convert + " is not there: install imagemagick (ImageMagick 6), or set LOADER_BENCH_CONVERT");
  }

  if (const char* kept = std::getenv("LOADER_BENCH_DIR"); kept != nullptr && *kept != '\0') {
    dir_.path = kept;
    std::error_code error;
    std::filesystem::create_directories(dir_.path, error);
    if (error) fail("cannot create " + dir_.path + ": " + error.message());
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/loader_bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a directory from " + pattern);
    dir_.path = pattern;
    dir_.remove = true;
  }

  const std::string source = dir_.path + "/source.png";
  const std::string palette = dir_.path + "/palette.png";
  const std::string side = std::to_string(picture_side);
  run(quoted(convert) + " -size " + side + "x" + side +
      " -seed 7 plasma:fractal -attenuate 0.5 +noise Gaussian -posterize 9 -depth 8 " + quoted(source));
  // 8 levels of red, 8 of green and 4 of blue: 256 distinct colours.
  run(quoted(convert) +
      " -size 256x1 xc: -channel R -fx '(i%8)/7' -channel G -fx '(floor(i/8)%8)/7'"
      " -channel B -fx 'floor(i/64)/3' +channel -depth 8 " +
      quoted(palette));

  for (const Recipe& recipe : recipes) {
    std::string options = recipe.options;
    replace_all(options, "palette.png", quoted(palette));
    const std::string path = dir_.path + "/" + recipe.name + ".tga";
    run(quoted(convert) + " " + quoted(source) + " " + options + " -depth 8 " + quoted(path));
    images_.push_back(check_file(recipe, path));
  }
}

TestImageSet::Directory::~Directory() {
  if (!remove) return;
  std::error_code error;
  std::filesystem::remove_all(path, error);
}

std::vector<TestImage> demo_textures(const std::string& data_dir) {
  std::vector<TestImage> textures;
  for (const char* name : {"bark.tga", "leaves.tga", "floor.tga"}) {
    const std::string path = data_dir + "/" + name;
    TestImage image = read_header(name, path);
    if (image.colour_mapped() || image.width != 256 || image.height != 256) {
      fail(path + ": expected a 256 x 256 true-colour texture");
    }
    textures.push_back(image);
  }
  return textures;
}

void describe(const TestImage& image) {
  std::printf("  %-15s %4d x %4d, type %2d, %2d bits, file %9zu bytes, decoded %9zu bytes", image.name.c_str(),
              image.width, image.height, image.image_type, image.bits_per_pixel, image.file_size, image.image_size());
  if (image.run_length()) {
    const PacketCounts counts = count_packets(image);
    const double all = static_cast<double>(counts.run_pixels + counts.raw_pixels);
    std::printf(", %4.1f%% of pixels in runs, mean run %.1f, %.1f pixels a packet",
                100.0 * static_cast<double>(counts.run_pixels) / all,
                counts.runs ? static_cast<double>(counts.run_pixels) / static_cast<double>(counts.runs) : 0.0,
                counts.packets ? all / static_cast<double>(counts.packets) : 0.0);
  }
  std::printf("\n");
}

void TestImageSet::describe() const {
  std::printf("Test pictures in %s%s:\n", dir_.path.c_str(), dir_.remove ? " (removed at exit)" : "");
  for (const TestImage& image : images_) bench::describe(image);
  std::fflush(stdout);
}

}  // namespace bench
