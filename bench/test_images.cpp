// Writes and checks the benchmark pictures with ImageMagick 6's convert.
//
// The source is a plasma fractal with Gaussian noise, posterized to 9 levels
// a channel: noisy enough that run-length files get short runs (mostly 3 to
// 6 pixels) between raw packets, as a real texture does. The colour-mapped
// files are that source remapped onto a fixed 256-colour map, so the file
// always holds exactly 256 map entries; the long-run file is the source
// shrunk to 32 x 32 and scaled back up, giving runs of 64 pixels or more.
// The same noise not posterized has (almost) no two neighbours alike, so
// its run-length files are raw packets of 128 pixels; remapped onto the
// colour map with stronger noise it gives about 8.8 pixels a packet.
#include "test_images.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#ifndef LOADER_BENCH_CONVERT
#define LOADER_BENCH_CONVERT "/usr/bin/convert"
#endif

namespace bench {
namespace {

constexpr std::size_t header_size = 18;
constexpr std::size_t colour_map_bytes = 256 * 3;

// The source pictures, each written once when a recipe first needs it.
enum class Source {
  posterized,   // plasma and Gaussian noise posterized to 9 levels a channel: short runs between raw packets
  noisy,        // the same before posterizing: neighbours (almost) never equal, so no runs at all
  noisy_alpha,  // that, with its blue channel as alpha
  noisier,      // stronger noise remapped well: about 8.8 pixels a packet once colour-mapped
};

struct Recipe {
  const char* name;
  int image_type;
  int bits_per_pixel;
  const char* options;  // convert options between the source and the output file
  Source source = Source::posterized;
  int depth = 8;  // bits a channel: 5 makes ImageMagick write 16-bit pixels
  int width = picture_side;
  int height = picture_side;
  // What the packets of a run-length file must be, checked by walking them:
  // the least share of packets that are raw and of 128 pixels, and the
  // range of the mean pixels a packet (0: not checked).
  double min_full_raw_share = 0;
  double min_pixels_a_packet = 0;
  double max_pixels_a_packet = 0;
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

// The reader's further pictures. ImageMagick writes 16-bit true colour (5
// bits a channel, the top bit 0, no alpha bits in the descriptor) when the
// depth is 5.
const Recipe reader_recipes[] = {
    {"type3_8", 3, 8, "-colorspace Gray -type Grayscale -compress None"},
    {"type2_16", 2, 16, "-type TrueColor -compress None", Source::posterized, 5},
    {"type10_24_raw", 10, 24, "-type TrueColor -compress RLE", Source::noisy, 8, picture_side, picture_side, 0.9},
    {"type10_32_raw", 10, 32, "-type TrueColorAlpha -compress RLE", Source::noisy_alpha, 8, picture_side,
     picture_side, 0.9},
    {"type9_map_8.8", 9, 8, "+dither -remap palette.png -type Palette -compress RLE", Source::noisier, 8,
     picture_side, picture_side, 0, 8.0, 9.6},
};

// The peak memory's small run-length picture, just under 2 MiB of pixels;
// the cut and the trailer copies are made from it.
const Recipe small_recipe = {"type10_24_1024", 10, 24, "-sample '1024x682!' -type TrueColor -compress RLE",
                             Source::posterized, 8, 1024, 682};
constexpr std::size_t trailer_bytes = 200000;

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
  std::size_t full_runs = 0, full_raws = 0;  // packets of 128 pixels
  std::size_t missing_bytes = 0;             // of the last packet, past the file's end
  std::size_t end = 0;                       // the offset just past the packets walked
};

// Walks a run-length file's packets: a header byte, then one pixel (run) or
// n pixels (raw), until the image is full or the file ends, so that bytes
// after the last packet are not taken for packets.
PacketCounts count_packets(const TestImage& image) {
  const std::vector<std::uint8_t> bytes = read_file(image.path);
  const std::size_t pixel_bytes = static_cast<std::size_t>(image.bits_per_pixel / 8);
  PacketCounts counts;
  for (std::size_t at = image.pixel_offset; at < bytes.size() && counts.run_pixels + counts.raw_pixels < image.pixels();) {
    const unsigned packet = bytes[at++];
    const std::size_t count = (packet & 0x7Fu) + 1;
    ++counts.packets;
    if (packet & 0x80u) {
      ++counts.runs;
      counts.run_pixels += count;
      if (count == 128) ++counts.full_runs;
      at += pixel_bytes;
    } else {
      counts.raw_pixels += count;
      if (count == 128) ++counts.full_raws;
      at += count * pixel_bytes;
    }
    if (at > bytes.size()) counts.missing_bytes = at - bytes.size();
    counts.end = at;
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
  if (image.run_length()) {
    const PacketCounts counts = count_packets(image);
    image.packets = counts.packets;
    image.full_packets = counts.full_runs + counts.full_raws;
  }
  return image;
}

// Checks that ImageMagick wrote what the recipe asked for: a silent change
// (fewer map entries, another type or depth, other packets) would time the
// wrong thing.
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
  if (image.width != recipe.width || image.height != recipe.height) {
    fail(what + "not " + std::to_string(recipe.width) + " x " + std::to_string(recipe.height));
  }
  if (image.run_length()) {
    const PacketCounts counts = count_packets(image);
    if (counts.run_pixels + counts.raw_pixels != image.pixels() || counts.missing_bytes > 0) {
      fail(what + "its packets do not fill the image");
    }
    const double packets = static_cast<double>(counts.packets);
    const double full_raw_share = static_cast<double>(counts.full_raws) / packets;
    const double pixels_a_packet = static_cast<double>(image.pixels()) / packets;
    char figures[160];
    std::snprintf(figures, sizeof figures, "%.1f%% of its packets raw and of 128 pixels, %.2f pixels a packet",
                  100.0 * full_raw_share, pixels_a_packet);
    if (full_raw_share < recipe.min_full_raw_share ||
        (recipe.min_pixels_a_packet > 0 && pixels_a_packet < recipe.min_pixels_a_packet) ||
        (recipe.max_pixels_a_packet > 0 && pixels_a_packet > recipe.max_pixels_a_packet)) {
      fail(what + figures + ", which is not what its name says");
    }
  }
  return image;
}

std::vector<std::uint8_t> read_whole(const std::string& path) { return read_file(path); }

void write_file(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  out.close();
  if (!out) fail("cannot write " + path);
}

}  // namespace

std::size_t TestImage::pixels() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }

std::size_t TestImage::image_size() const { return pixels() * static_cast<std::size_t>(bits_per_pixel / 8); }

void fail(const std::string& message) { throw std::runtime_error(message); }

TestImageSet::TestImageSet(PictureSet set) {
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

  const std::string palette = dir_.path + "/palette.png";
  const std::string side = std::to_string(picture_side);
  const std::string noise = quoted(convert) + " -size " + side + "x" + side + " -seed 7 plasma:fractal";
  // 8 levels of red, 8 of green and 4 of blue: 256 distinct colours.
  run(quoted(convert) +
      " -size 256x1 xc: -channel R -fx '(i%8)/7' -channel G -fx '(floor(i/8)%8)/7'"
      " -channel B -fx 'floor(i/64)/3' +channel -depth 8 " +
      quoted(palette));

  // Each source is written when a recipe first asks for it.
  std::map<Source, std::string> sources;
  const auto source_path = [&](Source source) {
    const auto found = sources.find(source);
    if (found != sources.end()) return found->second;
    // The file's name, and what makes it from the fractal.
    const char* name = "source.png";
    const char* steps = "-attenuate 0.5 +noise Gaussian -posterize 9 -depth 8";
    switch (source) {
      case Source::posterized: break;
      case Source::noisy:
        name = "noisy.png";
        steps = "-attenuate 0.5 +noise Gaussian -depth 8";
        break;
      case Source::noisy_alpha:
        name = "noisy_alpha.png";
        steps = "-attenuate 0.5 +noise Gaussian -depth 8 '(' +clone -channel B -separate +channel ')'"
                " -alpha off -compose CopyOpacity -composite -depth 8";
        break;
      case Source::noisier:
        name = "noisier.png";
        steps = "-attenuate 0.68 +noise Gaussian -depth 8";
        break;
    }
    const std::string path = dir_.path + "/" + name;
    run(noise + " " + steps + " " + quoted(path));
    sources[source] = path;
    return path;
  };

  const auto write_picture = [&](const Recipe& recipe) {
    std::string options = recipe.options;
    replace_all(options, "palette.png", quoted(palette));
    const std::string path = dir_.path + "/" + recipe.name + ".tga";
    run(quoted(convert) + " " + quoted(source_path(recipe.source)) + " " + options + " -depth " +
        std::to_string(recipe.depth) + " " + quoted(path));
    images_.push_back(check_file(recipe, path));
  };

  for (const Recipe& recipe : recipes) write_picture(recipe);
  for (const Recipe& recipe : reader_recipes) {
    // TargaImage is timed on the 32-bit file of raw packets too.
    if (set == PictureSet::reader || (set == PictureSet::loader && recipe.name == std::string("type10_32_raw"))) {
      write_picture(recipe);
    }
  }
  if (set == PictureSet::peak_memory) {
    write_picture(small_recipe);
    const std::vector<std::uint8_t> whole = read_whole(images_.back().path);
    const std::string cut = dir_.path + "/type10_24_cut.tga";
    write_file(cut, whole.data(), whole.size() - 1);
    images_.push_back(read_header("type10_24_cut", cut));
    std::vector<std::uint8_t> longer = whole;
    longer.resize(whole.size() + trailer_bytes, 0);
    const std::string trailer = dir_.path + "/type10_24_trailer.tga";
    write_file(trailer, longer.data(), longer.size());
    images_.push_back(read_header("type10_24_trailer", trailer));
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
  std::printf("  %-17s %4d x %4d, type %2d, %2d bits, file %9zu bytes, decoded %9zu bytes", image.name.c_str(),
              image.width, image.height, image.image_type, image.bits_per_pixel, image.file_size, image.image_size());
  if (image.run_length()) {
    const PacketCounts counts = count_packets(image);
    const double all = static_cast<double>(counts.run_pixels + counts.raw_pixels);
    std::printf(", %zu packets, %4.1f%% of pixels in runs, mean run %.1f, %.1f pixels a packet, %zu raw and %zu runs "
                "of 128 pixels",
                counts.packets, all > 0 ? 100.0 * static_cast<double>(counts.run_pixels) / all : 0.0,
                counts.runs ? static_cast<double>(counts.run_pixels) / static_cast<double>(counts.runs) : 0.0,
                counts.packets ? all / static_cast<double>(counts.packets) : 0.0, counts.full_raws, counts.full_runs);
    if (counts.missing_bytes > 0) {
      std::printf(", the last packet %zu byte%s short", counts.missing_bytes, counts.missing_bytes == 1 ? "" : "s");
    }
    if (counts.run_pixels + counts.raw_pixels == image.pixels()) {
      if (counts.end < image.file_size) std::printf(", %zu bytes after the packets", image.file_size - counts.end);
    }
  }
  std::printf("\n");
}

void TestImageSet::describe() const {
  std::printf("Test pictures in %s%s:\n", dir_.path.c_str(), dir_.remove ? " (removed at exit)" : "");
  for (const TestImage& image : images_) bench::describe(image);
  std::fflush(stdout);
}

}  // namespace bench
