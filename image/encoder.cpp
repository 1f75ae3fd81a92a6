// The encoder (encoder.h) and the C interface's targa_encoder_* calls over
// it.
#include "encoder.h"

#include <fcntl.h>

#include <targa/targa.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "bytes/replacing_file.h"
#include "c_structs.h"
#include "format/trailer.h"
#include "growable.h"
#include "kernels.h"
#include "packets/encode.h"

namespace targa::detail {

namespace {

constexpr std::size_t header_size = TargaHeader::size;
// The encoded bytes held before they are handed to the sink.
constexpr std::size_t flush_bytes = std::size_t{64} << 10;
constexpr int max_dimension = 65535;  // width and height are 16-bit fields
constexpr int max_map_entries = 256;  // 8-bit indices

// Returns true only for Result::ok, so a caller can end with this call and pass its answer on. A
// reason longer than the status's array is cut to fit and still ends in a null byte.
bool set_status(Status& status, Result result, const std::string& why) {
  status.result = result;
  std::snprintf(status.reason, sizeof status.reason, "%s", why.c_str());
  return result == Result::ok;
}

// Knows the decoder's options as well as the encoder's, so that set_option can refuse a decoder's
// option by its name. Null means the number is no option at all.
const char* option_name(int key) {
  switch (key) {
    case TARGA_OPTION_MAX_PIXELS: return "TARGA_OPTION_MAX_PIXELS";
    case TARGA_OPTION_ROW_ORDER: return "TARGA_OPTION_ROW_ORDER";
    case TARGA_OPTION_ALPHA_RULE: return "TARGA_OPTION_ALPHA_RULE";
    case TARGA_OPTION_RUN_LENGTH: return "TARGA_OPTION_RUN_LENGTH";
    case TARGA_OPTION_ORIGIN: return "TARGA_OPTION_ORIGIN";
    case TARGA_OPTION_WHOLE_BYTE_DEPTH: return "TARGA_OPTION_WHOLE_BYTE_DEPTH";
  }
  return nullptr;
}

// "rgba" for a format, or its number for a value that names none.
std::string format_name(int format) {
  const FormatRow* row = format_row(format);
  return row != nullptr ? row->name : std::to_string(format);
}

// The bytes from the first row's start to the last one's end, or false
// when they do not fit in this system's memory.
bool rows_fit(std::size_t row_bytes, std::size_t stride, std::size_t rows) {
  // The span is (rows - 1) * stride + row_bytes, and dividing tests it without computing a product
  // that could wrap round. With rows of 12 bytes, 16 apart, 3 rows span 2 * 16 + 12 = 44 bytes.
  // The stride must not be 0 when there are two rows or more; write_rows sees to that before it
  // asks.
  return rows < 2 || rows - 1 <= (std::numeric_limits<std::size_t>::max() - row_bytes) / stride;
}

}  // namespace

// An encoder moves through three stages: setting, where the setters and one output are taken;
// writing, from a successful start; and finished, once the sink has committed. A failure that
// stays cuts across them: failed_ is looked at before the stage, and the saved failure_ is the
// answer from then on.
Encoder::Encoder() = default;
// A sink dropped before its commit drops what it was given: a file's
// temporary file, the library's memory, the zeros in a caller's buffer.
Encoder::~Encoder() = default;

// An empty string means the size is accepted. The limit comes from the header, which has 16 bits
// for each side, and a picture with no pixels is refused too.
std::string Encoder::size_refusal(long long width, long long height) {
  if (width < 1 || width > max_dimension || height < 1 || height > max_dimension) {
    return "the width and height must be 1 to 65535, not " + std::to_string(width) + " x " + std::to_string(height);
  }
  return std::string();
}

// Only the caller's status changes here. The encoder keeps its stage, its settings and its output,
// so the caller can correct the arguments and call again; fail is the one that ends the encoder's
// use.
bool Encoder::refuse_call(Status& status, Result result, const std::string& why) const {
  return set_status(status, result, why);
}

// After a failure that stays, every call that writes answers with it.
bool Encoder::stays(Status& status) const {
  status = failure_;
  return false;
}

// Makes the failure in `status` the one that stays, the output dropped.
bool Encoder::fail(Status& status) {
  failed_ = true;
  // The status is copied whole, reason included, because stays hands the same text back on later
  // calls.
  failure_ = status;
  sink_.reset();
  // memory_ is a plain pointer to the sink that sink_ owns, so it must not outlive the reset
  // above.
  memory_ = nullptr;
  return false;
}

// The gate each setter passes first. start fixes the header, the row sizes and the stored stamp
// from the settings, so a change after it would disagree with bytes already made. `what` opens the
// sentence of the refusal.
bool Encoder::settable(Status& status, const char* what) const {
  if (failed_) return stays(status);
  if (stage_ != Stage::setting) {
    return refuse_call(status, Result::bad_arguments, std::string(what) + " must be set before the file is started");
  }
  return true;
}

// The gate for the five calls that set an output. A refused output is not kept in sink_, so
// another can still be given after a refusal.
bool Encoder::output_free(Status& status) const {
  if (!settable(status, "the output")) return false;
  if (sink_ != nullptr) return refuse_call(status, Result::bad_arguments, "the output was set already, and is set once");
  return true;
}

bool Encoder::set_file(const char* path, Status& status) {
  if (!output_free(status)) return false;
  if (path == nullptr || path[0] == '\0') return refuse_call(status, Result::bad_arguments, "no file name was given");
  std::string failure;
  int error = 0;
  // A path that fails this check is refused now, while the caller can still name another. The sink
  // itself is opened only in start.
  if (!ReplacingFile::check(path, failure, error)) return refuse_call(status, Result::cannot_create, failure);
  sink_ = std::make_unique<FileSink>(path);
  return set_status(status, Result::ok, "");
}

bool Encoder::set_descriptor(int fd, Status& status) {
  if (!output_free(status)) return false;
  // A negative descriptor is not passed to fcntl, so errno would hold nothing about it; the
  // message below uses EBADF for that case and errno for the rest.
  const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    return refuse_call(status, Result::bad_arguments,
                       "descriptor " + std::to_string(fd) + " is not open: " + std::strerror(fd < 0 ? EBADF : errno));
  }
  // The access mode is a small number within the flags, not a bit of its own, so it has to be
  // masked out and compared. Write-only and read-write descriptors both pass.
  if ((flags & O_ACCMODE) == O_RDONLY) {
    return refuse_call(status, Result::bad_arguments, "descriptor " + std::to_string(fd) + " is open for reading only");
  }
  sink_ = std::make_unique<DescriptorSink>(fd);
  return set_status(status, Result::ok, "");
}

bool Encoder::set_callback(void* context, CallbackSink::Write write, Status& status) {
  if (!output_free(status)) return false;
  if (write == nullptr) return refuse_call(status, Result::bad_arguments, "the write callbacks have no write function");
  sink_ = std::make_unique<CallbackSink>(context, write);
  return set_status(status, Result::ok, "");
}

bool Encoder::set_memory(Status& status) {
  if (!output_free(status)) return false;
  auto memory = std::make_unique<MemorySink>();
  // sink_ knows only the general sink, while take_memory needs the memory sink's release. This
  // pointer keeps the concrete type, and is also how take_memory tells that the output is memory.
  memory_ = memory.get();
  sink_ = std::move(memory);
  return set_status(status, Result::ok, "");
}

bool Encoder::set_buffer(std::uint8_t* buffer, std::size_t capacity, Status& status) {
  if (!output_free(status)) return false;
  auto sink = std::make_unique<BufferSink>(buffer, capacity);
  // The sink judges its own buffer and capacity before it becomes the encoder's. Were it stored
  // first, a refused buffer would count as the output and block a second try.
  const std::string refused = sink->refusal();
  if (!refused.empty()) return refuse_call(status, Result::bad_arguments, refused);
  sink_ = std::move(sink);
  return set_status(status, Result::ok, "");
}

bool Encoder::set_option(int key, long long value, Status& status) {
  const char* name = option_name(key);
  // An unknown number is refused before the encoder's state is looked at, since without a name
  // settable has nothing to put in its message.
  if (name == nullptr) return refuse_call(status, Result::bad_arguments, "the option " + std::to_string(key) + " names none");
  if (!settable(status, name)) return false;
  switch (key) {
    case TARGA_OPTION_RUN_LENGTH:
      if (value != 0 && value != 1) {
        return refuse_call(status, Result::bad_arguments,
                           "TARGA_OPTION_RUN_LENGTH is 1 or 0, run-length packets or raw ones, not " +
                               std::to_string(value));
      }
      // Read twice later: start puts it into the image type, and write_rows chooses between
      // packets and raw bytes by it. The two must agree, which holds because no option can change
      // after start.
      run_length_ = value == 1;
      return set_status(status, Result::ok, "");
    case TARGA_OPTION_ORIGIN:
      if (value != TARGA_ORIGIN_BOTTOM_LEFT && value != TARGA_ORIGIN_TOP_LEFT) {
        return refuse_call(status, Result::bad_arguments,
                           "the origin " + std::to_string(value) + " is neither bottom-left (0) nor top-left (1)");
      }
      top_left_ = value == TARGA_ORIGIN_TOP_LEFT;
      return set_status(status, Result::ok, "");
  }
  // Reached by the options that option_name knows and the switch has no case for, such as
  // TARGA_OPTION_MAX_PIXELS.
  return refuse_call(status, Result::bad_arguments, std::string(name) + " is a decoder's option, not an encoder's");
}

// Besides the metadata that finish hands to the trailer, this sets the image ID that start writes
// after the header. set_image_id sets the same bytes, so whichever of the two is called last
// decides the ID.
bool Encoder::set_metadata(const Metadata& metadata, Status& status) {
  if (!settable(status, "the metadata")) return false;
  const std::string refusal = check_metadata(metadata);
  if (!refusal.empty()) return refuse_call(status, Result::bad_arguments, refusal);
  // The length is a signed number here. It must be in range before the cast below, where -1 would
  // become a huge count for memcpy.
  if (metadata.image_id_length < 0 || metadata.image_id_length > 255) {
    return refuse_call(status, Result::bad_arguments,
                       "the metadata's image ID must be 0 to 255 bytes, not " +
                           std::to_string(metadata.image_id_length));
  }
  if (metadata_ == nullptr) metadata_ = std::make_unique<Metadata>();
  *metadata_ = metadata;
  image_id_length_ = static_cast<std::size_t>(metadata.image_id_length);
  std::memcpy(image_id_.data(), metadata.image_id, image_id_length_);
  return set_status(status, Result::ok, "");
}

// A length of 0 takes the ID away, and the pointer may then be null. An ID that came with the
// metadata is replaced in image_id_, though metadata_ itself is left as it was.
bool Encoder::set_image_id(const std::uint8_t* bytes, std::size_t length, Status& status) {
  if (!settable(status, "the image ID")) return false;
  if (length > image_id_.size()) {
    return refuse_call(status, Result::bad_arguments,
                       "the image ID must be at most 255 bytes, not " + std::to_string(length));
  }
  if (bytes == nullptr && length != 0) return refuse_call(status, Result::bad_arguments, "no image ID was given");
  image_id_length_ = length;
  // memcpy may not be given a null pointer even for 0 bytes, so an empty ID skips it.
  if (length != 0) std::memcpy(image_id_.data(), bytes, length);
  return set_status(status, Result::ok, "");
}

// Keeps the map as rgba whatever order it was given in, so that start has one layout to test for
// alpha and to store from. The entries are copied, and the caller's map is not needed after the
// call.
bool Encoder::set_colour_map(int format, const std::uint8_t* map, int entries, Status& status) {
  if (!settable(status, "the colour map")) return false;
  if (format != TARGA_FORMAT_RGBA && format != TARGA_FORMAT_RGB && format != TARGA_FORMAT_BGRA &&
      format != TARGA_FORMAT_BGR) {
    return refuse_call(status, Result::bad_arguments,
                       "a colour map's entries are rgba, rgb, bgra or bgr, not " + format_name(format));
  }
  if (entries < 1 || entries > max_map_entries) {
    return refuse_call(status, Result::bad_arguments,
                       "the colour map must have 1 to 256 entries, not " + std::to_string(entries));
  }
  if (map == nullptr) return refuse_call(status, Result::bad_arguments, "no colour map was given");
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(entries) * 4);
  std::string reason;
  // The map is converted as a picture one row high and `entries` pixels wide. The result goes to a
  // local vector first, so a refused map leaves an earlier one in place.
  if (convert_rows(format, map, 0, TARGA_FORMAT_RGBA, rgba.data(), 0, entries, 1, &reason) != Result::ok) {
    return refuse_call(status, Result::bad_arguments, "the colour map cannot be taken: " + reason);
  }
  colour_map_ = std::move(rgba);
  colour_map_entries_ = entries;
  return set_status(status, Result::ok, "");
}

// Copies the stamp into rows with no gaps, top row first, in the caller's pixel format. Turning it
// into the file's format waits for start, because the picture's format and the colour map may not
// be known yet.
bool Encoder::set_stamp(int width, int height, int format, const std::uint8_t* pixels, std::size_t stride,
                        bool top_first, Status& status) {
  if (!settable(status, "the postage stamp")) return false;
  if (width < 1 || width > max_stamp_side || height < 1 || height > max_stamp_side) {
    return refuse_call(status, Result::bad_arguments,
                       "the postage stamp must be 1 to 64 pixels a side, not " + std::to_string(width) + " x " +
                           std::to_string(height));
  }
  const FormatRow* row = format_row(format);
  if (row == nullptr) {
    return refuse_call(status, Result::bad_arguments,
                       "the postage stamp's pixel format " + std::to_string(format) + " names none");
  }
  // Both sides are at most max_stamp_side by now, so this product and the size of the whole copy
  // stay small.
  const std::size_t row_bytes = static_cast<std::size_t>(width) * row->bytes;
  if (stride != 0 && stride < row_bytes) {
    return refuse_call(status, Result::bad_arguments,
                       "the postage stamp's stride of " + std::to_string(stride) + " bytes is less than its row of " +
                           std::to_string(row_bytes));
  }
  if (pixels == nullptr) return refuse_call(status, Result::bad_arguments, "the postage stamp has no pixels");
  const std::size_t step = stride != 0 ? stride : row_bytes;
  const std::size_t rows = static_cast<std::size_t>(height);
  std::vector<std::uint8_t> copy(row_bytes * rows);
  for (std::size_t y = 0; y < rows; ++y) {
    // The copy is top row first either way. When the caller's rows begin at the bottom, they are
    // read from the last: of 3 rows, y = 0 takes row 2, y = 1 row 1 and y = 2 row 0.
    std::memcpy(copy.data() + y * row_bytes, pixels + (top_first ? y : rows - 1 - y) * step, row_bytes);
  }
  stamp_ = std::move(copy);
  stamp_width_ = width;
  stamp_height_ = height;
  stamp_format_ = format;
  return set_status(status, Result::ok, "");
}

// Either copies the fields and their bytes or keeps only the caller's pointer. Each call replaces
// the fields of the one before, whichever way those were held.
bool Encoder::set_developer_fields(const DeveloperField* fields, long long count, bool copy, Status& status) {
  if (!settable(status, "the developer fields")) return false;
  const std::string refusal = check_developer_fields(fields, count);
  if (!refusal.empty()) return refuse_call(status, Result::bad_arguments, refusal);
  const std::size_t n = static_cast<std::size_t>(count);
  // Without a copy, the array and the bytes its entries point to must stay alive and unchanged
  // until finish, which reads them for the trailer.
  if (!copy) {
    fields_.clear();
    field_bytes_.clear();
    borrowed_fields_ = fields;
    field_count_ = n;
    return set_status(status, Result::ok, "");
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += fields[i].size;
  std::vector<std::uint8_t> bytes(total);
  std::vector<DeveloperField> taken(fields, fields + n);
  std::size_t at = 0;
  for (DeveloperField& field : taken) {
    if (field.size != 0) std::memcpy(bytes.data() + at, field.data, field.size);
    // Each copied field is pointed into the shared block instead of at the caller's bytes. Sizes
    // 3, 0 and 5 give offset 0, a null pointer and offset 3, in a block of 8 bytes.
    field.data = field.size != 0 ? bytes.data() + at : nullptr;
    at += field.size;
  }
  // The vector's bytes stay where they are when it is moved.
  field_bytes_ = std::move(bytes);
  fields_ = std::move(taken);
  // finish prefers the borrowed array whenever this is not null, so an older borrowed one must be
  // forgotten here or it would be used with the new count.
  borrowed_fields_ = nullptr;
  field_count_ = n;
  return set_status(status, Result::ok, "");
}

// A null table removes one set before. Any other pointer must have colour_correction_bytes bytes
// behind it, since no length is passed to check; they are copied.
bool Encoder::set_colour_correction(const std::uint8_t* table, Status& status) {
  if (!settable(status, "the colour-correction table")) return false;
  if (table == nullptr) {
    correction_.clear();
  } else {
    correction_.assign(table, table + colour_correction_bytes);
  }
  return set_status(status, Result::ok, "");
}

// Checks the settings against each other, prepares everything that can be made without output, and
// opens the sink last. A refusal before the opening leaves the stage at setting, so the caller can
// mend the settings and start again; a failed opening stays.
bool Encoder::start(int width, int height, int format, Status& status) {
  if (failed_) return stays(status);
  if (stage_ != Stage::setting) return refuse_call(status, Result::bad_arguments, "the file was started already");
  if (sink_ == nullptr) {
    return refuse_call(status, Result::bad_arguments,
                       "no output was set: a file, a descriptor, callbacks, memory or a buffer comes before the start");
  }
  const std::string size_refused = size_refusal(width, height);
  if (!size_refused.empty()) return refuse_call(status, Result::bad_arguments, size_refused);
  const FormatRow* form = format_row(format);
  if (form == nullptr) {
    return refuse_call(status, Result::bad_arguments, "the pixel format " + std::to_string(format) + " names none");
  }
  // The format and the map must come together: indices mean nothing without a map, and a map is
  // refused with direct pixels. Neither setter could check this, as the picture's format is first
  // known here.
  if (form->indexed && colour_map_entries_ == 0) {
    return refuse_call(status, Result::bad_arguments, "indexed pixels were given no colour map");
  }
  if (!form->indexed && colour_map_entries_ != 0) {
    return refuse_call(status, Result::bad_arguments,
                       std::string("a colour map was given with ") + form->name + " pixels, which have none");
  }
  // The stamp is checked against the picture only now because the stamp and the map may be set in
  // either order. An indexed stamp shares the picture's map.
  if (!stamp_.empty()) {
    const FormatRow* stamp_form = format_row(stamp_format_);
    if (stamp_form->indexed != form->indexed) {
      return refuse_call(status, Result::bad_arguments,
                         form->indexed ? std::string("the postage stamp of an indexed picture indexes its colour map, "
                                                     "and must be indexed too, not ") + stamp_form->name
                                       : std::string("an indexed postage stamp needs an indexed picture's colour map, "
                                                     "and the picture is ") + form->name);
    }
    if (form->indexed) {
      for (std::size_t i = 0; i < stamp_.size(); ++i) {
        // Indices count from 0, so a map of 16 entries allows 0 to 15 and 16 is refused.
        if (stamp_[i] >= colour_map_entries_) {
          return refuse_call(status, Result::bad_arguments,
                             "the postage stamp's pixel " + std::to_string(i) + " is index " +
                                 std::to_string(stamp_[i]) + ", past the image's colour map of " +
                                 std::to_string(colour_map_entries_));
        }
      }
    }
  }

  try {
    const pixels::Table& table = best_kernels().pixels;
    width_ = static_cast<std::size_t>(width);
    height_ = static_cast<std::size_t>(height);
    // Two row sizes are kept: row_bytes_ is a row as the caller gives it, and stored_bytes_ is one
    // pixel as the file holds it. store_ turns the first form into the second.
    row_bytes_ = width_ * form->bytes;
    stored_bytes_ = static_cast<std::size_t>(form->bits / 8);
    store_ = pixels::store_row(table, form->target, form->stored);
    const std::size_t map_entries = static_cast<std::size_t>(colour_map_entries_);
    // The map's entries take 3 bytes when every one is opaque, and the
    // alpha bits then say the pixels carry none; with any alpha, 4 bytes,
    // and readers take the entries' alpha.
    std::size_t map_entry_bytes = 0;
    if (form->indexed) {
      bool opaque = true;
      for (std::size_t i = 0; i < map_entries; ++i) opaque = opaque && colour_map_[i * 4 + 3] == 255;
      map_entry_bytes = opaque ? 3 : 4;
      stored_alpha_ = !opaque;
    } else {
      stored_alpha_ = form->alpha;
    }
    // In this format the run-length form of an image type is its number plus 8: uncompressed true
    // colour is 2, and with packets it is 10.
    const std::uint8_t image_type = static_cast<std::uint8_t>(form->image_type + (run_length_ ? 8 : 0));
    // Bit 5 set puts the origin at the top left, clear at the bottom left;
    // bit 4 clear stores each row left to right.
    const std::uint8_t descriptor = static_cast<std::uint8_t>((stored_alpha_ ? 8 : 0) | (top_left_ ? 0x20 : 0));

    // One row in its stored form, sized once here and overwritten for each row that write_rows
    // encodes.
    stored_.assign(width_ * stored_bytes_, 0);
    // An earlier start may have run out of memory after putting bytes here. They must go, or the
    // file would begin with part of another header.
    out_.clear();
    // Room for a full buffer and one more encoded row, and for what comes
    // before the pixels.
    out_.reserve(flush_bytes + packets::max_encoded_row(width_, stored_bytes_) + header_size + image_id_.size() +
                 map_entries * 4);
    // Numbers of two bytes go low byte first: a width of 1000 is 0x3E8, stored as E8 03, and a
    // full map's 256 entries as 00 01. Without a map, the type, the count and the entry bits are
    // all 0.
    const std::uint8_t header[header_size] = {
        static_cast<std::uint8_t>(image_id_length_),       // image ID length
        static_cast<std::uint8_t>(map_entry_bytes != 0),   // colour-map type: 1 with a map
        image_type,
        0, 0,                                              // first colour-map entry
        static_cast<std::uint8_t>(map_entries & 0xFF), static_cast<std::uint8_t>(map_entries >> 8),
        static_cast<std::uint8_t>(map_entry_bytes * 8),    // colour-map entry bits
        0, 0, 0, 0,                                        // x and y origin
        static_cast<std::uint8_t>(width & 0xFF), static_cast<std::uint8_t>(width >> 8),
        static_cast<std::uint8_t>(height & 0xFF), static_cast<std::uint8_t>(height >> 8),
        static_cast<std::uint8_t>(form->bits),
        descriptor,
    };
    out_.insert(out_.end(), header, header + header_size);
    out_.insert(out_.end(), image_id_.begin(), image_id_.begin() + static_cast<std::ptrdiff_t>(image_id_length_));
    if (map_entry_bytes != 0) {
      // The map's entries are stored as pixels of their own size are.
      std::vector<std::uint8_t> entries(map_entries * 4);
      // store_row returns the function for a pair of layouts, which is called at once on the whole
      // map as though it were one row of pixels.
      if (map_entry_bytes == 4) {
        pixels::store_row(table, pixels::Target::rgba, pixels::Source::bgra32)(colour_map_.data(), entries.data(),
                                                                               map_entries);
      } else {
        std::vector<std::uint8_t> rgb(map_entries * 3);
        // Takes red, green and blue of each entry and leaves out the alpha, which was found to be
        // 255 throughout.
        for (std::size_t i = 0; i < map_entries; ++i) std::memcpy(&rgb[i * 3], &colour_map_[i * 4], 3);
        pixels::store_row(table, pixels::Target::rgb, pixels::Source::bgr24)(rgb.data(), entries.data(), map_entries);
      }
      // The vector has room for 4 bytes an entry, but only the stored size is copied out: 16
      // opaque entries give 48 of its 64 bytes.
      out_.insert(out_.end(), entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(map_entries * map_entry_bytes));
    }
    // store_stamp reads form_, as well as store_ and stored_bytes_ set above, so it has to come
    // after them.
    form_ = form;
    store_stamp();
  } catch (const std::bad_alloc&) {
    return refuse_call(status, Result::out_of_memory, "the file's first bytes cannot be held: out of memory");
  }
  // Everything that needs memory in this function is done before the output is opened, so running
  // out above leaves the output unopened and the encoder fit for another start.
  if (!sink_->open(status)) return fail(status);
  stage_ = Stage::writing;
  rows_written_ = 0;
  written_ = 0;
  return set_status(status, Result::ok, "");
}

// The stamp in the picture's format, then in its stored kind, its rows in
// the file's order, uncompressed.
void Encoder::store_stamp() {
  // finish takes an empty stamp_stored_ to mean no stamp, so what an earlier start left must be
  // cleared even when there is nothing to store now.
  stamp_stored_.clear();
  if (stamp_.empty()) return;
  const std::size_t width = static_cast<std::size_t>(stamp_width_);
  const std::size_t height = static_cast<std::size_t>(stamp_height_);
  std::vector<std::uint8_t> converted;
  const std::uint8_t* given = stamp_.data();
  // An indexed stamp needs no conversion: start has made sure that stamp and picture are both
  // indexed. For other formats the stamp is first brought to the picture's, because store_ reads
  // only that one.
  if (stamp_format_ != form_->format && !form_->indexed) {
    converted.resize(width * height * form_->bytes);
    // Both formats are known and the memory is the encoder's own: the
    // conversion cannot be refused.
    (void)convert_rows(stamp_format_, stamp_.data(), 0, form_->format, converted.data(), 0, stamp_width_,
                       stamp_height_);
    given = converted.data();
  }
  const std::size_t given_row = width * form_->bytes;
  const std::size_t stored_row = width * stored_bytes_;
  stamp_stored_.resize(stored_row * height);
  for (std::size_t y = 0; y < height; ++y) {
    // The stamp was taken top row first; a bottom-left file stores it
    // bottom row first, as it stores the picture.
    const std::size_t from = top_left_ ? y : height - 1 - y;
    store_(given + from * given_row, stamp_stored_.data() + y * stored_row, width);
  }
}

// Finds the first pixel, in the order the rows are given, whose index is past the colour map, and
// names it in the refusal. It runs before any row of the call is encoded, so a refused call adds
// nothing to the file.
bool Encoder::check_indices(const std::uint8_t* first, std::size_t stride, std::size_t count, bool upward,
                            Status& status) const {
  const int entries = colour_map_entries_;
  for (std::size_t i = 0; i < count; ++i) {
    // Upward means that each following row lies at a lower address, so `first` is then the highest
    // row in memory.
    const std::uint8_t* row = upward ? first - i * stride : first + i * stride;
    const std::uint8_t* past =
        std::find_if(row, row + width_, [entries](std::uint8_t index) { return index >= entries; });
    if (past == row + width_) continue;
    // An index past the map would make a file whose pixels stand for
    // nothing. The row is counted as the caller gave it.
    const std::size_t file_row = rows_written_ + i;
    // rows_written_ is not raised until a call's rows are all encoded, so file_row is the row's
    // place in the whole file. When the rows are reversed it is counted from the other end: file
    // row 2 of 10 becomes given row 7.
    const std::size_t numbered = rows_reversed_ ? height_ - 1 - file_row : file_row;
    // Rows in a top-left file count from the top, and reversing the order flips that. A
    // bottom-left file with reversed rows therefore counts from the top as well.
    const bool from_top = top_left_ != rows_reversed_;
    return refuse_call(status, Result::bad_arguments,
                       "the pixel at x " + std::to_string(past - row) + " of given row " + std::to_string(numbered) +
                           " (counted " + (from_top ? "from the top" : "from the bottom") + ") is index " +
                           std::to_string(*past) + ", and the colour map has only " + std::to_string(entries) +
                           (entries == 1 ? " entry" : " entries"));
  }
  return true;
}

// Takes the next rows in the order the file stores them, top row first or bottom row first by the
// origin chosen. The arguments are all checked before the first row is encoded, so a refused call
// can be repeated with better ones; a failure during the loop stays.
bool Encoder::write_rows(const std::uint8_t* first, std::size_t stride, long long count, bool upward,
                         Status& status) {
  if (failed_) return stays(status);
  if (stage_ != Stage::writing) {
    return refuse_call(status, Result::bad_arguments,
                       stage_ == Stage::setting ? "rows come after the file is started"
                                                : "the file is finished, and takes no more rows");
  }
  if (count < 0) return refuse_call(status, Result::bad_arguments, "a count of " + std::to_string(count) + " rows");
  const std::size_t rows = static_cast<std::size_t>(count);
  // rows_written_ never passes height_ because of this test, so the subtraction cannot wrap below
  // 0.
  if (rows > height_ - rows_written_) {
    return refuse_call(status, Result::bad_arguments,
                       std::to_string(rows) + " rows were given, and only " + std::to_string(height_ - rows_written_) +
                           " of the picture's " + std::to_string(height_) + " are still to come");
  }
  // No rows is a valid call that does nothing, and it is answered before the pointer is looked at,
  // which may then be null.
  if (rows == 0) return set_status(status, Result::ok, "");
  if (first == nullptr) return refuse_call(status, Result::bad_arguments, "no rows were given");
  const std::size_t step = stride != 0 ? stride : row_bytes_;
  if (step < row_bytes_) {
    return refuse_call(status, Result::bad_arguments,
                       "a stride of " + std::to_string(step) + " bytes is less than a row's " +
                           std::to_string(row_bytes_));
  }
  if (!rows_fit(row_bytes_, step, rows) || (upward && !rows_fit(0, step, rows))) {
    return refuse_call(status, Result::bad_arguments,
                       std::to_string(rows) + " rows of " + std::to_string(row_bytes_) + " bytes, " +
                           std::to_string(step) + " bytes apart, do not fit in this system's memory");
  }
  // A byte cannot go past a map of 256 entries, so the scan is skipped for a full map.
  if (form_->indexed && colour_map_entries_ < max_map_entries && !check_indices(first, step, rows, upward, status)) {
    return false;
  }
  try {
    for (std::size_t i = 0; i < rows; ++i) {
      store_(upward ? first - i * step : first + i * step, stored_.data(), width_);
      if (run_length_) {
        // Each row is encoded by its own call, from that row's pixels alone, so no packet runs on
        // from one row into the next.
        packets::append_row(stored_.data(), width_, stored_bytes_, out_);
      } else {
        out_.insert(out_.end(), stored_.begin(), stored_.end());
      }
      // Tested after a whole row is added, so out_ can pass flush_bytes by up to one encoded row,
      // which the reserve in start allows for. With raw rows of 3000 bytes after a bare 18-byte
      // header, 21 rows make 63018 bytes and wait; the 22nd makes 66018, past 65536, and they go
      // out.
      if (out_.size() >= flush_bytes && !flush(status)) return false;
    }
  } catch (const std::bad_alloc&) {
    // Some of this call's rows may already be in out_ or with the sink, and the caller cannot tell
    // how many. The call cannot be repeated, so the failure is made to stay.
    sink_->abandon("encoding the pixels for", ENOMEM, status);
    return fail(status);
  }
  rows_written_ += rows;
  return set_status(status, Result::ok, "");
}

// Hands the sink what is held and counts it in written_, which finish needs for the position of
// the trailer. clear keeps the vector's memory for the next rows.
bool Encoder::flush(Status& status) {
  if (!sink_->write(out_.data(), out_.size(), status)) return fail(status);
  written_ += out_.size();
  out_.clear();
  return true;
}

// Adds the trailer, sends the last bytes and commits the sink. Calls refused for their stage
// change nothing, but once the work begins each failure stays and the output is dropped.
bool Encoder::finish(Status& status) {
  if (failed_) return stays(status);
  if (stage_ == Stage::setting) return refuse_call(status, Result::bad_arguments, "the file was never started");
  if (stage_ == Stage::finished) return refuse_call(status, Result::bad_arguments, "the file was finished already");
  if (rows_written_ < height_) {
    // A file short of rows is no file: it is dropped, and the encoder
    // stays failed, so that nothing of it is left behind.
    Status dropped;
    // The sink's own account of being abandoned goes into a status that is thrown away, so the
    // caller is told of the missing rows instead.
    sink_->abandon("finishing", ECANCELED, dropped);
    set_status(status, Result::bad_arguments,
               "finish came after " + std::to_string(rows_written_) + " of the picture's " + std::to_string(height_) +
                   " rows: the file is dropped");
    return fail(status);
  }
  try {
    // The parts hold pointers into the encoder, or into the caller's borrowed fields, and are used
    // only within this block.
    TrailerParts parts;
    parts.metadata = metadata_.get();
    parts.developer_fields = borrowed_fields_ != nullptr ? borrowed_fields_ : fields_.data();
    parts.developer_field_count = field_count_;
    parts.colour_correction = correction_.empty() ? nullptr : correction_.data();
    if (!stamp_stored_.empty()) {
      parts.stamp = stamp_stored_.data();
      parts.stamp_width = stamp_width_;
      parts.stamp_height = stamp_height_;
      parts.stamp_bytes = stamp_stored_.size();
    }
    // What the pixels carry: 3 straight alpha, 4 premultiplied, 0 none.
    parts.attribute_type = static_cast<std::uint8_t>(!stored_alpha_ ? 0 : form_->premultiplied || premultiplied_ ? 4 : 3);
    // The first argument is where the trailer begins in the file: the bytes already with the sink
    // and those still held. With 66018 sent and 500 waiting, that is 66518.
    append_trailer(written_ + out_.size(), parts, out_);
  } catch (const std::bad_alloc&) {
    sink_->abandon("encoding the trailer of", ENOMEM, status);
    return fail(status);
  }
  const std::uint64_t total = written_ + out_.size();
  if (!flush(status)) return false;
  size_ = static_cast<std::size_t>(total);
  if (!sink_->commit(status)) {
    // A buffer too small still says how much the file needs.
    const std::size_t needed = size_;
    fail(status);
    // After any other failure there is no size to tell, so the one set before the commit is taken
    // back to 0.
    size_ = status.result == Result::buffer_too_small ? needed : 0;
    return false;
  }
  stage_ = Stage::finished;
  // Assigning new vectors gives their memory back, which clear would not do. The sink is kept,
  // because take_memory still has to get the file's bytes from it.
  out_ = std::vector<std::uint8_t>();
  stored_ = std::vector<std::uint8_t>();
  return set_status(status, Result::ok, "");
}

// Gives up the finished file's bytes once. A failed encoder has dropped its sink, so failure is
// answered first; otherwise the null memory_ would be reported as the wrong kind of output.
bool Encoder::take_memory(Buffer& bytes, std::size_t& size, Status& status) {
  if (failed_) return stays(status);
  if (memory_ == nullptr) {
    return refuse_call(status, Result::bad_arguments, "the output is not the library's memory");
  }
  if (stage_ != Stage::finished) return refuse_call(status, Result::bad_arguments, "the file is not finished yet");
  if (memory_taken_) return refuse_call(status, Result::bad_arguments, "the file's memory was taken already");
  bytes = memory_->release(size);
  memory_taken_ = true;
  return set_status(status, Result::ok, "");
}

}  // namespace targa::detail

// ---------------------------------------------------------------------------
// The C interface: a targa_encoder is an Encoder and the status of its last
// call, whose reason targa_encoder_reason gives.

struct targa_encoder {
  targa::detail::Encoder encoder;
  targa::Status last;
};

namespace {

using targa::detail::release_size;

// The first release's targa_write_callbacks, which it had whole.
constexpr std::size_t write_callbacks_first = sizeof(targa_write_callbacks);
// write_callbacks_first follows the struct's present size, so a member added to the struct would
// silently raise the least size accepted from callers. On systems with 8-byte pointers this stops
// the build instead.
static_assert(sizeof(void*) != 8 || write_callbacks_first == 24, "the first release's write callbacks");
// targa_metadata has had one size.
constexpr std::size_t metadata_first = sizeof(targa_metadata);

// The result of the call the encoder's status now holds.
targa_result answer(const targa_encoder* encoder) { return static_cast<targa_result>(encoder->last.result); }

// For refusals made before the Encoder is reached. It writes to the same status that run passes to
// the call, so run returns this result with no further step.
targa_result refused(targa_encoder* encoder, targa_result result, const std::string& why) {
  encoder->last.result = static_cast<targa::Result>(result);
  std::snprintf(encoder->last.reason, sizeof encoder->last.reason, "%s", why.c_str());
  return result;
}

// Runs one call on the encoder; a C++ exception, which only memory that
// cannot be had throws here, is the call's out_of_memory.
template <typename Call>
targa_result run(targa_encoder* encoder, Call call) {
  // Without an encoder there is no status to put a reason in, so only the result tells of it.
  if (encoder == nullptr) return TARGA_BAD_ARGUMENTS;
  try {
    // The methods' own true or false is not needed here: each leaves its outcome in the status,
    // and that is what the caller gets.
    call(encoder->encoder, encoder->last);
    return answer(encoder);
  } catch (...) {
    // The C functions are noexcept, so an exception that got past this point would end the
    // program. The reason is a fixed text written into the status's own array, which needs no
    // memory.
    encoder->last.result = targa::Result::out_of_memory;
    std::snprintf(encoder->last.reason, sizeof encoder->last.reason, "%s", "out of memory");
    return TARGA_OUT_OF_MEMORY;
  }
}

// A caller's struct whose size a release had; the reason otherwise.
template <typename T>
bool size_taken(const T& given, std::size_t first, const char* what, std::string& why) {
  // `why` is written only on refusal. The struct's other members should not be read until this has
  // returned true.
  if (release_size(given.struct_size, first, sizeof(T))) return true;
  why = std::string("the ") + what + "'s struct_size is " + std::to_string(given.struct_size) +
        (given.struct_size < first ? ", less than the " + std::to_string(first) + " of any release"
                                   : ", which no release's is: " + std::to_string(first) + ", or " +
                                         std::to_string(sizeof(T)) + " and more");
  return false;
}

}  // namespace

extern "C" {

// Null when there is no memory for it. The other calls accept that null: those made through run
// answer TARGA_BAD_ARGUMENTS, the size is 0, the reason is a fixed text, and freeing it does
// nothing.
targa_encoder* targa_encoder_new(void) noexcept { return new (std::nothrow) targa_encoder; }

// May be called at any stage. An encoder freed before a successful finish drops its output through
// the destructor.
void targa_encoder_free(targa_encoder* encoder) noexcept { delete encoder; }

targa_result targa_encoder_set_file(targa_encoder* encoder, const char* path) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) { e.set_file(path, s); });
}

targa_result targa_encoder_set_fd(targa_encoder* encoder, int fd) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) { e.set_descriptor(fd, s); });
}

targa_result targa_encoder_set_callbacks(targa_encoder* encoder, const targa_write_callbacks* callbacks) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) {
    if (callbacks == nullptr) {
      refused(encoder, TARGA_BAD_ARGUMENTS, "no write callbacks were given");
      return;
    }
    std::string why;
    if (!size_taken(*callbacks, write_callbacks_first, "write callbacks", why)) {
      refused(encoder, TARGA_BAD_ARGUMENTS, why);
      return;
    }
    targa_write_callbacks taken;
    targa_write_callbacks_init(&taken);
    // The copy reads the struct's full size from the caller's memory, so it has to come after
    // size_taken has accepted struct_size.
    std::memcpy(static_cast<void*>(&taken), callbacks, sizeof taken);
    // Only the context and the function are passed on, so the caller's struct may go after this
    // call. What the context points to must last as long as the encoder may write.
    e.set_callback(taken.context, taken.write, s);
  });
}

targa_result targa_encoder_set_memory(targa_encoder* encoder) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) { e.set_memory(s); });
}

targa_result targa_encoder_set_buffer(targa_encoder* encoder, void* buffer, size_t capacity) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) {
    e.set_buffer(static_cast<std::uint8_t*>(buffer), capacity, s);
  });
}

targa_result targa_encoder_set_option(targa_encoder* encoder, targa_option option, int64_t value) noexcept {
  // A C caller can pass a number that is none of the enum's values. It travels on as a plain int,
  // and set_option refuses it by that number.
  const int key = targa::detail::c_enum_value(option);
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) {
    e.set_option(key, static_cast<long long>(value), s);
  });
}

targa_result targa_encoder_set_metadata(targa_encoder* encoder, const targa_metadata* metadata) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) {
    if (metadata == nullptr) {
      refused(encoder, TARGA_BAD_ARGUMENTS, "no metadata was given");
      return;
    }
    std::string why;
    if (!size_taken(*metadata, metadata_first, "metadata", why)) {
      refused(encoder, TARGA_BAD_ARGUMENTS, why);
      return;
    }
    // The C struct is turned into the library's own Metadata, and set_metadata then checks the
    // values and copies them.
    e.set_metadata(targa::detail::metadata_to_write(*metadata), s);
  });
}

targa_result targa_encoder_set_colour_map(targa_encoder* encoder, targa_pixel_format format, const void* map,
                                          int entries) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) {
    e.set_colour_map(targa::detail::c_enum_value(format), static_cast<const std::uint8_t*>(map), entries, s);
  });
}

targa_result targa_encoder_set_stamp(targa_encoder* encoder, int width, int height, targa_pixel_format format,
                                     const void* pixels, size_t stride) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) {
    // The C interface takes the stamp top row first, whichever origin the file has; store_stamp
    // turns the rows for a bottom-left file.
    e.set_stamp(width, height, targa::detail::c_enum_value(format), static_cast<const std::uint8_t*>(pixels), stride,
                true, s);
  });
}

targa_result targa_encoder_set_developer_fields(targa_encoder* encoder, const targa_developer_field* fields,
                                                size_t count) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) {
    // Checked before the loop, so an absurd count neither reserves memory nor reads past the
    // caller's array.
    if (count > 65535) {
      refused(encoder, TARGA_BAD_ARGUMENTS, "the developer fields must number 0 to 65535, not " + std::to_string(count));
      return;
    }
    std::vector<targa::DeveloperField> taken;
    if (fields != nullptr) {
      taken.reserve(count);
      for (std::size_t i = 0; i < count; ++i) taken.push_back({fields[i].tag, fields[i].data, fields[i].size});
    }
    // A null array goes on as null with its count, for set_developer_fields to judge. The fields
    // must be copied, because `taken` is gone when this call returns; the caller may then free the
    // bytes too.
    e.set_developer_fields(fields != nullptr ? taken.data() : nullptr, static_cast<long long>(count), true, s);
  });
}

targa_result targa_encoder_set_colour_correction(targa_encoder* encoder, const void* table) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) {
    e.set_colour_correction(static_cast<const std::uint8_t*>(table), s);
  });
}

targa_result targa_encoder_start(targa_encoder* encoder, int width, int height, targa_pixel_format format) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) {
    e.start(width, height, targa::detail::c_enum_value(format), s);
  });
}

targa_result targa_encoder_write_rows(targa_encoder* encoder, const void* rows, size_t stride,
                                      int row_count) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) {
    // Rows go forward in memory from the first one given, and a stride of 0 means they have no
    // gaps. A negative row_count is refused by write_rows, which takes the count as a signed
    // number.
    e.write_rows(static_cast<const std::uint8_t*>(rows), stride, row_count, false, s);
  });
}

targa_result targa_encoder_finish(targa_encoder* encoder) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) { e.finish(s); });
}

// Does not go through run, so it leaves the last call's result and reason as they were. After a
// finish refused for a buffer that was too small, this is the size the file needs.
size_t targa_encoder_size(const targa_encoder* encoder) noexcept {
  return encoder != nullptr ? encoder->encoder.size() : 0;
}

targa_result targa_encoder_take_memory(targa_encoder* encoder, void** bytes, size_t* size) noexcept {
  return run(encoder, [&](targa::detail::Encoder& e, targa::Status& s) {
    if (bytes == nullptr || size == nullptr) {
      refused(encoder, TARGA_BAD_ARGUMENTS, "no pointers were given to receive the file's bytes and size");
      return;
    }
    *bytes = nullptr;
    *size = 0;
    // Owns the bytes until release hands them to the caller below. The caller's two values were
    // cleared first, so a refused call leaves a null pointer and a size of 0, not whatever was
    // there before.
    targa::detail::Buffer file;
    std::size_t file_size = 0;
    if (e.take_memory(file, file_size, s)) {
      *bytes = file.release();
      *size = file_size;
    }
  });
}

// The text lies inside the encoder, so the pointer is good only until the encoder is freed, and a
// later call on it may overwrite the text. Copy it to keep it.
const char* targa_encoder_reason(const targa_encoder* encoder) noexcept {
  return encoder != nullptr ? encoder->last.reason : "no encoder was given";
}

}  // extern "C"
