// What the C interface's sources share: its structs filled from the C++
// reader's, in one place, so that every call gives the same fields.
#pragma once

#include <targa/metadata.h>
#include <targa/targa.h>

namespace targa::detail {

// The C interface's metadata (its struct_size this header's) of what the
// reader found.
targa_metadata c_metadata(const Metadata& metadata);

}  // namespace targa::detail
