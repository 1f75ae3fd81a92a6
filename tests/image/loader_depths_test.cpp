// TargaImage over every pixel depth: the header does not test the depth
// beyond sizing the image with it, so a file of any depth loads, its pixels
// depth / 8 bytes each (rounded down) as the file stores them, run-length
// packets expanded, red and blue exchanged where a pixel has a third byte.
// Each expectation is built here from the bytes the test put in the file.
#include <targa/image.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "targa_bytes.h"

using targa::TargaImage;
using targa::TargaResult;

namespace {

using targa_test::Bytes;
using targa_test::Header;

constexpr int code(TargaResult result) { return static_cast<int>(result); }

// 3 x 2 pixels: run-length packets of 4 and 2 pixels cross the first row's
// end.
constexpr int width = 3;
constexpr int height = 2;
constexpr int pixels = width * height;

const int depths[] = {0, 1, 4, 7, 8, 12, 15, 16, 24, 32, 40, 48, 255};

struct Kind {
  const char* name;
  std::uint8_t image_type;
  bool mapped;
};
const Kind kinds[] = {{"raw_true_colour", 2, false},
                      {"run_length_true_colour", 10, false},
                      {"raw_colour_mapped", 1, true},
                      {"run_length_colour_mapped", 9, true}};

// Pixel i of `bytes` bytes, each byte different from every other in the
// image, so that a byte out of place shows.
Bytes pixel(int i, std::size_t bytes) {
  Bytes p;
  for (std::size_t b = 0; b < bytes; ++b) p.push_back(static_cast<std::uint8_t>(1 + i * 32 + static_cast<int>(b)));
  return p;
}

// A file of `kind` and `depth`, and the image it holds: the pixel bytes in
// file order, as stored. Its run-length data is a run of 4 pixels (pixel 0
// repeated), a raw packet of pixels 1 and 2, and a run past the image's
// end, which no pixel of the image comes from. The colour map's entry i is
// stored blue i, green 255 - i, red i / 2.
struct Fixture {
  Bytes file;
  Bytes stored;             // the image, as stored
  std::size_t packets_end;  // where the packets that make the image end
};

Fixture fixture(const Kind& kind, int depth, std::uint8_t descriptor) {
  const std::size_t bytes = static_cast<std::size_t>(depth / 8);
  Header h = kind.mapped ? Header::colour_mapped(kind.image_type, width, height) : Header();
  h.image_type = kind.image_type;
  h.width = width;
  h.height = height;
  h.bits_per_pixel = static_cast<std::uint8_t>(depth);
  h.descriptor = descriptor;
  Fixture f;
  f.file = targa_test::header_bytes(h);
  if (kind.mapped) {
    const Bytes map = targa_test::test_colour_map();
    f.file.insert(f.file.end(), map.begin(), map.end());
  }
  const bool run_length = kind.image_type >= 9;
  auto put = [&](const Bytes& b) { f.file.insert(f.file.end(), b.begin(), b.end()); };
  if (!run_length) {
    for (int i = 0; i < pixels; ++i) put(pixel(i, bytes));
    f.stored.assign(f.file.end() - static_cast<std::ptrdiff_t>(pixels * bytes), f.file.end());
    f.packets_end = f.file.size();
    return f;
  }
  put({0x83});
  put(pixel(0, bytes));
  put({0x01});
  put(pixel(1, bytes));
  put(pixel(2, bytes));
  f.packets_end = f.file.size();
  put({0x82});
  put(pixel(7, bytes));
  for (const int i : {0, 0, 0, 0, 1, 2}) {
    const Bytes p = pixel(i, bytes);
    f.stored.insert(f.stored.end(), p.begin(), p.end());
  }
  return f;
}

// The stored pixels with the first and third byte of each exchanged, where
// a pixel has a third byte.
Bytes red_first(Bytes stored, std::size_t bytes) {
  if (bytes < 3) return stored;
  for (std::size_t at = 0; at + bytes <= stored.size(); at += bytes) std::swap(stored[at], stored[at + 2]);
  return stored;
}

// The 256 entries red, green, blue.
Bytes palette_red_first() { return red_first(targa_test::test_colour_map(), 3); }

Bytes pixels_of(const TargaImage& image, std::size_t size) {
  return image.pixels() == nullptr ? Bytes() : Bytes(image.pixels(), image.pixels() + size);
}

std::string name(const Kind& kind, int depth, std::uint8_t descriptor) {
  return std::string(kind.name) + ", " + std::to_string(depth) + " bits" +
         (descriptor == 0x10 ? ", right to left" : "");
}

// Every kind and depth loads, from a file as from memory: the stored
// bytes, red and blue exchanged in true colour, columns in file order
// whatever the descriptor says, and the colour map red first.
TEST(EveryDepth, LoadsItsStoredPixels) {
  for (const Kind& kind : kinds) {
    for (const int depth : depths) {
      for (const std::uint8_t descriptor : {std::uint8_t{0}, std::uint8_t{0x10}}) {
        SCOPED_TRACE(name(kind, depth, descriptor));
        const std::size_t bytes = static_cast<std::size_t>(depth / 8);
        const Fixture f = fixture(kind, depth, descriptor);
        const Bytes expected = kind.mapped ? f.stored : red_first(f.stored, bytes);
        const std::string path = targa_test::write_file("depth.tga", f.file);
        for (const bool from_file : {true, false}) {
          SCOPED_TRACE(from_file ? "from a file" : "from memory");
          TargaImage image;
          const int result = from_file ? image.load(path.c_str()) : image.load(f.file.data(), f.file.size());
          ASSERT_EQ(result, code(TargaResult::ok)) << image.reason();
          EXPECT_STREQ(image.reason(), "");
          EXPECT_EQ(image.bits_per_pixel(), depth);
          EXPECT_EQ(image.width(), width);
          EXPECT_EQ(image.height(), height);
          ASSERT_NE(image.pixels(), nullptr);
          EXPECT_EQ(pixels_of(image, expected.size()), expected);
          if (kind.mapped) {
            ASSERT_NE(image.palette(), nullptr);
            EXPECT_EQ(Bytes(image.palette(), image.palette() + 768), palette_red_first());
          } else {
            EXPECT_EQ(image.palette(), nullptr);
          }
        }
      }
    }
  }
}

// One byte short of its pixels, or its packets cut in the last one that
// the image needs: refused as bad data, with no pixels. A depth below 8
// has pixels of no bytes, and its image needs no pixel data at all.
TEST(EveryDepth, CutShortIsBadDataWithNoPixels) {
  for (const Kind& kind : kinds) {
    for (const int depth : depths) {
      if (depth < 8) continue;
      SCOPED_TRACE(name(kind, depth, 0));
      Fixture f = fixture(kind, depth, 0);
      const bool run_length = kind.image_type >= 9;
      f.file.resize(f.packets_end - 1);
      TargaImage image;
      EXPECT_EQ(image.load(f.file.data(), f.file.size()), code(TargaResult::bad_data));
      EXPECT_EQ(image.pixels(), nullptr);
      EXPECT_EQ(image.palette(), nullptr);
      const std::string reason = image.reason();
      if (run_length) {
        const std::string ends = "run-length data ends at byte " + std::to_string(f.file.size()) + ", after 4 of 6";
        EXPECT_NE(reason.find(ends), std::string::npos) << reason;
      } else {
        EXPECT_NE(reason.find("shorter than the " + std::to_string(f.packets_end)), std::string::npos) << reason;
      }
    }
  }
  for (const Kind& kind : kinds) {
    for (const int depth : {0, 1, 7}) {
      SCOPED_TRACE(name(kind, depth, 0));
      Fixture f = fixture(kind, depth, 0);
      f.file.resize(f.file.size() - (kind.image_type >= 9 ? 3 : 0));  // no packets at all
      TargaImage image;
      EXPECT_EQ(image.load(f.file.data(), f.file.size()), code(TargaResult::ok)) << image.reason();
      EXPECT_NE(image.pixels(), nullptr);
    }
  }
}

// The steps on their own give the same bytes: a true-colour file given a
// colour map is refused by the load, which leaves the file for them;
// copy_raw_pixels and decode_rle_pixels give the stored bytes, blue first,
// swap_red_blue exchanges the first and third byte of pixels that have
// one, and flip_vertical turns the rows over.
TEST(EveryDepth, StepsGiveTheStoredBytes) {
  for (const Kind& kind : kinds) {
    if (kind.mapped) continue;
    for (const int depth : depths) {
      SCOPED_TRACE(name(kind, depth, 0));
      const std::size_t bytes = static_cast<std::size_t>(depth / 8);
      Fixture f = fixture(kind, depth, 0);
      f.file[1] = 1;  // a colour map of 256 entries of 24 bits
      f.file[6] = 1;
      f.file[7] = 24;
      const Bytes map = targa_test::test_colour_map();
      f.file.insert(f.file.begin() + 18, map.begin(), map.end());
      TargaImage image;
      ASSERT_EQ(image.load(f.file.data(), f.file.size()), code(TargaResult::bad_data));
      ASSERT_EQ(image.parse_header(), code(TargaResult::ok)) << image.reason();
      const int decoded = kind.image_type == 2 ? image.copy_raw_pixels() : image.decode_rle_pixels();
      ASSERT_EQ(decoded, code(TargaResult::ok)) << image.reason();
      EXPECT_EQ(pixels_of(image, f.stored.size()), f.stored);
      image.swap_red_blue();
      EXPECT_EQ(pixels_of(image, f.stored.size()), red_first(f.stored, bytes));
      image.flip_vertical();
      const Bytes swapped = red_first(f.stored, bytes);
      const std::size_t row = width * bytes;
      Bytes flipped(swapped.begin() + static_cast<std::ptrdiff_t>(row), swapped.end());
      flipped.insert(flipped.end(), swapped.begin(), swapped.begin() + static_cast<std::ptrdiff_t>(row));
      EXPECT_EQ(pixels_of(image, flipped.size()), flipped);
      EXPECT_EQ(image.load_palette(), code(TargaResult::ok)) << image.reason();
      ASSERT_NE(image.palette(), nullptr);
      EXPECT_EQ(Bytes(image.palette(), image.palette() + 768), palette_red_first());
    }
  }
}

}  // namespace
