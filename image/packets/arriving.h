// Work on a file's pixel data as its pieces arrive.
//
// A file that is read a piece at a time into the buffer that will hold it
// whole can have each piece worked on as it arrives, while it is still in
// the cache, instead of in a second pass over the whole file: stored
// true-colour pixels have red and blue exchanged where they lie, or
// run-length packets are decoded into the image's own buffer. A packet cut
// by a piece's end waits for the next piece.
#pragma once

#include <cstddef>
#include <cstdint>

namespace targa::detail::packets {

class Arriving {
 public:
  // Exchange red and blue in the stored pixels of file[from, end).
  void swap_red_blue(std::size_t from, std::size_t end, std::size_t pixel_bytes);
  // Decode the packets from file[from] on into out[0, out_size), red and
  // blue exchanged on the way with `swap`; the last packet is cut at the
  // output's end.
  void decode(std::size_t from, std::uint8_t* out, std::size_t out_size, std::size_t pixel_bytes, bool swap);

  // The file's first `in` bytes are in `file`: works on what is new.
  void arrived(std::uint8_t* file, std::size_t in);

  bool swapping() const { return work_ == Work::swap; }
  bool decoding() const { return work_ == Work::decode; }
  // For decoding: the image bytes made so far, and whether they are all.
  std::size_t made() const { return out_pos_; }
  bool complete() const { return out_pos_ >= out_size_; }

 private:
  enum class Work { none, swap, decode };
  Work work_ = Work::none;
  std::size_t done_ = 0;  // swapping: file bytes exchanged up to; decoding: input used up to
  std::size_t end_ = 0;   // swapping: the pixel data's end
  std::size_t pixel_bytes_ = 0;
  std::uint8_t* out_ = nullptr;
  std::size_t out_size_ = 0;
  std::size_t out_pos_ = 0;
  bool swap_ = false;
};

}  // namespace targa::detail::packets
