// The packet reader's rows: the pixel data of a file, raw or run-length
// encoded, read once in file order and handed on a stored row at a time.
#pragma once

#include <cstdint>

#include "model/read.h"

#include "bytes/source.h"
#include "format/format.h"
#include "rows/rows.h"

namespace targa::detail::packets {

// Reads every stored row of `format` from `input` and gives each to
// `writer`. A refusal (data that ends too soon, a read error, no memory
// for the staging buffers) is written into `status`.
bool read_rows(const Format& format, PixelInput& input, const RowWriter& writer, ReadStatus& status);

// Whether the run-length data from `input` makes every pixel of `format`'s
// image, walking the packets' headers without decoding them: a refusal,
// with the reason decoding would give, is written into `status`. Used
// before a large output is committed, since a small file of one-pixel
// packets can claim an image thousands of times its size.
bool covers_image(const Format& format, PixelInput& input, ReadStatus& status);

}  // namespace targa::detail::packets
