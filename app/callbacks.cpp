// The demo window's GLUT callbacks. Whether fog is on lives in the GL state
// alone (GL_FOG, off at start); the fog parameters are set on every frame.
#include "callbacks.h"

#include <GL/glut.h>

#include <cstdlib>

#include "scene.h"

void reshape(int width, int height) {
  // A window of height 0 is taken as 1 high, keeping the aspect ratio finite.
  const int aspect_height = height > 0 ? height : 1;
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);  // matrix mode: projection
  glLoadIdentity();
  gluPerspective(45.0, static_cast<GLdouble>(width) / static_cast<GLdouble>(aspect_height), 0.05, 100.0);
  glMatrixMode(GL_MODELVIEW);   // matrix mode: model-view
}

void display() {
  glClearColor(1.0f, 1.0f, 1.0f, 0.0f);  // clear colour: white
  GLfloat fog_colour[4] = {0.8f, 0.8f, 0.8f, 1.0f};
  glFogf(GL_FOG_MODE, static_cast<GLfloat>(GL_EXP));  // fog: exponential
  glFogf(GL_FOG_DENSITY, 0.03f);
  glFogfv(GL_FOG_COLOR, fog_colour);
  glCallList(FRAME_LIST);
  glutSwapBuffers();
}

void idle() { glutPostRedisplay(); }

void keyboard(unsigned char key, int, int) {
  if (key == 'q' || key == 'Q') std::exit(-1);
  if (key == 'f' || key == 'F') fog_on();
  if (key == 'g' || key == 'G') fog_off();
}

void fog_on() { glEnable(GL_FOG); }    // fog on

void fog_off() { glDisable(GL_FOG); }  // fog off
