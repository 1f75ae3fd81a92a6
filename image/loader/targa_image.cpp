// TargaImage: the demo's loader, a profile over the library's decoder.
//
// The decoder (<targa/decoder.h>) reads the file: its header, colour map
// and pixels. What is TargaImage's own is what the demo asks of a file and
// how it hands the pixels out: its rules, stricter than the decoder's, are
// checks over the header fields that the decoder gives (four image types,
// only a colour map of 256 entries of 24 bits from entry 0, the 16-bit
// fields read as signed numbers, descriptors up to 32), each with its
// reason; and its pixels are the stored ones, depth / 8 bytes a pixel, rows
// and columns in file order, red and blue exchanged. The depth itself is
// not checked: any passes, and the decoder, which counts a pixel as depth /
// 8 bytes for this loader, gives the stored bytes of one that no converted
// format reads.
//
// A file is read through a descriptor at offsets, so that the decoder reads
// the header and the trailer first and the pixels only once every check has
// passed: a refused file costs a few reads, whatever its size. The decoder
// stays open on the file after a failed load, for the steps.
#include <targa/image.h>

#include <targa/decoder.h>
#include <targa/pixels.h>
#include <targa/targa.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace targa {

namespace {

constexpr int code(TargaResult result) { return static_cast<int>(result); }

constexpr int ok = code(TargaResult::ok);
constexpr int cannot_open = code(TargaResult::cannot_open);
constexpr int out_of_memory = code(TargaResult::out_of_memory);
constexpr int bad_data = code(TargaResult::bad_data);
constexpr int unsupported = code(TargaResult::unsupported);

constexpr std::size_t header_size = TargaHeader::size;
constexpr std::size_t palette_size = 768;  // 256 entries of red, green, blue
constexpr std::size_t max_packet_pixels = 128;
// The most pixels a header can claim with sides read as signed 16-bit
// numbers. The decoder refuses a larger claim as soon as it has the header,
// before it reads on (a stream's bound is taken from the claim).
constexpr std::int64_t most_pixels = std::int64_t{32767} * 32767;

using ull = unsigned long long;  // for printf, whatever std::uint64_t is

// The least image, in bytes, that load decodes through the decoder rather
// than reads as it lies (see load_held).
constexpr std::uint32_t decode_from = std::uint32_t{2} << 20;

// The one sentence that says why a load or a step ended as it did. It lives
// in a fixed buffer: writing it never allocates and never throws.
class Reason {
 public:
  const char* text() const { return text_; }
  void clear() { text_[0] = '\0'; }
  // Writes the sentence (printf-style, cut to fit) and returns `result`,
  // so that a check reads `return reason.set(code, "...", ...)`.
  int set(int result, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
  {
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text_, sizeof text_, format, arguments);
    va_end(arguments);
    return result;
  }

 private:
  char text_[1024] = "";
};

// Memory for pixels and colour maps, had as the library has its own: on a
// cache line, or for 2 MiB or more on a 2 MiB boundary with its whole 2 MiB
// stretches advised as huge pages; and where its first page is not there
// yet (a fresh mapping) its pages are had from the kernel in one call
// rather than one fault at a time, since every byte of it is written.
struct FreeBytes {
  void operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }
};
using Bytes = std::unique_ptr<std::uint8_t, FreeBytes>;

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23  // Linux 5.14 and later; older kernels refuse it, harmlessly
#endif

Bytes allocate(std::size_t bytes) {
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  void* start = nullptr;
  // One byte at least, so that a null buffer always means "no memory".
  if (posix_memalign(&start, bytes < huge_page ? 64 : huge_page, bytes == 0 ? 1 : bytes) != 0) return Bytes();
#if defined(__linux__)
  if (bytes >= huge_page) madvise(start, bytes / huge_page * huge_page, MADV_HUGEPAGE);
  constexpr std::size_t worth_it = std::size_t{64} << 10;
  const long reported = sysconf(_SC_PAGESIZE);
  const std::uintptr_t page = reported > 0 ? static_cast<std::uintptr_t>(reported) : 4096;
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (address + page - 1) / page * page;
  const std::uintptr_t end = (address + bytes) / page * page;
  unsigned char resident = 0;
  if (bytes >= worth_it && end > first && mincore(reinterpret_cast<void*>(first), page, &resident) == 0 &&
      (resident & 1) == 0) {
    madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  }
#endif
  return Bytes(static_cast<std::uint8_t*>(start));
}

// "image type 10 (run-length true colour)", or "image type 12".
struct TypeWords {
  explicit TypeWords(int image_type) {
    const char* name = image_type_name(image_type);
    if (name != nullptr) {
      std::snprintf(text, sizeof text, "image type %d (%s)", image_type, name);
    } else {
      std::snprintf(text, sizeof text, "image type %d", image_type);
    }
  }
  char text[80];
};

// TargaImage's own figures, as its checks reach them.
struct Fields {
  std::int16_t width = 0;
  std::int16_t height = 0;
  std::int16_t bits_per_pixel = 0;  // the header's pixel-depth byte, 0 to 255
  std::uint32_t image_size = 0;     // bytes of pixels handed out
  std::int8_t image_type = 0;
};

TargaHeader header_of(const targa_header& h) {
  TargaHeader header;
  header.id_length = h.id_length;
  header.colour_map_type = h.colour_map_type;
  header.image_type = h.image_type;
  header.colour_map_start = h.colour_map_start;
  header.colour_map_length = h.colour_map_length;
  header.colour_map_entry_bits = h.colour_map_entry_bits;
  header.x_origin = h.x_origin;
  header.y_origin = h.y_origin;
  header.width = h.width;
  header.height = h.height;
  header.pixel_depth = h.pixel_depth;
  header.descriptor = h.descriptor;
  return header;
}

// Where the pixel data starts: after the header, the image ID and, with a
// colour map, its 768 bytes (the only map this loader reads).
std::uint64_t pixel_offset(const TargaHeader& h) {
  return header_size + std::uint64_t{h.id_length} + (h.colour_map_type == 1 ? palette_size : 0);
}

bool run_length(const TargaHeader& h) { return h.image_type == 9 || h.image_type == 10; }

// The header's checks in their order. `fields` gets each value as its
// check reaches it; image_size stays 0 until every check has passed.
int check_header(const TargaHeader& h, Fields& f, Reason& reason) {
  f.image_size = 0;
  if (h.colour_map_type > 1) {
    return reason.set(unsupported, "the colour-map type is %d; only 0 (none) and 1 (a colour map) are read",
                      h.colour_map_type);
  }

  // The type byte is taken as a signed number here, as the loader always
  // has; a type above 127 is refused by the dispatch's checks instead.
  f.image_type = static_cast<std::int8_t>(h.image_type);
  if (f.image_type > 11) {
    return reason.set(unsupported, "%s is not read; types 1, 2, 9 and 10 are", TypeWords(h.image_type).text);
  }

  // This loader reads the header's 16-bit fields as signed numbers.
  const auto map_start = static_cast<std::int16_t>(h.colour_map_start);
  const auto map_length = static_cast<std::int16_t>(h.colour_map_length);
  if (h.colour_map_type == 1 && (map_start != 0 || map_length != 256 || h.colour_map_entry_bits != 24)) {
    return reason.set(unsupported,
                      "the colour map has %d entries of %d bits from entry %d; only 256 entries of 24 bits from "
                      "entry 0 are read",
                      map_length, h.colour_map_entry_bits, map_start);
  }

  // Bytes 8 to 11 are the origin, where a display would place the image; it
  // does not size the image, and its bottom-left or top-left meaning is not
  // looked at either: rows stay in file order.
  f.width = static_cast<std::int16_t>(h.width);
  f.height = static_cast<std::int16_t>(h.height);
  if (f.width < 1) return reason.set(bad_data, "width is %d", f.width);
  if (f.height < 1) return reason.set(bad_data, "height is %d", f.height);

  f.bits_per_pixel = h.pixel_depth;
  if (h.descriptor > 32) {
    const int interleave = h.descriptor >> 6;
    char interleaving[32] = "";
    if (interleave != 0) std::snprintf(interleaving, sizeof interleaving, ", interleaving %d", interleave);
    return reason.set(unsupported,
                      "the image descriptor is %d (%s origin, %d alpha bits%s); descriptors above 32 are not read",
                      h.descriptor, h.origin_corner(), h.alpha_bits(), interleaving);
  }

  // At most 32767 x 32767 x 31 bytes, which needs more than 32 bits. An
  // image whose byte size does not fit image_size cannot be held, so it is
  // refused as out_of_memory before anything is allocated.
  const std::uint64_t size = static_cast<std::uint64_t>(f.width) * static_cast<std::uint64_t>(f.height) *
                             static_cast<std::uint64_t>(f.bits_per_pixel / 8);
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    return reason.set(out_of_memory, "%d x %d pixels of %d bits are %llu bytes, more than an image of 4 GiB can hold",
                      f.width, f.height, f.bits_per_pixel, static_cast<ull>(size));
  }
  f.image_size = static_cast<std::uint32_t>(size);
  reason.clear();
  return ok;
}

// The checks that load makes of one image type before decoding: the size
// of an uncompressed image against the file, the colour-map type against
// the image type, and the types and depths it does not read.
int check_dispatch(const TargaHeader& h, const Fields& f, std::uint64_t file_size, Reason& reason) {
  const std::uint64_t raw_end = f.image_size + std::uint64_t{h.id_length} + header_size;  // cannot wrap in 64 bits
  switch (f.image_type) {
    case 1:  // colour-mapped, uncompressed
      if (raw_end + palette_size > file_size) {
        return reason.set(bad_data,
                          "the file is %llu bytes, shorter than the %llu that its header, image ID, colour map and "
                          "pixels need",
                          static_cast<ull>(file_size), static_cast<ull>(raw_end + palette_size));
      }
      if (h.colour_map_type != 1) {
        return reason.set(bad_data, "%s needs a colour map, but the colour-map type is %d",
                          TypeWords(h.image_type).text, h.colour_map_type);
      }
      return ok;
    case 2:  // true colour, uncompressed
      if (raw_end > file_size) {
        return reason.set(bad_data,
                          "the file is %llu bytes, shorter than the %llu that its header, image ID and pixels need",
                          static_cast<ull>(file_size), static_cast<ull>(raw_end));
      }
      if (h.colour_map_type != 0) {
        return reason.set(bad_data, "%s takes no colour map, but the colour-map type is %d",
                          TypeWords(h.image_type).text, h.colour_map_type);
      }
      return ok;
    case 9:  // colour-mapped, run-length encoded
      if (h.colour_map_type != 1) {
        return reason.set(bad_data, "%s needs a colour map, but the colour-map type is %d",
                          TypeWords(h.image_type).text, h.colour_map_type);
      }
      return ok;
    case 10:  // true colour, run-length encoded
      if (h.colour_map_type != 0) {
        return reason.set(bad_data, "%s takes no colour map, but the colour-map type is %d",
                          TypeWords(h.image_type).text, h.colour_map_type);
      }
      return ok;
    default:
      return reason.set(unsupported, "%s is not read; types 1, 2, 9 and 10 are", TypeWords(h.image_type).text);
  }
}

// Whether the run-length data after `pixel_offset` of a file of `file_size`
// bytes can make the image at all: the data must start within the file, and
// a packet takes at least 1 + pixel bytes and yields at most 128 pixels. A
// file too short for its image is refused before a buffer of the image's
// size is allocated.
int check_run_length_input(const Fields& f, std::uint64_t pixel_offset, std::uint64_t file_size, Reason& reason) {
  const std::uint64_t pixel_bytes = static_cast<std::uint64_t>(f.bits_per_pixel / 8);
  const std::uint64_t image_pixels = static_cast<std::uint64_t>(f.width) * static_cast<std::uint64_t>(f.height);
  const std::uint64_t input = pixel_offset < file_size ? file_size - pixel_offset : 0;
  const std::uint64_t packets = (input + pixel_bytes) / (1 + pixel_bytes);
  if (pixel_offset > file_size) {
    return reason.set(bad_data, "the file is %llu bytes, shorter than the %llu that come before its pixels",
                      static_cast<ull>(file_size), static_cast<ull>(pixel_offset));
  }
  if (packets * max_packet_pixels * pixel_bytes < f.image_size) {
    return reason.set(bad_data, "%llu bytes of run-length data can make at most %llu of the image's %llu pixels",
                      static_cast<ull>(input), static_cast<ull>(packets * max_packet_pixels),
                      static_cast<ull>(image_pixels));
  }
  return ok;
}

// TargaImage's code for what the decoder gave.
int loader_code(Result result) {
  switch (result) {
    case Result::ok: return ok;
    case Result::cannot_open: return cannot_open;
    case Result::bad_data: return bad_data;
    case Result::unsupported: return unsupported;
    // No image too large for the decoder's limit passes this loader's own
    // checks; too large to hold, in this loader's words.
    case Result::too_large:
    case Result::out_of_memory: return out_of_memory;
    default: return bad_data;
  }
}

// A stream (a pipe, a FIFO, a terminal) is given to the decoder through a
// callback that also keeps what it reads, so that once the decoder has read
// it the stream can be worked on again as the memory it filled.
struct Stream {
  int fd = -1;
  Bytes bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;

  static long long read(void* context, unsigned char* buffer, std::size_t wanted) {
    auto& s = *static_cast<Stream*>(context);
    for (;;) {
      const ssize_t got = ::read(s.fd, buffer, wanted);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -static_cast<long long>(errno);
      if (got > 0 && !s.keep(buffer, static_cast<std::size_t>(got))) return -static_cast<long long>(ENOMEM);
      return got;
    }
  }

  bool keep(const unsigned char* from, std::size_t count) {
    if (size + count > capacity) {
      std::size_t grown = capacity < 65536 ? 65536 : capacity;
      while (grown < size + count) grown *= 2;
      void* moved = std::realloc(bytes.get(), grown);
      if (moved == nullptr) return false;
      (void)bytes.release();
      bytes.reset(static_cast<std::uint8_t*>(moved));
      capacity = grown;
    }
    std::memcpy(bytes.get() + size, from, count);
    size += count;
    return true;
  }
};

// The file the steps work on: a descriptor read at offsets, or memory
// (the caller's during a load, a copy of its own after a failed one), with
// the decoder over it.
class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() { close(); }

  bool held() const { return held_; }
  std::uint64_t size() const { return size_; }

  void close() {
    forget_decoder();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    memory_ = nullptr;
    copy_.reset();
    size_ = 0;
    held_ = false;
  }

  // A regular file, read at offsets through its descriptor, which this
  // input now owns.
  void take_file(int fd, std::uint64_t size) {
    close();
    fd_ = fd;
    size_ = size;
    held_ = true;
  }
  // The caller's memory, which must stay as it is while this input holds it.
  void borrow(const std::uint8_t* data, std::size_t size) {
    close();
    memory_ = data;
    size_ = size;
    held_ = true;
  }
  // Memory of its own.
  void take_memory(Bytes bytes, std::size_t size) {
    close();
    copy_ = std::move(bytes);
    memory_ = copy_.get();
    size_ = size;
    held_ = true;
  }
  // Borrowed memory is copied, so that the input outlives the caller's.
  bool keep_memory() {
    if (copy_ || memory_ == nullptr || size_ == 0) return true;
    Bytes copy = allocate(static_cast<std::size_t>(size_));
    if (!copy) return false;
    std::memcpy(copy.get(), memory_, static_cast<std::size_t>(size_));
    forget_decoder();  // it read the caller's memory; a new one reads the copy
    memory_ = copy.get();
    copy_ = std::move(copy);
    return true;
  }

  // The next question is asked of a new decoder: one that has failed
  // answers every later call with its failure.
  void forget_decoder() {
    decoder_.reset();
    info_read_ = false;
  }

  // The decoder over the input, new, its rows laid out top first or bottom
  // first: a decoder takes its options before it first reads. It counts a
  // pixel as depth / 8 bytes, as this loader does, so that the pixel data
  // it reads, and gives as stored, is the one this loader's checks sized.
  Result open(RowOrder rows) {
    decoder_.emplace();
    info_ = Info();
    info_read_ = false;
    rows_ = rows;
    Result result = decoder_->set_alpha_rule(AlphaRule::stored);
    if (result == Result::ok) result = decoder_->set_whole_byte_depth(true);
    if (result == Result::ok) result = decoder_->set_max_pixels(static_cast<std::uint64_t>(most_pixels));
    if (result == Result::ok) result = decoder_->set_row_order(rows);
    if (result == Result::ok) result = set_input(*decoder_);
    return result;
  }

  // What the decoder says of the file, asked once of each decoder.
  Result info() {
    if (!decoder_) {
      const Result opened = open(RowOrder::bottom_first);
      if (opened != Result::ok) {
        info_result_ = opened;
        info_read_ = true;
      }
    }
    if (!info_read_) {
      info_result_ = decoder_->info(info_);
      info_read_ = true;
    }
    return info_result_;
  }
  const Info& known() const { return info_; }

  // A decoder whose rows come out in the order the file stores them, its
  // info read: the one there is when it lays them out so, a new one if not.
  Result in_file_order() {
    const Result read = info();
    if (read != Result::ok) return read;
    const RowOrder wanted = info_.top_to_bottom ? RowOrder::top_first : RowOrder::bottom_first;
    if (wanted == rows_) return Result::ok;
    const Result opened = open(wanted);
    return opened == Result::ok ? info() : opened;
  }

  // The decoder that info() opened.
  Decoder& decoder() {
    if (!decoder_) (void)open(RowOrder::bottom_first);
    return *decoder_;
  }

  // A decoder of the caller's over the same input, for a question asked
  // after the held one has failed.
  Result set_input(Decoder& decoder) const {
    if (fd_ >= 0) return decoder.set_fd(fd_);
    return decoder.set_memory(memory_, static_cast<std::size_t>(size_));  // an empty input is memory of 0 bytes
  }

 private:
  std::optional<Decoder> decoder_;
  RowOrder rows_ = RowOrder::bottom_first;
  Info info_;
  Result info_result_ = Result::ok;
  bool info_read_ = false;
  int fd_ = -1;
  const std::uint8_t* memory_ = nullptr;
  Bytes copy_;
  std::uint64_t size_ = 0;
  bool held_ = false;
};

}  // namespace

// The loader's fields, then the file the steps work on.
struct TargaImage::State {
  Fields fields;
  Bytes pixels;
  Bytes palette;
  TargaHeader header;
  bool has_header = false;
  // What parse_header last gave for the file held: the steps that decode
  // refuse to run on a header that was refused or never read.
  int header_result = 0;
  // A read error that ended the last load: the steps give it again rather
  // than work on the part of the file that was read.
  int read_error = 0;
  Reason reason;
  Input input;

  std::size_t pixel_bytes() const { return static_cast<std::size_t>(fields.bits_per_pixel / 8); }

  void start_load();
  int load_held();
  int end_load(int result, Bytes& old_pixels, Bytes& old_palette);
  int file_status();
  int header_status();
  int parse_header();
  int decoder_failure(Result result, Decoder& decoder);
  int run_length_failure(Result result);
  int decode(PixelFormat format, std::uint8_t* out, std::size_t pixel_bytes);
  int decode_stored(bool red_first);
  int decode_colour_mapped();
  int read_raw(bool swap);
  int load_palette();
  void swap_red_blue();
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
const std::uint8_t* TargaImage::pixels() const { return state_ ? state_->pixels.get() : nullptr; }
const std::uint8_t* TargaImage::palette() const { return state_ ? state_->palette.get() : nullptr; }
const char* TargaImage::reason() const { return state_ ? state_->reason.text() : ""; }
bool TargaImage::has_header() const { return state_ && state_->has_header; }
const TargaHeader& TargaImage::header() const {
  static const TargaHeader none;
  return state_ ? state_->header : none;
}

// The state is made when it is first needed: a new object holds nothing.
TargaImage::State* TargaImage::state() {
  if (state_ == nullptr) state_ = new (std::nothrow) State;
  return state_;
}

// What every load starts with: nothing of an earlier file is shown. The
// pixels and the colour map stay until the load is over, as the bytes
// being loaded may lie in them.
void TargaImage::State::start_load() {
  fields = Fields();
  has_header = false;
  header = TargaHeader();
  header_result = 0;
  read_error = 0;
  reason.clear();
  input.close();
}

// A load that failed leaves no pixels, and keeps its file for the steps;
// one that succeeded closes the file. The earlier load's pixels and colour
// map go only now.
int TargaImage::State::end_load(int result, Bytes& old_pixels, Bytes& old_palette) {
  if (result != ok) {
    pixels.reset();
    palette.reset();
    input.forget_decoder();
    if (read_error != 0) {
      input.close();
    } else if (!input.keep_memory()) {
      const std::uint64_t size = input.size();
      input.close();
      result = reason.set(out_of_memory, "%llu bytes to keep the file for the steps cannot be allocated",
                          static_cast<ull>(size));
    }
  } else {
    input.close();
    reason.clear();
  }
  old_pixels.reset();
  old_palette.reset();
  return result;
}

int TargaImage::load(const std::uint8_t* data, std::size_t size) {
  if (state() == nullptr) return out_of_memory;
  State& s = *state_;
  Bytes old_pixels = std::move(s.pixels);
  Bytes old_palette = std::move(s.palette);
  s.start_load();
  if (data == nullptr) size = 0;
  s.input.borrow(data, size);
  const int result = s.load_held();
  return s.end_load(result, old_pixels, old_palette);
}

int TargaImage::load(const char* file_name) {
  if (state() == nullptr) return out_of_memory;
  State& s = *state_;
  Bytes old_pixels = std::move(s.pixels);
  Bytes old_palette = std::move(s.palette);
  s.start_load();
  int result = ok;
  if (file_name == nullptr) {
    result = s.reason.set(cannot_open, "no file name was given");
  } else {
    const int fd = ::open(file_name, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0) {
      result = s.reason.set(cannot_open, "the file cannot be opened: %s", std::strerror(errno));
    } else if (::fstat(fd, &status) != 0) {
      result = s.reason.set(cannot_open, "the file cannot be read: %s", std::strerror(errno));
      ::close(fd);
    } else if (S_ISDIR(status.st_mode)) {
      result = s.reason.set(cannot_open, "the file cannot be read: %s", std::strerror(EISDIR));
      ::close(fd);
    } else if (S_ISREG(status.st_mode)) {
      s.input.take_file(fd, static_cast<std::uint64_t>(status.st_size));
      result = s.load_held();
    } else {
      // A stream is read once, by the decoder as far as the image its
      // header announces can need; what it read is then the file. Asking
      // for the metadata before the pixels makes the decoder hold all of
      // it, even where the picture would let it stream its pixel data.
      Stream stream;
      stream.fd = fd;
      {
        Decoder decoder;
        Info info;
        Metadata metadata;
        ReadCallbacks callbacks(&stream, &Stream::read);
        Result read = decoder.set_max_pixels(static_cast<std::uint64_t>(most_pixels));
        if (read == Result::ok) read = decoder.set_whole_byte_depth(true);
        if (read == Result::ok) read = decoder.set_callbacks(callbacks);
        if (read == Result::ok) read = decoder.info(info);
        if (read == Result::ok) read = decoder.metadata(metadata);
        if (read == Result::cannot_open || read == Result::out_of_memory) {
          result = s.reason.set(loader_code(read), "%s", decoder.reason());
          s.read_error = result;
        }
      }
      ::close(fd);
      if (result == ok) {
        const std::size_t stream_size = stream.size;
        s.input.take_memory(std::move(stream.bytes), stream_size);
        result = s.load_held();
      }
    }
  }
  return s.end_load(result, old_pixels, old_palette);
}

// Loads the file the input holds: the checks, then the pixels of its type.
int TargaImage::State::load_held() {
  int result = parse_header();
  if (result != ok) return result;
  result = check_dispatch(header, fields, input.size(), reason);
  if (result != ok) return result;
  if (run_length(header)) {
    result = check_run_length_input(fields, pixel_offset(header), input.size(), reason);
    if (result != ok) return result;
  }
  // The decoder's own refusal of a file that passes this loader's checks.
  const Result read = input.info();
  if (read != Result::ok) return decoder_failure(read, input.decoder());

  switch (header.image_type) {
    case 1:
      result = read_raw(false);
      return result == ok ? load_palette() : result;
    case 2:
      // A large image is decoded: the decoder's output is the stored pixels,
      // red and blue exchanged, in one pass. A small one is read straight
      // into its pixels and swapped where it lies, which spares it the
      // decoder's buffer of a piece of the file: for a small image, having
      // that memory costs more than the second pass over pixels that are
      // still in the cache. A file stored right to left is read as it lies.
      if (pixel_bytes() >= 3 && !header.right_to_left() && fields.image_size >= decode_from) {
        return decode_stored(true);
      }
      return read_raw(true);
    case 9:
      result = decode_colour_mapped();
      return result == ok ? load_palette() : result;
    default:  // 10: check_dispatch refused every other type
      return decode_stored(true);
  }
}

// The steps may also be called on their own, so each one makes sure that a
// file with a whole header is held before it reads any of it.
int TargaImage::State::file_status() {
  if (read_error != 0) return read_error;  // the reason of the read error stays
  if (!input.held()) return reason.set(cannot_open, "no file data is held: the last load released it or never read it");
  if (input.size() < header_size) {
    return reason.set(bad_data, "the file is %llu bytes, shorter than the 18-byte header",
                      static_cast<ull>(input.size()));
  }
  return ok;
}

// The steps that decode also need the header accepted. After a refusal
// the reason that parse_header gave stays, and its code is given again.
int TargaImage::State::header_status() {
  const int held = file_status();
  if (held != ok) return held;
  if (header_result == 0) return reason.set(cannot_open, "the header has not been read: parse_header comes first");
  return header_result;
}

int TargaImage::parse_header() { return state() ? state_->parse_header() : out_of_memory; }

// The decoder reads the header; this loader's rules are then checked over
// its fields. Should the decoder refuse the file, its fields are there all
// the same, and this loader's own rules come first.
int TargaImage::State::parse_header() {
  const int held = file_status();
  if (held != ok) return held;
  const Result read = input.info();
  if (read == Result::cannot_open) {
    read_error = decoder_failure(read, input.decoder());
    return read_error;
  }
  header = header_of(input.known().header);
  has_header = true;
  header_result = check_header(header, fields, reason);
  return header_result;
}

// The decoder's failure, in this loader's code, with the decoder's reason.
int TargaImage::State::decoder_failure(Result result, Decoder& decoder) {
  return reason.set(loader_code(result), "%s", decoder.reason());
}

// Run-length data that ends too soon is said in this loader's words, with
// how many pixels its whole packets make, counted by a decoder of its own:
// the one that decoded has failed, and gives no more answers.
int TargaImage::State::run_length_failure(Result result) {
  if (result != Result::bad_data || !run_length(header)) return decoder_failure(result, input.decoder());
  Decoder counter;
  PacketCounts counts;
  if (input.set_input(counter) != Result::ok || counter.count_packets(counts) != Result::ok || !counts.ended_early) {
    return decoder_failure(result, input.decoder());
  }
  const std::uint64_t image_pixels = static_cast<std::uint64_t>(fields.width) * static_cast<std::uint64_t>(fields.height);
  return reason.set(bad_data, "run-length data ends at byte %llu, after %llu of %llu pixels",
                    static_cast<ull>(input.size()), static_cast<ull>(counts.pixels), static_cast<ull>(image_pixels));
}

// Decodes the whole image into `out` in `format`, whose pixels take
// `bytes`, in the order the file stores them, rows and columns alike. The
// decoder lays rows out in the order asked and columns left to right, so
// the columns of a file stored right to left are turned back.
int TargaImage::State::decode(PixelFormat format, std::uint8_t* out, std::size_t bytes) {
  Result result = input.in_file_order();
  const std::size_t rows = static_cast<std::size_t>(fields.height);
  const std::size_t width = static_cast<std::size_t>(fields.width);
  const std::size_t row_bytes = width * bytes;
  if (result == Result::ok) result = input.decoder().decode(format, out, row_bytes * rows, row_bytes);
  if (result != Result::ok) return run_length_failure(result);
  if (input.known().right_to_left && bytes != 0) {
    for (std::size_t row = 0; row < rows; ++row) {
      std::uint8_t* left = out + row * row_bytes;
      std::uint8_t* right = left + (width - 1) * bytes;
      for (; left < right; left += bytes, right -= bytes) {
        for (std::size_t b = 0; b < bytes; ++b) std::swap(left[b], right[b]);
      }
    }
  }
  return ok;
}

// A true-colour image's stored pixels, red first (red and blue exchanged,
// as load hands them out) or blue first (as stored, as decode_rle_pixels
// gives them). For 24 and 32 bits the decoder's output in a converted
// format is the stored pixels themselves, red and blue exchanged or not, in
// one pass: RGB or BGR, RGBA or BGRA with the fourth byte as stored (the
// decoder keeps the stored alpha, and a file whose attribute type says
// premultiplied is read into the premultiplied format, so that nothing is
// divided out). Every other depth is decoded as its stored bytes, and
// swapped after where they have a third byte.
int TargaImage::State::decode_stored(bool red_first) {
  pixels.reset();
  const std::size_t bytes = pixel_bytes();
  Bytes out = allocate(fields.image_size);
  if (!out) return reason.set(out_of_memory, "%u bytes for the pixels cannot be allocated", fields.image_size);
  if (bytes == 3 || bytes == 4) {
    const bool premultiplied = input.known().alpha == TARGA_ALPHA_PREMULTIPLIED;
    PixelFormat format = red_first ? PixelFormat::rgb : PixelFormat::bgr;
    if (bytes == 4 && red_first) format = premultiplied ? PixelFormat::rgba_premultiplied : PixelFormat::rgba;
    if (bytes == 4 && !red_first) format = premultiplied ? PixelFormat::bgra_premultiplied : PixelFormat::bgra;
    const int result = decode(format, out.get(), bytes);
    if (result != ok) return result;
    pixels = std::move(out);
  } else {
    const int result = decode(PixelFormat::stored, out.get(), bytes);
    if (result != ok) return result;
    pixels = std::move(out);
    if (red_first) swap_red_blue();
  }
  reason.clear();
  return ok;
}

// A colour-mapped image's indices, as stored, of whatever depth.
int TargaImage::State::decode_colour_mapped() {
  pixels.reset();
  Bytes out = allocate(fields.image_size);
  if (!out) return reason.set(out_of_memory, "%u bytes for the pixels cannot be allocated", fields.image_size);
  const int result = decode(PixelFormat::stored, out.get(), pixel_bytes());
  if (result != ok) return result;
  pixels = std::move(out);
  reason.clear();
  return ok;
}

// The stored bytes of an uncompressed image, read from where its pixel
// data starts, whole; with `swap`, red and blue exchanged after.
int TargaImage::State::read_raw(bool swap) {
  const std::uint64_t offset = pixel_offset(header);
  const std::uint32_t image_size = fields.image_size;
  if (offset + image_size > input.size()) {
    return reason.set(bad_data, "the file is %llu bytes, shorter than the %llu that its pixels need, from byte %llu",
                      static_cast<ull>(input.size()), static_cast<ull>(offset + image_size), static_cast<ull>(offset));
  }
  pixels.reset();
  Bytes out = allocate(image_size);
  if (!out) return reason.set(out_of_memory, "%u bytes for the pixels cannot be allocated", image_size);
  Decoder& decoder = input.decoder();
  Result result = input.info();
  if (result == Result::ok && image_size != 0) result = decoder.read_bytes(offset, out.get(), image_size);
  if (result != Result::ok) {
    if (result == Result::cannot_open) read_error = loader_code(result);
    return decoder_failure(result, decoder);
  }
  pixels = std::move(out);
  if (swap) swap_red_blue();
  reason.clear();
  return ok;
}

int TargaImage::copy_raw_pixels() {
  if (state() == nullptr) return out_of_memory;
  State& s = *state_;
  const int held = s.header_status();
  if (held != ok) return held;
  return s.read_raw(false);
}

// Packets run on across row ends, so the whole image is decoded as one
// picture by the decoder; its pixels are as stored, blue first.
int TargaImage::decode_rle_pixels() {
  if (state() == nullptr) return out_of_memory;
  State& s = *state_;
  int held = s.header_status();
  if (held == ok) held = check_run_length_input(s.fields, pixel_offset(s.header), s.input.size(), s.reason);
  if (held != ok) return held;
  s.pixels.reset();
  const Result read = s.input.info();
  if (read != Result::ok) return s.decoder_failure(read, s.input.decoder());
  if (s.header.colour_mapped_type()) return s.decode_colour_mapped();
  return s.decode_stored(false);
}

int TargaImage::load_palette() { return state() ? state_->load_palette() : out_of_memory; }

// The map's entries are stored blue, green, red, and are read as stored,
// whatever the depth of the indices, then turned red first.
int TargaImage::State::load_palette() {
  palette.reset();
  const int held = header_status();
  if (held != ok) return held;
  const std::uint64_t offset = header_size + std::uint64_t{header.id_length};  // the colour map follows the image ID
  if (offset + palette_size > input.size()) {
    return reason.set(bad_data,
                      "the file is %llu bytes, shorter than the %llu that its header, image ID and colour map need",
                      static_cast<ull>(input.size()), static_cast<ull>(offset + palette_size));
  }
  Bytes map = allocate(palette_size);
  if (!map) return reason.set(out_of_memory, "%zu bytes for the colour map cannot be allocated", palette_size);
  Result result = input.info();
  if (result == Result::ok) result = input.decoder().read_bytes(offset, map.get(), palette_size);
  if (result == Result::ok) {
    result = convert_rows(PixelFormat::bgr, map.get(), 0, PixelFormat::rgb, map.get(), 0, palette_size / 3, 1);
  }
  if (result != Result::ok) {
    if (result == Result::cannot_open) read_error = loader_code(result);
    return decoder_failure(result, input.decoder());
  }
  palette = std::move(map);
  reason.clear();
  return ok;
}

void TargaImage::swap_red_blue() {
  if (state_ != nullptr) state_->swap_red_blue();
}

// Targa stores true-colour pixels as blue, green, red (, alpha). Pixels of
// fewer than 24 bits have no third byte and are left as they are. The
// library's row converter exchanges them where they lie.
void TargaImage::State::swap_red_blue() {
  const std::size_t bytes = pixel_bytes();
  if (!pixels || bytes < 3 || fields.width < 1 || fields.height < 1) return;
  const std::size_t row = static_cast<std::size_t>(fields.width) * bytes;
  if (bytes == 3 || bytes == 4) {
    const PixelFormat from = bytes == 3 ? PixelFormat::bgr : PixelFormat::bgra;
    const PixelFormat to = bytes == 3 ? PixelFormat::rgb : PixelFormat::rgba;
    (void)convert_rows(from, pixels.get(), row, to, pixels.get(), row, fields.width, fields.height);
    return;
  }
  std::uint8_t* at = pixels.get();
  for (std::uint8_t* end = at + row * static_cast<std::size_t>(fields.height); at < end; at += bytes) {
    std::swap(at[0], at[2]);
  }
}

void TargaImage::flip_vertical() {
  if (state_ == nullptr) return;
  State& s = *state_;
  if (!s.pixels || s.fields.width < 1 || s.fields.height < 2) return;
  const std::size_t row = static_cast<std::size_t>(s.fields.width) * s.pixel_bytes();
  const std::size_t rows = static_cast<std::size_t>(s.fields.height);
  if (row == 0 || row * rows > s.fields.image_size) return;
  std::uint8_t* top = s.pixels.get();
  std::uint8_t* bottom = top + (rows - 1) * row;
  for (; top < bottom; top += row, bottom -= row) std::swap_ranges(top, top + row, bottom);
}

const char* result_name(TargaResult result) {
  switch (result) {
    case TargaResult::ok: return "ok";
    case TargaResult::cannot_open: return "cannot_open";
    case TargaResult::out_of_memory: return "out_of_memory";
    case TargaResult::bad_data: return "bad_data";
    case TargaResult::unsupported: return "unsupported";
  }
  return "unknown";
}

}  // namespace targa
