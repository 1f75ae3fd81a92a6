// Stored rows a band at a time, by the same steps and the same kernels as
// read_rows: raw rows straight from the input, run-length packets through
// a staging buffer of whole rows with room for one more packet. The
// refusals say what read_rows says of the same data.
#include "packets/bands.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kernels.h"

namespace targa::detail::packets {

namespace {

using ull = unsigned long long;

constexpr std::size_t staging_size = std::size_t{64} << 10;  // decoded run-length pixels held at a time

bool read_error(ReadStatus& status, int error) {
  return refuse(status, ReadResult::cannot_open, "the file cannot be read: %s", std::strerror(error));
}

}  // namespace

BandReader::BandReader(const Format& format, PixelInput input)
    : format_(format),
      input_(std::move(input)),
      row_bytes_(static_cast<std::size_t>(format.header.width) * format.pixel_bytes),
      height_(format.header.height) {}

bool BandReader::start(ReadStatus& status) {
  if (!format_.run_length) {
    if (!input_.allocate(row_bytes_)) {
      return refuse(status, ReadResult::out_of_memory, "%zu bytes for reading the file cannot be allocated",
                    PixelInput::piece_size);
    }
    return true;
  }
  const std::size_t largest_packet = 128 * format_.pixel_bytes;
  const std::size_t rows_staged = std::max<std::size_t>(1, staging_size / row_bytes_);
  capacity_ = rows_staged * row_bytes_ + largest_packet;
  staging_ = allocate_buffer(capacity_);
  if (!staging_ || !input_.allocate(1 + largest_packet)) {
    return refuse(status, ReadResult::out_of_memory, "%zu bytes for decoding cannot be allocated",
                  capacity_ + PixelInput::piece_size);
  }
  input_.top_up(true);
  return true;
}

bool BandReader::read(std::size_t rows, const RowWriter& writer, std::size_t& given, ReadStatus& status) {
  given = 0;
  return format_.run_length ? read_run_length(rows, writer, given, status) : read_raw(rows, writer, given, status);
}

bool BandReader::read_raw(std::size_t rows, const RowWriter& writer, std::size_t& given, ReadStatus& status) {
  while (given < rows && rows_done_ < height_) {
    if (!input_.ensure(row_bytes_)) {
      if (input_.error() != 0) return read_error(status, input_.error());
      return refuse(status, ReadResult::bad_data, "the pixel data ends in row %zu of %d", rows_done_,
                    format_.header.height);
    }
    writer.write(given, input_.data());
    input_.consume(row_bytes_);
    input_.top_up();
    ++given;
    ++rows_done_;
  }
  return true;
}

// The rows already decoded go first; only when no whole row is staged are
// more packets decoded, after what is staged. The staging buffer then has
// room for more than one packet, so a packet waits only for its bytes.
bool BandReader::read_run_length(std::size_t rows, const RowWriter& writer, std::size_t& given,
                                 ReadStatus& status) {
  const DecodeRle decode = best_kernels().decode_rle;
  const std::size_t pixel_bytes = format_.pixel_bytes;
  while (given < rows && rows_done_ < height_) {
    const std::size_t complete = std::min(staged_ / row_bytes_, height_ - rows_done_);
    if (complete > 0) {
      const std::size_t out = std::min(complete, rows - given);
      for (std::size_t row = 0; row < out; ++row) writer.write(given + row, staging_.get() + row * row_bytes_);
      given += out;
      rows_done_ += out;
      staged_ -= out * row_bytes_;
      std::memmove(staging_.get(), staging_.get() + out * row_bytes_, staged_);
      continue;
    }
    const std::size_t remaining = (height_ - rows_done_) * row_bytes_ - staged_;
    const std::size_t room = capacity_ - staged_;
    // The last packet of the image may reach past it, and is cut there.
    const bool last = remaining <= room;
    const RleProgress done = decode(input_.data(), 0, input_.available(), staging_.get() + staged_,
                                    last ? remaining : room, pixel_bytes, last);
    input_.consume(done.in_pos);
    staged_ += done.out_pos;
    if (done.out_pos == 0 && !input_.top_up(true)) {
      if (input_.error() != 0) return read_error(status, input_.error());
      return refuse(status, ReadResult::bad_data, "run-length data ends after %llu of the image's %llu pixels",
                    static_cast<ull>(std::uint64_t{rows_done_} * format_.header.width + staged_ / pixel_bytes),
                    static_cast<ull>(format_.pixels));
    }
    input_.top_up();
  }
  return true;
}

}  // namespace targa::detail::packets
