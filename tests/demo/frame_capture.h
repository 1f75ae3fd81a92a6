// Captures what display() draws. The tests link in their own glutSwapBuffers,
// which takes the place of GLUT's: it reads the back buffer, where the frame
// was just drawn, and then hands on to GLUT's swap. So the whole display()
// runs unchanged, and the picture is read before the swap can disturb it.
// glutPostRedisplay is taken over the same way, to count the redraws asked
// for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

struct Pixel {
  int r, g, b, a;
};

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the bottom up, as glReadPixels gives them
  std::vector<float> depth;        // window depth of each pixel, 1 where nothing was drawn
  double projection[16] = {};      // the projection matrix at the swap
  int viewport[4] = {};            // the viewport at the swap

  // x from the left, y from the bottom.
  Pixel at(int x, int y) const;
  float depth_at(int x, int y) const;
};

// Reads the current window's back buffer as it is now.
Frame read_back_buffer();

// The frame handed to the latest glutSwapBuffers call; empty before one.
const Frame& last_swapped_frame();

// Number of glutSwapBuffers calls so far.
int swap_count();

// Number of glutPostRedisplay calls so far.
int redisplay_requests();

// Calls display() and returns the frame it swapped; fails the test if
// display() did not swap exactly once.
Frame display_and_capture();

// Succeeds when both frames have the same size and every byte alike;
// otherwise tells how many pixels differ and where the first one is.
::testing::AssertionResult same_picture(const Frame& expected, const Frame& actual);
