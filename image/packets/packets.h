// Run-length packets: the one place where their format is read, outside
// the vector kernels' fast loops.
//
// A packet is a header byte h, then either one pixel that stands for
// (h & 0x7F) + 1 pixels (a run: the top bit is set) or (h & 0x7F) + 1 pixels
// stored one after another (raw). A packet counts only when all of its bytes
// are in the data, its pixels past the image's end included: those pixels
// are dropped, but a packet cut short by the end of the file ends the data
// there. The plain decoding kernel, the loader's checks before decoding in
// place, and the checker's walk all read packets through PacketReader, so
// they agree on every file.
#pragma once

#include <cstddef>
#include <cstdint>

#include <targa/header.h>

namespace targa::detail {

struct Packet {
  bool run = false;
  std::size_t count = 0;       // pixels, 1 to 128
  std::size_t data = 0;        // where its pixel bytes start
  std::size_t data_bytes = 0;  // one pixel for a run, count pixels for a raw packet
};

// Reads packets one after another from data[at, size).
class PacketReader {
 public:
  PacketReader(const std::uint8_t* data, std::size_t size, std::size_t at, std::size_t pixel_bytes)
      : data_(data), size_(size), at_(at), pixel_bytes_(pixel_bytes) {}

  // The next whole packet, moving past it; false, staying put, when the data
  // ends before the packet's header or inside its bytes.
  bool next(Packet& packet) {
    if (at_ >= size_) return false;
    const unsigned header = data_[at_];
    packet.run = (header & 0x80u) != 0;
    packet.count = (header & 0x7Fu) + 1;
    packet.data = at_ + 1;
    packet.data_bytes = packet.run ? pixel_bytes_ : packet.count * pixel_bytes_;
    if (size_ - packet.data < packet.data_bytes) return false;
    at_ = packet.data + packet.data_bytes;
    return true;
  }

  // Where the next packet starts: just past the last one read.
  std::size_t position() const { return at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_;
  std::size_t pixel_bytes_;
};

// How the packets lay out an image, from a walk over them.
struct TargaPacketWalk {
  std::uint64_t packets = 0;      // whole packets read until the image was covered
  std::uint64_t run_packets = 0;  // one pixel, repeated
  std::uint64_t raw_packets = 0;  // pixels stored one after another
  // Packets whose pixels do not all lie in one row, counting pixels beyond
  // the image's last pixel as lying past the end of the last row.
  std::uint64_t crossing_row_end = 0;
  std::uint64_t pixels = 0;   // pixels of the image the packets cover
  bool ended_early = false;   // the data ended before every pixel was covered
  std::size_t end = 0;        // where the data after the last packet read starts
  // The most that decoding runs ahead of reading, in bytes: the largest
  // output position, before a packet, less that packet's input position
  // (negative when the input is always ahead).
  std::int64_t largest_lead = 0;
};

// The walk's counts, kept a packet at a time: walk_packets adds up each
// packet it reads through one, and a caller that reads the packets from an
// input a piece at a time (the decoder's count) does the same.
class PacketTally {
 public:
  PacketTally(std::uint64_t width, std::uint64_t height)
      : width_(width), image_pixels_(width * height), row_end_(width) {}

  // Whether the packets counted cover the image.
  bool covered() const { return walk_.pixels >= image_pixels_; }
  // Counts the next whole packet.
  void add(const Packet& packet) {
    ++walk_.packets;
    ++(packet.run ? walk_.run_packets : walk_.raw_packets);
    if (walk_.pixels + packet.count > row_end_) ++walk_.crossing_row_end;
    // A packet that reaches past the image is cut at its end.
    const std::uint64_t left = image_pixels_ - walk_.pixels;
    walk_.pixels += packet.count < left ? packet.count : left;
    // Where the row that the next packet starts in ends, in pixels: worked
    // out again only when a packet reaches it, not with a division a packet.
    if (walk_.pixels >= row_end_) row_end_ = (walk_.pixels / width_ + 1) * width_;
  }
  TargaPacketWalk& walk() { return walk_; }

 private:
  TargaPacketWalk walk_;
  std::uint64_t width_;
  std::uint64_t image_pixels_;
  std::uint64_t row_end_;
};

// Walks the packets from data[at, size) for an image of `width` x `height`
// pixels of pixel_bytes bytes (1 or more) until the image is covered or the
// data ends. Every read is bounded by `size`, and each packet takes at least
// one byte, so hostile input can neither read out of bounds nor make the
// walk take longer than its size.
TargaPacketWalk walk_packets(const std::uint8_t* data, std::size_t size, std::size_t at, std::uint64_t width,
                             std::uint64_t height, std::size_t pixel_bytes);

// The walk over a whole Targa file as `header`, read from the same bytes,
// lays it out: the pixel data starts after the header, the image ID and the
// colour map the header announces; each pixel takes ceil(pixel depth / 8)
// bytes. A file that is not run-length encoded, or whose image has no
// pixels, gives an empty walk.
TargaPacketWalk walk_targa_packets(const std::uint8_t* file, std::size_t size, const TargaHeader& header);

}  // namespace targa::detail
