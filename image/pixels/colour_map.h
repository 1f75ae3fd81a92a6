// A colour map as the pixel table looks it up: red, green, blue, alpha for
// every value an index can take.
#pragma once

#include "bytes/buffer.h"
#include <targa/read.h>

#include "bytes/source.h"
#include "format/format.h"

namespace targa::detail::pixels {

// The file's colour map as a table of 256 entries (8-bit indices) or 65536
// (16-bit ones): entry i is what index i stands for, converted by the pixel
// table from the map's stored entries. Values that the file's map does not
// cover, because it starts later or ends sooner, are opaque black (0, 0, 0,
// 255). Every lookup of any index is therefore in bounds.
bool build_lookup(const ByteSource& source, const Format& format, Buffer& table, ReadStatus& status);

}  // namespace targa::detail::pixels
