// TargaImage: reading, checking and decoding a Targa file held in memory.
//
// The whole file is read in one piece, its 18-byte header is checked (Targa
// has no magic number, so the header is the format check), and the pixels
// are copied or run-length decoded from the in-memory copy. Every read is
// bounded by the file data and every write by image_size_, whatever the file
// says; sizes are computed in 64 bits so that no product or sum can wrap.
#include "targa_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

namespace {

constexpr std::size_t header_size = 18;
constexpr std::size_t palette_size = 768;  // 256 entries of 3 bytes, blue, green, red
constexpr std::size_t max_packet_pixels = 128;

constexpr int code(TargaResult result) { return static_cast<int>(result); }

// Header fields are little-endian and read byte by byte, so neither host
// endianness nor struct padding can matter.
std::int16_t read_int16(const std::uint8_t* at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

}  // namespace

int TargaImage::load(const char* file_name) {
  pixels_.reset();
  palette_.reset();
  if (file_name == nullptr) return code(TargaResult::cannot_open);

  std::ifstream fIn(file_name, std::ios::binary);
  if (!fIn.is_open()) return code(TargaResult::cannot_open);
  // A directory opens, but the first read fails; without this check its
  // nonsensical end position would be taken for a file size.
  fIn.peek();
  if (fIn.bad()) return code(TargaResult::cannot_open);
  fIn.clear();
  fIn.seekg(0, std::ios::end);
  const std::streamoff end = fIn.tellg();
  if (!fIn || end < 0) return code(TargaResult::cannot_open);
  if (static_cast<std::uint64_t>(end) > std::numeric_limits<std::size_t>::max()) {
    return code(TargaResult::out_of_memory);
  }
  fIn.seekg(0, std::ios::beg);

  file_data_.reset();
  file_size_ = 0;
  file_data_ = allocate_buffer(static_cast<std::size_t>(end));
  if (!file_data_) return code(TargaResult::out_of_memory);
  file_size_ = static_cast<std::size_t>(end);
  if (!fIn.read(reinterpret_cast<char*>(file_data_.get()), static_cast<std::streamsize>(end))) {
    return code(TargaResult::cannot_open);
  }
  fIn.close();

  int result = parse_header();
  if (result != code(TargaResult::ok)) return result;

  // parse_header has made sure that the 18 header bytes are there.
  const std::uint64_t id_length = file_data_[0];
  const int colour_map_type = file_data_[1];
  const std::uint64_t raw_end = image_size_ + id_length + header_size;  // cannot wrap in 64 bits
  switch (image_type_) {
    case 1:  // colour-mapped, uncompressed
      if (raw_end + palette_size > file_size_) return code(TargaResult::bad_data);
      if (colour_map_type != 1) return code(TargaResult::bad_data);
      result = copy_raw_pixels();
      if (result == code(TargaResult::ok)) result = load_palette();
      break;
    case 2:  // true colour, uncompressed
      if (raw_end > file_size_) return code(TargaResult::bad_data);
      if (colour_map_type != 0) return code(TargaResult::bad_data);
      result = copy_raw_pixels();
      if (result == code(TargaResult::ok)) swap_red_blue();
      break;
    case 9:  // colour-mapped, run-length encoded
      if (colour_map_type != 1) return code(TargaResult::bad_data);
      result = decode_rle_pixels();
      if (result == code(TargaResult::ok)) result = load_palette();
      break;
    case 10:  // true colour, run-length encoded
      if (colour_map_type != 0) return code(TargaResult::bad_data);
      result = decode_rle_pixels();
      if (result == code(TargaResult::ok)) swap_red_blue();
      break;
    default:
      return code(TargaResult::unsupported);
  }
  if (result != code(TargaResult::ok)) return result;

  file_data_.reset();
  file_size_ = 0;
  return code(TargaResult::ok);
}

int TargaImage::parse_header() {
  const int held = file_data_status();
  if (held != code(TargaResult::ok)) return held;
  const std::uint8_t* header = file_data_.get();

  const int colour_map_type = header[1];
  if (colour_map_type > 1) return code(TargaResult::unsupported);

  image_type_ = static_cast<std::int8_t>(header[2]);
  if (image_type_ > 11) return code(TargaResult::unsupported);

  const std::int16_t ColMapStart = read_int16(header + 3);  // first colour-map entry
  const std::int16_t ColMapLen = read_int16(header + 5);    // number of colour-map entries
  const int colour_map_entry_bits = header[7];
  if (colour_map_type == 1 && (ColMapStart != 0 || ColMapLen != 256 || colour_map_entry_bits != 24)) {
    return code(TargaResult::unsupported);
  }

  // Bytes 8 to 11 are the origin, where a display would place the image; it
  // does not size the image, and its bottom-left or top-left meaning is not
  // looked at either: rows stay in file order.
  [[maybe_unused]] const std::int16_t x1 = read_int16(header + 8);   // x origin
  [[maybe_unused]] const std::int16_t y1 = read_int16(header + 10);  // y origin
  width_ = read_int16(header + 12);
  height_ = read_int16(header + 14);
  if (width_ < 1 || height_ < 1) return code(TargaResult::bad_data);

  bits_per_pixel_ = header[16];
  const int descriptor = header[17];
  if (descriptor > 32) return code(TargaResult::unsupported);

  // At most 32767 x 32767 x 31 bytes, which needs more than 32 bits. An
  // image whose byte size does not fit image_size_ cannot be held, so it is
  // refused as out_of_memory before anything is allocated.
  const std::uint64_t size = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_) *
                             static_cast<std::uint64_t>(bytes_per_pixel());
  if (size > std::numeric_limits<std::uint32_t>::max()) return code(TargaResult::out_of_memory);
  image_size_ = static_cast<std::uint32_t>(size);
  return code(TargaResult::ok);
}

int TargaImage::copy_raw_pixels() {
  const int held = file_data_status();
  if (held != code(TargaResult::ok)) return held;
  const std::size_t offset = pixel_offset();
  if (static_cast<std::uint64_t>(offset) + image_size_ > file_size_) return code(TargaResult::bad_data);

  pixels_.reset();
  pixels_ = allocate_buffer(image_size_);
  if (!pixels_) return code(TargaResult::out_of_memory);
  std::memcpy(pixels_.get(), file_data_.get() + offset, image_size_);
  return code(TargaResult::ok);
}

// Packets are 1 header byte, then one pixel (run: the top bit is set, the
// pixel repeats (h & 0x7F) + 1 times) or (h & 0x7F) + 1 pixels (raw). They
// run on across row ends, so the whole image is decoded as one stream.
int TargaImage::decode_rle_pixels() {
  const int held = file_data_status();
  if (held != code(TargaResult::ok)) return held;
  const std::size_t pixel_bytes = static_cast<std::size_t>(bytes_per_pixel());
  const std::size_t in_begin = pixel_offset();
  const std::size_t in_end = file_size_;
  const std::size_t out_end = image_size_;

  // A packet takes at least 1 + pixel_bytes bytes of input and yields at most
  // 128 pixels, so a file too short for its image is refused before a
  // buffer of the image's size is allocated for it.
  const std::uint64_t input = in_begin < in_end ? in_end - in_begin : 0;
  const std::uint64_t most_packets = (input + pixel_bytes) / (1 + pixel_bytes);
  if (most_packets * max_packet_pixels * pixel_bytes < out_end) return code(TargaResult::bad_data);

  pixels_.reset();
  pixels_ = allocate_buffer(out_end);
  if (!pixels_) return code(TargaResult::out_of_memory);

  const std::uint8_t* in = file_data_.get();
  std::uint8_t* out = pixels_.get();
  std::size_t in_pos = in_begin;
  std::size_t out_pos = 0;
  while (out_pos < out_end) {
    if (in_pos >= in_end) break;
    const unsigned packet = in[in_pos++];
    const std::size_t count = (packet & 0x7Fu) + 1;
    // A last packet that reaches past the image is cut at its end.
    const std::size_t bytes = std::min(count * pixel_bytes, out_end - out_pos);
    if (packet & 0x80u) {
      if (in_end - in_pos < pixel_bytes) break;
      const std::uint8_t* pixel = in + in_pos;
      std::uint8_t* run = out + out_pos;
      if (pixel_bytes == 1) {
        std::memset(run, pixel[0], bytes);
      } else {
        // The first pixel is written from the file, then what is written so
        // far is copied on after itself, doubling it each time: a few copies
        // a run instead of one per pixel.
        std::size_t done = std::min(pixel_bytes, bytes);
        std::memcpy(run, pixel, done);
        while (done < bytes) {
          const std::size_t more = std::min(done, bytes - done);
          std::memcpy(run + done, run, more);
          done += more;
        }
      }
      in_pos += pixel_bytes;
    } else {
      if (in_end - in_pos < bytes) break;
      std::memcpy(out + out_pos, in + in_pos, bytes);
      in_pos += std::min(count * pixel_bytes, in_end - in_pos);
    }
    out_pos += bytes;
  }
  if (out_pos < out_end) {
    // The data ended before the image was complete: no half-decoded picture
    // is left behind.
    pixels_.reset();
    return code(TargaResult::bad_data);
  }
  return code(TargaResult::ok);
}

int TargaImage::load_palette() {
  palette_.reset();
  const int held = file_data_status();
  if (held != code(TargaResult::ok)) return held;
  const std::size_t offset = header_size + file_data_[0];  // the colour map follows the image ID
  if (offset + palette_size > file_size_) return code(TargaResult::bad_data);

  palette_ = allocate_buffer(palette_size);
  if (!palette_) return code(TargaResult::out_of_memory);
  std::memcpy(palette_.get(), file_data_.get() + offset, palette_size);
  for (std::size_t entry = 0; entry < palette_size; entry += 3) std::swap(palette_[entry], palette_[entry + 2]);
  return code(TargaResult::ok);
}

// Targa stores true-colour pixels as blue, green, red (, alpha). Pixels of
// fewer than 24 bits have no third byte and are left as they are.
void TargaImage::swap_red_blue() {
  const std::size_t pixel_bytes = static_cast<std::size_t>(bytes_per_pixel());
  if (!pixels_ || pixel_bytes < 3) return;
  std::uint8_t* pixel = pixels_.get();
  const std::uint8_t* end = pixel + image_size_ / pixel_bytes * pixel_bytes;
  for (; pixel != end; pixel += pixel_bytes) std::swap(pixel[0], pixel[2]);
}

void TargaImage::flip_vertical() {
  if (!pixels_ || width_ < 1 || height_ < 2) return;
  const std::size_t row = static_cast<std::size_t>(width_) * static_cast<std::size_t>(bytes_per_pixel());
  const std::size_t rows = static_cast<std::size_t>(height_);
  if (row == 0 || row * rows > image_size_) return;

  std::uint8_t* first = pixels_.get();
  std::uint8_t* last = first + (rows - 1) * row;
  while (first < last) {
    std::swap_ranges(first, first + row, last);
    first += row;
    last -= row;
  }
}

// The steps may also be called on their own, so each one makes sure that a
// whole header is held before it reads any of it.
int TargaImage::file_data_status() const {
  if (!file_data_) return code(TargaResult::cannot_open);
  if (file_size_ < header_size) return code(TargaResult::bad_data);
  return code(TargaResult::ok);
}

// The pixel data follows the header, the image ID and, when present, the
// colour map. Only called once file_data_status() has passed.
std::size_t TargaImage::pixel_offset() const {
  const std::size_t id_length = file_data_[0];
  const bool has_colour_map = file_data_[1] == 1;
  return header_size + id_length + (has_colour_map ? palette_size : 0);
}
