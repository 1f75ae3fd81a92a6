/*
 * Returns the version string as it stood when this source was compiled.
 */
#include <targa/version.h>

namespace targa {

const char* version() { return TARGA_VERSION_STRING; }

}  // namespace targa
