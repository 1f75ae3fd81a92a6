// The decoder's model of a read: what is asked (the layout, the row
// order, the pixel limit, the alpha rule and form), what a file gives
// (ImageInfo), the caller's memory, and the one result and reason every
// stage reports (Status). The library's own sources use it; the public face
// of the same is the decoder's calls in <targa/targa.h>, whose comments
// say what each gives and refuses.
#pragma once

#include <cstddef>
#include <cstdint>

#include <targa/header.h>
#include "model/metadata.h"

#include <targa/pixels.h>

namespace targa {

// A result and, for a failure, one sentence with the file's own figures
// ("width is 0", "the file is 40 bytes, shorter than the 66 that its
// header and pixels need") or the system's reason. Empty after a success.
struct [[nodiscard]] Status {
  std::uint32_t struct_size = sizeof(Status);
  Result result = Result::ok;
  char reason[1024] = "";  // room for a path of a few hundred bytes

  bool ok() const { return result == Result::ok; }
  explicit operator bool() const { return ok(); }
};

// Each fixed layout asks for its format whatever the file's kind.
enum class Layout : int {
  rgba = 0,    // always red, green, blue, alpha: what most callers want
  native = 1,  // the file's own kind: grey, grey_alpha, rgb, rgba, or indexed (8-bit indices) with the colour map
  bgra = 2,
  rgb = 3,
  bgr = 4,
  grey = 5,        // the luma of colour pixels
  grey_alpha = 6,  // the luma, and the alpha
  indexed = 7,     // 8-bit colour-mapped files only (types 1 and 9); any other is refused with bad_arguments
  stored = 8,      // the stored pixel bytes, any depth, as TARGA_FORMAT_STORED gives them
};

// The colours of a picture with alpha, as the output gives them. A format
// without alpha gives the same colours as one with it, the alpha dropped.
enum class AlphaForm : int {
  as_stored = 0,  // as the file stores them
  // Colours divided by alpha where the file says premultiplied (attribute
  // type 4): alpha 0 gives 0, else c = min(255, (c * 255 + a / 2) / a).
  straight = 1,
  // Colours multiplied by alpha where the file's are straight:
  // c = (c * a + 127) / 255. Those of attribute type 4 stay as they are.
  premultiplied = 2,
};

struct ReadOptions {
  // 2^28 pixels: 16384 x 16384, 1 GiB of RGBA.
  static constexpr std::uint64_t default_max_pixels = std::uint64_t{1} << 28;

  std::uint32_t struct_size = sizeof(ReadOptions);
  Layout layout = Layout::rgba;
  RowOrder rows = RowOrder::top_first;
  // A file that claims more pixels than this is refused (too_large) before
  // anything is allocated: a small run-length file can claim a huge image.
  std::uint64_t max_pixels = default_max_pixels;
  AlphaRule alpha_rule = AlphaRule::file;
  AlphaForm alpha_form = AlphaForm::as_stored;
  // A stored pixel takes depth / 8 bytes, rounded down, rather than up
  // (TARGA_OPTION_WHOLE_BYTE_DEPTH).
  bool whole_byte_depth = false;
};

// What a read gives, known from the header (and the footer and extension
// area) alone: read_info says it before any pixel is decoded, so that a
// caller can size the memory for read_into.
struct ImageInfo {
  std::uint32_t struct_size = sizeof(ImageInfo);
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::rgba;  // of the output, in the layout asked for
  RowOrder rows = RowOrder::top_first;     // of the output, as asked for
  std::size_t row_bytes = 0;               // width * bytes_per_pixel(format): the least stride
  std::size_t byte_size = 0;               // row_bytes * height: the pixels at the least stride
  int colour_map_entries = 0;              // for indexed output: 256, 4 bytes each (every index has an entry)
  Alpha alpha = Alpha::none;               // whether the file's pixels carry alpha

  // What the file says.
  TargaHeader header;
  int attribute_type = -1;  // the extension area's attribute type (0 to 4), or -1 without one
  bool top_to_bottom = false;  // rows stored top row first
  bool right_to_left = false;  // columns stored right to left

  // What gave the picture's alpha. `alpha` above is what the rule reads in
  // the file; after a read, Image::info() and read_into's info say whether
  // zero_is_opaque found that alpha 0 everywhere and read it as opaque
  // (read_info cannot know, and says false), and what the output's colours
  // are: none (opaque), straight or premultiplied, after alpha_form.
  AlphaRule alpha_rule = AlphaRule::file;  // the rule applied
  bool alpha_zero_made_opaque = false;
  Alpha output_alpha = Alpha::none;
};

// The caller's memory for read_into: rows of info.row_bytes bytes, `stride`
// bytes apart (stride >= row_bytes), within `size` bytes; and, for indexed
// output, room for the colour map's info.colour_map_entries * 4 bytes.
struct Output {
  Output() = default;
  // As `{pixels, size, stride, colour_map, colour_map_size}`.
  Output(std::uint8_t* pixels_, std::size_t size_, std::size_t stride_ = 0, std::uint8_t* colour_map_ = nullptr,
         std::size_t colour_map_size_ = 0)
      : pixels(pixels_), size(size_), stride(stride_), colour_map(colour_map_), colour_map_size(colour_map_size_) {}

  std::uint32_t struct_size = sizeof(Output);
  std::uint8_t* pixels = nullptr;
  std::size_t size = 0;
  std::size_t stride = 0;  // 0: info.row_bytes
  std::uint8_t* colour_map = nullptr;
  std::size_t colour_map_size = 0;
};

// How the run-length packets of a file lay out its image, walked without
// decoding them. A packet counts only when all of its bytes are there, its
// pixels past the image's end included; those pixels are cut off.
struct PacketCounts {
  std::uint32_t struct_size = sizeof(PacketCounts);
  std::uint64_t packets = 0;           // whole packets read until the image was covered
  std::uint64_t run_packets = 0;       // one pixel, repeated
  std::uint64_t raw_packets = 0;       // pixels stored one after another
  std::uint64_t crossing_row_end = 0;  // packets whose pixels lie in more than one row
  std::uint64_t pixels = 0;            // pixels of the image the packets cover
  bool ended_early = false;            // the data ended before every pixel was covered
};


// An input that the caller reads for the library, a piece at a time, from
// its first byte on: an archive's member, a socket, a decompressor. It is
// read as a pipe is, into memory up to what the image its header announces
// can need (its header, image ID and colour map, its pixel data at its
// largest, and 1 MiB for a trailer), so an endless input costs no more than
// its image; the callback is called from the reading thread only, and not
// after the call that reads returns.
//
// `read(context, buffer, size)` puts 1 to `size` bytes into `buffer` and
// returns how many it put there, 0 once the input has ended, or a negative
// value for an error: -errno to give the system's reason (-EIO, say; the
// reason then names it), or any value below -4095 for an error with no
// errno. A negative value is never retried, -EINTR included. An error gives
// cannot_open, with the reason and the bytes read before it; a callback
// that returns more than `size` has broken its contract, and the read is
// refused with bad_arguments, as is a null `read`.
struct ReadCallbacks {
  std::uint32_t struct_size = sizeof(ReadCallbacks);
  void* context = nullptr;
  long long (*read)(void* context, std::uint8_t* buffer, std::size_t size) = nullptr;
};

// The 2.x spellings.
using ReadResult = Result;
using ReadStatus = Status;

}  // namespace targa
