// One input of a tool, as given on the command line: a path, or "-" for
// standard input. It is opened once and its bytes are taken once, so that a
// FIFO or a pipe works as a file does. Its first bytes are looked at before
// anything else (a tool tells another format by them, and tgacheck shows a
// refused header from them); then the decoder is given the input, and reads
// as far as it needs and no further: a seekable file by its descriptor, at
// the offsets the decoder wants, and anything else through a read callback
// that hands over the bytes already looked at and then the rest as it
// comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <targa/decoder.h>

namespace tools {

class Input {
 public:
  // The most bytes head() holds.
  static constexpr std::size_t head_size = 512;

  Input() = default;
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Opens `argument` and reads its head. False when it cannot be opened
  // (error_number() says why) or its first bytes cannot be read
  // (read_error() says why); name() is set either way.
  bool open(const char* argument);

  // As messages print it: the path, or "stdin".
  const std::string& name() const { return name_; }
  // The path given, or null for standard input.
  const char* path() const { return path_; }
  int error_number() const { return open_error_; }
  int read_error() const { return read_error_; }

  // The first head_size bytes, or all of a shorter input.
  const std::vector<std::uint8_t>& head() const { return head_; }

  // Gives the input to `decoder`. With `keep_all`, every byte the decoder
  // takes is kept, for kept(), and the input goes through the callback
  // whatever it is, so that kept() holds all that the decoder read.
  targa::Result give_to(targa::Decoder& decoder, bool keep_all = false);
  // What the decoder took through the callback, with keep_all: the head
  // and every byte after it that the decoder asked for.
  const std::vector<std::uint8_t>& kept() const { return kept_; }

  // After the decoder: reads on, to the input's end or `more` bytes
  // further, whichever comes first, into kept().
  bool keep_more(std::size_t more);

  // The rest of the input after the head, up to `limit` bytes in all: for
  // a reader that wants the whole file in memory. False, with
  // read_error() set, when it cannot be read or allocated.
  bool read_whole(std::vector<std::uint8_t>& bytes, std::uint64_t limit);
  // Whether read_whole() stopped at the limit with more to come.
  bool past_limit() const { return past_limit_; }

 private:
  static long long read_callback(void* context, unsigned char* buffer, std::size_t size);
  long long read_some(unsigned char* buffer, std::size_t size);

  std::string name_;
  const char* path_ = nullptr;
  int fd_ = -1;
  bool owned_ = false;     // the descriptor is this object's to close
  bool seekable_ = false;  // a regular file: the decoder reads it at offsets
  int open_error_ = 0;
  int read_error_ = 0;
  std::vector<std::uint8_t> head_;
  std::uint64_t offset_ = 0;  // of a regular file: the next byte read_some takes
  std::size_t replayed_ = 0;  // head bytes the callback has handed over
  bool keep_all_ = false;
  std::vector<std::uint8_t> kept_;
  bool past_limit_ = false;
};

}  // namespace tools
