// The plain C++ run-length decoder, the reference for the vector one.
#include "packets/decode.h"

#include "packets/packets.h"
#include "pixels/pixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace targa::detail::packets {

RleProgress decode_rle_plain(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size, std::uint8_t* out,
                             std::size_t out_size, std::size_t pixel_bytes, bool cut_last) {
  std::size_t out_pos = 0;
  if (in_pos > in_size) return {in_pos, 0};
  PacketReader packets(in, in_size, in_pos, pixel_bytes);
  Packet packet;
  while (out_pos < out_size) {
    const std::size_t start = packets.position();
    if (!packets.next(packet)) break;
    const std::size_t packet_bytes = packet.count * pixel_bytes;
    if (!cut_last && packet_bytes > out_size - out_pos) {
      in_pos = start;
      break;
    }
    // A last packet that reaches past the output is cut at its end.
    const std::size_t bytes = std::min(packet_bytes, out_size - out_pos);
    std::uint8_t* to = out + out_pos;
    const std::uint8_t* from = in + packet.data;
    if (packet.run) {
      if (pixel_bytes == 1) {
        std::memset(to, from[0], bytes);
      } else {
        // The first pixel is written from the file, then what is written so
        // far is copied on after itself, doubling it each time: a few copies
        // a run instead of one per pixel.
        std::size_t done = std::min(pixel_bytes, bytes);
        std::memcpy(to, from, done);
        while (done < bytes) {
          const std::size_t more = std::min(done, bytes - done);
          std::memcpy(to + done, to, more);
          done += more;
        }
      }
    } else {
      std::memcpy(to, from, bytes);
    }
    out_pos += bytes;
    in_pos = packets.position();
  }
  return {in_pos, out_pos};
}

RleProgress decode_rle_into_plain(const std::uint8_t* in, std::size_t in_pos, std::size_t in_size, std::uint8_t* out,
                                  std::size_t out_size, pixels::Source source, pixels::Target target, bool cut_last) {
  const pixels::ConvertRow convert = pixels::plain_table.row(source, target);
  const std::size_t in_bytes = pixels::source_bytes(source);
  const std::size_t out_bytes = pixels::target_bytes(target);
  std::size_t out_pos = 0;
  if (in_pos > in_size) return {in_pos, 0};
  PacketReader packets(in, in_size, in_pos, in_bytes);
  Packet packet;
  while (out_pos < out_size) {
    const std::size_t start = packets.position();
    if (!packets.next(packet)) break;
    const std::size_t packet_bytes = packet.count * out_bytes;
    if (!cut_last && packet_bytes > out_size - out_pos) {
      in_pos = start;
      break;
    }
    // A last packet that reaches past the output is cut at its end, which
    // may fall inside a pixel: that pixel is made aside and its first bytes
    // copied.
    const std::size_t bytes = std::min(packet_bytes, out_size - out_pos);
    const std::size_t whole = bytes / out_bytes;
    const std::size_t part = bytes % out_bytes;
    std::uint8_t* to = out + out_pos;
    const std::uint8_t* from = in + packet.data;
    std::uint8_t pixel[4];
    if (packet.run) {
      // The pixel, then what is written so far copied on after itself, as
      // decode_rle_plain fills a run.
      convert(from, pixel, 1);
      if (whole != 0) {
        std::memcpy(to, pixel, out_bytes);
        for (std::size_t done = out_bytes; done < whole * out_bytes;) {
          const std::size_t more = std::min(done, whole * out_bytes - done);
          std::memcpy(to + done, to, more);
          done += more;
        }
      }
    } else {
      convert(from, to, whole);
      if (part != 0) convert(from + whole * in_bytes, pixel, 1);
    }
    if (part != 0) std::memcpy(to + whole * out_bytes, pixel, part);
    out_pos += bytes;
    in_pos = packets.position();
  }
  return {in_pos, out_pos};
}

}  // namespace targa::detail::packets
