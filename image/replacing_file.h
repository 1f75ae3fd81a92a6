// ReplacingFile: a file written whole or not at all.
//
// Its bytes go to a temporary file beside the target, made under a name no
// other writer uses; only once every byte is written, flushed to the disk
// and the file closed without an error is it renamed over the target. Until
// then an older file under the target's name stays as it was, and any
// failure, or an object dropped before commit(), removes the temporary file.
// A full disk may only show when the data reaches it, which is why commit()
// flushes before it renames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace targa::detail {

class ReplacingFile {
 public:
  // Makes the temporary file beside `path`; created() says whether it could.
  explicit ReplacingFile(std::string path);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool created() const { return created_; }

  // Writes all of `size` bytes, going on after a partial write or a signal.
  bool write(const std::uint8_t* bytes, std::size_t size);

  // Flushes, closes and renames the file into place.
  bool commit();

  // Drops the temporary file, as after a failure; `error_number` says why.
  void abandon(const char* step, int error_number);

  // After a failure: a sentence naming the step and the system's reason,
  // and that reason's errno.
  const std::string& failure() const { return failure_; }
  int error_number() const { return error_number_; }

 private:
  bool fail(const char* step, int error_number);
  void remove_temporary();

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
  std::string failure_;
  int error_number_ = 0;
};

}  // namespace targa::detail
