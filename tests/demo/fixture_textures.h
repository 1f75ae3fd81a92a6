// The texture files the demo's tests put in a working directory: plain
// primary colours, so that any pixel mixing two colours is a blended one,
// and files that are missing, damaged or of a depth the demo does not take.
#pragma once

#include <string>

enum class TextureFile {
  missing,           // no file
  red24,             // 16 x 16, pure red, 24 bits
  blue24,            // 16 x 16, pure blue, 24 bits
  green24,           // 16 x 16, pure green, 24 bits
  green_alpha32,     // 16 x 16, pure green, 32 bits; alpha in 2 x 2 blocks of 255, 191, 77 and 0
  green16,           // 16 x 16, a valid Targa file of 16 bits a pixel
  empty,             // a file of no bytes
  garbage,           // bytes that are no Targa file
  truncated_alpha32, // the 32-bit leaves cut off halfway through the pixels
};

struct TextureSet {
  TextureFile bark;
  TextureFile leaves;
  TextureFile floor;
};

// Red bark, green leaves with alpha, blue floor.
constexpr TextureSet full_textures{TextureFile::red24, TextureFile::green_alpha32, TextureFile::blue24};

// Writes bark.tga, leaves.tga and floor.tga into dir as the set says.
// Returns false if a file cannot be written.
bool write_texture_set(const std::string& dir, const TextureSet& set);

// The texture set of a name: full, leaves24, no_floor, none or damaged.
// Returns false for any other name.
bool texture_set_named(const std::string& name, TextureSet& set);
