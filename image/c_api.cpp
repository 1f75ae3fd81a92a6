// The C interface (<targa/targa.h>): a thin user of the C++ one. Each entry
// point checks the caller's pointers, takes the caller's C structs as far as
// their struct_size says, makes the C++ call and copies its Status out as a
// result code and a reason cut to the caller's buffer. Nothing here decodes
// or encodes a pixel.
#include <targa/targa.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include <targa/metadata.h>
#include <targa/read.h>
#include <targa/version.h>
#include <targa/writer.h>

#include "bytes/buffer.h"
#include "c_structs.h"
#include "encoder.h"
#include "growable.h"
#include "pixels_convert_api.h"

// The C values are the C++ ones, so that a code or a field means the same on
// both sides and crosses without a table.
#define TARGA_SAME(c_value, cpp_value) \
  static_assert(static_cast<int>(c_value) == static_cast<int>(cpp_value), #c_value)
// Each pair is checked when the code is built, so renumbering one side stops the build here. Only
// listed pairs are compared: a new enumerator needs its own line, or the plain casts in
// Reason::answer, read_options, image_info and pixels_of would carry it across with nothing to
// confirm that both sides mean the same by it.
TARGA_SAME(TARGA_OK, targa::Result::ok);
TARGA_SAME(TARGA_CANNOT_OPEN, targa::Result::cannot_open);
TARGA_SAME(TARGA_BAD_DATA, targa::Result::bad_data);
TARGA_SAME(TARGA_UNSUPPORTED, targa::Result::unsupported);
TARGA_SAME(TARGA_TOO_LARGE, targa::Result::too_large);
TARGA_SAME(TARGA_OUT_OF_MEMORY, targa::Result::out_of_memory);
TARGA_SAME(TARGA_BAD_ARGUMENTS, targa::Result::bad_arguments);
TARGA_SAME(TARGA_CANNOT_CREATE, targa::Result::cannot_create);
TARGA_SAME(TARGA_WRITE_FAILED, targa::Result::write_failed);
TARGA_SAME(TARGA_BUFFER_TOO_SMALL, targa::Result::buffer_too_small);
TARGA_SAME(TARGA_FORMAT_GREY, targa::PixelFormat::grey);
TARGA_SAME(TARGA_FORMAT_GREY_ALPHA, targa::PixelFormat::grey_alpha);
TARGA_SAME(TARGA_FORMAT_RGB, targa::PixelFormat::rgb);
TARGA_SAME(TARGA_FORMAT_RGBA, targa::PixelFormat::rgba);
TARGA_SAME(TARGA_FORMAT_INDEXED, targa::PixelFormat::indexed);
TARGA_SAME(TARGA_FORMAT_BGRA, targa::PixelFormat::bgra);
TARGA_SAME(TARGA_FORMAT_BGR, targa::PixelFormat::bgr);
TARGA_SAME(TARGA_LAYOUT_RGBA, targa::Layout::rgba);
TARGA_SAME(TARGA_LAYOUT_NATIVE, targa::Layout::native);
TARGA_SAME(TARGA_LAYOUT_BGRA, targa::Layout::bgra);
TARGA_SAME(TARGA_LAYOUT_RGB, targa::Layout::rgb);
TARGA_SAME(TARGA_LAYOUT_BGR, targa::Layout::bgr);
TARGA_SAME(TARGA_LAYOUT_GREY, targa::Layout::grey);
TARGA_SAME(TARGA_LAYOUT_GREY_ALPHA, targa::Layout::grey_alpha);
TARGA_SAME(TARGA_LAYOUT_INDEXED, targa::Layout::indexed);
TARGA_SAME(TARGA_ROWS_TOP_FIRST, targa::RowOrder::top_first);
TARGA_SAME(TARGA_ROWS_BOTTOM_FIRST, targa::RowOrder::bottom_first);
TARGA_SAME(TARGA_ALPHA_NONE, targa::Alpha::none);
TARGA_SAME(TARGA_ALPHA_STRAIGHT, targa::Alpha::straight);
TARGA_SAME(TARGA_ALPHA_PREMULTIPLIED, targa::Alpha::premultiplied);
TARGA_SAME(TARGA_ALPHA_RULE_FILE, targa::AlphaRule::file);
TARGA_SAME(TARGA_ALPHA_RULE_STORED, targa::AlphaRule::stored);
TARGA_SAME(TARGA_ALPHA_RULE_ZERO_IS_OPAQUE, targa::AlphaRule::zero_is_opaque);
TARGA_SAME(TARGA_ALPHA_FORM_AS_STORED, targa::AlphaForm::as_stored);
TARGA_SAME(TARGA_ALPHA_FORM_STRAIGHT, targa::AlphaForm::straight);
TARGA_SAME(TARGA_ALPHA_FORM_PREMULTIPLIED, targa::AlphaForm::premultiplied);
TARGA_SAME(TARGA_KIND_TRUE_COLOUR, targa::PixelKind::true_colour);
TARGA_SAME(TARGA_KIND_GREY, targa::PixelKind::grey);
TARGA_SAME(TARGA_KIND_COLOUR_MAPPED, targa::PixelKind::colour_mapped);
TARGA_SAME(TARGA_ORIGIN_BOTTOM_LEFT, targa::Origin::bottom_left);
TARGA_SAME(TARGA_ORIGIN_TOP_LEFT, targa::Origin::top_left);
// metadata_of hands problems over as one value, with no step that translates it, so these pairs
// are what lets a C caller test it with the C names.
TARGA_SAME(TARGA_METADATA_EXTENSION_AREA_OUTSIDE, targa::MetadataProblem::extension_area_outside);
TARGA_SAME(TARGA_METADATA_EXTENSION_AREA_SIZE, targa::MetadataProblem::extension_area_size);
TARGA_SAME(TARGA_METADATA_UNTERMINATED_STRING, targa::MetadataProblem::unterminated_string);
TARGA_SAME(TARGA_METADATA_DATE_OUT_OF_RANGE, targa::MetadataProblem::date_out_of_range);
TARGA_SAME(TARGA_METADATA_JOB_TIME_OUT_OF_RANGE, targa::MetadataProblem::job_time_out_of_range);
TARGA_SAME(TARGA_METADATA_ATTRIBUTE_TYPE_UNKNOWN, targa::MetadataProblem::attribute_type_unknown);
TARGA_SAME(TARGA_METADATA_COLOUR_CORRECTION_OUTSIDE, targa::MetadataProblem::colour_correction_outside);
TARGA_SAME(TARGA_METADATA_SCAN_LINE_TABLE_OUTSIDE, targa::MetadataProblem::scan_line_table_outside);
TARGA_SAME(TARGA_METADATA_POSTAGE_STAMP_OUTSIDE, targa::MetadataProblem::postage_stamp_outside);
TARGA_SAME(TARGA_METADATA_DEVELOPER_DIRECTORY_OUTSIDE, targa::MetadataProblem::developer_directory_outside);
TARGA_SAME(TARGA_METADATA_DEVELOPER_FIELD_OUTSIDE, targa::MetadataProblem::developer_field_outside);
#undef TARGA_SAME
// read_options puts the C++ default in place of a max_pixels of 0, so the constant a C caller sees
// has to be the same number, or 0 and TARGA_DEFAULT_MAX_PIXELS would set two different limits.
static_assert(TARGA_DEFAULT_MAX_PIXELS == targa::ReadOptions::default_max_pixels, "the default limit");
// The caller's read function is handed to the C++ reader as it is.
static_assert(std::is_same<decltype(targa_read_callbacks::read), decltype(targa::ReadCallbacks::read)>::value,
              "the read callback's type");

// The handle a C caller holds. It is made with new in targa_read, targa_read_file and read_handle,
// and deleted by targa_image_free. The Image is a plain member, so it goes with the handle, and so
// do the pointers that the accessors gave out of it.
struct targa_image {
  targa::Image image;
};

namespace {

// The sizes of the structs in the first release of the C interface. A later
// release appends fields and keeps these: a caller's struct_size below them
// cannot have come from an init function. Each first struct ended, its tail
// padding included, where the first field appended to it now lies: a field
// narrower than that padding was put after a wider one, so that no field
// lies in bytes an earlier caller's struct held as padding.
constexpr std::size_t read_options_first = offsetof(targa_read_options, alpha_rule);
// The offset of a named field stands for the old size, so a field put in before alpha_rule would
// move it and turn earlier callers away. Where pointers have 8 bytes, the assertion below catches
// that, as the value would no longer be 80.
constexpr std::size_t image_info_first = offsetof(targa_image_info, alpha_rule);
// The whole struct counts as its first form while nothing has been appended to it. Once a field is
// appended, this must become the offsetof of that field, as for the read options; left as sizeof,
// it would grow with the struct, and take would refuse callers built with the shorter one. The
// same holds for metadata_first and callbacks_first.
constexpr std::size_t output_first = sizeof(targa_output);
// On LP64 this is 48: a caller whose struct ends there has no stride to give, and take leaves it
// the value that targa_pixels_init set.
constexpr std::size_t pixels_first = offsetof(targa_pixels, stride);
constexpr std::size_t write_options_first = offsetof(targa_write_options, metadata);
constexpr std::size_t metadata_first = sizeof(targa_metadata);
constexpr std::size_t callbacks_first = sizeof(targa_read_callbacks);
// The first release's sizes on LP64, where it was built and recorded.
static_assert(sizeof(void*) != 8 || (read_options_first == 24 && image_info_first == 80 && pixels_first == 48 &&
                                     write_options_first == 24),
              "the first release's struct sizes");

// Where a refusal or a success is told to the caller: its reason buffer.
class Reason {
 public:
  // The buffer is emptied at once because several successes, such as the one in read_handle,
  // return TARGA_OK without a put; the caller would otherwise find whatever text the buffer held
  // before the call.
  Reason(char* text, std::size_t size) : text_(text), size_(size) { put(""); }

  // Copies `sentence`, cut to the buffer, always NUL-terminated.
  void put(const char* sentence) const {
    // With a size of 0, the size_ - 1 below would wrap round to the largest size_t and the copy
    // would run past the buffer. A null buffer is a caller that wants the result code alone, as
    // targa_image_get_info does.
    if (text_ == nullptr || size_ == 0) return;
    // One byte is kept for the terminator. With a buffer of 8 bytes, "no pixels were given" has 20
    // characters, min(20, 7) copies "no pixe", and the NUL goes to index 7, the last byte.
    const std::size_t length = std::min(std::strlen(sentence), size_ - 1);
    std::memcpy(text_, sentence, length);
    text_[length] = '\0';
  }

  // Turns a C++ Status into the C result, putting its reason in the buffer whether it is a success
  // or a refusal. The cast holds only because the TARGA_SAME lines tie the two sets of values
  // together.
  targa_result answer(const targa::Status& status) const {
    put(status.reason);
    return static_cast<targa_result>(status.result);
  }

  // `result`, with a sentence made from `format`.
  __attribute__((format(printf, 3, 4))) targa_result refuse(targa_result result, const char* format, ...) const {
    // As large as the reason in a Status, so a refusal worded here has the same greatest length as
    // one from the C++ side. vsnprintf cuts and terminates the sentence at this size, and put then
    // cuts it again to the caller's buffer.
    char sentence[sizeof(targa::Status::reason)];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(sentence, sizeof sentence, format, arguments);
    va_end(arguments);
    put(sentence);
    return result;
  }

 private:
  // Borrowed from the caller and possibly null. A Reason is made at the start of an entry point
  // and must not outlive that call.
  char* text_;
  std::size_t size_;
};

// The caller's struct as this library's: the defaults (set by the header's
// own init function), then as much of the caller's as its size says. NULL
// gives the defaults. A size that no release's struct had is refused.
template <typename T>
bool take(const T* given, T& taken, void (*init)(T*), std::size_t first, const char* what, const Reason& reason,
          targa_result& refused) {
  // This runs before any check, so that the fields which lie past the end of a shorter struct
  // already have their defaults when the copy below stops short of them.
  init(&taken);
  if (given == nullptr) return true;
  // Only struct_size may be read until it has been checked, since it alone tells how much memory
  // the caller's struct has. A struct that was zeroed and not given to its init function has size
  // 0 and ends here.
  if (given->struct_size < first) {
    refused = reason.refuse(TARGA_BAD_ARGUMENTS, "the %s's struct_size is %u, less than the %zu of any release", what,
                            static_cast<unsigned>(given->struct_size), first);
    return false;
  }
  // As the refusal words it, a struct may have its first size, or this library's size and more.
  // With a size in between, the copy below could stop in the middle of the appended fields,
  // leaving some of them the caller's and some the defaults.
  if (!targa::detail::release_size(given->struct_size, first, sizeof(T))) {
    refused = reason.refuse(TARGA_BAD_ARGUMENTS, "the %s's struct_size is %u, which no release's is: %zu, or %zu and more",
                            what, static_cast<unsigned>(given->struct_size), first, sizeof(T));
    return false;
  }
  // For read options of 24 bytes on LP64, 24 bytes are copied and alpha_rule, which starts at
  // offset 24, keeps its default. For a struct larger than this library's, the copy stops at
  // sizeof(T), and the fields this library does not know are ignored.
  std::memcpy(static_cast<void*>(&taken), given, std::min<std::size_t>(given->struct_size, sizeof(T)));
  // The copy has just put the caller's size here, but taken is a complete T whatever the caller's
  // struct was, so its own size goes back.
  taken.struct_size = sizeof(T);
  return true;
}

// Whether the caller's struct that is to receive a value says a size that
// an init function can have given it.
template <typename T>
bool room_for(const T* to, std::size_t first, const char* what, const Reason& reason, targa_result& refused) {
  // The struct must not be null: each caller checks that first, or leaves this call out for an
  // optional info. Callers run it before they read any input, so that no work is done for a result
  // that cannot be handed over. No upper limit is needed, as give writes no more than sizeof(T)
  // bytes.
  if (to->struct_size >= first) return true;
  refused = reason.refuse(TARGA_BAD_ARGUMENTS, "the %s's struct_size is %u, less than the %zu of any release", what,
                          static_cast<unsigned>(to->struct_size), first);
  return false;
}

// Writes `value` into the caller's struct, as much as its size says.
template <typename T>
void give(const T& value, T* to) {
  // The size is saved because value has a struct_size of its own, which the copy writes over the
  // caller's. Were it not put back, a caller with an 80 byte image info would be left with a
  // larger size in it, and the next call would write past the end of its struct.
  const std::uint32_t size = to->struct_size;
  // A shorter struct gets the leading fields it has room for. In a longer one, the bytes after
  // sizeof(T) are left as the caller had them.
  std::memcpy(static_cast<void*>(to), &value, std::min<std::size_t>(size, sizeof(T)));
  to->struct_size = size;
}

// Expects options that have been through take, so that each field has a value even for an older
// caller. The enum fields cross by a cast and are not checked here: a number that names no
// enumerator reaches the C++ reader as it is.
targa::ReadOptions read_options(const targa_read_options& given) {
  targa::ReadOptions options;
  options.layout = static_cast<targa::Layout>(given.layout);
  options.rows = static_cast<targa::RowOrder>(given.rows);
  // A limit of 0 means the default limit, not that no pixels are allowed, so a caller cannot ask
  // for a limit of zero.
  options.max_pixels = given.max_pixels != 0 ? given.max_pixels : targa::ReadOptions::default_max_pixels;
  options.alpha_rule = static_cast<targa::AlphaRule>(given.alpha_rule);
  options.alpha_form = static_cast<targa::AlphaForm>(given.alpha_form);
  return options;
}

// Starts from the init function, which leaves a valid struct_size for give and a default in any
// field that is not set below. A field added to the C struct has to be filled here too, or callers
// will see only its default.
targa_image_info image_info(const targa::ImageInfo& from) {
  targa_image_info info;
  targa_image_info_init(&info);
  info.width = from.width;
  info.height = from.height;
  info.format = static_cast<int>(from.format);
  info.rows = static_cast<int>(from.rows);
  info.row_bytes = from.row_bytes;
  info.byte_size = from.byte_size;
  info.colour_map_entries = from.colour_map_entries;
  info.alpha = static_cast<int>(from.alpha);
  const targa::TargaHeader& h = from.header;
  // These values are matched by position, not by name, so their order has to be that of the C
  // header struct. Two neighbours of the same type that changed places there would still compile,
  // and would be swapped for every caller.
  info.header = {h.id_length, h.colour_map_type,  h.image_type, h.colour_map_start, h.colour_map_length,
                 h.colour_map_entry_bits, h.x_origin, h.y_origin, h.width, h.height, h.pixel_depth,
                 h.descriptor};
  info.attribute_type = from.attribute_type;
  info.top_to_bottom = from.top_to_bottom ? 1 : 0;
  info.right_to_left = from.right_to_left ? 1 : 0;
  info.alpha_rule = static_cast<int>(from.alpha_rule);
  info.alpha_zero_made_opaque = from.alpha_zero_made_opaque ? 1 : 0;
  info.output_alpha = static_cast<int>(from.output_alpha);
  return info;
}

using targa::detail::copy_written_fields;
using targa::detail::metadata_to_write;

// The fields that cross in both directions are left to copy_written_fields, and the rest are set
// one by one below. A new field of Metadata has to be added in one of these two places before a C
// caller can see it. The problems are handed on as found; nothing is refused here.
targa_metadata metadata_of(const targa::Metadata& from) {
  targa_metadata m;
  targa_metadata_init(&m);
  copy_written_fields(from, m);
  m.has_footer = from.has_footer ? 1 : 0;
  m.has_extension_area = from.has_extension_area ? 1 : 0;
  m.extension_area_offset = from.extension_area_offset;
  m.extension_area_size = from.extension_area_size;
  m.attribute_type = from.attribute_type;
  m.has_colour_correction_table = from.has_colour_correction_table ? 1 : 0;
  m.colour_correction_offset = from.colour_correction_offset;
  m.has_scan_line_table = from.has_scan_line_table ? 1 : 0;
  m.scan_line_table_offset = from.scan_line_table_offset;
  m.has_postage_stamp = from.has_postage_stamp ? 1 : 0;
  m.postage_stamp_offset = from.postage_stamp_offset;
  m.postage_stamp_width = from.postage_stamp_width;
  m.postage_stamp_height = from.postage_stamp_height;
  m.developer_directory_offset = from.developer_directory_offset;
  m.developer_entries = from.developer_entries;
  m.problems = from.problems;
  return m;
}

// Copies the description and not the pixels: pixels and colour_map still point to the caller's
// memory, which has to stay as it is until the write that uses the result is over. Sizes, depth
// and enum values go on unchecked, for the writer to judge.
targa::Pixels pixels_of(const targa_pixels& given) {
  targa::Pixels image{given.width, given.height, given.bits_per_pixel, given.pixels};
  image.kind = static_cast<targa::PixelKind>(given.kind);
  image.rows = static_cast<targa::RowOrder>(given.rows);
  image.colour_map = given.colour_map;
  image.colour_map_entries = given.colour_map_entries;
  image.format = static_cast<targa::PixelFormat>(given.format);
  // The stride is not in the first form of targa_pixels, so for a caller with that form this is
  // the init function's value, put there by take.
  image.stride = given.stride;
  return image;
}

// NULL data may stand for no bytes at all, never for some.
bool data_given(const unsigned char* data, std::size_t size, const Reason& reason, targa_result& refused) {
  // As in the other checks here, false means that refused holds the code and the reason buffer its
  // sentence. That lets an entry point join its checks with || and return refused: they run from
  // left to right, and the first one that fails is the one the caller hears of. A null with size 0
  // passes, and the C++ reader decides what an empty input means.
  if (data != nullptr || size == 0) return true;
  refused = reason.refuse(TARGA_BAD_ARGUMENTS, "no data was given for its %zu bytes", size);
  return false;
}

// Only a null is refused here. An empty or wrong name goes on to the C++ call, whose status then
// tells what came of opening it.
bool path_given(const char* path, const Reason& reason, targa_result& refused) {
  if (path != nullptr) return true;
  refused = reason.refuse(TARGA_BAD_ARGUMENTS, "no file name was given");
  return false;
}

// A run-length image larger than this is not allocated until a walk over
// its packets has seen them make the whole of it, as targa::read does.
constexpr std::size_t walk_first_bytes = std::size_t{64} << 20;

// RGBA pixels, top row first, of the file's bytes in `data`, in a buffer
// that targa_free frees; null on refusal, with the reason given.
unsigned char* load_rgba(const unsigned char* data, std::size_t size, int* width, int* height,
                         const Reason& reason) {
  // The default options are what makes the output RGBA with the top row first, so a change to them
  // would change what the load functions return. The same options go to read_info and read_into,
  // because byte_size has to be the size of the very output that is decoded later.
  const targa::ReadOptions options;
  targa::ImageInfo info;
  targa::Status status = targa::read_info(data, size, info, options);
  if (!status) {
    reason.answer(status);
    return nullptr;
  }
  // A few run-length bytes can claim a very large image, so memory is not taken on the header's
  // word alone. At 4 bytes a pixel, 4096 x 4096 makes 67108864 bytes, which is exactly 64 << 20
  // and is not walked; one row more is.
  if (info.header.run_length_type() && info.byte_size > walk_first_bytes) {
    targa::PacketCounts counts;
    status = targa::count_packets(data, size, counts);
    if (!status || counts.ended_early) {
      // targa::read refuses such a file, with its reason, before it allocates.
      targa::Image image;
      // The walk only raises the doubt, and the full read settles it. Should that read succeed
      // after all, its image is let go at the end of this block and the bytes are decoded again
      // below, into a buffer that can be given to a C caller.
      status = targa::read(data, size, image, options);
      if (!status) {
        reason.answer(status);
        return nullptr;
      }
    }
  }
  // The memory has to come from allocate_buffer, as targa_free gives it back through BufferFree.
  // Until release is called the Buffer owns it, so each early return frees it.
  targa::detail::Buffer pixels = targa::detail::allocate_buffer(info.byte_size);
  if (!pixels) {
    reason.refuse(TARGA_OUT_OF_MEMORY, "%zu bytes for the pixels cannot be allocated", info.byte_size);
    return nullptr;
  }
  // No second info is asked for: the bytes are the same ones that read_info saw, so the width,
  // height and size found then still hold. The file version cannot count on that, and compares
  // them.
  status = targa::read_into(data, size, {pixels.get(), info.byte_size}, options);
  if (!status) {
    reason.answer(status);
    return nullptr;
  }
  *width = info.width;
  *height = info.height;
  // From here the caller owns the memory. The width and height are written only on this path; on a
  // refusal they keep the zeros that the entry points put in them.
  return pixels.release();
}

// What targa_read_into and targa_read_into_file share once the input is
// known: the caller's output and options taken, the read, the info given.
template <typename Read>
targa_result read_into_output(const targa_output* output, const targa_read_options* options, targa_image_info* info,
                              const Reason& reason, targa_result refused, Read read) {
  // This has to come before take, which reads a null as a request for the defaults and would let a
  // missing output through as an empty one.
  if (output == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no output was given for the pixels");
  targa_output out;
  targa_read_options taken;
  if (!take(output, out, targa_output_init, output_first, "output", reason, refused) ||
      !take(options, taken, targa_read_options_init, read_options_first, "read options", reason, refused) ||
      (info != nullptr && !room_for(info, image_info_first, "image info", reason, refused))) {
    return refused;
  }
  // The width is the sign used below that the header was read, so found must start with none. Info
  // is given even when the status is a refusal: a caller whose buffer was too small can take
  // byte_size from it, get the room and call again.
  targa::ImageInfo found;
  const targa::Status status =
      read(targa::Output{out.pixels, out.size, out.stride, out.colour_map, out.colour_map_size}, read_options(taken),
           found);
  // As the C++ call does, info says what the file is once its header is
  // read, whether or not the pixels then fit.
  if (info != nullptr && found.width != 0) give(image_info(found), info);
  return reason.answer(status);
}

// The caller's write options as the C++ writer's, with what they point to
// held here for the call: the metadata, the stamp and the developer fields.
class WriteTaken {
 public:
  // Fills options from the caller's struct. Once this has returned true, options points into this
  // object, so the WriteTaken must stay in place, neither copied nor gone, until the write is
  // over. After a false, options may be partly filled and is not to be used.
  bool take(const targa_write_options* given, const Reason& reason, targa_result& refused) {
    targa_write_options c;
    // The leading :: is needed because this method has the same name and would hide the function
    // template.
    if (!::take(given, c, targa_write_options_init, write_options_first, "write options", reason, refused)) {
      return false;
    }
    options.run_length = c.run_length != 0;
    options.image_id = c.image_id;
    options.origin = static_cast<targa::Origin>(c.origin);
    options.premultiplied = c.premultiplied != 0;
    options.colour_correction_table = c.colour_correction_table;
    if (c.metadata != nullptr) {
      targa_metadata m;
      if (!::take(c.metadata, m, targa_metadata_init, metadata_first, "metadata", reason, refused)) return false;
      // The local m is gone at the end of this block, so the converted copy is kept in a member
      // and options points to that. Without metadata from the caller, options.metadata keeps its
      // default.
      metadata_ = metadata_to_write(m);
      options.metadata = &metadata_;
    }
    if (c.postage_stamp != nullptr) {
      targa_pixels stamp;
      if (!::take(c.postage_stamp, stamp, targa_pixels_init, pixels_first, "postage stamp", reason, refused)) {
        return false;
      }
      // The stamp's description is held here for the same reason, while its pixels remain in the
      // caller's memory.
      stamp_ = pixels_of(stamp);
      options.postage_stamp = &stamp_;
    }
    // A count out of range, or fields promised and not given, go to the
    // writer as they are, for its refusal and reason.
    options.developer_field_count = c.developer_field_count;
    // An array is made only for 1 to 65535 fields, which also keeps the allocation small. A count
    // of 70000 or -1 makes none: the writer then gets that count without any fields and gives its
    // own refusal.
    if (c.developer_fields != nullptr && c.developer_field_count > 0 && c.developer_field_count <= 65535) {
      fields_.reset(new (std::nothrow) targa::DeveloperField[static_cast<std::size_t>(c.developer_field_count)]);
      if (!fields_) {
        refused = reason.refuse(TARGA_OUT_OF_MEMORY, "%d developer fields cannot be held", c.developer_field_count);
        return false;
      }
      for (int i = 0; i < c.developer_field_count; ++i) {
        // No size is read for an element: the caller's array is stepped through by
        // sizeof(targa_developer_field). That struct therefore cannot grow as the others can, for
        // in the array of a caller built earlier every element after the first would be looked for
        // in the wrong place. The data pointers are borrowed, not copied.
        const targa_developer_field& field = c.developer_fields[i];
        fields_[static_cast<std::size_t>(i)] = targa::DeveloperField{field.tag, field.data, field.size};
      }
      options.developer_fields = fields_.get();
    }
    return true;
  }

  // To be read only after take has returned true, and while this object lives, since it may point
  // to the members below.
  targa::WriteOptions options;

 private:
  targa::Metadata metadata_;
  targa::Pixels stamp_;
  std::unique_ptr<targa::DeveloperField[]> fields_;
};

// The caller's read callbacks as the C++ reader's; null when none were
// given, with the refusal.
bool callbacks_of(const targa_read_callbacks* given, targa::ReadCallbacks& callbacks, const Reason& reason,
                  targa_result& refused) {
  // Checked before take, which would turn a null into the defaults and so hide that the caller
  // gave no callbacks.
  if (given == nullptr) {
    refused = reason.refuse(TARGA_BAD_ARGUMENTS, "no read callbacks were given");
    return false;
  }
  targa_read_callbacks taken;
  if (!take(given, taken, targa_read_callbacks_init, callbacks_first, "read callbacks", reason, refused)) {
    return false;
  }
  callbacks.context = taken.context;
  callbacks.read = taken.read;
  return true;
}

// A new handle filled by `read`, into *image; null on refusal.
template <typename Read>
targa_result read_handle(targa_image** image, const targa_read_options* options, const Reason& reason,
                         targa_result refused, Read read) {
  // The entry point has already put null into *image, and this function leaves it so on every
  // refusal. The refused parameter comes by value and serves only as a place for take to put its
  // code.
  targa_read_options taken;
  if (!take(options, taken, targa_read_options_init, read_options_first, "read options", reason, refused)) {
    return refused;
  }
  // The entry points are noexcept, so a bad_alloc from an ordinary new would end the caller's
  // program; a null can be answered with a code.
  auto* made = new (std::nothrow) targa_image;
  if (made == nullptr) return reason.refuse(TARGA_OUT_OF_MEMORY, "the image cannot be allocated");
  const targa::Status status = read(made->image, read_options(taken));
  if (!status) {
    // The handle goes to the caller only after the read has succeeded, so a failed read deletes it
    // here and no half-filled image gets out.
    delete made;
    return reason.answer(status);
  }
  *image = made;
  return TARGA_OK;
}

// What targa_read_info_metadata and its _file form share once the input is
// known.
template <typename Read>
targa_result read_metadata(targa_image_info* info, targa_metadata* metadata, const targa_read_options* options,
                           const Reason& reason, targa_result refused, Read read) {
  // The metadata is what this call is for and has to be there, while a null info only means that
  // the caller does not want it.
  if (metadata == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no metadata was given to receive the file's");
  targa_read_options taken;
  if (!room_for(metadata, metadata_first, "metadata", reason, refused) ||
      (info != nullptr && !room_for(info, image_info_first, "image info", reason, refused)) ||
      !take(options, taken, targa_read_options_init, read_options_first, "read options", reason, refused)) {
    return refused;
  }
  targa::ImageInfo found;
  targa::Metadata said;
  const targa::Status status = read(found, said, read_options(taken));
  // Both structs are written on success alone, so a refused file leaves them as the caller had
  // them. This differs from read_into_output, which gives the info of a file whose pixels did not
  // fit.
  if (status) {
    if (info != nullptr) give(image_info(found), info);
    give(metadata_of(said), metadata);
  }
  return reason.answer(status);
}

// The developer directory's entries through memory of the C++ type, at most
// the 65535 a directory can list.
template <typename Read>
targa_result read_directory(targa_developer_entry* entries, std::size_t capacity, size_t* count,
                            const Reason& reason, Read read) {
  // There is no other way to say how many entries were found, so a call without a count is refused
  // even when it has room for entries.
  if (count == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no count was given to receive the entries'");
  *count = 0;
  // A null with a capacity of 0 is allowed: it asks only how many entries there are.
  if (entries == nullptr && capacity != 0) {
    return reason.refuse(TARGA_BAD_ARGUMENTS, "room for %zu entries was promised, but no memory was given",
                         capacity);
  }
  // A caller may promise any capacity, and this keeps the memory taken for it in bounds: with room
  // for a million entries, an array of 65535 is made.
  const std::size_t room = std::min<std::size_t>(capacity, 65535);
  std::unique_ptr<targa::DeveloperEntry[]> found;
  if (room != 0) {
    found.reset(new (std::nothrow) targa::DeveloperEntry[room]);
    if (!found) return reason.refuse(TARGA_OUT_OF_MEMORY, "room for %zu entries cannot be allocated", room);
  }
  std::size_t listed = 0;
  // With no room, found is empty and the reader is given a null and 0; listed still comes back as
  // the count.
  const targa::Status status = read(found.get(), room, listed);
  if (!status) return reason.answer(status);
  // The number listed can be larger than the room, so the smaller of the two limits the copy. With
  // room for 4 and 10 listed, 4 entries are copied and the count says 10, which tells the caller
  // to come back with more room.
  for (std::size_t i = 0; i < std::min(room, listed); ++i) {
    entries[i] = targa_developer_entry{found[i].tag, found[i].offset, found[i].size};
  }
  *count = listed;
  return TARGA_OK;
}

// The file `write` writes into memory the library allocates, which
// targa_free frees: one pass, into memory that grows as the bytes come.
template <typename Write>
targa_result write_to_memory(unsigned char** bytes, size_t* size, const Reason& reason, Write write) {
  // Both are needed: without the size the caller could not tell where the bytes end. They are
  // cleared next, so that a write that fails after this point leaves a null and 0, with nothing to
  // free.
  if (bytes == nullptr || size == nullptr) {
    return reason.refuse(TARGA_BAD_ARGUMENTS, "no pointers were given to receive the file's bytes and size");
  }
  *bytes = nullptr;
  *size = 0;
  targa::detail::Buffer file;
  std::size_t written = 0;
  targa::Status status;
  // The function given says by its bool whether the file was written, and in the Status why not.
  // On a failure the bytes made so far are freed with the Buffer on return; on success release
  // passes them to the caller, who frees them with targa_free.
  if (!write(file, written, status)) return reason.answer(status);
  *bytes = file.release();
  *size = written;
  return TARGA_OK;
}

// For the calls that write into the caller's buffer. It has to run before they set *size to 0, as
// that store goes through the pointer.
bool size_given(const size_t* size, const Reason& reason, targa_result& refused) {
  if (size != nullptr) return true;
  refused = reason.refuse(TARGA_BAD_ARGUMENTS, "no size was given to receive the file's");
  return false;
}

}  // namespace

namespace targa::detail {

// metadata_of is in the unnamed namespace and can be called from this source alone; this passes it
// on to the rest of the library under a name that can be linked to.
targa_metadata c_metadata(const Metadata& metadata) { return metadata_of(metadata); }

}  // namespace targa::detail

extern "C" {

const char* targa_result_name(int result) noexcept { return targa::result_name(static_cast<targa::Result>(result)); }

// The C formats are the C++ ones and the three premultiplied forms, all in
// one table.
int targa_bytes_per_pixel(int format) noexcept {
  // A null row means that the number is no known format. The answer is then 0, a size that no real
  // pixel has, so the caller can tell the two apart.
  const targa::detail::FormatRow* row = targa::detail::format_row(format);
  return row != nullptr ? static_cast<int>(row->bytes) : 0;
}

const char* targa_pixel_format_name(int format) noexcept {
  const targa::detail::FormatRow* row = targa::detail::format_row(format);
  // An unknown format gives a word and not a null, so the answer can be printed without a check.
  return row != nullptr ? row->name : "unknown";
}

const char* targa_version_string(void) noexcept { return targa::version(); }

unsigned char* targa_load_rgba(const unsigned char* data, size_t size, int* width, int* height, char* reason_text,
                               size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  // The sizes are cleared before anything can be refused, so a caller that gets a null back also
  // finds 0 x 0. Each pointer is tested alone: when one is missing, the other is still cleared.
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  // Needed only because data_given wants a place for its code. This function returns a pointer, so
  // the caller learns of a refusal from the null and the sentence.
  targa_result refused = TARGA_OK;
  if (width == nullptr || height == nullptr) {
    reason.refuse(TARGA_BAD_ARGUMENTS, "no width or height was given to receive the image's size");
    return nullptr;
  }
  if (!data_given(data, size, reason, refused)) return nullptr;
  return load_rgba(data, size, width, height, reason);
}

unsigned char* targa_load_rgba_file(const char* path, int* width, int* height, char* reason_text,
                                    size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  targa_result refused = TARGA_OK;
  if (width == nullptr || height == nullptr) {
    reason.refuse(TARGA_BAD_ARGUMENTS, "no width or height was given to receive the image's size");
    return nullptr;
  }
  if (!path_given(path, reason, refused)) return nullptr;
  const targa::ReadOptions options;
  targa::ImageInfo info;
  // The header is read first, as it decides the way to go on: a large run-length image has all its
  // bytes read into memory to be walked, and any other is decoded from the file straight into its
  // buffer, so that the whole file need not be held as well.
  targa::Status status = targa::read_info(path, info, options);
  if (!status) {
    reason.answer(status);
    return nullptr;
  }
  if (info.header.run_length_type() && info.byte_size > walk_first_bytes) {
    // The file's bytes once, in memory, for the walk over its packets before
    // the image is allocated.
    targa::InputBytes bytes;
    // load_rgba reads the header again from these bytes and takes the width and height from there.
    // If the file changed after the first look, what counts is what was read here, and the size,
    // the walk and the pixels all come from the same bytes. The pixels get a buffer of their own,
    // so the input may go when this block ends.
    status = targa::read_input(path, bytes);
    if (!status) {
      reason.answer(status);
      return nullptr;
    }
    return load_rgba(bytes.data(), bytes.size(), width, height, reason);
  }
  targa::detail::Buffer pixels = targa::detail::allocate_buffer(info.byte_size);
  if (!pixels) {
    reason.refuse(TARGA_OUT_OF_MEMORY, "%zu bytes for the pixels cannot be allocated", info.byte_size);
    return nullptr;
  }
  // The file is opened once more; should it have changed in between, the
  // size it now gives decides, and one that no longer fits is refused.
  targa::ImageInfo read;
  status = targa::read_into(path, {pixels.get(), info.byte_size}, options, &read);
  if (!status) {
    reason.answer(status);
    return nullptr;
  }
  // A changed file can still fit the buffer. An image of 200 x 100 that became 100 x 200 takes the
  // same 80000 bytes, but its rows are half as long, so pixels described by the first size would
  // be read wrongly.
  if (read.width != info.width || read.height != info.height) {
    reason.refuse(TARGA_BAD_DATA, "the file changed while it was read, from %d x %d to %d x %d", info.width,
                  info.height, read.width, read.height);
    return nullptr;
  }
  *width = info.width;
  *height = info.height;
  return pixels.release();
}

void targa_free(void* pixels) noexcept {
  // The argument is a buffer that a load function or a write to memory released, and it goes back
  // through the deleter it would have had as a Buffer. An image handle goes to targa_image_free
  // instead, and so does the memory that targa_image_pixels points into, as it belongs to the
  // handle.
  if (pixels != nullptr) targa::detail::BufferFree()(static_cast<std::uint8_t*>(pixels));
}

int targa_write_rgba(const char* path, int width, int height, const unsigned char* rgba, int run_length,
                     char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (!path_given(path, reason, refused)) return refused;
  if (rgba == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no pixels were given");
  targa::WriteOptions options;
  options.run_length = run_length != 0;
  // Only the size, the 32 bits a pixel and the pointer are given; kind, rows, format and stride
  // keep the defaults of targa::Pixels. Whether the width and height make sense is left to the
  // writer.
  return reason.answer(targa::write(path, targa::Pixels{width, height, 32, rgba}, options));
}

// Has the same steps as read_handle, written out: clear the handle, take the options, make the
// handle, read, and delete it on failure. A change to how handles are made or filled has to be
// made there, here and in targa_read_file.
targa_result targa_read(const unsigned char* data, size_t size, targa_image** image,
                        const targa_read_options* options, char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  // Checked ahead of the data, since the next line stores through the pointer so that every later
  // refusal leaves a null handle.
  if (image == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no handle was given to receive the image");
  *image = nullptr;
  targa_read_options taken;
  if (!data_given(data, size, reason, refused) ||
      !take(options, taken, targa_read_options_init, read_options_first, "read options", reason, refused)) {
    return refused;
  }
  auto* made = new (std::nothrow) targa_image;
  if (made == nullptr) return reason.refuse(TARGA_OUT_OF_MEMORY, "the image cannot be allocated");
  const targa::Status status = targa::read(data, size, made->image, read_options(taken));
  if (!status) {
    delete made;
    return reason.answer(status);
  }
  *image = made;
  return TARGA_OK;
}

targa_result targa_read_file(const char* path, targa_image** image, const targa_read_options* options,
                             char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (image == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no handle was given to receive the image");
  *image = nullptr;
  targa_read_options taken;
  if (!path_given(path, reason, refused) ||
      !take(options, taken, targa_read_options_init, read_options_first, "read options", reason, refused)) {
    return refused;
  }
  auto* made = new (std::nothrow) targa_image;
  if (made == nullptr) return reason.refuse(TARGA_OUT_OF_MEMORY, "the image cannot be allocated");
  const targa::Status status = targa::read(path, made->image, read_options(taken));
  if (!status) {
    delete made;
    return reason.answer(status);
  }
  *image = made;
  return TARGA_OK;
}

// Deleting a null does nothing, so a caller may pass the handle of a read that was refused. The
// pointers got from targa_image_pixels and targa_image_colour_map are no longer valid afterwards.
void targa_image_free(targa_image* image) noexcept { delete image; }

// A refused read leaves a null handle, and this and the other accessors answer it with 0 or a null
// pointer, so that asking before looking at the result does no harm.
int targa_image_width(const targa_image* image) noexcept { return image ? image->image.width() : 0; }
int targa_image_height(const targa_image* image) noexcept { return image ? image->image.height() : 0; }
int targa_image_format(const targa_image* image) noexcept {
  return image ? static_cast<int>(image->image.format()) : 0;
}
size_t targa_image_stride(const targa_image* image) noexcept { return image ? image->image.stride() : 0; }
// Takes a handle that is not const and gives pixels that may be changed in place;
// targa_write_image then writes the image as it stands. The memory stays the handle's.
unsigned char* targa_image_pixels(targa_image* image) noexcept { return image ? image->image.pixels() : nullptr; }
const unsigned char* targa_image_colour_map(const targa_image* image) noexcept {
  return image ? image->image.colour_map() : nullptr;
}
int targa_image_colour_map_entries(const targa_image* image) noexcept {
  return image ? image->image.colour_map_entries() : 0;
}

targa_result targa_image_get_info(const targa_image* image, targa_image_info* info) noexcept {
  // This call has no reason buffer, but room_for needs a Reason. One made from a null drops each
  // sentence, and the caller gets the code alone.
  const Reason reason(nullptr, 0);
  targa_result refused = TARGA_OK;
  if (image == nullptr || info == nullptr) return TARGA_BAD_ARGUMENTS;
  if (!room_for(info, image_info_first, "image info", reason, refused)) return refused;
  give(image_info(image->image.info()), info);
  return TARGA_OK;
}

targa_result targa_read_info(const unsigned char* data, size_t size, targa_image_info* info,
                             const targa_read_options* options, char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (info == nullptr) {
    return reason.refuse(TARGA_BAD_ARGUMENTS, "no image info was given to receive what the file says");
  }
  targa_read_options taken;
  // The struct that receives the info is checked first, then the data, then the options, and
  // nothing is read before all three have passed.
  if (!room_for(info, image_info_first, "image info", reason, refused) || !data_given(data, size, reason, refused) ||
      !take(options, taken, targa_read_options_init, read_options_first, "read options", reason, refused)) {
    return refused;
  }
  targa::ImageInfo found;
  const targa::Status status = targa::read_info(data, size, found, read_options(taken));
  // Info is written on success only, so a refused file leaves the caller's struct as it was.
  if (status) give(image_info(found), info);
  return reason.answer(status);
}

targa_result targa_read_info_file(const char* path, targa_image_info* info, const targa_read_options* options,
                                  char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (info == nullptr) {
    return reason.refuse(TARGA_BAD_ARGUMENTS, "no image info was given to receive what the file says");
  }
  targa_read_options taken;
  if (!room_for(info, image_info_first, "image info", reason, refused) || !path_given(path, reason, refused) ||
      !take(options, taken, targa_read_options_init, read_options_first, "read options", reason, refused)) {
    return refused;
  }
  targa::ImageInfo found;
  const targa::Status status = targa::read_info(path, found, read_options(taken));
  if (status) give(image_info(found), info);
  return reason.answer(status);
}

targa_result targa_read_into(const unsigned char* data, size_t size, const targa_output* output,
                             const targa_read_options* options, targa_image_info* info, char* reason_text,
                             size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (!data_given(data, size, reason, refused)) return refused;
  // The function passed in is all that differs between reading from memory, a file or callbacks.
  // It runs before read_into_output returns, so it may hold the arguments of this call by
  // reference.
  return read_into_output(output, options, info, reason, refused,
                          [&](const targa::Output& out, const targa::ReadOptions& taken, targa::ImageInfo& found) {
                            return targa::read_into(data, size, out, taken, &found);
                          });
}

targa_result targa_read_into_file(const char* path, const targa_output* output, const targa_read_options* options,
                                  targa_image_info* info, char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (!path_given(path, reason, refused)) return refused;
  // The path is only used inside the function given here, which runs once the output, the options
  // and the info have been accepted: a wrong struct is refused without the file being opened.
  return read_into_output(output, options, info, reason, refused,
                          [&](const targa::Output& out, const targa::ReadOptions& taken, targa::ImageInfo& found) {
                            return targa::read_into(path, out, taken, &found);
                          });
}

targa_result targa_write(const char* path, const targa_pixels* pixels, const targa_write_options* options,
                         char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (!path_given(path, reason, refused)) return refused;
  // Checked before take, as a null there would mean default pixels and the caller would be told of
  // something other than what is missing.
  if (pixels == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no pixels were given");
  targa_pixels given;
  WriteTaken write;
  // All arguments are taken before targa::write is called, so a refusal at this step leaves a file
  // already at that path untouched.
  if (!take(pixels, given, targa_pixels_init, pixels_first, "pixels", reason, refused) ||
      !write.take(options, reason, refused)) {
    return refused;
  }
  return reason.answer(targa::write(path, pixels_of(given), write.options));
}

targa_result targa_write_image(const char* path, const targa_image* image, const targa_write_options* options,
                               char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (!path_given(path, reason, refused)) return refused;
  if (image == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no image was given");
  WriteTaken write;
  if (!write.take(options, reason, refused)) return refused;
  // The image goes to the writer as it is, with no targa_pixels in between, so its size, format
  // and layout are those it was read with and the caller has nothing to describe.
  return reason.answer(targa::write(path, image->image, write.options));
}

targa_result targa_write_to_memory(const targa_pixels* pixels, const targa_write_options* options,
                                   unsigned char** bytes, size_t* size, char* reason_text,
                                   size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (pixels == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no pixels were given");
  targa_pixels given;
  WriteTaken write;
  if (!take(pixels, given, targa_pixels_init, pixels_first, "pixels", reason, refused) ||
      !write.take(options, reason, refused)) {
    return refused;
  }
  // Made here and not inside the function below, which holds it by reference and uses it while the
  // file is written.
  const targa::Pixels image = pixels_of(given);
  // The full name matters: targa::detail::write_to_memory is the encoder's, while the template
  // called on this line only handles the caller's pointers and the ownership of the result.
  return write_to_memory(bytes, size, reason, [&](targa::detail::Buffer& file, std::size_t& out, targa::Status& s) {
    return targa::detail::write_to_memory(image, write.options, file, out, s);
  });
}

targa_result targa_write_image_to_memory(const targa_image* image, const targa_write_options* options,
                                         unsigned char** bytes, size_t* size, char* reason_text,
                                         size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (image == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no image was given");
  WriteTaken write;
  if (!write.take(options, reason, refused)) return refused;
  return write_to_memory(bytes, size, reason, [&](targa::detail::Buffer& file, std::size_t& out, targa::Status& s) {
    return targa::detail::write_to_memory(image->image, write.options, file, out, s);
  });
}

targa_result targa_write_into(const targa_pixels* pixels, const targa_write_options* options, unsigned char* buffer,
                              size_t capacity, size_t* size, char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  // The size is required however large the buffer is, as it alone tells the caller how many of the
  // bytes are the file.
  if (!size_given(size, reason, refused)) return refused;
  *size = 0;
  if (pixels == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no pixels were given");
  targa_pixels given;
  WriteTaken write;
  if (!take(pixels, given, targa_pixels_init, pixels_first, "pixels", reason, refused) ||
      !write.take(options, reason, refused)) {
    return refused;
  }
  // Copied to the caller whatever the status is. When the buffer is too small, the size can thus
  // say how much room the file needs; when the write is refused before that is known, the 0 set
  // here is what the caller gets.
  std::size_t needed = 0;
  const targa::Status status = targa::write_into(pixels_of(given), write.options, buffer, capacity, needed);
  *size = needed;
  return reason.answer(status);
}

targa_result targa_write_image_into(const targa_image* image, const targa_write_options* options,
                                    unsigned char* buffer, size_t capacity, size_t* size, char* reason_text,
                                    size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (!size_given(size, reason, refused)) return refused;
  *size = 0;
  if (image == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no image was given");
  WriteTaken write;
  if (!write.take(options, reason, refused)) return refused;
  std::size_t needed = 0;
  const targa::Status status = targa::write_into(image->image, write.options, buffer, capacity, needed);
  *size = needed;
  return reason.answer(status);
}

targa_result targa_read_info_metadata(const unsigned char* data, size_t size, targa_image_info* info,
                                      targa_metadata* metadata, const targa_read_options* options,
                                      char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (!data_given(data, size, reason, refused)) return refused;
  // The function given fills the C++ info and metadata, and read_metadata turns them into the C
  // structs, each cut to the size its owner states.
  return read_metadata(info, metadata, options, reason, refused,
                       [&](targa::ImageInfo& found, targa::Metadata& said, const targa::ReadOptions& taken) {
                         return targa::read_info(data, size, found, said, taken);
                       });
}

targa_result targa_read_info_metadata_file(const char* path, targa_image_info* info, targa_metadata* metadata,
                                           const targa_read_options* options, char* reason_text,
                                           size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (!path_given(path, reason, refused)) return refused;
  return read_metadata(info, metadata, options, reason, refused,
                       [&](targa::ImageInfo& found, targa::Metadata& said, const targa::ReadOptions& taken) {
                         return targa::read_info(path, found, said, taken);
                       });
}

targa_result targa_read_developer_directory(const unsigned char* data, size_t size, targa_developer_entry* entries,
                                            size_t capacity, size_t* count, char* reason_text,
                                            size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  // Cleared here although read_directory does it too, because missing data is refused on the next
  // line, before that function is reached. A null count is let by for now and refused there.
  if (count != nullptr) *count = 0;
  if (!data_given(data, size, reason, refused)) return refused;
  // The function given gets an array of the C++ entry type, or a null when there is no room, and
  // not the caller's array: read_directory copies the entries over one by one.
  return read_directory(entries, capacity, count, reason,
                        [&](targa::DeveloperEntry* found, std::size_t room, std::size_t& listed) {
                          return targa::read_developer_directory(data, size, found, room, listed);
                        });
}

targa_result targa_read_developer_directory_file(const char* path, targa_developer_entry* entries, size_t capacity,
                                                 size_t* count, char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (count != nullptr) *count = 0;
  if (!path_given(path, reason, refused)) return refused;
  return read_directory(entries, capacity, count, reason,
                        [&](targa::DeveloperEntry* found, std::size_t room, std::size_t& listed) {
                          return targa::read_developer_directory(path, found, room, listed);
                        });
}

targa_result targa_read_postage_stamp(const unsigned char* data, size_t size, targa_image** stamp,
                                      const targa_read_options* options, char* reason_text,
                                      size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (stamp == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no handle was given to receive the stamp");
  *stamp = nullptr;
  if (!data_given(data, size, reason, refused)) return refused;
  // The stamp comes back as an image handle like any other, so the targa_image accessors work on
  // it and targa_image_free frees it. The caller's read options apply to it as to a whole image.
  return read_handle(stamp, options, reason, refused, [&](targa::Image& image, const targa::ReadOptions& taken) {
    return targa::read_postage_stamp(data, size, image, taken);
  });
}

targa_result targa_read_postage_stamp_file(const char* path, targa_image** stamp, const targa_read_options* options,
                                           char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (stamp == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no handle was given to receive the stamp");
  *stamp = nullptr;
  if (!path_given(path, reason, refused)) return refused;
  return read_handle(stamp, options, reason, refused, [&](targa::Image& image, const targa::ReadOptions& taken) {
    return targa::read_postage_stamp(path, image, taken);
  });
}

targa_result targa_read_callback(const targa_read_callbacks* input, targa_image** image,
                                 const targa_read_options* options, char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (image == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no handle was given to receive the image");
  *image = nullptr;
  targa::ReadCallbacks callbacks;
  // Takes the callbacks without calling them. read_handle then checks the options and makes the
  // handle before it runs the read, so a wrong argument is refused while the caller's stream has
  // not been touched.
  if (!callbacks_of(input, callbacks, reason, refused)) return refused;
  return read_handle(image, options, reason, refused, [&](targa::Image& made, const targa::ReadOptions& taken) {
    return targa::read(callbacks, made, taken);
  });
}

targa_result targa_read_info_callback(const targa_read_callbacks* input, targa_image_info* info,
                                      const targa_read_options* options, char* reason_text,
                                      size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (info == nullptr) {
    return reason.refuse(TARGA_BAD_ARGUMENTS, "no image info was given to receive what the file says");
  }
  targa::ReadCallbacks callbacks;
  targa_read_options taken;
  // All three checks come before the read, for bytes taken from a stream cannot be counted on to
  // be there for a second try. callbacks_of also refuses a null input.
  if (!room_for(info, image_info_first, "image info", reason, refused) ||
      !callbacks_of(input, callbacks, reason, refused) ||
      !take(options, taken, targa_read_options_init, read_options_first, "read options", reason, refused)) {
    return refused;
  }
  targa::ImageInfo found;
  const targa::Status status = targa::read_info(callbacks, found, read_options(taken));
  if (status) give(image_info(found), info);
  return reason.answer(status);
}

targa_result targa_read_into_callback(const targa_read_callbacks* input, const targa_output* output,
                                      const targa_read_options* options, targa_image_info* info, char* reason_text,
                                      size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  targa::ReadCallbacks callbacks;
  if (!callbacks_of(input, callbacks, reason, refused)) return refused;
  // A missing output is refused inside, before the function given here is run, so in that case too
  // nothing is asked of the callback.
  return read_into_output(output, options, info, reason, refused,
                          [&](const targa::Output& out, const targa::ReadOptions& taken, targa::ImageInfo& found) {
                            return targa::read_into(callbacks, out, taken, &found);
                          });
}

}  // extern "C"
