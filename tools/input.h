// One input of a tool, as given on the command line: a path, or "-" for
// standard input. It is opened once and its bytes are taken once, so that a
// FIFO or a pipe works as a file does. The decoder is given it and reads as
// far as it needs and no further: a regular file by its descriptor, at the
// offsets the decoder wants, and anything else through a read callback.
// The input's first bytes are kept as they go by, for a tool that tells
// another format by them or shows a header the decoder refused; a tool can
// also read them before the decoder does, and the callback then hands them
// over first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <targa/decoder.h>

namespace tools {

class Input {
 public:
  // The most first bytes kept.
  static constexpr std::size_t head_size = 512;

  Input() = default;
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Opens `argument`. False when it cannot be opened (error_number() says
  // why) or is a folder (read_error() says so); name() is set either way.
  bool open(const char* argument);

  // As messages print it: the path, or "stdin".
  const std::string& name() const { return name_; }
  // The path given, or null for standard input.
  const char* path() const { return path_; }
  int error_number() const { return open_error_; }
  int read_error() const { return read_error_; }

  // The input's first bytes, at least `at_least` of them (up to head_size)
  // where it has them: those the decoder was handed, and more read from
  // where the input stands when it took fewer. False when they cannot be
  // read (read_error() says why); head() then holds what was had.
  bool read_head(std::size_t at_least = head_size);
  const std::vector<std::uint8_t>& head() const { return head_; }

  // Gives the input to `decoder`. With `keep_all`, every byte the decoder
  // takes is kept, for kept(), and the input goes through the callback
  // whatever it is, so that kept() holds all that the decoder read.
  targa::Result give_to(targa::Decoder& decoder, bool keep_all = false);
  // What the decoder took through the callback, with keep_all.
  const std::vector<std::uint8_t>& kept() const { return kept_; }
  // After the decoder: reads on into kept(), to the input's end or `more`
  // bytes further, whichever comes first.
  bool keep_more(std::size_t more);

  // The rest of the input after the head, up to `limit` bytes in all: for
  // a reader that wants the whole file in memory. False, with
  // read_error() set, when it cannot be read or allocated.
  bool read_whole(std::vector<std::uint8_t>& bytes, std::uint64_t limit);
  // Whether read_whole() stopped at the limit with more to come.
  bool past_limit() const { return past_limit_; }

  // For a reader that takes the input as a stream: its next bytes, the
  // head's that no one has been handed yet first. The count read (0 at the
  // input's end), or -errno.
  long long read(void* buffer, std::size_t size);
  // Whether the input is a regular file, which ends where its size says;
  // anything else (a pipe, a FIFO, a device) may go on for ever.
  bool regular() const { return seekable_; }

 private:
  static long long read_callback(void* context, unsigned char* buffer, std::size_t size);
  long long read_some(unsigned char* buffer, std::size_t size);
  // The head's bytes that no one has been handed yet, into `to`.
  void hand_over_head(std::vector<std::uint8_t>& to);

  std::string name_;
  const char* path_ = nullptr;
  int fd_ = -1;
  bool owned_ = false;     // the descriptor is this object's to close
  bool seekable_ = false;  // a regular file: the decoder reads it at offsets
  int open_error_ = 0;
  int read_error_ = 0;
  std::uint64_t offset_ = 0;  // of a regular file: the next byte read_some takes
  std::vector<std::uint8_t> head_;
  std::size_t handed_ = 0;  // head bytes the callback has handed over, or that came to it from the input
  bool keep_all_ = false;
  std::vector<std::uint8_t> kept_;
  bool past_limit_ = false;
};

}  // namespace tools
