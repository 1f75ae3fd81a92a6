// Test pictures for the loader benchmarks: one 2048 x 2048 Targa file of each
// kind TargaImage reads, all written by ImageMagick from one noisy source
// picture, each checked from its header bytes to be the kind it should be;
// for the reader's benchmark a few more kinds and packet mixes; for the peak
// memory a small run-length file and two broken copies of it; and the demo's
// own three textures from data/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr int picture_side = 2048;

struct TestImage {
  std::string name;  // short name used in benchmark names, e.g. "type10_24"
  std::string path;
  int image_type = 0;      // header byte 2
  int width = 0;           // header bytes 12 and 13
  int height = 0;          // header bytes 14 and 15
  int bits_per_pixel = 0;  // header byte 16
  bool top_left = false;   // descriptor bit 5: rows are stored top row first
  std::size_t file_size = 0;
  std::size_t pixel_offset = 0;  // header, image ID and colour map come first
  std::size_t packets = 0;       // run-length packets in a run-length file, 0 in others
  std::size_t full_packets = 0;  // of those, the ones of 128 pixels, the most a packet holds

  bool colour_mapped() const { return image_type == 1 || image_type == 9; }
  bool run_length() const { return image_type == 9 || image_type == 10; }
  std::size_t pixels() const;
  // Bytes of TargaImage's decoded pixels: one index per pixel when colour-mapped.
  std::size_t image_size() const;
  // Bytes of the picture as red, green, blue and alpha, 4 bytes a pixel.
  std::size_t rgba_size() const { return pixels() * 4; }
};

// Which pictures a TestImageSet writes.
enum class PictureSet {
  // The eight that loader_bench times: types 2 and 10 at 24 and 32 bits,
  // types 1 and 9 with a 256-colour map, a type 10 picture of long runs,
  // and a 32-bit type 10 picture of raw packets of 128 pixels.
  loader,
  // The first seven of those, then grey-scale (type 3, 8 bits) and 16-bit true colour
  // (type 2), two type 10 pictures of raw packets of 128 pixels (24 and 32
  // bits, from the source before it is posterized, which has no runs), and
  // a type 9 picture of about 8.8 pixels a packet.
  reader,
  // The seven, then a valid 1024 x 682 24-bit run-length picture, the same
  // file cut short by its last byte, and the same file with 200,000 zero
  // bytes after its packets.
  peak_memory,
};

// Writes the pictures when constructed and removes them when destroyed. They
// go to a fresh directory under $TMPDIR (or /tmp); if LOADER_BENCH_DIR is
// set, they are written into that directory instead and kept there.
class TestImageSet {
 public:
  explicit TestImageSet(PictureSet set = PictureSet::loader);
  TestImageSet(const TestImageSet&) = delete;
  TestImageSet& operator=(const TestImageSet&) = delete;

  const std::vector<TestImage>& images() const { return images_; }

  // One line per picture: size on disk and, for run-length files, how much
  // of the picture is in run packets and how long those runs are.
  void describe() const;

 private:
  // Removed when destroyed if made for this run, so that a failure later in
  // the constructor leaves nothing behind either.
  struct Directory {
    std::string path;
    bool remove = false;
    ~Directory();
  };
  Directory dir_;
  std::vector<TestImage> images_;
};

// The demo's textures, bark.tga, leaves.tga and floor.tga in the order the
// demo loads them, read from `data_dir` and checked to be the 256 x 256
// true-colour files that tools/make_textures.cpp paints.
std::vector<TestImage> demo_textures(const std::string& data_dir);

// One line about the picture, as TestImageSet::describe prints it.
void describe(const TestImage& image);

// Throws std::runtime_error(message); the programs' main functions print it
// and exit with status 1, after the destructors have removed the pictures.
[[noreturn]] void fail(const std::string& message);

}  // namespace bench
