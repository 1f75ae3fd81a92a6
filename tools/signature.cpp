#include "signature.h"

#include <algorithm>
#include <cstring>

namespace tools {

namespace {

struct Signature {
  FileKind kind;
  std::size_t offset;
  const char* bytes;
  std::size_t length;
};

// RIFF's size sits in bytes 4-7; WEBP follows it. PNM's P1 to P7 are
// followed by whitespace.
constexpr Signature signatures[] = {
    {FileKind::png, 0, "\x89PNG\r\n\x1a\n", 8},
    {FileKind::jpeg, 0, "\xff\xd8\xff", 3},
    {FileKind::bmp, 0, "BM", 2},
    {FileKind::gif, 0, "GIF87a", 6},
    {FileKind::gif, 0, "GIF89a", 6},
    {FileKind::psd, 0, "8BPS", 4},
    {FileKind::pnm, 0, "P1", 2},
    {FileKind::pnm, 0, "P2", 2},
    {FileKind::pnm, 0, "P3", 2},
    {FileKind::pnm, 0, "P4", 2},
    {FileKind::pnm, 0, "P5", 2},
    {FileKind::pnm, 0, "P6", 2},
    {FileKind::pnm, 0, "P7", 2},
    {FileKind::tiff, 0, "II*\0", 4},
    {FileKind::tiff, 0, "MM\0*", 4},
    {FileKind::webp, 0, "RIFF", 4},
    {FileKind::zip, 0, "PK\x03\x04", 4},
    {FileKind::zip, 0, "PK\x05\x06", 4},  // an empty archive
    {FileKind::gzip, 0, "\x1f\x8b", 2},
    {FileKind::pdf, 0, "%PDF-", 5},
    {FileKind::elf, 0, "\x7f" "ELF", 4},
};

bool matches(const Signature& s, const std::uint8_t* data, std::size_t size) {
  if (size < s.offset + s.length) return false;
  if (std::memcmp(data + s.offset, s.bytes, s.length) != 0) return false;
  if (s.kind == FileKind::pnm) return size >= 3 && std::strchr(" \t\n\v\f\r", data[2]) != nullptr && data[2] != 0;
  return s.kind != FileKind::webp || (size >= 12 && std::memcmp(data + 8, "WEBP", 4) == 0);
}

// Text: printable ASCII, tab, newline, form feed and carriage return, and
// UTF-8's sequences (one cut off at the end of the bytes looked at still
// counts). Any other control byte, NUL among them, is not text.
bool is_text(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return false;
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t c = data[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
      if (c == 0x7f) return false;
      ++i;
      continue;
    }
    std::size_t follow = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      follow = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      follow = 2;
    } else if (c >= 0xf0 && c <= 0xf4) {
      follow = 3;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= follow; ++k) {
      if (i + k >= size) return true;  // cut off by the end of what is looked at
      if ((data[i + k] & 0xc0) != 0x80) return false;
    }
    i += follow + 1;
  }
  return true;
}

}  // namespace

FileKind sniff(const std::uint8_t* data, std::size_t size) {
  for (const Signature& s : signatures) {
    if (matches(s, data, size)) return s.kind;
  }
  if (is_text(data, std::min<std::size_t>(size, 512))) return FileKind::text;
  return FileKind::unknown;
}

const char* file_kind_words(FileKind kind) {
  switch (kind) {
    case FileKind::png: return "a PNG image";
    case FileKind::jpeg: return "a JPEG image";
    case FileKind::bmp: return "a BMP image";
    case FileKind::gif: return "a GIF image";
    case FileKind::psd: return "a Photoshop image";
    case FileKind::pnm: return "a PNM image";
    case FileKind::tiff: return "a TIFF image";
    case FileKind::webp: return "a WebP image";
    case FileKind::zip: return "a ZIP archive";
    case FileKind::gzip: return "a gzip file";
    case FileKind::pdf: return "a PDF document";
    case FileKind::elf: return "an ELF program";
    case FileKind::text: return "text";
    case FileKind::unknown: break;
  }
  return nullptr;
}

}  // namespace tools
