// The reader's tests' decodes: options, info and a whole-picture decode on
// one decoder, with the result and reason of the first call that failed.
#include "decoding.h"

#include <gtest/gtest.h>

#include <cstring>

namespace targa_test {

namespace {

using targa::PixelFormat;
using targa::Result;

// Keeps the first failure of the calls made on one decoder.
struct Outcome {
  // A reference to the caller's own result, so a failure noted here is already in the object that
  // the caller returns early.
  Decoded& decoded;
  const targa::Decoder& decoder;

  // Each failure overwrites the one before, so keeping the first depends on the callers: they
  // chain calls with || and return at the first false, which leaves later calls unmade.
  bool ok(Result result) {
    if (result == Result::ok) return true;
    decoded.result = result;
    decoded.reason = decoder.reason();
    return false;
  }
};

// Sets what the ask changes from the decoder's defaults, and nothing else,
// so that a decoder that has begun to read can still be asked for a decode
// with its options as they are.
bool set_options(targa::Decoder& decoder, const Ask& ask, Outcome& outcome) {
  // An unset max_pixels makes no call at all, so the decoder's present limit stays.
  if (ask.max_pixels && !outcome.ok(decoder.set_max_pixels(*ask.max_pixels))) return false;
  if (ask.rows != targa::RowOrder::top_first && !outcome.ok(decoder.set_row_order(ask.rows))) return false;
  return ask.alpha_rule == targa::AlphaRule::file || outcome.ok(decoder.set_alpha_rule(ask.alpha_rule));
}

// A new decoder given its input by `set`, then used by `use`; the input's
// refusal where it has one.
template <typename Set, typename Use>
Decoded with_input(const Set& set, const Use& use) {
  // The decoder lives only for this call, and `use` has finished with it before the input that the
  // lambdas hold by reference can go away.
  targa::Decoder decoder;
  const Result result = set(decoder);
  if (result == Result::ok) return use(decoder);
  Decoded decoded;
  decoded.result = result;
  decoded.reason = decoder.reason();
  return decoded;
}

}  // namespace

// With the format empty, decode falls back on the pixel format that the info reports.
Ask own_format() {
  Ask ask;
  ask.format.reset();
  return ask;
}

Ask in_format(PixelFormat format) {
  Ask ask;
  ask.format = format;
  return ask;
}

// Rows are packed with no padding: 5 pixels of rgb take 15 bytes. Both info and format must be set
// first. The casts come before the product so that it is worked out in size_t, not int.
std::size_t Decoded::row_bytes() const {
  return static_cast<std::size_t>(info.width) * static_cast<std::size_t>(targa::bytes_per_pixel(format));
}

std::string describe(Result result, const std::string& reason) {
  return std::string(targa::result_name(result)) + (reason.empty() ? "" : ": " + reason);
}

std::string describe(const Decoded& decoded) { return describe(decoded.result, decoded.reason); }

Decoded decode(targa::Decoder& decoder, const Ask& ask) {
  Decoded decoded;
  // Kept so that as_rgba_top_first can undo the order. set_options makes no call for top_first, so
  // on a decoder set up beforehand the ask must name the order it already has.
  decoded.rows = ask.rows;
  Outcome outcome{decoded, decoder};
  if (!set_options(decoder, ask, outcome) || !outcome.ok(decoder.info(decoded.info))) return decoded;
  decoded.format = ask.format.value_or(decoded.info.pixel_format());
  // Held in a local until every call has succeeded, so a failed decode returns with no pixels.
  Bytes pixels(decoded.row_bytes() * static_cast<std::size_t>(decoded.info.height));
  if (!outcome.ok(decoder.decode(decoded.format, pixels.data(), pixels.size()))) return decoded;
  if (decoded.format == PixelFormat::indexed) {
    // Room for 256 entries of 4 bytes, so that any one-byte index finds its entry inside the map.
    Bytes map(256 * 4);
    if (!outcome.ok(decoder.colour_map(PixelFormat::rgba, map.data(), map.size()))) return decoded;
    decoded.colour_map = std::move(map);
  }
  // A decode can learn what the info could not: whether the alpha was 0
  // everywhere and so read as opaque.
  if (!outcome.ok(decoder.info(decoded.info))) return decoded;
  decoded.pixels = std::move(pixels);
  return decoded;
}

Decoded decode(const Bytes& file, const Ask& ask) {
  return with_input([&](targa::Decoder& d) { return d.set_memory(file.data(), file.size()); },
                    [&](targa::Decoder& d) { return decode(d, ask); });
}

Decoded decode_file(const std::string& path, const Ask& ask) {
  return with_input([&](targa::Decoder& d) { return d.set_file(path.c_str()); },
                    [&](targa::Decoder& d) { return decode(d, ask); });
}

Decoded decode_callbacks(const targa::ReadCallbacks& callbacks, const Ask& ask) {
  return with_input([&](targa::Decoder& d) { return d.set_callbacks(callbacks); },
                    [&](targa::Decoder& d) { return decode(d, ask); });
}

// Reads the picture through repeated decode_rows calls and puts each row where a whole decode
// would have it, so the two results can be compared. The band must be positive, as it sizes the
// row buffer. A wrong row count or position is reported as a test failure and leaves the pixels
// empty, while a decoder error goes into the result.
Decoded decode_in_bands(targa::Decoder& decoder, int band, const Ask& ask) {
  Decoded decoded;
  decoded.rows = ask.rows;
  Outcome outcome{decoded, decoder};
  if (!set_options(decoder, ask, outcome) || !outcome.ok(decoder.info(decoded.info))) return decoded;
  decoded.format = ask.format.value_or(decoded.info.pixel_format());
  const std::size_t row_bytes = decoded.row_bytes();
  const int height = decoded.info.height;
  Bytes pixels(row_bytes * static_cast<std::size_t>(height));
  Bytes rows(row_bytes * static_cast<std::size_t>(band));
  // Counts how often each picture row arrives, whatever order the rows come in.
  std::vector<int> written(static_cast<std::size_t>(height), 0);
  for (;;) {
    // Starting at -1 means a call that succeeds without setting the count is caught by the range
    // check below.
    int first_row = -1, row_count = -1;
    if (!outcome.ok(decoder.decode_rows(decoded.format, rows.data(), row_bytes, band, first_row, row_count))) {
      return decoded;
    }
    // A successful call with no rows marks the end of the picture.
    if (row_count == 0) break;
    // The buffer holds only `band` rows, so a larger count would make the copy below read past its
    // end.
    if (row_count < 0 || row_count > band) {
      ADD_FAILURE() << "decode_rows gave " << row_count << " rows for a band of " << band;
      return decoded;
    }
    for (int i = 0; i < row_count; ++i) {
      // Rows in a band follow the order the info gives, not the order asked for. In a bottom-up
      // picture of height 10, a band of 4 with first_row 9 holds picture rows 9, 8, 7 and 6.
      const int picture_row = decoded.info.top_to_bottom ? first_row + i : first_row - i;
      if (picture_row < 0 || picture_row >= height) {
        ADD_FAILURE() << "decode_rows gave picture row " << picture_row << " of " << height;
        return decoded;
      }
      ++written[static_cast<std::size_t>(picture_row)];
      // Turns the picture row into its place in the output: at height 10 with bottom_first,
      // picture row 9 goes to place 0.
      const int at = ask.rows == targa::RowOrder::top_first ? picture_row : height - 1 - picture_row;
      std::memcpy(pixels.data() + static_cast<std::size_t>(at) * row_bytes,
                  rows.data() + static_cast<std::size_t>(i) * row_bytes, row_bytes);
    }
  }
  // Without this check a skipped row would pass as zeros and a repeated one would silently
  // overwrite itself.
  for (int y = 0; y < height; ++y) {
    if (written[static_cast<std::size_t>(y)] != 1) {
      ADD_FAILURE() << "decode_rows gave picture row " << y << " " << written[static_cast<std::size_t>(y)] << " times";
      return decoded;
    }
  }
  if (decoded.format == PixelFormat::indexed) {
    Bytes map(256 * 4);
    if (!outcome.ok(decoder.colour_map(PixelFormat::rgba, map.data(), map.size()))) return decoded;
    decoded.colour_map = std::move(map);
  }
  if (!outcome.ok(decoder.info(decoded.info))) return decoded;
  decoded.pixels = std::move(pixels);
  return decoded;
}

Decoded decode_in_bands(const Bytes& file, int band, const Ask& ask) {
  return with_input([&](targa::Decoder& d) { return d.set_memory(file.data(), file.size()); },
                    [&](targa::Decoder& d) { return decode_in_bands(d, band, ask); });
}

// Stops after the info, so the pixels stay empty, but format is still settled as a decode would
// settle it.
Decoded inspect(const Bytes& file, const Ask& ask) {
  Decoded decoded;
  decoded.rows = ask.rows;
  targa::Decoder decoder;
  Outcome outcome{decoded, decoder};
  if (!outcome.ok(decoder.set_memory(file.data(), file.size())) || !set_options(decoder, ask, outcome) ||
      !outcome.ok(decoder.info(decoded.info))) {
    return decoded;
  }
  decoded.format = ask.format.value_or(decoded.info.pixel_format());
  return decoded;
}

// Brings any format with colours to 4 bytes a pixel, top row first, so that decodes in different
// formats can be compared. Premultiplied colours are copied as they are, not divided by alpha.
Bytes as_rgba_top_first(const Decoded& decoded) {
  Bytes out;
  const int width = decoded.width(), height = decoded.height();
  const std::size_t bpp = static_cast<std::size_t>(targa::bytes_per_pixel(decoded.format));
  // A failed decode has no pixels, so it ends here with an empty result instead of reading past
  // the buffer.
  if (decoded.pixels.size() != decoded.row_bytes() * static_cast<std::size_t>(height)) return out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    // Undoes the row order: at height 10 with bottom_first, output row 0 is read from row 9.
    const int row = decoded.rows == targa::RowOrder::top_first ? y : height - 1 - y;
    const std::uint8_t* p = decoded.pixels.data() + static_cast<std::size_t>(row) * decoded.row_bytes();
    for (int x = 0; x < width; ++x, p += bpp) {
      switch (decoded.format) {
        case PixelFormat::grey: out.insert(out.end(), {p[0], p[0], p[0], 255}); break;
        case PixelFormat::grey_alpha:
        case PixelFormat::grey_alpha_premultiplied: out.insert(out.end(), {p[0], p[0], p[0], p[1]}); break;
        case PixelFormat::rgb: out.insert(out.end(), {p[0], p[1], p[2], 255}); break;
        case PixelFormat::rgba:
        case PixelFormat::rgba_premultiplied: out.insert(out.end(), {p[0], p[1], p[2], p[3]}); break;
        case PixelFormat::bgra:
        case PixelFormat::bgra_premultiplied: out.insert(out.end(), {p[2], p[1], p[0], p[3]}); break;
        case PixelFormat::bgr: out.insert(out.end(), {p[2], p[1], p[0], 255}); break;
        case PixelFormat::indexed: {
          // Map entries are already rgba: index 3 takes bytes 12 to 15, and index 255 the last
          // four of the 1024.
          const std::uint8_t* entry = decoded.colour_map.data() + std::size_t{p[0]} * 4;
          out.insert(out.end(), entry, entry + 4);
          break;
        }
        case PixelFormat::stored: return {};  // stored bytes have no colours of their own
      }
    }
  }
  return out;
}

}  // namespace targa_test
