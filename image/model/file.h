// targa::OutputFile: a file written whole or not at all, the one the writer
// uses, for a program of its own that writes files beside Targa ones (a
// PNG, say).
//
// Its bytes go to a temporary file in the target's folder, which is renamed
// over the target only once every byte has been written, flushed to the
// disk and closed without an error; until then a file already under the
// name stays as it was, and a failure, or an object dropped before
// commit(), removes the temporary file. Symbolic links are written through
// and a replaced file keeps its permission bits, as targa::write's header
// describes. A character or block device or a FIFO is written into in
// place, with no temporary file and no rename (so whole or not at all does
// not hold for it); a socket is refused.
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
