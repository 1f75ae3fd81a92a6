// A colour map as the pixel table looks it up: an entry in the output
// format for every value an index can take.
#pragma once

#include "bytes/buffer.h"
#include "model/read.h"

#include "bytes/source.h"
#include "format/format.h"
#include "pixels/pixels.h"

namespace targa::detail::pixels {

// What is done to colours and alpha on the way to the output.
enum class AlphaStep : int {
  none,
  premultiply,    // straight colours multiplied by alpha
  unpremultiply,  // premultiplied colours divided by it
};

// The step that options.alpha_form asks of a file whose alpha reads as
// format.alpha says.
AlphaStep alpha_step(const Format& format, const ReadOptions& options);

// The file's colour map as a table of 256 entries (8-bit indices) or 65536
// (16-bit ones) of target_bytes(lookup_target(target)) bytes: entry i is what index i
// stands for, converted by the pixel table from the map's stored entries,
// with `step` applied. Values that the file's map does not cover, because
// it starts later or ends sooner, are opaque black (0, 0, 0, 255). Every
// lookup of any index is therefore in bounds. Where format.zero_check is
// set and every entry the map holds has alpha 0, the entries are opaque and
// `zero_made_opaque` is set.
bool build_lookup(const ByteSource& source, const Format& format, Target target, AlphaStep step, Buffer& table,
                  bool& zero_made_opaque, ReadStatus& status);

}  // namespace targa::detail::pixels
