// PNM, a row at a time as the file stores them: the binary forms P4
// (bitmap: a set bit is black), P5 (grey) and P6 (RGB), and the plain
// (text) ones P1, P2 and P3, read as Pillow reads them (numbers between
// whitespace and comments; a bitmap's 0s and 1s need none between them).
// Samples of a maxval other than 255 are scaled to 255 as Pillow scales
// them (the nearest, a tie to the even value, in double arithmetic); 16-bit
// ones (maxval 65535) are rounded as every 16-bit sample is. PAM (P7) is
// refused by name.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "readers.h"

namespace tools {
namespace codecs {

namespace {

class PnmReader : public PictureReader {
 public:
  explicit PnmReader(Input& input) : input_(input) {}
  bool open(std::uint64_t max_pixels, std::string& why);
  int read_rows(void* rows, std::size_t stride, int max_rows) override;

 private:
  // The next byte, or -1 at the input's end (or on a read error).
  int next_byte();
  int next_token_byte();
  // A number after whitespace and comments; false when there is none.
  // Takes the one whitespace byte after it, which a header's last number
  // must have (`at_end_too`: or the input's end).
  bool number(std::uint64_t& value, bool at_end_too = false);
  // A plain bitmap's next 0 or 1, after whitespace and comments.
  bool bit(int& value);
  // A plain file's next sample, at most the maxval.
  bool plain_sample(std::uint32_t& value);
  bool fill(std::uint8_t* to, std::size_t size);
  std::uint8_t scaled(std::uint32_t sample) const;

  Input& input_;
  std::uint8_t buffer_[64 * 1024];
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  int read_error_ = 0;
  char form_ = 0;  // '1' to '6'
  bool plain_ = false;  // P1 to P3: samples written as text
  std::uint32_t maxval_ = 1;
  int next_ = 0;
  std::vector<std::uint8_t> row_;  // a row as the file stores it
};

int PnmReader::next_byte() {
  if (at_ == end_) {
    const long long n = input_.read(buffer_, sizeof buffer_);
    if (n < 0) read_error_ = static_cast<int>(-n);
    if (n <= 0) return -1;
    at_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  return buffer_[at_++];
}

bool PnmReader::fill(std::uint8_t* to, std::size_t size) {
  while (size > 0) {
    if (at_ == end_ && next_byte() >= 0) --at_;  // refilled: the byte is taken below
    if (at_ == end_) return false;
    const std::size_t step = std::min(size, end_ - at_);
    std::memcpy(to, buffer_ + at_, step);
    at_ += step;
    to += step;
    size -= step;
  }
  return true;
}

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next byte that is neither whitespace nor in a comment, or -1.
int PnmReader::next_token_byte() {
  int c = next_byte();
  for (;;) {
    if (c == '#') {
      while (c >= 0 && c != '\n' && c != '\r') c = next_byte();
    } else if (is_space(c)) {
      c = next_byte();
    } else {
      return c;
    }
  }
}

bool PnmReader::bit(int& value) {
  const int c = next_token_byte();
  value = c - '0';
  return c == '0' || c == '1';
}

bool PnmReader::plain_sample(std::uint32_t& value) {
  std::uint64_t number_read = 0;
  if (!number(number_read, true) || number_read > maxval_) return false;
  value = static_cast<std::uint32_t>(number_read);
  return true;
}

bool PnmReader::number(std::uint64_t& value, bool at_end_too) {
  int c = next_token_byte();
  if (c < '0' || c > '9') return false;
  value = 0;
  int digits = 0;
  for (; c >= '0' && c <= '9'; c = next_byte()) {
    if (++digits > 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return is_space(c) || (at_end_too && c < 0 && read_error_ == 0);  // one whitespace byte ends a number
}

bool PnmReader::open(std::uint64_t max_pixels, std::string& why) {
  const int p = next_byte();
  form_ = static_cast<char>(next_byte());
  if (p != 'P' || form_ < '1' || form_ > '7') {
    why = "cannot be read as a PNM image: its signature is not P1 to P7";
    return false;
  }
  if (form_ == '7') {
    why = "cannot be read: PAM (P7) images are not read";
    return false;
  }
  plain_ = form_ <= '3';
  const bool bitmap = form_ == '1' || form_ == '4';
  const bool colour = form_ == '3' || form_ == '6';
  std::uint64_t width = 0, height = 0, maxval = 1;
  // The signature is followed by whitespace, which number() skips.
  const bool header = number(width) && number(height) && (bitmap || number(maxval));
  if (!header) {
    why = read_error_ != 0 ? std::string("cannot be read: ") + std::strerror(read_error_)
                           : "cannot be read as a PNM image: its header is not whole";
    return false;
  }
  if (maxval < 1 || maxval > 65535) {
    why = "cannot be read as a PNM image: its maxval of " + std::to_string(maxval) + " is not from 1 to 65535";
    return false;
  }
  if (width > 0x7fffffff || height > 0x7fffffff) {
    why = std::to_string(width) + " x " + std::to_string(height) + " is larger than can be converted";
    return false;
  }
  if (!size_allowed(width, height, max_pixels, why)) return false;
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  maxval_ = static_cast<std::uint32_t>(maxval);
  format_ = colour ? TARGA_FORMAT_RGB : TARGA_FORMAT_GREY;
  const std::size_t sample = maxval_ > 255 ? 2 : 1;
  const std::size_t row = plain_ ? 0 : form_ == '4' ? (width + 7) / 8 : width * sample * (colour ? 3 : 1);
  try {
    row_.resize(row);
  } catch (const std::bad_alloc&) {
    why = "cannot be read: memory for its rows cannot be had";
    return false;
  }
  return true;
}

std::uint8_t PnmReader::scaled(std::uint32_t sample) const {
  if (maxval_ == 255) return static_cast<std::uint8_t>(sample);
  if (maxval_ == 65535) return eight_bits(sample);
  const double value = std::nearbyint(static_cast<double>(sample) / maxval_ * 255.0);
  return static_cast<std::uint8_t>(std::min(value, 255.0));
}

int PnmReader::read_rows(void* rows, std::size_t stride, int max_rows) {
  int count = 0;
  const std::size_t width = static_cast<std::size_t>(width_);
  const std::size_t samples = width * static_cast<std::size_t>(channels_of(format_));
  while (count < max_rows && next_ < height_) {
    std::uint8_t* to = static_cast<std::uint8_t*>(rows) + stride * static_cast<std::size_t>(count);
    if (plain_) {
      for (std::size_t i = 0; i < samples; ++i) {
        std::uint32_t sample = 0;
        int set = 0;
        const bool read = form_ == '1' ? bit(set) : plain_sample(sample);
        if (!read) {
          reason_ = read_error_ != 0 ? std::string("cannot be read: ") + std::strerror(read_error_)
                                     : "cannot be read as a PNM image: its sample " + std::to_string(i + 1) +
                                           " of row " + std::to_string(next_ + 1) +
                                           " is missing, is not a number, or is past its maxval";
          return -1;
        }
        to[i] = form_ == '1' ? (set != 0 ? 0 : 255) : scaled(sample);
      }
      ++count;
      ++next_;
      continue;
    }
    if (!fill(row_.data(), row_.size())) {
      reason_ = read_error_ != 0 ? std::string("cannot be read: ") + std::strerror(read_error_)
                                 : "cannot be read as a PNM image: it ends before its last row";
      return -1;
    }
    if (form_ == '4') {
      for (std::size_t x = 0; x < width; ++x) to[x] = (row_[x / 8] >> (7 - x % 8) & 1) != 0 ? 0 : 255;
    } else if (maxval_ > 255) {
      for (std::size_t i = 0; i < row_.size() / 2; ++i) {
        to[i] = scaled(std::min<std::uint32_t>(maxval_, std::uint32_t{row_[2 * i]} << 8 | row_[2 * i + 1]));
      }
    } else {
      for (std::size_t i = 0; i < row_.size(); ++i) to[i] = scaled(std::min<std::uint32_t>(maxval_, row_[i]));
    }
    ++count;
    ++next_;
  }
  return count;
}

}  // namespace

std::unique_ptr<PictureReader> open_pnm(Input& input, std::uint64_t max_pixels, std::string& why) {
  auto reader = std::make_unique<PnmReader>(input);
  if (!reader->open(max_pixels, why)) return nullptr;
  return reader;
}

}  // namespace codecs
}  // namespace tools
