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

#include <targa/export.h>
#include <targa/header.h>

namespace targa {

// Result codes of TargaImage::load and its steps. Powers of two, 1 is success.
// reason() says in a sentence which rule gave the code, with the figures.
enum class [[nodiscard]] TargaResult : int {
  ok = 1,             // the image was loaded
  cannot_open = 2,    // the file cannot be opened or read, or no file data is held
  out_of_memory = 4,  // a buffer cannot be allocated, or the image is too large to hold
  bad_data = 8,       // the file contradicts itself or ends too soon
  unsupported = 64,   // a type, colour map or descriptor this loader does not read
};

// The enumerator's name, such as "bad_data", or "unknown" for another value.
TARGA_API const char* result_name(TargaResult result);

// The 2.x spelling of result_name.
inline const char* targa_result_name(TargaResult result) { return result_name(result); }

// The demo's loader. Its state lives inside the library, so that it can
// change without breaking a program built against this header; an object
// holds one pointer, and a new or moved-from object holds nothing at all.
class TargaImage {
 public:
  TargaImage() noexcept = default;
  TARGA_API ~TargaImage();
  TARGA_API TargaImage(TargaImage&& other) noexcept;
  TARGA_API TargaImage& operator=(TargaImage&& other) noexcept;
  TargaImage(const TargaImage&) = delete;
  TargaImage& operator=(const TargaImage&) = delete;

  // Loads file_name, replacing whatever the object held. Returns a
  // TargaResult value as an int. A regular file is read from its start to
  // the size it had when opened; a pipe, a FIFO or /dev/stdin is read to its
  // end, or as far as the image its header announces can need.
  [[nodiscard]] TARGA_API int load(const char* file_name);
  // Loads a file's bytes from memory, as load(file_name) would load a file
  // that held them: the same codes, reasons and pixels.
  [[nodiscard]] TARGA_API int load(const std::uint8_t* data, std::size_t size);

  TARGA_API int width() const;
  TARGA_API int height() const;
  TARGA_API int bits_per_pixel() const;

  // Decoded pixels, image_size_ bytes, rows in file order. True-colour pixels
  // read red, green, blue (and alpha in the fourth byte of 32-bit pixels);
  // colour-mapped pixels are one-byte indices into palette(). Null before a
  // successful load and after a failed one; valid until the next load or
  // destruction.
  TARGA_API const std::uint8_t* pixels() const;

  // The colour map of a colour-mapped file: 256 entries of red, green, blue.
  TARGA_API const std::uint8_t* palette() const;

  // Why the last load, or the last step called on its own, ended as it did:
  // one sentence naming the rule that decided and the figures from the file,
  // for instance "width is 0" or "the file cannot be opened: No such file or
  // directory". Empty after a success.
  TARGA_API const char* reason() const;

  // The header fields of the file last read, by name, when it held at
  // least 18 bytes: also after a load that refused the file.
  TARGA_API bool has_header() const;
  TARGA_API const TargaHeader& header() const;

  // Reverses the order of the rows in place.
  TARGA_API void flip_vertical();

  // The steps of load, each returning a TargaResult value as an int. They
  // work on the file data that load has read. copy_raw_pixels,
  // decode_rle_pixels and load_palette need a header that parse_header
  // accepted: after a refused one they give its code again, with its
  // reason, and leave no pixels.
  [[nodiscard]] TARGA_API int parse_header();
  [[nodiscard]] TARGA_API int copy_raw_pixels();
  [[nodiscard]] TARGA_API int decode_rle_pixels();
  [[nodiscard]] TARGA_API int load_palette();
  TARGA_API void swap_red_blue();

 // The object's state, inside the library.
  struct State;

 private:
  State* state();
  State* state_ = nullptr;
};

}  // namespace targa
