// targa::read: reads every image the Targa format defines, from memory or
// from a file, into 8-bit channels in the layout the caller asks for.
//
//   targa::Image image;
//   const targa::ReadStatus status = targa::read("in.tga", image);
//   if (!status) std::fprintf(stderr, "in.tga: %s\n", status.reason);
//   // image.pixels(): red, green, blue, alpha; the top row first, each row
//   // left to right, image.stride() bytes apart.
//
// What it reads: image types 1, 2, 3, 9, 10 and 11 (colour-mapped, true
// colour and grey-scale, each uncompressed or run-length encoded); true
// colour of 15, 16, 24 and 32 bits; grey-scale of 8 bits, and of 16 bits
// (grey, then alpha); colour maps of any length from any first entry, with
// entries of 15, 16, 24 or 32 bits, indexed by 8- or 16-bit pixels; all four
// origin corners; widths and heights from 1 to 65535.
//
// Alpha: a Targa 2.0 file's extension area says whether the pixels carry
// alpha (attribute type 3, or 4 for premultiplied); where a file has no
// extension area, the image descriptor's alpha bits say it. Where the file
// says there is no alpha, the output is opaque (alpha 255).
//
// Pixels of 15 and 16 bits are little-endian words A RRRRR GGGGG BBBBB from
// the top bit down; each 5-bit channel becomes 8 bits by repeating its top
// bits below it ((v << 3) | (v >> 2)), so 0 stays 0 and 31 becomes 255. The
// A bit is alpha (0 transparent, 1 opaque) only where the file says the
// pixels carry one alpha bit; otherwise it is ignored.
//
// Nothing throws and nothing is printed: every call returns a ReadStatus,
// whose reason says in one sentence why a file was refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include <targa/detail/buffer.h>
#include <targa/export.h>
#include <targa/header.h>

namespace targa {

enum class ReadResult : int {
  ok = 0,
  cannot_open = 1,    // the file cannot be opened or read
  bad_data = 2,       // the file contradicts itself or ends too soon
  unsupported = 3,    // a kind of Targa file this reader does not read (Huffman-coded types 32 and 33, say)
  too_large = 4,      // the image has more pixels than ReadOptions::max_pixels allows
  out_of_memory = 5,  // the output cannot be allocated
  bad_arguments = 6,  // the caller's memory or options do not fit the image
};

// The enumerator's name, such as "bad_data", or "unknown" for another value.
TARGA_API const char* read_result_name(ReadResult result);

// The outcome of a call: a result and, for a refusal, one sentence with
// the file's own figures ("width is 0", "the file is 40 bytes, shorter than
// the 66 that its header and pixels need"). Empty after a success.
struct ReadStatus {
  ReadResult result = ReadResult::ok;
  char reason[240] = "";

  bool ok() const { return result == ReadResult::ok; }
  explicit operator bool() const { return ok(); }
};

// How pixels are laid out in the output, 8 bits a channel.
enum class PixelFormat : int {
  grey = 1,        // grey
  grey_alpha = 2,  // grey, alpha
  rgb = 3,         // red, green, blue
  rgba = 4,        // red, green, blue, alpha
  indexed = 5,     // one byte, an index into the colour map (whose entries are red, green, blue, alpha)
};

constexpr int bytes_per_pixel(PixelFormat format) {
  return format == PixelFormat::indexed ? 1 : static_cast<int>(format);
}

enum class Layout : int {
  rgba,    // always red, green, blue, alpha: what most callers want
  native,  // the file's own kind: grey, grey_alpha, rgb, rgba, or indexed (8-bit indices) with the colour map
};

enum class RowOrder : int {
  top_first,     // as every other image library gives them
  bottom_first,  // as glTexImage2D takes them
};

enum class Alpha : int {
  none,           // opaque: the output's alpha, where it has one, is 255
  straight,       // the pixels carry alpha
  premultiplied,  // the pixels carry alpha, and their colours are already multiplied by it
};

struct ReadOptions {
  // 2^28 pixels: 16384 x 16384, 1 GiB of RGBA.
  static constexpr std::uint64_t default_max_pixels = std::uint64_t{1} << 28;

  Layout layout = Layout::rgba;
  RowOrder rows = RowOrder::top_first;
  // A file that claims more pixels than this is refused (too_large) before
  // anything is allocated: a small run-length file can claim a huge image.
  std::uint64_t max_pixels = default_max_pixels;
};

// What a read gives, known from the header (and the footer and extension
// area) alone: read_info says it before any pixel is decoded, so that a
// caller can size the memory for read_into.
struct ImageInfo {
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::rgba;  // of the output, in the layout asked for
  RowOrder rows = RowOrder::top_first;     // of the output, as asked for
  std::size_t row_bytes = 0;               // width * bytes_per_pixel(format): the least stride
  std::size_t byte_size = 0;               // row_bytes * height: the pixels at the least stride
  int colour_map_entries = 0;              // for indexed output: the colour map's entries, 4 bytes each
  Alpha alpha = Alpha::none;               // whether the file's pixels carry alpha

  // What the file says.
  TargaHeader header;
  int attribute_type = -1;  // the extension area's attribute type (0 to 4), or -1 without one
  bool top_to_bottom = false;  // rows stored top row first
  bool right_to_left = false;  // columns stored right to left
};

// An image that the library allocated.
class Image {
 public:
  Image() = default;
  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;

  int width() const { return info_.width; }
  int height() const { return info_.height; }
  PixelFormat format() const { return info_.format; }
  // Bytes from the start of one row to the start of the next; rows have no
  // padding, so this is info().row_bytes.
  std::size_t stride() const { return info_.row_bytes; }
  const std::uint8_t* pixels() const { return pixels_.get(); }
  std::uint8_t* pixels() { return pixels_.get(); }
  // For indexed images: colour_map_entries() entries of red, green, blue,
  // alpha; entry i is what index i stands for. Null otherwise.
  const std::uint8_t* colour_map() const { return colour_map_.get(); }
  int colour_map_entries() const { return colour_map_ ? info_.colour_map_entries : 0; }
  const ImageInfo& info() const { return info_; }

 private:
  friend struct ImageAccess;
  detail::Buffer pixels_;
  detail::Buffer colour_map_;
  ImageInfo info_;
};

// The caller's memory for read_into: rows of info.row_bytes bytes, `stride`
// bytes apart (stride >= row_bytes), within `size` bytes; and, for indexed
// output, room for the colour map's info.colour_map_entries * 4 bytes.
struct Output {
  std::uint8_t* pixels = nullptr;
  std::size_t size = 0;
  std::size_t stride = 0;  // 0: info.row_bytes
  std::uint8_t* colour_map = nullptr;
  std::size_t colour_map_size = 0;
};

// Reads only as much as says what the image is and what a read will give.
TARGA_API ReadStatus read_info(const std::uint8_t* data, std::size_t size, ImageInfo& info,
                               const ReadOptions& options = {});
TARGA_API ReadStatus read_info(const char* file_name, ImageInfo& info, const ReadOptions& options = {});

// Decodes into memory that the library allocates. On a refusal `image` is
// left empty.
TARGA_API ReadStatus read(const std::uint8_t* data, std::size_t size, Image& image, const ReadOptions& options = {});
// Reads the file to its end, so a pipe or /dev/stdin works too.
TARGA_API ReadStatus read(const char* file_name, Image& image, const ReadOptions& options = {});

// Decodes into the caller's memory; `info`, when given, receives what
// read_info would say. On a refusal the output may hold part of the image.
TARGA_API ReadStatus read_into(const std::uint8_t* data, std::size_t size, const Output& output,
                               const ReadOptions& options = {}, ImageInfo* info = nullptr);
TARGA_API ReadStatus read_into(const char* file_name, const Output& output, const ReadOptions& options = {},
                               ImageInfo* info = nullptr);

}  // namespace targa
