// targa::OutputFile: the public face of the whole-or-nothing file, and the
// writer's file sink over it.
#include <targa/file.h>

#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "bytes/replacing_file.h"
#include "bytes/sink.h"

namespace targa {

// Hands bytes to a ReplacingFile held through one owned pointer and turns its failures into a
// Status. open() makes that state, write() fills it and commit() puts the file in place. The first
// failure sets a flag that later writes and commits check, so its reason is the one they repeat.
struct OutputFile::Data {
  explicit Data(const char* path) : file(path) {}
  detail::ReplacingFile file;
  bool failed = false;
};

namespace {

// Always returns false, so a caller can report and return in one statement; a reason too long for
// the buffer is cut but still terminated.
bool failure(Status& status, Result result, const std::string& why) {
  status.result = result;
  std::snprintf(status.reason, sizeof status.reason, "%s", why.c_str());
  return false;
}

}  // namespace

OutputFile::~OutputFile() { delete data_; }
OutputFile::OutputFile(OutputFile&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    delete data_;
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

int OutputFile::error_number() const { return data_ ? data_->file.error_number() : 0; }

bool OutputFile::open(const char* path, Status& status) {
  // Comes before the path check, so even a refused name drops an earlier uncommitted file.
  delete std::exchange(data_, nullptr);
  if (path == nullptr || path[0] == '\0') return failure(status, Result::cannot_create, "no file name was given");
  try {
    data_ = new Data(path);
  } catch (const std::bad_alloc&) {
    return failure(status, Result::cannot_create, "out of memory");
  }
  if (!data_->file.created()) {
    // The object is kept so that error_number() can still give the errno.
    data_->failed = true;
    return failure(status, Result::cannot_create, data_->file.failure());
  }
  return true;
}

bool OutputFile::write(const std::uint8_t* bytes, std::size_t size, Status& status) {
  if (data_ == nullptr) return failure(status, Result::write_failed, "the file was never opened");
  if (data_->failed) return failure(status, Result::write_failed, data_->file.failure());
  if (!data_->file.write(bytes, size)) {
    data_->failed = true;
    return failure(status, Result::write_failed, data_->file.failure());
  }
  return true;
}

void OutputFile::abandon(const char* step, int error_number, Status& status) {
  // Keeps the first failure's reason; status is then left untouched.
  if (data_ == nullptr || data_->failed) return;
  data_->file.abandon(step, error_number);
  data_->failed = true;
  failure(status, Result::write_failed, data_->file.failure());
}

bool OutputFile::commit(Status& status) {
  if (data_ == nullptr) return failure(status, Result::write_failed, "the file was never opened");
  // Testing the flag first keeps a failed file from being renamed into place.
  if (data_->failed || !data_->file.commit()) {
    data_->failed = true;
    return failure(status, Result::write_failed, data_->file.failure());
  }
  return true;
}

}  // namespace targa

namespace targa::detail {

// open() refuses an empty path in the same words, but as cannot_create.
std::string FileSink::refusal() const { return path_.empty() ? "no file name was given" : std::string(); }

}  // namespace targa::detail
