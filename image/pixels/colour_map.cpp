#include "pixels/colour_map.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bytes/buffer.h"
#include "kernels.h"

namespace targa::detail::pixels {

AlphaStep alpha_step(const Format& f, const ReadOptions& options) {
  switch (options.alpha_form) {
    case AlphaForm::as_stored: return AlphaStep::none;
    case AlphaForm::straight: return f.alpha == Alpha::premultiplied ? AlphaStep::unpremultiply : AlphaStep::none;
    case AlphaForm::premultiplied: return f.alpha == Alpha::straight ? AlphaStep::premultiply : AlphaStep::none;
  }
  return AlphaStep::none;
}

bool build_lookup(const ByteSource& source, const Format& f, Target target, AlphaStep step, Buffer& table,
                  bool& zero_made_opaque, ReadStatus& status) {
  zero_made_opaque = false;
  const Table& kernels = best_kernels().pixels;
  const std::size_t values = f.pixel_bytes == 1 ? 256 : 65536;
  const Target held = lookup_target(target);
  const std::size_t entry_bytes = target_bytes(held);
  table = allocate_buffer(values * entry_bytes);
  if (!table) {
    return refuse(status, ReadResult::out_of_memory, "%zu bytes for the colour map cannot be allocated",
                  values * entry_bytes);
  }
  // Opaque black in the output format, for the values the map leaves out.
  const std::uint8_t black_bgra[4] = {0, 0, 0, 255};
  std::uint8_t black[4];
  kernels.row(Source::bgra32, held)(black_bgra, black, 1);
  for (std::size_t i = 0; i < values; ++i) std::memcpy(table.get() + i * entry_bytes, black, entry_bytes);
  // Only the entries that an index can reach are read: a map may start at
  // any entry and run past the last value an index can take.
  const std::size_t start = f.header.colour_map_start;
  if (start >= values) return true;
  const std::size_t entries = std::min<std::size_t>(f.header.colour_map_length, values - start);
  Buffer stored = allocate_buffer(entries * f.map_entry_bytes);
  Buffer bgra = allocate_buffer(entries * 4);
  if (!stored || !bgra) {
    return refuse(status, ReadResult::out_of_memory, "%zu bytes for the colour map cannot be allocated",
                  entries * (f.map_entry_bytes + 4));
  }
  if (!source.read_at(f.map_offset, stored.get(), entries * f.map_entry_bytes)) {
    return refuse(status, ReadResult::cannot_open, "the colour map cannot be read: %s",
                  std::strerror(errno ? errno : EIO));
  }
  // The entries as blue, green, red, alpha, where the alpha is worked on,
  // then in the output format.
  kernels.row(f.source, Target::bgra)(stored.get(), bgra.get(), entries);
  if (f.zero_check && !any_alpha(bgra.get(), entries)) {
    zero_made_opaque = true;
    for (std::size_t i = 0; i < entries; ++i) bgra.get()[i * 4 + 3] = 255;
  } else if (step == AlphaStep::premultiply) {
    premultiply_row(bgra.get(), entries);
  } else if (step == AlphaStep::unpremultiply) {
    unpremultiply_row(bgra.get(), entries);
  }
  kernels.row(Source::bgra32, held)(bgra.get(), table.get() + start * entry_bytes, entries);
  return true;
}

}  // namespace targa::detail::pixels
