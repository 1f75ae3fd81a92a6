// The pictures of other formats that tgaconvert reads and the PNG it writes,
// both a band of rows at a time, so that a format that is stored top row
// first goes from file to file without the whole picture in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <targa/pixels.h>  // targa_pixel_format

#include "input.h"
#include "signature.h"

namespace tools {

// A picture of another format, read a band of rows at a time, top row first.
class PictureReader {
 public:
  virtual ~PictureReader() = default;
  int width() const { return width_; }
  int height() const { return height_; }
  // The rows' format: TARGA_FORMAT_GREY, _GREY_ALPHA, _RGB or _RGBA (straight alpha), 8 bits a sample.
  targa_pixel_format format() const { return format_; }
  // Writes up to max_rows next rows, top first, at `stride`; returns the count written (0 once all are out), -1 on
  // failure (reason()).
  virtual int read_rows(void* rows, std::size_t stride, int max_rows) = 0;
  const std::string& reason() const { return reason_; }

 protected:
  int width_ = 0, height_ = 0;
  targa_pixel_format format_ = TARGA_FORMAT_RGBA;
  std::string reason_;
};

// Opens a PNG, JPEG, BMP, GIF, PNM or PSD input whose kind the signature gave; the size is checked against max_pixels
// before any pixel is decoded. Null with `why` set (a sentence) when it cannot be read.
std::unique_ptr<PictureReader> open_picture(Input& input, FileKind kind, std::uint64_t max_pixels, std::string& why);

// A PNG written a band of rows at a time, top row first, through tools::OutputFile (whole or not at all).
class PngWriter {
 public:
  PngWriter();
  ~PngWriter();
  bool start(const std::string& path, int width, int height, targa_pixel_format format);  // GREY, GREY_ALPHA, RGB, RGBA
  bool write_rows(const void* rows, std::size_t stride, int row_count);
  bool finish();  // the file is whole and in place only after this
  const std::string& reason() const;  // after a failure

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tools
