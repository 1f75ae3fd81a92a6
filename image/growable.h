// The structs that cross the library's boundary carry their own size as
// their first member, struct_size: a caller built against an earlier
// release passes a smaller struct, one built against a later release a
// larger one. These take from, and give to, a caller's struct no more than
// its size says.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <targa/metadata.h>
#include <targa/read.h>
#include <targa/writer.h>

#include "format/format.h"

namespace targa::detail {

// The smallest size each struct has had: its size in the release that
// first had it. A 3.0 caller's ReadOptions ends with max_pixels, its
// Pixels with colour_map_entries, its WriteOptions with `origin` and its
// padding (where `premultiplied` now lies; `metadata` starts just past it).
inline constexpr std::size_t options_3_0 = offsetof(ReadOptions, max_pixels) + sizeof(ReadOptions::max_pixels);
inline constexpr std::size_t output_3_0 = sizeof(Output);
inline constexpr std::size_t pixels_3_0 = offsetof(Pixels, colour_map_entries) + sizeof(int);
inline constexpr std::size_t write_options_3_0 = offsetof(WriteOptions, metadata);
// Metadata and ReadCallbacks as their first release has them: Metadata
// up to and with `problems`, ReadCallbacks whole.
inline constexpr std::size_t metadata_first = offsetof(Metadata, problems) + sizeof(std::uint32_t);
inline constexpr std::size_t callbacks_first = sizeof(ReadCallbacks);

// Whether a caller's struct_size is one that a release's struct had: the
// first release's size, `first`, or this release's, `current`, or more (a
// later release's, whose fields this library knows begin as its own). Only
// these two releases are known; a size between them ends inside a field,
// and taken as far as it says, it would put the low bytes of a pointer
// over the default null, to be followed.
inline bool release_size(std::size_t given, std::size_t first, std::size_t current) {
  return given == first || given >= current;
}

// What the caller gave, as this library's struct: as much of it as its
// size says, the defaults for the rest. A size smaller than `smallest`, the
// first release's struct, cannot have come from a constructor, and one
// between it and this release's size from no release's: both are refused.
template <typename T>
bool accepted(const T& given, T& taken, std::size_t smallest, Status& status, const char* what) {
  taken = T();
  if (given.struct_size < smallest) {
    return refuse(status, Result::bad_arguments, "the %s say they are %u bytes, fewer than any release's %zu", what,
                  static_cast<unsigned>(given.struct_size), smallest);
  }
  if (!release_size(given.struct_size, smallest, sizeof(T))) {
    return refuse(status, Result::bad_arguments,
                  "the %s say they are %u bytes, which no release's are: %zu, or %zu and more", what,
                  static_cast<unsigned>(given.struct_size), smallest, sizeof(T));
  }
  std::memcpy(static_cast<void*>(&taken), &given, std::min<std::size_t>(given.struct_size, sizeof(T)));
  taken.struct_size = sizeof(T);
  return true;
}

// Writes `value` into the caller's struct, as much of it as the caller's
// size says.
template <typename T>
void give(const T& value, T& to) {
  const std::uint32_t size = to.struct_size;
  std::memcpy(static_cast<void*>(&to), &value, std::min<std::size_t>(size, sizeof(T)));
  to.struct_size = size;
}

// Each exported call works on a Status of its own and gives the caller's
// as much of it as it has room for when it returns.
struct Reply {
  Status status;
  Status& to;
  explicit Reply(Status& caller) : to(caller) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { give(status, to); }
};

}  // namespace targa::detail
