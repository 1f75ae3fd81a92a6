// The one translation unit that compiles stb_image_write's implementation,
// the tools' PNG encoder. The header is found on a SYSTEM include path, so
// its own warnings do not count against this project's.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
