// TargaImage: reads one Targa (.tga) file into memory.
//
// Four image types are understood: 1 (colour-mapped, uncompressed), 2 (true
// colour, uncompressed), 9 (colour-mapped, run-length encoded) and 10 (true
// colour, run-length encoded). Every outcome of a load is a TargaResult code;
// nothing throws and nothing is printed. This library knows nothing of the
// GL: the scene turns the decoded pixels into textures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <targa/detail/buffer.h>
#include <targa/detail/reason.h>
#include <targa/export.h>
#include <targa/header.h>

namespace targa {

namespace detail {
struct TargaPacketWalk;
}  // namespace detail

// Result codes of TargaImage::load and its steps. Powers of two, 1 is success.
// reason() says in a sentence which rule gave the code, with the figures.
enum class TargaResult : int {
  ok = 1,             // the image was loaded
  cannot_open = 2,    // the file cannot be opened or read, or no file data is held
  out_of_memory = 4,  // a buffer cannot be allocated, or the image is too large to hold
  bad_data = 8,       // the file contradicts itself or ends too soon
  unsupported = 64,   // a type, colour map or descriptor this loader does not read
};

// The enumerator's name, such as "bad_data", or "unknown" for another value.
TARGA_API const char* targa_result_name(TargaResult result);

class TargaImage {
 public:
  TargaImage() = default;
  TargaImage(const TargaImage&) = delete;
  TargaImage& operator=(const TargaImage&) = delete;

  // Loads file_name, replacing whatever the object held. Returns a
  // TargaResult value as an int.
  TARGA_API int load(const char* file_name);

  int width() const { return width_; }
  int height() const { return height_; }
  int bits_per_pixel() const { return bits_per_pixel_; }

  // Decoded pixels, image_size_ bytes, rows in file order. True-colour pixels
  // read red, green, blue (and alpha in the fourth byte of 32-bit pixels);
  // colour-mapped pixels are one-byte indices into palette(). Null before a
  // successful load; valid until the next load or destruction.
  const std::uint8_t* pixels() const { return pixels_ ? pixels_.get() + pixels_offset_ : nullptr; }

  // The colour map of a colour-mapped file: 256 entries of red, green, blue.
  const std::uint8_t* palette() const { return palette_.get(); }

  // Why the last load, or the last step called on its own, ended as it did:
  // one sentence naming the rule that decided and the figures from the file,
  // for instance "width is 0" or "the file cannot be opened: No such file or
  // directory". Empty after a success.
  const char* reason() const { return reason_.text(); }

  // The header fields of the file last read, by name, when it held at
  // least 18 bytes: also after a load that refused the file.
  bool has_header() const { return has_header_; }
  const TargaHeader& header() const { return header_; }

  // Reverses the order of the rows in place.
  TARGA_API void flip_vertical();

  // The steps of load, each returning a TargaResult value as an int. They
  // work on the file data that load has read. copy_raw_pixels,
  // decode_rle_pixels and load_palette need a header that parse_header
  // accepted: after a refused one they give its code again, with its
  // reason, and leave no pixels.
  TARGA_API int parse_header();
  TARGA_API int copy_raw_pixels();
  TARGA_API int decode_rle_pixels();
  TARGA_API int load_palette();
  TARGA_API void swap_red_blue();

 private:
  struct RleStream;
  int file_data_status();
  void decode_arrived(std::size_t arrived, const std::uint8_t* window, std::size_t window_start, RleStream& stream);
  bool stream_finished(const RleStream& stream) const;
  int stream_file(int fd, std::size_t size, RleStream& stream);
  int run_length_dispatch_check();
  int header_status();
  int parse_header_fields();
  int read_file(const char* file_name, RleStream* stream);
  int decode_rle(bool swap_red_blue);
  int decode_rle_for_load(bool colour_mapped, bool swap_red_blue);
  int rle_input_status();
  int rle_ended(std::uint64_t pixels_made);
  void release_room();
  bool can_decode_rle_in_place(const detail::TargaPacketWalk& walk) const;
  int decode_rle_in_place(bool swap_red_blue);
  static std::size_t in_place_room(const TargaHeader& header, std::size_t file_size);
  void adopt_file_data_as_pixels();
  const std::uint8_t* file_bytes() const { return file_data_.get() + file_offset_; }
  std::size_t pixel_offset() const;
  int bytes_per_pixel() const { return bits_per_pixel_ / 8; }

  std::int16_t width_ = 0;
  std::int16_t height_ = 0;
  std::int16_t bits_per_pixel_ = 0;  // the header's pixel-depth byte, 0 to 255
  std::uint32_t image_size_ = 0;     // bytes of decoded pixel data
  std::int8_t image_type_ = 0;
  detail::Buffer pixels_;                  // holds the pixels, from pixels_offset_ on
  std::size_t pixels_offset_ = 0;  // non-zero when the pixels stay where the file was read
  detail::Buffer palette_;
  detail::Buffer file_data_;  // the whole file, from its reading until a load succeeds (see RleStream)
  std::size_t file_size_ = 0;
  std::size_t file_offset_ = 0;  // where in file_data_ the file starts
  TargaHeader header_;
  bool has_header_ = false;
  // What parse_header last gave for the file data held: the steps that
  // decode refuse to run on a header that was refused or never read.
  int header_result_ = 0;
  detail::TargaReason reason_;
};

}  // namespace targa
