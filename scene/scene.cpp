// Builds the demo's scene: loads the bark, leaves and floor textures, sets up
// the lights and compiles the display lists that draw a frame. Tree A's
// foliage is alpha-blended; trees B and C are alpha-masked.
#include "scene.h"

#include <GL/glu.h>

#include <cstring>
#include <vector>

#include <targa/image.h>

using targa::TargaImage;

GLuint texture_ids[3] = {0, 0, 0};
const char* const texture_files[3] = {"bark.tga", "leaves.tga", "floor.tga"};

const GLfloat diffuse_light_colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat diffuse_light_colour2[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat ambient_light_colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const GLfloat diffuse_light_position[4] = {20.0f, 20.0f, -20.0f, 1.0f};
const GLfloat diffuse_light_position2[4] = {-20.0f, 50.0f, 20.0f, 1.0f};
const GLfloat ambient_light_position[4] = {0.0f, 0.0f, 0.0f, 1.0f};

namespace {

// The quadric of every cylinder and cone; made while SCENE_LIST is compiled
// and kept for the life of the program.
GLUquadricObj* quadric = nullptr;

// A cylinder along +z from the current origin: base radius, top radius, height.
void cylinder(GLdouble base, GLdouble top, GLdouble height) { gluCylinder(quadric, base, top, height, 12, 5); }

// A tree's three cones of foliage, from the current matrix, 5 units up the
// trunk: a wide one, then a middle and a top cone that both stand 5 units
// above it, each placed from the first cone's matrix.
void foliage_cones(GLdouble lowest_height, GLdouble top_height) {
  glTranslatef(0.0f, 0.0f, 5.0f);
  cylinder(7.0, 0.0, lowest_height);
  glPushMatrix();
    glTranslatef(0.0f, 0.0f, 5.0f);
    cylinder(5.0, 0.0, 7.0);
  glPopMatrix();
  glPushMatrix();
    glTranslatef(0.0f, 0.0f, 5.0f);
    cylinder(3.0, 0.0, top_height);
  glPopMatrix();
}

void bind_texture(int slot) { glBindTexture(GL_TEXTURE_2D, texture_ids[slot]); }

// The GL reads uploaded rows at its default alignment of 4 bytes. Rows of
// 24-bit pixels whose length is not a multiple of 4 are copied into rows
// padded to it; read as they are, the texture would come out sheared and
// the GL would read past the end of the image's pixels.
std::vector<GLubyte> rows_padded_to_4_bytes(const TargaImage& image) {
  const std::size_t row = static_cast<std::size_t>(image.width()) * 3;
  const std::size_t padded_row = (row + 3) / 4 * 4;
  std::vector<GLubyte> padded(padded_row * static_cast<std::size_t>(image.height()));
  for (int y = 0; y < image.height(); ++y) {
    const std::size_t at = static_cast<std::size_t>(y);
    std::memcpy(padded.data() + padded_row * at, image.pixels() + row * at, row);
  }
  return padded;
}

}  // namespace

int init_scene() {
  load_textures();
  setup_lights();
  build_clear_list();
  build_scene_list();

  glNewList(FRAME_LIST, GL_COMPILE);
    glCallList(CLEAR_LIST);  // leaves the projection pushed and moved, the model-view identity
    // Every frame starts the scene from the state SCENE_LIST ends in, so
    // that all frames are alike.
    glEnable(GL_ALPHA_TEST);          // alpha test on
    glAlphaFunc(GL_GREATER, 0.45f);   // keep fragments of alpha above 0.45
    glDisable(GL_BLEND);              // blending off
    glEnable(GL_DEPTH_TEST);          // depth test on
    glPushMatrix();
      glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);  // the scene's +z becomes up (+y)
      glCallList(SCENE_LIST);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);      // matrix mode: projection
    glPopMatrix();                    // undoes the push of CLEAR_LIST
    glMatrixMode(GL_MODELVIEW);       // matrix mode: model-view, as reshape leaves it
  glEndList();
  return 1;
}

void load_textures() {
  glGenTextures(3, texture_ids);
  for (int slot = 0; slot < 3; ++slot) load_texture(texture_files[slot], slot);
}

bool load_texture(const char* file_name, int slot) {
  TargaImage Img;
  if (Img.load(file_name) != 1) return false;

  glBindTexture(GL_TEXTURE_2D, texture_ids[slot]);  // texture binding: this slot
  // An image larger than the GL takes would be refused by glTexImage2D with
  // an error; it is passed over like any other image that cannot be used.
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (Img.width() > max_size || Img.height() > max_size) return false;
  if (Img.bits_per_pixel() == 24) {
    std::vector<GLubyte> padded;
    if (Img.width() * 3 % 4 != 0) padded = rows_padded_to_4_bytes(Img);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, Img.width(), Img.height(), 0, GL_RGB, GL_UNSIGNED_BYTE,
                 padded.empty() ? Img.pixels() : padded.data());
  } else if (Img.bits_per_pixel() == 32) {
    glTexImage2D(GL_TEXTURE_2D, 0, 4, Img.width(), Img.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, Img.pixels());
  } else {
    return false;  // the texture stays bound, with no image
  }
  // One level, no mipmaps: the minifying filter must not need any.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  return true;
}

void setup_lights() {
  glEnable(GL_LIGHTING);     // lighting on
  glShadeModel(GL_SMOOTH);   // shading: smooth
  glEnable(GL_LIGHT1);       // light 1 on: diffuse, to the right, above, 20 ahead
  glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse_light_colour);
  glLightfv(GL_LIGHT1, GL_POSITION, diffuse_light_position);
  glEnable(GL_LIGHT2);       // light 2 on: diffuse, to the left, high, behind the eye
  glLightfv(GL_LIGHT2, GL_DIFFUSE, diffuse_light_colour2);
  glLightfv(GL_LIGHT2, GL_POSITION, diffuse_light_position2);
  glEnable(GL_LIGHT3);       // light 3 on: ambient
  glLightfv(GL_LIGHT3, GL_AMBIENT, ambient_light_colour);
  glLightfv(GL_LIGHT3, GL_POSITION, ambient_light_position);
}

void build_clear_list() {
  glNewList(CLEAR_LIST, GL_COMPILE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The eye stands 4 units above the floor. The move is made on the
    // projection, so that lighting and fog still see the eye coordinates of
    // the scene. FRAME_LIST pops it.
    glMatrixMode(GL_PROJECTION);   // matrix mode: projection
    glPushMatrix();
      glTranslatef(0.0f, -4.0f, 0.0f);
    glMatrixMode(GL_MODELVIEW);    // matrix mode: model-view
    glLoadIdentity();
  glEndList();
}

void build_scene_list() {
  glEnable(GL_TEXTURE_2D);  // 2D texturing on, for good
  glNewList(SCENE_LIST, GL_COMPILE);
    draw_trees_and_floor();
  glEndList();
}

void draw_trees_and_floor() {
  glTranslatef(-5.0f, 25.0f, 0.0f);  // holds for everything below

  // Tree A: blended foliage.
  glPushMatrix();
    quadric = gluNewQuadric();
    bind_texture(0);  // texture: bark
    gluQuadricDrawStyle(quadric, GLU_FILL);
    gluQuadricNormals(quadric, GLU_SMOOTH);
    gluQuadricTexture(quadric, GL_TRUE);
    cylinder(2.0, 1.5, 30.0);  // trunk
    glPushMatrix();
      glEnable(GL_BLEND);                                 // blending on
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);  // blend: source over destination
      bind_texture(1);                                    // texture: leaves
      glEnable(GL_DEPTH_TEST);                            // depth test on
      foliage_cones(10.0, 30.0);
    glPopMatrix();
  glPopMatrix();

  // Tree B: masked foliage.
  glPushMatrix();
    glDisable(GL_BLEND);  // blending off
    glTranslatef(10.0f, 3.0f, 0.0f);
    bind_texture(0);  // texture: bark
    cylinder(2.0, 1.5, 30.0);  // trunk
    glPushMatrix();
      glEnable(GL_ALPHA_TEST);         // alpha test on
      glAlphaFunc(GL_GREATER, 0.45f);  // keep fragments of alpha above 0.45
      bind_texture(1);                 // texture: leaves
      glEnable(GL_DEPTH_TEST);         // depth test on
      foliage_cones(10.0, 30.0);
    glPopMatrix();
  glPopMatrix();

  // Tree C: masked foliage, relying on the depth test that tree B enabled.
  glPushMatrix();
    glTranslatef(6.0f, 35.0f, 0.0f);
    bind_texture(0);  // texture: bark
    cylinder(2.0, 1.5, 30.0);  // trunk
    glPushMatrix();
      glEnable(GL_ALPHA_TEST);         // alpha test on
      glAlphaFunc(GL_GREATER, 0.45f);  // keep fragments of alpha above 0.45
      bind_texture(1);                 // texture: leaves
      foliage_cones(5.0, 50.0);
    glPopMatrix();
  glPopMatrix();

  // The floor: a 100 x 100 square, turned to lie under the trunks' feet.
  // Its normal lies in its own plane, pointing away from the eye: light 2,
  // behind the eye, never lights it, and light 1 only the part before it.
  glPushMatrix();
    glTranslatef(6.0f, 20.0f, 0.0f);
    glRotatef(90.0f, 0.0f, 1.0f, 0.0f);
    bind_texture(2);  // texture: floor
    glBegin(GL_QUADS);
      glNormal3f(0.0f, 1.0f, 0.0f);
      glTexCoord2f(0.0f, 0.0f);
      glVertex3f(0.0f, -50.0f, -50.0f);
      glTexCoord2f(0.0f, 1.0f);
      glVertex3f(0.0f, -50.0f, 50.0f);
      glTexCoord2f(1.0f, 1.0f);
      glVertex3f(0.0f, 50.0f, 50.0f);
      glTexCoord2f(1.0f, 0.0f);
      glVertex3f(0.0f, 50.0f, -50.0f);
    glEnd();
  glPopMatrix();
}
