// TargaImage: the demo's loader, a profile of the library's pipeline.
//
// It reads the whole file into one buffer, which it keeps from its reading
// until the load succeeds, and gives the stored pixels: depth / 8 bytes a
// pixel, rows in file order, red and blue exchanged. Its header checks are
// its own stricter profile (format/loader.h); the bytes, the packets and
// the pixel kernels are the pipeline's, as the other reader uses them.
//
// A regular file is read a piece at a time into its buffer, and each piece
// is worked on as it arrives, while it is still in the cache: once the
// header is in and its checks have passed, an uncompressed true-colour
// image has red and blue exchanged where it lies, and a large run-length
// image is decoded into its own buffer packet by packet. A small run-length
// image is decoded in place once the file is in (packets/in_place.h).
#include <targa/image.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "bytes/buffer.h"
#include "bytes/source.h"
#include "format/format.h"
#include "format/loader.h"
#include "kernels.h"
#include "packets/arriving.h"
#include "packets/in_place.h"
#include "format/reason.h"
#include "packets/packets.h"
#include "rows/rows.h"

namespace targa {

namespace {

using detail::allocate_buffer;
using detail::Buffer;
namespace loader = detail::loader;

constexpr int code(TargaResult result) { return static_cast<int>(result); }

constexpr int ok = code(TargaResult::ok);
constexpr int cannot_open = code(TargaResult::cannot_open);
constexpr int out_of_memory = code(TargaResult::out_of_memory);
constexpr int bad_data = code(TargaResult::bad_data);

constexpr std::size_t header_size = TargaHeader::size;

}  // namespace

// The loader's fields, in the order the format's description of it gives
// them, then what the pipeline needs beside them.
struct TargaImage::State {
  loader::Fields fields;           // width_, height_, bits_per_pixel_, image_size_, image_type_
  Buffer pixels_;                  // holds the pixels, from pixels_offset_ on
  std::size_t pixels_offset_ = 0;  // non-zero when the pixels stay where the file was read
  Buffer palette_;
  Buffer file_data_;  // the whole file, from its reading until a load succeeds
  std::size_t file_size_ = 0;
  std::size_t file_offset_ = 0;  // where in file_data_ the file starts: room for decoding in place
  TargaHeader header_;
  bool has_header_ = false;
  // What parse_header last gave for the file data held: the steps that
  // decode refuse to run on a header that was refused or never read.
  int header_result_ = 0;
  detail::TargaReason reason_;

  const std::uint8_t* file_bytes() const { return file_data_.get() + file_offset_; }
  std::size_t pixel_bytes() const { return static_cast<std::size_t>(fields.bits_per_pixel / 8); }
  std::size_t pixel_offset() const { return loader::pixel_offset(file_bytes()); }

  int file_data_status();
  int header_status();
  int parse_header();
  int decode_rle(bool swap_red_blue);
  int load_palette();
  void swap_red_blue();
  void reset();
  int end_load(int result);
  int finish_load(bool checked);
  int finish_run_length(bool colour_mapped, bool swap_red_blue);
  void release_room();
  void adopt_file_data_as_pixels();
};

TargaImage::~TargaImage() { delete state_; }

TargaImage::TargaImage(TargaImage&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

TargaImage& TargaImage::operator=(TargaImage&& other) noexcept {
  if (this != &other) {
    delete state_;
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

int TargaImage::width() const { return state_ ? state_->fields.width : 0; }
int TargaImage::height() const { return state_ ? state_->fields.height : 0; }
int TargaImage::bits_per_pixel() const { return state_ ? state_->fields.bits_per_pixel : 0; }
const std::uint8_t* TargaImage::pixels() const {
  return state_ && state_->pixels_ ? state_->pixels_.get() + state_->pixels_offset_ : nullptr;
}
const std::uint8_t* TargaImage::palette() const { return state_ ? state_->palette_.get() : nullptr; }
const char* TargaImage::reason() const { return state_ ? state_->reason_.text() : ""; }
bool TargaImage::has_header() const { return state_ && state_->has_header_; }
const TargaHeader& TargaImage::header() const {
  static const TargaHeader none;
  return state_ ? state_->header_ : none;
}

namespace {

// What the pieces of a regular file get as they arrive (see the top): the
// checks once the header is in, then the pipeline's work on each piece.
struct Arrival {
  TargaImage::State* image;
  std::size_t room;
  bool checked = false;  // the header and dispatch checks have run
  int result = 0;        // their result, or the allocation's
  detail::packets::Arriving work;
};

}  // namespace

// The state is made when it is first needed: a new object holds nothing.
TargaImage::State* TargaImage::state() {
  if (state_ == nullptr) state_ = new (std::nothrow) State;
  return state_;
}

// What every load starts with: the object holds nothing of an earlier one.
void TargaImage::State::reset() {
  pixels_.reset();
  pixels_offset_ = 0;
  palette_.reset();
  has_header_ = false;
  header_ = TargaHeader();
  reason_.clear();
  file_data_.reset();
  file_size_ = 0;
  file_offset_ = 0;
  header_result_ = 0;
}

int TargaImage::load(const std::uint8_t* data, std::size_t size) {
  if (state() == nullptr) return out_of_memory;
  State& s = *state_;
  s.reset();
  if (data == nullptr) size = 0;
  // The bytes are copied as a file is read, with room for decoding in place
  // where the image is small enough.
  TargaHeader peek;
  const std::size_t room = TargaHeader::read(data, size, peek) ? detail::packets::in_place_room(peek, size) : 0;
  s.file_data_ = allocate_buffer(room + size);
  if (!s.file_data_) return s.reason_.set(out_of_memory, "%zu bytes for the file cannot be allocated", room + size);
  if (size != 0) std::memcpy(s.file_data_.get() + room, data, size);
  s.file_size_ = size;
  s.file_offset_ = room;
  const int result = s.finish_load(false);
  return s.end_load(result);
}

// A load that failed leaves no pixels; one that succeeded holds no file.
int TargaImage::State::end_load(int result) {
  if (result != ok) {
    pixels_.reset();
    pixels_offset_ = 0;
    return result;
  }
  file_data_.reset();
  file_size_ = 0;
  file_offset_ = 0;
  reason_.clear();
  return ok;
}

int TargaImage::load(const char* file_name) {
  if (state() == nullptr) return out_of_memory;
  State& s = *state_;
  s.reset();
  if (file_name == nullptr) return s.reason_.set(cannot_open, "no file name was given");

  detail::InputFile file;
  detail::InputFile::Failure failure;
  if (!file.open(file_name, detail::stream_bound, failure)) return loader::open_failure(failure, s.reason_);

  if (!file.regular()) {
    // A stream has been read into memory already; that memory is the file.
    s.file_size_ = static_cast<std::size_t>(file.size());
    s.file_data_ = file.take_stream();
    return s.end_load(s.finish_load(false));
  }

  const std::size_t size = static_cast<std::size_t>(file.size());
  std::uint8_t first[header_size];
  std::size_t room = 0;
  if (size >= header_size && file.source().read_at(0, first, header_size)) {
    TargaHeader peek;
    TargaHeader::read(first, header_size, peek);
    room = detail::packets::in_place_room(peek, size);
  }
  s.file_data_ = allocate_buffer(room + size);
  if (!s.file_data_) return s.reason_.set(out_of_memory, "%zu bytes for the file cannot be allocated", room + size);
  s.file_size_ = size;
  s.file_offset_ = room;

  Arrival arrival{&s, room, false, 0, {}};
  const auto arrived = [](void* context, std::size_t in) {
    Arrival& a = *static_cast<Arrival*>(context);
    State& image = *a.image;
    std::uint8_t* const file = image.file_data_.get() + image.file_offset_;
    if (!a.checked) {
      if (in < header_size) return;
      a.checked = true;
      a.result = image.parse_header();
      const TargaHeader& h = image.header_;
      if (a.result == ok) a.result = loader::check_dispatch(h, image.fields, image.file_size_, image.reason_);
      if (a.result != ok) return;
      const std::size_t from = image.pixel_offset();
      if (h.image_type == 2 && image.pixel_bytes() >= 3) {
        a.work.swap_red_blue(from, from + image.fields.image_size, image.pixel_bytes());
      } else if (loader::run_length(h) && a.room == 0) {
        a.result = loader::check_run_length_input(image.fields, from, image.file_size_, image.reason_);
        if (a.result != ok) return;
        image.pixels_ = allocate_buffer(image.fields.image_size);
        if (!image.pixels_) {
          a.result = loader::pixels_not_allocated(image.fields.image_size, image.reason_);
          return;
        }
        // Red and blue are exchanged on the way for true colour.
        a.work.decode(from, image.pixels_.get(), image.fields.image_size, image.pixel_bytes(), h.image_type == 10);
      }
    }
    a.work.arrived(file, in);
  };
  detail::ReadFailure read;
  if (!detail::read_in_pieces(file.fd(), s.file_data_.get() + room, size, arrived, &arrival, read)) {
    s.pixels_.reset();
    s.file_size_ = 0;
    return loader::read_failure(read, s.reason_);
  }

  int result = ok;
  if (arrival.work.decoding()) {
    if (!arrival.work.complete()) {
      // The data ended before the image was complete: no half-decoded
      // picture is left behind.
      result = loader::run_length_ended(s.fields, s.file_size_, arrival.work.made() / s.pixel_bytes(), s.reason_);
    } else if (s.header_.image_type == 9) {
      result = s.load_palette();
    }
  } else if (arrival.work.swapping()) {
    s.adopt_file_data_as_pixels();
  } else if (arrival.checked && arrival.result != ok) {
    result = arrival.result;
  } else {
    result = s.finish_load(arrival.checked);
  }
  return s.end_load(result);
}

// The rest of a load once the whole file is held, for what was not worked
// on as it arrived: the checks, unless they passed as it arrived (a stream,
// or a file too short for a header, had none), and the types that are
// decoded from the whole file.
int TargaImage::State::finish_load(bool checked) {
  if (!checked) {
    int result = parse_header();
    if (result == ok) result = loader::check_dispatch(header_, fields, file_size_, reason_);
    if (result != ok) return result;
  }
  switch (header_.image_type) {
    case 1: {
      // The indices stay where the file was read; the colour map is taken
      // out of the file data before it becomes the pixels' buffer.
      const int result = load_palette();
      if (result == ok) adopt_file_data_as_pixels();
      return result;
    }
    case 2:
      adopt_file_data_as_pixels();
      swap_red_blue();
      return ok;
    case 9: return finish_run_length(true, false);
    default: return finish_run_length(false, true);  // 10: check_dispatch refused every other type
  }
}

// Run-length packets are decoded into the buffer that holds the file where
// load left room for them and a walk over them shows that they allow it;
// otherwise into a buffer of their own. Type 9's colour map is taken out of
// the file data first when decoding in place writes over it, and after
// decoding otherwise, as load_palette follows decode_rle_pixels.
int TargaImage::State::finish_run_length(bool colour_mapped, bool swap_red_blue) {
  if (file_offset_ != 0) {
    int result = header_status();
    if (result == ok) result = loader::check_run_length_input(fields, pixel_offset(), file_size_, reason_);
    if (result != ok) return result;
    const std::size_t bytes = pixel_bytes();
    const detail::TargaPacketWalk walk =
        detail::walk_packets(file_bytes(), file_size_, pixel_offset(), static_cast<std::uint64_t>(fields.width),
                             static_cast<std::uint64_t>(fields.height), bytes);
    // Data that ends too soon is refused as decoding would refuse it, with
    // no buffer allocated for an image that cannot be made.
    if (walk.ended_early) return loader::run_length_ended(fields, file_size_, walk.pixels, reason_);
    if (detail::packets::can_decode_in_place(walk, file_offset_, bytes, fields.image_size)) {
      if (colour_mapped) {
        result = load_palette();
        if (result != ok) return result;
      }
      const std::size_t walk_room = file_offset_;
      const std::size_t pixel_offset_in_file = pixel_offset();
      // Should the kernel stop short after all, the buffer, written over in
      // part, is dropped rather than handed out.
      const std::size_t file_size = file_size_;
      Buffer decoded = std::move(file_data_);
      file_size_ = 0;
      file_offset_ = 0;
      header_result_ = 0;
      const std::size_t made = detail::packets::decode_in_place(decoded.get(), walk_room, file_size, pixel_offset_in_file,
                                                                fields.image_size, bytes, swap_red_blue);
      if (made < fields.image_size) {
        return reason_.set(bad_data, "run-length data ends at byte %zu, after %zu of the image's %u bytes", file_size,
                           made, fields.image_size);
      }
      pixels_ = std::move(decoded);
      pixels_offset_ = 0;
      return ok;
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
void TargaImage::State::release_room() {
  if (!file_data_ || file_offset_ == 0) return;
  std::memmove(file_data_.get(), file_data_.get() + file_offset_, file_size_);
  file_offset_ = 0;
  detail::shrink_buffer(file_data_, file_size_);
}

// The uncompressed pixels are used where the file was read, instead of
// being copied out of it: the file data becomes the pixels' buffer, which
// load then no longer holds as file data. Only called once the file is
// known to hold the whole image.
void TargaImage::State::adopt_file_data_as_pixels() {
  pixels_offset_ = file_offset_ + pixel_offset();
  pixels_ = std::move(file_data_);
  file_size_ = 0;
  file_offset_ = 0;
}

int TargaImage::parse_header() { return state() ? state_->parse_header() : out_of_memory; }

int TargaImage::State::parse_header() {
  const int held = file_data_status();
  if (held != ok) return held;
  TargaHeader::read(file_bytes(), file_size_, header_);
  has_header_ = true;
  header_result_ = loader::check_header(header_, fields, reason_);
  return header_result_;
}

int TargaImage::copy_raw_pixels() {
  if (state() == nullptr) return out_of_memory;
  State& s = *state_;
  const int held = s.header_status();
  if (held != ok) return held;
  const std::size_t offset = s.pixel_offset();
  const std::uint32_t image_size = s.fields.image_size;
  if (static_cast<std::uint64_t>(offset) + image_size > s.file_size_) {
    return s.reason_.set(bad_data, "the file is %zu bytes, shorter than the %llu that its pixels need, from byte %zu",
                         s.file_size_, static_cast<unsigned long long>(offset) + image_size, offset);
  }
  s.pixels_.reset();
  s.pixels_offset_ = 0;
  s.pixels_ = allocate_buffer(image_size);
  if (!s.pixels_) return loader::pixels_not_allocated(image_size, s.reason_);
  std::memcpy(s.pixels_.get(), s.file_bytes() + offset, image_size);
  s.reason_.clear();
  return ok;
}

int TargaImage::decode_rle_pixels() { return state() ? state_->decode_rle(false) : out_of_memory; }

// Packets run on across row ends, so the whole image is decoded as one
// stream by the packet reader's kernel.
int TargaImage::State::decode_rle(bool swap_red_blue) {
  int held = header_status();
  if (held == ok) held = loader::check_run_length_input(fields, pixel_offset(), file_size_, reason_);
  if (held != ok) return held;
  const std::size_t bytes = pixel_bytes();
  const std::size_t out_end = fields.image_size;
  pixels_.reset();
  pixels_offset_ = 0;
  pixels_ = allocate_buffer(out_end);
  if (!pixels_) return loader::pixels_not_allocated(out_end, reason_);
  const detail::packets::RleProgress done = detail::best_kernels().decode_rle(
      file_bytes(), pixel_offset(), file_size_, pixels_.get(), out_end, bytes, swap_red_blue, true);
  if (done.out_pos < out_end) {
    // The data ended before the image was complete: no half-decoded picture
    // is left behind.
    pixels_.reset();
    return loader::run_length_ended(fields, file_size_, done.out_pos / bytes, reason_);
  }
  reason_.clear();
  return ok;
}

int TargaImage::load_palette() { return state() ? state_->load_palette() : out_of_memory; }

// The map's entries are stored blue, green, red; the pixel table's own
// kernel turns them round as it copies them out of the file data.
int TargaImage::State::load_palette() {
  palette_.reset();
  const int held = header_status();
  if (held != ok) return held;
  const std::size_t offset = header_size + file_bytes()[0];  // the colour map follows the image ID
  if (offset + loader::palette_size > file_size_) {
    return reason_.set(bad_data,
                       "the file is %zu bytes, shorter than the %zu that its header, image ID and colour map need",
                       file_size_, offset + loader::palette_size);
  }
  palette_ = allocate_buffer(loader::palette_size);
  if (!palette_) {
    return reason_.set(out_of_memory, "%zu bytes for the colour map cannot be allocated", loader::palette_size);
  }
  const detail::pixels::Table& table = detail::best_kernels().pixels;
  table.row(detail::pixels::Source::bgr24, detail::pixels::Target::rgb)(file_bytes() + offset, palette_.get(),
                                                                        loader::palette_size / 3);
  reason_.clear();
  return ok;
}

void TargaImage::swap_red_blue() {
  if (state_ != nullptr) state_->swap_red_blue();
}

// Targa stores true-colour pixels as blue, green, red (, alpha). Pixels of
// fewer than 24 bits have no third byte and are left as they are.
void TargaImage::State::swap_red_blue() {
  const std::size_t bytes = pixel_bytes();
  if (!pixels_ || bytes < 3) return;
  detail::best_kernels().pixels.swap_red_blue(pixels_.get() + pixels_offset_, fields.image_size / bytes, bytes);
}

void TargaImage::flip_vertical() {
  if (state_ == nullptr) return;
  State& s = *state_;
  if (!s.pixels_ || s.fields.width < 1 || s.fields.height < 2) return;
  const std::size_t row = static_cast<std::size_t>(s.fields.width) * s.pixel_bytes();
  const std::size_t rows = static_cast<std::size_t>(s.fields.height);
  if (row == 0 || row * rows > s.fields.image_size) return;
  detail::flip_rows(s.pixels_.get() + s.pixels_offset_, row, rows);
}

// The steps may also be called on their own, so each one makes sure that a
// whole header is held before it reads any of it.
int TargaImage::State::file_data_status() {
  if (!file_data_) return reason_.set(cannot_open, "no file data is held: the last load released it or never read it");
  if (file_size_ < header_size) {
    return reason_.set(bad_data, "the file is %zu bytes, shorter than the 18-byte header", file_size_);
  }
  return ok;
}

// The steps that decode also need the header accepted. After a refusal
// the reason that parse_header gave stays, and its code is given again.
int TargaImage::State::header_status() {
  const int held = file_data_status();
  if (held != ok) return held;
  if (header_result_ == 0) return reason_.set(cannot_open, "the header has not been read: parse_header comes first");
  return header_result_;
}

}  // namespace targa
