// Decoding run-length packets into the buffer that holds their file.
//
// A small run-length image is decoded in place: its file is read into the
// end of a buffer with room for the image before it, and the packets are
// decoded into the front. Fresh memory costs a page fault a page, and such
// an image is too small for huge pages, so one buffer instead of two saves
// about half of its load; a larger image is decoded into a buffer of its
// own, where looking at every packet first would cost more than the memory
// saves.
#pragma once

#include <cstddef>
#include <cstdint>

#include <targa/header.h>

#include "packets/packets.h"

namespace targa::detail::packets {

// Room for decoding in place: the file goes at the end of a buffer that can
// hold the image before it, with more room than the image, as the packets'
// own headers and any bytes after the packets (a Targa 2.0 footer, say)
// make the input run ahead of the output. 0 when the image is decoded into
// a buffer of its own (it is not a run-length type 9 or 10, or it is of
// `in_place_limit` bytes or more). The room is bounded, so a file that needs
// more, and is decoded the other way, costs at most that much more memory.
std::size_t in_place_room(const TargaHeader& header, std::size_t file_size);

// Whether the packets that `walk` went over can be decoded into the front
// of a buffer with `room` bytes before the file. It is safe when no
// packet's writes, overreach included, can reach the packet's own bytes, so
// that every byte is read before it is written over: the output may run
// ahead of the input by the walk's largest lead, and a kernel writes up to
// max_packet_write bytes from a packet's start. The walk must also have
// seen the packets make the whole image, so a load that fails leaves the
// file whole.
bool can_decode_in_place(const TargaPacketWalk& walk, std::size_t room, std::size_t pixel_bytes,
                         std::size_t image_size);

// Decodes the packets of a file that lies `room` bytes into `buffer`, its
// pixel data from `pixel_offset` of the file, into the buffer's front, once
// can_decode_in_place has said it can be done. Returns the image bytes made.
std::size_t decode_in_place(std::uint8_t* buffer, std::size_t room, std::size_t file_size, std::size_t pixel_offset,
                            std::size_t image_size, std::size_t pixel_bytes, bool swap_red_blue);

}  // namespace targa::detail::packets
