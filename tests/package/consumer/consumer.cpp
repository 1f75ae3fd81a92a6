// An outside program that uses the Targa library as its users do, through
// its C++ face: it encodes a file, reads its header and pixels back with a
// decoder, whole and a band of rows at a time, from the file and from
// memory, converts rows between formats and decodes an input file; and it
// loads the file with the demo's loader, TargaImage, installed beside the
// library. It includes every installed header as <targa/...>, and it has global types
// of its own named Buffer, Header and Image, as a user's program well may:
// should the library declare any of those names outside namespace targa,
// this file does not compile.
// Usage: consumer INPUT.tga OUTPUT_FOLDER; the exit status is the verdict.
// Built with -DTARGA_EXPECTED_VERSION="X.Y.Z" (the version that CMake or
// pkg-config gives for the package), it also checks the header's version.
#include <targa/decoder.h>
#include <targa/encoder.h>
#include <targa/export.h>
#include <targa/header.h>
#include <targa/image.h>
#include <targa/pixels.h>
#include <targa/targa.h>
#include <targa/version.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// The program's own types.
struct Buffer {
  std::vector<std::uint8_t> bytes;
};

struct Header {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 0;
  int image_type = 0;
};

struct Image {
  Header header;
  Buffer pixels;
};

// The library's own names, defined once more in the global namespace. Were
// a header to declare any of them outside namespace targa as well, this
// would not compile (a redefinition); were one to bring namespace targa in
// with a using-directive, the unqualified uses below would be ambiguous.
struct Decoder {};
struct Encoder {};
struct Info {};
struct Metadata {};
struct PacketCounts {};
struct ReadCallbacks {};
struct WriteCallbacks {};
struct LibraryBytes {};
struct Result {};
struct PixelFormat {};
struct RowOrder {};
struct Alpha {};
struct AlphaRule {};
struct Origin {};
struct TargaImage {};
struct TargaHeader {};
struct TargaResult {};
constexpr int version = 1;
constexpr int convert_rows = 1;
constexpr int result_name = 1;
constexpr int bytes_per_pixel = 1;
constexpr int pixel_format_name = 1;
constexpr int c_format = 1;
constexpr std::size_t global_names =
    sizeof(Buffer) + sizeof(Header) + sizeof(Image) + sizeof(Decoder) + sizeof(Encoder) + sizeof(Info) +
    sizeof(Metadata) + sizeof(PacketCounts) + sizeof(ReadCallbacks) + sizeof(WriteCallbacks) + sizeof(LibraryBytes) +
    sizeof(Result) + sizeof(PixelFormat) + sizeof(RowOrder) + sizeof(Alpha) + sizeof(AlphaRule) + sizeof(Origin) +
    sizeof(TargaImage) + sizeof(TargaHeader) + sizeof(TargaResult) + version + convert_rows + result_name + bytes_per_pixel + pixel_format_name + c_format;
static_assert(global_names > 0, "the program's global names are its own");

namespace {

constexpr targa::Result ok = targa::Result::ok;

int fail(const std::string& what) {
  std::fprintf(stderr, "consumer: %s\n", what.c_str());
  return 1;
}

std::string said(const char* call, targa::Result result, const char* reason) {
  return std::string(call) + ": " + targa::result_name(result) + ": " + reason;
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

// Decodes the decoder's input as top-first RGBA into image; the first
// failure's sentence, or "".
std::string decode(targa::Decoder& decoder, Image& image) {
  targa::Info info;
  targa::Result result = decoder.info(info);
  if (result != ok) return said("info", result, decoder.reason());
  image.header = {info.width, info.height, info.header.pixel_depth, info.header.image_type};
  image.pixels.bytes.resize(static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) * 4);
  result = decoder.decode(targa::PixelFormat::rgba, image.pixels.bytes.data(), image.pixels.bytes.size());
  return result == ok ? "" : said("decode", result, decoder.reason());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: consumer INPUT.tga OUTPUT_FOLDER");
  const std::string output = std::string(argv[2]) + "/written.tga";

  // The header's version, the linked library's and the package's agree.
  std::printf("consumer: targa::version() is %s, TARGA_VERSION_STRING is %s\n", targa::version(), TARGA_VERSION_STRING);
  if (std::strcmp(targa::version(), TARGA_VERSION_STRING) != 0 ||
      std::strcmp(targa_version_string(), TARGA_VERSION_STRING) != 0) {
    return fail(std::string("the linked library is version ") + targa_version_string() + ", its header says " +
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

  // A 3 x 2 picture, bottom row first, the order in which a file from the
  // default bottom-left corner stores it; the pixel at x 2 of the top row
  // is the one checked after the round trip.
  const std::uint8_t picture[3 * 2 * 4] = {
      1, 2, 3, 255, 1, 2, 3, 255, 4, 5, 6, 7,  // bottom row: a run of two, then one pixel
      9, 9, 9, 128, 8, 8, 8, 0, 200, 100, 50, 25,
  };
  const std::size_t row = 3 * 4;
  const char image_id[] = "consumer";
  {
    targa::Encoder encoder;
    targa::Metadata metadata;
    std::memcpy(metadata.image_id, image_id, sizeof image_id - 1);
    metadata.image_id_length = static_cast<int>(sizeof image_id - 1);
    targa::Result result = encoder.set_file(output.c_str());
    if (result == ok) result = encoder.set_run_length(true);
    if (result == ok) result = encoder.set_metadata(metadata);
    if (result == ok) result = encoder.start(3, 2, targa::PixelFormat::rgba);
    if (result == ok) result = encoder.write_rows(picture, 0, 2);
    if (result == ok) result = encoder.finish();
    if (result != ok) return fail(said("the encoder", result, encoder.reason()));
  }
  {
    targa::Encoder refused;
    if (refused.set_memory() != ok || refused.start(0, 2, targa::PixelFormat::rgba) != targa::Result::bad_arguments ||
        refused.reason()[0] == '\0') {
      return fail("the encoder took a width of 0, or gave no reason for it");
    }
  }
  if (std::strcmp(targa::result_name(targa::Result::cannot_create), "cannot_create") != 0) {
    return fail("result_name(cannot_create) is not \"cannot_create\"");
  }

  // The file's header as the decoder says it, and its pixels, top row
  // first, red, green, blue, alpha.
  Buffer file;
  if (!read_file(output, file)) return fail("cannot read " + output);
  targa::Decoder from_file;
  const targa::Result opened = from_file.set_file(output.c_str());
  if (opened != ok) return fail(said("set_file", opened, from_file.reason()));
  targa::Info info;
  if (from_file.info(info) != ok) return fail(std::string("info: ") + from_file.reason());
  if (info.header.image_type != 10 || info.header.id_length != static_cast<int>(sizeof image_id - 1) || info.width != 3 ||
      info.height != 2 || info.header.pixel_depth != 32 || info.pixel_format() != targa::PixelFormat::rgba ||
      info.top_to_bottom != 0) {
    return fail("the written header is not that of a 3 x 2, 32-bit run-length file with its image ID");
  }
  Image written;
  const std::string decoded = decode(from_file, written);
  if (!decoded.empty()) return fail("cannot decode what was written: " + decoded);
  const std::uint8_t expected[4] = {200, 100, 50, 25};
  if (std::memcmp(written.pixels.bytes.data() + 2 * 4, expected, 4) != 0) return fail("pixel (2, 0) differs");
  if (std::memcmp(written.pixels.bytes.data(), picture + row, row) != 0 ||
      std::memcmp(written.pixels.bytes.data() + row, picture, row) != 0) {
    return fail("the decoder did not put the top row first");
  }

  // The demo's loader reads the same file in its own terms: the rows as
  // the file stores them, bottom first, red first.
  targa::TargaImage loader;
  if (loader.load(output.c_str()) != static_cast<int>(targa::TargaResult::ok)) {
    return fail(std::string("TargaImage cannot load what was written: ") + loader.reason());
  }
  if (loader.width() != 3 || loader.height() != 2 || loader.bits_per_pixel() != 32 || !loader.has_header() ||
      loader.header().image_type != 10 || std::memcmp(loader.pixels(), picture, sizeof picture) != 0) {
    return fail("TargaImage gave another picture than was written");
  }

  // From memory, bottom row first into the caller's memory, and a band of
  // one row at a time in the file's own order, which is bottom first too.
  targa::Decoder from_memory;
  std::uint8_t mine[sizeof picture];
  if (from_memory.set_memory(file.bytes.data(), file.bytes.size()) != ok ||
      from_memory.set_row_order(targa::RowOrder::bottom_first) != ok ||
      from_memory.decode(targa::PixelFormat::rgba, mine, sizeof mine) != ok ||
      std::memcmp(mine, picture, sizeof picture) != 0) {
    return fail(std::string("the decoder did not give the rows bottom first from memory: ") + from_memory.reason());
  }
  targa::Decoder in_bands = std::move(from_memory);
  targa::Decoder bands;
  if (bands.set_memory(file.bytes.data(), file.bytes.size()) != ok) return fail(bands.reason());
  int rows_out = 0;
  for (;;) {
    std::uint8_t band[row];
    int first_row = -1, row_count = -1;
    const targa::Result result = bands.decode_rows(targa::PixelFormat::rgba, band, row, 1, first_row, row_count);
    if (result != ok) return fail(said("decode_rows", result, bands.reason()));
    if (row_count == 0) break;
    if (row_count != 1 || first_row != 1 - rows_out || std::memcmp(band, picture + rows_out * row, row) != 0) {
      return fail("decode_rows gave another row than the file stores next");
    }
    if (++rows_out > 2) return fail("decode_rows gave more rows than the picture has");
  }
  if (rows_out != 2) return fail("decode_rows gave fewer rows than the picture has");
  if (in_bands.info(info) != ok || info.rows != TARGA_ROWS_BOTTOM_FIRST) {
    return fail("a moved decoder lost what it knew");
  }

  // Rows converted to blue first and back.
  std::uint8_t bgra[sizeof picture], back[sizeof picture];
  if (targa::convert_rows(targa::PixelFormat::rgba, picture, row, targa::PixelFormat::bgra, bgra, row, 3, 2) != ok ||
      bgra[0] != 3 || bgra[2] != 1 ||
      targa::convert_rows(targa::PixelFormat::bgra, bgra, row, targa::PixelFormat::rgba, back, row, 3, 2) != ok ||
      std::memcmp(back, picture, sizeof picture) != 0) {
    return fail("convert_rows did not exchange red and blue both ways");
  }
  if (targa::bytes_per_pixel(targa::PixelFormat::grey_alpha) != 2 ||
      std::strcmp(targa::pixel_format_name(targa::PixelFormat::bgr), "bgr") != 0) {
    return fail("bytes_per_pixel or pixel_format_name gave another answer");
  }

  // The encoder into memory gives the file's bytes, byte for byte.
  {
    targa::Encoder encoder;
    targa::Metadata metadata;
    std::memcpy(metadata.image_id, image_id, sizeof image_id - 1);
    metadata.image_id_length = static_cast<int>(sizeof image_id - 1);
    targa::LibraryBytes bytes;
    targa::Result result = encoder.set_memory();
    if (result == ok) result = encoder.set_run_length(true);
    if (result == ok) result = encoder.set_metadata(metadata);
    if (result == ok) result = encoder.start(3, 2, targa::PixelFormat::rgba);
    if (result == ok) result = encoder.write_rows(picture, 0, 2);
    if (result == ok) result = encoder.finish();
    if (result == ok) result = encoder.take_memory(bytes);
    if (result != ok) return fail(said("the encoder into memory", result, encoder.reason()));
    if (std::vector<std::uint8_t>(bytes.data(), bytes.data() + bytes.size()) != file.bytes) {
      return fail("the encoder into memory gave other bytes than into the file");
    }
  }

  Image input;
  targa::Decoder input_decoder;
  if (input_decoder.set_file(argv[1]) != ok) return fail(std::string("cannot open the input file: ") + input_decoder.reason());
  const std::string input_decoded = decode(input_decoder, input);
  if (!input_decoded.empty()) return fail("cannot decode the input file: " + input_decoded);
  if (input.header.width < 1 || input.header.height < 1 || input.pixels.bytes.empty()) {
    return fail("the input file is empty");
  }
  std::printf("consumer: decoded %s (%d x %d, %d-bit, image type %d), wrote and read back %s\n", argv[1],
              input.header.width, input.header.height, input.header.bits_per_pixel, input.header.image_type,
              output.c_str());
  return 0;
}
