/*
 * Builds Targa files for tests by appending or writing raw bytes, decodes files through the
 * library for comparison, and feeds a FIFO from a background thread. The builders work on bytes
 * that targa_bytes.h's helpers lay out. Decoding stops at the first call that fails and hands back
 * that call's result. The FIFO writer starts its thread on construction and joins it on
 * destruction, so its lifetime must span the run that reads the FIFO.
 */
#include "tgacheck_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tgacheck_test {

using targa_test::Bytes;

Bytes with_extension(Bytes file, std::uint8_t attribute_type) {
  const std::size_t at = file.size();
  Bytes extension(495, 0);
  extension[0] = 495 & 0xFF;  // the area's own size, which says it is one
  extension[1] = 495 >> 8;
  extension[494] = attribute_type;
  file.insert(file.end(), extension.begin(), extension.end());
  // Taken before the area was appended, so it is where the area begins; it goes out low byte
  // first, 0x1234 as 34 12 00 00.
  const std::uint32_t offset = static_cast<std::uint32_t>(at);
  for (int shift = 0; shift < 32; shift += 8) file.push_back(static_cast<std::uint8_t>(offset >> shift));
  for (int i = 0; i < 4; ++i) file.push_back(0);  // no developer area
  const char signature[] = "TRUEVISION-XFILE.";
  // sizeof counts the terminating zero, which the footer needs as its last byte: 4 + 4 + 18 makes
  // 26.
  file.insert(file.end(), signature, signature + sizeof signature);
  return file;
}

std::string write_claiming_file(const std::string& name, std::uint16_t width, std::uint16_t height, int map_bits) {
  targa_test::Header h;
  h.image_type = map_bits != 0 ? 9 : 11;
  h.width = width;
  h.height = height;
  h.bits_per_pixel = 8;
  h.descriptor = map_bits == 32 ? 8 : 0;
  Bytes head = targa_test::header_bytes(h);
  if (map_bits != 0) {
    head[1] = 1;   // colour-map type
    head[5] = 1;   // one entry
    head[7] = static_cast<std::uint8_t>(map_bits);
    head.insert(head.end(), static_cast<std::size_t>((map_bits + 7) / 8), 0x80);
  }
  // Packets of two bytes make at most 128 pixels each, as the reader
  // counts before it decodes: just enough of them for the whole image.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Rounds up to whole packets: 32767 x 16385 is 536887295 pixels, so 4194432 packets and 8388864
  // bytes.
  const std::uint64_t data = (pixels + 127) / 128 * 2;
  const std::string path = targa_test::scratch_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  const std::string zeros(std::size_t{1} << 20, '\0');
  for (std::uint64_t left = data; left > 0;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    out.write(zeros.data(), static_cast<std::streamsize>(piece));
    left -= piece;
  }
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

Decoded decode_file(const std::string& path, targa::PixelFormat format, targa::AlphaRule rule) {
  Decoded decoded;
  targa::Decoder decoder;
  targa::Result result = decoder.set_file(path.c_str());
  if (result == targa::Result::ok) result = decoder.set_alpha_rule(rule);
  if (result == targa::Result::ok) result = decoder.info(decoded.info);
  if (result == targa::Result::ok) {
    // Widening the width first keeps the product from overflowing a narrower type.
    decoded.pixels.resize(static_cast<std::size_t>(decoded.info.width) * decoded.info.height *
                          targa::bytes_per_pixel(format));
    result = decoder.decode(format, decoded.pixels.data(), decoded.pixels.size());
  }
  if (result == targa::Result::ok) result = decoder.info(decoded.info);
  decoded.result = result;
  decoded.reason = decoder.reason();
  // A failed decode may have filled part of the buffer, so callers get no pixels at all.
  if (result != targa::Result::ok) decoded.pixels.clear();
  return decoded;
}


FifoWriter::FifoWriter(const std::string& path, const Bytes& bytes)
    : path_(path), thread_([path, bytes] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        std::size_t done = 0;
        while (done < bytes.size()) {
          const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
          if (put < 0 && errno == EINTR) continue;
          if (put <= 0) break;
          // A write may take only part of the bytes; the next one resumes here.
          done += static_cast<std::size_t>(put);
        }
        ::close(fd);
      }) {}

FifoWriter::~FifoWriter() {
  const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  thread_.join();
  // Closed only after the join: a write into a FIFO without readers would raise SIGPIPE.
  if (reader >= 0) ::close(reader);
}

}  // namespace tgacheck_test
