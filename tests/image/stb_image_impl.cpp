// The one translation unit of the checker's tests that compiles stb_image's
// implementation, which reads tgacheck's PNGs back. It is found on a SYSTEM
// include path, so its own warnings do not count against this project's.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
