// The C interface (<targa/targa.h>): a thin user of the C++ one. Each entry
// point checks the caller's pointers, takes the caller's C structs as far as
// their struct_size says, makes the C++ call and copies its Status out as a
// result code and a reason cut to the caller's buffer. Nothing here decodes
// or encodes a pixel.
#include <targa/targa.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <targa/read.h>
#include <targa/version.h>
#include <targa/writer.h>

#include "bytes/buffer.h"

// The C values are the C++ ones, so that a code or a field means the same on
// both sides and crosses without a table.
#define TARGA_SAME(c_value, cpp_value) \
  static_assert(static_cast<int>(c_value) == static_cast<int>(cpp_value), #c_value)
TARGA_SAME(TARGA_OK, targa::Result::ok);
TARGA_SAME(TARGA_CANNOT_OPEN, targa::Result::cannot_open);
TARGA_SAME(TARGA_BAD_DATA, targa::Result::bad_data);
TARGA_SAME(TARGA_UNSUPPORTED, targa::Result::unsupported);
TARGA_SAME(TARGA_TOO_LARGE, targa::Result::too_large);
TARGA_SAME(TARGA_OUT_OF_MEMORY, targa::Result::out_of_memory);
TARGA_SAME(TARGA_BAD_ARGUMENTS, targa::Result::bad_arguments);
TARGA_SAME(TARGA_CANNOT_CREATE, targa::Result::cannot_create);
TARGA_SAME(TARGA_WRITE_FAILED, targa::Result::write_failed);
TARGA_SAME(TARGA_FORMAT_GREY, targa::PixelFormat::grey);
TARGA_SAME(TARGA_FORMAT_GREY_ALPHA, targa::PixelFormat::grey_alpha);
TARGA_SAME(TARGA_FORMAT_RGB, targa::PixelFormat::rgb);
TARGA_SAME(TARGA_FORMAT_RGBA, targa::PixelFormat::rgba);
TARGA_SAME(TARGA_FORMAT_INDEXED, targa::PixelFormat::indexed);
TARGA_SAME(TARGA_LAYOUT_RGBA, targa::Layout::rgba);
TARGA_SAME(TARGA_LAYOUT_NATIVE, targa::Layout::native);
TARGA_SAME(TARGA_ROWS_TOP_FIRST, targa::RowOrder::top_first);
TARGA_SAME(TARGA_ROWS_BOTTOM_FIRST, targa::RowOrder::bottom_first);
TARGA_SAME(TARGA_ALPHA_NONE, targa::Alpha::none);
TARGA_SAME(TARGA_ALPHA_STRAIGHT, targa::Alpha::straight);
TARGA_SAME(TARGA_ALPHA_PREMULTIPLIED, targa::Alpha::premultiplied);
TARGA_SAME(TARGA_KIND_TRUE_COLOUR, targa::PixelKind::true_colour);
TARGA_SAME(TARGA_KIND_GREY, targa::PixelKind::grey);
TARGA_SAME(TARGA_KIND_COLOUR_MAPPED, targa::PixelKind::colour_mapped);
TARGA_SAME(TARGA_ORIGIN_BOTTOM_LEFT, targa::Origin::bottom_left);
TARGA_SAME(TARGA_ORIGIN_TOP_LEFT, targa::Origin::top_left);
#undef TARGA_SAME
static_assert(TARGA_DEFAULT_MAX_PIXELS == targa::ReadOptions::default_max_pixels, "the default limit");

struct targa_image {
  targa::Image image;
};

namespace {

// The sizes of the structs in the first release of the C interface. A later
// release appends fields and keeps these: a caller's struct_size below them
// cannot have come from an init function.
constexpr std::size_t read_options_first = sizeof(targa_read_options);
constexpr std::size_t image_info_first = sizeof(targa_image_info);
constexpr std::size_t output_first = sizeof(targa_output);
constexpr std::size_t pixels_first = sizeof(targa_pixels);
constexpr std::size_t write_options_first = sizeof(targa_write_options);

// Where a refusal or a success is told to the caller: its reason buffer.
class Reason {
 public:
  Reason(char* text, std::size_t size) : text_(text), size_(size) { put(""); }

  // Copies `sentence`, cut to the buffer, always NUL-terminated.
  void put(const char* sentence) const {
    if (text_ == nullptr || size_ == 0) return;
    const std::size_t length = std::min(std::strlen(sentence), size_ - 1);
    std::memcpy(text_, sentence, length);
    text_[length] = '\0';
  }

  targa_result answer(const targa::Status& status) const {
    put(status.reason);
    return static_cast<targa_result>(status.result);
  }

  // `result`, with a sentence made from `format`.
  __attribute__((format(printf, 3, 4))) targa_result refuse(targa_result result, const char* format, ...) const {
    char sentence[sizeof(targa::Status::reason)];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(sentence, sizeof sentence, format, arguments);
    va_end(arguments);
    put(sentence);
    return result;
  }

 private:
  char* text_;
  std::size_t size_;
};

// The caller's struct as this library's: the defaults (set by the header's
// own init function), then as much of the caller's as its size says. NULL
// gives the defaults.
template <typename T>
bool take(const T* given, T& taken, void (*init)(T*), std::size_t first, const char* what, const Reason& reason,
          targa_result& refused) {
  init(&taken);
  if (given == nullptr) return true;
  if (given->struct_size < first) {
    refused = reason.refuse(TARGA_BAD_ARGUMENTS, "the %s's struct_size is %u, less than the %zu of any release", what,
                            static_cast<unsigned>(given->struct_size), first);
    return false;
  }
  std::memcpy(static_cast<void*>(&taken), given, std::min<std::size_t>(given->struct_size, sizeof(T)));
  taken.struct_size = sizeof(T);
  return true;
}

// Whether the caller's struct that is to receive a value says a size that
// an init function can have given it.
template <typename T>
bool room_for(const T* to, std::size_t first, const char* what, const Reason& reason, targa_result& refused) {
  if (to->struct_size >= first) return true;
  refused = reason.refuse(TARGA_BAD_ARGUMENTS, "the %s's struct_size is %u, less than the %zu of any release", what,
                          static_cast<unsigned>(to->struct_size), first);
  return false;
}

// Writes `value` into the caller's struct, as much as its size says.
template <typename T>
void give(const T& value, T* to) {
  const std::uint32_t size = to->struct_size;
  std::memcpy(static_cast<void*>(to), &value, std::min<std::size_t>(size, sizeof(T)));
  to->struct_size = size;
}

targa::ReadOptions read_options(const targa_read_options& given) {
  targa::ReadOptions options;
  options.layout = static_cast<targa::Layout>(given.layout);
  options.rows = static_cast<targa::RowOrder>(given.rows);
  options.max_pixels = given.max_pixels != 0 ? given.max_pixels : targa::ReadOptions::default_max_pixels;
  return options;
}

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
  info.header = {h.id_length, h.colour_map_type,  h.image_type, h.colour_map_start, h.colour_map_length,
                 h.colour_map_entry_bits, h.x_origin, h.y_origin, h.width, h.height, h.pixel_depth,
                 h.descriptor};
  info.attribute_type = from.attribute_type;
  info.top_to_bottom = from.top_to_bottom ? 1 : 0;
  info.right_to_left = from.right_to_left ? 1 : 0;
  return info;
}

// NULL data may stand for no bytes at all, never for some.
bool data_given(const unsigned char* data, std::size_t size, const Reason& reason, targa_result& refused) {
  if (data != nullptr || size == 0) return true;
  refused = reason.refuse(TARGA_BAD_ARGUMENTS, "no data was given for its %zu bytes", size);
  return false;
}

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
  const targa::ReadOptions options;
  targa::ImageInfo info;
  targa::Status status = targa::read_info(data, size, info, options);
  if (!status) {
    reason.answer(status);
    return nullptr;
  }
  if (info.header.run_length_type() && info.byte_size > walk_first_bytes) {
    targa::PacketCounts counts;
    status = targa::count_packets(data, size, counts);
    if (!status || counts.ended_early) {
      // targa::read refuses such a file, with its reason, before it allocates.
      targa::Image image;
      status = targa::read(data, size, image, options);
      if (!status) {
        reason.answer(status);
        return nullptr;
      }
    }
  }
  targa::detail::Buffer pixels = targa::detail::allocate_buffer(info.byte_size);
  if (!pixels) {
    reason.refuse(TARGA_OUT_OF_MEMORY, "%zu bytes for the pixels cannot be allocated", info.byte_size);
    return nullptr;
  }
  status = targa::read_into(data, size, {pixels.get(), info.byte_size}, options);
  if (!status) {
    reason.answer(status);
    return nullptr;
  }
  *width = info.width;
  *height = info.height;
  return pixels.release();
}

// What targa_read_into and targa_read_into_file share once the input is
// known: the caller's output and options taken, the read, the info given.
template <typename Read>
targa_result read_into_output(const targa_output* output, const targa_read_options* options, targa_image_info* info,
                              const Reason& reason, targa_result refused, Read read) {
  if (output == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no output was given for the pixels");
  targa_output out;
  targa_read_options taken;
  if (!take(output, out, targa_output_init, output_first, "output", reason, refused) ||
      !take(options, taken, targa_read_options_init, read_options_first, "read options", reason, refused) ||
      (info != nullptr && !room_for(info, image_info_first, "image info", reason, refused))) {
    return refused;
  }
  targa::ImageInfo found;
  const targa::Status status =
      read(targa::Output{out.pixels, out.size, out.stride, out.colour_map, out.colour_map_size}, read_options(taken),
           found);
  // As the C++ call does, info says what the file is once its header is
  // read, whether or not the pixels then fit.
  if (info != nullptr && found.width != 0) give(image_info(found), info);
  return reason.answer(status);
}

}  // namespace

extern "C" {

const char* targa_result_name(int result) noexcept { return targa::result_name(static_cast<targa::Result>(result)); }

int targa_bytes_per_pixel(int format) noexcept {
  return targa::bytes_per_pixel(static_cast<targa::PixelFormat>(format));
}

const char* targa_pixel_format_name(int format) noexcept {
  return targa::pixel_format_name(static_cast<targa::PixelFormat>(format));
}

const char* targa_version_string(void) noexcept { return targa::version(); }

unsigned char* targa_load_rgba(const unsigned char* data, size_t size, int* width, int* height, char* reason_text,
                               size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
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
  targa::Status status = targa::read_info(path, info, options);
  if (!status) {
    reason.answer(status);
    return nullptr;
  }
  if (info.header.run_length_type() && info.byte_size > walk_first_bytes) {
    // The file's bytes once, in memory, for the walk over its packets before
    // the image is allocated.
    targa::InputBytes bytes;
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
  return reason.answer(targa::write(path, targa::Pixels{width, height, 32, rgba}, options));
}

targa_result targa_read(const unsigned char* data, size_t size, targa_image** image,
                        const targa_read_options* options, char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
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

void targa_image_free(targa_image* image) noexcept { delete image; }

int targa_image_width(const targa_image* image) noexcept { return image ? image->image.width() : 0; }
int targa_image_height(const targa_image* image) noexcept { return image ? image->image.height() : 0; }
int targa_image_format(const targa_image* image) noexcept {
  return image ? static_cast<int>(image->image.format()) : 0;
}
size_t targa_image_stride(const targa_image* image) noexcept { return image ? image->image.stride() : 0; }
unsigned char* targa_image_pixels(targa_image* image) noexcept { return image ? image->image.pixels() : nullptr; }
const unsigned char* targa_image_colour_map(const targa_image* image) noexcept {
  return image ? image->image.colour_map() : nullptr;
}
int targa_image_colour_map_entries(const targa_image* image) noexcept {
  return image ? image->image.colour_map_entries() : 0;
}

targa_result targa_image_get_info(const targa_image* image, targa_image_info* info) noexcept {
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
  if (!room_for(info, image_info_first, "image info", reason, refused) || !data_given(data, size, reason, refused) ||
      !take(options, taken, targa_read_options_init, read_options_first, "read options", reason, refused)) {
    return refused;
  }
  targa::ImageInfo found;
  const targa::Status status = targa::read_info(data, size, found, read_options(taken));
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
  if (pixels == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no pixels were given");
  targa_pixels given;
  targa_write_options taken;
  if (!take(pixels, given, targa_pixels_init, pixels_first, "pixels", reason, refused) ||
      !take(options, taken, targa_write_options_init, write_options_first, "write options", reason, refused)) {
    return refused;
  }
  targa::Pixels image{given.width, given.height, given.bits_per_pixel, given.pixels};
  image.kind = static_cast<targa::PixelKind>(given.kind);
  image.rows = static_cast<targa::RowOrder>(given.rows);
  image.colour_map = given.colour_map;
  image.colour_map_entries = given.colour_map_entries;
  targa::WriteOptions write;
  write.run_length = taken.run_length != 0;
  write.image_id = taken.image_id;
  write.origin = static_cast<targa::Origin>(taken.origin);
  return reason.answer(targa::write(path, image, write));
}

targa_result targa_write_image(const char* path, const targa_image* image, const targa_write_options* options,
                               char* reason_text, size_t reason_size) noexcept {
  const Reason reason(reason_text, reason_size);
  targa_result refused = TARGA_OK;
  if (!path_given(path, reason, refused)) return refused;
  if (image == nullptr) return reason.refuse(TARGA_BAD_ARGUMENTS, "no image was given");
  targa_write_options taken;
  if (!take(options, taken, targa_write_options_init, write_options_first, "write options", reason, refused)) {
    return refused;
  }
  targa::WriteOptions write;
  write.run_length = taken.run_length != 0;
  write.image_id = taken.image_id;
  write.origin = static_cast<targa::Origin>(taken.origin);
  return reason.answer(targa::write(path, image->image, write));
}

}  // extern "C"
