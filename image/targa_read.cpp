// targa::read: decoding a Targa file, from memory or from a file, into the
// layout the caller asked for.
//
// The header, footer and extension area say what the image is
// (targa_format.cpp). The pixel data is then read once, in file order: a
// file in pieces of a few hundred kilobytes, each converted while it is
// still in the cache; memory where it lies. Uncompressed rows go straight
// from the input to their place in the output. Run-length packets are
// decoded by the same kernels as TargaImage's into a small staging buffer
// of whole rows, and each row that is complete goes on to its place. Rows
// are placed top first or bottom first as asked, and a right-to-left row
// is turned round in place.
#include <targa/read.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "buffer.h"
#include "targa_convert.h"
#include "targa_format.h"
#include "targa_kernels.h"

namespace targa {

// Lets the reader fill an Image's private members.
struct ImageAccess {
  static detail::Buffer& pixels(Image& image) { return image.pixels_; }
  static detail::Buffer& colour_map(Image& image) { return image.colour_map_; }
  static ImageInfo& info(Image& image) { return image.info_; }
};

namespace detail {

namespace {

using ull = unsigned long long;

constexpr std::size_t piece_size = std::size_t{256} << 10;   // a file is read this much at a time
constexpr std::size_t staging_size = std::size_t{64} << 10;  // decoded run-length pixels held at a time

// The input file, closed when it goes out of scope.
struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The pixel data, from its first byte on, as a run of bytes that a decoder
// takes from the front of: in memory all of it is there at once; from a
// file it is read a piece at a time into a buffer of its own.
//
// A file's buffer has a head before its reading area. It is topped up only
// once fewer bytes are left than a decoder may need at once (a row, or a
// packet): those few move into the head, just before the reading area, and
// the next piece is read into the reading area. So no more than those few
// bytes are ever moved, and every read lands on a cache line, where the
// kernel's copy from the page cache runs at its best.
class PixelInput {
 public:
  PixelInput(const std::uint8_t* data, std::size_t size) : begin_(data), end_(data + size), at_eof_(true) {}
  PixelInput(int fd, std::uint64_t offset) : fd_(fd), offset_(offset) {}

  // Allocates the buffer for a file, for a decoder that needs up to
  // `at_least` bytes at once.
  bool allocate(std::size_t at_least) {
    if (fd_ < 0) return true;
    constexpr std::size_t cache_line = 64;
    low_water_ = at_least;
    head_ = (at_least + cache_line - 1) / cache_line * cache_line;
    capacity_ = std::max(piece_size, at_least);
    buffer_ = allocate_buffer(head_ + capacity_);
    begin_ = end_ = buffer_.get() + head_;
    return static_cast<bool>(buffer_);
  }

  const std::uint8_t* data() const { return begin_; }
  std::size_t available() const { return static_cast<std::size_t>(end_ - begin_); }
  void consume(std::size_t bytes) { begin_ += bytes; }
  bool at_eof() const { return at_eof_; }
  int error() const { return error_; }

  // Reads the next piece of a file once fewer bytes are left than a decoder
  // may need (or `always`), keeping what has not been consumed. Returns
  // false when nothing more can be had.
  bool top_up(bool always = false) {
    if (at_eof_ || (!always && available() >= low_water_)) return false;
    const std::size_t left = available();
    std::uint8_t* const reading_area = buffer_.get() + head_;
    // Only a caller that forces a top-up with more left than the head holds
    // reads the piece after those bytes instead, at some cost in speed.
    std::uint8_t* const kept = left <= head_ ? reading_area - left : buffer_.get();
    std::memmove(kept, begin_, left);
    begin_ = kept;
    end_ = kept + left;
    std::uint8_t* const full = reading_area + capacity_;
    bool got_any = false;
    while (end_ < full) {
      std::uint8_t* const into = buffer_.get() + (end_ - buffer_.get());
      const ssize_t got = ::pread(fd_, into, static_cast<std::size_t>(full - end_), static_cast<off_t>(offset_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error_ = errno;
      if (got <= 0) {
        at_eof_ = true;
        break;
      }
      end_ += got;
      offset_ += static_cast<std::uint64_t>(got);
      got_any = true;
    }
    return got_any;
  }

  // Makes `bytes` bytes available, reading as needed; false if the data
  // ends first.
  bool ensure(std::size_t bytes) {
    while (available() < bytes) {
      if (!top_up(true)) return false;
    }
    return true;
  }

 private:
  Buffer buffer_;
  std::size_t head_ = 0;       // bytes before the reading area
  std::size_t capacity_ = 0;   // bytes of the reading area
  std::size_t low_water_ = 0;  // fewer bytes left than this are topped up
  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  bool at_eof_ = false;
  int error_ = 0;
};

// Where the decoded rows go, and how each stored row is turned into one.
class RowWriter {
 public:
  RowWriter(const Format& format, const ImageInfo& info, const ReadOptions& options, std::uint8_t* pixels,
            std::size_t stride, const std::uint8_t* lookup)
      : width_(static_cast<std::size_t>(info.width)),
        height_(static_cast<std::size_t>(info.height)),
        pixels_(pixels),
        stride_(stride),
        out_pixel_bytes_(static_cast<std::size_t>(bytes_per_pixel(info.format))),
        reverse_(format.header.right_to_left()),
        lookup_(lookup) {
    // Stored row r is image row r when the file is stored top first, and
    // output row r when the output is wanted the same way round.
    const bool top_first_out = options.rows == RowOrder::top_first;
    flip_ = format.header.top_to_bottom() != top_first_out;
    const convert::Converters& kernels = convert::best();
    if (format.colour_mapped && info.format != PixelFormat::indexed) {
      map_ = format.pixel_bytes == 1 ? kernels.map8_rgba : kernels.map16_rgba;
    } else if (!format.colour_mapped) {
      convert_ = kernels.row(format.source, target_of(info.format));
    }
  }

  // Writes stored row `row` (0 = the first in the file) from `in`.
  void write(std::size_t row, const std::uint8_t* in) const {
    std::uint8_t* out = pixels_ + (flip_ ? height_ - 1 - row : row) * stride_;
    if (map_ != nullptr) {
      map_(in, out, width_, lookup_);
    } else if (convert_ != nullptr) {
      convert_(in, out, width_);
    } else {
      std::memcpy(out, in, width_);  // indices, as they are
    }
    if (reverse_) reverse_pixels(out);
  }

 private:
  static convert::Target target_of(PixelFormat format) {
    switch (format) {
      case PixelFormat::grey: return convert::Target::grey;
      case PixelFormat::grey_alpha: return convert::Target::grey_alpha;
      case PixelFormat::rgb: return convert::Target::rgb;
      default: return convert::Target::rgba;
    }
  }

  // Columns stored right to left are turned round.
  void reverse_pixels(std::uint8_t* row) const {
    std::uint8_t* left = row;
    std::uint8_t* right = row + (width_ - 1) * out_pixel_bytes_;
    while (left < right) {
      std::swap_ranges(left, left + out_pixel_bytes_, right);
      left += out_pixel_bytes_;
      right -= out_pixel_bytes_;
    }
  }

  std::size_t width_;
  std::size_t height_;
  std::uint8_t* pixels_;
  std::size_t stride_;
  std::size_t out_pixel_bytes_;
  bool reverse_;
  bool flip_ = false;
  convert::ConvertRow convert_ = nullptr;
  convert::MapRow map_ = nullptr;
  const std::uint8_t* lookup_;
};

// The colour map as a table of red, green, blue, alpha for every value an
// index can take (256 or 65536): entry i is what index i stands for. Values
// that the file's map does not cover are opaque black.
bool build_lookup(const ByteSource& source, const Format& f, Buffer& table, ReadStatus& status) {
  const std::size_t values = f.pixel_bytes == 1 ? 256 : 65536;
  table = allocate_buffer(values * 4);
  if (!table) return refuse(status, ReadResult::out_of_memory, "%zu bytes for the colour map cannot be allocated", values * 4);
  for (std::size_t i = 0; i < values; ++i) {
    std::uint8_t* entry = table.get() + i * 4;
    entry[0] = entry[1] = entry[2] = 0;
    entry[3] = 255;
  }
  const std::size_t start = f.header.colour_map_start;
  if (start >= values) return true;
  const std::size_t entries = std::min<std::size_t>(f.header.colour_map_length, values - start);
  Buffer stored = allocate_buffer(entries * f.map_entry_bytes);
  if (!stored) return refuse(status, ReadResult::out_of_memory, "%zu bytes for the colour map cannot be allocated", entries * f.map_entry_bytes);
  if (!source.read_at(f.map_offset, stored.get(), entries * f.map_entry_bytes)) {
    return refuse(status, ReadResult::cannot_open, "the colour map cannot be read: %s", std::strerror(errno ? errno : EIO));
  }
  convert::best().row(f.source, convert::Target::rgba)(stored.get(), table.get() + start * 4, entries);
  return true;
}

bool decode_raw(const Format& f, PixelInput& input, const RowWriter& writer, ReadStatus& status) {
  const std::size_t row_bytes = static_cast<std::size_t>(f.header.width) * f.pixel_bytes;
  if (!input.allocate(row_bytes)) {
    return refuse(status, ReadResult::out_of_memory, "%zu bytes for reading the file cannot be allocated", piece_size);
  }
  for (std::size_t row = 0; row < f.header.height; ++row) {
    if (!input.ensure(row_bytes)) {
      if (input.error() != 0) {
        return refuse(status, ReadResult::cannot_open, "the file cannot be read: %s", std::strerror(input.error()));
      }
      return refuse(status, ReadResult::bad_data, "the pixel data ends in row %zu of %d", row, f.header.height);
    }
    writer.write(row, input.data());
    input.consume(row_bytes);
    input.top_up();
  }
  return true;
}

// Packets run on across row ends, so they are decoded into a staging buffer
// of whole rows, with room for one more packet; the rows completed go on to
// the output and the rest of the last one moves to the front.
bool decode_run_length(const Format& f, PixelInput& input, const RowWriter& writer, ReadStatus& status) {
  const std::size_t pixel_bytes = f.pixel_bytes;
  const std::size_t row_bytes = static_cast<std::size_t>(f.header.width) * pixel_bytes;
  const std::size_t height = f.header.height;
  const std::size_t largest_packet = 128 * pixel_bytes;
  const std::size_t rows_staged = std::max<std::size_t>(1, staging_size / row_bytes);
  const std::size_t capacity = rows_staged * row_bytes + largest_packet;
  Buffer staging = allocate_buffer(capacity);
  if (!staging || !input.allocate(1 + largest_packet)) {
    return refuse(status, ReadResult::out_of_memory, "%zu bytes for decoding cannot be allocated", capacity + piece_size);
  }
  input.top_up(true);

  const kernels::DecodeRle decode = kernels::best().decode_rle;
  std::size_t rows_done = 0;
  std::size_t staged = 0;  // decoded bytes of the rows not yet written
  while (rows_done < height) {
    const std::size_t remaining = (height - rows_done) * row_bytes - staged;
    const std::size_t room = capacity - staged;
    // The last packet of the image may reach past it, and is cut there.
    const bool last = remaining <= room;
    const kernels::RleProgress done = decode(input.data(), 0, input.available(), staging.get() + staged,
                                             last ? remaining : room, pixel_bytes, false, last);
    input.consume(done.in_pos);
    staged += done.out_pos;
    const std::size_t complete = std::min(staged / row_bytes, height - rows_done);
    for (std::size_t row = 0; row < complete; ++row) writer.write(rows_done + row, staging.get() + row * row_bytes);
    rows_done += complete;
    if (complete > 0) {
      staged -= complete * row_bytes;
      std::memmove(staging.get(), staging.get() + complete * row_bytes, staged);
    }
    if (done.out_pos == 0 && complete == 0 && !input.top_up(true)) {
      if (input.error() != 0) {
        return refuse(status, ReadResult::cannot_open, "the file cannot be read: %s", std::strerror(input.error()));
      }
      const std::uint64_t made = std::uint64_t{rows_done} * f.header.width + staged / pixel_bytes;
      return refuse(status, ReadResult::bad_data, "run-length data ends after %llu of the image's %llu pixels",
                    static_cast<ull>(made), static_cast<ull>(f.pixels));
    }
    input.top_up();
  }
  return true;
}

// Checks that the caller's memory holds the image as `info` lays it out.
bool check_output(const ImageInfo& info, const Output& output, std::size_t& stride, ReadStatus& status) {
  stride = output.stride != 0 ? output.stride : info.row_bytes;
  if (output.pixels == nullptr) return refuse(status, ReadResult::bad_arguments, "no memory was given for the pixels");
  if (stride < info.row_bytes) {
    return refuse(status, ReadResult::bad_arguments, "a stride of %zu bytes is less than a row's %zu", stride,
                  info.row_bytes);
  }
  const std::size_t rows = static_cast<std::size_t>(info.height) - 1;
  if (rows > (std::numeric_limits<std::size_t>::max() - info.row_bytes) / stride ||
      output.size < rows * stride + info.row_bytes) {
    return refuse(status, ReadResult::bad_arguments, "%zu bytes cannot hold %d rows of %zu bytes, %zu bytes apart",
                  output.size, info.height, info.row_bytes, stride);
  }
  if (info.format == PixelFormat::indexed) {
    const std::size_t map_bytes = static_cast<std::size_t>(info.colour_map_entries) * 4;
    if (output.colour_map == nullptr || output.colour_map_size < map_bytes) {
      return refuse(status, ReadResult::bad_arguments, "the colour map needs %zu bytes, and %zu were given", map_bytes,
                    output.colour_map == nullptr ? std::size_t{0} : output.colour_map_size);
    }
  }
  return true;
}

// Decodes the pixels of `source`, whose layout `format` describes, into
// `output`; `pixels` is the input from the pixel data's first byte.
bool decode(const ByteSource& source, const Format& format, const ImageInfo& info, const ReadOptions& options,
            PixelInput& pixels, std::uint8_t* out, std::size_t stride, std::uint8_t* colour_map, ReadStatus& status) {
  Buffer lookup;
  if (format.colour_mapped) {
    if (!build_lookup(source, format, lookup, status)) return false;
    if (info.format == PixelFormat::indexed) {
      std::memcpy(colour_map, lookup.get(), static_cast<std::size_t>(info.colour_map_entries) * 4);
    }
  }
  const RowWriter writer(format, info, options, out, stride, lookup.get());
  return format.run_length ? decode_run_length(format, pixels, writer, status)
                           : decode_raw(format, pixels, writer, status);
}

// An open file: regular files are read at offsets; anything else is read
// to its end first.
struct OpenFile {
  FileDescriptor descriptor;
  std::uint64_t size = 0;
  bool seekable = false;
  Buffer whole;  // the whole input, when it is not seekable
  std::size_t whole_size = 0;

  bool open(const char* file_name, ReadStatus& status) {
    if (file_name == nullptr) return refuse(status, ReadResult::cannot_open, "no file name was given");
    descriptor.fd = ::open(file_name, O_RDONLY | O_CLOEXEC);
    if (descriptor.fd < 0) {
      return refuse(status, ReadResult::cannot_open, "the file cannot be opened: %s", std::strerror(errno));
    }
    struct stat info {};
    if (fstat(descriptor.fd, &info) != 0) {
      return refuse(status, ReadResult::cannot_open, "the file cannot be read: %s", std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
      return refuse(status, ReadResult::cannot_open, "the file cannot be read: %s", std::strerror(EISDIR));
    }
    seekable = S_ISREG(info.st_mode);
    if (seekable) {
      size = static_cast<std::uint64_t>(info.st_size);
      return true;
    }
    if (!read_all(descriptor.fd, whole, whole_size, status)) return false;
    size = whole_size;
    return true;
  }

  ByteSource source() const {
    return seekable ? ByteSource::file(descriptor.fd, size) : ByteSource::memory(whole.get(), whole_size);
  }
  PixelInput pixels(std::uint64_t offset) const {
    if (seekable) return PixelInput(descriptor.fd, offset);
    return PixelInput(whole.get() + offset, whole_size - static_cast<std::size_t>(offset));
  }
};

// Allocates the image's memory and decodes into it.
template <typename Pixels>
ReadStatus read_into_image(const ByteSource& source, Pixels&& pixels_from, Image& image, const ReadOptions& options) {
  ReadStatus status;
  image = Image();
  Format format;
  if (!read_format(source, options, format, status)) return status;
  const ImageInfo info = image_info(format, options);
  Buffer pixels = allocate_buffer(info.byte_size);
  if (!pixels) {
    refuse(status, ReadResult::out_of_memory, "%zu bytes for the pixels cannot be allocated", info.byte_size);
    return status;
  }
  Buffer colour_map;
  if (info.format == PixelFormat::indexed) {
    colour_map = allocate_buffer(static_cast<std::size_t>(info.colour_map_entries) * 4);
    if (!colour_map) {
      refuse(status, ReadResult::out_of_memory, "the colour map cannot be allocated");
      return status;
    }
  }
  PixelInput input = pixels_from(format.pixel_offset);
  if (!decode(source, format, info, options, input, pixels.get(), info.row_bytes, colour_map.get(), status)) {
    return status;
  }
  ImageAccess::pixels(image) = std::move(pixels);
  ImageAccess::colour_map(image) = std::move(colour_map);
  ImageAccess::info(image) = info;
  return status;
}

template <typename Pixels>
ReadStatus read_into_output(const ByteSource& source, Pixels&& pixels_from, const Output& output,
                            const ReadOptions& options, ImageInfo* info_out) {
  ReadStatus status;
  Format format;
  if (!read_format(source, options, format, status)) return status;
  const ImageInfo info = image_info(format, options);
  if (info_out != nullptr) *info_out = info;
  std::size_t stride = 0;
  if (!check_output(info, output, stride, status)) return status;
  PixelInput input = pixels_from(format.pixel_offset);
  decode(source, format, info, options, input, output.pixels, stride, output.colour_map, status);
  return status;
}

}  // namespace

bool read_all(int fd, Buffer& data, std::size_t& size, ReadStatus& status, std::size_t expected) {
  // One byte more than expected, so that the read that finds the end needs
  // no larger buffer.
  std::size_t capacity = expected != 0 && expected < std::numeric_limits<std::size_t>::max() ? expected + 1 : piece_size;
  data = allocate_buffer(capacity);
  size = 0;
  if (!data) return refuse(status, ReadResult::out_of_memory, "%zu bytes for the file cannot be allocated", capacity);
  for (;;) {
    if (size == capacity) {
      if (capacity > std::numeric_limits<std::size_t>::max() / 2) {
        return refuse(status, ReadResult::out_of_memory, "the input is larger than this system can hold");
      }
      Buffer larger = allocate_buffer(capacity * 2);
      if (!larger) {
        return refuse(status, ReadResult::out_of_memory, "%zu bytes for the file cannot be allocated", capacity * 2);
      }
      std::memcpy(larger.get(), data.get(), size);
      data = std::move(larger);
      capacity *= 2;
    }
    const ssize_t got = ::read(fd, data.get() + size, capacity - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return refuse(status, ReadResult::cannot_open, "the file cannot be read: %s", std::strerror(errno));
    if (got == 0) return true;
    size += static_cast<std::size_t>(got);
  }
}

}  // namespace detail

const char* read_result_name(ReadResult result) {
  switch (result) {
    case ReadResult::ok: return "ok";
    case ReadResult::cannot_open: return "cannot_open";
    case ReadResult::bad_data: return "bad_data";
    case ReadResult::unsupported: return "unsupported";
    case ReadResult::too_large: return "too_large";
    case ReadResult::out_of_memory: return "out_of_memory";
    case ReadResult::bad_arguments: return "bad_arguments";
  }
  return "unknown";
}

ReadStatus read_info(const std::uint8_t* data, std::size_t size, ImageInfo& info, const ReadOptions& options) {
  ReadStatus status;
  detail::Format format;
  if (detail::read_format(detail::ByteSource::memory(data, data == nullptr ? 0 : size), options, format, status)) {
    info = detail::image_info(format, options);
  }
  return status;
}

ReadStatus read_info(const char* file_name, ImageInfo& info, const ReadOptions& options) {
  ReadStatus status;
  detail::OpenFile file;
  if (!file.open(file_name, status)) return status;
  detail::Format format;
  if (detail::read_format(file.source(), options, format, status)) info = detail::image_info(format, options);
  return status;
}

ReadStatus read(const std::uint8_t* data, std::size_t size, Image& image, const ReadOptions& options) {
  if (data == nullptr) size = 0;
  return detail::read_into_image(
      detail::ByteSource::memory(data, size),
      [&](std::uint64_t offset) {
        return detail::PixelInput(data + offset, size - static_cast<std::size_t>(offset));
      },
      image, options);
}

ReadStatus read(const char* file_name, Image& image, const ReadOptions& options) {
  ReadStatus status;
  image = Image();
  detail::OpenFile file;
  if (!file.open(file_name, status)) return status;
  return detail::read_into_image(
      file.source(), [&](std::uint64_t offset) { return file.pixels(offset); }, image, options);
}

ReadStatus read_into(const std::uint8_t* data, std::size_t size, const Output& output, const ReadOptions& options,
                     ImageInfo* info) {
  if (data == nullptr) size = 0;
  return detail::read_into_output(
      detail::ByteSource::memory(data, size),
      [&](std::uint64_t offset) {
        return detail::PixelInput(data + offset, size - static_cast<std::size_t>(offset));
      },
      output, options, info);
}

ReadStatus read_into(const char* file_name, const Output& output, const ReadOptions& options, ImageInfo* info) {
  ReadStatus status;
  detail::OpenFile file;
  if (!file.open(file_name, status)) return status;
  return detail::read_into_output(
      file.source(), [&](std::uint64_t offset) { return file.pixels(offset); }, output, options, info);
}

}  // namespace targa
