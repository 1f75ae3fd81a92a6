// Encodes pictures with the library's encoder for the writer's tests: one
// call takes a picture held top row first (or bottom row first) and gives
// the result, the reason and the file, into memory or at a path, so that
// each test shows its picture and what it expects of the file rather than
// the calls between them. The encoder takes rows in the order its file
// stores them; these calls hand them over in that order, a row at a time
// where the picture holds them the other way round.
#pragma once

#include <targa/decoder.h>
#include <targa/encoder.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "targa_bytes.h"

namespace targa_test {

// The pixels a test gives the encoder: height rows of width pixels in
// `format`, `stride` bytes apart (0: packed), held in the order `rows` says.
struct Picture {
  int width = 0;
  int height = 0;
  targa::PixelFormat format = targa::PixelFormat::rgba;
  const std::uint8_t* pixels = nullptr;
  targa::RowOrder rows = targa::RowOrder::top_first;
  std::size_t stride = 0;
  // Indexed pictures only: `colour_map_entries` entries of `map_format`.
  const std::uint8_t* colour_map = nullptr;
  int colour_map_entries = 0;
  targa::PixelFormat map_format = targa::PixelFormat::rgba;

  std::size_t row_bytes() const;
  std::size_t row_step() const { return stride != 0 ? stride : row_bytes(); }
};

// How the file is written: run-length or raw, from which corner, and with
// an image ID (empty: none) or the fields of `metadata` (its image ID and
// extension area), when not null, instead.
struct Settings {
  bool run_length = false;
  targa::Origin origin = targa::Origin::bottom_left;
  std::string image_id;
  const targa_metadata* metadata = nullptr;
};

// What came of an encode: the result of the first call that failed and the
// encoder's reason for it, or ok and the file.
struct Encoded {
  targa::Result result = targa::Result::ok;
  std::string reason;
  Bytes file;  // into memory: the file's bytes; at a path: empty

  bool ok() const { return result == targa::Result::ok; }
};

// The result's name and the reason, for a failure message.
std::string describe(const Encoded& encoded);

// The rows of `picture` in the order a file from `origin` stores them: the
// whole picture in one call where it holds them so, else a row a call.
targa::Result write_rows_stored(targa::Encoder& encoder, const Picture& picture, targa::Origin origin);

// Sets the options, the image ID or metadata and the colour map on an
// encoder whose output is set, starts it, writes every row and finishes.
Encoded encode(targa::Encoder& encoder, const Picture& picture, const Settings& settings = {});
// The same into the library's memory, handed over as the file's bytes.
Encoded encode(const Picture& picture, const Settings& settings = {});
// The same at a path.
Encoded encode_file(const std::string& path, const Picture& picture, const Settings& settings = {});

// The picture of packed top-first rows, `bytes` of `format`.
Picture top_first(int width, int height, targa::PixelFormat format, const Bytes& bytes);

}  // namespace targa_test
