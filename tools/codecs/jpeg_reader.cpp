// JPEGs through libjpeg-turbo's libjpeg interface, a band of scan lines at
// a time, with libjpeg's default decoding (the accurate integer transform,
// smooth upsampling), as Pillow asks the same library for it, so that the
// pixels are those Pillow reads. Grey stays grey; YCbCr and RGB are RGB;
// CMYK (and YCCK) is turned into RGB as Pillow does, taking the file's
// samples as Adobe's inverted ones.
//
// Two guards beyond libjpeg's own. A file must reach its end-of-image
// marker: libjpeg fills whatever is missing with zeros and only warns, so
// that a header with no coded data after it would "decode" as a flat
// picture. And a progressive file may have at most max_scans scans: each
// scan, even an empty one, is a pass over all of the picture's
// coefficients, and a small file of many empty scans would keep the reader
// busy for minutes.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>

#include "readers.h"

namespace tools {
namespace codecs {

namespace {

// libjpeg's own progressive scripts write 10 scans for colour and 6 for
// grey; this leaves room for any sensible encoder's.
constexpr int max_scans = 64;

// Beside the coded data, what the markers around it may take in all.
constexpr std::uint64_t around_the_data = std::uint64_t{64} << 20;

struct Source {
  jpeg_source_mgr manager{};  // first, so that libjpeg's pointer to it is one to this; empty until filled
  Input* input = nullptr;
  std::uint64_t taken = 0;
  std::uint64_t limit = around_the_data;
  bool ended_early = false;
  bool past_limit = false;
  int read_error = 0;
  JOCTET buffer[64 * 1024];
  static const JOCTET end_of_image[2];
};

const JOCTET Source::end_of_image[2] = {0xFF, JPEG_EOI};

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

// At the input's end (or past the bound, or on a read error) libjpeg is
// given an end-of-image marker, as its own sources do, and the source
// remembers that the file did not reach one itself.
boolean fill_input_buffer(j_decompress_ptr decompress) {
  auto* source = reinterpret_cast<Source*>(decompress->src);
  long long n = 0;
  if (source->taken >= source->limit) {
    source->past_limit = true;
  } else {
    const std::uint64_t room = std::min<std::uint64_t>(sizeof source->buffer, source->limit - source->taken);
    n = source->input->read(source->buffer, static_cast<std::size_t>(room));
    if (n < 0) source->read_error = static_cast<int>(-n);
  }
  if (n <= 0) {
    source->ended_early = true;
    source->manager.next_input_byte = Source::end_of_image;
    source->manager.bytes_in_buffer = 2;
    return TRUE;
  }
  source->taken += static_cast<std::uint64_t>(n);
  source->manager.next_input_byte = source->buffer;
  source->manager.bytes_in_buffer = static_cast<std::size_t>(n);
  return TRUE;
}

void skip_input_data(j_decompress_ptr decompress, long count) {
  auto* source = reinterpret_cast<Source*>(decompress->src);
  while (count > 0) {
    if (source->manager.bytes_in_buffer == 0) fill_input_buffer(decompress);
    const std::size_t step = std::min(source->manager.bytes_in_buffer, static_cast<std::size_t>(count));
    source->manager.next_input_byte += step;
    source->manager.bytes_in_buffer -= step;
    count -= static_cast<long>(step);
    if (source->ended_early) return;
  }
}

struct ErrorManager {
  jpeg_error_mgr manager{};  // first, as for the source
  std::jmp_buf jump;
  bool too_many_scans = false;
  char message[JMSG_LENGTH_MAX] = {};
};

void error_exit(j_common_ptr common) {
  auto* errors = reinterpret_cast<ErrorManager*>(common->err);
  if (!errors->too_many_scans) (*common->err->format_message)(common, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings (a corrupt segment that libjpeg reads past) are not printed:
// Pillow takes such files too.
void emit_message(j_common_ptr, int) {}

void watch_scans(j_common_ptr common) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(common);
  if (decompress->input_scan_number > max_scans) {
    reinterpret_cast<ErrorManager*>(common->err)->too_many_scans = true;
    error_exit(common);
  }
}

// Pillow's CMYK to RGB: each colour scaled by what the black leaves, of
// inverted samples (Adobe's), rounded as its MULDIV255 does.
std::uint8_t muldiv255(int a, int b) {
  const int t = a * b + 128;
  return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

class JpegReader : public PictureReader {
 public:
  explicit JpegReader(Input& input) {
    source_.input = &input;
    std::memset(&decompress_, 0, sizeof decompress_);
  }
  ~JpegReader() override {
    if (created_) jpeg_destroy_decompress(&decompress_);
  }

  bool open(std::uint64_t max_pixels, std::string& why);
  int read_rows(void* rows, std::size_t stride, int max_rows) override;

 private:
  // The calls into libjpeg, each with its own return point for libjpeg's
  // errors; no object with a destructor lives in their frames.
  bool read_header();
  bool start();
  int read_lines(std::uint8_t* rows, std::size_t stride, int max_rows);
  bool finish();
  std::string failure() const;

  jpeg_decompress_struct decompress_;
  ErrorManager errors_;
  Source source_;
  jpeg_progress_mgr progress_{};
  bool created_ = false;
  bool cmyk_ = false;
  bool finished_ = false;
  std::vector<std::uint8_t> cmyk_row_;
};

std::string JpegReader::failure() const {
  if (errors_.too_many_scans) {
    return "cannot be read as a JPEG image: it has more than the " + std::to_string(max_scans) +
           " scans that a progressive picture is read with";
  }
  if (source_.read_error != 0) return std::string("cannot be read: ") + std::strerror(source_.read_error);
  if (source_.past_limit) {
    return "it goes on past the " + std::to_string(source_.limit) + " bytes that a JPEG of " +
           std::to_string(width_) + " x " + std::to_string(height_) + " pixels can hold";
  }
  if (source_.ended_early) return "cannot be read as a JPEG image: it ends before its end-of-image marker";
  return std::string("cannot be read as a JPEG image: ") + errors_.message;
}

bool JpegReader::read_header() {
  decompress_.err = jpeg_std_error(&errors_.manager);
  errors_.manager.error_exit = error_exit;
  errors_.manager.emit_message = emit_message;
  if (setjmp(errors_.jump) != 0) return false;
  jpeg_create_decompress(&decompress_);
  created_ = true;
  source_.manager.init_source = init_source;
  source_.manager.fill_input_buffer = fill_input_buffer;
  source_.manager.skip_input_data = skip_input_data;
  source_.manager.resync_to_restart = jpeg_resync_to_restart;
  source_.manager.term_source = term_source;
  decompress_.src = &source_.manager;
  progress_.progress_monitor = watch_scans;
  decompress_.progress = &progress_;
  jpeg_read_header(&decompress_, TRUE);
  return true;
}

bool JpegReader::start() {
  if (setjmp(errors_.jump) != 0) return false;
  jpeg_start_decompress(&decompress_);
  return true;
}

int JpegReader::read_lines(std::uint8_t* rows, std::size_t stride, int max_rows) {
  if (setjmp(errors_.jump) != 0) return -1;
  int count = 0;
  while (count < max_rows && decompress_.output_scanline < decompress_.output_height) {
    JSAMPROW row = cmyk_ ? cmyk_row_.data() : rows + stride * static_cast<std::size_t>(count);
    if (jpeg_read_scanlines(&decompress_, &row, 1) != 1) return -1;
    if (cmyk_) {
      std::uint8_t* to = rows + stride * static_cast<std::size_t>(count);
      for (std::size_t x = 0; x < decompress_.output_width; ++x) {
        const std::uint8_t* s = cmyk_row_.data() + 4 * x;
        const int left = s[3];  // 255 less the black, the sample being inverted
        for (std::size_t c = 0; c < 3; ++c) {
          to[3 * x + c] = static_cast<std::uint8_t>(left - muldiv255(255 - s[c], left));
        }
      }
    }
    ++count;
  }
  return count;
}

bool JpegReader::finish() {
  if (setjmp(errors_.jump) != 0) return false;
  jpeg_finish_decompress(&decompress_);
  return true;
}

bool JpegReader::open(std::uint64_t max_pixels, std::string& why) {
  if (!read_header()) {
    why = failure();
    return false;
  }
  width_ = static_cast<int>(decompress_.image_width);
  height_ = static_cast<int>(decompress_.image_height);
  if (!size_allowed(decompress_.image_width, decompress_.image_height, max_pixels, why)) return false;
  const std::uint64_t components = static_cast<std::uint64_t>(decompress_.num_components);
  // Coded data of at most 16 bytes a sample, which no encoder comes near.
  source_.limit = around_the_data + 16 * components * decompress_.image_width * decompress_.image_height;
  switch (decompress_.jpeg_color_space) {
    case JCS_GRAYSCALE:
      decompress_.out_color_space = JCS_GRAYSCALE;
      format_ = TARGA_FORMAT_GREY;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      decompress_.out_color_space = JCS_CMYK;
      format_ = TARGA_FORMAT_RGB;
      cmyk_ = true;
      break;
    default:
      decompress_.out_color_space = JCS_RGB;
      format_ = TARGA_FORMAT_RGB;
      break;
  }
  try {
    if (cmyk_) cmyk_row_.resize(std::size_t{4} * decompress_.image_width);
  } catch (const std::bad_alloc&) {
    why = "cannot be read: memory for its rows cannot be had";
    return false;
  }
  if (!start()) {
    why = failure();
    return false;
  }
  return true;
}

int JpegReader::read_rows(void* rows, std::size_t stride, int max_rows) {
  int count = read_lines(static_cast<std::uint8_t*>(rows), stride, max_rows);
  // With the last row: the rest of the file, to its end-of-image marker.
  if (count >= 0 && !finished_ && decompress_.output_scanline >= decompress_.output_height) {
    finished_ = true;
    if (!finish()) count = -1;
  }
  // The source ran dry (or past its bound) before the file's own marker:
  // the rows that libjpeg made up from nothing are not the picture.
  if (count < 0 || source_.ended_early) {
    reason_ = failure();
    return -1;
  }
  return count;
}

}  // namespace

std::unique_ptr<PictureReader> open_jpeg(Input& input, std::uint64_t max_pixels, std::string& why) {
  auto reader = std::make_unique<JpegReader>(input);
  if (!reader->open(max_pixels, why)) return nullptr;
  return reader;
}

}  // namespace codecs
}  // namespace tools
