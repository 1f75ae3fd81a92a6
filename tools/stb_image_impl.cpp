// The one translation unit that compiles stb_image's implementation,
// tgaconvert's reader of PNG, JPEG and BMP files. Only those three are
// compiled in; the header is found on a SYSTEM include path, so its own
// warnings do not count against this project's.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb_image.h>
