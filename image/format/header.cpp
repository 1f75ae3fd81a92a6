// Naming what the Targa header's image types hold (TargaHeader itself is
// inline in its header).
#include <targa/header.h>

namespace targa {

const char* image_type_name(int image_type) {
  switch (image_type) {
    case 0: return "no image data";
    case 1: return "colour-mapped";
    case 2: return "true colour";
    case 3: return "grey-scale";
    case 9: return "run-length colour-mapped";
    case 10: return "run-length true colour";
    case 11: return "run-length grey-scale";
    // Named although read_format refuses them, so that its reason can say what the file holds.
    case 32: return "Huffman-compressed colour-mapped";
    case 33: return "Huffman-compressed colour-mapped, in quadtree order";
    // TypeWords tests for this null and then prints the number alone.
    default: return nullptr;
  }
}

}  // namespace targa
