// Where a written file's bytes go: a file (whole or not at all, or a device
// or FIFO written in place), a descriptor or a write callback of the
// caller's, memory the library allocates, or the caller's own buffer. The
// encoder knows only ByteSink; each sink says its own failures, with its
// own result, in the encoder's Status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "model/file.h"
#include "model/read.h"

#include "bytes/buffer.h"

namespace targa {
}

namespace targa::detail {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // What the sink itself refuses before anything is encoded (a file with
  // no name, say), as a bad_arguments reason; empty when it takes bytes.
  virtual std::string refusal() const { return std::string(); }
  // Gets ready for the first byte: a file is created here.
  virtual bool open(Status& status) = 0;
  // Takes all of `size` bytes; false, with `status` saying why, when it
  // cannot. After a failure it takes nothing more.
  virtual bool write(const std::uint8_t* bytes, std::size_t size, Status& status) = 0;
  // Drops what was written, as after a failure; `step` and `error_number`
  // (errno's value) say why.
  virtual void abandon(const char* step, int error_number, Status& status) = 0;
  // Once every byte is in: puts the output where it goes.
  virtual bool commit(Status& status) = 0;
};

// A file, by OutputFile: a temporary file renamed into place on commit, or
// a device or FIFO written in place.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(std::string path) : path_(std::move(path)) {}
  std::string refusal() const override;
  bool open(Status& status) override { return file_.open(path_.c_str(), status); }
  bool write(const std::uint8_t* bytes, std::size_t size, Status& status) override {
    return file_.write(bytes, size, status);
  }
  void abandon(const char* step, int error_number, Status& status) override {
    file_.abandon(step, error_number, status);
  }
  bool commit(Status& status) override { return file_.commit(status); }

 private:
  std::string path_;
  OutputFile file_;
};

// A descriptor of the caller's, written from where it stands and left open:
// every byte is written, after partial writes and signals; a write that
// takes nothing fails, as no file should give it.
class DescriptorSink final : public ByteSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  bool open(Status&) override { return true; }
  bool write(const std::uint8_t* bytes, std::size_t size, Status& status) override;
  void abandon(const char* step, int error_number, Status& status) override;
  bool commit(Status& status) override;

 private:
  int fd_;
  bool failed_ = false;
};

// The caller's write callback: `write(context, bytes, size)` takes all of
// them and returns 0, -errno for the system's reason, or less than -4095
// for an error of its own.
class CallbackSink final : public ByteSink {
 public:
  using Write = int (*)(void* context, const unsigned char* bytes, std::size_t size);
  CallbackSink(void* context, Write write) : context_(context), write_(write) {}
  bool open(Status&) override { return true; }
  bool write(const std::uint8_t* bytes, std::size_t size, Status& status) override;
  void abandon(const char* step, int error_number, Status& status) override;
  bool commit(Status& status) override;

 private:
  void* context_;
  Write write_;
  bool failed_ = false;
};

// Memory the library allocates, grown as the bytes come (doubling, from
// one flush's worth) and cut to their size on commit, then handed over.
// Failing to grow is out_of_memory.
class MemorySink final : public ByteSink {
 public:
  bool open(Status&) override { return true; }
  bool write(const std::uint8_t* bytes, std::size_t size, Status& status) override;
  void abandon(const char* step, int error_number, Status& status) override;
  bool commit(Status& status) override;
  // After commit: hands the bytes over as they are, and their size.
  Buffer release(std::size_t& size);

 private:
  Buffer bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool failed_ = false;
};

// The caller's buffer of `capacity` bytes. Every byte is counted, so that
// the file's size is known however small the buffer; none is written past
// capacity. A file that does not fit fails on commit as buffer_too_small,
// and what was written of it is cleared to zeros, so that the buffer holds
// nothing a reader could take for a file; so does every failure, and a sink
// dropped before commit. A null buffer of capacity 0 only counts: commit
// then succeeds, having asked the size.
class BufferSink final : public ByteSink {
 public:
  BufferSink(std::uint8_t* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  ~BufferSink() override;
  std::string refusal() const override;
  bool open(Status&) override { return true; }
  bool write(const std::uint8_t* bytes, std::size_t size, Status& status) override;
  void abandon(const char* step, int error_number, Status& status) override;
  bool commit(Status& status) override;
  // The bytes the file needs: all those written, whether they fit or not.
  std::size_t needed() const { return needed_; }

 private:
  void clear();

  std::uint8_t* buffer_;
  std::size_t capacity_;
  std::size_t needed_ = 0;
  bool failed_ = false;
  bool committed_ = false;
};

}  // namespace targa::detail
