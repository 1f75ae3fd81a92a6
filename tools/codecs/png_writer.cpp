// PngWriter: a PNG through libspng and zlib, a row at a time, into a
// tools::OutputFile, so that the file is whole or absent and memory is a
// few rows whatever the picture's size.
//
// The settings are those with which the file comes out no larger than
// Pillow's default PNG (zlib level 6) of the same picture: libspng picks a
// filter for each row among all five by the smallest sum of the filtered
// bytes as signed values, as Pillow's encoder does, and zlib compresses at
// level 6 with Pillow's memory level of 9 and its default strategy.
#include <spng.h>

#include <cstring>

#include "output_file.h"
#include "picture.h"
#include "readers.h"

namespace tools {

struct PngWriter::State {
  spng_ctx* context = nullptr;
  OutputFile file;
  std::size_t row_size = 0;
  int height = 0;
  int rows_written = 0;
  bool started = false;
  bool failed = false;
  std::string reason;

  ~State() {
    if (context != nullptr) spng_ctx_free(context);
  }

  bool fail(const std::string& why) {
    if (!failed) {
      failed = true;
      reason = why;
      file.abandon(file.error_number());
    }
    return false;
  }
  // libspng's error, or the file's own when its writing failed.
  bool fail_spng(int code) {
    if (file.error_number() != 0) return fail(std::strerror(file.error_number()));
    if (!file.failure().empty()) return fail(file.failure());
    return fail(std::string("the PNG encoder failed: ") + spng_strerror(code));
  }

  static int write_stream(spng_ctx*, void* user, void* bytes, std::size_t length) {
    auto* state = static_cast<State*>(user);
    return state->file.write(static_cast<const std::uint8_t*>(bytes), length) ? 0 : SPNG_IO_ERROR;
  }
};

PngWriter::PngWriter() : state_(std::make_unique<State>()) {}
PngWriter::~PngWriter() = default;

const std::string& PngWriter::reason() const { return state_->reason; }

bool PngWriter::start(const std::string& path, int width, int height, targa_pixel_format format) {
  State& s = *state_;
  if (s.started) return s.fail("the PNG was started twice");
  s.started = true;
  std::uint8_t colour_type = 0;
  switch (format) {
    case TARGA_FORMAT_GREY: colour_type = SPNG_COLOR_TYPE_GRAYSCALE; break;
    case TARGA_FORMAT_GREY_ALPHA: colour_type = SPNG_COLOR_TYPE_GRAYSCALE_ALPHA; break;
    case TARGA_FORMAT_RGB: colour_type = SPNG_COLOR_TYPE_TRUECOLOR; break;
    case TARGA_FORMAT_RGBA: colour_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA; break;
    default: return s.fail("a PNG holds grey, grey and alpha, RGB or RGBA");
  }
  if (width <= 0 || height <= 0) return s.fail("a PNG has at least one pixel");
  if (!s.file.open(path)) {
    s.failed = true;
    s.reason = s.file.error_number() != 0 ? std::strerror(s.file.error_number()) : s.file.failure();
    return false;
  }
  s.context = spng_ctx_new(SPNG_CTX_ENCODER);
  if (s.context == nullptr) return s.fail("memory for the PNG encoder cannot be had");
  s.height = height;
  s.row_size = static_cast<std::size_t>(width) * static_cast<std::size_t>(codecs::channels_of(format));
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = colour_type;
  int code = spng_set_png_stream(s.context, State::write_stream, &s);
  if (code == 0) code = spng_set_ihdr(s.context, &ihdr);
  if (code == 0) code = spng_set_option(s.context, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  if (code == 0) code = spng_set_option(s.context, SPNG_IMG_COMPRESSION_LEVEL, 6);
  if (code == 0) code = spng_set_option(s.context, SPNG_IMG_MEM_LEVEL, 9);
  if (code == 0) code = spng_set_option(s.context, SPNG_IMG_COMPRESSION_STRATEGY, 0);  // Z_DEFAULT_STRATEGY
  if (code == 0) {
    code = spng_encode_image(s.context, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  }
  return code == 0 || s.fail_spng(code);
}

bool PngWriter::write_rows(const void* rows, std::size_t stride, int row_count) {
  State& s = *state_;
  if (s.failed) return false;
  if (!s.started) return s.fail("rows were given before the PNG was started");
  if (row_count > s.height - s.rows_written) return s.fail("more rows were given than the PNG has");
  const auto* row = static_cast<const std::uint8_t*>(rows);
  for (int i = 0; i < row_count; ++i, row += stride) {
    const int code = spng_encode_row(s.context, row, s.row_size);
    ++s.rows_written;
    // The last row comes back with SPNG_EOI, the file's end written.
    if (code != 0 && !(code == SPNG_EOI && s.rows_written == s.height)) return s.fail_spng(code);
  }
  return true;
}

bool PngWriter::finish() {
  State& s = *state_;
  if (s.failed) return false;
  if (s.rows_written != s.height) {
    return s.fail("the PNG was given " + std::to_string(s.rows_written) + " of its " + std::to_string(s.height) +
                  " rows");
  }
  if (!s.file.commit()) {
    s.failed = true;
    s.reason = s.file.error_number() != 0 ? std::strerror(s.file.error_number()) : s.file.failure();
    return false;
  }
  return true;
}

}  // namespace tools
