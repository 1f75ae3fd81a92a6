// Runs the demo's start-up and first frame in a new process, so that each
// test can start from its own texture files: GLUT can be initialised only
// once in a process, and the textures are read at start-up.
#pragma once

#include <GL/gl.h>

#include <string>
#include <vector>

#include "fixture_textures.h"
#include "frame_capture.h"

// The state of one texture name after start-up.
struct TextureState {
  int width = 0, height = 0;  // 0 when the name has no image
  int alpha_bits = 0;
  int min_filter = 0, mag_filter = 0, wrap_s = 0, wrap_t = 0;
};

struct StartUpResult {
  std::string failure;  // empty when the child process did all its work
  std::vector<int> errors_after_init;
  std::vector<int> errors_after_frame;
  GLuint texture_ids[3] = {0, 0, 0};
  TextureState textures[3];
  Frame first_frame;
};

// In a new process whose working directory holds the given texture files:
// opens the window as main does, runs init_scene, reshape(640, 480) and
// display(), and reports what came of it.
StartUpResult start_up_in_new_process(const TextureSet& set);
