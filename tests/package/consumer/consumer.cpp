// An outside program that uses the Targa library as its users do: it writes
// a file, reads its header, loads it, runs each exported step and loads an
// input file. It includes every installed header as <targa/...>, and it
// has global types of its own named Buffer, Header and Image, as a user's
// program well may: should the library declare any of those names outside
// namespace targa, this file does not compile.
// Usage: consumer INPUT.tga OUTPUT_FOLDER; the exit status is the verdict.
// Built with -DTARGA_EXPECTED_VERSION="X.Y.Z" (the version that CMake or
// pkg-config gives for the package), it also checks the header's version.
#include <targa/export.h>
#include <targa/file.h>
#include <targa/header.h>
#include <targa/image.h>
#include <targa/read.h>
#include <targa/version.h>
#include <targa/writer.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The program's own types.
struct Buffer {
  std::vector<std::uint8_t> bytes;
};

struct Header {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 0;
  std::string type;
};

struct Image {
  Header header;
  Buffer pixels;
};

// The library's own names, defined once more in the global namespace. Were
// a header to declare any of them outside namespace targa as well, this
// would not compile (a redefinition); were one to bring namespace targa or
// targa::detail in with a using-directive, the unqualified uses below would
// be ambiguous.
struct TargaImage {};
struct TargaHeader {};
struct TargaResult {};
struct TargaPixels {};
struct TargaWriteOptions {};
struct TargaWriteResult {};
struct TargaReason {};
struct BufferFree {};
constexpr int version = 1;
constexpr int write_targa = 1;
constexpr int targa_result_name = 1;
constexpr int targa_write_result_name = 1;
constexpr int targa_image_type_name = 1;
constexpr std::size_t global_names = sizeof(Buffer) + sizeof(Header) + sizeof(Image) + sizeof(TargaImage) +
                                     sizeof(TargaHeader) + sizeof(TargaResult) + sizeof(TargaPixels) +
                                     sizeof(TargaWriteOptions) + sizeof(TargaWriteResult) + sizeof(TargaReason) +
                                     sizeof(BufferFree) + version + write_targa + targa_result_name +
                                     targa_write_result_name + targa_image_type_name;
static_assert(global_names > 0, "the program's global names are its own");

namespace {

constexpr int ok = static_cast<int>(targa::TargaResult::ok);
constexpr int cannot_open = static_cast<int>(targa::TargaResult::cannot_open);

int fail(const std::string& what) {
  std::fprintf(stderr, "consumer: %s\n", what.c_str());
  return 1;
}

bool read_file(const std::string& path, Buffer& buffer) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::uint8_t chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) buffer.bytes.insert(buffer.bytes.end(), chunk, chunk + got);
  const bool read_all = std::ferror(file) == 0;
  std::fclose(file);
  return read_all;
}

Header header_of(const targa::TargaHeader& header) {
  Header ours;
  ours.width = header.width;
  ours.height = header.height;
  ours.bits_per_pixel = header.pixel_depth;
  const char* type = targa::targa_image_type_name(header.image_type);
  ours.type = type != nullptr ? type : "";
  return ours;
}

// Loads path into image; returns the TargaResult value.
int load(const char* path, Image& image, targa::TargaImage& loader) {
  const int result = loader.load(path);
  if (result != ok) return result;
  image.header = header_of(loader.header());
  const std::size_t size = static_cast<std::size_t>(loader.width()) * static_cast<std::size_t>(loader.height()) *
                           static_cast<std::size_t>(loader.bits_per_pixel() / 8);
  image.pixels.bytes.assign(loader.pixels(), loader.pixels() + size);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: consumer INPUT.tga OUTPUT_FOLDER");
  const std::string output = std::string(argv[2]) + "/written.tga";

  // The header's version, the linked library's and the package's agree.
  std::printf("consumer: targa::version() is %s, TARGA_VERSION_STRING is %s\n", targa::version(), TARGA_VERSION_STRING);
  if (std::strcmp(targa::version(), TARGA_VERSION_STRING) != 0) {
    return fail(std::string("the linked library is version ") + targa::version() + ", its header says " +
                TARGA_VERSION_STRING);
  }
  char parts[64];
  std::snprintf(parts, sizeof parts, "%d.%d.%d", TARGA_VERSION_MAJOR, TARGA_VERSION_MINOR, TARGA_VERSION_PATCH);
  if (std::strcmp(parts, TARGA_VERSION_STRING) != 0) {
    return fail(std::string("TARGA_VERSION_MAJOR, _MINOR and _PATCH make ") + parts + ", not " + TARGA_VERSION_STRING);
  }
#ifdef TARGA_EXPECTED_VERSION
  if (std::strcmp(TARGA_EXPECTED_VERSION, TARGA_VERSION_STRING) != 0) {
    return fail(std::string("the package is version ") + TARGA_EXPECTED_VERSION + ", its header says " +
                TARGA_VERSION_STRING);
  }
#endif

  // A 3 x 2 picture, bottom row first; the pixel at x 2 of the top row is
  // the one checked after the round trip.
  const std::uint8_t picture[3 * 2 * 4] = {
      1, 2, 3, 255, 1, 2, 3, 255, 4, 5, 6, 7,  // bottom row: a run of two, then one pixel
      9, 9, 9, 128, 8, 8, 8, 0, 200, 100, 50, 25,
  };
  const std::size_t row = 3 * 4;
  targa::TargaWriteOptions options;
  options.run_length = true;
  options.image_id = "consumer";
  std::string message;
  // Given bottom row first, the order in which TargaImage keeps them.
  targa::TargaPixels given{3, 2, 32, picture};
  given.rows = targa::RowOrder::bottom_first;
  const targa::TargaWriteResult written_result = targa::write_targa(output, given, options, &message);
  if (written_result != targa::TargaWriteResult::ok) {
    return fail(std::string("write_targa: ") + targa::targa_write_result_name(written_result) + ": " + message);
  }
  if (targa::write_targa(output + ".refused", {0, 2, 32, picture}, {}, &message) !=
          targa::TargaWriteResult::bad_arguments ||
      message.empty()) {
    return fail("write_targa took a width of 0, or gave no message for it");
  }
  if (std::strcmp(targa::targa_write_result_name(targa::TargaWriteResult::cannot_create), "cannot_create") != 0) {
    return fail("targa_write_result_name(cannot_create) is not \"cannot_create\"");
  }

  // The header of what was written, read from its bytes.
  Buffer file;
  if (!read_file(output, file)) return fail("cannot read " + output);
  targa::TargaHeader header;
  if (targa::TargaHeader::read(file.bytes.data(), targa::TargaHeader::size - 1, header)) {
    return fail("TargaHeader::read took 17 bytes");
  }
  if (!targa::TargaHeader::read(file.bytes.data(), file.bytes.size(), header)) return fail("TargaHeader::read refused");
  if (header.image_type != 10 || header.id_length != static_cast<int>(std::strlen(options.image_id)) || header.width != 3 ||
      header.height != 2 || header.pixel_depth != 32) {
    return fail("the written header is not that of a 3 x 2, 32-bit run-length file with its image ID");
  }
  const Header written_header = header_of(header);
  if (written_header.type.empty()) return fail("targa_image_type_name(10) gave no words");
  if (header.origin_corner() == nullptr || header.origin_corner()[0] == '\0') return fail("origin_corner gave no words");
  const auto fields = header.fields();
  int width_field = -1;
  for (const targa::TargaHeader::Field& field : fields) {
    if (field.name == nullptr || field.name[0] == '\0') return fail("a header field has no name");
    if (field.offset == 12) width_field = field.value;
  }
  if (width_field != 3) return fail("fields() gives no width of 3 at byte 12");

  // The file loaded back.
  targa::TargaImage loader;
  Image written;
  const int loaded = load(output.c_str(), written, loader);
  if (loaded != ok) {
    return fail(std::string("cannot load what was written: ") +
                targa::result_name(static_cast<targa::TargaResult>(loaded)) + ": " + loader.reason());
  }
  if (written.header.width != 3 || written.header.height != 2 || written.header.bits_per_pixel != 32 ||
      !loader.has_header()) {
    return fail("what was written has another size or depth");
  }
  const std::uint8_t expected[4] = {200, 100, 50, 25};
  if (std::memcmp(written.pixels.bytes.data() + (1 * 3 + 2) * 4, expected, 4) != 0) return fail("pixel (2, 1) differs");
  if (written.pixels.bytes != std::vector<std::uint8_t>(picture, picture + sizeof picture)) {
    return fail("the written pixels differ");
  }

  // The steps of a load, each exported: after a load succeeds no file data
  // is held, so those that read it say so.
  for (int (targa::TargaImage::*step)() : {&targa::TargaImage::parse_header, &targa::TargaImage::copy_raw_pixels,
                                           &targa::TargaImage::decode_rle_pixels, &targa::TargaImage::load_palette}) {
    if ((loader.*step)() != cannot_open || loader.reason()[0] == '\0') {
      return fail("a step after a load found file data, or gave no reason");
    }
  }
  if (std::strcmp(targa::result_name(targa::TargaResult::bad_data), "bad_data") != 0) {
    return fail("targa_result_name(bad_data) is not \"bad_data\"");
  }
  loader.swap_red_blue();
  const std::uint8_t swapped[4] = {3, 2, 1, 255};
  if (std::memcmp(loader.pixels(), swapped, 4) != 0) return fail("swap_red_blue did not exchange red and blue");
  loader.swap_red_blue();
  loader.flip_vertical();
  if (std::memcmp(loader.pixels(), picture + row, row) != 0) return fail("flip_vertical did not put the top row first");
  loader.flip_vertical();
  if (std::memcmp(loader.pixels(), picture, sizeof picture) != 0) return fail("two flips and two swaps changed pixels");

  // The reader, from the file and from memory, into its own memory and
  // into the caller's: the top row first, red, green, blue, alpha.
  targa::Image read;
  const targa::ReadStatus status = targa::read(output.c_str(), read);
  if (!status) return fail(std::string("targa::read: ") + targa::read_result_name(status.result) + ": " + status.reason);
  if (read.width() != 3 || read.height() != 2 || read.format() != targa::PixelFormat::rgba) {
    return fail("targa::read gave another size or layout");
  }
  if (std::memcmp(read.pixels(), picture + row, row) != 0) return fail("targa::read did not put the top row first");
  targa::ImageInfo info;
  if (!targa::read_info(file.bytes.data(), file.bytes.size(), info) || info.byte_size != sizeof picture) {
    return fail("targa::read_info gave another size");
  }
  std::uint8_t mine[sizeof picture];
  targa::ReadOptions bottom_first;
  bottom_first.rows = targa::RowOrder::bottom_first;
  if (!targa::read_into(file.bytes.data(), file.bytes.size(), {mine, sizeof mine, 0, nullptr, 0}, bottom_first) ||
      std::memcmp(mine, picture, sizeof picture) != 0) {
    return fail("targa::read_into did not give the rows bottom first");
  }
  if (!targa::read_into(output.c_str(), {mine, sizeof mine, 0, nullptr, 0}) || std::memcmp(mine, picture + row, row) != 0) {
    return fail("targa::read_into from the file did not give the top row first");
  }
  if (std::strcmp(targa::read_result_name(targa::ReadResult::too_large), "too_large") != 0) {
    return fail("read_result_name(too_large) is not \"too_large\"");
  }

  Image input;
  targa::TargaImage input_loader;
  if (load(argv[1], input, input_loader) != ok) return fail(std::string("cannot load the input file: ") + input_loader.reason());
  if (input.header.width < 1 || input.header.height < 1 || input.pixels.bytes.empty()) {
    return fail("the input file is empty");
  }
  std::printf("consumer: loaded %s (%d x %d, %d-bit %s), wrote and read back %s\n", argv[1], input.header.width,
              input.header.height, input.header.bits_per_pixel, input.header.type.c_str(), output.c_str());
  return 0;
}
