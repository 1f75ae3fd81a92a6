// write_targa: writes true-colour pixels as a Targa (.tga) file that strict
// readers accept, uncompressed (image type 2) or run-length encoded (type 10).
//
// The file is written whole or not at all: its bytes go to a temporary file
// beside the target, which is renamed over the target only once every byte
// has been written, flushed and closed without an error.
#pragma once

#include <cstdint>
#include <string>

#include <targa/export.h>

namespace targa {

// Pixels as TargaImage gives them: red, green, blue (, alpha), rows bottom
// first, width * height * bits_per_pixel / 8 bytes with no row padding.
struct TargaPixels {
  int width = 0;           // 1 to 65535
  int height = 0;          // 1 to 65535
  int bits_per_pixel = 0;  // 24, or 32 with 8 bits of alpha
  const std::uint8_t* pixels = nullptr;
};

struct TargaWriteOptions {
  bool run_length = false;  // type 10 instead of type 2
  std::string image_id;     // written after the header; at most 255 bytes
};

enum class TargaWriteResult : int {
  ok = 0,             // the file is in place under its name
  bad_arguments = 1,  // a size, depth or image ID outside the ranges above, or no pixels
  cannot_create = 2,  // no temporary file could be made in the target's folder
  write_failed = 3,   // writing, flushing, closing or renaming failed; nothing is left behind
};

// Writes image to path. Any file already under path is replaced only on
// success; on failure it is left as it was. When message is not null, a
// failure puts a sentence into it naming the step and the system's reason
// (from errno); success clears it.
TARGA_API TargaWriteResult write_targa(const std::string& path, const TargaPixels& image,
                             const TargaWriteOptions& options = {}, std::string* message = nullptr);

// The enumerator's name, such as "cannot_create".
TARGA_API const char* targa_write_result_name(TargaWriteResult result);

}  // namespace targa
