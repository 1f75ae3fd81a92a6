// libFuzzer entry point for the Targa library. Each input is read by
// targa::read from memory in every layout and row order, into its own
// memory and the caller's; what it reads in the file's own kind is written
// back as that kind of file and must read back the same. The input is also written to a file and loaded
// by TargaImage, whose buffers must be the sizes its header promises, and
// where both read a file, they must give the same pixels. The checker's
// packet walk runs over every input too, and must agree with the loader
// about files that load. Built with AddressSanitizer and UndefinedBehavior-
// Sanitizer, so any read or write outside a buffer is a finding.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <targa/image.h>
#include <targa/read.h>
#include <targa/writer.h>

#include "kernels.h"
#include "packets/packets.h"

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

void remove_input() {
  std::remove(input_path().c_str());
  std::remove((input_path() + ".written.tga").c_str());
}

bool write_input(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(input_path().c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

}  // namespace

// Reads every byte that an image says it holds, so that ASan reports any
// outside its buffers.
unsigned touch(const std::uint8_t* bytes, std::size_t size) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += bytes[i];
  return sum;
}

std::string written_path() { return input_path() + ".written.tga"; }

// The reader from memory, in every layout and row order: a success holds
// every byte its info promises, the caller's memory gets the same bytes,
// and a refusal says why. The fixed layouts past rgba and native each take
// an alpha rule and form that the input's size picks, so that every
// staging path is run. Returns the native layout's image, with rows in
// the file's own order, for the comparison with TargaImage.
targa::Image read_every_way(const std::uint8_t* data, std::size_t size, const TargaHeader* header) {
  targa::Image file_order;
  for (int l = 0; l <= static_cast<int>(targa::Layout::indexed); ++l) {
    const auto layout = static_cast<targa::Layout>(l);
    for (const targa::RowOrder rows : {targa::RowOrder::top_first, targa::RowOrder::bottom_first}) {
      targa::ReadOptions options;
      options.layout = layout;
      if (l > static_cast<int>(targa::Layout::native)) {
        options.alpha_rule = static_cast<targa::AlphaRule>((static_cast<std::size_t>(l) + size) % 3);
        options.alpha_form = static_cast<targa::AlphaForm>((static_cast<std::size_t>(l) + size / 3) % 3);
      }
      options.rows = rows;
      options.max_pixels = std::uint64_t{1} << 22;  // a fuzzer's input need not make 1 GiB images
      targa::Image image;
      const targa::ReadStatus status = targa::read(data, size, image, options);
      if (status.ok() != (status.reason[0] == '\0')) std::abort();
      targa::ImageInfo info;
      const targa::ReadStatus info_status = targa::read_info(data, size, info, options);
      if (status.ok() && !info_status.ok()) std::abort();
      if (!status.ok()) {
        if (image.pixels() != nullptr) std::abort();
        continue;
      }
      if (info.byte_size != image.info().byte_size || info.format != image.format()) std::abort();
      if (image.pixels() == nullptr || (image.format() == targa::PixelFormat::indexed) != (image.colour_map() != nullptr)) {
        std::abort();
      }
      volatile unsigned sink = touch(image.pixels(), info.byte_size) +
                               touch(image.colour_map(), static_cast<std::size_t>(image.colour_map_entries()) * 4);
      (void)sink;
      std::vector<std::uint8_t> mine(info.byte_size + 1, 0x5A);
      std::vector<std::uint8_t> map(static_cast<std::size_t>(info.colour_map_entries) * 4 + 1, 0x5A);
      const targa::ReadStatus into = targa::read_into(
          data, size, {mine.data(), info.byte_size, 0, map.data(), map.size() - 1}, options);
      if (!into.ok() || std::memcmp(mine.data(), image.pixels(), info.byte_size) != 0 || mine.back() != 0x5A ||
          map.back() != 0x5A) {
        std::abort();
      }
      const bool file_rows = (rows == targa::RowOrder::top_first) == (header != nullptr && header->top_to_bottom());
      if (layout == targa::Layout::native && file_rows) file_order = std::move(image);
    }
  }
  return file_order;
}

// What the reader gives in the file's own kind, written back as that kind of
// file (raw and run-length, from either corner) and read again, is the same
// picture: the same pixels in the same rows, and the same colour map.
void write_and_read_back(const targa::Image& image) {
  if (image.pixels() == nullptr || image.info().byte_size > (std::size_t{1} << 18)) return;
  const std::size_t bytes = image.info().byte_size;
  const std::size_t map_bytes = static_cast<std::size_t>(image.colour_map_entries()) * 4;
  if (image.format() == targa::PixelFormat::indexed) {
    // The map read covers every index a pixel can hold, so the writer takes
    // every indexed image back, whatever the file's map covered.
    if (image.colour_map_entries() != 256) std::abort();
    for (std::size_t i = 0; i < bytes; ++i) {
      volatile std::uint8_t entry = image.colour_map()[image.pixels()[i] * 4 + 3];
      (void)entry;
    }
  }
  for (const bool run_length : {false, true}) {
    for (const targa::TargaOrigin origin : {targa::TargaOrigin::bottom_left, targa::TargaOrigin::top_left}) {
      targa::TargaWriteOptions options;
      options.run_length = run_length;
      options.origin = origin;
      if (targa::write_targa(written_path(), image, options) != targa::TargaWriteResult::ok) std::abort();
      targa::Image again;
      targa::ReadOptions same;
      same.layout = targa::Layout::native;
      same.rows = image.info().rows;
      if (!targa::read(written_path().c_str(), again, same).ok() || again.format() != image.format() ||
          again.info().byte_size != bytes || std::memcmp(again.pixels(), image.pixels(), bytes) != 0 ||
          again.colour_map_entries() != image.colour_map_entries() ||
          (map_bytes != 0 && std::memcmp(again.colour_map(), image.colour_map(), map_bytes) != 0)) {
        std::abort();
      }
    }
  }
}

// Where TargaImage also reads a file, both give the same pixels: its rows
// stay in file order and its true colour is red, green, blue (, alpha).
void compare_with_loader(const TargaImage& loader, const targa::Image& native, const TargaHeader& header) {
  if (native.pixels() == nullptr || header.right_to_left()) return;
  const std::size_t pixels = static_cast<std::size_t>(native.width()) * static_cast<std::size_t>(native.height());
  const int loader_bytes = loader.bits_per_pixel() / 8;
  if (native.format() == targa::PixelFormat::indexed) {
    if (std::memcmp(native.pixels(), loader.pixels(), pixels) != 0) std::abort();
    for (int i = 0; i < std::min(native.colour_map_entries(), 256); ++i) {
      if (std::memcmp(native.colour_map() + i * 4, loader.palette() + i * 3, 3) != 0) std::abort();
    }
    return;
  }
  const int reader_bytes = targa::bytes_per_pixel(native.format());
  if (reader_bytes < 3 || loader_bytes < 3) return;
  for (std::size_t p = 0; p < pixels; ++p) {
    if (std::memcmp(native.pixels() + p * static_cast<std::size_t>(reader_bytes),
                    loader.pixels() + p * static_cast<std::size_t>(loader_bytes),
                    static_cast<std::size_t>(std::min(reader_bytes, loader_bytes))) != 0) {
      std::abort();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The path is made before the handler that removes its files is
  // registered, so that it is destroyed after the handler has run.
  static const bool registered = !input_path().empty() && std::atexit(remove_input) == 0;
  (void)registered;
  if (!write_input(data, size)) std::abort();

  TargaHeader read_header;
  const bool has_header = TargaHeader::read(data, size, read_header);
  const targa::Image native = read_every_way(data, size, has_header ? &read_header : nullptr);
  write_and_read_back(native);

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
    const targa::detail::packets::RleProgress done = targa::detail::packets::decode_rle_plain(
        data, offset, size, reference.data(), image_size, pixel_bytes, header.image_type == 10, true);
    if (done.out_pos != image_size || std::memcmp(reference.data(), image.pixels(), image_size) != 0) std::abort();
  }
  if (image.palette() != nullptr) {
    for (std::size_t i = 0; i < 768; ++i) sum += image.palette()[i];
  }
  compare_with_loader(image, native, header);
  image.flip_vertical();
  image.swap_red_blue();
  volatile unsigned sink = sum;
  (void)sink;
  return 0;
}
