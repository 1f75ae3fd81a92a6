// Runs the demo for 10,000 frames in one process, the way its GLUT loop
// does: display() after display(), the window's events handled between
// frames, the fog switched on and off along the way. No frame may raise a GL
// error, and once the first 100 frames have warmed everything up (textures
// uploaded, the driver's shaders for both fog states compiled, its buffers
// and threads in place) resident memory must stay put: a frame that leaves
// something behind, however little, adds up over 10,000 frames.
//
// This program does not link frame_capture.cpp: reading every frame back
// would make each frame much slower and allocate buffers of its own, and
// taking over glutSwapBuffers would replace the swap the program really
// makes. Here GLUT's own glutSwapBuffers runs, pushing each frame to the X
// server as the demo does.
#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "callbacks.h"
#include "demo_window.h"
#include "fixture_textures.h"
#include "gl_errors.h"
#include "scene.h"

namespace {

constexpr int frames = 10000;
constexpr int warm_up_frames = 100;
constexpr int fog_period = 1000;  // frames between fog switches after the warm-up
constexpr long allowed_growth_kb = 1024;

// Fog is off for frames 1 to 50 and on for 51 to 100, so that both states
// have been drawn before memory is first measured; after that it changes
// every 1,000 frames: off for 101 to 1000, on for 1001 to 2000, and so on.
bool fog_wanted(int frame) {
  if (frame <= warm_up_frames) return frame > warm_up_frames / 2;
  return ((frame - 1) / fog_period) % 2 == 1;
}

// This process's resident set size in kB (VmRSS in /proc/self/status), or -1
// if it cannot be read.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") != 0) continue;
    std::istringstream fields(line.substr(6));
    long kb = -1;
    fields >> kb;
    return kb;
  }
  return -1;
}

// The first of the GL errors pending, or GL_NO_ERROR; all of them are taken.
GLenum first_gl_error() {
  const std::vector<GLenum> errors = pending_gl_errors();
  return errors.empty() ? static_cast<GLenum>(GL_NO_ERROR) : errors.front();
}

TEST(DemoEndurance, TenThousandFramesRaiseNoGlErrorAndKeepResidentMemoryFlat) {
  ASSERT_TRUE(display_is_set()) << "DISPLAY is not set: run the GL tests under an X server, "
                                   "e.g. scripts/with-xvfb ctest -L gl";
  TempDir textures;
  ASSERT_FALSE(textures.path().empty()) << "cannot make a directory for the textures";
  ASSERT_TRUE(write_texture_set(textures.path(), full_textures)) << "cannot write the textures";
  ASSERT_EQ(chdir(textures.path().c_str()), 0) << "cannot enter " << textures.path();

  open_demo_window();
  pending_gl_errors();  // anything GLUT's window creation left is not the demo's
  init_scene();
  ASSERT_EQ(first_gl_error(), static_cast<GLenum>(GL_NO_ERROR)) << "init_scene() raised a GL error";
  reshape(640, 480);  // GLUT's first reshape, before the first frame
  ASSERT_EQ(first_gl_error(), static_cast<GLenum>(GL_NO_ERROR)) << "reshape(640, 480) raised a GL error";

  int failing_frames = 0;
  int first_failing_frame = 0;
  GLenum first_error = GL_NO_ERROR;
  long rss_after_warm_up_kb = -1;
  bool fog = false;
  for (int frame = 1; frame <= frames; ++frame) {
    if (fog_wanted(frame) != fog) {
      fog = !fog;
      if (fog) {
        fog_on();
      } else {
        fog_off();
      }
    }
    display();
    const GLenum error = first_gl_error();
    if (error != GL_NO_ERROR && failing_frames++ == 0) {
      first_failing_frame = frame;
      first_error = error;
    }
    // GLUT's loop handles the window's events between frames, and so does
    // this one: whatever the X server sends is read and dispatched as in the
    // program, not left to queue up in the client over 10,000 frames.
    glutMainLoopEvent();
    if (frame == warm_up_frames) rss_after_warm_up_kb = resident_kb();
  }
  const long rss_at_end_kb = resident_kb();

  EXPECT_EQ(failing_frames, 0) << "frames raised GL errors; the first was frame " << first_failing_frame
                               << ", with error 0x" << std::hex << first_error;
  ASSERT_GT(rss_after_warm_up_kb, 0) << "cannot read VmRSS from /proc/self/status";
  ASSERT_GT(rss_at_end_kb, 0) << "cannot read VmRSS from /proc/self/status";
  EXPECT_LT(rss_at_end_kb - rss_after_warm_up_kb, allowed_growth_kb)
      << "resident memory " << rss_after_warm_up_kb << " kB after frame " << warm_up_frames << ", "
      << rss_at_end_kb << " kB after frame " << frames;
  std::cout << "resident memory: " << rss_after_warm_up_kb << " kB after frame " << warm_up_frames << ", "
            << rss_at_end_kb << " kB after frame " << frames << "\n";
  EXPECT_EQ(first_gl_error(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
