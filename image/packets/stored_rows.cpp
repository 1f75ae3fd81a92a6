// Raw rows straight from the input; run-length packets through a small
// staging buffer of whole rows.
#include "packets/stored_rows.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bytes/buffer.h"
#include "kernels.h"
#include "packets/packets.h"

namespace targa::detail::packets {

namespace {

using ull = unsigned long long;

constexpr std::size_t staging_size = std::size_t{64} << 10;  // decoded run-length pixels held at a time

bool read_error(ReadStatus& status, int error) {
  return refuse(status, ReadResult::cannot_open, "the file cannot be read: %s", std::strerror(error));
}

bool run_length_ended(ReadStatus& status, std::uint64_t made, std::uint64_t pixels) {
  return refuse(status, ReadResult::bad_data, "run-length data ends after %llu of the image's %llu pixels",
                static_cast<ull>(made), static_cast<ull>(pixels));
}

bool read_raw(const Format& f, PixelInput& input, const RowWriter& writer, ReadStatus& status) {
  const std::size_t row_bytes = static_cast<std::size_t>(f.header.width) * f.pixel_bytes;
  if (!input.allocate(row_bytes)) {
    return refuse(status, ReadResult::out_of_memory, "%zu bytes for reading the file cannot be allocated",
                  PixelInput::piece_size);
  }
  // Every whole row that the input holds goes to the writer at once.
  for (std::size_t row = 0; row < f.header.height;) {
    if (!input.ensure(row_bytes)) {
      if (input.error() != 0) return read_error(status, input.error());
      return refuse(status, ReadResult::bad_data, "the pixel data ends in row %zu of %d", row, f.header.height);
    }
    const std::size_t rows = std::min<std::size_t>(input.available() / row_bytes, f.header.height - row);
    writer.write_rows(row, input.data(), row_bytes, rows);
    input.consume(rows * row_bytes);
    input.top_up();
    row += rows;
  }
  return true;
}

// Packets run on across row ends, so they are decoded into a staging buffer
// of whole rows, with room for one more packet; the rows completed go on to
// the output and the rest of the last one moves to the front. Where the
// writer takes them so, the packets are decoded straight into the output
// format, and the rows only placed.
bool read_run_length(const Format& f, PixelInput& input, const RowWriter& writer, ReadStatus& status) {
  const Kernels& kernels = best_kernels();
  pixels::Target target{};
  const bool into_output = writer.takes_output_format(f.source, target);
  const std::size_t stored_bytes = f.pixel_bytes;
  const std::size_t pixel_bytes = into_output ? pixels::target_bytes(target) : stored_bytes;
  const std::size_t row_bytes = static_cast<std::size_t>(f.header.width) * pixel_bytes;
  const std::size_t height = f.header.height;
  const std::size_t largest_packet = 128 * pixel_bytes;
  const std::size_t rows_staged = std::max<std::size_t>(1, staging_size / row_bytes);
  const std::size_t capacity = rows_staged * row_bytes + largest_packet;
  const Scratch staging(Scratch::staging, capacity);
  if (!staging || !input.allocate(1 + 128 * stored_bytes)) {
    return refuse(status, ReadResult::out_of_memory, "%zu bytes for decoding cannot be allocated",
                  capacity + PixelInput::piece_size);
  }
  input.top_up(true);

  std::size_t rows_done = 0;
  std::size_t staged = 0;  // decoded bytes of the rows not yet written
  while (rows_done < height) {
    const std::size_t remaining = (height - rows_done) * row_bytes - staged;
    const std::size_t room = capacity - staged;
    // The last packet of the image may reach past it, and is cut there.
    const bool last = remaining <= room;
    const RleProgress done =
        into_output ? kernels.decode_rle_into(input.data(), 0, input.available(), staging.get() + staged,
                                              last ? remaining : room, f.source, target, last)
                    : kernels.decode_rle(input.data(), 0, input.available(), staging.get() + staged,
                                         last ? remaining : room, pixel_bytes, last);
    input.consume(done.in_pos);
    staged += done.out_pos;
    const std::size_t complete = std::min(staged / row_bytes, height - rows_done);
    if (into_output) {
      writer.place_rows(rows_done, staging.get(), complete);
    } else {
      writer.write_rows(rows_done, staging.get(), row_bytes, complete);
    }
    rows_done += complete;
    if (complete > 0) {
      staged -= complete * row_bytes;
      std::memmove(staging.get(), staging.get() + complete * row_bytes, staged);
    }
    if (done.out_pos == 0 && complete == 0 && !input.top_up(true)) {
      if (input.error() != 0) return read_error(status, input.error());
      return run_length_ended(status, std::uint64_t{rows_done} * f.header.width + staged / pixel_bytes, f.pixels);
    }
    input.top_up();
  }
  return true;
}

}  // namespace

bool read_rows(const Format& format, PixelInput& input, const RowWriter& writer, ReadStatus& status) {
  return format.run_length ? read_run_length(format, input, writer, status)
                           : read_raw(format, input, writer, status);
}

bool covers_image(const Format& f, PixelInput& input, ReadStatus& status) {
  const std::size_t pixel_bytes = f.pixel_bytes;
  if (!input.allocate(1 + 128 * pixel_bytes)) {
    return refuse(status, ReadResult::out_of_memory, "%zu bytes for reading the file cannot be allocated",
                  PixelInput::piece_size);
  }
  input.top_up(true);
  std::uint64_t made = 0;
  for (;;) {
    PacketReader packets(input.data(), input.available(), 0, pixel_bytes);
    Packet packet;
    while (made < f.pixels && packets.next(packet)) made += packet.count;
    input.consume(packets.position());
    if (made >= f.pixels) return true;
    if (!input.top_up(true)) {
      if (input.error() != 0) return read_error(status, input.error());
      return run_length_ended(status, made, f.pixels);
    }
  }
}

}  // namespace targa::detail::packets
