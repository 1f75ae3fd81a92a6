// The demo's scene: three trees on a floor, with their textures and lights,
// compiled once into display lists by init_scene. FRAME_LIST draws one whole
// frame; the window code only sets the fog and calls it.
#pragma once

#include <GL/gl.h>

// Display-list names. 2 is not used.
constexpr GLuint SCENE_LIST = 1;  // the trees and the floor
constexpr GLuint FRAME_LIST = 3;  // one frame: clear, place the eye, draw the scene
constexpr GLuint CLEAR_LIST = 4;  // clear the buffers and set up the matrices

// Texture names, slot 0 bark, 1 leaves, 2 floor; 0 until load_textures.
extern GLuint texture_ids[3];
// The Targa file of each slot, relative to the current working directory.
extern const char* const texture_files[3];

// Two white diffuse lights and one white ambient light. The positions are
// eye coordinates.
extern const GLfloat diffuse_light_colour[4];
extern const GLfloat diffuse_light_colour2[4];
extern const GLfloat ambient_light_colour[4];
extern const GLfloat diffuse_light_position[4];
extern const GLfloat diffuse_light_position2[4];
extern const GLfloat ambient_light_position[4];

// Loads the textures, switches on the lights and compiles the display lists.
// Needs a current GL context; call it once. Always returns 1.
int init_scene();

// Names the three textures and loads each slot's file; a file that cannot be
// loaded leaves its name without an image.
void load_textures();

// Loads file_name into texture_ids[slot]. Returns false, making no GL call,
// when the file cannot be read; returns false after binding the texture when
// the image is neither 24 nor 32 bits a pixel.
bool load_texture(const char* file_name, int slot);

// Enables lighting with GL_LIGHT1 and GL_LIGHT2 (diffuse) and GL_LIGHT3
// (ambient). Expects the identity model-view matrix.
void setup_lights();

// Compiles CLEAR_LIST.
void build_clear_list();

// Enables 2D texturing and compiles SCENE_LIST.
void build_scene_list();

// Draws the trees and the floor; called while SCENE_LIST is compiled, so the
// drawing goes into the list.
void draw_trees_and_floor();
