// The structs that cross the library's boundary carry their own size as
// their first member, struct_size: a caller built against an earlier
// release passes a smaller struct, one built against a later release a
// larger one. The library takes from, and gives to, a caller's struct no
// more than its size says.
#pragma once

#include <cstddef>

namespace targa::detail {

// Whether a caller's struct_size is one that a release's struct had: the
// first release's size, `first`, or this release's, `current`, or more (a
// later release's, whose fields this library knows begin as its own). A
// size between them ends inside a field, and taken as far as it says, it
// would put the low bytes of a pointer over the default null, to be
// followed.
inline bool release_size(std::size_t given, std::size_t first, std::size_t current) {
  return given == first || given >= current;
}

}  // namespace targa::detail
