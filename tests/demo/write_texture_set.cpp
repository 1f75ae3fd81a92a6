// Writes one of the demo tests' texture sets into a directory, for the tests
// that start the real program: write_texture_set DIR NAME, where NAME is
// full, leaves24, no_floor, none or damaged. Exits 0 on success, 2 on a bad
// name and 1 when the files cannot be written.
#include <string>

#include "fixture_textures.h"

int main(int argc, char** argv) {
  TextureSet set{};
  if (argc != 3 || !texture_set_named(argv[2], set)) return 2;
  return write_texture_set(argv[1], set) ? 0 : 1;
}
