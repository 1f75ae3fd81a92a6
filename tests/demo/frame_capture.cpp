// The tests' glutSwapBuffers: reads the back buffer of the current window,
// then calls the glutSwapBuffers of the GLUT library. And the tests'
// glutPostRedisplay, which counts the call and hands it on.
#include "frame_capture.h"

#include <GL/glut.h>
#include <dlfcn.h>

#include <cstring>
#include <sstream>

#include "callbacks.h"

namespace {

// Overwritten by every swap, and last_swapped_frame() hands out a reference to it, so a test that
// compares two swaps must copy the first frame.
Frame captured;
int swaps = 0;
int redisplays = 0;

using GlutFunction = void (*)();

// The function of that name in the libraries loaded after the test
// executable: GLUT's own.
GlutFunction next_function(const char* name) {
  // RTLD_NEXT skips this definition; a lookup that found it again would make the wrapper call
  // itself without end.
  void* symbol = dlsym(RTLD_NEXT, name);
  GlutFunction function = nullptr;
  static_assert(sizeof function == sizeof symbol, "a function pointer must fit a data pointer");
  // The bytes are copied because C++ does not guarantee a cast from a data pointer to a function
  // pointer.
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

void capture_into(Frame& frame) {
  frame.width = glutGet(GLUT_WINDOW_WIDTH);
  frame.height = glutGet(GLUT_WINDOW_HEIGHT);
  frame.rgba.assign(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4, 0);
  // The caller's read buffer is saved here and put back after both reads, so capturing leaves that
  // GL state as display() set it.
  GLint read_buffer = GL_BACK;
  glGetIntegerv(GL_READ_BUFFER, &read_buffer);
  glReadBuffer(GL_BACK);
  // Rows of 4-byte pixels meet the default pack alignment of 4.
  glReadPixels(0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
  // Filled with 1, the far plane, so a depth read that fails looks like a frame with nothing
  // drawn.
  frame.depth.assign(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height), 1.0f);
  glReadPixels(0, 0, frame.width, frame.height, GL_DEPTH_COMPONENT, GL_FLOAT, frame.depth.data());
  glReadBuffer(static_cast<GLenum>(read_buffer));
  glGetDoublev(GL_PROJECTION_MATRIX, frame.projection);
  glGetIntegerv(GL_VIEWPORT, frame.viewport);
}

}  // namespace

extern "C" void glutSwapBuffers(void) {
  capture_into(captured);
  ++swaps;
  // Looked up once, at the first call, and kept for later ones.
  static const GlutFunction glut_swap_buffers = next_function("glutSwapBuffers");
  if (glut_swap_buffers != nullptr) glut_swap_buffers();
}

extern "C" void glutPostRedisplay(void) {
  ++redisplays;
  static const GlutFunction glut_post_redisplay = next_function("glutPostRedisplay");
  if (glut_post_redisplay != nullptr) glut_post_redisplay();
}

Pixel Frame::at(int x, int y) const {
  // Four bytes a pixel, row after row: in a frame 640 wide, pixel (3, 2) starts at (2 * 640 + 3) *
  // 4 = 5132. Nothing checks the range, so x and y must lie inside the frame.
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

float Frame::depth_at(int x, int y) const {
  return depth[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
}

// Leaves the stored frame and the swap count alone.
Frame read_back_buffer() {
  Frame frame;
  capture_into(frame);
  return frame;
}

const Frame& last_swapped_frame() { return captured; }

int swap_count() { return swaps; }

int redisplay_requests() { return redisplays; }

Frame display_and_capture() {
  const int before = swaps;
  display();
  // A failed expectation does not stop the test: if display() never swapped, the frame returned is
  // the one from an earlier swap.
  EXPECT_EQ(swaps, before + 1) << "display() should swap the buffers once";
  return captured;
}

::testing::AssertionResult same_picture(const Frame& expected, const Frame& actual) {
  // Must come first, since the loops index both frames by the expected size.
  if (expected.width != actual.width || expected.height != actual.height) {
    return ::testing::AssertionFailure() << "sizes differ: " << expected.width << "x" << expected.height << " and "
                                         << actual.width << "x" << actual.height;
  }
  long differing = 0;
  std::ostringstream first;
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      const Pixel e = expected.at(x, y);
      const Pixel a = actual.at(x, y);
      if (e.r == a.r && e.g == a.g && e.b == a.b && e.a == a.a) continue;
      // Only the first difference is described; the scan starts at the bottom left. Depth is not
      // compared.
      if (differing++ == 0) {
        first << " first at (" << x << ", " << y << "): " << e.r << "," << e.g << "," << e.b << "," << e.a << " and "
              << a.r << "," << a.g << "," << a.b << "," << a.a;
      }
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " pixels differ;" << first.str();
}
