// libFuzzer entry point for the Targa loader: each input is written to a
// file and loaded, and a successful load must hand out buffers of the sizes
// its header promises. The checker's packet walk runs over every input too,
// and must agree with the loader about files that load. Built with AddressSanitizer and UndefinedBehavior-
// Sanitizer, so any read or write outside a buffer is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <targa/image.h>
#include "targa_kernels.h"
#include "targa_packets.h"

using targa::TargaImage;
using targa::TargaResult;
using targa::TargaHeader;
using targa::detail::TargaPacketWalk;
using targa::detail::walk_targa_packets;

namespace {

// One file per fuzzing process, in memory-backed storage where there is some.
const std::string& input_path() {
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/targa-fuzz-" + std::to_string(getpid()) + ".tga";
  }();
  return path;
}

void remove_input() { std::remove(input_path().c_str()); }

bool write_input(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(input_path().c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = std::atexit(remove_input) == 0;
  (void)registered;
  if (!write_input(data, size)) std::abort();

  TargaImage image;
  const int result = image.load(input_path().c_str());
  // Every outcome has its sentence, and only a success has none; the header
  // can be read by name from any input of 18 bytes or more.
  const bool loaded = result == static_cast<int>(TargaResult::ok);
  if (loaded != (image.reason()[0] == '\0')) std::abort();
  if ((size >= TargaHeader::size) != image.has_header() && result != static_cast<int>(TargaResult::cannot_open)) {
    std::abort();
  }
  if (image.has_header()) {
    unsigned fields = 0;
    for (const TargaHeader::Field& field : image.header().fields()) fields += static_cast<unsigned>(field.value);
    volatile unsigned fields_sink = fields;
    (void)fields_sink;
  }
  // The walk reads the header from the input itself, as tgacheck does, so it
  // also runs on inputs that the loader refuses before its header is read.
  TargaHeader header;
  if (TargaHeader::read(data, size, header)) {
    const TargaPacketWalk walk = walk_targa_packets(data, size, header);
    if (walk.run_packets + walk.raw_packets != walk.packets || walk.crossing_row_end > walk.packets) std::abort();
    // Where the loader and the walk size pixels alike (whole bytes), a
    // run-length file that loads has packets for every one of its pixels.
    const bool whole_bytes = header.pixel_depth % 8 == 0 && header.pixel_depth != 0;
    if (loaded && header.run_length_type() && whole_bytes &&
        (walk.ended_early ||
         walk.pixels != static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()))) {
      std::abort();
    }
  }
  if (!loaded) return 0;

  // Touch every byte the loader says it holds: ASan reports any that lie
  // outside the buffers.
  const std::size_t pixel_bytes = static_cast<std::size_t>(image.bits_per_pixel() / 8);
  const std::size_t image_size =
      static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) * pixel_bytes;
  if (image.pixels() == nullptr) std::abort();
  unsigned sum = 0;
  for (std::size_t i = 0; i < image_size; ++i) sum += image.pixels()[i];
  const bool colour_mapped = size > 2 && (data[2] == 1 || data[2] == 9);
  if (colour_mapped != (image.palette() != nullptr)) std::abort();
  // However the loader decoded the packets (in place or not, with whichever
  // kernels the CPU runs), its pixels are the plain reference's.
  if (header.run_length_type() && image_size > 0) {
    const std::size_t offset = TargaHeader::size + header.id_length + (header.colour_map_type == 1 ? 768 : 0);
    std::vector<std::uint8_t> reference(image_size);
    const targa::detail::kernels::RleProgress done = targa::detail::kernels::decode_rle_plain(
        data, offset, size, reference.data(), image_size, pixel_bytes, header.image_type == 10, true);
    if (done.out_pos != image_size || std::memcmp(reference.data(), image.pixels(), image_size) != 0) std::abort();
  }
  if (image.palette() != nullptr) {
    for (std::size_t i = 0; i < 768; ++i) sum += image.palette()[i];
  }
  image.flip_vertical();
  image.swap_red_blue();
  volatile unsigned sink = sum;
  (void)sink;
  return 0;
}
