// The writer's tests' encodes: output, options, colour map and image ID,
// then start, the rows in stored order and finish on one encoder, with the
// result and reason of the first call that failed.
#include "encoding.h"

#include <algorithm>
#include <cstring>

namespace targa_test {

namespace {

using targa::Origin;
using targa::Result;
using targa::RowOrder;

// Keeps the first failure of the calls made on one encoder.
struct Outcome {
  Encoded& encoded;
  const targa::Encoder& encoder;

  // The reason is read from the encoder at once, and callers stop at the first false, so a later
  // call cannot replace the failure kept here.
  bool ok(Result result) {
    if (result == Result::ok) return true;
    encoded.result = result;
    encoded.reason = encoder.reason();
    return false;
  }
};

// For a failure outside the shared encode, where no Outcome is at work; the result carries no file
// bytes.
Encoded refused(Result result, const targa::Encoder& encoder) {
  Encoded encoded;
  encoded.result = result;
  encoded.reason = encoder.reason();
  return encoded;
}

}  // namespace

// Both factors are widened before multiplying, so the product is not computed in int.
std::size_t Picture::row_bytes() const {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(targa::bytes_per_pixel(format));
}

std::string describe(const Encoded& encoded) {
  return std::string(targa::result_name(encoded.result)) + (encoded.reason.empty() ? "" : ": " + encoded.reason);
}

Result write_rows_stored(targa::Encoder& encoder, const Picture& picture, Origin origin) {
  const bool stored_top_first = origin == Origin::top_left;
  // Equal means the picture and the file agree on which row comes first: bottom_first with
  // bottom_left compares false with false, and the rows go over in one call.
  if ((picture.rows == RowOrder::top_first) == stored_top_first) {
    return encoder.write_rows(picture.pixels, picture.stride, picture.height);
  }
  // Walks the held rows backwards: with a height of 3, rows 2, 1 and 0 go over in turn, each as a
  // call of one row.
  for (int row = picture.height - 1; row >= 0; --row) {
    const Result result =
        encoder.write_rows(picture.pixels + static_cast<std::size_t>(row) * picture.row_step(), picture.stride, 1);
    if (result != Result::ok) return result;
  }
  return Result::ok;
}

// Needs an encoder whose output is already set, and leaves `file` empty for the caller to fill.
Encoded encode(targa::Encoder& encoder, const Picture& picture, const Settings& settings) {
  Encoded encoded;
  Outcome outcome{encoded, encoder};
  // The || stops at the first refusal, so no further call is made on an encoder that has failed.
  if (!outcome.ok(encoder.set_run_length(settings.run_length)) || !outcome.ok(encoder.set_origin(settings.origin))) {
    return encoded;
  }
  if (settings.metadata != nullptr) {
    if (!outcome.ok(encoder.set_metadata(*settings.metadata))) return encoded;
  } else if (!settings.image_id.empty()) {
    targa::Metadata metadata;
    // The copy is capped at the field's size, so a longer ID cannot write past it.
    const std::size_t length = std::min(settings.image_id.size(), sizeof metadata.image_id);
    std::memcpy(metadata.image_id, settings.image_id.data(), length);
    // Past 255 the length says so, for the encoder to refuse.
    metadata.image_id_length = static_cast<int>(settings.image_id.size());
    if (!outcome.ok(encoder.set_metadata(metadata))) return encoded;
  }
  // Set before start, which refuses an indexed picture that has no map.
  if (picture.colour_map != nullptr &&
      !outcome.ok(encoder.set_colour_map(picture.map_format, picture.colour_map, picture.colour_map_entries))) {
    return encoded;
  }
  if (!outcome.ok(encoder.start(picture.width, picture.height, picture.format)) ||
      !outcome.ok(write_rows_stored(encoder, picture, settings.origin)) || !outcome.ok(encoder.finish())) {
    return encoded;
  }
  return encoded;
}

Encoded encode(const Picture& picture, const Settings& settings) {
  targa::Encoder encoder;
  const Result set = encoder.set_memory();
  if (set != Result::ok) return refused(set, encoder);
  Encoded encoded = encode(encoder, picture, settings);
  if (!encoded.ok()) return encoded;
  targa::LibraryBytes bytes;
  const Result taken = encoder.take_memory(bytes);
  if (taken != Result::ok) return refused(taken, encoder);
  // Copied into the result's own storage, since `bytes` ends with this function.
  encoded.file.assign(bytes.data(), bytes.data() + bytes.size());
  return encoded;
}

Encoded encode_file(const std::string& path, const Picture& picture, const Settings& settings) {
  targa::Encoder encoder;
  const Result set = encoder.set_file(path.c_str());
  if (set != Result::ok) return refused(set, encoder);
  return encode(encoder, picture, settings);
}

// The picture only points into `bytes`, which must outlive it; a temporary would leave `pixels`
// dangling. Rows and stride keep their defaults, top first and packed.
Picture top_first(int width, int height, targa::PixelFormat format, const Bytes& bytes) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.format = format;
  picture.pixels = bytes.data();
  return picture;
}

}  // namespace targa_test
