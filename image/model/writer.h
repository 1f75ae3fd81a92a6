// targa::write: writes pixels as a Targa (.tga) file that strict readers
// accept, uncompressed or run-length encoded, with its origin at the bottom
// left or the top left:
//
//   kind           bits a pixel                     image type
//   true colour    24 (red, green, blue)            2, or 10 run-length
//                  32 (red, green, blue, alpha)
//   grey-scale     8 (grey)                         3, or 11
//                  16 (grey, alpha)
//   colour-mapped  8 (an index into the colour map) 1, or 9
//
// Pixels of 32 bits and of 16 bits carry alpha, and the image descriptor
// says 8 alpha bits for them. A colour map (of 1 to 256 entries, the first
// of them entry 0) is written with 24-bit entries when every entry is
// opaque (alpha 255), and otherwise with 32-bit entries, the descriptor then
// saying 8 alpha bits, so that readers take the entries' alpha.
//
// Run-length packets hold runs of 2 or more equal pixels or, between them,
// raw pixels, at most 128 pixels each, and never reach past a row end: the
// format forbids packets that hold pixels of two rows, and strict readers
// refuse them.
//
// Every file ends in a Targa 2.0 extension area (495 bytes) and footer (26
// bytes, "TRUEVISION-XFILE." and a zero byte). The extension area's
// attribute type says what the pixels carry: 3 alpha, 4 premultiplied
// alpha (WriteOptions::premultiplied), 0 for pixels stored without alpha.
// WriteOptions can add the extension area's fields, a postage stamp,
// developer fields and a colour-correction table; what does not fit the
// format's fields is refused with bad_arguments and nothing is written. A
// file whose pixels end past 4 GiB gets the footer alone, since its 32-bit
// offsets cannot reach further.
//
// With the defaults on both sides, what write writes, read reads back as
// the same picture, the same way up: the rows given are top first unless
// Pixels::rows says otherwise, and the file's origin only says how the file
// stores them.
//
// An image that targa::read gave in its own layout (Layout::native) is
// written back as the same kind of file by the overload that takes an
// Image: grey as 8-bit grey-scale, grey_alpha as 16-bit, rgb and rgba as
// 24- and 32-bit true colour, indexed as 8-bit colour-mapped with its map.
//
// The same file can be written into memory instead, byte for byte: into an
// OutputBytes that the library allocates, or into the caller's buffer
// (write_into, at the end of this header).
//
// The file is written whole or not at all: its bytes go to a temporary file
// in the target's folder, which is renamed over the target only once every
// byte has been written, flushed to the disk and closed without an error.
// A folder at the path is refused (cannot_create) before anything is made.
//
// A path that names a character or block device or a FIFO (after its
// links, /dev/stdout and /dev/fd/N among them) is not replaced but written
// straight into, as a shell's redirection writes it: no temporary file, no
// rename, no mode given. There the file cannot be whole or not at all: a
// write that fails part of the way (ENOSPC from /dev/full, EPIPE from a
// pipe whose reader has gone, if SIGPIPE does not end the process first)
// fails with write_failed and its step and reason, and what was written
// before stays written. Opening a FIFO waits until it has a reader. A
// socket is refused with cannot_create.
//
// A file that is replaced keeps its permission bits (a 0600 file stays
// 0600); a new file gets 0666 less the umask, as a plain open gives. The
// new file belongs to whoever writes it, and of a file with other hard
// links only this name gets the new bytes.
//
// A symbolic link at the path is written through, as editors do: the link
// stays as it is and the file it leads to (through any further links) gets
// the new bytes, by way of a temporary file in that file's folder. A link
// that leads to no file is refused with cannot_create and a message saying
// so; nothing is created where it points.
//
// The temporary file has no name while it is written, where the file
// system can make one so (Linux's O_TMPFILE): nothing shows in the folder
// until the file is whole, and a writer killed part of the way leaves
// nothing behind. Once it is flushed it is named ".targa-write-R.tmp" beside
// the target, R sixteen hexadecimal digits from the system's random
// source, and renamed over the target. Elsewhere it is created under such
// a name from the start. Either way the name is made exclusively, so a
// file or link already under it is never taken over, and no one can
// foresee it; its length does not depend on the target's name, so any name
// a plain open accepts can be written. A writer killed while its file has
// a name leaves it behind; once no writer is running there, such leftovers
// can be removed with
//   find FOLDER -name '.targa-write-*.tmp' -delete
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/read.h"

namespace targa {

// What the pixels of a Pixels are.
enum class PixelKind : int {
  true_colour,    // red, green, blue (, alpha): 24 or 32 bits
  grey,           // grey (, alpha): 8 or 16 bits
  colour_mapped,  // an index into colour_map: 8 bits
};

// Pixels in rows of width * bits_per_pixel / 8 bytes, `stride` bytes apart
// (0: no row padding), height rows one after the other in the order `rows`
// says: by default the top row first, as read gives them.
//
// `format`, where it is set, says what the rows hold in read's terms, and
// kind and bits_per_pixel follow from it (bits_per_pixel may stay 0; any
// other value must be the format's): rgba and bgra are written as 32-bit
// true colour, rgb and bgr as 24-bit, grey as 8-bit grey-scale, grey_alpha
// as 16-bit, indexed as 8-bit colour-mapped with colour_map. Left at 0,
// kind and bits_per_pixel say it, as in the table above.
struct Pixels {
  Pixels() = default;
  // The common case, as `{width, height, bits_per_pixel, pixels}`.
  Pixels(int width_, int height_, int bits_per_pixel_, const std::uint8_t* pixels_)
      : width(width_), height(height_), bits_per_pixel(bits_per_pixel_), pixels(pixels_) {}

  std::uint32_t struct_size = sizeof(Pixels);
  int width = 0;           // 1 to 65535
  int height = 0;          // 1 to 65535
  int bits_per_pixel = 0;  // as the kind allows: see the table above
  const std::uint8_t* pixels = nullptr;
  PixelKind kind = PixelKind::true_colour;
  RowOrder rows = RowOrder::top_first;  // the order of the rows given, whatever the file's
  // Colour-mapped pixels only (null and 0 otherwise): colour_map_entries
  // entries of red, green, blue, alpha, 4 bytes each; index i stands for
  // entry i, and every index must be below colour_map_entries.
  const std::uint8_t* colour_map = nullptr;
  int colour_map_entries = 0;  // 1 to 256
  PixelFormat format = PixelFormat{0};  // 0: as kind and bits_per_pixel say
  std::size_t stride = 0;               // bytes from one row's start to the next; 0: the rows are packed
};


// A developer field to write: `size` bytes from `data`, under `tag` in the
// developer directory.
struct DeveloperField {
  std::uint16_t tag;
  const std::uint8_t* data;  // may be null when size is 0
  std::uint32_t size;
};

struct WriteOptions {
  std::uint32_t struct_size = sizeof(WriteOptions);
  bool run_length = false;          // image type 9, 10 or 11 instead of 1, 2 or 3
  const char* image_id = nullptr;   // written after the header; at most 255 bytes, null or "" for none
  Origin origin = Origin::bottom_left;
  // The alpha given is premultiplied: the extension area's attribute type
  // is 4 rather than 3. Pixels stored without alpha get 0 either way.
  bool premultiplied = false;
  // The extension area's fields to write: author, comments, date and time,
  // job name and time, software ID and version, key colour, aspect ratio
  // and gamma; and, where image_id above is null, its image ID
  // (image_id_length bytes, 0 to 255, of any value, zero bytes among them,
  // as read_info gives it). The fields that say where parts lie are not
  // taken. Null: all of them empty.
  const Metadata* metadata = nullptr;
  // A postage stamp of 1 to 64 pixels a side, of the image's own kind and
  // depth (colour-mapped stamps index the image's colour map; their own map
  // is not taken), its rows in the order its `rows` says. Written
  // uncompressed, in the image's row order.
  const Pixels* postage_stamp = nullptr;
  // Fields written into the developer area, listed in the developer
  // directory in this order; at most 65535.
  const DeveloperField* developer_fields = nullptr;
  int developer_field_count = 0;
  // A colour-correction table's 2048 bytes as stored (256 entries of A, R,
  // G, B, 16-bit little-endian words), or null for none.
  const std::uint8_t* colour_correction_table = nullptr;
};

// Writes image to path. Any file already under path (or where its links
// lead) is replaced only on success; on failure it is left as it was. A
// failure's reason names the step and the system's reason (from errno).
// Results: bad_arguments (a size, depth, kind, format, row order, origin or
// image ID outside the ranges above; a stride less than a row's bytes, or
// rows that do not fit in memory at it; no pixels; a colour map missing, of 0 or more
// than 256 entries, given with pixels that are not colour-mapped, or
// shorter than an index; a metadata string longer than its field, a date,
// job time, gamma or aspect ratio out of range; a postage stamp of more than
// 64 pixels a side or of another kind or depth; developer fields that are
// missing or more than 65535; a struct_size that no release's struct had),
// cannot_create (a folder, a link to a missing file, a socket, a folder
// missing or closed to new files), write_failed.
void write(const char* path, const Pixels& image, const WriteOptions& options, Status& status);

// Writes an image that targa::read gave as its own kind of file (see the
// top of this header), taking its row order from image.info().rows, so
// that reading the file back in the native layout gives the same pixels
// (and colour map). The options say the rest, the origin included. An
// empty image is refused with bad_arguments.
void write(const char* path, const Image& image, const WriteOptions& options, Status& status);

inline Status write(const char* path, const Pixels& image, const WriteOptions& options = {}) {
  Status status;
  write(path, image, options, status);
  return status;
}
inline Status write(const char* path, const Image& image, const WriteOptions& options = {}) {
  Status status;
  write(path, image, options, status);
  return status;
}

// A file written into memory that the library allocated, and frees: an
// opaque handle, empty until a write fills it. It can be moved, not copied.
class OutputBytes {
 public:
  OutputBytes() noexcept = default;
  ~OutputBytes();
  OutputBytes(OutputBytes&& other) noexcept;
  OutputBytes& operator=(OutputBytes&& other) noexcept;
  OutputBytes(const OutputBytes&) = delete;
  OutputBytes& operator=(const OutputBytes&) = delete;

  // The file's bytes, byte for byte what write(path, ...) writes; null and
  // 0 when empty.
  const std::uint8_t* data() const;
  std::size_t size() const;

  struct Data;

 private:
  friend struct OutputBytesAccess;
  Data* data_ = nullptr;
};

// Writes the file into memory that the library allocates, with the same
// checks and results as write(path, ...), and out_of_memory where the
// memory cannot be had. On a failure `bytes` is left empty.
//
// Every write here is the C interface's encoder (targa_encoder_* in
// <targa/targa.h>) given all the rows in one call: the same checks, the same
// bytes.
void write(const Pixels& image, const WriteOptions& options, OutputBytes& bytes, Status& status);
void write(const Image& image, const WriteOptions& options, OutputBytes& bytes, Status& status);

// Writes the file into the caller's `buffer` of `capacity` bytes. `size` is
// set to the bytes the file needs whenever it could be encoded (0 after a
// refusal): the file then lies in buffer[0, size), and no byte from size on
// is touched. A buffer too small fails with buffer_too_small, and is left
// holding zeros up to its capacity, nothing a reader could take for a file,
// with no byte past capacity touched; a null buffer with capacity 0 asks
// the size alone, and succeeds. A null buffer with a capacity is
// bad_arguments.
void write_into(const Pixels& image, const WriteOptions& options, std::uint8_t* buffer,
                          std::size_t capacity, std::size_t& size, Status& status);
void write_into(const Image& image, const WriteOptions& options, std::uint8_t* buffer,
                          std::size_t capacity, std::size_t& size, Status& status);

inline Status write(const Pixels& image, const WriteOptions& options, OutputBytes& bytes) {
  Status status;
  write(image, options, bytes, status);
  return status;
}
inline Status write(const Image& image, const WriteOptions& options, OutputBytes& bytes) {
  Status status;
  write(image, options, bytes, status);
  return status;
}
inline Status write_into(const Pixels& image, const WriteOptions& options, std::uint8_t* buffer,
                         std::size_t capacity, std::size_t& size) {
  Status status;
  write_into(image, options, buffer, capacity, size, status);
  return status;
}
inline Status write_into(const Image& image, const WriteOptions& options, std::uint8_t* buffer,
                         std::size_t capacity, std::size_t& size) {
  Status status;
  write_into(image, options, buffer, capacity, size, status);
  return status;
}

// The 2.x spellings. write_targa is inline, here in the caller's code, so
// that no standard-library type crosses the library's boundary.
using TargaPixelKind = PixelKind;
using TargaPixels = Pixels;
using TargaOrigin = Origin;
using TargaWriteOptions = WriteOptions;
using TargaWriteResult = Result;

inline Result write_targa(const std::string& path, const Pixels& image, const WriteOptions& options = {},
                          std::string* message = nullptr) {
  const Status status = write(path.c_str(), image, options);
  if (message != nullptr) *message = status.reason;
  return status.result;
}
inline Result write_targa(const std::string& path, const Image& image, const WriteOptions& options = {},
                          std::string* message = nullptr) {
  const Status status = write(path.c_str(), image, options);
  if (message != nullptr) *message = status.reason;
  return status.result;
}

}  // namespace targa
