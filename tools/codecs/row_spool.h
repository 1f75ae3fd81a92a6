// RowSpool: rows kept in the order they come and handed back last first,
// for a conversion between a format that stores its rows top first and one
// that stores them bottom first (a PNG read into a bottom-left Targa file,
// a bottom-left Targa file written as a PNG). A few rows are kept in
// memory; more than `in_memory` bytes go to an unnamed temporary file in
// $TMPDIR (or /tmp), so that memory stays a band whatever the picture's
// size. Where no temporary file can be made, the rows are kept in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tools {

class RowSpool {
 public:
  static constexpr std::uint64_t in_memory = std::uint64_t{16} << 20;

  RowSpool() = default;
  ~RowSpool();
  RowSpool(const RowSpool&) = delete;
  RowSpool& operator=(const RowSpool&) = delete;

  // Room for `rows` rows of `row_size` bytes. False, with reason(), when
  // neither a file nor memory can be had.
  bool open(std::size_t row_size, int rows);
  // The next `count` rows, at `stride`.
  bool append(const void* rows, std::size_t stride, int count);
  // Up to max_rows of the rows appended, the last appended first, into
  // `to` at `stride`: the count (0 once all are out), or -1 (reason()).
  int take_last(void* to, std::size_t stride, int max_rows);
  const std::string& reason() const { return reason_; }

 private:
  bool fail(const char* step, int error_number);

  std::size_t row_size_ = 0;
  int rows_ = 0;
  int appended_ = 0;
  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> memory_;
  std::string reason_;
};

}  // namespace tools
