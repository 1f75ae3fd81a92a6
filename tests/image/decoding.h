// Decodes Targa files with the library's decoder for the reader's tests: one
// call gives what a test compares, the result, the reason, what the decoder
// says of the file and the pixels in the format asked for, so that each test
// shows its file and its expectations rather than the calls between them.
#pragma once

#include <targa/decoder.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "targa_bytes.h"

namespace targa_test {

// What a decode is asked for: a pixel format (none: the file's own, as
// info.format says), the row order, the alpha rule, and a pixel limit
// (none: the decoder's default). Only what differs from the decoder's
// defaults is set on it.
struct Ask {
  std::optional<targa::PixelFormat> format = targa::PixelFormat::rgba;
  targa::RowOrder rows = targa::RowOrder::top_first;
  targa::AlphaRule alpha_rule = targa::AlphaRule::file;
  std::optional<std::uint64_t> max_pixels;
};

// The file's own format, top row first.
Ask own_format();
// The format given, top row first.
Ask in_format(targa::PixelFormat format);

// What came of a decode. On a failure, `reason` is the decoder's sentence
// and `pixels` and `colour_map` are empty; `info` holds what the decoder
// said before the failure.
struct Decoded {
  targa::Result result = targa::Result::ok;
  std::string reason;
  targa::Info info;  // as the decoder says it after the decode
  targa::PixelFormat format = targa::PixelFormat::rgba;  // the format decoded into
  targa::RowOrder rows = targa::RowOrder::top_first;
  Bytes pixels;      // info.height packed rows of `format`, in the order `rows` says
  Bytes colour_map;  // indexed output: the 256 entries as RGBA; empty otherwise

  bool ok() const { return result == targa::Result::ok; }
  int width() const { return info.width; }
  int height() const { return info.height; }
  std::size_t row_bytes() const;
};

// The result's name and the reason, for a failure message.
std::string describe(targa::Result result, const std::string& reason);
std::string describe(const Decoded& decoded);

// Sets the options on a decoder whose input is set, then asks its info and
// decodes the whole picture into memory of the test's.
Decoded decode(targa::Decoder& decoder, const Ask& ask = {});
// The same over a file's bytes in memory, over a path, and over a read
// callback.
Decoded decode(const Bytes& file, const Ask& ask = {});
Decoded decode_file(const std::string& path, const Ask& ask = {});
Decoded decode_callbacks(const targa::ReadCallbacks& callbacks, const Ask& ask = {});

// The same decode a band of `band` rows at a time (decode_rows), each row
// put where the picture row it says it is goes in the order asked for. A
// row written twice, or one never written, fails the test.
Decoded decode_in_bands(targa::Decoder& decoder, int band, const Ask& ask = {});
Decoded decode_in_bands(const Bytes& file, int band, const Ask& ask = {});

// The options and the info alone, no pixels decoded: what a caller learns
// before it sizes its memory.
Decoded inspect(const Bytes& file, const Ask& ask = {});

// The decoded picture as red, green, blue, alpha, the top row first: what
// every format must come to once it is expanded. Grey repeats the grey;
// a format without alpha gives 255; indexed output looks its indices up in
// the colour map; premultiplied colours are given as they are.
Bytes as_rgba_top_first(const Decoded& decoded);

}  // namespace targa_test
