// The one translation unit that compiles stb_image's implementation,
// tgaconvert's reader of BMP, GIF and PSD files (codecs/stb_reader.cpp).
// Only those three are compiled in; the header is found on a SYSTEM include
// path, so its own warnings do not count against this project's.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_PSD
#define STBI_NO_STDIO
#include <stb_image.h>
