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
// says there is no alpha, the output is opaque (alpha 255). ReadOptions'
// alpha_rule and alpha_form take the stored alpha whatever the file says,
// and give the colours straight or premultiplied.
//
// Grey from colour is the ITU-R 601-2 luma as Pillow's "L" conversion
// computes it, byte for byte: L = (R * 19595 + G * 38470 + B * 7471 +
// 0x8000) >> 16. Colour from grey repeats the grey. A format without alpha
// drops it, with no compositing.
//
// Pixels of 15 and 16 bits are little-endian words A RRRRR GGGGG BBBBB from
// the top bit down; each 5-bit channel becomes 8 bits by repeating its top
// bits below it ((v << 3) | (v >> 2)), so 0 stays 0 and 31 becomes 255. The
// A bit is alpha (0 transparent, 1 opaque) only where the file says the
// pixels carry one alpha bit; otherwise it is ignored.
//
// Nothing throws and nothing is printed: every call returns a Status, whose
// reason says in one sentence why a file was refused.
//
// The interface grows without breaking programs built against an earlier
// 3.x release. Each struct that crosses it (ReadOptions, ImageInfo, Output,
// Status, ReadCallbacks) carries its own size as its first member, struct_size, set by
// its constructor: the library reads and writes no more of it than that
// size says, and takes the defaults for what a smaller struct lacks. Image
// is opaque: its state lives inside the library, which allocates and frees
// its memory. The exported functions take their Status by reference; the
// calls of the same names that give it back by value are inline here, in
// the caller's own code, so a later Status can be larger.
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

// An image that the library allocated, and frees: an opaque handle, empty
// until a read fills it. It can be moved, not copied.
class Image {
 public:
  Image() noexcept = default;
  ~Image();
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  int width() const;
  int height() const;
  PixelFormat format() const;
  // Bytes from the start of one row to the start of the next; rows have no
  // padding, so this is info().row_bytes.
  std::size_t stride() const;
  const std::uint8_t* pixels() const;
  std::uint8_t* pixels();
  // For indexed images: colour_map_entries() entries of red, green, blue,
  // alpha; entry i is what index i stands for. Null otherwise.
  const std::uint8_t* colour_map() const;
  int colour_map_entries() const;
  // What the read said of the image; all zero for an empty one.
  const ImageInfo& info() const;

  // The image's state, inside the library.
  struct Data;

 private:
  friend struct ImageAccess;
  Data* data_ = nullptr;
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

// Reads only as much as says what the image is and what a read will give.
void read_info(const std::uint8_t* data, std::size_t size, ImageInfo& info, const ReadOptions& options,
                         Status& status);
void read_info(const char* file_name, ImageInfo& info, const ReadOptions& options, Status& status);

// read_info that also says what the file holds beside its pixels: its
// image ID, and its Targa 2.0 footer, extension area, developer directory
// and postage stamp (see <targa/metadata.h>). A trailer that does not hold
// together never makes a file refused: `metadata` then says what could be
// taken, and why the rest could not.
void read_info(const std::uint8_t* data, std::size_t size, ImageInfo& info, Metadata& metadata,
                         const ReadOptions& options, Status& status);
void read_info(const char* file_name, ImageInfo& info, Metadata& metadata, const ReadOptions& options,
                         Status& status);

// The developer directory's entries, as stored: `count` is set to the
// number of entries read_info's Metadata::developer_entries gives, and the
// first `capacity` of them (or fewer) go into `entries`. A file without a
// directory gives a count of 0.
void read_developer_directory(const std::uint8_t* data, std::size_t size, DeveloperEntry* entries,
                                        std::size_t capacity, std::size_t& count, Status& status);
void read_developer_directory(const char* file_name, DeveloperEntry* entries, std::size_t capacity,
                                        std::size_t& count, Status& status);

// The postage stamp, decoded as the image is: the same pixel kind and
// colour map, into the layout and row order `options` ask for. A file
// without one (Metadata::has_postage_stamp false) is refused as bad_data.
void read_postage_stamp(const std::uint8_t* data, std::size_t size, Image& image,
                                  const ReadOptions& options, Status& status);
void read_postage_stamp(const char* file_name, Image& image, const ReadOptions& options, Status& status);

// Decodes into memory that the library allocates. On a refusal `image` is
// left empty.
void read(const std::uint8_t* data, std::size_t size, Image& image, const ReadOptions& options,
                    Status& status);
// A regular file is read at offsets; a pipe, a FIFO or /dev/stdin from its
// start, to its end or as far as the image its header announces can need.
void read(const char* file_name, Image& image, const ReadOptions& options, Status& status);

// Decodes into the caller's memory; `info`, when given, receives what
// read_info would say. On a refusal the output may hold part of the image.
void read_into(const std::uint8_t* data, std::size_t size, const Output& output,
                         const ReadOptions& options, ImageInfo* info, Status& status);
void read_into(const char* file_name, const Output& output, const ReadOptions& options, ImageInfo* info,
                         Status& status);

// An input's bytes, read once by the library and freed by it, for a program
// that gives the same bytes to several calls (a checker, say). A file is
// read from its start, a piece at a time, up to its end or as far as the
// image its header announces can need (its header, image ID and colour
// map, its pixel data at its largest, and 1 MiB for a trailer), whatever
// kind of file it is: a pipe, a FIFO or /dev/stdin as well as a regular
// file. So an endless or huge input costs no more than its image.
class InputBytes {
 public:
  InputBytes() noexcept = default;
  ~InputBytes();
  InputBytes(InputBytes&& other) noexcept;
  InputBytes& operator=(InputBytes&& other) noexcept;
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;

  const std::uint8_t* data() const;
  std::size_t size() const;
  // Whether the input went on past what was read.
  bool cut() const;

  struct Data;

 private:
  friend struct InputBytesAccess;
  Data* data_ = nullptr;
};

void read_input(const char* file_name, InputBytes& bytes, Status& status);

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

// Walks the packets of the file in `data` as its header lays them out. A
// file that is not run-length encoded, or whose image has no pixels, gives
// all zeros; one shorter than its header is refused.
void count_packets(const std::uint8_t* data, std::size_t size, PacketCounts& counts, Status& status);

// The same calls, giving the Status back.
inline Status read_info(const std::uint8_t* data, std::size_t size, ImageInfo& info,
                        const ReadOptions& options = {}) {
  Status status;
  read_info(data, size, info, options, status);
  return status;
}
inline Status read_info(const char* file_name, ImageInfo& info, const ReadOptions& options = {}) {
  Status status;
  read_info(file_name, info, options, status);
  return status;
}
inline Status read_info(const std::uint8_t* data, std::size_t size, ImageInfo& info, Metadata& metadata,
                        const ReadOptions& options = {}) {
  Status status;
  read_info(data, size, info, metadata, options, status);
  return status;
}
inline Status read_info(const char* file_name, ImageInfo& info, Metadata& metadata,
                        const ReadOptions& options = {}) {
  Status status;
  read_info(file_name, info, metadata, options, status);
  return status;
}
inline Status read_developer_directory(const std::uint8_t* data, std::size_t size, DeveloperEntry* entries,
                                       std::size_t capacity, std::size_t& count) {
  Status status;
  read_developer_directory(data, size, entries, capacity, count, status);
  return status;
}
inline Status read_developer_directory(const char* file_name, DeveloperEntry* entries, std::size_t capacity,
                                       std::size_t& count) {
  Status status;
  read_developer_directory(file_name, entries, capacity, count, status);
  return status;
}
inline Status read_postage_stamp(const std::uint8_t* data, std::size_t size, Image& image,
                                 const ReadOptions& options = {}) {
  Status status;
  read_postage_stamp(data, size, image, options, status);
  return status;
}
inline Status read_postage_stamp(const char* file_name, Image& image, const ReadOptions& options = {}) {
  Status status;
  read_postage_stamp(file_name, image, options, status);
  return status;
}
inline Status read(const std::uint8_t* data, std::size_t size, Image& image, const ReadOptions& options = {}) {
  Status status;
  read(data, size, image, options, status);
  return status;
}
inline Status read(const char* file_name, Image& image, const ReadOptions& options = {}) {
  Status status;
  read(file_name, image, options, status);
  return status;
}
inline Status read_into(const std::uint8_t* data, std::size_t size, const Output& output,
                        const ReadOptions& options = {}, ImageInfo* info = nullptr) {
  Status status;
  read_into(data, size, output, options, info, status);
  return status;
}
inline Status read_into(const char* file_name, const Output& output, const ReadOptions& options = {},
                        ImageInfo* info = nullptr) {
  Status status;
  read_into(file_name, output, options, info, status);
  return status;
}

inline Status read_input(const char* file_name, InputBytes& bytes) {
  Status status;
  read_input(file_name, bytes, status);
  return status;
}
inline Status count_packets(const std::uint8_t* data, std::size_t size, PacketCounts& counts) {
  Status status;
  count_packets(data, size, counts, status);
  return status;
}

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

// The readers and read_input over a read callback, with the same results
// and reasons as over the same bytes in memory, and those of the callback's
// own failures.
void read(const ReadCallbacks& input, Image& image, const ReadOptions& options, Status& status);
void read_info(const ReadCallbacks& input, ImageInfo& info, const ReadOptions& options, Status& status);
void read_into(const ReadCallbacks& input, const Output& output, const ReadOptions& options,
                         ImageInfo* info, Status& status);
void read_input(const ReadCallbacks& input, InputBytes& bytes, Status& status);

inline Status read(const ReadCallbacks& input, Image& image, const ReadOptions& options = {}) {
  Status status;
  read(input, image, options, status);
  return status;
}
inline Status read_info(const ReadCallbacks& input, ImageInfo& info, const ReadOptions& options = {}) {
  Status status;
  read_info(input, info, options, status);
  return status;
}
inline Status read_into(const ReadCallbacks& input, const Output& output, const ReadOptions& options = {},
                        ImageInfo* info = nullptr) {
  Status status;
  read_into(input, output, options, info, status);
  return status;
}
inline Status read_input(const ReadCallbacks& input, InputBytes& bytes) {
  Status status;
  read_input(input, bytes, status);
  return status;
}

// The 2.x spellings.
using ReadResult = Result;
using ReadStatus = Status;

}  // namespace targa
