#include "pixels/colour_map.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bytes/buffer.h"
#include "kernels.h"

namespace targa::detail::pixels {

bool build_lookup(const ByteSource& source, const Format& f, Buffer& table, ReadStatus& status) {
  const std::size_t values = f.pixel_bytes == 1 ? 256 : 65536;
  table = allocate_buffer(values * 4);
  if (!table) {
    return refuse(status, ReadResult::out_of_memory, "%zu bytes for the colour map cannot be allocated", values * 4);
  }
  for (std::size_t i = 0; i < values; ++i) {
    std::uint8_t* entry = table.get() + i * 4;
    entry[0] = entry[1] = entry[2] = 0;
    entry[3] = 255;
  }
  // Only the entries that an index can reach are read: a map may start at
  // any entry and run past the last value an index can take.
  const std::size_t start = f.header.colour_map_start;
  if (start >= values) return true;
  const std::size_t entries = std::min<std::size_t>(f.header.colour_map_length, values - start);
  Buffer stored = allocate_buffer(entries * f.map_entry_bytes);
  if (!stored) {
    return refuse(status, ReadResult::out_of_memory, "%zu bytes for the colour map cannot be allocated",
                  entries * f.map_entry_bytes);
  }
  if (!source.read_at(f.map_offset, stored.get(), entries * f.map_entry_bytes)) {
    return refuse(status, ReadResult::cannot_open, "the colour map cannot be read: %s",
                  std::strerror(errno ? errno : EIO));
  }
  best_kernels().pixels.row(f.source, Target::rgba)(stored.get(), table.get() + start * 4, entries);
  return true;
}

}  // namespace targa::detail::pixels
