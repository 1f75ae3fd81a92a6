// The bytes of one input, wherever they come from: memory the caller holds,
// a regular file read at offsets or a piece at a time, or a stream (a pipe,
// a FIFO, a terminal, or a read callback of the caller's) read from its
// start up to what the image can need, whole or around its pixel data,
// which is then pulled a piece at a time as it is decoded. The stages after
// this one never know which it is; their bounds are the source's.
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
// A stream whose pixel data was decoded as it came holds the rest of its
// bytes in memory but not that stretch: the source then has a gap, whose
// bytes it does not hold.
class ByteSource {
 public:
  static ByteSource memory(const std::uint8_t* data, std::size_t size) { return ByteSource(data, size, -1); }
  static ByteSource file(int fd, std::uint64_t size) { return ByteSource(nullptr, size, fd); }
  // A stream of `size` bytes but for the `gap_bytes` from `gap_at`, which
  // were not kept: `data` holds the bytes before the gap, then those after.
  static ByteSource held(const std::uint8_t* data, std::uint64_t size, std::uint64_t gap_at,
                         std::uint64_t gap_bytes) {
    ByteSource source(data, size, -1);
    source.gap_at_ = gap_at;
    source.gap_bytes_ = gap_bytes;
    return source;
  }

  std::uint64_t size() const { return size_; }
  // The bytes in memory (those before a gap, then those after it), or null
  // for a file.
  const std::uint8_t* data() const { return data_; }
  int fd() const { return fd_; }
  std::uint64_t gap_at() const { return gap_at_; }
  std::uint64_t gap_bytes() const { return gap_bytes_; }
  // Whether `bytes` bytes from `offset` are the source's to read: within
  // its size, and none of them in its gap.
  bool holds(std::uint64_t offset, std::uint64_t bytes) const;
  // Copies `bytes` bytes from `offset`; false where the source does not
  // hold them all or cannot be read.
  bool read_at(std::uint64_t offset, void* to, std::size_t bytes) const;
  // The same, saying in `failure` why a file could not be read (a source
  // that does not hold the bytes gives error 0 and done 0).
  bool read_at(std::uint64_t offset, void* to, std::size_t bytes, ReadFailure& failure) const;

 private:
  ByteSource(const std::uint8_t* data, std::uint64_t size, int fd) : data_(data), size_(size), fd_(fd) {}
  const std::uint8_t* data_;
  std::uint64_t size_;
  int fd_;
  std::uint64_t gap_at_ = 0;
  std::uint64_t gap_bytes_ = 0;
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

// Says, once a stream's header (its first TargaHeader::size bytes) is in,
// whether the stream is read on: false refuses it, and nothing more is
// read; true sets `bound`, the most the whole stream may give, and may set
// `pause`, where the reading stops for now (left past the bound, it does
// not): the bytes after it are then pulled as the caller wants them.
struct HeaderCheck {
  bool (*accept)(void* context, const std::uint8_t* header, std::uint64_t& bound, std::uint64_t& pause) = nullptr;
  void* context = nullptr;
};

// A descriptor's bytes, for a Pull whose context points to the descriptor
// (an int): going on after a signal, and saying a failure by the negation
// of its errno.
long long pull_descriptor(void* context, std::uint8_t* into, std::size_t size);

// A stream read into memory from its first byte, until it ends or has
// given as many bytes as its bound allows (see read): that memory is then
// the source, as memory the caller holds is. A file descriptor that is not
// a regular file and a caller's read callback are read the same way, with
// the same bound.
//
// Or read in two goes, where the header check asks for a pause: the bytes
// before it (a Targa file's header, image ID and colour map) into memory,
// then the stream's next bytes pulled as a decoder wants them, straight
// into its own buffer and not kept, and at last the rest of the stream
// (its trailer) into memory after the first bytes, up to the same bound.
// The source then has a gap where the pulled bytes were.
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
    bool refused = false;    // the header check refused the stream: nothing after its header was read
  };

  // Reads the stream from its start. The bound is worked out from its first
  // bytes once they are in, so that an endless stream (/dev/zero, a
  // callback that never ends) or a huge one costs no more than the image it
  // claims can need, and the memory grows to no more than that bound.
  bool read(const Pull& pull, StreamBound bound, Failure& failure);

  // Reads the stream as the other read does, except that its header is
  // asked for alone, and checked before a byte more is asked for: a
  // stream whose header is refused (a claim over the pixel limit, a type
  // that is not read) costs no more than its header. A stream that ends
  // before a whole header is held as it is, unchecked. Where the check
  // sets a pause, the reading stops there, and paused() says so.
  bool read(const Pull& pull, const HeaderCheck& check, Failure& failure);

  // The reading stopped at the pause, with the stream going on (for all
  // that is known) after it.
  bool paused() const { return paused_; }

  // After a pause: up to `want` of the stream's next bytes into `into`, no
  // further than its bound; `got` is 0 at the stream's end or its bound.
  // False when the stream fails (failure() says how), after which it is
  // not pulled again, nor after it has ended. Once hold_rest has read the
  // rest, the bytes come from memory.
  bool pull(std::uint8_t* into, std::size_t want, std::size_t& got);
  // The offset in the stream of the next byte pull gives.
  std::uint64_t position() const { return position_; }
  // Bytes the stream has given in all, and whether it has ended or
  // reached its bound: then that is the stream's size, as a stream read
  // whole into memory would have it.
  std::uint64_t had() const { return had_; }
  bool finished() const { return ended_ || had_ >= limit_; }
  bool failed() const { return failed_; }
  const Failure& failure() const { return failure_; }

  // After a pause: reads the rest of the stream into memory after what is
  // held, up to its end or its bound, and one byte more at the bound, to
  // see whether it goes on, as read does. The `unread_bytes` at `unread`
  // are those pulled last, before position(), that the caller has not
  // used: the rest starts with them. The bytes pulled before them are not
  // held, and are the source's gap; with none pulled, the stream is held
  // whole, as read would hold it. Pulls after it come from memory.
  bool hold_rest(const std::uint8_t* unread, std::size_t unread_bytes, Failure& failure);

  const std::uint8_t* data() const { return bytes_.get(); }
  // The bytes held in memory (a gap's not counted).
  std::size_t size() const { return size_; }
  // Whether the stream had more bytes than its bound allowed.
  bool cut() const { return cut_; }
  // Hands the bytes over to the caller.
  Buffer take() { return static_cast<Buffer&&>(bytes_); }
  ByteSource source() const;

 private:
  bool read_stream(const Pull& pull, StreamBound bound, const HeaderCheck* check, Failure& failure);
  // One read from the stream into `into`: false, saying why in `why`, when
  // it fails.
  bool pull_once(std::uint8_t* into, std::size_t want, std::size_t& got, Failure& why);
  // Room for `wanted` bytes in memory, growing towards `stop` bytes at most.
  bool room_for(std::size_t wanted, std::uint64_t stop, bool bounded, Failure& failure);
  // Reads on into memory until the stream ends or `stop` bytes of it are
  // had; at the bound, one byte more says whether it goes on.
  bool fill(std::uint64_t stop, Failure& failure);

  Pull pull_;
  Buffer bytes_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;  // bytes in memory
  std::uint64_t limit_ = 0;
  std::uint64_t pause_ = 0;
  std::uint64_t gap_at_ = 0;     // where the bytes not held start
  std::uint64_t gap_bytes_ = 0;  // and how many there are
  std::uint64_t position_ = 0;
  std::uint64_t had_ = 0;
  bool ended_ = false;  // the stream gave 0 bytes: it is not pulled again
  bool paused_ = false;
  bool rest_held_ = false;
  bool failed_ = false;
  Failure failure_;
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
// file it is read a piece at a time into a buffer of its own, and so is a
// stream, pulled from where it was paused.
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
  // From a paused stream's position on: the pixel data as it comes.
  explicit PixelInput(StreamInput& stream) : offset_(stream.position()), stream_(&stream) {}
  // From `offset` of `source`: memory where it lies, or the file in pieces.
  static PixelInput from(const ByteSource& source, std::uint64_t offset);

  // Allocates the buffer for a file, for a decoder that needs up to
  // `at_least` bytes at once.
  bool allocate(std::size_t at_least);

  const std::uint8_t* data() const { return begin_; }
  std::size_t available() const { return static_cast<std::size_t>(end_ - begin_); }
  void consume(std::size_t bytes) { begin_ += bytes; }
  bool at_eof() const { return at_eof_; }
  // errno's value for a read that failed; a stream that failed without
  // one (a callback's own error, or one that broke its contract) gives
  // EIO, and says how in its own failure().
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
  StreamInput* stream_ = nullptr;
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
