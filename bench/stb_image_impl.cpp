// The one translation unit that compiles stb_image's implementation, used by
// loader_bench as the reference loader. stb_image.h is found on a SYSTEM
// include path, so its own warnings do not count against this project's.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
