// The reader's tests' decodes: options, info and a whole-picture decode on
// one decoder, with the result and reason of the first call that failed.
#include "decoding.h"

namespace targa_test {

namespace {

using targa::PixelFormat;
using targa::Result;

// Keeps the first failure of the calls made on one decoder.
struct Outcome {
  Decoded& decoded;
  const targa::Decoder& decoder;

  bool ok(Result result) {
    if (result == Result::ok) return true;
    decoded.result = result;
    decoded.reason = decoder.reason();
    return false;
  }
};

bool set_options(targa::Decoder& decoder, const Ask& ask, Outcome& outcome) {
  if (ask.max_pixels && !outcome.ok(decoder.set_max_pixels(*ask.max_pixels))) return false;
  return outcome.ok(decoder.set_row_order(ask.rows)) && outcome.ok(decoder.set_alpha_rule(ask.alpha_rule));
}

}  // namespace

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

std::size_t Decoded::row_bytes() const {
  return static_cast<std::size_t>(info.width) * static_cast<std::size_t>(targa::bytes_per_pixel(format));
}

std::string describe(Result result, const std::string& reason) {
  return std::string(targa::result_name(result)) + (reason.empty() ? "" : ": " + reason);
}

std::string describe(const Decoded& decoded) { return describe(decoded.result, decoded.reason); }

Decoded decode(targa::Decoder& decoder, const Ask& ask) {
  Decoded decoded;
  decoded.rows = ask.rows;
  Outcome outcome{decoded, decoder};
  if (!set_options(decoder, ask, outcome) || !outcome.ok(decoder.info(decoded.info))) return decoded;
  decoded.format = ask.format.value_or(decoded.info.pixel_format());
  Bytes pixels(decoded.row_bytes() * static_cast<std::size_t>(decoded.info.height));
  if (!outcome.ok(decoder.decode(decoded.format, pixels.data(), pixels.size()))) return decoded;
  if (decoded.format == PixelFormat::indexed) {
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
  targa::Decoder decoder;
  const Result set = decoder.set_memory(file.data(), file.size());
  if (set != Result::ok) {
    Decoded decoded;
    decoded.result = set;
    decoded.reason = decoder.reason();
    return decoded;
  }
  return decode(decoder, ask);
}

Decoded decode_file(const std::string& path, const Ask& ask) {
  targa::Decoder decoder;
  const Result set = decoder.set_file(path.c_str());
  if (set != Result::ok) {
    Decoded decoded;
    decoded.result = set;
    decoded.reason = decoder.reason();
    return decoded;
  }
  return decode(decoder, ask);
}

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

Bytes as_rgba_top_first(const Decoded& decoded) {
  Bytes out;
  const int width = decoded.width(), height = decoded.height();
  const std::size_t bpp = static_cast<std::size_t>(targa::bytes_per_pixel(decoded.format));
  if (decoded.pixels.size() != decoded.row_bytes() * static_cast<std::size_t>(height)) return out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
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
          const std::uint8_t* entry = decoded.colour_map.data() + std::size_t{p[0]} * 4;
          out.insert(out.end(), entry, entry + 4);
          break;
        }
      }
    }
  }
  return out;
}

}  // namespace targa_test
