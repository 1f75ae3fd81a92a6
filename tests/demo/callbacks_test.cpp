// Drives the demo's callbacks in one process with a real GLUT window, the
// way GLUT would: start-up as main does it, then reshape(), display() and
// keyboard() called directly, with each swapped frame read back.
#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <targa/image.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "callbacks.h"
#include "demo_window.h"
#include "fixture_textures.h"
#include "frame_capture.h"
#include "gl_errors.h"
#include "scene.h"
#include "scene_layout.h"
#include "tga_writer.h"

namespace {

// What start-up left; the window is opened once for the process.
struct StartUp {
  TempDir textures;  // the working directory, holding the full texture set
  bool ready = false;
  std::vector<GLenum> errors_after_init;
  std::vector<GLenum> errors_after_first_frame;
  Frame first_frame;
};

StartUp& start_up() {
  static StartUp state;
  static bool tried = false;
  if (tried) return state;
  tried = true;
  if (state.textures.path().empty() || !write_texture_set(state.textures.path(), full_textures) ||
      chdir(state.textures.path().c_str()) != 0) {
    return state;
  }
  open_demo_window();
  pending_gl_errors();  // anything GLUT's window creation left is not the demo's
  init_scene();
  state.errors_after_init = pending_gl_errors();
  reshape(640, 480);  // GLUT's first reshape, before the first frame
  state.first_frame = display_and_capture();
  state.errors_after_first_frame = pending_gl_errors();
  state.ready = true;
  return state;
}

class DemoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_is_set()) << "DISPLAY is not set: run the GL tests under an X server, "
                                     "e.g. scripts/with-xvfb ctest -L gl";
    ASSERT_TRUE(start_up().ready) << "could not write the textures or enter their directory";
    // Each test starts from a 640 x 480 window without fog.
    if (glutGet(GLUT_WINDOW_WIDTH) != 640 || glutGet(GLUT_WINDOW_HEIGHT) != 480) {
      ASSERT_TRUE(resize_window(640, 480));
    }
    reshape(640, 480);
    fog_off();
    ASSERT_EQ(pending_gl_errors(), std::vector<GLenum>{}) << "left over from an earlier test";
  }
};

TEST_F(DemoWindowTest, StartUpAndFirstFrameRaiseNoGlError) {
  EXPECT_EQ(start_up().errors_after_init, std::vector<GLenum>{});
  EXPECT_EQ(start_up().errors_after_first_frame, std::vector<GLenum>{});
  EXPECT_EQ(start_up().first_frame.width, 640);
  EXPECT_EQ(start_up().first_frame.height, 480);
}

TEST_F(DemoWindowTest, EveryFrameShowsTheFirstFramesPicture) {
  const Frame& first = start_up().first_frame;
  for (int frame = 2; frame <= 10; ++frame) {
    const Frame later = display_and_capture();
    EXPECT_EQ(pending_gl_errors(), std::vector<GLenum>{}) << "frame " << frame;
    EXPECT_TRUE(same_picture(first, later)) << "frame " << frame;
    // Each frame leaves the matrix stacks and mode as reshape() left them.
    GLint projection_depth = 0, modelview_depth = 0, mode = 0;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &projection_depth);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelview_depth);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(projection_depth, 1) << "frame " << frame;
    EXPECT_EQ(modelview_depth, 1) << "frame " << frame;
    EXPECT_EQ(mode, GL_MODELVIEW) << "frame " << frame;
  }
  // After a reshape, as after start-up, the very next frame is the same.
  ASSERT_TRUE(resize_window(800, 400));
  reshape(800, 400);
  display_and_capture();
  ASSERT_TRUE(resize_window(640, 480));
  reshape(640, 480);
  const Frame after_reshape = display_and_capture();
  EXPECT_EQ(pending_gl_errors(), std::vector<GLenum>{});
  EXPECT_TRUE(same_picture(first, after_reshape));
}

// The picture is the scene seen with the eye 4 units above the floor, the
// move made on the projection so that lights and fog keep the scene's eye
// coordinates: the projection times a translation by (0, -4, 0), the
// model-view a turn of -90 degrees about x, drawn from the state each frame
// starts in.
TEST_F(DemoWindowTest, PictureIsTheSceneSeenFromFourUnitsAboveTheFloor) {
  const Frame frame = display_and_capture();

  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glTranslatef(0.0f, -4.0f, 0.0f);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, 0.45f);
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glCallList(SCENE_LIST);
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  const Frame reference = read_back_buffer();
  ASSERT_EQ(pending_gl_errors(), std::vector<GLenum>{});
  EXPECT_TRUE(same_picture(reference, frame));

  // And the floor is where the layout puts it: every floor pixel lies on the
  // plane y = 0 of the eye coordinates.
  long floor_pixels = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      if (!is_floor_blue(frame.at(x, y))) continue;
      ++floor_pixels;
      EyePoint p{};
      ASSERT_TRUE(eye_point(frame, x, y, p)) << x << ", " << y;
      ASSERT_NEAR(p.y, 0.0, 0.08) << "floor pixel " << x << ", " << y;
    }
  }
  EXPECT_GT(floor_pixels, 640L * 480 / 4) << "the floor should fill the lower part of the window";
}

// The window redraws all the time because idle() asks GLUT for the next
// frame; the keys ask for nothing and show on that next frame.
TEST_F(DemoWindowTest, IdleAsksForARedrawAndKeysDoNot) {
  const int before = redisplay_requests();
  for (const unsigned char key : {'f', 'F', 'g', 'G', 'a'}) {
    keyboard(key, 0, 0);
    EXPECT_EQ(redisplay_requests(), before) << "after key " << key;
  }
  display_and_capture();
  EXPECT_EQ(redisplay_requests(), before) << "display() should not ask for another frame itself";
  idle();
  EXPECT_EQ(redisplay_requests(), before + 1);
}

struct FogKeys {
  unsigned char on, off;
  int x, y;  // the pointer position passed along, which must not matter
};

void PrintTo(const FogKeys& keys, std::ostream* out) {
  *out << "'" << keys.on << "' then '" << keys.off << "' at " << keys.x << ", " << keys.y;
}

class FogKeyTest : public DemoWindowTest, public ::testing::WithParamInterface<FogKeys> {};

// Fog is exponential, density 0.03, colour (0.8, 0.8, 0.8): a pixel keeps
// the fraction exp(-0.03 d) of its own colour, and d is at least the pixel's
// own distance |z| and at most the distance of the floor's farthest corner,
// 95 (GL may take d at the corners and interpolate it).
TEST_P(FogKeyTest, FogPullsTheDistantFloorToGreyAndGoesAgain) {
  const FogKeys keys = GetParam();
  const Frame clear = display_and_capture();

  keyboard(keys.on, keys.x, keys.y);
  EXPECT_TRUE(glIsEnabled(GL_FOG));
  const Frame foggy = display_and_capture();

  long distant_floor = 0;
  for (int y = 0; y < clear.height; ++y) {
    for (int x = 0; x < clear.width; ++x) {
      EyePoint p{};
      if (!is_floor_blue(clear.at(x, y)) || !eye_point(clear, x, y, p) || p.z > -60.0) continue;
      ++distant_floor;
      const Pixel before = clear.at(x, y);
      const Pixel after = foggy.at(x, y);
      const int channels_before[3] = {before.r, before.g, before.b};
      const int channels_after[3] = {after.r, after.g, after.b};
      for (int c = 0; c < 3; ++c) {
        const double gap_before = std::fabs(channels_before[c] - 204.0);
        const double gap_after = std::fabs(channels_after[c] - 204.0);
        ASSERT_LE(gap_after, std::exp(-0.03 * -p.z) * gap_before + 2.0) << "pixel " << x << ", " << y;
        ASSERT_GE(gap_after, std::exp(-0.03 * 95.0) * gap_before - 2.0) << "pixel " << x << ", " << y;
      }
    }
  }
  EXPECT_GT(distant_floor, 2000);

  keyboard(keys.off, keys.x, keys.y);
  EXPECT_FALSE(glIsEnabled(GL_FOG));
  EXPECT_TRUE(same_picture(clear, display_and_capture()));
  EXPECT_EQ(pending_gl_errors(), std::vector<GLenum>{});
}

std::string pointer_name(int x, int y) {
  const auto number = [](int n) { return n < 0 ? "minus" + std::to_string(-n) : std::to_string(n); };
  return "at_" + number(x) + "_" + number(y);
}

INSTANTIATE_TEST_SUITE_P(Keys, FogKeyTest,
                         ::testing::Values(FogKeys{'f', 'g', 0, 0}, FogKeys{'F', 'G', 639, 479},
                                           FogKeys{'f', 'G', -20, 100000}, FogKeys{'F', 'g', 320, -1}),
                         [](const ::testing::TestParamInfo<FogKeys>& info) {
                           return std::string(1, static_cast<char>(info.param.on)) + "_then_" +
                                  std::string(1, static_cast<char>(info.param.off)) + "_" +
                                  pointer_name(info.param.x, info.param.y);
                         });

struct OtherKey {
  unsigned char key;
  int x, y;
};

void PrintTo(const OtherKey& key, std::ostream* out) {
  *out << "key " << static_cast<int>(key.key) << " at " << key.x << ", " << key.y;
}

class OtherKeyTest : public DemoWindowTest, public ::testing::WithParamInterface<OtherKey> {};

TEST_P(OtherKeyTest, ChangesNeitherFogNorPicture) {
  const OtherKey key = GetParam();
  for (const bool fog : {false, true}) {
    if (fog) {
      fog_on();
    } else {
      fog_off();
    }
    const Frame before = display_and_capture();
    keyboard(key.key, key.x, key.y);
    EXPECT_EQ(glIsEnabled(GL_FOG) == GL_TRUE, fog) << (fog ? "with fog" : "without fog");
    EXPECT_TRUE(same_picture(before, display_and_capture())) << (fog ? "with fog" : "without fog");
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, OtherKeyTest,
                         ::testing::Values(OtherKey{'a', 0, 0}, OtherKey{'e', 10, 10}, OtherKey{'h', 639, 0},
                                           OtherKey{'p', 0, 479}, OtherKey{'r', -1, -1}, OtherKey{'w', 5000, 5000},
                                           OtherKey{'z', 320, 240}, OtherKey{' ', 1, 2}, OtherKey{'0', 3, 4},
                                           OtherKey{27, 100, 100}, OtherKey{'\r', 7, 7}, OtherKey{'\t', 8, 8},
                                           OtherKey{0, 0, 0}, OtherKey{127, 9, 9}, OtherKey{'q' + 128, 1, 1},
                                           OtherKey{'f' + 128, 1, 1}, OtherKey{255, 2, 2}),
                         [](const ::testing::TestParamInfo<OtherKey>& info) {
                           return "key_" + std::to_string(info.param.key) + "_" +
                                  pointer_name(info.param.x, info.param.y);
                         });

struct WindowSize {
  int width, height;
};

void PrintTo(const WindowSize& size, std::ostream* out) { *out << size.width << "x" << size.height; }

std::string size_name(const ::testing::TestParamInfo<WindowSize>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

// The sizes stay within 1000 x 500 at the top left of the screen, clear of
// the windows that demo_window_test.sh takes screenshots of.
class ReshapeTest : public DemoWindowTest, public ::testing::WithParamInterface<WindowSize> {};

TEST_P(ReshapeTest, FillsTheWindowAtItsAspectRatio) {
  const WindowSize size = GetParam();
  ASSERT_TRUE(resize_window(size.width, size.height));
  reshape(size.width, size.height);

  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 0);
  EXPECT_EQ(viewport[1], 0);
  EXPECT_EQ(viewport[2], size.width);
  EXPECT_EQ(viewport[3], size.height);
  GLdouble m[16];
  glGetDoublev(GL_PROJECTION_MATRIX, m);
  const double aspect = static_cast<double>(size.width) / size.height;
  EXPECT_NEAR(m[5] / m[0], aspect, aspect * 1e-6);  // the GL keeps the matrix in floats
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);

  // The bottom row of the window looks down on the floor close by, which
  // spans the view: drawn up to both edges, the floor fills the whole row.
  const Frame frame = display_and_capture();
  ASSERT_EQ(frame.width, size.width);
  ASSERT_EQ(frame.height, size.height);
  for (int x = 0; x < frame.width; ++x) ASSERT_TRUE(is_floor_blue(frame.at(x, 0))) << "bottom row, x = " << x;
  EXPECT_EQ(pending_gl_errors(), std::vector<GLenum>{});
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReshapeTest,
                         ::testing::Values(WindowSize{800, 400}, WindowSize{250, 500}, WindowSize{1000, 300},
                                           WindowSize{640, 480}),
                         size_name);

class DegenerateReshapeTest : public DemoWindowTest, public ::testing::WithParamInterface<WindowSize> {};

TEST_P(DegenerateReshapeTest, LeavesAFiniteProjectionAndNoGlError) {
  const WindowSize size = GetParam();
  reshape(size.width, size.height);
  GLdouble m[16];
  glGetDoublev(GL_PROJECTION_MATRIX, m);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(m[i])) << "element " << i << " is " << m[i];
  if (size.width > 0) {
    // A height of 0 counts as 1.
    const double aspect = static_cast<double>(size.width) / std::max(size.height, 1);
    EXPECT_NEAR(m[5] / m[0], aspect, aspect * 1e-6);
  }
  display_and_capture();
  EXPECT_EQ(pending_gl_errors(), std::vector<GLenum>{});
}

INSTANTIATE_TEST_SUITE_P(Sizes, DegenerateReshapeTest,
                         ::testing::Values(WindowSize{640, 0}, WindowSize{1, 0}, WindowSize{0, 480}, WindowSize{0, 0}),
                         size_name);

// What load_texture made of one file, loaded into a texture name of the
// test's own so that the scene's textures stay as they are.
struct UploadedTexture {
  bool loaded = false;
  GLint width = 0, height = 0;
  std::vector<GLubyte> rgb;  // the texture's image, read back as tightly packed RGB
  std::vector<GLenum> errors;
};

UploadedTexture load_into_spare_name(const std::string& path) {
  const GLuint scene_name = texture_ids[0];
  GLuint spare = 0;
  glGenTextures(1, &spare);
  texture_ids[0] = spare;
  UploadedTexture out;
  out.loaded = load_texture(path.c_str(), 0);
  glBindTexture(GL_TEXTURE_2D, spare);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &out.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &out.height);
  if (out.width > 0 && out.height > 0) {
    out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);  // back to the GL's default
  }
  out.errors = pending_gl_errors();
  texture_ids[0] = scene_name;
  glDeleteTextures(1, &spare);
  return out;
}

struct UploadCase {
  const char* name;
  int width, height;
  bool loads;
};

void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.name; }

class TextureUploadTest : public DemoWindowTest, public ::testing::WithParamInterface<UploadCase> {};

// Rows of 24-bit pixels need not be a multiple of 4 bytes long: such a
// texture must hold the image's pixels unsheared. An image wider than the GL
// takes is passed over without a GL error.
TEST_P(TextureUploadTest, HoldsTheImageOrNothing) {
  const UploadCase& c = GetParam();
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  const int width = c.width > 0 ? c.width : max_size + 1;
  std::vector<Rgba> pixels;
  for (int i = 0; i < width * c.height; ++i) {
    pixels.push_back(Rgba{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(3 * i), static_cast<std::uint8_t>(255 - i), 255});
  }
  TempDir dir;
  const std::string path = dir.path() + "/odd.tga";
  ASSERT_TRUE(write_tga(path, width, c.height, 24, pixels));

  const UploadedTexture texture = load_into_spare_name(path);
  EXPECT_EQ(texture.errors, std::vector<GLenum>{});
  EXPECT_EQ(texture.loaded, c.loads);
  if (!c.loads) {
    EXPECT_EQ(texture.width, 0) << "the name should have no image";
    return;
  }
  ASSERT_EQ(texture.width, width);
  ASSERT_EQ(texture.height, c.height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const GLubyte* rgb = &texture.rgb[3 * i];
    ASSERT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{pixels[i].r, pixels[i].g, pixels[i].b}))
        << "pixel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TextureUploadTest,
                         ::testing::Values(UploadCase{"rows_of_15_bytes", 5, 3, true},
                                           UploadCase{"rows_of_3_bytes", 1, 4, true},
                                           UploadCase{"rows_of_12_bytes", 4, 2, true},
                                           UploadCase{"wider_than_the_gl_takes", 0, 1, false}),
                         [](const ::testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.name); });

// TargaImage loads a file of any depth; a texture is made of 24- and 32-bit
// pixels only, and a name given a file of another depth keeps no image.
TEST_F(DemoWindowTest, TexturesOfOtherDepthsAreLoadedAndNotUsed) {
  TempDir dir;
  for (const int depth : {8, 12, 16, 40, 48}) {
    SCOPED_TRACE(std::to_string(depth) + " bits");
    std::vector<std::uint8_t> bytes(18, 0);
    bytes[2] = 2;  // uncompressed true colour, 2 x 2
    bytes[12] = 2;
    bytes[14] = 2;
    bytes[16] = static_cast<std::uint8_t>(depth);
    bytes.resize(18 + 4 * static_cast<std::size_t>(depth / 8), 0x7F);
    const std::string path = dir.path() + "/depth" + std::to_string(depth) + ".tga";
    ASSERT_TRUE(write_raw_file(path, bytes));
    targa::TargaImage image;
    ASSERT_EQ(image.load(path.c_str()), 1) << image.reason();
    const UploadedTexture texture = load_into_spare_name(path);
    EXPECT_FALSE(texture.loaded);
    EXPECT_EQ(texture.width, 0) << "the name should have no image";
    EXPECT_EQ(texture.errors, std::vector<GLenum>{});
  }
}

}  // namespace
