// What a Targa file holds, as the format defines it: the header's checks
// with their reasons, where the image ID, colour map and pixels lie, and
// what the Targa 2.0 footer and extension area say about alpha.
#pragma once

#include <cstddef>
#include <cstdint>

#include <targa/read.h>

#include "targa_convert.h"

namespace targa::detail {

// Reads bytes at offsets: from memory, or from a file by pread.
class ByteSource {
 public:
  static ByteSource memory(const std::uint8_t* data, std::size_t size) { return ByteSource(data, size, -1); }
  static ByteSource file(int fd, std::uint64_t size) { return ByteSource(nullptr, size, fd); }

  std::uint64_t size() const { return size_; }
  // The bytes in memory, or null for a file.
  const std::uint8_t* data() const { return data_; }
  // Copies `bytes` bytes from `offset`; false where the source does not
  // hold them all or cannot be read.
  bool read_at(std::uint64_t offset, void* to, std::size_t bytes) const;

 private:
  ByteSource(const std::uint8_t* data, std::uint64_t size, int fd) : data_(data), size_(size), fd_(fd) {}
  const std::uint8_t* data_;
  std::uint64_t size_;
  int fd_;
};

// A file's layout, once its header has passed every check.
struct Format {
  TargaHeader header;
  bool run_length = false;
  bool colour_mapped = false;
  bool grey = false;
  std::size_t pixel_bytes = 0;     // bytes a stored pixel (or index) takes
  std::uint64_t map_offset = 0;    // where the colour map starts
  std::size_t map_entry_bytes = 0;
  std::uint64_t pixel_offset = 0;  // where the pixel data starts
  std::uint64_t pixels = 0;        // width x height
  // How a stored pixel (true colour, grey-scale) or a colour-map entry
  // (colour-mapped) reads.
  convert::Source source = convert::Source::bgr24;
  Alpha alpha = Alpha::none;
  int attribute_type = -1;
};

// Writes a refusal into `status` and returns false, so that a check reads
// `return refuse(status, ReadResult::bad_data, "...", ...)`.
bool refuse(ReadStatus& status, ReadResult result, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Reads everything `fd` gives until its end into `data` (`size` bytes), so
// that a pipe or a terminal works; `expected`, when not 0, is the size to
// make room for first (a regular file's). A failure is refused in the
// reader's words.
bool read_all(int fd, Buffer& data, std::size_t& size, ReadStatus& status, std::size_t expected = 0);

// Checks the header of `source` and reads its footer and extension area.
// Only the header, the footer and the extension area are read; sizes are
// checked against the source's size, and the pixel limit of `options`.
bool read_format(const ByteSource& source, const ReadOptions& options, Format& format, ReadStatus& status);

// What a read of `format` gives with `options`.
ImageInfo image_info(const Format& format, const ReadOptions& options);

}  // namespace targa::detail
