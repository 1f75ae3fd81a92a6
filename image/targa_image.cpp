// TargaImage: reading, checking and decoding a Targa file held in memory.
//
// The whole file is read in one piece, its 18-byte header is checked (Targa
// has no magic number, so the header is the format check), and the pixels
// are copied or run-length decoded from the in-memory copy. Every read is
// bounded by the file data and every write by image_size_, whatever the file
// says; sizes are computed in 64 bits so that no product or sum can wrap.
//
// Each check that can refuse a file writes its reason as it returns its
// code, in the user's terms and with the file's own figures.
#include <targa/image.h>

#include "buffer.h"
#include "targa_kernels.h"
#include "targa_packets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace targa {

namespace {

namespace kernels = detail::kernels;
using detail::allocate_buffer;
using detail::huge_page_size;

constexpr std::size_t header_size = TargaHeader::size;
constexpr std::size_t palette_size = 768;  // 256 entries of 3 bytes, blue, green, red
constexpr std::size_t max_packet_pixels = 128;

constexpr int code(TargaResult result) { return static_cast<int>(result); }

constexpr int ok = code(TargaResult::ok);
constexpr int cannot_open = code(TargaResult::cannot_open);
constexpr int out_of_memory = code(TargaResult::out_of_memory);
constexpr int bad_data = code(TargaResult::bad_data);
constexpr int unsupported = code(TargaResult::unsupported);

using ull = unsigned long long;  // for printf, whatever std::uint64_t is

// "image type 3 (grey-scale)", or "image type 7" for a type Targa does not define.
struct TypeWords {
  char text[80];
  explicit TypeWords(int image_type) {
    const char* name = targa_image_type_name(image_type);
    if (name != nullptr) {
      std::snprintf(text, sizeof text, "image type %d (%s)", image_type, name);
    } else {
      std::snprintf(text, sizeof text, "image type %d", image_type);
    }
  }
};

// The run-length types that this loader decodes.
bool loads_run_length(const TargaHeader& h) { return h.image_type == 9 || h.image_type == 10; }

// Reads the first `size` bytes of the file into `into`, with ordinary
// reads; where they cannot all be had, says why.
int read_from_start(int fd, std::uint8_t* into, std::size_t size, detail::TargaReason& reason) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, into + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int error = errno;
      if (got < 0) return reason.set(cannot_open, "the file cannot be read: %s", std::strerror(error));
      return reason.set(cannot_open, "the file cannot be read: it ended at byte %zu of the %zu it had when opened",
                        done, size);
    }
    done += static_cast<std::size_t>(got);
  }
  return ok;
}

// The input file, closed when it goes out of scope.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

const char* targa_result_name(TargaResult result) {
  switch (result) {
    case TargaResult::ok: return "ok";
    case TargaResult::cannot_open: return "cannot_open";
    case TargaResult::out_of_memory: return "out_of_memory";
    case TargaResult::bad_data: return "bad_data";
    case TargaResult::unsupported: return "unsupported";
  }
  return "unknown";
}

// A large run-length image is decoded while its file is read: each piece
// of the file is read into a small window and decoded there at once, while
// it is still in the cache, so that the file is neither held whole nor
// gone over twice. Only the file's first bytes, which the checks read
// (the header, the image ID and the colour map), are kept in file_data_;
// the checks run in their usual order once the header has arrived. A file
// that does not load is then read whole into file_data_, as every failed
// load keeps it, for the steps and for the reason: the codes and reasons
// are those of reading first and decoding after.
struct TargaImage::RleStream {
  bool active = false;       // the image is decoded as it arrives
  bool checked = false;      // the header and dispatch checks have run
  int result = 0;            // their result, or the allocation's
  std::size_t in_pos = 0;    // where the next packet starts in the file
  std::size_t out_pos = 0;   // bytes of the image decoded so far
};

// Pieces of this size are read and decoded in turn.
constexpr std::size_t stream_piece = std::size_t{256} << 10;

// The checks that load makes of a run-length type's colour-map type.
int TargaImage::run_length_dispatch_check() {
  const TargaHeader& h = header_;
  if (image_type_ == 9 && h.colour_map_type != 1) {
    return reason_.set(bad_data, "%s needs a colour map, but the colour-map type is %d", TypeWords(h.image_type).text,
                       h.colour_map_type);
  }
  if (image_type_ == 10 && h.colour_map_type != 0) {
    return reason_.set(bad_data, "%s takes no colour map, but the colour-map type is %d", TypeWords(h.image_type).text,
                       h.colour_map_type);
  }
  return ok;
}

// The first `arrived` bytes of the file have been read, and `window` holds
// those from file offset `window_start` on: runs the checks once the header
// has arrived, then decodes the packets that the window holds whole.
void TargaImage::decode_arrived(std::size_t arrived, const std::uint8_t* window, std::size_t window_start,
                                RleStream& stream) {
  if (!stream.checked) {
    if (arrived < header_size) return;
    stream.checked = true;
    stream.result = parse_header();
    if (stream.result == ok) stream.result = run_length_dispatch_check();
    if (stream.result == ok) stream.result = rle_input_status();
    if (stream.result == ok) {
      pixels_ = allocate_buffer(image_size_);
      if (!pixels_) stream.result = reason_.set(out_of_memory, "%u bytes for the pixels cannot be allocated", image_size_);
    }
    stream.in_pos = pixel_offset();
  }
  if (stream.result != ok || stream.out_pos >= image_size_ || arrived <= stream.in_pos) return;
  // Red and blue are exchanged on the way for true colour, as decode_rle does.
  const std::size_t at = stream.in_pos - window_start;
  const kernels::RleProgress done =
      kernels::best().decode_rle(window + at, 0, arrived - stream.in_pos, pixels_.get() + stream.out_pos,
                                 image_size_ - stream.out_pos, static_cast<std::size_t>(bytes_per_pixel()),
                                 image_type_ == 10, true);
  stream.in_pos += done.in_pos;
  stream.out_pos += done.out_pos;
}

// Whether a stream's image is decoded, or can no longer be.
bool TargaImage::stream_finished(const RleStream& stream) const {
  return stream.checked && (stream.result != ok || stream.out_pos >= image_size_);
}

// The bytes of a file that the checks of a streamed load read: the header,
// the longest image ID and a colour map.
constexpr std::size_t checked_prefix = header_size + 255 + palette_size;
// Room before a stream's reading area for the bytes of a packet that the
// last piece held only in part: a header byte and 128 pixels of the largest
// depth the header can give (255 bits, 31 whole bytes), rounded up to a
// cache line so that every read lands on one.
constexpr std::size_t stream_head = (1 + max_packet_pixels * (255 / 8) + 63) / 64 * 64;

// Reads the file of a large run-length image a piece at a time, decoding
// each as it arrives (see RleStream). A file whose image is not decoded is
// then read whole into file_data_.
int TargaImage::stream_file(int fd, std::size_t size, RleStream& stream) {
  const std::size_t prefix = std::min(size, checked_prefix);
  file_data_ = allocate_buffer(prefix);
  detail::Buffer window = allocate_buffer(stream_head + stream_piece);
  if (!file_data_ || !window) {
    file_data_.reset();
    return reason_.set(out_of_memory, "%zu bytes for reading the file cannot be allocated",
                       prefix + stream_head + stream_piece);
  }
  // The checks take the file's size as it was when opened; they read only
  // its first bytes, which are copied into file_data_ as they arrive.
  file_size_ = size;
  file_offset_ = 0;
  std::uint8_t* const area = window.get() + stream_head;
  const std::uint8_t* held_bytes = area;  // the window's bytes, from file offset window_start on
  std::size_t window_start = 0;
  std::size_t done = 0;  // bytes read
  while (done < size && !stream_finished(stream)) {
    // What is not yet decoded moves to just before the reading area: the
    // first bytes, until the header has arrived, and then the part of a
    // packet that the last piece held.
    const std::size_t keep_from = stream.checked ? std::max(stream.in_pos, window_start) : window_start;
    const std::size_t keep = done > keep_from ? done - keep_from : 0;
    if (keep > stream_head) break;  // cannot happen: the decoder stops only before a packet it lacks
    std::memmove(area - keep, held_bytes + (keep_from - window_start), keep);
    held_bytes = area - keep;
    window_start = done - keep;
    const ssize_t got = ::read(fd, area, std::min(size - done, stream_piece));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int error = errno;
      file_size_ = 0;
      pixels_.reset();
      if (got < 0) return reason_.set(cannot_open, "the file cannot be read: %s", std::strerror(error));
      return reason_.set(cannot_open, "the file cannot be read: it ended at byte %zu of the %zu it had when opened",
                         done, size);
    }
    const std::size_t arrived = static_cast<std::size_t>(got);
    if (done < prefix) std::memcpy(file_data_.get() + done, area, std::min(arrived, prefix - done));
    done += arrived;
    decode_arrived(done, held_bytes, window_start, stream);
  }
  if (stream_finished(stream) && stream.result == ok) return ok;

  // The image is not decoded: the failed load keeps the whole file, read
  // again from its start, and no pixels.
  pixels_.reset();
  window.reset();
  file_data_.reset();
  file_size_ = 0;
  file_data_ = allocate_buffer(size);
  if (!file_data_) return reason_.set(out_of_memory, "%zu bytes for the file cannot be allocated", size);
  const int result = read_from_start(fd, file_data_.get(), size, reason_);
  if (result == ok) file_size_ = size;
  return result;
}

// Opens file_name and reads all of it into file_data_ with ordinary reads.
// A small run-length image is decoded into the buffer that holds its file
// (see decode_rle_in_place), so its file is read into the end of a buffer
// with room for the image before it; the header is read first to size it.
// A large one is decoded as its file arrives, into `stream`.
int TargaImage::read_file(const char* file_name, RleStream* stream) {
  file_data_.reset();
  file_size_ = 0;
  file_offset_ = 0;
  header_result_ = 0;
  if (file_name == nullptr) return reason_.set(cannot_open, "no file name was given");

  const FileDescriptor fIn{open(file_name, O_RDONLY | O_CLOEXEC)};
  if (fIn.fd < 0) return reason_.set(cannot_open, "the file cannot be opened: %s", std::strerror(errno));
  struct stat status {};
  if (fstat(fIn.fd, &status) != 0) return reason_.set(cannot_open, "the file cannot be read: %s", std::strerror(errno));
  // A directory opens, but cannot be read as a file.
  if (S_ISDIR(status.st_mode)) return reason_.set(cannot_open, "the file cannot be read: %s", std::strerror(EISDIR));
  if (status.st_size < 0) return reason_.set(cannot_open, "the file cannot be read: its size is unknown");
  if (static_cast<std::uint64_t>(status.st_size) > std::numeric_limits<std::size_t>::max() / 2) {
    return reason_.set(out_of_memory, "the file is %lld bytes, more than this system can hold",
                       static_cast<long long>(status.st_size));
  }
  const std::size_t size = static_cast<std::size_t>(status.st_size);

  std::uint8_t first_bytes[header_size];
  std::size_t room = 0;
  bool streams = false;
  if (size >= header_size && pread(fIn.fd, first_bytes, header_size, 0) == static_cast<ssize_t>(header_size)) {
    TargaHeader peek;
    TargaHeader::read(first_bytes, header_size, peek);
    room = in_place_room(peek, size);
    streams = loads_run_length(peek) && room == 0;
  }

  stream->active = streams;
  if (stream->active) return stream_file(fIn.fd, size, *stream);

  file_data_ = allocate_buffer(room + size);
  if (!file_data_) return reason_.set(out_of_memory, "%zu bytes for the file cannot be allocated", room + size);
  const int result = read_from_start(fIn.fd, file_data_.get() + room, size, reason_);
  if (result != ok) return result;
  file_size_ = size;
  file_offset_ = room;
  return ok;
}

int TargaImage::load(const char* file_name) {
  pixels_.reset();
  pixels_offset_ = 0;
  palette_.reset();
  has_header_ = false;
  header_ = TargaHeader();
  reason_.clear();

  RleStream stream;
  int result = read_file(file_name, &stream);
  if (result != ok) return result;
  if (stream.active) {
    result = stream.checked ? stream.result : parse_header();
    if (result == ok && stream.out_pos < image_size_) {
      // The data ended before the image was complete: no half-decoded
      // picture is left behind.
      pixels_.reset();
      result = rle_ended(stream.out_pos / static_cast<std::size_t>(bytes_per_pixel()));
    }
    if (result == ok && image_type_ == 9) result = load_palette();
    if (result != ok) return result;
    file_data_.reset();
    file_size_ = 0;
    reason_.clear();
    return ok;
  }

  result = parse_header();
  if (result != ok) return result;

  // parse_header has made sure that the 18 header bytes are there.
  const TargaHeader& h = header_;
  const std::uint64_t raw_end = image_size_ + std::uint64_t{h.id_length} + header_size;  // cannot wrap in 64 bits
  switch (image_type_) {
    case 1:  // colour-mapped, uncompressed
      if (raw_end + palette_size > file_size_) {
        return reason_.set(bad_data,
                           "the file is %zu bytes, shorter than the %llu that its header, image ID, colour map and "
                           "pixels need",
                           file_size_, static_cast<ull>(raw_end + palette_size));
      }
      if (h.colour_map_type != 1) {
        return reason_.set(bad_data, "%s needs a colour map, but the colour-map type is %d", TypeWords(h.image_type).text,
                           h.colour_map_type);
      }
      // The indices stay where the file was read; the colour map is taken
      // out of the file data before it becomes the pixels' buffer.
      result = load_palette();
      if (result == ok) adopt_file_data_as_pixels();
      break;
    case 2:  // true colour, uncompressed
      if (raw_end > file_size_) {
        return reason_.set(bad_data, "the file is %zu bytes, shorter than the %llu that its header, image ID and pixels need",
                           file_size_, static_cast<ull>(raw_end));
      }
      if (h.colour_map_type != 0) {
        return reason_.set(bad_data, "%s takes no colour map, but the colour-map type is %d", TypeWords(h.image_type).text,
                           h.colour_map_type);
      }
      adopt_file_data_as_pixels();
      swap_red_blue();
      break;
    case 9:  // colour-mapped, run-length encoded
      result = run_length_dispatch_check();
      if (result == ok) result = decode_rle_for_load(true, false);
      break;
    case 10:  // true colour, run-length encoded
      result = run_length_dispatch_check();
      if (result != ok) break;
      // Red and blue are exchanged as the packets are decoded, which gives
      // the same bytes as decoding first and exchanging after.
      result = decode_rle_for_load(false, true);
      break;
    default:
      return reason_.set(unsupported, "%s is not read; types 1, 2, 9 and 10 are", TypeWords(h.image_type).text);
  }
  if (result != ok) return result;

  file_data_.reset();
  file_size_ = 0;
  file_offset_ = 0;
  reason_.clear();
  return ok;
}

int TargaImage::parse_header() {
  const int held = file_data_status();
  if (held != ok) return held;
  header_result_ = parse_header_fields();
  return header_result_;
}

// The checks of parse_header, in their order; each refusal returns its code.
int TargaImage::parse_header_fields() {
  TargaHeader::read(file_bytes(), file_size_, header_);
  has_header_ = true;
  // Until the checks below have all passed, no image size is known: a step
  // called after a refusal must not find one left from an earlier file.
  image_size_ = 0;
  const TargaHeader& h = header_;

  if (h.colour_map_type > 1) {
    return reason_.set(unsupported, "the colour-map type is %d; only 0 (none) and 1 (a colour map) are read",
                       h.colour_map_type);
  }

  image_type_ = static_cast<std::int8_t>(h.image_type);
  if (image_type_ > 11) {
    return reason_.set(unsupported, "%s is not read; types 1, 2, 9 and 10 are", TypeWords(h.image_type).text);
  }

  // This loader reads the header's 16-bit fields as signed numbers.
  const std::int16_t ColMapStart = static_cast<std::int16_t>(h.colour_map_start);
  const std::int16_t ColMapLen = static_cast<std::int16_t>(h.colour_map_length);
  if (h.colour_map_type == 1 && (ColMapStart != 0 || ColMapLen != 256 || h.colour_map_entry_bits != 24)) {
    return reason_.set(unsupported,
                       "the colour map has %d entries of %d bits from entry %d; only 256 entries of 24 bits from "
                       "entry 0 are read",
                       ColMapLen, h.colour_map_entry_bits, ColMapStart);
  }

  // Bytes 8 to 11 are the origin, where a display would place the image; it
  // does not size the image, and its bottom-left or top-left meaning is not
  // looked at either: rows stay in file order.
  width_ = static_cast<std::int16_t>(h.width);
  height_ = static_cast<std::int16_t>(h.height);
  if (width_ < 1) return reason_.set(bad_data, "width is %d", width_);
  if (height_ < 1) return reason_.set(bad_data, "height is %d", height_);

  bits_per_pixel_ = h.pixel_depth;
  if (h.descriptor > 32) {
    const int interleave = h.descriptor >> 6;
    char interleaving[32] = "";
    if (interleave != 0) std::snprintf(interleaving, sizeof interleaving, ", interleaving %d", interleave);
    return reason_.set(unsupported,
                       "the image descriptor is %d (%s origin, %d alpha bits%s); descriptors above 32 are not read",
                       h.descriptor, h.origin_corner(), h.alpha_bits(), interleaving);
  }

  // At most 32767 x 32767 x 31 bytes, which needs more than 32 bits. An
  // image whose byte size does not fit image_size_ cannot be held, so it is
  // refused as out_of_memory before anything is allocated.
  const std::uint64_t size = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_) *
                             static_cast<std::uint64_t>(bytes_per_pixel());
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    return reason_.set(out_of_memory, "%d x %d pixels of %d bits are %llu bytes, more than an image of 4 GiB can hold",
                       width_, height_, bits_per_pixel_, static_cast<ull>(size));
  }
  image_size_ = static_cast<std::uint32_t>(size);
  reason_.clear();
  return ok;
}

int TargaImage::copy_raw_pixels() {
  const int held = header_status();
  if (held != ok) return held;
  const std::size_t offset = pixel_offset();
  if (static_cast<std::uint64_t>(offset) + image_size_ > file_size_) {
    return reason_.set(bad_data, "the file is %zu bytes, shorter than the %llu that its pixels need, from byte %zu",
                       file_size_, static_cast<ull>(offset) + image_size_, offset);
  }

  pixels_.reset();
  pixels_offset_ = 0;
  pixels_ = allocate_buffer(image_size_);
  if (!pixels_) return reason_.set(out_of_memory, "%u bytes for the pixels cannot be allocated", image_size_);
  std::memcpy(pixels_.get(), file_bytes() + offset, image_size_);
  reason_.clear();
  return ok;
}

int TargaImage::decode_rle_pixels() { return decode_rle(false); }

// Packets are 1 header byte, then one pixel (run: the top bit is set, the
// pixel repeats (h & 0x7F) + 1 times) or (h & 0x7F) + 1 pixels (raw). They
// run on across row ends, so the whole image is decoded as one stream.
int TargaImage::decode_rle(bool swap_red_blue) {
  const int held = rle_input_status();
  if (held != ok) return held;
  const std::size_t pixel_bytes = static_cast<std::size_t>(bytes_per_pixel());
  const std::size_t in_begin = pixel_offset();
  const std::size_t in_end = file_size_;
  const std::size_t out_end = image_size_;

  pixels_.reset();
  pixels_offset_ = 0;
  pixels_ = allocate_buffer(out_end);
  if (!pixels_) return reason_.set(out_of_memory, "%zu bytes for the pixels cannot be allocated", out_end);

  const kernels::RleProgress done = kernels::best().decode_rle(file_bytes(), in_begin, in_end, pixels_.get(), out_end,
                                                               pixel_bytes, swap_red_blue, true);
  if (done.out_pos < out_end) {
    // The data ended before the image was complete: no half-decoded picture
    // is left behind.
    pixels_.reset();
    return rle_ended(done.out_pos / pixel_bytes);
  }
  reason_.clear();
  return ok;
}

int TargaImage::rle_ended(std::uint64_t pixels_made) {
  const std::uint64_t image_pixels = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
  return reason_.set(bad_data, "run-length data ends at byte %zu, after %llu of %llu pixels", file_size_,
                     static_cast<ull>(pixels_made), static_cast<ull>(image_pixels));
}

// For load: the packets are decoded into the buffer that holds the file
// where read_file left room for them and a walk over them shows that they
// allow it; otherwise into a buffer of their own. Type 9's colour map is
// taken out of the file data first when decoding in place writes over it,
// and after decoding otherwise, as load_palette follows decode_rle_pixels.
int TargaImage::decode_rle_for_load(bool colour_mapped, bool swap_red_blue) {
  if (file_offset_ != 0) {
    int result = rle_input_status();
    if (result != ok) return result;
    const std::size_t pixel_bytes = static_cast<std::size_t>(bytes_per_pixel());
    const detail::TargaPacketWalk walk = detail::walk_packets(
        file_bytes(), file_size_, pixel_offset(), static_cast<std::uint64_t>(width_), static_cast<std::uint64_t>(height_),
        pixel_bytes);
    // Data that ends too soon is refused as decoding would refuse it, with
    // no buffer allocated for an image that cannot be made.
    if (walk.ended_early) return rle_ended(walk.pixels);
    if (can_decode_rle_in_place(walk)) {
      if (colour_mapped) {
        result = load_palette();
        if (result != ok) return result;
      }
      return decode_rle_in_place(swap_red_blue);
    }
    // The room goes back before the image has a buffer of its own, so that
    // the two are never held together.
    release_room();
  }
  int result = decode_rle(swap_red_blue);
  if (result == ok && colour_mapped) result = load_palette();
  return result;
}

// Moves the file to the front of its buffer and gives back the room before it.
void TargaImage::release_room() {
  if (!file_data_ || file_offset_ == 0) return;
  std::memmove(file_data_.get(), file_data_.get() + file_offset_, file_size_);
  file_offset_ = 0;
  detail::shrink_buffer(file_data_, file_size_);
}

// Whether the file can hold the run-length data of its image at all.
int TargaImage::rle_input_status() {
  const int held = header_status();
  if (held != ok) return held;
  const std::size_t pixel_bytes = static_cast<std::size_t>(bytes_per_pixel());
  const std::size_t in_begin = pixel_offset();
  const std::size_t in_end = file_size_;
  const std::size_t out_end = image_size_;
  const std::uint64_t image_pixels = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);

  // A packet takes at least 1 + pixel_bytes bytes of input and yields at most
  // 128 pixels, so a file too short for its image is refused before a
  // buffer of the image's size is allocated for it.
  const std::uint64_t input = in_begin < in_end ? in_end - in_begin : 0;
  const std::uint64_t most_packets = (input + pixel_bytes) / (1 + pixel_bytes);
  if (most_packets * max_packet_pixels * pixel_bytes < out_end) {
    if (in_begin > in_end) {
      return reason_.set(bad_data, "the file is %zu bytes, shorter than the %zu that come before its pixels", in_end,
                         in_begin);
    }
    return reason_.set(bad_data, "%llu bytes of run-length data can make at most %llu of the image's %llu pixels",
                       static_cast<ull>(input), static_cast<ull>(most_packets * max_packet_pixels),
                       static_cast<ull>(image_pixels));
  }

  return ok;
}

// A run-length image below this size is decoded in place. Fresh memory
// costs a page fault a page, and such an image is too small for huge pages,
// so one buffer instead of two saves about half of its load; a larger image
// is decoded into a buffer of its own, where looking at every packet first
// would cost more than the memory saves.
constexpr std::size_t in_place_limit = huge_page_size;

// Room for decoding in place: the file goes at the end of a buffer that can
// hold the image before it, with more room than the image, as the packets'
// own headers and any bytes after the packets (a Targa 2.0 footer, say)
// make the input run ahead of the output. 0 when the image is decoded into a
// buffer of its own. The room is bounded, so a file that needs more, and is
// decoded the other way, costs at most that much more memory.
std::size_t TargaImage::in_place_room(const TargaHeader& h, std::size_t file_size) {
  if (!loads_run_length(h) || h.width < 1 || h.width > 32767 || h.height < 1 || h.height > 32767 ||
      h.pixel_depth < 8) {
    return 0;
  }
  const std::uint64_t image = std::uint64_t{h.width} * h.height * (h.pixel_depth / 8);
  if (image >= in_place_limit) return 0;
  const std::size_t slack = std::min<std::size_t>(file_size / 8 + 4096, std::size_t{256} << 10);
  const std::size_t wanted = static_cast<std::size_t>(image) + kernels::max_packet_write(h.pixel_depth / 8) + slack;
  return wanted > file_size ? wanted - file_size : 0;
}

// Whether the packets can be decoded into the front of the buffer that
// holds the file, where read_file left room for them. It is safe when no
// packet's writes, overreach included, can reach the packet's own bytes, so
// that every byte is read before it is written over: the output may run
// ahead of the input by the walk's largest lead, and a kernel writes up to
// max_packet_write bytes from a packet's start. The walk has also seen the
// packets make the whole image, so a load that fails leaves the file whole.
bool TargaImage::can_decode_rle_in_place(const detail::TargaPacketWalk& walk) const {
  const std::size_t pixel_bytes = static_cast<std::size_t>(bytes_per_pixel());
  if (!file_data_ || file_offset_ == 0 || pixel_bytes == 0 || image_size_ >= in_place_limit || walk.ended_early) {
    return false;
  }
  const std::int64_t needed = walk.largest_lead + static_cast<std::int64_t>(kernels::max_packet_write(pixel_bytes));
  return needed <= static_cast<std::int64_t>(file_offset_);
}

// Decodes in place, once can_decode_rle_in_place() has said it can be done,
// and makes the file's buffer the pixels'. The walk has seen the packets
// make the whole image; should the kernel still stop short, the buffer,
// written over in part, is dropped rather than handed out with pixels that
// were never written.
int TargaImage::decode_rle_in_place(bool swap_red_blue) {
  const std::size_t pixel_bytes = static_cast<std::size_t>(bytes_per_pixel());
  std::uint8_t* buffer = file_data_.get();
  const std::size_t in_end = file_offset_ + file_size_;
  const kernels::RleProgress done = kernels::best().decode_rle(buffer, file_offset_ + pixel_offset(), in_end, buffer,
                                                               image_size_, pixel_bytes, swap_red_blue, true);
  const std::size_t file_size = file_size_;
  detail::Buffer decoded = std::move(file_data_);
  file_size_ = 0;
  file_offset_ = 0;
  header_result_ = 0;
  if (done.out_pos < image_size_) {
    return reason_.set(bad_data, "run-length data ends at byte %zu, after %zu of the image's %u bytes", file_size,
                       done.out_pos, image_size_);
  }
  pixels_ = std::move(decoded);
  pixels_offset_ = 0;
  return ok;
}

// The uncompressed pixels are used where the file was read, instead of
// being copied out of it: the file data becomes the pixels' buffer, which
// load then no longer holds as file data. Only called once the file is
// known to hold the whole image.
void TargaImage::adopt_file_data_as_pixels() {
  pixels_offset_ = file_offset_ + pixel_offset();
  pixels_ = std::move(file_data_);
  file_size_ = 0;
  file_offset_ = 0;
}

int TargaImage::load_palette() {
  palette_.reset();
  const int held = header_status();
  if (held != ok) return held;
  const std::size_t offset = header_size + file_bytes()[0];  // the colour map follows the image ID
  if (offset + palette_size > file_size_) {
    return reason_.set(bad_data, "the file is %zu bytes, shorter than the %zu that its header, image ID and colour map need",
                       file_size_, offset + palette_size);
  }

  palette_ = allocate_buffer(palette_size);
  if (!palette_) return reason_.set(out_of_memory, "%zu bytes for the colour map cannot be allocated", palette_size);
  std::memcpy(palette_.get(), file_bytes() + offset, palette_size);
  for (std::size_t entry = 0; entry < palette_size; entry += 3) std::swap(palette_[entry], palette_[entry + 2]);
  reason_.clear();
  return ok;
}

// Targa stores true-colour pixels as blue, green, red (, alpha). Pixels of
// fewer than 24 bits have no third byte and are left as they are.
void TargaImage::swap_red_blue() {
  const std::size_t pixel_bytes = static_cast<std::size_t>(bytes_per_pixel());
  if (!pixels_ || pixel_bytes < 3) return;
  kernels::best().swap_red_blue(pixels_.get() + pixels_offset_, image_size_ / pixel_bytes, pixel_bytes);
}

void TargaImage::flip_vertical() {
  if (!pixels_ || width_ < 1 || height_ < 2) return;
  const std::size_t row = static_cast<std::size_t>(width_) * static_cast<std::size_t>(bytes_per_pixel());
  const std::size_t rows = static_cast<std::size_t>(height_);
  if (row == 0 || row * rows > image_size_) return;

  std::uint8_t* first = pixels_.get() + pixels_offset_;
  std::uint8_t* last = first + (rows - 1) * row;
  while (first < last) {
    std::swap_ranges(first, first + row, last);
    first += row;
    last -= row;
  }
}

// The steps may also be called on their own, so each one makes sure that a
// whole header is held before it reads any of it.
int TargaImage::file_data_status() {
  if (!file_data_) return reason_.set(cannot_open, "no file data is held: the last load released it or never read it");
  if (file_size_ < header_size) {
    return reason_.set(bad_data, "the file is %zu bytes, shorter than the 18-byte header", file_size_);
  }
  return ok;
}

// The steps that decode also need the header accepted. After a refusal
// the reason that parse_header gave stays, and its code is given again.
int TargaImage::header_status() {
  const int held = file_data_status();
  if (held != ok) return held;
  if (header_result_ == 0) return reason_.set(cannot_open, "the header has not been read: parse_header comes first");
  return header_result_;
}

// The pixel data follows the header, the image ID and, when present, the
// colour map. Only called once file_data_status() has passed.
std::size_t TargaImage::pixel_offset() const {
  const std::size_t id_length = file_bytes()[0];
  const bool has_colour_map = file_bytes()[1] == 1;
  return header_size + id_length + (has_colour_map ? palette_size : 0);
}

}  // namespace targa
