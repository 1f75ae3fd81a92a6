// The decoder of the C interface (targa_decoder_* in <targa/targa.h>): one
// input, given once, options by key, then what the file holds and its
// picture, whole or a band of rows at a time.
//
// It is a user of the pipeline, as targa::read is: format/ checks the
// header and reads the trailer, with their reasons; bytes/ gives the input,
// memory, a file read at offsets, or a stream held in memory, or where its
// picture does not depend on its trailer, held but for its pixel data,
// which is decoded as it comes; packets/
// hands the stored rows on, all at once (read_rows) or a band at a time
// (BandReader); pixels/ and rows/ turn each row into the format asked for
// and put it in its place. The entry points are noexcept: nothing below
// throws, and anything that did would be caught here and answered as a
// result.
#include <targa/targa.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "model/metadata.h"
#include "model/read.h"

#include "bytes/buffer.h"
#include "bytes/source.h"
#include "c_structs.h"
#include "format/format.h"
#include "packets/bands.h"
#include "pixels_convert_api.h"
#include "packets/packets.h"
#include "packets/stored_rows.h"
#include "pixels/colour_map.h"
#include "rows/rows.h"

namespace {

// A pixel format's name in a reason, from the one table of formats, which
// the stored format, a decoder's output only, is not in.
const char* format_name(int format) {
  if (format == TARGA_FORMAT_STORED) return "stored";
  const targa::detail::FormatRow* row = targa::detail::format_row(format);
  return row != nullptr ? row->name : "unknown";
}

}  // namespace

namespace {

namespace detail = targa::detail;
using targa::Alpha;
using targa::AlphaForm;
using targa::AlphaRule;
using targa::ImageInfo;
using targa::Layout;
using targa::PixelFormat;
using targa::ReadOptions;
using targa::Result;
using targa::RowOrder;
using targa::Status;
using targa::TargaHeader;
using detail::Buffer;
using detail::Format;
using detail::refuse;
using detail::pixels::AlphaStep;

using ull = unsigned long long;

static_assert(std::is_same<decltype(targa_read_callbacks::read), decltype(detail::Pull::read)>::value,
              "the read callback is pulled from as it is");

// A C caller may pass any int where the header says targa_option or
// targa_pixel_format, and C++ may not load an enum outside its
// enumerators' range: the value is read as the int it is.
template <typename Enum>
int int_of(const Enum& value) {
  static_assert(sizeof(Enum) == sizeof(int), "the C enums are ints");
  int as_int = 0;
  std::memcpy(&as_int, &value, sizeof as_int);
  return as_int;
}

// How the input came.
enum class Input {
  none,
  memory,     // the caller's bytes
  file,       // a regular file, read at offsets
  stream,     // any other descriptor: a pipe, a FIFO, a terminal, a device
  callbacks,  // the caller's read callback
};

// A decode's output as the pixel table and the rows stage know it: one of
// the reader's formats, and the form of its colours. Every format holds
// straight colours but the three premultiplied ones; a format without alpha
// holds the colours a straight one would, the alpha dropped. Indexed output
// holds the indices as stored, and stored output every pixel's bytes.
struct Wanted {
  PixelFormat format = PixelFormat::rgba;
  AlphaForm form = AlphaForm::straight;
};

bool wanted_of(int format, Wanted& wanted, Status& status) {
  wanted.form = AlphaForm::straight;
  switch (format) {
    case TARGA_FORMAT_GREY: wanted.format = PixelFormat::grey; return true;
    case TARGA_FORMAT_GREY_ALPHA: wanted.format = PixelFormat::grey_alpha; return true;
    case TARGA_FORMAT_RGB: wanted.format = PixelFormat::rgb; return true;
    case TARGA_FORMAT_RGBA: wanted.format = PixelFormat::rgba; return true;
    case TARGA_FORMAT_BGRA: wanted.format = PixelFormat::bgra; return true;
    case TARGA_FORMAT_BGR: wanted.format = PixelFormat::bgr; return true;
    case TARGA_FORMAT_INDEXED:
      wanted.format = PixelFormat::indexed;
      wanted.form = AlphaForm::as_stored;
      return true;
    case TARGA_FORMAT_RGBA_PREMULTIPLIED:
    case TARGA_FORMAT_BGRA_PREMULTIPLIED:
    case TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED:
      wanted.format = format == TARGA_FORMAT_RGBA_PREMULTIPLIED   ? PixelFormat::rgba
                      : format == TARGA_FORMAT_BGRA_PREMULTIPLIED ? PixelFormat::bgra
                                                                  : PixelFormat::grey_alpha;
      wanted.form = AlphaForm::premultiplied;
      return true;
    case TARGA_FORMAT_STORED:
      wanted.format = PixelFormat::stored;
      wanted.form = AlphaForm::as_stored;
      return true;
    default:
      return refuse(status, Result::bad_arguments, "the pixel format %d is none of 1 to 11 (grey to stored)", format);
  }
}

// The reader's layout that asks for `format`.
Layout layout_of(PixelFormat format) {
  switch (format) {
    case PixelFormat::grey: return Layout::grey;
    case PixelFormat::grey_alpha: return Layout::grey_alpha;
    case PixelFormat::rgb: return Layout::rgb;
    case PixelFormat::rgba: return Layout::rgba;
    case PixelFormat::indexed: return Layout::indexed;
    case PixelFormat::bgra: return Layout::bgra;
    case PixelFormat::bgr: return Layout::bgr;
    case PixelFormat::rgba_premultiplied: return Layout::rgba;
    case PixelFormat::bgra_premultiplied: return Layout::bgra;
    case PixelFormat::grey_alpha_premultiplied: return Layout::grey_alpha;
    case PixelFormat::stored: return Layout::stored;
  }
  return Layout::rgba;
}

// The state of decode_rows between its calls.
struct Bands {
  Bands(const Format& rows_format, detail::PixelInput input)
      : format(rows_format), reader(rows_format, std::move(input)) {}

  int c_format = 0;  // what the first call asked for; every later call asks the same
  Format format;     // as the rows are read: read as opaque where zero_is_opaque found no alpha
  ImageInfo info;    // the output's, in the order the file stores its rows
  AlphaStep step = AlphaStep::none;
  Buffer lookup;     // a colour-mapped file's map in the output format
  detail::packets::BandReader reader;
};

}  // namespace

struct targa_decoder {
  // The input.
  Input input = Input::none;
  bool given = false;  // an input was given, whether or not it could be opened
  const std::uint8_t* memory = nullptr;
  std::size_t memory_size = 0;
  detail::FileDescriptor opened;  // the descriptor of a path opened here, closed with the decoder
  int fd = -1;                    // the descriptor read: that one, or the caller's
  std::uint64_t file_size = 0;    // a regular file's, when it was given
  detail::Pull callbacks;
  detail::StreamInput stream;  // a stream's bytes, once read

  // A stream whose picture does not depend on its trailer: held up to its
  // pixel data, which the first decode or decode_rows takes as it comes
  // and does not keep, then the rest of it, its trailer, held once the
  // pixel data has been taken.
  bool streamed = false;
  bool pixels_taken = false;  // a decode or decode_rows has begun to take the streamed pixel data
  bool rest_held = false;     // the stream's trailer is held: what the footer leads to can be read

  // The options.
  std::uint64_t max_pixels = TARGA_DEFAULT_MAX_PIXELS;
  RowOrder rows = RowOrder::top_first;
  AlphaRule alpha_rule = AlphaRule::file;
  bool whole_byte_depth = false;

  bool reading = false;  // a call has begun to read the input: the options are fixed
  bool ready = false;    // the header and trailer (of a streamed stream, the header) have been read
  bool header_read = false;  // format.header holds the file's 18 bytes, accepted or not
  Status failure;        // a failure of the reading, given again by every later call that reads
  Status last;           // what the last call said
  detail::ByteSource source = detail::ByteSource::memory(nullptr, 0);
  Format format;
  targa::Metadata metadata;
  bool zero_made_opaque = false;  // a decode found zero_is_opaque's alpha 0 everywhere
  std::unique_ptr<Bands> bands;
};

namespace {

// The reader's options for this decoder's, for an output in `wanted` with
// its rows in `rows`.
ReadOptions read_options(const targa_decoder& d, const Wanted& wanted = Wanted(),
                         RowOrder rows = RowOrder::top_first) {
  ReadOptions options;
  options.layout = layout_of(wanted.format);
  options.alpha_form = wanted.form;
  options.rows = rows;
  options.max_pixels = d.max_pixels;
  options.alpha_rule = d.alpha_rule;
  options.whole_byte_depth = d.whole_byte_depth;
  return options;
}

// The rows in the order the file stores them, so that a band's rows lie in
// the caller's memory as they are read.
RowOrder file_order(const Format& format) {
  return format.header.top_to_bottom() ? RowOrder::top_first : RowOrder::bottom_first;
}

// Keeps a failure of the reading: every later call that reads gives it.
bool fail(targa_decoder& d, const Status& status) {
  d.failure = status;
  return false;
}

// The input's first byte; only one input is taken.
bool first_input(const targa_decoder& d, Status& status) {
  if (!d.given) return true;
  return refuse(status, Result::bad_arguments, "the decoder has its input already; it reads one input, given once");
}

// A stream's header is checked as soon as it is in, so that a stream whose
// header is refused (a claim over the pixel limit above all) is read no
// further; one that passes is read up to what its image can need. Where
// the picture does not depend on the trailer, the reading pauses at the
// pixel data, which the decode then pulls as it goes: only where stored
// pixels or map entries have room for alpha can the trailer's attribute
// type change the picture, and zero_is_opaque reads the pixels twice.
struct StreamCheck {
  ReadOptions options;
  Status status;
  targa_decoder* decoder;  // whose format gets the header, accepted or not

  static bool accept(void* context, const std::uint8_t* first, std::uint64_t& bound, std::uint64_t& pause) {
    auto& check = *static_cast<StreamCheck*>(context);
    TargaHeader header;
    TargaHeader::read(first, TargaHeader::size, header);
    check.decoder->header_read = true;
    if (!detail::check_header(header, check.options, check.decoder->format, check.status)) return false;
    bound = detail::stream_bound(first, TargaHeader::size);
    // A depth that only the stored format reads is held too: a converted
    // decode refuses it without reading its pixel data, so what the
    // stream's size says of it must be known as a held stream's is.
    if (!detail::room_for_alpha(header) && check.options.alpha_rule != AlphaRule::zero_is_opaque &&
        check.decoder->format.readable) {
      pause = check.decoder->format.pixel_offset;
    }
    return true;
  }
};

// The refusal for a stream's failure `f`, in the words a stream read whole
// says it with: `callback` says whether the caller's callback gives it.
bool stream_failed(const detail::StreamInput::Failure& f, bool callback, Status& status) {
  if (f.no_memory) return refuse(status, Result::out_of_memory, "%lld bytes for the input cannot be allocated", f.size);
  if (!callback) {
    return refuse(status, Result::cannot_open, "the file cannot be read: %s", std::strerror(f.error != 0 ? f.error : EIO));
  }
  if (f.overran) {
    return refuse(status, Result::bad_arguments,
                  "the read callback said it gave %lld bytes when asked for %zu, after %zu bytes", f.returned, f.asked,
                  f.done);
  }
  if (f.error != 0) {
    return refuse(status, Result::cannot_open, "the read callback failed after %zu bytes: %s", f.done,
                  std::strerror(f.error));
  }
  return refuse(status, Result::cannot_open, "the read callback failed after %zu bytes, returning %lld", f.done,
                f.returned);
}

// Reads a stream into memory, as targa::read reads one, or up to its pixel
// data where the picture does not depend on the trailer, with its words for
// what fails.
bool read_stream(targa_decoder& d, const detail::Pull& pull, bool callback, Status& status) {
  StreamCheck check{read_options(d), Status(), &d};
  detail::StreamInput::Failure f;
  if (d.stream.read(pull, detail::HeaderCheck{&StreamCheck::accept, &check}, f)) {
    d.source = d.stream.source();
    d.streamed = d.stream.paused();
    return true;
  }
  if (f.refused) {
    status = check.status;
    return false;
  }
  return stream_failed(f, callback, status);
}

bool open_source(targa_decoder& d, Status& status) {
  switch (d.input) {
    case Input::memory: d.source = detail::ByteSource::memory(d.memory, d.memory_size); return true;
    case Input::file: d.source = detail::ByteSource::file(d.fd, d.file_size); return true;
    // The descriptor is pulled from again, later, where the stream pauses.
    case Input::stream: return read_stream(d, detail::Pull{detail::pull_descriptor, &d.fd}, false, status);
    case Input::callbacks: return read_stream(d, d.callbacks, true, status);
    case Input::none: break;
  }
  return refuse(status, Result::bad_arguments, "no input was given: set memory, a file, a descriptor or callbacks first");
}

// What every call that reads does first: on the first, reads the header,
// the trailer and, from a stream, the input (of a streamed one, up to its
// pixel data, its trailer unknown); on every later one, gives the failure
// that stays, if the reading has failed.
bool begin(targa_decoder& d, Status& status) {
  if (!d.failure.ok()) {
    status = d.failure;
    return false;
  }
  if (d.ready) return true;
  if (d.input == Input::none) {
    return refuse(status, Result::bad_arguments,
                  "no input was given: set memory, a file, a descriptor or callbacks first");
  }
  d.reading = true;
  if (!open_source(d, status)) return fail(d, status);
  if (d.streamed) {
    // The header passed its checks as it came; what the stream's size and
    // trailer say is known once its pixel data has been taken.
    detail::take_alpha(d.format, read_options(d), -1);
    d.metadata = detail::read_image_id(d.source, d.format);
    d.header_read = true;
    d.ready = true;
    return true;
  }
  if (!detail::read_format(d.source, read_options(d), d.format, status)) {
    // The header's checks come after its bytes are read, and only a read
    // that fails stops them before.
    if (status.result != Result::cannot_open && d.source.size() >= TargaHeader::size) d.header_read = true;
    return fail(d, status);
  }
  d.header_read = true;
  d.metadata = detail::read_metadata(d.source, d.format);
  d.ready = true;
  return true;
}

// A streamed stream's pixel data is had once: a second decode, or a whole
// decode once bands have begun, finds it gone. A refusal, after which the
// decoder goes on.
bool pixels_to_come(const targa_decoder& d, Status& status) {
  if (!d.streamed || !d.pixels_taken) return true;
  return refuse(status, Result::bad_arguments,
                "the stream's pixel data was decoded as it came, and is not held: a stream is read once, and its "
                "picture decoded once, whole or in bands");
}

// Where the streamed pixel data could not be had, the refusal a stream
// held whole gives: the stream's own failure, or where it ended, what its
// size says of it; a run-length stream long enough for its pixels keeps
// the decode's words, which the held stream's decode says too.
void explain_stream_end(const targa_decoder& d, Status& status) {
  if (d.stream.failed()) {
    (void)stream_failed(d.stream.failure(), d.input == Input::callbacks, status);
    return;
  }
  Status by_size;
  if (d.stream.finished() && !detail::check_size(d.format, d.stream.had(), by_size)) status = by_size;
}

// The rest of a streamed stream into memory after its first bytes, from
// the bytes that `unread` (the pixel data's input, null for none) has not
// taken, and its trailer read from there as a held stream's is.
bool read_rest(targa_decoder& d, const detail::PixelInput* unread, Status& status) {
  detail::StreamInput::Failure f;
  if (!d.stream.hold_rest(unread != nullptr ? unread->data() : nullptr, unread != nullptr ? unread->available() : 0,
                          f)) {
    return stream_failed(f, d.input == Input::callbacks, status);
  }
  d.source = d.stream.source();
  Format format;
  if (!detail::read_format(d.source, read_options(d), format, status)) return false;
  d.format = format;
  d.metadata = detail::read_metadata(d.source, d.format);
  d.rest_held = true;
  return true;
}

// What the trailer's calls, and count_packets, which walks the pixel data,
// need of a streamed stream: asked before its pixel data is taken, the
// whole stream held, as a stream whose picture depends on its trailer is
// (every call then reads it as memory); asked while bands are under way,
// the rest of it, from what their input has not taken, and the bands go on
// from memory. A failure stays.
bool hold_stream(targa_decoder& d, Status& status) {
  if (!d.streamed || d.rest_held) return true;
  const detail::PixelInput* unread = d.pixels_taken && d.bands ? &d.bands->reader.input() : nullptr;
  if (!read_rest(d, unread, status)) return fail(d, status);
  if (!d.pixels_taken) d.streamed = false;
  return true;
}

// Whether the caller's `bytes` bytes at `at` overlap the input's memory,
// which the decoder reads from while it writes.
bool overlaps_input(const targa_decoder& d, const void* at, std::size_t bytes) {
  if (d.input != Input::memory || d.memory == nullptr || d.memory_size == 0 || bytes == 0) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  const auto input = reinterpret_cast<std::uintptr_t>(d.memory);
  return start < input + d.memory_size && input < start + bytes;
}

// Where `rows` rows of `row_bytes` bytes, `stride` bytes apart, end: false
// where that is past what memory can address.
bool extent_of(std::size_t rows, std::size_t row_bytes, std::size_t stride, std::size_t& extent) {
  if (rows == 0) {
    extent = 0;
    return true;
  }
  if (stride == 0) {  // rows of no bytes, packed: they all lie at the start
    extent = row_bytes;
    return true;
  }
  if (rows - 1 > (std::numeric_limits<std::size_t>::max() - row_bytes) / stride) return false;
  extent = (rows - 1) * stride + row_bytes;
  return true;
}

// The caller's memory for `height` rows of `row_bytes` bytes: there, with
// room for them at the stride (0: row_bytes), and apart from the input.
bool check_memory(const targa_decoder& d, int height, std::size_t row_bytes, const void* pixels, std::size_t size,
                  std::size_t given_stride, std::size_t& stride, Status& status) {
  stride = given_stride != 0 ? given_stride : row_bytes;
  if (pixels == nullptr) return refuse(status, Result::bad_arguments, "no memory was given for the pixels");
  if (stride < row_bytes) {
    return refuse(status, Result::bad_arguments, "a stride of %zu bytes is less than a row's %zu", stride, row_bytes);
  }
  std::size_t extent = 0;
  if (!extent_of(static_cast<std::size_t>(height), row_bytes, stride, extent) || size < extent) {
    return refuse(status, Result::bad_arguments, "%zu bytes cannot hold %d rows of %zu bytes, %zu bytes apart", size,
                  height, row_bytes, stride);
  }
  if (overlaps_input(d, pixels, extent)) {
    return refuse(status, Result::bad_arguments,
                  "the memory for the pixels overlaps the input's, which the decoder reads as it writes");
  }
  return true;
}

// Decodes the pixels of `source`, whose layout `format` describes, into
// `out` at `stride`, as targa::read decodes them: a colour-mapped file's
// map looked up in the output format, the rows through the pixel table to
// their places, and where zero_is_opaque finds the alpha 0 everywhere, the
// rows made once more as opaque (`zero_made_opaque` then says so). The
// pixel data comes from `streamed` where it is given (a streamed stream's,
// which needs no second pass).
bool decode_picture(const detail::ByteSource& source, const Format& format, const ImageInfo& info,
                    const ReadOptions& options, std::uint8_t* out, std::size_t stride, bool& zero_made_opaque,
                    Status& status, detail::PixelInput* streamed = nullptr) {
  const AlphaStep step = detail::pixels::alpha_step(format, options);
  Buffer lookup;
  zero_made_opaque = false;
  if (format.colour_mapped) {
    // Indexed output looks nothing up; the map's alpha still says whether
    // zero_is_opaque makes it opaque.
    detail::pixels::Target target = detail::pixels::Target::rgba;
    (void)detail::table_target(info.format, target);
    if (!detail::pixels::build_lookup(source, format, target, step, lookup, zero_made_opaque, status)) return false;
  }
  bool decoded = false;
  {
    const detail::RowWriter writer(format, info, options.rows, out, stride, lookup.get(), step);
    if (!writer.has_kernel()) {
      return refuse(status, Result::out_of_memory, "%zu bytes for a staging row cannot be allocated",
                    static_cast<std::size_t>(info.width) * 4);
    }
    detail::PixelInput input =
        streamed != nullptr ? detail::PixelInput(nullptr, 0) : detail::PixelInput::from(source, format.pixel_offset);
    decoded = detail::packets::read_rows(format, streamed != nullptr ? *streamed : input, writer, status);
    zero_made_opaque =
        zero_made_opaque || (decoded && format.zero_check && !format.colour_mapped && !writer.saw_alpha());
  }
  if (decoded && zero_made_opaque && !format.colour_mapped) {
    // Alpha 0 everywhere: the rows again, their alpha ignored.
    Format opaque = format;
    detail::read_as_opaque(opaque);
    const detail::RowWriter writer(opaque, info, options.rows, out, stride, nullptr);
    detail::PixelInput input = detail::PixelInput::from(source, opaque.pixel_offset);
    decoded = detail::packets::read_rows(opaque, input, writer, status);
  }
  return decoded;
}

// The stored bytes of `format`'s pixels into `out` at `stride`, rows in
// `rows`, as decode_picture lays them out: packets expanded, nothing
// converted or looked up, no alpha looked at. Pixels of no bytes have no
// data to read.
bool decode_stored(const detail::ByteSource& source, const Format& format, const ImageInfo& info, RowOrder rows,
                   std::uint8_t* out, std::size_t stride, Status& status, detail::PixelInput* streamed = nullptr) {
  if (format.pixel_bytes == 0) return true;
  Format stored = format;
  stored.zero_check = false;
  const detail::RowWriter writer(stored, info, rows, out, stride, nullptr);
  detail::PixelInput input =
      streamed != nullptr ? detail::PixelInput(nullptr, 0) : detail::PixelInput::from(source, format.pixel_offset);
  return detail::packets::read_rows(stored, streamed != nullptr ? *streamed : input, writer, status);
}

// Whether any stored pixel of `format` has an alpha other than 0, from a
// pass over the pixel data through one row of memory: zero_is_opaque's
// question, asked before the first band of a true-colour or grey file.
bool alpha_seen(const detail::ByteSource& source, const Format& format, bool& seen, Status& status) {
  ImageInfo scan;
  scan.width = format.header.width;
  scan.height = format.header.height;
  scan.format = PixelFormat::bgra;
  const std::size_t row_bytes = static_cast<std::size_t>(scan.width) * 4;
  Buffer row = detail::allocate_buffer(row_bytes);
  if (!row) return refuse(status, Result::out_of_memory, "%zu bytes for a row cannot be allocated", row_bytes);
  // A stride of 0 puts every row in the same place.
  const detail::RowWriter writer(format, scan, file_order(format), row.get(), 0, nullptr);
  if (!writer.has_kernel()) {
    return refuse(status, Result::out_of_memory, "%zu bytes for a staging row cannot be allocated", row_bytes);
  }
  detail::PixelInput input = detail::PixelInput::from(source, format.pixel_offset);
  if (!detail::packets::read_rows(format, input, writer, status)) return false;
  seen = writer.saw_alpha();
  return true;
}

// Sets up decode_rows for `wanted`: the colour map, or zero_is_opaque's
// answer, first, then the band reader at the pixel data's start.
bool start_bands(targa_decoder& d, int c_format, const Wanted& wanted, Status& status) {
  const ReadOptions options = read_options(d, wanted, file_order(d.format));
  Format format = d.format;
  AlphaStep step = detail::pixels::alpha_step(format, options);
  Buffer lookup;
  bool zero_made_opaque = false;
  if (wanted.format == PixelFormat::stored) {
    // The bytes as stored: no map, no alpha. Rows of no bytes need no
    // pixel data, and are read as an uncompressed file's.
    format.zero_check = false;
    step = AlphaStep::none;
    if (format.pixel_bytes == 0) format.run_length = false;
  } else if (format.colour_mapped) {
    detail::pixels::Target target = detail::pixels::Target::rgba;
    (void)detail::table_target(wanted.format, target);
    if (!detail::pixels::build_lookup(d.source, format, target, step, lookup, zero_made_opaque, status)) {
      return fail(d, status);
    }
  } else if (format.zero_check) {
    bool seen = false;
    if (!alpha_seen(d.source, format, seen, status)) return fail(d, status);
    if (!seen) {
      // As decode_picture's second pass makes them.
      zero_made_opaque = true;
      detail::read_as_opaque(format);
      step = AlphaStep::none;
    }
  }
  std::unique_ptr<Bands> bands(new (std::nothrow) Bands(
      format, d.streamed ? detail::PixelInput(d.stream) : detail::PixelInput::from(d.source, format.pixel_offset)));
  if (!bands) return refuse(status, Result::out_of_memory, "the decoder's state for its rows cannot be allocated");
  if (!bands->reader.start(status)) return false;
  d.pixels_taken = d.streamed;
  bands->c_format = c_format;
  bands->info = detail::image_info(format, options);
  bands->step = step;
  bands->lookup = std::move(lookup);
  d.bands = std::move(bands);
  d.zero_made_opaque = zero_made_opaque;
  return true;
}

// What get_info says.
targa_info info_of(const targa_decoder& d) {
  const Format& f = d.format;
  const TargaHeader& h = f.header;
  ReadOptions options = read_options(d);
  options.layout = Layout::native;
  const ImageInfo native = detail::image_info(f, options);
  int format = static_cast<int>(native.format);
  if (f.alpha == Alpha::premultiplied && native.format == PixelFormat::rgba) format = TARGA_FORMAT_RGBA_PREMULTIPLIED;
  if (f.alpha == Alpha::premultiplied && native.format == PixelFormat::grey_alpha) {
    format = TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED;
  }
  targa_info info;
  targa_info_init(&info);
  info.width = h.width;
  info.height = h.height;
  info.format = format;
  info.rows = static_cast<int>(d.rows);
  info.row_bytes = native.row_bytes;
  info.byte_size = info.row_bytes * h.height;
  info.colour_map_entries = f.colour_mapped && f.readable ? (f.pixel_bytes == 1 ? 256 : 65536) : 0;
  info.alpha = static_cast<int>(d.zero_made_opaque ? Alpha::none : f.alpha);
  info.header = {h.id_length, h.colour_map_type,  h.image_type, h.colour_map_start, h.colour_map_length,
                 h.colour_map_entry_bits, h.x_origin, h.y_origin, h.width, h.height, h.pixel_depth,
                 h.descriptor};
  info.attribute_type = f.attribute_type;
  info.top_to_bottom = h.top_to_bottom() ? 1 : 0;
  info.right_to_left = h.right_to_left() ? 1 : 0;
  info.alpha_rule = static_cast<int>(d.alpha_rule);
  info.alpha_zero_made_opaque = d.zero_made_opaque ? 1 : 0;
  info.has_postage_stamp = d.metadata.has_postage_stamp ? 1 : 0;
  info.stamp_width = d.metadata.postage_stamp_width;
  info.stamp_height = d.metadata.postage_stamp_height;
  return info;
}

// Writes `value` into the caller's struct, as much as its size says.
template <typename T>
void give(const T& value, T* to) {
  const std::uint32_t size = to->struct_size;
  std::memcpy(static_cast<void*>(to), &value, std::min<std::size_t>(size, sizeof(T)));
  to->struct_size = size;
}

// Takes a descriptor as the input: a regular file is read at offsets, a
// folder cannot be read, and anything else is a stream.
bool take_descriptor(targa_decoder& d, int fd, Status& status) {
  struct stat about {};
  if (::fstat(fd, &about) != 0) {
    return refuse(status, Result::cannot_open, "the file cannot be read: %s", std::strerror(errno));
  }
  if (S_ISDIR(about.st_mode)) {
    return refuse(status, Result::cannot_open, "the file cannot be read: %s", std::strerror(EISDIR));
  }
  d.fd = fd;
  if (S_ISREG(about.st_mode)) {
    d.input = Input::file;
    d.file_size = static_cast<std::uint64_t>(about.st_size);
  } else {
    d.input = Input::stream;
  }
  return true;
}

// Runs one entry point's work on the decoder, its answer kept for
// targa_decoder_reason.
template <typename Work>
targa_result run(targa_decoder* decoder, Work work) noexcept {
  if (decoder == nullptr) return TARGA_BAD_ARGUMENTS;
  Status& status = decoder->last;
  status = Status();
  try {
    work(*decoder, status);
  } catch (const std::bad_alloc&) {
    refuse(status, Result::out_of_memory, "memory for the decoder's work cannot be had");
  } catch (...) {
    refuse(status, Result::bad_data, "the decoder failed in a way it cannot name");
  }
  return static_cast<targa_result>(status.result);
}

}  // namespace

extern "C" {

targa_decoder* targa_decoder_new(void) noexcept { return new (std::nothrow) targa_decoder; }

void targa_decoder_free(targa_decoder* decoder) noexcept { delete decoder; }

const char* targa_decoder_reason(const targa_decoder* decoder) noexcept {
  return decoder != nullptr ? decoder->last.reason : "no decoder was given";
}

targa_result targa_decoder_set_memory(targa_decoder* decoder, const void* data, size_t size) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    if (data == nullptr && size != 0) {
      refuse(status, Result::bad_arguments, "no data was given for its %zu bytes", size);
      return;
    }
    if (!first_input(d, status)) return;
    d.given = true;
    d.input = Input::memory;
    d.memory = static_cast<const std::uint8_t*>(data);
    d.memory_size = size;
  });
}

targa_result targa_decoder_set_file(targa_decoder* decoder, const char* path) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    if (path == nullptr) {
      refuse(status, Result::bad_arguments, "no file name was given");
      return;
    }
    if (!first_input(d, status)) return;
    // The path is the input, whether or not it opens: a failure to open it
    // stays, as a failure to read it would.
    d.given = true;
    d.opened.reset(::open(path, O_RDONLY | O_CLOEXEC));
    if (d.opened.get() < 0) {
      refuse(status, Result::cannot_open, "the file cannot be opened: %s", std::strerror(errno));
      fail(d, status);
      return;
    }
    if (!take_descriptor(d, d.opened.get(), status)) fail(d, status);
  });
}

targa_result targa_decoder_set_fd(targa_decoder* decoder, int fd) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    if (fd < 0) {
      refuse(status, Result::bad_arguments, "the descriptor %d is not one", fd);
      return;
    }
    if (!first_input(d, status)) return;
    d.given = true;
    if (!take_descriptor(d, fd, status)) fail(d, status);
  });
}

targa_result targa_decoder_set_callbacks(targa_decoder* decoder, const targa_read_callbacks* callbacks) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    if (callbacks == nullptr) {
      refuse(status, Result::bad_arguments, "no read callbacks were given");
      return;
    }
    // The first release's struct is the whole of today's.
    if (callbacks->struct_size < sizeof(targa_read_callbacks)) {
      refuse(status, Result::bad_arguments, "the read callbacks' struct_size is %u, less than the %zu of any release",
             static_cast<unsigned>(callbacks->struct_size), sizeof(targa_read_callbacks));
      return;
    }
    if (callbacks->read == nullptr) {
      refuse(status, Result::bad_arguments, "no read callback was given");
      return;
    }
    if (!first_input(d, status)) return;
    d.given = true;
    d.input = Input::callbacks;
    d.callbacks = detail::Pull{callbacks->read, callbacks->context};
  });
}

targa_result targa_decoder_set_option(targa_decoder* decoder, targa_option option, int64_t value) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    const int key = int_of(option);
    const long long given = static_cast<long long>(value);
    if (d.reading) {
      refuse(status, Result::bad_arguments,
             "options are set before the first call that reads, and this decoder has begun to read");
      return;
    }
    switch (key) {
      case TARGA_OPTION_MAX_PIXELS:
        if (value < 0) {
          refuse(status, Result::bad_arguments, "the pixel limit %lld is below 0", given);
          return;
        }
        d.max_pixels = static_cast<std::uint64_t>(value);
        return;
      case TARGA_OPTION_ROW_ORDER:
        if (value != TARGA_ROWS_TOP_FIRST && value != TARGA_ROWS_BOTTOM_FIRST) {
          refuse(status, Result::bad_arguments, "the row order %lld is none of 0 (top first) and 1 (bottom first)",
                 given);
          return;
        }
        d.rows = static_cast<RowOrder>(value);
        return;
      case TARGA_OPTION_ALPHA_RULE:
        if (value < TARGA_ALPHA_RULE_FILE || value > TARGA_ALPHA_RULE_ZERO_IS_OPAQUE) {
          refuse(status, Result::bad_arguments,
                 "the alpha rule %lld is none of 0 (file), 1 (stored) and 2 (zero_is_opaque)", given);
          return;
        }
        d.alpha_rule = static_cast<AlphaRule>(value);
        return;
      case TARGA_OPTION_WHOLE_BYTE_DEPTH:
        if (value != 0 && value != 1) {
          refuse(status, Result::bad_arguments,
                 "the whole-byte depth %lld is neither 0 (rounded up) nor 1 (rounded down)", given);
          return;
        }
        d.whole_byte_depth = value == 1;
        return;
      case TARGA_OPTION_RUN_LENGTH:
      case TARGA_OPTION_ORIGIN:
        refuse(status, Result::bad_arguments, "option %d is an encoder's, and a decoder takes none of those", key);
        return;
      default:
        refuse(status, Result::bad_arguments, "option %d is none of a decoder's (1 to 3 and 6)", key);
        return;
    }
  });
}

targa_result targa_decoder_get_info(targa_decoder* decoder, targa_info* info) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    if (!begin(d, status)) {
      // A refused file's header is told all the same, so that a caller can
      // show what the file claims, or judge it by rules of its own.
      if (d.header_read && info != nullptr && info->struct_size >= sizeof(targa_info)) {
        const TargaHeader& h = d.format.header;
        targa_info refused;
        targa_info_init(&refused);
        refused.width = h.width;
        refused.height = h.height;
        refused.header = {h.id_length, h.colour_map_type,  h.image_type, h.colour_map_start, h.colour_map_length,
                          h.colour_map_entry_bits, h.x_origin, h.y_origin, h.width, h.height, h.pixel_depth,
                          h.descriptor};
        refused.top_to_bottom = h.top_to_bottom() ? 1 : 0;
        refused.right_to_left = h.right_to_left() ? 1 : 0;
        refused.alpha_rule = static_cast<int>(d.alpha_rule);
        give(refused, info);
      }
      return;
    }
    if (info == nullptr) {
      refuse(status, Result::bad_arguments, "no info was given to receive what the file holds");
      return;
    }
    if (info->struct_size < sizeof(targa_info)) {
      refuse(status, Result::bad_arguments, "the info's struct_size is %u, less than the %zu of any release",
             static_cast<unsigned>(info->struct_size), sizeof(targa_info));
      return;
    }
    give(info_of(d), info);
  });
}

targa_result targa_decoder_decode(targa_decoder* decoder, targa_pixel_format format, void* pixels, size_t size,
                                  size_t stride) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    if (!begin(d, status)) return;
    Wanted wanted;
    if (!wanted_of(int_of(format), wanted, status)) return;
    const ReadOptions options = read_options(d, wanted, d.rows);
    if (!detail::check_options(options, d.format.header, status)) return;
    const bool stored = wanted.format == PixelFormat::stored;
    if (!stored && !detail::check_depth(d.format, status)) return;
    const ImageInfo info = detail::image_info(d.format, options);
    std::size_t at = 0;
    if (!check_memory(d, info.height, info.row_bytes, pixels, size, stride, at, status)) return;
    if (!pixels_to_come(d, status)) return;
    auto* out = static_cast<std::uint8_t*>(pixels);
    bool zero_made_opaque = false;
    if (d.streamed) {
      // The pixel data as it comes, through the input's pieces; then the
      // rest of the stream, its trailer.
      d.pixels_taken = true;
      detail::PixelInput input(d.stream);
      if (stored ? !decode_stored(d.source, d.format, info, d.rows, out, at, status, &input)
                 : !decode_picture(d.source, d.format, info, options, out, at, zero_made_opaque, status, &input)) {
        explain_stream_end(d, status);
        fail(d, status);
        return;
      }
      if (!read_rest(d, &input, status)) fail(d, status);
      return;
    }
    if (stored ? !decode_stored(d.source, d.format, info, d.rows, out, at, status)
               : !decode_picture(d.source, d.format, info, options, out, at, zero_made_opaque, status)) {
      fail(d, status);
      return;
    }
    if (!stored) d.zero_made_opaque = zero_made_opaque;
  });
}

targa_result targa_decoder_decode_rows(targa_decoder* decoder, targa_pixel_format format, void* rows, size_t stride,
                                       int max_rows, int* first_row, int* row_count) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    if (first_row != nullptr) *first_row = -1;
    if (row_count != nullptr) *row_count = 0;
    if (!begin(d, status)) return;
    if (first_row == nullptr || row_count == nullptr) {
      refuse(status, Result::bad_arguments, "no first_row and row_count were given to receive where the rows go");
      return;
    }
    if (max_rows < 1) {
      refuse(status, Result::bad_arguments, "max_rows is %d; a band holds 1 row or more", max_rows);
      return;
    }
    const int c_format = int_of(format);
    if (d.bands && c_format != d.bands->c_format) {
      refuse(status, Result::bad_arguments, "every call of one decode_rows takes the same format: %s, not %s",
             format_name(d.bands->c_format), format_name(c_format));
      return;
    }
    Wanted wanted;
    if (!wanted_of(c_format, wanted, status)) return;
    if (!detail::check_options(read_options(d, wanted), d.format.header, status)) return;
    if (wanted.format != PixelFormat::stored && !detail::check_depth(d.format, status)) return;
    const std::size_t height = d.format.header.height;
    const std::size_t done = d.bands ? d.bands->reader.rows_done() : 0;
    if (done == height) return;
    const std::size_t band = std::min(static_cast<std::size_t>(max_rows), height - done);
    const std::size_t row_bytes =
        static_cast<std::size_t>(d.format.header.width) * detail::output_pixel_bytes(d.format, wanted.format);
    std::size_t at = stride != 0 ? stride : row_bytes;
    std::size_t extent = 0;
    if (rows == nullptr) {
      refuse(status, Result::bad_arguments, "no memory was given for the rows");
      return;
    }
    if (at < row_bytes) {
      refuse(status, Result::bad_arguments, "a stride of %zu bytes is less than a row's %zu", at, row_bytes);
      return;
    }
    if (!extent_of(band, row_bytes, at, extent)) {
      refuse(status, Result::bad_arguments, "%zu rows of %zu bytes, %zu bytes apart, are more than memory can hold",
             band, row_bytes, at);
      return;
    }
    if (overlaps_input(d, rows, extent)) {
      refuse(status, Result::bad_arguments,
             "the memory for the rows overlaps the input's, which the decoder reads as it writes");
      return;
    }
    if (!d.bands && (!pixels_to_come(d, status) || !start_bands(d, c_format, wanted, status))) return;
    Bands& b = *d.bands;
    const detail::RowWriter writer(b.format, b.info, file_order(b.format), static_cast<std::uint8_t*>(rows), at,
                                   b.lookup.get(), b.step);
    if (!writer.has_kernel()) {
      refuse(status, Result::out_of_memory, "%zu bytes for a staging row cannot be allocated",
             static_cast<std::size_t>(b.info.width) * 4);
      return;
    }
    const std::size_t first = b.reader.rows_done();
    std::size_t given = 0;
    if (!b.reader.read(band, writer, given, status)) {
      if (d.streamed) explain_stream_end(d, status);
      fail(d, status);
      return;
    }
    // The call that gives a streamed stream's last rows reads its trailer.
    if (d.streamed && !d.rest_held && b.reader.rows_done() == height && !read_rest(d, &b.reader.input(), status)) {
      fail(d, status);
      return;
    }
    *first_row = static_cast<int>(b.format.header.top_to_bottom() ? first : height - 1 - first);
    *row_count = static_cast<int>(given);
  });
}

targa_result targa_decoder_get_colour_map(targa_decoder* decoder, targa_pixel_format format, void* map,
                                          size_t size) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    if (!begin(d, status)) return;
    if (!d.format.colour_mapped) {
      refuse(status, Result::bad_arguments, "a colour map is given for colour-mapped files only, and %s is not one",
             detail::TypeWords(d.format.header.image_type).text);
      return;
    }
    Wanted wanted;
    if (!wanted_of(int_of(format), wanted, status)) return;
    detail::pixels::Target target = detail::pixels::Target::rgba;
    if (!detail::table_target(wanted.format, target)) {
      refuse(status, Result::bad_arguments, "a colour map's entries are colours, and %s is no format for them",
             format_name(int_of(format)));
      return;
    }
    // The lookup has an entry for every value an index can take.
    if (!detail::check_depth(d.format, status)) return;
    const std::size_t entries = d.format.pixel_bytes == 1 ? 256 : 65536;
    const std::size_t entry_bytes = detail::pixels::target_bytes(target);
    if (map == nullptr || size < entries * entry_bytes) {
      refuse(status, Result::bad_arguments, "the colour map needs %zu bytes, and %zu were given", entries * entry_bytes,
             map == nullptr ? std::size_t{0} : size);
      return;
    }
    Buffer lookup;
    bool zero_made_opaque = false;
    const AlphaStep step = detail::pixels::alpha_step(d.format, read_options(d, wanted));
    if (!detail::pixels::build_lookup(d.source, d.format, target, step, lookup, zero_made_opaque, status)) {
      fail(d, status);
      return;
    }
    // Three-byte entries are held as four for the lookups.
    const std::size_t held = detail::pixels::target_bytes(detail::pixels::lookup_target(target));
    auto* to = static_cast<std::uint8_t*>(map);
    if (held == entry_bytes) {
      std::memcpy(to, lookup.get(), entries * entry_bytes);
    } else {
      for (std::size_t i = 0; i < entries; ++i) std::memcpy(to + i * entry_bytes, lookup.get() + i * held, entry_bytes);
    }
  });
}

targa_result targa_decoder_get_metadata(targa_decoder* decoder, targa_metadata* metadata) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    if (!begin(d, status) || !hold_stream(d, status)) return;
    if (metadata == nullptr) {
      refuse(status, Result::bad_arguments, "no metadata was given to receive the file's");
      return;
    }
    if (metadata->struct_size < sizeof(targa_metadata)) {
      refuse(status, Result::bad_arguments, "the metadata's struct_size is %u, less than the %zu of any release",
             static_cast<unsigned>(metadata->struct_size), sizeof(targa_metadata));
      return;
    }
    give(detail::c_metadata(d.metadata), metadata);
  });
}

targa_result targa_decoder_get_developer_directory(targa_decoder* decoder, targa_developer_entry* entries,
                                                   size_t capacity, size_t* count) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    if (count != nullptr) *count = 0;
    if (!begin(d, status) || !hold_stream(d, status)) return;
    if (count == nullptr) {
      refuse(status, Result::bad_arguments, "no count was given to receive the entries'");
      return;
    }
    if (entries == nullptr && capacity != 0) {
      refuse(status, Result::bad_arguments, "room for %zu entries was promised, but no memory was given", capacity);
      return;
    }
    // A directory lists at most 65535 entries.
    const std::size_t room = std::min<std::size_t>(capacity, 65535);
    std::unique_ptr<targa::DeveloperEntry[]> found;
    if (room != 0) {
      found.reset(new (std::nothrow) targa::DeveloperEntry[room]);
      if (!found) {
        refuse(status, Result::out_of_memory, "room for %zu entries cannot be allocated", room);
        return;
      }
    }
    std::size_t listed = 0;
    if (!detail::read_developer_entries(d.source, d.metadata, found.get(), room, listed)) {
      refuse(status, Result::cannot_open, "the developer directory cannot be read: %s",
             std::strerror(errno != 0 ? errno : EIO));
      fail(d, status);
      return;
    }
    for (std::size_t i = 0; i < std::min(room, listed); ++i) {
      entries[i] = targa_developer_entry{found[i].tag, found[i].offset, found[i].size};
    }
    *count = listed;
  });
}

targa_result targa_decoder_read_bytes(targa_decoder* decoder, uint64_t offset, void* buffer, size_t size) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    if (!begin(d, status) || !hold_stream(d, status)) return;
    if (buffer == nullptr && size != 0) {
      refuse(status, Result::bad_arguments, "no memory was given for the %zu bytes", size);
      return;
    }
    const std::uint64_t file = d.source.size();
    if (offset > file || size > file - offset) {
      // A question about bytes the file does not hold, not a failure of the
      // reading: the decoder goes on.
      refuse(status, Result::bad_data, "%zu bytes from byte %llu are not all within the file's %llu", size,
             static_cast<ull>(offset), static_cast<ull>(file));
      return;
    }
    if (!d.source.holds(offset, size)) {
      refuse(status, Result::bad_data,
             "%zu bytes from byte %llu lie in the pixel data, which the stream gave as it was decoded and which is "
             "not held",
             size, static_cast<ull>(offset));
      return;
    }
    detail::ReadFailure failure;
    if (!d.source.read_at(offset, buffer, size, failure)) {
      detail::input_failed(status, failure, offset, file);
      fail(d, status);
    }
  });
}

// The packets are walked through the decoder's input, a piece at a time
// from a file, as the decode reads them: each is read whole through the
// packet reader the decoders use, and counted by the walk's own tally.
targa_result targa_decoder_count_packets(targa_decoder* decoder, targa_packet_counts* counts) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    if (!begin(d, status) || !pixels_to_come(d, status) || !hold_stream(d, status)) return;
    if (counts == nullptr) {
      refuse(status, Result::bad_arguments, "no counts were given to receive the packets'");
      return;
    }
    if (counts->struct_size < sizeof(targa_packet_counts)) {
      refuse(status, Result::bad_arguments, "the counts' struct_size is %u, less than the %zu of any release",
             static_cast<unsigned>(counts->struct_size), sizeof(targa_packet_counts));
      return;
    }
    const Format& f = d.format;
    detail::PacketTally tally(f.header.width, f.header.height);
    if (f.run_length) {
      // The largest packet: its header byte and 128 pixels.
      const std::size_t largest = 1 + 128 * f.pixel_bytes;
      detail::PixelInput input = detail::PixelInput::from(d.source, f.pixel_offset);
      if (!input.allocate(largest)) {
        refuse(status, Result::out_of_memory, "%zu bytes for the packets cannot be allocated", largest);
        return;
      }
      while (!tally.covered()) {
        // Near the data's end, what is left.
        (void)input.ensure(largest);
        if (input.error() != 0) {
          refuse(status, Result::cannot_open, "the file cannot be read: %s", std::strerror(input.error()));
          fail(d, status);
          return;
        }
        detail::PacketReader packets(input.data(), input.available(), 0, f.pixel_bytes);
        detail::Packet packet;
        if (!packets.next(packet)) {
          tally.walk().ended_early = true;
          break;
        }
        input.consume(packets.position());
        tally.add(packet);
      }
    }
    const detail::TargaPacketWalk& walk = tally.walk();
    targa_packet_counts found;
    targa_packet_counts_init(&found);
    found.packets = walk.packets;
    found.run_packets = walk.run_packets;
    found.raw_packets = walk.raw_packets;
    found.crossing_row_end = walk.crossing_row_end;
    found.pixels = walk.pixels;
    found.ended_early = walk.ended_early ? 1 : 0;
    give(found, counts);
  });
}

targa_result targa_decoder_decode_stamp(targa_decoder* decoder, targa_pixel_format format, void* pixels, size_t size,
                                        size_t stride) noexcept {
  return run(decoder, [&](targa_decoder& d, Status& status) {
    if (!begin(d, status) || !hold_stream(d, status)) return;
    if (!d.metadata.has_postage_stamp) {
      // The file holds no stamp to give; its picture reads as before.
      refuse(status, Result::bad_data, "%s",
             (d.metadata.problems & targa::MetadataProblem::postage_stamp_outside) != 0
                 ? "the postage stamp does not lie within the file"
                 : "the file has no postage stamp");
      return;
    }
    Wanted wanted;
    if (!wanted_of(int_of(format), wanted, status)) return;
    const Format stamp = detail::stamp_format(d.format, d.metadata);
    if (!d.source.holds(stamp.pixel_offset, stamp.pixels * stamp.pixel_bytes)) {
      refuse(status, Result::bad_data,
             "the postage stamp lies in the pixel data, which the stream gave as it was decoded and which is not held");
      return;
    }
    const ReadOptions options = read_options(d, wanted, d.rows);
    if (!detail::check_options(options, stamp.header, status)) return;
    const bool stored = wanted.format == PixelFormat::stored;
    if (!stored && !detail::check_depth(stamp, status)) return;
    const ImageInfo info = detail::image_info(stamp, options);
    std::size_t at = 0;
    if (!check_memory(d, info.height, info.row_bytes, pixels, size, stride, at, status)) return;
    bool zero_made_opaque = false;
    auto* out = static_cast<std::uint8_t*>(pixels);
    if (stored ? !decode_stored(d.source, stamp, info, d.rows, out, at, status)
               : !decode_picture(d.source, stamp, info, options, out, at, zero_made_opaque, status)) {
      fail(d, status);
    }
  });
}

}  // extern "C"
