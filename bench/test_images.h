// Test pictures for the loader benchmarks: one 2048 x 2048 Targa file of each
// kind TargaImage reads, all written by ImageMagick from one noisy source
// picture, each checked from its header bytes to be the kind it should be;
// and the demo's own three textures from data/.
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

  bool colour_mapped() const { return image_type == 1 || image_type == 9; }
  bool run_length() const { return image_type == 9 || image_type == 10; }
  // Bytes of TargaImage's decoded pixels: one index per pixel when colour-mapped.
  std::size_t image_size() const;
};

// Writes the pictures when constructed and removes them when destroyed. They
// go to a fresh directory under $TMPDIR (or /tmp); if LOADER_BENCH_DIR is
// set, they are written into that directory instead and kept there.
class TestImageSet {
 public:
  TestImageSet();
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
