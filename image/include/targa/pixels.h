// The C++ face of the Targa library: its results, pixel formats and the
// row converter. Like <targa/decoder.h> and <targa/encoder.h>, it is inline
// over the C interface (<targa/targa.h>), which is the library's whole ABI:
// the values are the C enums' own, and every call is a C call underneath,
// so the two faces cannot disagree. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include <targa/targa.h>

namespace targa {
// The face's names live in an inline namespace of their own: a caller
// writes targa::Decoder, while their inline functions' symbols are
// targa::v4::..., so that they never share a symbol with one of the
// library's own C++ types of the same name (its Metadata or ReadCallbacks,
// say), and the linker cannot take the one for the other.
inline namespace v4 {

// The outcome of every call.
enum class [[nodiscard]] Result : int {
  ok = TARGA_OK,
  cannot_open = TARGA_CANNOT_OPEN,
  bad_data = TARGA_BAD_DATA,
  unsupported = TARGA_UNSUPPORTED,
  too_large = TARGA_TOO_LARGE,
  out_of_memory = TARGA_OUT_OF_MEMORY,
  bad_arguments = TARGA_BAD_ARGUMENTS,
  cannot_create = TARGA_CANNOT_CREATE,
  write_failed = TARGA_WRITE_FAILED,
  buffer_too_small = TARGA_BUFFER_TOO_SMALL,
};

// The enumerator's name, such as "bad_data"; the C interface's own.
inline const char* result_name(Result result) { return ::targa_result_name(static_cast<int>(result)); }

// How pixels are laid out, 8 bits a channel: targa_pixel_format's values.
enum class PixelFormat : int {
  grey = TARGA_FORMAT_GREY,
  grey_alpha = TARGA_FORMAT_GREY_ALPHA,
  rgb = TARGA_FORMAT_RGB,
  rgba = TARGA_FORMAT_RGBA,
  indexed = TARGA_FORMAT_INDEXED,
  bgra = TARGA_FORMAT_BGRA,
  bgr = TARGA_FORMAT_BGR,
  rgba_premultiplied = TARGA_FORMAT_RGBA_PREMULTIPLIED,
  bgra_premultiplied = TARGA_FORMAT_BGRA_PREMULTIPLIED,
  grey_alpha_premultiplied = TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED,
  stored = TARGA_FORMAT_STORED,  // a decoder's output only: the file's pixel bytes as stored
};

inline targa_pixel_format c_format(PixelFormat format) { return static_cast<targa_pixel_format>(format); }
// Bytes a pixel takes; 0 for a value that names no format, and for stored,
// whose pixels take the file's own bytes.
inline int bytes_per_pixel(PixelFormat format) { return ::targa_bytes_per_pixel(static_cast<int>(format)); }
// Its name, such as "grey_alpha", or "unknown".
inline const char* pixel_format_name(PixelFormat format) {
  return ::targa_pixel_format_name(static_cast<int>(format));
}

enum class RowOrder : int {
  top_first = TARGA_ROWS_TOP_FIRST,       // as every other image library gives them
  bottom_first = TARGA_ROWS_BOTTOM_FIRST,  // as glTexImage2D takes them
};

enum class Alpha : int {
  none = TARGA_ALPHA_NONE,
  straight = TARGA_ALPHA_STRAIGHT,
  premultiplied = TARGA_ALPHA_PREMULTIPLIED,
};

enum class AlphaRule : int {
  file = TARGA_ALPHA_RULE_FILE,
  stored = TARGA_ALPHA_RULE_STORED,
  zero_is_opaque = TARGA_ALPHA_RULE_ZERO_IS_OPAQUE,
};

enum class Origin : int {
  bottom_left = TARGA_ORIGIN_BOTTOM_LEFT,
  top_left = TARGA_ORIGIN_TOP_LEFT,
};

// Converts `rows` rows of `width` pixels between two formats (see
// targa_convert_rows).
inline Result convert_rows(PixelFormat from, const void* source, std::size_t source_stride, PixelFormat to,
                           void* target, std::size_t target_stride, int width, int rows) {
  return static_cast<Result>(
      ::targa_convert_rows(c_format(from), source, source_stride, c_format(to), target, target_stride, width, rows));
}

}  // namespace v4
}  // namespace targa
