// Targa files that the tools' tests build beyond targa_bytes.h's: a Targa
// 2.0 extension area and footer, and files that claim a large image in as
// few bytes as the reader's checks of the header let through; and what the
// library's decoder reads from a file, which the tools must agree with.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <targa/decoder.h>

#include "targa_bytes.h"

namespace tgacheck_test {

// `file` with an extension area of this attribute type after its pixel
// data, and the footer that points to it.
targa_test::Bytes with_extension(targa_test::Bytes file, std::uint8_t attribute_type);

// A run-length file (type 9 with a one-entry map of `map_bits`, or type 11
// when map_bits is 0) of width x height 8-bit pixels whose data is just
// long enough for the reader's header checks: one-pixel raw packets of
// zeros, so that decoding it would end long before the image does.
std::string write_claiming_file(const std::string& name, std::uint16_t width, std::uint16_t height, int map_bits);

// A file as the library's decoder reads it by name: its result and reason,
// what it holds, and its whole picture in `format`, top row first.
struct Decoded {
  targa::Result result = targa::Result::ok;
  std::string reason;  // "" when it reads
  targa::Info info;    // after the decode
  targa_test::Bytes pixels;
  bool ok() const { return result == targa::Result::ok; }
};
Decoded decode_file(const std::string& path, targa::PixelFormat format = targa::PixelFormat::rgba,
                    targa::AlphaRule rule = targa::AlphaRule::file);

// Writes `bytes` into the FIFO at `path` once, from a thread of its own:
// its open waits until the checker opens the FIFO to read it. Should the
// checker never open it, the end opens the FIFO to read without waiting,
// which lets the writer's open through, so that the test never waits on it.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, const targa_test::Bytes& bytes);
  ~FifoWriter();
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::string path_;
  std::thread thread_;
};

// A folder of its own under the tests' scratch folder, emptied first, so
// that a test can see what a run left in it, and the names in a folder.
using targa_test::fresh_folder;
using targa_test::folder_entries;

}  // namespace tgacheck_test
