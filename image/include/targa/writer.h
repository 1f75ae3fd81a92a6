// write_targa: writes true-colour pixels as a Targa (.tga) file that strict
// readers accept, uncompressed (image type 2) or run-length encoded (type 10).
//
// The file is written whole or not at all: its bytes go to a temporary file
// in the target's folder, which is renamed over the target only once every
// byte has been written, flushed to the disk and closed without an error.
//
// A file that is replaced keeps its permission bits (a 0600 file stays
// 0600); a new file gets 0666 less the umask, as a plain open gives. The
// new file belongs to whoever writes it, and of a file with other hard
// links only this name gets the new bytes.
//
// A symbolic link at the path is written through, as editors do: the link
// stays as it is and the file it leads to (through any further links) gets
// the new bytes, by way of a temporary file in that file's folder. A link
// that leads to no file is refused with cannot_create and a message saying
// so; nothing is created where it points.
//
// The temporary file is named ".targa-write-PID-N.tmp", PID the writing
// process's id and N a counter, whatever the target's name, so any name a
// plain open accepts can be written. It is created exclusively, so a file
// or link already under such a name is never taken over. A writer killed
// before it renames leaves its temporary file behind; once no writer is
// running there, such leftovers can be removed with
//   find FOLDER -name '.targa-write-*.tmp' -delete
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
  cannot_create = 2,  // the path cannot be written (a symbolic link to a missing file, a name
                      // too long) or no temporary file could be made in the target's folder
  write_failed = 3,   // writing, setting the mode, flushing, closing or renaming failed;
                      // nothing is left behind
};

// Writes image to path. Any file already under path (or where its links
// lead) is replaced only on success; on failure it is left as it was. When
// message is not null, a failure puts a sentence into it naming the step
// and the system's reason (from errno); success clears it.
TARGA_API TargaWriteResult write_targa(const std::string& path, const TargaPixels& image,
                             const TargaWriteOptions& options = {}, std::string* message = nullptr);

// The enumerator's name, such as "cannot_create".
TARGA_API const char* targa_write_result_name(TargaWriteResult result);

}  // namespace targa
