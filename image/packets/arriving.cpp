/*
 * Carries a position from one call to the next, so that each new piece of the file is swapped in
 * place or decoded exactly once.
 */
#include "packets/arriving.h"

#include <algorithm>

#include "kernels.h"

namespace targa::detail::packets {

void Arriving::swap_red_blue(std::size_t from, std::size_t end, std::size_t pixel_bytes) {
  work_ = Work::swap;
  done_ = from;
  end_ = end;
  pixel_bytes_ = pixel_bytes;
}

void Arriving::decode(std::size_t from, std::uint8_t* out, std::size_t out_size, std::size_t pixel_bytes,
                      bool swap) {
  work_ = Work::decode;
  done_ = from;
  out_ = out;
  out_size_ = out_size;
  out_pos_ = 0;
  pixel_bytes_ = pixel_bytes;
  swap_ = swap;
}

void Arriving::arrived(std::uint8_t* file, std::size_t in) {
  const Kernels& kernels = best_kernels();
  if (work_ == Work::swap) {
    // The whole pixels that have arrived, up to the pixel data's end.
    const std::size_t end = std::min(in, end_);
    // Until the pixel data begins to arrive, end lies below done_ and the unsigned subtraction
    // would wrap.
    if (end > done_) {
      // A pixel cut by the piece's end waits: from 18 to 100 at 3 bytes, 27 pixels are swapped and
      // done_ becomes 99.
      const std::size_t count = (end - done_) / pixel_bytes_;
      kernels.pixels.swap_red_blue(file + done_, count, pixel_bytes_);
      done_ += count * pixel_bytes_;
    }
  } else if (work_ == Work::decode && out_pos_ < out_size_ && in > done_) {
    const RleProgress made =
        kernels.decode_rle(file, done_, in, out_ + out_pos_, out_size_ - out_pos_, pixel_bytes_, swap_, true);
    // in_pos counts from the file's start and replaces done_, while out_pos counts from the
    // pointer passed in and is added.
    done_ = made.in_pos;
    out_pos_ += made.out_pos;
  }
}

}  // namespace targa::detail::packets
