// targa::read: the general reader, a thin user of the pipeline.
//
// The format stage says what the image is (format/), the bytes stage gives
// the pixel data a piece at a time (bytes/), the packet reader hands it on
// a stored row at a time (packets/), the pixel table turns each row into
// the layout asked for and the rows stage puts it in its place (pixels/,
// rows/). Uncompressed rows go straight from the input to the output;
// run-length rows pass through a small staging buffer.
#include <targa/read.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "bytes/buffer.h"
#include "bytes/source.h"
#include "format/format.h"
#include "growable.h"
#include "packets/packets.h"
#include "packets/stored_rows.h"
#include "pixels/colour_map.h"
#include "rows/rows.h"

namespace targa {

// An Image holds one pointer to this block, null while the image is empty, so a move only passes
// the pointer on. decode_image completes the block before handing it over, and colour_map stays
// empty unless the output is indexed.
struct Image::Data {
  detail::Buffer pixels;
  detail::Buffer colour_map;
  ImageInfo info;
};

// Lets the reader fill an Image.
struct ImageAccess {
  // Takes ownership of `data` and frees what the image held before. Passing null empties the
  // image, which the readers do first so that a failed read never leaves an earlier picture
  // behind. `data` must not be the block the image already holds, since that would be freed and
  // then stored.
  static void fill(Image& image, Image::Data* data) {
    delete image.data_;
    image.data_ = data;
  }
};

namespace {

using detail::Buffer;
using detail::Format;
using detail::refuse;

// An image larger than this is not allocated for run-length data until a
// walk over the packets' headers has seen them make the whole of it.
constexpr std::size_t walk_first_bytes = std::size_t{64} << 20;

// Stands in for the info of an empty image, so that width(), height() and the rest need no null
// test of their own. It is static because Image::info() returns a reference to it.
const ImageInfo& empty_info() {
  static const ImageInfo none;
  return none;
}

using detail::accepted;
using detail::callbacks_first;
using detail::give;
using detail::options_3_0;
using detail::output_3_0;
using detail::Reply;

// Settles the stride and makes sure the caller's memory can take the whole image before any row is
// written, since the row writer itself does no bounds checks. `stride` is set even when the output
// is refused.
bool check_output(const ImageInfo& info, const Output& output, std::size_t& stride, Status& status) {
  // A stride of 0 asks for rows packed end to end.
  stride = output.stride != 0 ? output.stride : info.row_bytes;
  if (output.pixels == nullptr) return refuse(status, Result::bad_arguments, "no memory was given for the pixels");
  if (stride < info.row_bytes) {
    return refuse(status, Result::bad_arguments, "a stride of %zu bytes is less than a row's %zu", stride,
                  info.row_bytes);
  }
  // The last row needs only its own bytes, not a full stride. Three rows of 10 bytes at a stride
  // of 16 need 2 * 16 + 10 = 42 bytes, not 48. The height must be at least 1, or the subtraction
  // would wrap to a huge count.
  const std::size_t rows = static_cast<std::size_t>(info.height) - 1;
  // The division comes first so that rows * stride + row_bytes is computed only when it fits in
  // size_t; a wrapped product could look small enough to pass. The divisor is nonzero as long as
  // row_bytes is, because a smaller stride was refused above.
  if (rows > (std::numeric_limits<std::size_t>::max() - info.row_bytes) / stride ||
      output.size < rows * stride + info.row_bytes) {
    return refuse(status, Result::bad_arguments, "%zu bytes cannot hold %d rows of %zu bytes, %zu bytes apart",
                  output.size, info.height, info.row_bytes, stride);
  }
  if (info.format == PixelFormat::indexed) {
    // decode() copies exactly this many bytes into the caller's map, four for each entry: 256
    // entries need 1024 bytes.
    const std::size_t map_bytes = static_cast<std::size_t>(info.colour_map_entries) * 4;
    if (output.colour_map == nullptr || output.colour_map_size < map_bytes) {
      return refuse(status, Result::bad_arguments, "the colour map needs %zu bytes, and %zu were given", map_bytes,
                    output.colour_map == nullptr ? std::size_t{0} : output.colour_map_size);
    }
  }
  return true;
}

// Decodes the pixels of `source`, whose layout `format` describes, into
// `out` at `stride`, and the colour map of indexed output into `colour_map`.
// `info` receives whether zero_is_opaque found the alpha 0 everywhere, in
// which case the output has been made once more as opaque.
bool decode(const detail::ByteSource& source, const Format& format, ImageInfo& info, const ReadOptions& options,
            std::uint8_t* out, std::size_t stride, std::uint8_t* colour_map, Status& status) {
  // The alpha work is done in one place only: on the map's entries in build_lookup for a
  // colour-mapped image, or on each row for any other. The row writer ignores the step when the
  // format is colour-mapped, so it is not applied twice.
  const detail::pixels::AlphaStep step = detail::pixels::alpha_step(format, options);
  Buffer lookup;
  bool zero_made_opaque = false;
  if (format.colour_mapped) {
    // table_target leaves `target` alone for indexed output, so the rgba set here survives. Its
    // return value is dropped because both answers are fine at this point.
    detail::pixels::Target target = detail::pixels::Target::rgba;  // indexed output's map
    (void)detail::table_target(info.format, target);
    // The table has to be complete before the writer is made, which keeps a bare pointer to it;
    // `lookup` is declared outside the writer's block so that it outlives it.
    if (!detail::pixels::build_lookup(source, format, target, step, lookup, zero_made_opaque, status)) return false;
    // Only indexed output hands out the map. For other formats `colour_map` may be null, as it is
    // when decode_image calls, so it must not be touched.
    if (info.format == PixelFormat::indexed) {
      std::memcpy(colour_map, lookup.get(), static_cast<std::size_t>(info.colour_map_entries) * 4);
    }
  }
  bool decoded = false;
  {
    // The block ends this writer's life, and with it its staging row, before a second writer may
    // be made below.
    const detail::RowWriter writer(format, info, options.rows, out, stride, lookup.get(), step);
    // A constructor cannot return a failure, so it is asked for here, before the first write()
    // would convert a row into missing memory. The staging row exists only for an alpha step or a
    // zero check, and takes four bytes a pixel: 1000 pixels need 4000 bytes.
    if (!writer.has_kernel()) {
      return refuse(status, Result::out_of_memory, "%zu bytes for a staging row cannot be allocated",
                    static_cast<std::size_t>(info.width) * 4);
    }
    detail::PixelInput input = detail::PixelInput::from(source, format.pixel_offset);
    decoded = detail::packets::read_rows(format, input, writer, status);
    // The writer's answer counts only once every row has gone through it; after a failure part
    // way, the rows not reached might have held alpha. Colour-mapped images are left out because
    // build_lookup has already answered for their entries.
    zero_made_opaque = zero_made_opaque || (decoded && format.zero_check && !format.colour_mapped && !writer.saw_alpha());
  }
  // Whether alpha is 0 everywhere is known only after the last row, so the first pass cannot get
  // it right as it goes. The second starts from the pixel offset with a fresh input, as the first
  // has been used up, and writes over the same rows. Such an image costs two decodes.
  if (decoded && zero_made_opaque && !format.colour_mapped) {
    // Alpha 0 everywhere: the rows again, their alpha ignored.
    Format opaque = format;
    detail::read_as_opaque(opaque);
    const detail::RowWriter writer(opaque, info, options.rows, out, stride, nullptr);
    detail::PixelInput input = detail::PixelInput::from(source, opaque.pixel_offset);
    decoded = detail::packets::read_rows(opaque, input, writer, status);
  }
  // `info` was worked out from the format before any alpha had been looked at, so it is corrected
  // here. This happens even when decoding failed, so callers may use `info` only after a true
  // return.
  if (zero_made_opaque) {
    info.alpha_zero_made_opaque = true;
    info.output_alpha = Alpha::none;
  }
  return decoded;
}

// Decodes the image that `format` describes into memory of its own.
void decode_image(const detail::ByteSource& source, const Format& format, const ReadOptions& options, Image& image,
                  Status& status) {
  ImageInfo info = detail::image_info(format, options);
  // A few bytes of run-length input can claim a huge image, so a large one must prove itself
  // before memory is taken. An rgba image of 4096 by 4096 is exactly 64 MiB and is not walked; one
  // more row and it is.
  if (format.run_length && info.byte_size > walk_first_bytes) {
    // The walk uses an input of its own, because decode() must begin again at the pixel offset.
    detail::PixelInput walk = detail::PixelInput::from(source, format.pixel_offset);
    if (!detail::packets::covers_image(format, walk, status)) return;
  }
  // The nothrow form lets a lack of memory come back as a Status and not as an exception. From
  // here on a bare pointer owns the block, so each way out must delete it or give it to the image.
  auto* data = new (std::nothrow) Image::Data;
  if (data == nullptr) {
    refuse(status, Result::out_of_memory, "the image cannot be allocated");
    return;
  }
  data->pixels = detail::allocate_buffer(info.byte_size);
  if (info.format == PixelFormat::indexed) {
    data->colour_map = detail::allocate_buffer(static_cast<std::size_t>(info.colour_map_entries) * 4);
  }
  // A missing colour map is a failure only when one was asked for.
  if (!data->pixels || (info.format == PixelFormat::indexed && !data->colour_map)) {
    delete data;
    refuse(status, Result::out_of_memory, "%zu bytes for the pixels cannot be allocated", info.byte_size);
    return;
  }
  // The image's own memory is packed, so row_bytes is the stride and check_output is not needed.
  // `info` is copied only afterwards because decode() may change what it says of the alpha.
  if (decode(source, format, info, options, data->pixels.get(), info.row_bytes, data->colour_map.get(), status)) {
    data->info = info;
    ImageAccess::fill(image, data);
  } else {
    delete data;
  }
}

void read_image(const detail::ByteSource& source, Image& image, const ReadOptions& given, Status& status) {
  ImageAccess::fill(image, nullptr);
  ReadOptions options;
  if (!accepted(given, options, options_3_0, status, "read options")) return;
  Format format;
  if (!detail::read_format(source, options, format, status)) return;
  decode_image(source, format, options, image, status);
}

// The stamp goes through the image's own pipeline: its pixels are stored
// uncompressed in the image's kind, so only the format's sizes and offset
// differ.
void read_stamp(const detail::ByteSource& source, Image& image, const ReadOptions& given, Status& status) {
  // Emptied before the options are looked at, so that even a refused option leaves no earlier
  // picture.
  ImageAccess::fill(image, nullptr);
  ReadOptions options;
  if (!accepted(given, options, options_3_0, status, "read options")) return;
  Format format;
  if (!detail::read_format(source, options, format, status)) return;
  // The metadata says where the stamp lies, and reading it needs the main image's format first.
  const Metadata metadata = detail::read_metadata(source, format);
  if (!metadata.has_postage_stamp) {
    refuse(status, Result::bad_data, "%s",
           (metadata.problems & MetadataProblem::postage_stamp_outside) != 0
               ? "the postage stamp does not lie within the file"
               : "the file has no postage stamp");
    return;
  }
  // decode_image works out its info from the stamp's format, so the Image reports the stamp's
  // width and height, not the main picture's.
  decode_image(source, detail::stamp_format(format, metadata), options, image, status);
}

// Both results are given only once the format has been read, so a refusal before that leaves the
// caller's `info` and `metadata` unchanged. Trouble within the metadata does not reach `status`;
// it is told in the metadata's own `problems`.
void read_metadata_of(const detail::ByteSource& source, ImageInfo& info, Metadata& metadata,
                      const ReadOptions& given, Status& status) {
  ReadOptions options;
  if (!accepted(given, options, options_3_0, status, "read options")) return;
  Format format;
  if (!detail::read_format(source, options, format, status)) return;
  give(detail::image_info(format, options), info);
  give(detail::read_metadata(source, format), metadata);
}

void read_directory_of(const detail::ByteSource& source, DeveloperEntry* entries, std::size_t capacity,
                       std::size_t& count, Status& status) {
  count = 0;
  // A null `entries` is accepted as long as `capacity` is 0 as well.
  if (entries == nullptr && capacity != 0) {
    refuse(status, Result::bad_arguments, "room for %zu entries was promised, but no memory was given", capacity);
    return;
  }
  // The directory is read for any image the format allows, whatever its size.
  ReadOptions options;
  options.max_pixels = std::numeric_limits<std::uint64_t>::max();
  Format format;
  if (!detail::read_format(source, options, format, status)) return;
  const Metadata metadata = detail::read_metadata(source, format);
  // Counted apart from `count`, which therefore stays 0 if reading the entries fails.
  std::size_t found = 0;
  if (!detail::read_developer_entries(source, metadata, entries, capacity, found)) {
    // EIO stands in when errno is 0, for otherwise the message would give the text for no error at
    // all.
    refuse(status, Result::cannot_open, "the developer directory cannot be read: %s", std::strerror(errno ? errno : EIO));
    return;
  }
  count = found;
}

// Rows are decoded straight into the caller's memory, so a failure part way can leave some of them
// already overwritten.
void read_into_output(const detail::ByteSource& source, const Output& given_output, const ReadOptions& given,
                      ImageInfo* info_out, Status& status) {
  ReadOptions options;
  Output output;
  if (!accepted(given, options, options_3_0, status, "read options")) return;
  if (!accepted(given_output, output, output_3_0, status, "output's fields")) return;
  Format format;
  if (!detail::read_format(source, options, format, status)) return;
  ImageInfo info = detail::image_info(format, options);
  // Given before the output is checked, so that a caller refused for too little memory still
  // learns the sizes it needs.
  if (info_out != nullptr) give(info, *info_out);
  std::size_t stride = 0;
  if (!check_output(info, output, stride, status)) return;
  // Given a second time because decode() may have found the alpha 0 everywhere and changed `info`.
  // If decoding fails, the caller keeps the first copy.
  if (decode(source, format, info, options, output.pixels, stride, output.colour_map, status) && info_out != nullptr) {
    give(info, *info_out);
  }
}

// Only the format stage runs. No pixel is decoded, so what decode() learns from the pixels, such
// as alpha_zero_made_opaque, cannot be reported here.
void read_info_of(const detail::ByteSource& source, ImageInfo& info, const ReadOptions& given, Status& status) {
  ReadOptions options;
  if (!accepted(given, options, options_3_0, status, "read options")) return;
  Format format;
  if (detail::read_format(source, options, format, status)) give(detail::image_info(format, options), info);
}

// A null pointer counts as no bytes whatever `size` says, so the format stage meets an empty input
// and not a null address.
detail::ByteSource memory(const std::uint8_t* data, std::size_t size) {
  return detail::ByteSource::memory(data, data == nullptr ? 0 : size);
}

// Opens a file for the reader, with the reader's words for what fails.
bool open(const char* file_name, detail::InputFile& file, Status& status) {
  if (file_name == nullptr) return refuse(status, Result::cannot_open, "no file name was given");
  detail::InputFile::Failure f;
  if (file.open(file_name, detail::stream_bound, f)) return true;
  // `f` means something only after open() has returned false. The particular causes are tested
  // first; what is left over is an error while reading.
  if (f.when_opening) return refuse(status, Result::cannot_open, "the file cannot be opened: %s", std::strerror(f.error));
  if (f.too_large) {
    return refuse(status, Result::out_of_memory, "the file is %lld bytes, more than this system can hold", f.size);
  }
  if (f.no_memory) return refuse(status, Result::out_of_memory, "%lld bytes for the file cannot be allocated", f.size);
  return refuse(status, Result::cannot_open, "the file cannot be read: %s", std::strerror(f.error));
}

// Reads the caller's callback as a stream is read, up to the same bound,
// with the reader's words for what fails.
bool open(const ReadCallbacks& given, detail::StreamInput& input, Status& status) {
  ReadCallbacks callbacks;
  if (!accepted(given, callbacks, callbacks_first, status, "read callbacks")) return false;
  if (callbacks.read == nullptr) return refuse(status, Result::bad_arguments, "no read callback was given");
  detail::StreamInput::Failure f;
  if (input.read(detail::Pull{callbacks.read, callbacks.context}, detail::stream_bound, f)) return true;
  if (f.no_memory) return refuse(status, Result::out_of_memory, "%lld bytes for the input cannot be allocated", f.size);
  // Returning more than was asked for, say 5000 bytes for a request of 4096, breaks the callback's
  // contract, so it is reported as the caller's bad argument and not as input that cannot be
  // opened.
  if (f.overran) {
    return refuse(status, Result::bad_arguments,
                  "the read callback said it gave %lld bytes when asked for %zu, after %zu bytes", f.returned,
                  f.asked, f.done);
  }
  // With an errno the system's words are used; without one, the value the callback returned is all
  // there is to show.
  if (f.error != 0) {
    return refuse(status, Result::cannot_open, "the read callback failed after %zu bytes: %s", f.done,
                  std::strerror(f.error));
  }
  return refuse(status, Result::cannot_open, "the read callback failed after %zu bytes, returning %lld", f.done,
                f.returned);
}

}  // namespace

// A value outside the enumeration falls through to "unknown". The strings are literals, so the
// caller must not free them.
const char* result_name(Result result) {
  switch (result) {
    case Result::ok: return "ok";
    case Result::cannot_open: return "cannot_open";
    case Result::bad_data: return "bad_data";
    case Result::unsupported: return "unsupported";
    case Result::too_large: return "too_large";
    case Result::out_of_memory: return "out_of_memory";
    case Result::bad_arguments: return "bad_arguments";
    case Result::cannot_create: return "cannot_create";
    case Result::write_failed: return "write_failed";
    case Result::buffer_too_small: return "buffer_too_small";
  }
  return "unknown";
}

// The size is kept beside the buffer, and `cut` says that the input went on past the bound and
// only its beginning is held.
struct InputBytes::Data {
  detail::Buffer bytes;
  std::size_t size = 0;
  bool cut = false;
};

// Lets read_input fill an InputBytes.
struct InputBytesAccess {
  static void fill(InputBytes& bytes, InputBytes::Data* data) {
    delete bytes.data_;
    bytes.data_ = data;
  }
};

InputBytes::~InputBytes() { delete data_; }
InputBytes::InputBytes(InputBytes&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
// Without the self test, the block would be freed and its stale pointer stored again.
InputBytes& InputBytes::operator=(InputBytes&& other) noexcept {
  if (this != &other) {
    delete data_;
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}
const std::uint8_t* InputBytes::data() const { return data_ ? data_->bytes.get() : nullptr; }
std::size_t InputBytes::size() const { return data_ ? data_->size : 0; }
bool InputBytes::cut() const { return data_ && data_->cut; }

void read_input(const char* file_name, InputBytes& bytes, Status& caller) {
  Reply reply(caller);
  InputBytesAccess::fill(bytes, nullptr);
  detail::InputFile file;
  if (!open(file_name, file, reply.status)) return;
  // The unique_ptr frees the block on each early return below; only the last line lets go of it.
  std::unique_ptr<InputBytes::Data> data(new (std::nothrow) InputBytes::Data);
  if (!data) {
    refuse(reply.status, Result::out_of_memory, "the input cannot be held");
    return;
  }
  if (file.regular()) {
    // A regular file is read from its start, a piece at a time, no further
    // than a stream would be.
    std::uint8_t first[TargaHeader::size];
    // A file shorter than the header gives fewer bytes: one of 5 bytes sets `have` to 5, and the
    // bound is then worked out from those alone.
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), sizeof first));
    detail::ReadFailure failure;
    if (!detail::read_fully(file.fd(), 0, first, have, failure)) {
      refuse(reply.status, Result::cannot_open, "the file cannot be read: %s", std::strerror(failure.error ? failure.error : EIO));
      return;
    }
    const std::uint64_t bound = detail::stream_bound(first, have);
    // The smaller value is taken in 64 bits and narrowed afterwards. With a bound of 600, a file
    // of 1000 bytes gives a size of 600 and is cut; one of exactly 600 is held whole and is not.
    data->size = static_cast<std::size_t>(std::min(file.size(), bound));
    data->cut = file.size() > bound;
    data->bytes = detail::allocate_buffer(data->size);
    if (!data->bytes) {
      refuse(reply.status, Result::out_of_memory, "%zu bytes for the file cannot be allocated", data->size);
      return;
    }
    if (!detail::read_in_pieces(file.fd(), data->bytes.get(), data->size, nullptr, nullptr, failure)) {
      // An error of 0 means the file ran out before the size seen at opening, as when it is
      // shortened meanwhile. There is no system reason to quote, so the byte counts are given.
      if (failure.error != 0) {
        refuse(reply.status, Result::cannot_open, "the file cannot be read: %s", std::strerror(failure.error));
      } else {
        refuse(reply.status, Result::cannot_open, "the file cannot be read: it ended at byte %zu of the %zu it had when opened",
               failure.done, failure.wanted);
      }
      return;
    }
  } else {
    // Opening has already read a stream to its end or its bound, so its buffer is taken over and
    // nothing is read here.
    data->size = static_cast<std::size_t>(file.size());
    data->cut = file.stream_cut();
    data->bytes = file.take_stream();
  }
  // Reached only when every byte is in place. release() hands over ownership, without which the
  // block would be freed twice.
  InputBytesAccess::fill(bytes, data.release());
}

void read_input(const ReadCallbacks& input, InputBytes& bytes, Status& caller) {
  Reply reply(caller);
  InputBytesAccess::fill(bytes, nullptr);
  detail::StreamInput stream;
  if (!open(input, stream, reply.status)) return;
  std::unique_ptr<InputBytes::Data> data(new (std::nothrow) InputBytes::Data);
  if (!data) {
    refuse(reply.status, Result::out_of_memory, "the input cannot be held");
    return;
  }
  data->size = stream.size();
  data->cut = stream.cut();
  data->bytes = stream.take();
  InputBytesAccess::fill(bytes, data.release());
}

void count_packets(const std::uint8_t* data, std::size_t size, PacketCounts& counts, Status& caller) {
  Reply reply(caller);
  if (data == nullptr) size = 0;
  TargaHeader header;
  if (!TargaHeader::read(data, size, header)) {
    refuse(reply.status, Result::bad_data, "the file is %zu bytes, shorter than the 18-byte header", size);
    return;
  }
  // Data that stops too soon is not refused: the walk's counts are still given, with ended_early
  // telling of it. Only a missing header is an error, and then `counts` is left alone.
  const detail::TargaPacketWalk walk = detail::walk_targa_packets(data, size, header);
  PacketCounts found;
  found.packets = walk.packets;
  found.run_packets = walk.run_packets;
  found.raw_packets = walk.raw_packets;
  found.crossing_row_end = walk.crossing_row_end;
  found.pixels = walk.pixels;
  found.ended_early = walk.ended_early;
  give(found, counts);
}

Image::~Image() { delete data_; }
Image::Image(Image&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
Image& Image::operator=(Image&& other) noexcept {
  if (this != &other) {
    delete data_;
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}
int Image::width() const { return info().width; }
int Image::height() const { return info().height; }
PixelFormat Image::format() const { return info().format; }
// Rows in an Image are always packed, because decode_image passes row_bytes as the stride.
std::size_t Image::stride() const { return info().row_bytes; }
const std::uint8_t* Image::pixels() const { return data_ ? data_->pixels.get() : nullptr; }
std::uint8_t* Image::pixels() { return data_ ? data_->pixels.get() : nullptr; }
const std::uint8_t* Image::colour_map() const { return data_ ? data_->colour_map.get() : nullptr; }
// Asks whether a map is held and not just what the info says, so the count is 0 whenever
// colour_map() is null.
int Image::colour_map_entries() const { return data_ && data_->colour_map ? data_->info.colour_map_entries : 0; }
const ImageInfo& Image::info() const { return data_ ? data_->info : empty_info(); }

void read_info(const std::uint8_t* data, std::size_t size, ImageInfo& info, const ReadOptions& options,
               Status& caller) {
  Reply reply(caller);
  read_info_of(memory(data, size), info, options, reply.status);
}

void read_info(const char* file_name, ImageInfo& info, const ReadOptions& options, Status& caller) {
  Reply reply(caller);
  detail::InputFile file;
  if (open(file_name, file, reply.status)) read_info_of(file.source(), info, options, reply.status);
}

void read_info(const std::uint8_t* data, std::size_t size, ImageInfo& info, Metadata& metadata,
               const ReadOptions& options, Status& caller) {
  Reply reply(caller);
  read_metadata_of(memory(data, size), info, metadata, options, reply.status);
}

void read_info(const char* file_name, ImageInfo& info, Metadata& metadata, const ReadOptions& options,
               Status& caller) {
  Reply reply(caller);
  detail::InputFile file;
  if (open(file_name, file, reply.status)) read_metadata_of(file.source(), info, metadata, options, reply.status);
}

void read_developer_directory(const std::uint8_t* data, std::size_t size, DeveloperEntry* entries,
                              std::size_t capacity, std::size_t& count, Status& caller) {
  Reply reply(caller);
  read_directory_of(memory(data, size), entries, capacity, count, reply.status);
}

void read_developer_directory(const char* file_name, DeveloperEntry* entries, std::size_t capacity,
                              std::size_t& count, Status& caller) {
  Reply reply(caller);
  // Cleared here too, because a file that does not open never reaches read_directory_of.
  count = 0;
  detail::InputFile file;
  if (open(file_name, file, reply.status)) read_directory_of(file.source(), entries, capacity, count, reply.status);
}

void read_postage_stamp(const std::uint8_t* data, std::size_t size, Image& image, const ReadOptions& options,
                        Status& caller) {
  Reply reply(caller);
  read_stamp(memory(data, size), image, options, reply.status);
}

void read_postage_stamp(const char* file_name, Image& image, const ReadOptions& options, Status& caller) {
  Reply reply(caller);
  ImageAccess::fill(image, nullptr);
  detail::InputFile file;
  if (open(file_name, file, reply.status)) read_stamp(file.source(), image, options, reply.status);
}

void read(const std::uint8_t* data, std::size_t size, Image& image, const ReadOptions& options, Status& caller) {
  Reply reply(caller);
  read_image(memory(data, size), image, options, reply.status);
}

void read(const char* file_name, Image& image, const ReadOptions& options, Status& caller) {
  Reply reply(caller);
  // read_image empties the image as well, but is not called when the file fails to open.
  ImageAccess::fill(image, nullptr);
  detail::InputFile file;
  if (open(file_name, file, reply.status)) read_image(file.source(), image, options, reply.status);
}

void read_into(const std::uint8_t* data, std::size_t size, const Output& output, const ReadOptions& options,
               ImageInfo* info, Status& caller) {
  Reply reply(caller);
  read_into_output(memory(data, size), output, options, info, reply.status);
}

// If the file does not open, neither the output's memory nor `info` is touched.
void read_into(const char* file_name, const Output& output, const ReadOptions& options, ImageInfo* info,
               Status& caller) {
  Reply reply(caller);
  detail::InputFile file;
  if (open(file_name, file, reply.status)) read_into_output(file.source(), output, options, info, reply.status);
}

void read_info(const ReadCallbacks& input, ImageInfo& info, const ReadOptions& options, Status& caller) {
  Reply reply(caller);
  detail::StreamInput stream;
  if (open(input, stream, reply.status)) read_info_of(stream.source(), info, options, reply.status);
}

void read(const ReadCallbacks& input, Image& image, const ReadOptions& options, Status& caller) {
  Reply reply(caller);
  ImageAccess::fill(image, nullptr);
  // The callback's bytes are gathered whole, up to the bound, before decoding starts. That lets
  // decode_image go back to the pixel offset for the walk or the opaque pass, though a callback
  // cannot be rewound.
  detail::StreamInput stream;
  if (open(input, stream, reply.status)) read_image(stream.source(), image, options, reply.status);
}

void read_into(const ReadCallbacks& input, const Output& output, const ReadOptions& options, ImageInfo* info,
               Status& caller) {
  Reply reply(caller);
  detail::StreamInput stream;
  if (open(input, stream, reply.status)) read_into_output(stream.source(), output, options, info, reply.status);
}

}  // namespace targa
