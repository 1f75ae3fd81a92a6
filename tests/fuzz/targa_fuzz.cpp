// libFuzzer entry point for the Targa library. Each input is read by
// targa::read from memory in every layout and row order, into its own
// memory and the caller's; what it reads in the file's own kind is written
// back as that kind of file and must read back the same. The input is also written to a file and loaded
// by TargaImage, whose buffers must be the sizes its header promises, and
// where both read a file, they must give the same pixels. The checker's
// packet walk runs over every input too, and must agree with the loader
// about files that load. The trailer's readers run on every input (the
// metadata, the developer directory, the postage stamp), a read through a
// callback that gives the input in small pieces must match the read from
// memory, and the writer into memory and into the caller's buffer must
// give the same bytes. The input's bytes also go through the run-length
// decoders and the colour-map lookups of every kernel set the CPU runs,
// which must agree with the plain ones. Built with AddressSanitizer and
// UndefinedBehaviorSanitizer, so any read or write outside a buffer is a
// finding.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <targa/image.h>
#include <targa/read.h>
#include <targa/writer.h>

#include "format/format.h"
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

// Whether `array` holds a zero byte.
template <std::size_t n>
bool terminated(const char (&array)[n]) {
  return std::memchr(array, 0, n) != nullptr;
}

// Whether `bytes` bytes from `offset` lie within an input of `size` bytes.
bool within(std::uint64_t offset, std::uint64_t bytes, std::size_t size) {
  return offset <= size && bytes <= size - offset;
}

// read_info's Metadata, the developer directory and the postage stamp:
// every string ends within its array, every part a flag says is there lies
// within the input, and the directory and stamp readers agree with it.
// Returns the metadata (empty where the file's header is refused).
targa::Metadata read_trailer(const std::uint8_t* data, std::size_t size) {
  targa::ReadOptions options;
  options.max_pixels = std::uint64_t{1} << 22;
  targa::ImageInfo info;
  targa::Metadata m;
  const targa::Status status = targa::read_info(data, size, info, m, options);
  if (status.ok() != (status.reason[0] == '\0')) std::abort();
  if (!status.ok()) return targa::Metadata();
  if (m.image_id_length < 0 || m.image_id_length > 255 || !terminated(m.author) || !terminated(m.job_name) ||
      !terminated(m.software_id)) {
    std::abort();
  }
  for (const auto& line : m.comments) {
    if (!terminated(line)) std::abort();
  }
  const std::size_t pixel_bytes = (std::size_t{info.header.pixel_depth} + 7) / 8;
  if ((m.has_footer && size < targa::TargaHeader::size + 26) ||
      (m.has_extension_area && !within(m.extension_area_offset, 495, size)) ||
      (m.has_colour_correction_table && !within(m.colour_correction_offset, 2048, size)) ||
      (m.has_scan_line_table && !within(m.scan_line_table_offset, std::uint64_t{4} * info.height, size)) ||
      (m.has_postage_stamp &&
       (m.postage_stamp_width < 1 || m.postage_stamp_height < 1 ||
        !within(m.postage_stamp_offset,
                2 + std::uint64_t(m.postage_stamp_width) * std::uint64_t(m.postage_stamp_height) * pixel_bytes,
                size))) ||
      (m.developer_entries < 0 ||
       (m.developer_entries > 0 &&
        !within(m.developer_directory_offset, 2 + std::uint64_t{10} * std::uint64_t(m.developer_entries), size)))) {
    std::abort();
  }

  // The directory, into room for a few entries and for none: its count is
  // Metadata's whatever the room, and only the room is written.
  constexpr std::size_t room = 4;
  targa::DeveloperEntry entries[room + 1];
  std::memset(entries, 0x5A, sizeof entries);
  std::size_t count = 0;
  if (!targa::read_developer_directory(data, size, entries, room, count).ok() ||
      count != static_cast<std::size_t>(m.developer_entries)) {
    std::abort();
  }
  const auto* past = reinterpret_cast<const std::uint8_t*>(&entries[room]);
  for (std::size_t i = 0; i < sizeof(targa::DeveloperEntry); ++i) {
    if (past[i] != 0x5A) std::abort();
  }
  for (std::size_t i = 0; i < std::min(count, room); ++i) {
    const bool outside = entries[i].size != 0 && !within(entries[i].offset, entries[i].size, size - 26);
    if (outside && (m.problems & targa::MetadataProblem::developer_field_outside) == 0) std::abort();
  }
  std::size_t counted = 1;
  if (!targa::read_developer_directory(data, size, nullptr, 0, counted).ok() || counted != count) std::abort();

  // The stamp reads where Metadata says there is one, and only there.
  targa::Image stamp;
  const targa::Status stamp_status = targa::read_postage_stamp(data, size, stamp, options);
  if (stamp_status.ok() != m.has_postage_stamp) std::abort();
  if (stamp_status.ok()) {
    if (stamp.width() != m.postage_stamp_width || stamp.height() != m.postage_stamp_height ||
        stamp.pixels() == nullptr) {
      std::abort();
    }
    volatile unsigned sum = touch(stamp.pixels(), stamp.info().byte_size);
    (void)sum;
  } else if (stamp.pixels() != nullptr || stamp_status.reason[0] == '\0') {
    std::abort();
  }
  return m;
}

// The input, handed to the reader by a callback a few bytes at a time.
struct Pieces {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::size_t calls = 0;
  static long long give(void* context, std::uint8_t* buffer, std::size_t asked) {
    auto& p = *static_cast<Pieces*>(context);
    const std::size_t piece = std::min({asked, p.size - p.at, 1 + (p.calls++ % 7)});
    if (piece != 0) std::memcpy(buffer, p.data + p.at, piece);
    p.at += piece;
    return static_cast<long long>(piece);
  }
};

// A read through a callback that gives the input in small pieces gives
// what the read from memory gives: the same result, reason and pixels, for
// any input the stream bound does not cut.
void read_by_callback(const std::uint8_t* data, std::size_t size) {
  if (size > targa::detail::stream_bound(data, std::min<std::size_t>(size, targa::TargaHeader::size))) return;
  for (const targa::Layout layout : {targa::Layout::rgba, targa::Layout::native}) {
    targa::ReadOptions options;
    options.layout = layout;
    options.max_pixels = std::uint64_t{1} << 22;
    targa::Image from_memory;
    const targa::Status memory_status = targa::read(data, size, from_memory, options);
    Pieces pieces{data, size};
    targa::ReadCallbacks callbacks;
    callbacks.context = &pieces;
    callbacks.read = &Pieces::give;
    targa::Image from_callback;
    const targa::Status callback_status = targa::read(callbacks, from_callback, options);
    if (memory_status.result != callback_status.result ||
        std::strcmp(memory_status.reason, callback_status.reason) != 0) {
      std::abort();
    }
    if (!memory_status.ok()) continue;
    const std::size_t bytes = from_memory.info().byte_size;
    const std::size_t map_bytes = static_cast<std::size_t>(from_memory.colour_map_entries()) * 4;
    if (from_callback.info().byte_size != bytes || from_callback.format() != from_memory.format() ||
        std::memcmp(from_callback.pixels(), from_memory.pixels(), bytes) != 0 ||
        from_callback.colour_map_entries() != from_memory.colour_map_entries() ||
        (map_bytes != 0 && std::memcmp(from_callback.colour_map(), from_memory.colour_map(), map_bytes) != 0)) {
      std::abort();
    }
  }
}

// What read gave, written into memory the library allocates and into the
// caller's buffer: the same result and the same bytes, a buffer one byte
// short refused with nothing but zeros in it, and no byte past either
// touched. With the file's own metadata, what is written reads back as it.
void write_into_memory(const targa::Image& image, const targa::Metadata& metadata) {
  if (image.pixels() == nullptr || image.info().byte_size > (std::size_t{1} << 18)) return;
  for (const bool with_metadata : {false, true}) {
    targa::WriteOptions options;
    options.run_length = image.info().byte_size % 2 == 0;
    if (with_metadata) options.metadata = &metadata;
    targa::OutputBytes bytes;
    const targa::Status status = targa::write(image, options, bytes);
    std::size_t needed = 0;
    const targa::Status asked = targa::write_into(image, options, nullptr, 0, needed);
    if (asked.result != status.result || (status.ok() && needed != bytes.size())) std::abort();
    if (!status.ok()) {
      // Only the metadata a file carries can be refused; the image itself
      // is written back whatever file it came from.
      if (!with_metadata || status.result != targa::Result::bad_arguments || bytes.data() != nullptr) std::abort();
      continue;
    }
    std::vector<std::uint8_t> buffer(needed + 1, 0x5A);
    std::size_t size = 0;
    if (!targa::write_into(image, options, buffer.data(), needed, size).ok() || size != needed ||
        std::memcmp(buffer.data(), bytes.data(), needed) != 0 || buffer[needed] != 0x5A) {
      std::abort();
    }
    std::vector<std::uint8_t> short_buffer(needed, 0x5A);
    if (targa::write_into(image, options, short_buffer.data(), needed - 1, size).result !=
            targa::Result::buffer_too_small ||
        size != needed || short_buffer[needed - 1] != 0x5A ||
        std::any_of(short_buffer.begin(), short_buffer.end() - 1, [](std::uint8_t b) { return b != 0; })) {
      std::abort();
    }
    if (!with_metadata) continue;
    targa::ImageInfo info;
    targa::Metadata again;
    if (!targa::read_info(bytes.data(), bytes.size(), info, again).ok() || !again.has_extension_area ||
        std::strcmp(again.author, metadata.author) != 0 || std::strcmp(again.job_name, metadata.job_name) != 0 ||
        std::strcmp(again.software_id, metadata.software_id) != 0 || again.month != metadata.month ||
        again.day != metadata.day || again.year != metadata.year || again.hour != metadata.hour ||
        again.minute != metadata.minute || again.second != metadata.second ||
        again.job_hours != metadata.job_hours || again.job_minutes != metadata.job_minutes ||
        again.job_seconds != metadata.job_seconds || again.software_version != metadata.software_version ||
        again.software_version_letter !=
            (metadata.software_version_letter == '\0' ? ' ' : metadata.software_version_letter) ||
        again.key_colour != metadata.key_colour || again.aspect_numerator != metadata.aspect_numerator ||
        again.aspect_denominator != metadata.aspect_denominator ||
        again.gamma_numerator != metadata.gamma_numerator ||
        again.gamma_denominator != metadata.gamma_denominator || again.problems != 0) {
      std::abort();
    }
    for (int line = 0; line < 4; ++line) {
      if (std::strcmp(again.comments[line], metadata.comments[line]) != 0) std::abort();
    }
  }
}

// The kernels on the raw input, every set the CPU runs against the plain
// one: the input as run-length packets decoded as stored and straight into
// each output format they can take, into an output whose size and start
// the first bytes pick (so that every end, inside a pixel too, and outputs
// off a 4-byte boundary are reached), with the last packet cut or left;
// and the input as 8-bit indices looked up in a colour map made of its own
// bytes, as entries, as byte planes and as a table of index pairs. Each output lies in a block of
// exactly its size, so a write past it is a finding.
void compare_kernel_sets(const std::uint8_t* data, std::size_t size) {
  using targa::detail::pixels::Source;
  using targa::detail::pixels::Target;
  if (size < 4) return;
  std::size_t count = 0;
  const targa::detail::Kernels* sets = targa::detail::all_kernels(count);
  const std::size_t out_size = (std::size_t{data[0]} | std::size_t{data[1]} << 8) % 6000;
  const std::size_t shift = data[2] % 4;
  const bool cut_last = (data[2] & 0x80) != 0;
  const std::uint8_t* in = data + 3;
  const std::size_t in_size = size - 3;
  // The bytes before an output's start must stay 0.
  const auto outputs_agree = [&](auto&& decode) {
    std::vector<std::uint8_t> reference_block(shift + out_size), block(shift + out_size);
    const targa::detail::packets::RleProgress reference = decode(sets[0], reference_block.data() + shift);
    for (std::size_t s = 1; s < count; ++s) {
      std::fill(block.begin(), block.end(), 0);
      const targa::detail::packets::RleProgress got = decode(sets[s], block.data() + shift);
      if (got.in_pos != reference.in_pos || got.out_pos != reference.out_pos ||
          (got.out_pos != 0 && std::memcmp(block.data() + shift, reference_block.data() + shift, got.out_pos) != 0) ||
          std::any_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(shift), [](std::uint8_t b) { return b != 0; })) {
        std::abort();
      }
    }
  };
  for (const std::size_t pixel_bytes : {1, 3, 4}) {
    outputs_agree([&](const targa::detail::Kernels& set, std::uint8_t* out) {
      return set.decode_rle(in, 0, in_size, out, out_size, pixel_bytes, false, cut_last);
    });
  }
  const std::pair<Source, Target> into_pairs[] = {
      {Source::bgr24, Target::rgba},  {Source::bgr24, Target::bgra},  {Source::bgr24, Target::rgb},
      {Source::bgr24, Target::bgr},   {Source::bgra32, Target::rgba}, {Source::bgra32, Target::bgra},
      {Source::bgrx32, Target::rgba}, {Source::bgrx32, Target::bgra}};
  for (const auto& pair : into_pairs) {
    outputs_agree([&](const targa::detail::Kernels& set, std::uint8_t* out) {
      return set.decode_rle_into(in, 0, in_size, out, out_size, pair.first, pair.second, cut_last);
    });
  }
  std::uint8_t map[256 * 4];
  for (std::size_t i = 0; i < sizeof map; ++i) map[i] = data[i % size];
  std::uint8_t planes[targa::detail::pixels::map_planes_bytes];
  targa::detail::pixels::make_map_planes(map, planes);
  std::vector<std::uint8_t> expected(in_size * 4), got(in_size * 4);
  targa::detail::pixels::map8_rgba_plain(in, expected.data(), in_size, map);
  std::vector<std::uint8_t> pairs(targa::detail::pixels::map_pairs_bytes);
  targa::detail::pixels::make_map_pairs(map, pairs.data());
  for (std::size_t s = 0; s < count; ++s) {
    if (sets[s].pixels.map8_planes4 != nullptr) {
      sets[s].pixels.map8_planes4(in, got.data(), in_size, planes);
      if (got != expected) std::abort();
    }
    if (sets[s].pixels.map8_pairs4 != nullptr) {
      sets[s].pixels.map8_pairs4(in, got.data(), in_size, pairs.data());
      if (got != expected) std::abort();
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
  const targa::Metadata metadata = read_trailer(data, size);
  read_by_callback(data, size);
  write_into_memory(native, metadata);
  compare_kernel_sets(data, size);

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
