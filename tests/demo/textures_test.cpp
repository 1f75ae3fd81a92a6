// Starts the demo with different texture files, each start in a new process,
// and checks what start-up and the first frame make of them: foliage blended
// or masked, opaque leaves, a missing floor, and files that cannot be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture_textures.h"
#include "fresh_process.h"
#include "scene_layout.h"

namespace {

// Each texture set is started once for the process.
const StartUpResult& start_up_with(const TextureSet& set) {
  static std::map<std::vector<int>, StartUpResult> results;
  const std::vector<int> key{static_cast<int>(set.bark), static_cast<int>(set.leaves), static_cast<int>(set.floor)};
  auto found = results.find(key);
  if (found == results.end()) found = results.emplace(key, start_up_in_new_process(set)).first;
  return found->second;
}

// The start-up ran to its end (and DISPLAY was set).
#define ASSERT_STARTED(result) ASSERT_EQ((result).failure, "")

// What start-up should make of one texture file.
enum class Loaded { no_image, rgb, rgba };

struct StartUpCase {
  const char* name;
  TextureSet set;
  Loaded bark, leaves, floor;
};

void PrintTo(const StartUpCase& c, std::ostream* out) { *out << c.name; }

class StartUpTest : public ::testing::TestWithParam<StartUpCase> {};

TEST_P(StartUpTest, NamesThreeTexturesLoadsWhatItCanAndDrawsWithoutGlError) {
  const StartUpCase& c = GetParam();
  const StartUpResult& result = start_up_with(c.set);
  ASSERT_STARTED(result);

  EXPECT_EQ(result.errors_after_init, std::vector<int>{});
  EXPECT_EQ(result.errors_after_frame, std::vector<int>{});

  const std::set<GLuint> names(std::begin(result.texture_ids), std::end(result.texture_ids));
  EXPECT_EQ(names.size(), 3u) << "the names should be distinct";
  EXPECT_EQ(names.count(0), 0u) << "no name should be 0";

  const Loaded expected[3] = {c.bark, c.leaves, c.floor};
  for (int slot = 0; slot < 3; ++slot) {
    const TextureState& t = result.textures[slot];
    if (expected[slot] == Loaded::no_image) {
      EXPECT_EQ(t.width, 0) << "slot " << slot << " should have no image";
      continue;
    }
    EXPECT_EQ(t.width, 16) << "slot " << slot;
    EXPECT_EQ(t.height, 16) << "slot " << slot;
    EXPECT_EQ(t.alpha_bits > 0, expected[slot] == Loaded::rgba) << "slot " << slot;
    // One level only, so the filters must need no mipmaps.
    EXPECT_EQ(t.min_filter, GL_LINEAR) << "slot " << slot;
    EXPECT_EQ(t.mag_filter, GL_LINEAR) << "slot " << slot;
    EXPECT_EQ(t.wrap_s, GL_REPEAT) << "slot " << slot;
    EXPECT_EQ(t.wrap_t, GL_REPEAT) << "slot " << slot;
  }

  // Textures or not, the scene is drawn: the floor and the trees cover most
  // of the window.
  const Frame& frame = result.first_frame;
  ASSERT_EQ(frame.width, 640);
  ASSERT_EQ(frame.height, 480);
  long drawn = 0;
  for (float depth : frame.depth) drawn += depth < 1.0f;
  EXPECT_GT(drawn, 640L * 480 / 2);
}

using T = TextureFile;
INSTANTIATE_TEST_SUITE_P(
    TextureFiles, StartUpTest,
    ::testing::Values(
        StartUpCase{"all_three", full_textures, Loaded::rgb, Loaded::rgba, Loaded::rgb},
        StartUpCase{"leaves_of_24_bits", {T::red24, T::green24, T::blue24}, Loaded::rgb, Loaded::rgb, Loaded::rgb},
        StartUpCase{"leaves_of_16_bits", {T::red24, T::green16, T::blue24}, Loaded::rgb, Loaded::no_image, Loaded::rgb},
        StartUpCase{"no_floor", {T::red24, T::green_alpha32, T::missing}, Loaded::rgb, Loaded::rgba, Loaded::no_image},
        StartUpCase{"none", {T::missing, T::missing, T::missing}, Loaded::no_image, Loaded::no_image, Loaded::no_image},
        StartUpCase{"damaged", {T::empty, T::truncated_alpha32, T::garbage}, Loaded::no_image, Loaded::no_image,
                    Loaded::no_image}),
    [](const ::testing::TestParamInfo<StartUpCase>& info) { return std::string(info.param.name); });

// Tree A's foliage blends its leaves over what lies behind, where their
// alpha is above 0.45; trees B and C keep or drop each leaf fragment whole.
// With pure green leaves on pure colours, a blended pixel is one with two
// colours in it; which tree a pixel shows is told by its depth.
TEST(FoliageTest, TreeABlendsItsSoftEdgesWhereTreesBAndCShowOnlyLeafOrBackground) {
  const StartUpResult& result = start_up_with(full_textures);
  ASSERT_STARTED(result);
  const Frame& frame = result.first_frame;

  long a_mixed = 0, a_over_clear = 0, b_leaf = 0, c_leaf = 0;
  int a_most_clear_colour = 0;  // the most red of a leaf blended over the white background
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const Pixel p = frame.at(x, y);
      switch (surface_at(frame, x, y)) {
        case Surface::foliage_a:
          if (!is_mixed(p)) break;
          ++a_mixed;
          if (p.r == p.b) {  // green over white: red and blue are both (1 - alpha) of 255
            ++a_over_clear;
            a_most_clear_colour = std::max(a_most_clear_colour, p.r);
          }
          break;
        case Surface::foliage_b:
          ASSERT_TRUE(is_leaf_green(p)) << "tree B at " << x << ", " << y << ": " << p.r << "," << p.g << "," << p.b;
          ++b_leaf;
          break;
        case Surface::foliage_c:
          ASSERT_TRUE(is_leaf_green(p)) << "tree C at " << x << ", " << y << ": " << p.r << "," << p.g << "," << p.b;
          ++c_leaf;
          break;
        default:
          break;
      }
    }
  }
  EXPECT_GT(a_mixed, 5000) << "tree A's leaves should blend";
  EXPECT_GT(a_over_clear, 1000);
  // Alpha above 0.45 leaves at most 0.55 of the white: 140 of 255.
  EXPECT_LE(a_most_clear_colour, 141) << "tree A's leaves should also be alpha-tested";
  EXPECT_GT(b_leaf, 5000);
  EXPECT_GT(c_leaf, 500);
}

// Leaves stored at 24 bits have no alpha: every foliage fragment is opaque.
// Only the leaves are green, so green pixels are foliage.
TEST(FoliageTest, LeavesOf24BitsMakeAllFoliageOpaque) {
  const StartUpResult& with_alpha = start_up_with(full_textures);
  const StartUpResult& opaque = start_up_with({T::red24, T::green24, T::blue24});
  ASSERT_STARTED(with_alpha);
  ASSERT_STARTED(opaque);
  const Frame& before = with_alpha.first_frame;
  const Frame& after = opaque.first_frame;

  long green_before = 0, green_after = 0;
  for (int y = 0; y < after.height; ++y) {
    for (int x = 0; x < after.width; ++x) {
      const Pixel p = after.at(x, y);
      ASSERT_FALSE(is_mixed(p)) << "blended pixel at " << x << ", " << y;
      const Surface s = surface_at(after, x, y);
      if (s == Surface::foliage_a || s == Surface::foliage_b || s == Surface::foliage_c) {
        ASSERT_TRUE(is_leaf_green(p)) << x << ", " << y;
      }
      // Opaque leaves hide what was seen through them, and nothing hides them.
      const bool was_foliage = is_leaf_green(before.at(x, y)) || is_mixed(before.at(x, y));
      if (was_foliage) {
        ASSERT_TRUE(is_leaf_green(p)) << x << ", " << y;
      }
      green_before += was_foliage;
      green_after += is_leaf_green(p);
    }
  }
  EXPECT_GT(green_after, green_before + 10000) << "the holes between the leaves should close";
}

// Without floor.tga the floor's texture name has no image, so the floor is
// drawn in its lit material colour alone: grey. Nothing else changes.
TEST(FloorTest, MissingFloorTextureLeavesTheFloorPlainAndTheTreesAsTheyWere) {
  const StartUpResult& with_floor = start_up_with(full_textures);
  const StartUpResult& without = start_up_with({T::red24, T::green_alpha32, T::missing});
  ASSERT_STARTED(with_floor);
  ASSERT_STARTED(without);
  const Frame& textured = with_floor.first_frame;
  const Frame& plain = without.first_frame;
  ASSERT_EQ(textured.depth, plain.depth) << "the same surfaces should be drawn";

  long floor_pixels = 0;
  for (int y = 0; y < plain.height; ++y) {
    for (int x = 0; x < plain.width; ++x) {
      const Pixel t = textured.at(x, y);
      const Pixel p = plain.at(x, y);
      if (is_floor_blue(t)) {
        ++floor_pixels;
        ASSERT_TRUE(p.r == p.g && p.g == p.b && p.r >= 50) << "floor at " << x << ", " << y << ": " << p.r << ","
                                                             << p.g << "," << p.b;
      } else {
        ASSERT_TRUE(t.r == p.r && t.g == p.g && t.b == p.b && t.a == p.a) << "changed at " << x << ", " << y;
      }
    }
  }
  EXPECT_GT(floor_pixels, 640L * 480 / 4);
}

}  // namespace
