// TargaImage: the demo's loader, which reads one Targa (.tga) file into
// memory as the demo's scene takes it.
//
// Four image types are understood: 1 (colour-mapped, uncompressed), 2 (true
// colour, uncompressed), 9 (colour-mapped, run-length encoded) and 10 (true
// colour, run-length encoded). Every outcome of a load is a TargaResult code;
// nothing throws and nothing is printed. It knows nothing of the GL: the
// scene turns the decoded pixels into textures.
//
// TargaImage is a profile over the library's public decoder (<targa/
// decoder.h>), with stricter rules of its own, and lives in a static library
// of its own, targa::loader, beside the shared library's interface rather
// than in it: none of its functions is exported by libtarga_image.
#pragma once

#include <cstddef>
#include <cstdint>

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
const char* result_name(TargaResult result);

// The demo's loader. Its state lives in the loader's source, so that it can
// change without touching this header; an object holds one pointer, and a
// new or moved-from object holds nothing at all.
class TargaImage {
 public:
  TargaImage() noexcept = default;
  ~TargaImage();
  TargaImage(TargaImage&& other) noexcept;
  TargaImage& operator=(TargaImage&& other) noexcept;
  TargaImage(const TargaImage&) = delete;
  TargaImage& operator=(const TargaImage&) = delete;

  // Loads file_name. Returns a TargaResult value as an int. A regular file
  // is read no further than its size when opened, and no further than the
  // image its header announces can need: a header this loader refuses
  // stops the reading there. A pipe, a FIFO or /dev/stdin is read to its
  // end, or as far as the image its header announces can need. What the
  // object held before is replaced once the load is over: its pixels and
  // colour map stay valid until then.
  [[nodiscard]] int load(const char* file_name);
  // Loads a file's bytes from memory, as load(file_name) would load a file
  // that held them: the same codes, reasons and pixels. `data` may lie in
  // this object's own pixels() or palette(): they are given up only once
  // the load is over.
  [[nodiscard]] int load(const std::uint8_t* data, std::size_t size);

  int width() const;
  int height() const;
  int bits_per_pixel() const;

  // Decoded pixels, width * height * (bits_per_pixel / 8) bytes, in the
  // order the file stores them: rows never turned over, whatever the origin
  // bits say. The depth is any the header holds, 0 to 255, and each pixel
  // is its bits_per_pixel / 8 bytes (rounded down) as the file stores them,
  // run-length packets expanded. True-colour pixels of three bytes or more
  // have their first and third byte exchanged, so that 24- and 32-bit ones
  // read red, green, blue (and alpha in the fourth byte, as stored); those
  // of fewer (16 bits, say) are left as stored. Colour-mapped pixels are
  // indices into palette(), one byte each in the usual 8-bit files. Null
  // before a successful load and after a failed one; valid until the next
  // load or destruction.
  const std::uint8_t* pixels() const;

  // The colour map of a colour-mapped file: 256 entries of red, green, blue.
  const std::uint8_t* palette() const;

  // Why the last load, or the last step called on its own, ended as it did:
  // one sentence naming the rule that decided and the figures from the file,
  // for instance "width is 0" or "the file cannot be opened: No such file or
  // directory". Empty after a success.
  const char* reason() const;

  // The header fields of the file last read, by name, when it held at
  // least 18 bytes: also after a load that refused the file.
  bool has_header() const;
  const TargaHeader& header() const;

  // Reverses the order of the rows in place.
  void flip_vertical();

  // The steps of load, each returning a TargaResult value as an int. They
  // work on the file that a failed load leaves open (a successful one
  // closes it). copy_raw_pixels, decode_rle_pixels and load_palette need a
  // header that parse_header accepted: after a refused one they give its
  // code again, with its reason, and leave no pixels. After a load that a
  // read error ended, every step gives that error again: none works on the
  // part that was read.
  [[nodiscard]] int parse_header();
  [[nodiscard]] int copy_raw_pixels();
  [[nodiscard]] int decode_rle_pixels();
  [[nodiscard]] int load_palette();
  void swap_red_blue();

  // The object's state, in the loader's source.
  struct State;

 private:
  State* state();
  State* state_ = nullptr;
};

}  // namespace targa
