/*
 * Reports the version the library was compiled with, not the caller's headers.
 */
#include <targa/targa.h>
#include <targa/version.h>

extern "C" const char* targa_version_string(void) noexcept { return TARGA_VERSION_STRING; }
