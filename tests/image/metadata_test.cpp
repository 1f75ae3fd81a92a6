// What a file says beside its pixels: the encoder's extension area, postage
// stamp, developer directory and colour-correction table decoded back field
// for field, and still read by Pillow and ImageMagick as the same picture;
// the sample files' extension areas; trailers that do not hold together,
// which never change what a decode gives; and the encoder's refusals.
#include <targa/decoder.h>
#include <targa/encoder.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "decoding.h"
#include "imagemagick_pictures.h"
#include "targa_bytes.h"

namespace {

using targa::Metadata;
using targa::Origin;
using targa::PixelFormat;
using targa::Result;
using targa::RowOrder;
using targa_test::Ask;
using targa_test::Bytes;
using targa_test::Decoded;
using targa_test::describe;

// Reads the whole file as raw bytes, in binary mode so that no byte is translated on the way. A
// file that can't be opened gives an empty result and no error, so the tests that depend on a
// written file assert that it isn't empty before they index into it.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian, as the offsets in the footer and extension area are stored. The top byte is
// widened to unsigned before its shift because a value of 0x80 or more moved up 24 places would
// not fit a signed int. Nothing checks the range: the caller makes sure that at + 3 lies inside
// the buffer.
std::uint32_t u32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// Overwrites two bytes in place, low byte first, and never grows the buffer: 60000 is 0xEA60,
// stored as 0x60 and then 0xEA. The casts drop whatever lies above the byte that is wanted.
void put16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Takes 64 bits so that callers can pass sizes and sums of sizes without a cast. Only the low 32
// bits are stored, so a difference that went below zero lands as a very large offset.
void put32(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Every field the encoder takes, each with a value of its own.
Metadata full_metadata() {
  // Starts from the defaults, so a field not set below keeps the value an empty Metadata has. The
  // values differ from one another as far as their ranges allow, so that two fields swapped on the
  // way out or back show up in the comparison.
  Metadata m;
  std::strcpy(m.author, "Ada Brush, exactly forty bytes long here");  // 40 bytes: the most
  std::strcpy(m.comments[0], "first line");
  // An empty line between two filled ones shows that each comment line keeps its own place and
  // that the later ones don't move up.
  std::strcpy(m.comments[1], "");
  std::strcpy(m.comments[2], "third line, after an empty one");
  // Eighty characters fill the line to the limit; strcpy adds the zero as byte 81. The refusal
  // cases put a nonzero byte in that last place and expect an error.
  std::strcpy(m.comments[3], std::string(80, 'c').c_str());
  m.month = 12;
  m.day = 25;
  m.year = 2026;
  m.hour = 23;
  m.minute = 59;
  m.second = 58;
  std::strcpy(m.job_name, "fog trees");
  m.job_hours = 1234;
  m.job_minutes = 56;
  m.job_seconds = 7;
  std::strcpy(m.software_id, "targa metadata test");
  m.software_version = 410;
  m.software_version_letter = 'b';
  // Four different bytes with the top bit set: a wrong byte order or a sign-extended read would
  // change the value.
  m.key_colour = 0x80112233;
  m.aspect_numerator = 4;
  m.aspect_denominator = 3;
  m.gamma_numerator = 22;
  m.gamma_denominator = 10;
  return m;
}

// The fields that the encoder writes, compared one by one. A version
// letter of 0 is stored as a space, the format's own "none".
void expect_written_fields(const targa_metadata& got, const targa_metadata& want) {
  EXPECT_STREQ(got.author, want.author);
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(got.comments[i], want.comments[i]) << "comment line " << i + 1;
  EXPECT_EQ(got.month, want.month);
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.hour, want.hour);
  EXPECT_EQ(got.minute, want.minute);
  EXPECT_EQ(got.second, want.second);
  EXPECT_STREQ(got.job_name, want.job_name);
  EXPECT_EQ(got.job_hours, want.job_hours);
  EXPECT_EQ(got.job_minutes, want.job_minutes);
  EXPECT_EQ(got.job_seconds, want.job_seconds);
  EXPECT_STREQ(got.software_id, want.software_id);
  EXPECT_EQ(got.software_version, want.software_version);
  EXPECT_EQ(got.software_version_letter, want.software_version_letter == 0 ? ' ' : want.software_version_letter);
  EXPECT_EQ(got.key_colour, want.key_colour);
  EXPECT_EQ(got.aspect_numerator, want.aspect_numerator);
  EXPECT_EQ(got.aspect_denominator, want.aspect_denominator);
  EXPECT_EQ(got.gamma_numerator, want.gamma_numerator);
  EXPECT_EQ(got.gamma_denominator, want.gamma_denominator);
}

// A picture whose every byte differs from its neighbours'.
Bytes picture(int width, int height, int bytes_per_pixel, int seed, int below = 256) {
  // The bytes step by 37 modulo `below`, starting from `seed`. With 256 the step stays 37; with 6
  // it comes down to 1, as 37 % 6 = 1, so seed 5 gives the indices 5, 0, 1, 2, 3, 4. Either way a
  // shifted, swapped or dropped byte shows. For colour-mapped pixels `below` must not exceed the
  // number of map entries, or the indices would point past the map.
  Bytes out(static_cast<std::size_t>(width * height * bytes_per_pixel));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((i * 37 + static_cast<std::size_t>(seed)) % static_cast<std::size_t>(below));
  return out;
}

// Rows in the other order.
Bytes flipped(const Bytes& pixels, std::size_t row_bytes) {
  Bytes out;
  // Walks from the last row to the first and appends each whole. The size must be a multiple of
  // row_bytes: `end` is unsigned, so with a remainder it would step past zero and wrap instead of
  // stopping there.
  for (std::size_t end = pixels.size(); end > 0; end -= row_bytes) {
    out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(end - row_bytes),
               pixels.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

// Encodes a picture given top row first into a file: `setup`'s calls
// (metadata, stamp, fields and the like), the origin, then the rows in the
// order the file stores them and the trailer. The first result that is not
// ok, or ok, with the encoder's reason.
Result encode_file(const std::string& path, int width, int height, PixelFormat format, const Bytes& top_first,
                   Origin origin, const std::function<Result(targa::Encoder&)>& setup, std::string& reason) {
  targa::Encoder encoder;
  Result result = encoder.set_file(path.c_str());
  if (result == Result::ok) result = encoder.set_origin(origin);
  if (result == Result::ok && setup) result = setup(encoder);
  if (result == Result::ok) result = encoder.start(width, height, format);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(targa::bytes_per_pixel(format));
  const Bytes stored = origin == Origin::top_left ? top_first : flipped(top_first, row_bytes);
  if (result == Result::ok) result = encoder.write_rows(stored.data(), row_bytes, height);
  if (result == Result::ok) result = encoder.finish();
  reason = encoder.reason();
  return result;
}

// The image ID as a metadata's bytes.
void set_image_id(targa_metadata& m, const std::string& id) {
  m.image_id_length = static_cast<int>(id.size());
  std::memcpy(m.image_id, id.data(), id.size());
}

// Zero bytes in the middle make sure that developer data is carried by its size and not as a
// string, which would end after "field".
const std::uint8_t field_a[] = {'f', 'i', 'e', 'l', 'd', 0, 1, 2, 3};
const std::uint8_t field_c[] = {0xFF};

// One kind of image encoded with every part of the trailer.
struct WrittenCase {
  const char* name;
  PixelFormat format;
  Origin origin;
  bool run_length;
  int attribute_type;  // what the extension area must say
  int alpha;           // what the decoder must then say
};

const WrittenCase written_cases[] = {
    {"rgba_rle_top_left", PixelFormat::rgba, Origin::top_left, true, 3, TARGA_ALPHA_STRAIGHT},
    {"rgba_premultiplied", PixelFormat::rgba_premultiplied, Origin::bottom_left, false, 4, TARGA_ALPHA_PREMULTIPLIED},
    {"rgb", PixelFormat::rgb, Origin::bottom_left, true, 0, TARGA_ALPHA_NONE},
    {"bgr_top_left", PixelFormat::bgr, Origin::top_left, false, 0, TARGA_ALPHA_NONE},
    {"grey", PixelFormat::grey, Origin::top_left, false, 0, TARGA_ALPHA_NONE},
    {"grey_alpha_premultiplied_rle", PixelFormat::grey_alpha_premultiplied, Origin::bottom_left, true, 4,
     TARGA_ALPHA_PREMULTIPLIED},
    {"colour_mapped_translucent", PixelFormat::indexed, Origin::bottom_left, true, 3, TARGA_ALPHA_STRAIGHT},
};

// What write_case put in, kept next to what came out, so that a test can compare the two without
// building the input again. `map` stays empty for kinds other than colour-mapped.
struct Written {
  std::string path;
  Bytes file;
  Bytes pixels;  // as given, top row first
  Bytes stamp;   // as given, top row first
  Bytes map;
  Bytes correction;
};

// Encodes a 7 x 5 image of `c`'s format with a 3 x 2 stamp in the same
// format, three developer fields (one of them empty), a colour-correction
// table, an image ID and every field.
Written write_case(const WrittenCase& c, const std::string& name) {
  Written w;
  const int bpp = targa::bytes_per_pixel(c.format);
  const int entries = 6;
  const bool indexed = c.format == PixelFormat::indexed;
  w.pixels = picture(7, 5, bpp, 1, indexed ? entries : 256);
  w.stamp = picture(3, 2, bpp, 5, indexed ? entries : 256);
  if (indexed) {
    w.map = picture(entries, 1, 4, 9);
    w.map[3] = 128;  // one translucent entry: 32-bit entries, alpha
  }
  w.correction = picture(512, 1, 4, 3);
  Metadata metadata = full_metadata();
  set_image_id(metadata, "an image ID");
  const targa_developer_field fields[] = {{7, field_a, sizeof field_a}, {0x8000, nullptr, 0}, {65535, field_c, 1}};
  w.path = targa_test::scratch_dir() + "/" + name + ".tga";
  std::string reason;
  const Result result = encode_file(
      w.path, 7, 5, c.format, w.pixels, c.origin,
      [&](targa::Encoder& e) {
        Result r = e.set_run_length(c.run_length);
        if (r == Result::ok) r = e.set_metadata(metadata);
        if (r == Result::ok && indexed) r = e.set_colour_map(PixelFormat::rgba, w.map.data(), entries);
        if (r == Result::ok) r = e.set_stamp(3, 2, c.format, w.stamp.data());
        if (r == Result::ok) r = e.set_developer_fields(fields, 3);
        if (r == Result::ok) r = e.set_colour_correction(w.correction.data());
        return r;
      },
      reason);
  EXPECT_EQ(result, Result::ok) << describe(result, reason);
  w.file = read_file(w.path);
  return w;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as a dump of the struct's raw bytes.
void PrintTo(const WrittenCase& c, std::ostream* out) { *out << c.name; }

class WrittenMetadata : public testing::TestWithParam<WrittenCase> {};

TEST_P(WrittenMetadata, DecodesBackFieldForField) {
  const WrittenCase& c = GetParam();
  const Written w = write_case(c, c.name);
  ASSERT_FALSE(w.file.empty());

  targa::Decoder decoder;
  ASSERT_EQ(decoder.set_memory(w.file.data(), w.file.size()), Result::ok);
  targa::Info info;
  Metadata m;
  ASSERT_EQ(decoder.info(info), Result::ok) << decoder.reason();
  ASSERT_EQ(decoder.metadata(m), Result::ok) << decoder.reason();
  EXPECT_EQ(info.attribute_type, c.attribute_type);
  EXPECT_EQ(info.alpha, c.alpha);
  EXPECT_EQ(info.pixel_format(), c.format == PixelFormat::bgr ? PixelFormat::rgb : c.format);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.image_id), static_cast<std::size_t>(m.image_id_length)),
            "an image ID");
  EXPECT_TRUE(m.has_footer);
  ASSERT_TRUE(m.has_extension_area);
  EXPECT_EQ(m.extension_area_size, 495);
  EXPECT_EQ(m.extension_area_offset, w.file.size() - 26 - 495);
  EXPECT_EQ(m.problems, 0u);
  EXPECT_EQ(m.attribute_type, c.attribute_type);
  expect_written_fields(m, full_metadata());
  EXPECT_FALSE(m.has_scan_line_table);

  // The colour-correction table, where the file holds it and as the
  // decoder reads it from there.
  ASSERT_TRUE(m.has_colour_correction_table);
  EXPECT_EQ(Bytes(w.file.begin() + m.colour_correction_offset, w.file.begin() + m.colour_correction_offset + 2048),
            w.correction);
  Bytes table(2048);
  ASSERT_EQ(decoder.read_bytes(m.colour_correction_offset, table.data(), table.size()), Result::ok);
  EXPECT_EQ(table, w.correction);

  // The developer fields, in order, each at its offset; the empty one at 0.
  ASSERT_EQ(m.developer_entries, 3);
  targa_developer_entry entries[4] = {};
  std::size_t count = 0;
  ASSERT_EQ(decoder.developer_directory(entries, 4, count), Result::ok) << decoder.reason();
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(entries[0].tag, 7);
  EXPECT_EQ(entries[1].tag, 0x8000);
  EXPECT_EQ(entries[2].tag, 65535);
  ASSERT_EQ(entries[0].size, sizeof field_a);
  Bytes field(entries[0].size);
  ASSERT_EQ(decoder.read_bytes(entries[0].offset, field.data(), field.size()), Result::ok);
  EXPECT_EQ(field, Bytes(std::begin(field_a), std::end(field_a)));
  EXPECT_EQ(entries[1].size, 0u);
  EXPECT_EQ(entries[1].offset, 0u);
  ASSERT_EQ(entries[2].size, 1u);
  EXPECT_EQ(w.file[entries[2].offset], 0xFF);

  // The stamp, in the image's own format, the right way up in either order
  // and in RGBA, as the image itself decodes.
  ASSERT_TRUE(m.has_postage_stamp);
  EXPECT_EQ(m.postage_stamp_width, 3);
  EXPECT_EQ(m.postage_stamp_height, 2);
  EXPECT_EQ(info.has_postage_stamp, 1);
  EXPECT_EQ(info.stamp_width, 3);
  EXPECT_EQ(info.stamp_height, 2);
  const std::size_t stamp_row = 3 * static_cast<std::size_t>(targa::bytes_per_pixel(c.format));
  for (const RowOrder rows : {RowOrder::top_first, RowOrder::bottom_first}) {
    targa::Decoder stamp_decoder;
    ASSERT_EQ(stamp_decoder.set_file(w.path.c_str()), Result::ok);
    ASSERT_EQ(stamp_decoder.set_row_order(rows), Result::ok);
    Bytes stamp(stamp_row * 2);
    ASSERT_EQ(stamp_decoder.decode_stamp(c.format, stamp.data(), stamp.size()), Result::ok) << stamp_decoder.reason();
    EXPECT_EQ(stamp, rows == RowOrder::top_first ? w.stamp : flipped(w.stamp, stamp_row));
  }
  // In RGBA, the stamp's pixels are what the image's same pixels decode as.
  Bytes stamp_rgba(3 * 2 * 4);
  ASSERT_EQ(decoder.decode_stamp(PixelFormat::rgba, stamp_rgba.data(), stamp_rgba.size()), Result::ok);
  if (c.format == PixelFormat::indexed) {
    for (std::size_t i = 0; i < 6; ++i) {
      const std::uint8_t* entry = &w.map[static_cast<std::size_t>(w.stamp[i]) * 4];
      EXPECT_EQ(Bytes(stamp_rgba.begin() + static_cast<std::ptrdiff_t>(i * 4),
                      stamp_rgba.begin() + static_cast<std::ptrdiff_t>(i * 4 + 4)),
                Bytes(entry, entry + 4))
          << "stamp pixel " << i;
    }
  }
  // And the image decodes as given, in its own format.
  const Decoded image = targa_test::decode(w.file, targa_test::in_format(c.format));
  ASSERT_TRUE(image.ok()) << describe(image);
  EXPECT_EQ(image.pixels, w.pixels);
}

// The generator gives each case its own name in the test list in place of a running number, so
// that one kind can be run by a filter.
INSTANTIATE_TEST_SUITE_P(Kinds, WrittenMetadata, testing::ValuesIn(written_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file encoded without metadata still has an extension area, every field
// empty, and an attribute type as its pixels say.
TEST(WrittenMetadataDefaults, EveryFileHasAnEmptyExtensionArea) {
  const Bytes pixels = picture(2, 2, 4, 0);
  const std::string path = targa_test::scratch_dir() + "/plain.tga";
  std::string reason;
  const Result result = encode_file(path, 2, 2, PixelFormat::rgba, pixels, Origin::bottom_left, nullptr, reason);
  ASSERT_EQ(result, Result::ok) << describe(result, reason);
  const Bytes file = read_file(path);
  ASSERT_EQ(file.size(), 18u + 16u + 495u + 26u);
  targa::Decoder decoder;
  ASSERT_EQ(decoder.set_memory(file.data(), file.size()), Result::ok);
  Metadata m;
  ASSERT_EQ(decoder.metadata(m), Result::ok) << decoder.reason();
  EXPECT_TRUE(m.has_extension_area);
  EXPECT_EQ(m.attribute_type, 3);
  EXPECT_EQ(m.problems, 0u);
  expect_written_fields(m, Metadata());
  EXPECT_EQ(m.image_id_length, 0);
  EXPECT_FALSE(m.has_postage_stamp);
  EXPECT_FALSE(m.has_colour_correction_table);
  EXPECT_EQ(m.developer_directory_offset, 0u);
  EXPECT_EQ(m.developer_entries, 0);
  Bytes stamp(64 * 64 * 4, 0xA5);
  EXPECT_EQ(decoder.decode_stamp(PixelFormat::rgba, stamp.data(), stamp.size()), Result::bad_data);
  EXPECT_EQ(stamp, Bytes(64 * 64 * 4, 0xA5));
  // Asking for a stamp the file lacks is a question, not a failure of the
  // file: the picture still decodes.
  const Decoded image = targa_test::decode(decoder);
  EXPECT_TRUE(image.ok()) << describe(image);
}

// The file with every part encoded, as other readers take it: the same
// picture as the pixels given.
TEST(WrittenMetadataElsewhere, PillowAndImageMagickReadTheSamePicture) {
  // The first case is 32-bit, straight alpha and top row first as given, so the raw RGBA output of
  // the other readers can be compared with w.pixels directly. It is run-length coded, so their
  // decoders are exercised too.
  const Written w = write_case(written_cases[0], "elsewhere");
  ASSERT_FALSE(w.file.empty());
  const std::string pillow = PILLOW_PYTHON;
  const std::string convert = IMAGEMAGICK_CONVERT;
  // A missing tool fails the test instead of skipping it, so a build machine without Pillow or
  // ImageMagick doesn't pass unnoticed.
  ASSERT_FALSE(pillow.empty()) << "/usr/bin/python3 with Pillow was not found when the build was configured";
  ASSERT_FALSE(convert.empty()) << "ImageMagick's convert was not found when the build was configured";
  const std::string by_pillow = w.path + ".pillow.rgba";
  const std::string by_magick = w.path + ".magick.rgba";
  // The script stands between double quotes on the shell command line, so it uses single quotes
  // for its own strings. The paths come in as arguments and need no quoting inside Python.
  const std::string script = "import sys; from PIL import Image; "
                             "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())";
  const std::string pillow_command = targa_test::quoted(pillow) + " -c \"" + script + "\" " +
                                     targa_test::quoted(w.path) + " " + targa_test::quoted(by_pillow);
  ASSERT_EQ(std::system(pillow_command.c_str()), 0) << pillow_command;
  // -auto-orient applies the orientation stored in the file, so that the rows come out top first,
  // and -depth 8 keeps the raw output at one byte a sample, as in w.pixels.
  const std::string magick_command = targa_test::quoted(convert) + " " + targa_test::quoted(w.path) +
                                     " -auto-orient -depth 8 rgba:" + targa_test::quoted(by_magick);
  ASSERT_EQ(std::system(magick_command.c_str()), 0) << magick_command;
  EXPECT_EQ(read_file(by_pillow), w.pixels);
  EXPECT_EQ(read_file(by_magick), w.pixels);
}

// The sample files of the format's own utilities carry extension areas and
// 64 x 64 stamps of their 128 x 128 pictures, made of 2 x 2 blocks: the
// stamp reads as every other pixel of every other row of the image.
struct SuiteCase {
  const char* file;
  const char* comment;
  std::uint16_t month;
  std::uint16_t day;
  std::uint16_t software_version;
  int attribute_type;
  // Where the stamp starts, from the beginning of the file. In utc24.tga the pixels take 128 x 128
  // x 3 = 49152 bytes, and 49196 leaves 44 for what precedes them; ubw8.tga and utc32.tga leave
  // the same 44.
  std::uint32_t stamp_offset;
};

const SuiteCase suite_cases[] = {
    {"cbw8.tga", "Sample 8 bit run length compressed black and white image", 3, 24, 200, 0, 4140},
    {"ccm8.tga", "Sample 8 bit run length compressed color mapped image", 3, 24, 200, 0, 4652},
    {"ctc16.tga", "Sample 16 bit run length compressed true color image", 3, 24, 200, 2, 6188},
    {"ctc32.tga", "Sample 32 bit run length compressed true color image", 3, 24, 200, 2, 10284},
    {"ubw8.tga", "Sample 8 bit uncompressed black and white image", 2, 23, 130, 0, 16428},
    {"ucm8.tga", "Sample 8 bit uncompressed color mapped image", 2, 24, 140, 0, 16940},
    {"utc24.tga", "Sample 24 bit uncompressed true color image", 2, 24, 140, 0, 49196},
    {"utc32.tga", "Sample 32 bit uncompressed true color image", 2, 24, 140, 2, 65580},
};

void PrintTo(const SuiteCase& c, std::ostream* out) { *out << c.file; }

class SuiteMetadata : public testing::TestWithParam<SuiteCase> {};

TEST_P(SuiteMetadata, GivesTheFieldsAndTheStamp) {
  const SuiteCase& c = GetParam();
  const std::string path = std::string(TGA_SUITE_DIR) + "/" + c.file;
  targa::Decoder decoder;
  ASSERT_EQ(decoder.set_file(path.c_str()), Result::ok) << decoder.reason();
  targa::Info info;
  Metadata m;
  ASSERT_EQ(decoder.info(info), Result::ok) << decoder.reason();
  ASSERT_EQ(decoder.metadata(m), Result::ok) << decoder.reason();
  EXPECT_TRUE(m.has_footer);
  ASSERT_TRUE(m.has_extension_area);
  EXPECT_EQ(m.problems, 0u);
  EXPECT_STREQ(m.author, "Ricky True");
  EXPECT_STREQ(m.comments[0], c.comment);
  EXPECT_STREQ(m.comments[1], "");
  EXPECT_EQ(m.month, c.month);
  EXPECT_EQ(m.day, c.day);
  EXPECT_EQ(m.year, 1990);
  EXPECT_EQ(m.hour, 10);
  EXPECT_STREQ(m.job_name, "TGA Utilities");
  EXPECT_STREQ(m.software_id, "TGAEdit");
  EXPECT_EQ(m.software_version, c.software_version);
  EXPECT_EQ(m.software_version_letter, ' ');
  EXPECT_EQ(m.attribute_type, c.attribute_type);
  EXPECT_EQ(info.attribute_type, c.attribute_type);
  EXPECT_EQ(m.developer_entries, 0);
  ASSERT_TRUE(m.has_postage_stamp);
  EXPECT_EQ(m.postage_stamp_offset, c.stamp_offset);
  ASSERT_EQ(m.postage_stamp_width, 64);
  ASSERT_EQ(m.postage_stamp_height, 64);
  EXPECT_EQ(info.stamp_width, 64);
  EXPECT_EQ(info.stamp_height, 64);

  // The image and its stamp from one decoder, in either row order.
  for (const RowOrder rows : {RowOrder::top_first, RowOrder::bottom_first}) {
    targa::Decoder both;
    ASSERT_EQ(both.set_file(path.c_str()), Result::ok);
    Ask ask;
    ask.rows = rows;
    const Decoded image = targa_test::decode(both, ask);
    ASSERT_TRUE(image.ok()) << describe(image);
    ASSERT_EQ(image.width(), 128);
    Bytes stamp(64 * 64 * 4);
    ASSERT_EQ(both.decode_stamp(PixelFormat::rgba, stamp.data(), stamp.size()), Result::ok) << both.reason();
    int mismatches = 0;
    for (std::size_t y = 0; y < 64; ++y) {
      for (std::size_t x = 0; x < 64; ++x) {
        mismatches += std::memcmp(&stamp[(y * 64 + x) * 4], &image.pixels[(2 * y * 128 + 2 * x) * 4], 4) != 0;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, SuiteMetadata, testing::ValuesIn(suite_cases),
                         [](const auto& info) {
                           // The dot of the extension isn't allowed in a test name, so "cbw8.tga"
                           // becomes "cbw8".
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// Files with a footer that leads nowhere, and none at all.
TEST(SuiteMetadataWithout, FootersWithoutAnExtensionArea) {
  for (const char* file : {"rgb24_top_left.tga", "rgb24_top_left_colormap.tga"}) {
    targa::Decoder decoder;
    ASSERT_EQ(decoder.set_file((std::string(TGA_SUITE_DIR) + "/" + file).c_str()), Result::ok);
    Metadata m;
    ASSERT_EQ(decoder.metadata(m), Result::ok) << decoder.reason();
    EXPECT_EQ(m.has_footer, std::string(file) == "rgb24_top_left.tga") << file;
    EXPECT_FALSE(m.has_extension_area) << file;
    EXPECT_EQ(m.attribute_type, -1) << file;
    EXPECT_EQ(m.problems, 0u) << file;
  }
}

// A small file with every part: a 2 x 2 32-bit image, a 1 x 1 stamp, two
// developer fields, and an author.
struct Sample {
  Bytes file;
  std::size_t extension;  // where the extension area starts
  std::size_t directory;
};

Sample sample() {
  static const Written w = [] {
    Written out;
    const Bytes pixels = picture(2, 2, 4, 2);
    const Bytes stamp_pixels = picture(1, 1, 4, 4);
    Metadata metadata;
    std::strcpy(metadata.author, "author");
    const targa_developer_field fields[] = {{1, field_a, sizeof field_a}, {2, field_c, 1}};
    out.path = targa_test::scratch_dir() + "/sample.tga";
    std::string reason;
    const Result result = encode_file(
        out.path, 2, 2, PixelFormat::rgba, pixels, Origin::bottom_left,
        [&](targa::Encoder& e) {
          Result r = e.set_metadata(metadata);
          if (r == Result::ok) r = e.set_stamp(1, 1, PixelFormat::rgba, stamp_pixels.data());
          if (r == Result::ok) r = e.set_developer_fields(fields, 2);
          return r;
        },
        reason);
    EXPECT_EQ(result, Result::ok) << describe(result, reason);
    out.file = read_file(out.path);
    return out;
  }();
  Sample s{w.file, 0, 0};
  s.extension = u32(s.file, s.file.size() - 26);
  s.directory = u32(s.file, s.file.size() - 22);
  return s;
}

// A change to the sample's trailer, and what the decoder must then say.
struct Malformed {
  // One change is made per case, and `problems` is compared for equality, so a problem bit that a
  // case doesn't expect fails it just as a missing one does.
  const char* name;
  std::function<void(Sample&)> change;
  std::uint32_t problems;
  bool extension_area;  // its fields taken
  bool stamp;
  // -1 means that the count depends on the sample's layout and is worked out in the test.
  int developer_entries;
  const char* author;
};

// The sizes that run into the footer are chosen one byte short. An extension area starting 494
// bytes before the footer lacks one of its 495, and a scan-line table starting 7 bytes before it
// lacks one of the 8 that two rows of 4-byte offsets need.
const std::size_t footer_at_end = 26;

const Malformed malformed_cases[] = {
    {"untouched", [](Sample&) {}, 0, true, true, 2, "author"},
    {"extension_past_the_end", [](Sample& s) { put32(s.file, s.file.size() - 26, s.file.size() + 10); },
     TARGA_METADATA_EXTENSION_AREA_OUTSIDE, false, false, 2, ""},
    {"extension_in_the_header", [](Sample& s) { put32(s.file, s.file.size() - 26, 5); },
     TARGA_METADATA_EXTENSION_AREA_OUTSIDE, false, false, 2, ""},
    {"extension_runs_into_the_footer",
     [](Sample& s) { put32(s.file, s.file.size() - 26, s.file.size() - footer_at_end - 494); },
     TARGA_METADATA_EXTENSION_AREA_OUTSIDE, false, false, 2, ""},
    {"extension_size_494", [](Sample& s) { put16(s.file, s.extension, 494); }, TARGA_METADATA_EXTENSION_AREA_SIZE,
     false, false, 2, ""},
    {"extension_size_496", [](Sample& s) { put16(s.file, s.extension, 496); }, TARGA_METADATA_EXTENSION_AREA_SIZE,
     false, false, 2, ""},
    {"author_without_a_zero",
     [](Sample& s) { std::memset(&s.file[s.extension + 2], 'a', 41); },
     TARGA_METADATA_UNTERMINATED_STRING, true, true, 2, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    {"month_13", [](Sample& s) { put16(s.file, s.extension + 367, 13); }, TARGA_METADATA_DATE_OUT_OF_RANGE, true,
     true, 2, "author"},
    {"job_seconds_60", [](Sample& s) { put16(s.file, s.extension + 424, 60); },
     TARGA_METADATA_JOB_TIME_OUT_OF_RANGE, true, true, 2, "author"},
    {"attribute_type_7", [](Sample& s) { s.file[s.extension + 494] = 7; }, TARGA_METADATA_ATTRIBUTE_TYPE_UNKNOWN,
     true, true, 2, "author"},
    {"stamp_past_the_end", [](Sample& s) { put32(s.file, s.extension + 486, s.file.size()); },
     TARGA_METADATA_POSTAGE_STAMP_OUTSIDE, true, false, 2, "author"},
    {"stamp_pixels_into_the_footer",
     [](Sample& s) { s.file[u32(s.file, s.extension + 486)] = 200; },
     TARGA_METADATA_POSTAGE_STAMP_OUTSIDE, true, false, 2, "author"},
    {"stamp_of_no_width", [](Sample& s) { s.file[u32(s.file, s.extension + 486)] = 0; },
     TARGA_METADATA_POSTAGE_STAMP_OUTSIDE, true, false, 2, "author"},
    {"colour_correction_past_the_end",
     [](Sample& s) { put32(s.file, s.extension + 482, s.file.size() - 2048); },
     TARGA_METADATA_COLOUR_CORRECTION_OUTSIDE, true, true, 2, "author"},
    {"scan_line_table_into_the_footer",
     [](Sample& s) { put32(s.file, s.extension + 490, s.file.size() - footer_at_end - 7); },
     TARGA_METADATA_SCAN_LINE_TABLE_OUTSIDE, true, true, 2, "author"},
    {"directory_past_the_end", [](Sample& s) { put32(s.file, s.file.size() - 22, s.file.size()); },
     TARGA_METADATA_DEVELOPER_DIRECTORY_OUTSIDE, true, true, 0, "author"},
    {"directory_runs_past_the_file",
     [](Sample& s) { put16(s.file, s.directory, 60000); },
     // The entries that lie before the footer are listed: past the two
     // written ones they are the stamp's and extension area's bytes, whose
     // fields lie outside.
     TARGA_METADATA_DEVELOPER_DIRECTORY_OUTSIDE | TARGA_METADATA_DEVELOPER_FIELD_OUTSIDE, true, true, -1,
     "author"},
    {"developer_field_past_the_end",
     [](Sample& s) { put32(s.file, s.directory + 2 + 6, 0xFFFFFFFFu); },
     TARGA_METADATA_DEVELOPER_FIELD_OUTSIDE, true, true, 2, "author"},
    {"no_signature", [](Sample& s) { s.file[s.file.size() - 10] = 'x'; }, 0, false, false, 0, ""},
};

void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

class MalformedTrailer : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedTrailer, ChangesNothingADecodeGivesAndSaysWhatCouldBeTaken) {
  const Malformed& c = GetParam();
  const Sample original = sample();
  Sample s = original;
  c.change(s);

  // The pixels, format and alpha decode as the untouched file's do.
  const Decoded before = targa_test::decode(original.file, targa_test::own_format());
  const Decoded after = targa_test::decode(s.file, targa_test::own_format());
  ASSERT_TRUE(before.ok()) << describe(before);
  ASSERT_TRUE(after.ok()) << describe(after);
  EXPECT_EQ(after.format, before.format);
  EXPECT_EQ(after.info.alpha, before.info.alpha);
  EXPECT_EQ(after.pixels, before.pixels);

  targa::Decoder decoder;
  ASSERT_EQ(decoder.set_memory(s.file.data(), s.file.size()), Result::ok);
  Metadata m;
  ASSERT_EQ(decoder.metadata(m), Result::ok) << decoder.reason();
  EXPECT_EQ(m.problems, c.problems);
  EXPECT_EQ(m.has_extension_area != 0, c.extension_area);
  EXPECT_EQ(m.has_postage_stamp != 0, c.stamp);
  EXPECT_STREQ(m.author, c.author);
  const std::size_t footer = s.file.size() - 26;
  const int entries = c.developer_entries >= 0 ? c.developer_entries
                                               : static_cast<int>((footer - s.directory - 2) / 10);
  EXPECT_EQ(m.developer_entries, entries);
  std::vector<targa_developer_entry> listed(static_cast<std::size_t>(entries) + 1);
  std::size_t count = 99;
  ASSERT_EQ(decoder.developer_directory(listed.data(), listed.size(), count), Result::ok) << decoder.reason();
  EXPECT_EQ(count, static_cast<std::size_t>(entries));
  targa::Info info;
  ASSERT_EQ(decoder.info(info), Result::ok) << decoder.reason();
  EXPECT_EQ(info.has_postage_stamp != 0, c.stamp);
  Bytes stamp(4);
  EXPECT_EQ(decoder.decode_stamp(PixelFormat::rgba, stamp.data(), stamp.size()) == Result::ok, c.stamp)
      << decoder.reason();
}

INSTANTIATE_TEST_SUITE_P(Trailers, MalformedTrailer, testing::ValuesIn(malformed_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The directory's full count, and no more entries than there is room for.
TEST(DeveloperDirectory, FillsUpToItsCapacity) {
  const Sample s = sample();
  targa::Decoder decoder;
  ASSERT_EQ(decoder.set_memory(s.file.data(), s.file.size()), Result::ok);
  targa_developer_entry entries[2] = {{0xAAAA, 1, 1}, {0xBBBB, 2, 2}};
  std::size_t count = 0;
  ASSERT_EQ(decoder.developer_directory(entries, 1, count), Result::ok) << decoder.reason();
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(entries[0].tag, 1);
  EXPECT_EQ(entries[0].size, sizeof field_a);
  EXPECT_EQ(entries[1].tag, 0xBBBB);  // left as it was
  count = 0;
  EXPECT_EQ(decoder.developer_directory(nullptr, 0, count), Result::ok) << decoder.reason();
  EXPECT_EQ(count, 2u);
}

// What the encoder refuses, with the reason's words, and writes nothing.
// Each case changes the metadata given, or gives a stamp or fields of its
// own.
struct Refusal {
  const char* name;
  std::function<void(targa_metadata&)> change;       // may be empty
  std::function<Result(targa::Encoder&)> give;       // may be empty
  const char* reason;
};

const targa_developer_field one_field[] = {{1, nullptr, 4}};
const std::uint8_t stamp_pixel[4] = {1, 2, 3, 4};

Result stamp_of(targa::Encoder& e, int width, int height, const void* pixels = stamp_pixel, std::size_t stride = 0) {
  return e.set_stamp(width, height, PixelFormat::rgba, pixels, stride);
}

const Refusal refusals[] = {
    {"author_of_41_bytes", [](targa_metadata& m) { std::memset(m.author, 'a', 41); }, nullptr,
     "author must be at most 40 bytes"},
    {"comment_of_81_bytes", [](targa_metadata& m) { std::memset(m.comments[3], 'c', 81); }, nullptr,
     "comment line 4 must be at most 80 bytes"},
    {"job_name_of_41_bytes", [](targa_metadata& m) { std::memset(m.job_name, 'j', 41); }, nullptr,
     "job name must be at most 40 bytes"},
    {"software_id_of_41_bytes", [](targa_metadata& m) { std::memset(m.software_id, 's', 41); }, nullptr,
     "software ID must be at most 40 bytes"},
    {"month_13", [](targa_metadata& m) { m.month = 13; }, nullptr, "date and time"},
    {"hour_24", [](targa_metadata& m) { m.hour = 24; }, nullptr, "date and time"},
    {"job_minutes_60", [](targa_metadata& m) { m.job_minutes = 60; }, nullptr, "job time"},
    {"gamma_above_10",
     [](targa_metadata& m) {
       m.gamma_numerator = 101;
       m.gamma_denominator = 10;
     },
     nullptr, "gamma of 101 / 10"},
    {"aspect_of_no_height", [](targa_metadata& m) { m.aspect_numerator = 1; }, nullptr, "aspect ratio"},
    {"image_id_of_256_bytes", [](targa_metadata& m) { m.image_id_length = 256; }, nullptr,
     "image ID must be 0 to 255 bytes, not 256"},
    {"image_id_below_0", [](targa_metadata& m) { m.image_id_length = -1; }, nullptr,
     "image ID must be 0 to 255 bytes, not -1"},
    {"metadata_of_an_unknown_size", [](targa_metadata& m) { m.struct_size = 8; }, nullptr, "8"},
    {"stamp_65_wide", nullptr, [](targa::Encoder& e) { return stamp_of(e, 65, 1); }, "1 to 64 pixels a side, not 65 x 1"},
    {"stamp_of_no_height", nullptr, [](targa::Encoder& e) { return stamp_of(e, 1, 0); }, "1 to 64 pixels a side"},
    {"stamp_stride_below_its_row", nullptr,
     [](targa::Encoder& e) {
       static const std::uint8_t two_rows[8] = {};
       return stamp_of(e, 1, 2, two_rows, 3);
     },
     "stride of 3 bytes is less than"},
    {"stamp_without_pixels", nullptr, [](targa::Encoder& e) { return stamp_of(e, 1, 1, nullptr); }, "no pixels"},
    // A stamp of any format is converted to the picture's, but indices
    // name colours only through the picture's own map.
    {"indexed_stamp_under_true_colour", nullptr,
     [](targa::Encoder& e) { return e.set_stamp(1, 1, PixelFormat::indexed, stamp_pixel); },
     "needs an indexed picture's colour map"},
    {"stamp_format_out_of_range", nullptr,
     [](targa::Encoder& e) { return e.set_stamp(1, 1, PixelFormat{11}, stamp_pixel); }, "pixel format 11"},
    {"developer_count_65536", nullptr, [](targa::Encoder& e) { return e.set_developer_fields(nullptr, 65536); },
     "65536"},
    {"developer_count_past_memory", nullptr,
     [](targa::Encoder& e) { return e.set_developer_fields(nullptr, std::numeric_limits<std::size_t>::max()); },
     "65535"},
    {"developer_fields_missing", nullptr, [](targa::Encoder& e) { return e.set_developer_fields(nullptr, 2); },
     "2 developer fields"},
    {"developer_field_without_data", nullptr, [](targa::Encoder& e) { return e.set_developer_fields(one_field, 1); },
     "has 4 bytes and no data"},
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class EncoderRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(EncoderRefusal, IsBadArgumentsWithItsReason) {
  const Refusal& c = GetParam();
  const Bytes pixels = picture(2, 2, 4, 0);
  Metadata metadata;
  if (c.change) c.change(metadata);
  const std::string path = targa_test::scratch_dir() + "/refused_" + c.name + ".tga";
  std::string reason;
  const Result result = encode_file(
      path, 2, 2, PixelFormat::rgba, pixels, Origin::bottom_left,
      [&](targa::Encoder& e) {
        const Result r = e.set_metadata(metadata);
        return r != Result::ok || !c.give ? r : c.give(e);
      },
      reason);
  EXPECT_EQ(result, Result::bad_arguments) << reason;
  EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Values, EncoderRefusal, testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The edges that are taken: a gamma of exactly 10.0, fields and comment
// lines of their full length, a stamp of 64 pixels a side.
TEST(EncoderLimits, TheLargestValuesAreTaken) {
  Metadata metadata;
  metadata.gamma_numerator = 100;
  metadata.gamma_denominator = 10;
  std::memset(metadata.job_name, 'j', 40);
  std::memset(metadata.comments[0], 'c', 80);
  set_image_id(metadata, std::string(255, 'i'));
  const Bytes stamp = picture(64, 64, 4, 3);
  const Bytes pixels = picture(2, 2, 4, 0);
  const std::string path = targa_test::scratch_dir() + "/largest.tga";
  std::string reason;
  const Result result = encode_file(
      path, 2, 2, PixelFormat::rgba, pixels, Origin::bottom_left,
      [&](targa::Encoder& e) {
        const Result r = e.set_metadata(metadata);
        return r != Result::ok ? r : e.set_stamp(64, 64, PixelFormat::rgba, stamp.data());
      },
      reason);
  ASSERT_EQ(result, Result::ok) << describe(result, reason);
  targa::Decoder decoder;
  ASSERT_EQ(decoder.set_file(path.c_str()), Result::ok);
  Metadata m;
  ASSERT_EQ(decoder.metadata(m), Result::ok) << decoder.reason();
  EXPECT_EQ(m.problems, 0u);
  EXPECT_EQ(m.gamma_numerator, 100);
  EXPECT_EQ(m.gamma_denominator, 10);
  EXPECT_EQ(std::string(m.job_name), std::string(40, 'j'));
  EXPECT_EQ(std::string(m.comments[0]), std::string(80, 'c'));
  EXPECT_EQ(m.image_id_length, 255);
  Bytes back(64 * 64 * 4);
  ASSERT_EQ(decoder.decode_stamp(PixelFormat::rgba, back.data(), back.size()), Result::ok) << decoder.reason();
  EXPECT_EQ(back, stamp);
}

// A colour-mapped picture's stamp indexes its map, and no further; one of
// colours is no stamp for it.
TEST(EncoderRefusalMapped, StampIndexPastTheMapOrOfColours) {
  const Bytes indices = {0, 1, 1, 0};
  const Bytes map = picture(2, 1, 4, 0);
  const std::uint8_t past = 2;
  const std::uint8_t colour[4] = {1, 2, 3, 4};
  const struct {
    const char* name;
    PixelFormat format;
    const std::uint8_t* pixel;
    const char* reason;
  } cases[] = {
      {"index_past_the_map", PixelFormat::indexed, &past, "index 2, past the image's colour map of 2"},
      {"colours", PixelFormat::rgba, colour, "must be indexed too, not rgba"},
  };
  for (const auto& c : cases) {
    const std::string path = targa_test::scratch_dir() + "/refused_mapped_stamp_" + c.name + ".tga";
    std::string reason;
    const Result result = encode_file(
        path, 2, 2, PixelFormat::indexed, indices, Origin::bottom_left,
        [&](targa::Encoder& e) {
          const Result r = e.set_colour_map(PixelFormat::rgba, map.data(), 2);
          return r != Result::ok ? r : e.set_stamp(1, 1, c.format, c.pixel);
        },
        reason);
    EXPECT_EQ(result, Result::bad_arguments) << c.name;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
}

// A stamp given in the image's own format, blue first and at a stride
// wider than its rows, is stored as the image is and decoded back the
// same; one given in another format is stored in the image's, and decodes
// as its own pixels would.
TEST(WrittenStamp, InAnyFormatAtAStride) {
  const Bytes bgra = picture(3, 2, 4, 5);
  Bytes padded;  // 2 x 2 pixels, rows of 8 bytes 11 apart
  const Bytes stamp_bgra = picture(2, 2, 4, 9);
  for (int y = 0; y < 2; ++y) {
    padded.insert(padded.end(), stamp_bgra.begin() + y * 8, stamp_bgra.begin() + y * 8 + 8);
    padded.insert(padded.end(), {0xEE, 0xEE, 0xEE});
  }
  const std::string path = targa_test::scratch_dir() + "/stamp_bgra_stride.tga";
  std::string reason;
  Result result = encode_file(
      path, 3, 2, PixelFormat::bgra, bgra, Origin::bottom_left,
      [&](targa::Encoder& e) { return e.set_stamp(2, 2, PixelFormat::bgra, padded.data(), 11); }, reason);
  ASSERT_EQ(result, Result::ok) << describe(result, reason);
  targa::Decoder decoder;
  ASSERT_EQ(decoder.set_file(path.c_str()), Result::ok);
  Bytes stamp(16);
  ASSERT_EQ(decoder.decode_stamp(PixelFormat::bgra, stamp.data(), stamp.size()), Result::ok) << decoder.reason();
  EXPECT_EQ(stamp, stamp_bgra);

  // Grey pixels under a colour image: each stamp pixel the grey repeated.
  const Bytes grey = {10, 200, 30, 77};
  const std::string grey_path = targa_test::scratch_dir() + "/stamp_grey_under_rgb.tga";
  result = encode_file(
      grey_path, 3, 2, PixelFormat::rgb, picture(3, 2, 3, 1), Origin::top_left,
      [&](targa::Encoder& e) { return e.set_stamp(2, 2, PixelFormat::grey, grey.data()); }, reason);
  ASSERT_EQ(result, Result::ok) << describe(result, reason);
  targa::Decoder grey_decoder;
  ASSERT_EQ(grey_decoder.set_file(grey_path.c_str()), Result::ok);
  Bytes rgb(12);
  ASSERT_EQ(grey_decoder.decode_stamp(PixelFormat::rgb, rgb.data(), rgb.size()), Result::ok) << grey_decoder.reason();
  EXPECT_EQ(rgb, (Bytes{10, 10, 10, 200, 200, 200, 30, 30, 30, 77, 77, 77}));
}

}  // namespace
