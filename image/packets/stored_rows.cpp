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

// Rows at least this wide in the output format are decoded in place when
// the writer allows it: the kernel's stores go straight to the output, which
// then is written once rather than into a staging buffer and copied on.
// Narrower rows would cost a kernel call and a packet decoded aside for
// every few packets.
constexpr std::size_t in_place_row_bytes = 1024;

// Decodes each row either straight into its place in the output, as many
// whole packets as the row's rest holds, or with the rows after it into the
// staging buffer and copied out. The kernel's stores into output lines not yet in the cache
// wait for them, which long runs (few packets, each a line or more) hide
// and raw or short packets do not: so a row goes in place only where the
// rows before it took at most an eighth of their bytes from the input. The
// packet that runs on across a row's end is decoded aside at the staging
// buffer's front, its bytes then copied into the next row; the last row's
// last packet is cut at the image's end.
bool read_run_length_in_place(const Format& f, PixelInput& input, const RowWriter& writer, pixels::Target target,
                              std::uint8_t* staging, std::size_t capacity, ReadStatus& status) {
  const DecodeRleInto decode = best_kernels().decode_rle_into;
  const std::size_t pixel_bytes = pixels::target_bytes(target);
  const std::size_t row_bytes = static_cast<std::size_t>(f.header.width) * pixel_bytes;
  const std::size_t height = f.header.height;
  std::size_t row = 0;
  std::size_t done = 0;        // bytes of the row written in place
  std::size_t carry = 0;       // decoded bytes at the staging buffer's front, for this row on
  std::size_t carry_done = 0;  // and of those, placed
  std::size_t row_input = 0;   // input bytes the rows since the last choice took
  bool in_place = false;
  while (row < height) {
    std::uint8_t* out = writer.row_in_place(row);
    const bool last = row + 1 == height;
    bool moved = false;
    if (!in_place) {
      // As many whole rows as the staging buffer holds, then placed.
      const std::size_t remaining = (height - row) * row_bytes - carry;
      const std::size_t room = capacity - carry;
      const bool cut = remaining <= room;
      const RleProgress made = decode(input.data(), 0, input.available(), staging + carry, cut ? remaining : room,
                                      f.source, target, cut);
      input.consume(made.in_pos);
      row_input += made.in_pos;
      carry += made.out_pos;
      const std::size_t complete = std::min(carry / row_bytes, height - row);
      if (complete > 0) {
        for (std::size_t i = 0; i < complete; ++i) {
          std::memcpy(writer.row_in_place(row + i), staging + i * row_bytes, row_bytes);
        }
        carry -= complete * row_bytes;
        std::memmove(staging, staging + complete * row_bytes, carry);
        row += complete;
        in_place = row_input * 8 <= complete * row_bytes;
        row_input = 0;
        continue;
      }
      moved = made.out_pos != 0;
    } else if (carry_done < carry) {
      const std::size_t bytes = std::min(carry - carry_done, row_bytes - done);
      std::memcpy(out + done, staging + carry_done, bytes);
      carry_done += bytes;
      done += bytes;
      moved = true;
    } else {
      const RleProgress made =
          decode(input.data(), 0, input.available(), out + done, row_bytes - done, f.source, target, last);
      input.consume(made.in_pos);
      row_input += made.in_pos;
      done += made.out_pos;
      moved = made.out_pos != 0;
      if (done < row_bytes && !last && input.available() != 0) {
        // The next packet, if all its bytes are in, runs past the row.
        const std::size_t packet_bytes = ((input.data()[0] & 0x7Fu) + 1) * pixel_bytes;
        const RleProgress one =
            decode(input.data(), 0, input.available(), staging, packet_bytes, f.source, target, false);
        if (one.out_pos == packet_bytes) {
          input.consume(one.in_pos);
          row_input += one.in_pos;
          carry = packet_bytes;
          carry_done = 0;
          moved = true;
        }
      }
    }
    if (done == row_bytes) {
      ++row;
      done = 0;
      in_place = row_input * 8 <= row_bytes;
      row_input = 0;
      if (!in_place && carry_done != 0) {
        carry -= carry_done;
        std::memmove(staging, staging + carry_done, carry);
        carry_done = 0;
      }
      continue;
    }
    if (!moved && !input.top_up(true)) {
      if (input.error() != 0) return read_error(status, input.error());
      const std::size_t made = in_place ? done : carry;
      return run_length_ended(status, std::uint64_t{row} * f.header.width + made / pixel_bytes, f.pixels);
    }
    input.top_up();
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
  if (into_output && row_bytes >= in_place_row_bytes && writer.row_in_place(0) != nullptr) {
    return read_run_length_in_place(f, input, writer, target, staging.get(), capacity, status);
  }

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
