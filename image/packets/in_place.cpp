// The room and the safety check for decoding run-length packets in place.
#include "packets/in_place.h"

#include <algorithm>

#include "bytes/buffer.h"
#include "kernels.h"
#include "packets/decode.h"

namespace targa::detail::packets {

namespace {

constexpr std::size_t in_place_limit = huge_page_size;

}  // namespace

std::size_t in_place_room(const TargaHeader& h, std::size_t file_size) {
  if ((h.image_type != 9 && h.image_type != 10) || h.width < 1 || h.width > 32767 || h.height < 1 ||
      h.height > 32767 || h.pixel_depth < 8) {
    return 0;
  }
  const std::uint64_t image = std::uint64_t{h.width} * h.height * (h.pixel_depth / 8);
  if (image >= in_place_limit) return 0;
  const std::size_t slack = std::min<std::size_t>(file_size / 8 + 4096, std::size_t{256} << 10);
  // For 30000 image bytes at 3 bytes a pixel and an 8000-byte file, this is 30000 + 512 + 5096 =
  // 35608. The file's own bytes count towards it, which leaves 27608 of room.
  const std::size_t wanted = static_cast<std::size_t>(image) + max_packet_write(h.pixel_depth / 8) + slack;
  return wanted > file_size ? wanted - file_size : 0;
}

bool can_decode_in_place(const TargaPacketWalk& walk, std::size_t room, std::size_t pixel_bytes,
                         std::size_t image_size) {
  if (room == 0 || pixel_bytes == 0 || image_size >= in_place_limit || walk.ended_early) return false;
  // A packet at file position p lies at room + p in the buffer, so its writes end before it when
  // its output position less p, plus the widest write, is at most room.
  const std::int64_t needed = walk.largest_lead + static_cast<std::int64_t>(max_packet_write(pixel_bytes));
  return needed <= static_cast<std::int64_t>(room);
}

std::size_t decode_in_place(std::uint8_t* buffer, std::size_t room, std::size_t file_size, std::size_t pixel_offset,
                            std::size_t image_size, std::size_t pixel_bytes, bool swap_red_blue) {
  // Input positions count from the buffer's start, not the file's. The output size is the whole
  // image, so a last packet reaching past it is cut.
  return best_kernels()
      .decode_rle(buffer, room + pixel_offset, room + file_size, buffer, image_size, pixel_bytes, swap_red_blue, true)
      .out_pos;
}

}  // namespace targa::detail::packets
