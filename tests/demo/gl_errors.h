// Collects the GL errors pending in the current context.
#pragma once

#include <GL/gl.h>

#include <vector>

// Every pending GL error, oldest first (at most 16, so a broken context
// cannot keep the loop going).
inline std::vector<GLenum> pending_gl_errors() {
  std::vector<GLenum> errors;
  for (GLenum error = glGetError(); error != GL_NO_ERROR && errors.size() < 16; error = glGetError()) {
    errors.push_back(error);
  }
  return errors;
}
