// The pictures that the ImageMagick cross-checks use: one noisy source
// picture per size, and the ImageMagick options that write it in each Targa
// form the loader reads. Shared by the loader's cross-check and tgacheck's.
#pragma once

#include <ostream>
#include <string>

namespace targa_test {

struct PictureSize {
  int width;
  int height;
};

struct TargaForm {
  const char* name;
  const char* options;  // ImageMagick options that choose the Targa form
  int image_type;
  int bits_per_pixel;
  bool colour_mapped;
  bool has_image_id;
};

// Every form the loader reads, as ImageMagick writes them.
extern const TargaForm imagemagick_forms[8];

// Odd sizes, each of at least 256 pixels so that a colour-mapped picture
// can use all 256 entries of its map.
extern const PictureSize picture_sizes[3];

// Writes the source picture as a PAM file in scratch_dir() and returns its
// path. For a colour-mapped form it uses exactly 256 colours, so ImageMagick
// writes a 256-entry map; otherwise it is noise in every channel, alpha
// included, so that run-length packets of both kinds occur.
std::string write_source_picture(const std::string& name, PictureSize size, bool colour_mapped);

// Test names for GoogleTest's messages.
inline std::ostream& operator<<(std::ostream& out, const TargaForm& form) { return out << form.name; }
inline std::ostream& operator<<(std::ostream& out, PictureSize size) {
  return out << size.width << " x " << size.height;
}

// The path in single quotes, for a shell command.
std::string quoted(const std::string& path);

}  // namespace targa_test
