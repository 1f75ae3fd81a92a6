// The one translation unit of the tests that compiles stb_image's
// implementation, which reads PNGs back: the conformance pictures and
// tgacheck's output. It is found on a SYSTEM include path, so its own
// warnings do not count against this project's.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
