// The packet reader's rows a band at a time: the pixel data of a file, raw
// or run-length encoded, read once in file order as read_rows reads it, but
// handed on a few stored rows per call, with everything needed to go on
// kept between calls. A packet cut by a band's end goes on in the next
// band, from where it stopped; the memory held is fixed whatever the
// image's size: the input's piece buffer and, for run-length data, a
// staging buffer of a row or more and one packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/read.h"

#include "bytes/buffer.h"
#include "bytes/source.h"
#include "format/format.h"
#include "rows/rows.h"

namespace targa::detail::packets {

class BandReader {
 public:
  // Reads the pixel data of `format` from `input`, which starts at its
  // first byte.
  BandReader(const Format& format, PixelInput input);

  // Allocates the piece buffer and, for run-length data, the staging
  // buffer; false, with the refusal in `status`, where they cannot be had.
  bool start(ReadStatus& status);

  // Gives up to `rows` more stored rows to `writer`, numbered from 0 for
  // the first row of this band, and sets `given` to how many; 0 once every
  // row has been given. A refusal (data that ends too soon, a read error)
  // is written into `status`, and the rows given before it stay given.
  bool read(std::size_t rows, const RowWriter& writer, std::size_t& given, ReadStatus& status);

  // Stored rows given so far: the number (0 = the first in the file) of the
  // next one.
  std::size_t rows_done() const { return rows_done_; }

  // The input, whose bytes not yet taken (available() from data()) follow
  // what the rows so far were made of.
  const PixelInput& input() const { return input_; }

 private:
  bool read_raw(std::size_t rows, const RowWriter& writer, std::size_t& given, ReadStatus& status);
  bool read_run_length(std::size_t rows, const RowWriter& writer, std::size_t& given, ReadStatus& status);

  Format format_;
  PixelInput input_;
  std::size_t row_bytes_;  // a stored row's bytes
  std::size_t height_;
  std::size_t rows_done_ = 0;
  // Run-length data: decoded bytes of rows not yet given, from the front of
  // the staging buffer, which holds whole rows and one packet more.
  Buffer staging_;
  std::size_t capacity_ = 0;
  std::size_t staged_ = 0;
};

}  // namespace targa::detail::packets
