// Fog, alpha masking and blending: a GLUT window showing three trees on a
// floor, the first tree's foliage alpha-blended and the other two
// alpha-masked. The textures bark.tga, leaves.tga and floor.tga are read from
// the current working directory; a missing one is drawn without.
//
// Keys:
//   f, F  fog on
//   g, G  fog off
//   q, Q  quit (exit status 255)
#include <GL/glut.h>

#include "callbacks.h"
#include "scene.h"

int main(int argc, char** argv) {
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
  glutInitWindowSize(640, 480);
  glutCreateWindow("...Fog, Alpha Masking & Blending...");
  glutReshapeFunc(reshape);
  glutDisplayFunc(display);
  glutKeyboardFunc(keyboard);
  glutIdleFunc(idle);
  init_scene();
  glutMainLoop();
  return 0;
}
