// What tgacheck and tgaconvert share beyond the library: how a file name is
// printed, how a count given on the command line is read, how a picture in
// memory loses an alpha found opaque, what stb_image_write can encode, and
// the file size signal ignored.
#pragma once

#include <cstdint>
#include <string>

#include <targa/pixels.h>

namespace tools {

// A file name as the tools print it. A name that holds a control character
// (bytes 0x00 to 0x1F and 0x7F) is put in double quotes with C-style
// escapes, as git quotes paths, so that a newline in it cannot forge a line
// of its own and an escape sequence never reaches the terminal: \n \t \r
// \a \b \f \v, \" and \\ for the quote and the backslash, and \ooo in octal
// for the other control bytes. Bytes of 0x80 and above (UTF-8) are left as
// they are, and a name without a control character prints as it is.
std::string printable_name(const std::string& name);

// Text that a file holds (an image ID, an author, a comment), printed as a
// name is, and quoted with \ooo escapes too for bytes that are not UTF-8
// (a byte of 0x80 or above outside a well-formed sequence, an overlong
// form, a surrogate, a code point past U+10FFFF): the file's bytes are
// untrusted, and a terminal given them raw could be sent anything.
std::string printable_text(const std::string& text);

// A whole number of 1 or more in decimal digits alone, as --max-pixels
// takes it; false for anything else (a sign, a space, 0, more than 64 bits).
bool parse_count(const char* text, std::uint64_t& count);

// A picture of grey and alpha, or RGBA, packed rows top first, whose alpha
// the decode found opaque (zero-is-opaque read alpha 0 everywhere as 255):
// its rows packed again without alpha, in place, by the library's pixel
// table, each through a row of its own (a row never grows, so none is
// overwritten before it is converted). Gives the format it now holds.
targa::PixelFormat drop_alpha(targa::PixelFormat format, std::uint8_t* pixels, int width, int height);

// Ignores SIGXFSZ, which the system sends a process whose write passes the
// file size limit (ulimit -f) and which kills it by default: the write
// then fails with EFBIG instead, and the tool drops its temporary file and
// says why, as for any failed write. Called first in each tool's main.
void ignore_file_size_signal();

}  // namespace tools

namespace tools {

// stb_image_write does its sizes in int: the filtered rows, (width *
// channels + 1) * height bytes, and the compressed data, which it keeps in
// a buffer that it grows to 2m + 1 bytes from m, starting at 2: past
// 3 * 2^29 - 1 bytes the next size no longer fits an int. Its deflate
// writes fixed Huffman codes, at most 9 bits for each byte (a literal;
// matches take fewer), so the data stays under n + n / 8 + 64 bytes for n
// filtered bytes, header and checksum included.
constexpr std::uint64_t stb_largest_buffer = 3 * (std::uint64_t{1} << 29) - 1;

constexpr std::uint64_t deflate_bound(std::uint64_t filtered) { return filtered + filtered / 8 + 64; }

// The most filtered bytes the encoder takes: 1431655706.
constexpr std::uint64_t png_largest_filtered() {
  // deflate_bound grows by at most 2 a step; step back from a start past it.
  std::uint64_t n = stb_largest_buffer / 9 * 8 + 16;
  while (n > 0 && !(deflate_bound(n) + 1 < stb_largest_buffer)) --n;
  return n < std::uint64_t{0x7FFFFFFF} ? n : std::uint64_t{0x7FFFFFFF};
}

static_assert(png_largest_filtered() <= std::uint64_t{0x7FFFFFFF}, "every size the encoder does must fit an int");

// The filtered rows' bytes of a PNG of this size: what png_largest_filtered
// bounds.
constexpr std::uint64_t png_filtered_bytes(int width, int height, int channels) {
  return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(channels) + 1) *
         static_cast<std::uint64_t>(height);
}

}  // namespace tools
