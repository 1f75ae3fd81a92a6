// The bytes of one input, wherever they come from: memory the caller holds,
// a regular file read at offsets or a piece at a time, or a stream (a pipe,
// a FIFO, a terminal, or a read callback of the caller's) read from its
// start up to what the image can need. The stages after this one never know
// which it is; their bounds are the source's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "bytes/buffer.h"

namespace targa::detail {

// A file descriptor, closed when it goes out of scope.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }
  void reset(int fd);

 private:
  int fd_ = -1;
};

// Where an input failed: `error` is errno's value, or 0 when the input ended
// before `wanted` bytes (a file that shrank while it was read).
struct ReadFailure {
  int error = 0;
  std::size_t done = 0;    // bytes read before it
  std::size_t wanted = 0;  // bytes asked for
};

// Reads `bytes` bytes from `offset` on with ordinary reads, going on after a
// partial read or a signal; false, saying why in `failure`, when they cannot
// all be had.
bool read_fully(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t bytes, ReadFailure& failure);

// Random access to an input's bytes: from memory, or from a file by pread.
class ByteSource {
 public:
  static ByteSource memory(const std::uint8_t* data, std::size_t size) { return ByteSource(data, size, -1); }
  static ByteSource file(int fd, std::uint64_t size) { return ByteSource(nullptr, size, fd); }

  std::uint64_t size() const { return size_; }
  // The bytes in memory, or null for a file.
  const std::uint8_t* data() const { return data_; }
  int fd() const { return fd_; }
  // Copies `bytes` bytes from `offset`; false where the source does not
  // hold them all or cannot be read.
  bool read_at(std::uint64_t offset, void* to, std::size_t bytes) const;

 private:
  ByteSource(const std::uint8_t* data, std::uint64_t size, int fd) : data_(data), size_(size), fd_(fd) {}
  const std::uint8_t* data_;
  std::uint64_t size_;
  int fd_;
};

// The most a stream may give before reading stops, from its first bytes:
// the caller works it out from the header once `have` bytes are in.
using StreamBound = std::uint64_t (*)(const std::uint8_t* first, std::size_t have);

// Where a stream's bytes come from, in order. `read` puts 1 to `size` bytes
// into `into` and returns how many, 0 at the stream's end, or a negative
// value for an error: the negation of an errno value, or below
// -max_error_number for an error that has none.
struct Pull {
  static constexpr long long max_error_number = 4095;
  long long (*read)(void* context, std::uint8_t* into, std::size_t size) = nullptr;
  void* context = nullptr;
};

// A stream read into memory from its first byte, until it ends or has
// given as many bytes as its bound allows (see read): that memory is then
// the source, as memory the caller holds is. A file descriptor that is not
// a regular file and a caller's read callback are read the same way, with
// the same bound.
class StreamInput {
 public:
  // Why read() failed.
  struct Failure {
    int error = 0;           // the stream's errno value, or 0 where it gave none
    long long returned = 0;  // what the failing read returned
    std::size_t done = 0;    // bytes had before it
    std::size_t asked = 0;   // bytes it was asked for
    bool overran = false;    // it said it gave more bytes than it was asked for
    bool no_memory = false;  // memory for the stream's bytes cannot be had
    long long size = 0;      // with no_memory, the bytes that could not be had
  };

  // Reads the stream from its start. The bound is worked out from its first
  // bytes once they are in, so that an endless stream (/dev/zero, a
  // callback that never ends) or a huge one costs no more than the image it
  // claims can need, and the memory grows to no more than that bound.
  bool read(const Pull& pull, StreamBound bound, Failure& failure);

  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  // Whether the stream had more bytes than its bound allowed.
  bool cut() const { return cut_; }
  // Hands the bytes over to the caller.
  Buffer take() { return static_cast<Buffer&&>(bytes_); }
  ByteSource source() const { return ByteSource::memory(bytes_.get(), size_); }

 private:
  Buffer bytes_;
  std::size_t size_ = 0;
  bool cut_ = false;
};

// An input file opened for reading. A regular file is read at offsets, and
// its size is known at once. Anything else (a pipe, a FIFO, /dev/stdin, a
// device) can only be read from its start: it is read into memory, from its
// first byte up to at most `bound` bytes, as a StreamInput, and that memory
// is then the source.
class InputFile {
 public:
  // Why open() failed: errno's value, or EISDIR for a folder. `too_large`
  // says a regular file is larger than this system can address.
  struct Failure {
    int error = 0;
    bool when_opening = false;  // open() failed, rather than a later step
    bool too_large = false;
    bool no_memory = false;  // memory for a stream's bytes cannot be had
    long long size = 0;      // the file's size, or the bytes asked for
  };

  using Bound = StreamBound;

  bool open(const char* file_name, Bound bound, Failure& failure);

  bool regular() const { return regular_; }
  int fd() const { return descriptor_.get(); }
  std::uint64_t size() const { return size_; }
  // A stream's bytes, read when it was opened; null for a regular file.
  const std::uint8_t* stream_data() const { return stream_.data(); }
  // Whether a stream had more bytes than its bound allowed.
  bool stream_cut() const { return stream_.cut(); }
  // Hands the stream's bytes over to the caller.
  Buffer take_stream() { return stream_.take(); }

  ByteSource source() const;

 private:
  bool read_stream(Bound bound, Failure& failure);

  FileDescriptor descriptor_;
  bool regular_ = false;
  std::uint64_t size_ = 0;
  StreamInput stream_;
};

// The pixel data, from its first byte on, as a run of bytes that a decoder
// takes from the front of: in memory all of it is there at once; from a
// file it is read a piece at a time into a buffer of its own.
//
// A file's buffer has a head before its reading area. It is topped up only
// once fewer bytes are left than a decoder may need at once (a row, or a
// packet): those few move into the head, just before the reading area, and
// the next piece is read into the reading area. So no more than those few
// bytes are ever moved, and every read lands as far into a cache line as
// it starts into one of the file's, where the kernel's copy from the page
// cache runs at its best.
class PixelInput {
 public:
  // A file is read this much at a time.
  static constexpr std::size_t piece_size = std::size_t{256} << 10;

  PixelInput(const std::uint8_t* data, std::size_t size) : begin_(data), end_(data + size), at_eof_(true) {}
  PixelInput(int fd, std::uint64_t offset, std::uint64_t end) : fd_(fd), offset_(offset), file_end_(end) {}
  // From `offset` of `source`: memory where it lies, or the file in pieces.
  static PixelInput from(const ByteSource& source, std::uint64_t offset);

  // Allocates the buffer for a file, for a decoder that needs up to
  // `at_least` bytes at once.
  bool allocate(std::size_t at_least);

  const std::uint8_t* data() const { return begin_; }
  std::size_t available() const { return static_cast<std::size_t>(end_ - begin_); }
  void consume(std::size_t bytes) { begin_ += bytes; }
  bool at_eof() const { return at_eof_; }
  int error() const { return error_; }

  // Reads the next piece of a file once fewer bytes are left than a decoder
  // may need (or `always`), keeping what has not been consumed. Returns
  // false when nothing more can be had.
  bool top_up(bool always = false);

  // Makes `bytes` bytes available, reading as needed; false if the data
  // ends first.
  bool ensure(std::size_t bytes);

 private:
  Scratch buffer_;
  std::size_t head_ = 0;       // bytes before the reading area
  std::size_t capacity_ = 0;   // bytes of the reading area
  std::size_t low_water_ = 0;  // fewer bytes left than this are topped up
  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t file_end_ = 0;  // reads stop here: the size the file had when opened
  bool at_eof_ = false;
  int error_ = 0;
};

// Reads a regular file's `size` bytes from its start into `into`, a piece
// at a time, calling `arrived(context, bytes_in)` after each piece with the
// number of bytes now in, so that each piece can be worked on while it is
// still in the cache. False, with `failure` saying why, when the file
// cannot be read whole.
using Arrived = void (*)(void* context, std::size_t bytes_in);
bool read_in_pieces(int fd, std::uint8_t* into, std::size_t size, Arrived arrived, void* context,
                    ReadFailure& failure);

}  // namespace targa::detail
