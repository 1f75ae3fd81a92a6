// OutputFile: a file the tools write whole or not at all, for what the
// library does not write itself (a PNG). The library's encoder does the
// same for the Targa files it writes.
//
// The bytes go to a temporary file in the target's folder, named
// ".tools-write-PID-N.tmp" and created exclusively, which is renamed over
// the target only once every byte is written, flushed to the disk and the
// file closed without an error. Until then a file already under the name
// stays as it was, and a failure, or an object dropped before commit(),
// removes the temporary file. Symbolic links are followed to the file they
// lead to, which is the one replaced (a link to a missing file is refused),
// and a replaced file keeps its permission bits; a new one gets 0666 less
// the umask.
//
// A target that is there and is neither a regular file nor a folder (a
// device, a FIFO, or a pipe reached through /dev/stdout or /dev/fd/N) is
// written into in place, as a shell's redirection writes it: renaming over
// it would destroy it. Whole or not at all cannot hold there. A socket is
// refused.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tools {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the temporary file for `path`, or opens a device or FIFO there.
  bool open(const std::string& path);
  // Writes all of `size` bytes; after a failure nothing more is written.
  bool write(const std::uint8_t* bytes, std::size_t size);
  // Drops the file, as after a failure; `error_number` (errno's value, or
  // 0) says why.
  void abandon(int error_number);
  // Puts the file in place under its name.
  bool commit();

  // After a failure: errno's value for it, or 0 where it had none.
  int error_number() const { return error_number_; }
  // After a failure: a sentence naming the step and the system's reason.
  const std::string& failure() const { return failure_; }

 private:
  enum class InPlace { no, opened, refused };
  InPlace open_in_place();
  bool find_target();
  bool refuse(int error_number, std::string sentence);
  bool fail(const char* step, int error_number);
  void remove_temporary();

  std::string path_;
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool created_ = false;
  bool failed_ = false;
  bool in_place_ = false;
  mode_t kind_ = 0;         // a target written in place: its file type bits
  bool keep_mode_ = false;  // the target is there, and its mode goes to the new file
  mode_t mode_ = 0;
  std::string failure_;
  int error_number_ = 0;
};

}  // namespace tools
