// The signatures of the other kinds of file that are most often handed to a
// Targa tool by mistake: images of other formats, archives, documents,
// programs and text. Targa itself has no signature: a file is Targa when
// its header passes the reader's checks, so these say what a file looks
// like only once the reader has refused it, and tgaconvert tries Targa
// when none of them matches.
//
// Every signature here fixes byte 1 of the file to a value other than 0 or
// 1, which a Targa file's colour-map type must be, and the text rule takes
// no byte below 0x09: so no file the reader takes matches one of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tools {

enum class FileKind {
  unknown,  // no signature matches: maybe Targa
  png,
  jpeg,
  bmp,
  gif,
  psd,  // Photoshop
  pnm,  // PBM, PGM, PPM, PAM
  tiff,
  webp,
  zip,
  gzip,
  pdf,
  elf,
  text,
};

// The kind that the first bytes of a file say, from at most its first 512.
FileKind sniff(const std::uint8_t* data, std::size_t size);

// For messages: "a PNG image", "an ELF program", "text"; null for unknown.
const char* file_kind_words(FileKind kind);

}  // namespace tools
