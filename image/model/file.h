// OutputFile: a file written whole or not at all, the encoder's file sink
// over the replacing file (bytes/replacing_file.h says how: a temporary
// file beside the target, renamed over it once flushed and closed; devices
// and FIFOs written into).
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/read.h"

namespace targa {

class OutputFile {
 public:
  OutputFile() noexcept = default;
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the temporary file for `path` (cannot_create when it cannot).
  bool open(const char* path, Status& status);
  // Writes all of `size` bytes (write_failed, and the file is dropped,
  // when it cannot). After a failure, nothing more is written.
  bool write(const std::uint8_t* bytes, std::size_t size, Status& status);
  // Drops the file, as after a failure; `step` and `error_number` (errno's
  // value, or 0) say why in the reason.
  void abandon(const char* step, int error_number, Status& status);
  // Puts the file in place under its name (write_failed when it cannot).
  bool commit(Status& status);

  // After a failure: the system's reason for it, errno's value, or 0 when
  // the failure had none (the PNG encoder gave up, say).
  int error_number() const;

  struct Data;

 private:
  Data* data_ = nullptr;
};

}  // namespace targa
