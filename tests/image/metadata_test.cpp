// What a file says beside its pixels: the writer's extension area, postage
// stamp, developer directory and colour-correction table read back field
// for field, and still read by Pillow and ImageMagick as the same picture;
// the sample files' extension areas; trailers that do not hold together,
// which never change what read gives; and the writer's refusals.
#include <targa/metadata.h>
#include <targa/read.h>
#include <targa/writer.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "imagemagick_pictures.h"
#include "targa_bytes.h"

namespace {

using targa::Alpha;
using targa::DeveloperEntry;
using targa::DeveloperField;
using targa::Image;
using targa::ImageInfo;
using targa::Layout;
using targa::Metadata;
using targa::MetadataProblem;
using targa::Origin;
using targa::PixelFormat;
using targa::Pixels;
using targa::PixelKind;
using targa::ReadOptions;
using targa::Result;
using targa::RowOrder;
using targa::Status;
using targa::WriteOptions;
using targa_test::Bytes;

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

// Every field the writer takes, each with a value of its own.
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

// The fields that the writer writes, compared one by one.
void expect_written_fields(const Metadata& got, const Metadata& want) {
  // Strings are compared up to their zero and not as whole arrays, so whatever lies behind the
  // terminator doesn't count.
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
  EXPECT_EQ(got.software_version_letter, want.software_version_letter);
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

// Zero bytes in the middle make sure that developer data is carried by its size and not as a
// string, which would end after "field".
const std::uint8_t field_a[] = {'f', 'i', 'e', 'l', 'd', 0, 1, 2, 3};
const std::uint8_t field_c[] = {0xFF};

// One kind of image written with every part of the trailer.
struct WrittenCase {
  // Also the name of the test and of the file it writes, so it must be unique and hold just
  // letters, digits and underscores.
  const char* name;
  PixelKind kind;
  int bits;
  Origin origin;
  bool run_length;
  bool premultiplied;
  int attribute_type;  // what the extension area must say
  Alpha alpha;         // what read must then say
};

// The attribute type follows from two things: whether the pixels carry alpha, and whether they
// were declared premultiplied. Straight alpha expects 3, premultiplied 4, and no alpha 0 even with
// the premultiplied flag set, as the 24-bit row with that flag shows. The colour-mapped case has
// 8-bit pixels and gets its alpha from the 32-bit map entries that write_case makes.
const WrittenCase written_cases[] = {
    {"rgba_rle_top_left", PixelKind::true_colour, 32, Origin::top_left, true, false, 3, Alpha::straight},
    {"rgba_premultiplied", PixelKind::true_colour, 32, Origin::bottom_left, false, true, 4, Alpha::premultiplied},
    {"rgb", PixelKind::true_colour, 24, Origin::bottom_left, true, false, 0, Alpha::none},
    {"rgb_premultiplied_has_no_alpha", PixelKind::true_colour, 24, Origin::top_left, false, true, 0, Alpha::none},
    {"grey", PixelKind::grey, 8, Origin::top_left, false, false, 0, Alpha::none},
    {"grey_alpha_rle", PixelKind::grey, 16, Origin::bottom_left, true, true, 4, Alpha::premultiplied},
    {"colour_mapped_translucent", PixelKind::colour_mapped, 8, Origin::bottom_left, true, false, 3, Alpha::straight},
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

// Writes a 7 x 5 image of `c`'s kind with a 3 x 2 stamp, three developer
// fields (one of them empty), a colour-correction table and every field.
Written write_case(const WrittenCase& c, const std::string& name) {
  Written w;
  // Whole bytes per pixel: 8, 16, 24 and 32 bits give 1, 2, 3 and 4.
  const int bpp = c.bits / 8;
  const int entries = 6;
  // Indices are held below the six map entries, while other kinds use the full byte range. The
  // stamp has six pixels and starts at seed 5, so in the mapped case it uses every entry exactly
  // once.
  w.pixels = picture(7, 5, bpp, 1, c.kind == PixelKind::colour_mapped ? entries : 256);
  w.stamp = picture(3, 2, bpp, 5, c.kind == PixelKind::colour_mapped ? entries : 256);
  Pixels image{7, 5, c.bits, w.pixels.data()};
  image.kind = c.kind;
  // The pointer is filled in below, once the flipped copy exists. That copy is a local of this
  // function and must stay alive until write has returned, since the stamp only points at it.
  Pixels stamp{3, 2, c.bits, nullptr};
  stamp.kind = c.kind;
  // The stamp's rows given bottom first, to show that its own order is taken.
  const Bytes stamp_bottom_first = flipped(w.stamp, 3 * static_cast<std::size_t>(bpp));
  stamp.pixels = stamp_bottom_first.data();
  stamp.rows = RowOrder::bottom_first;
  if (c.kind == PixelKind::colour_mapped) {
    w.map = picture(entries, 1, 4, 9);
    w.map[3] = 128;  // one translucent entry: 32-bit entries, alpha
    image.colour_map = w.map.data();
    image.colour_map_entries = entries;
  }
  // 512 x 4 makes the 2048 bytes that the colour-correction table takes up in the file.
  w.correction = picture(512, 1, 4, 3);
  const Metadata metadata = full_metadata();
  // The tags reach into the upper half of the 16-bit range, where a signed read would turn them
  // negative. The middle field has no data and a null pointer, which is allowed because its size
  // is 0.
  const DeveloperField fields[] = {{7, field_a, sizeof field_a}, {0x8000, nullptr, 0}, {65535, field_c, 1}};
  WriteOptions options;
  options.run_length = c.run_length;
  options.origin = c.origin;
  options.image_id = "an image ID";
  options.premultiplied = c.premultiplied;
  options.metadata = &metadata;
  options.postage_stamp = &stamp;
  options.developer_fields = fields;
  options.developer_field_count = 3;
  options.colour_correction_table = w.correction.data();
  w.path = targa_test::scratch_dir() + "/" + name + ".tga";
  const Status status = targa::write(w.path.c_str(), image, options);
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and can't be
  // used in a function that returns one. After a failure the function goes on, and the callers
  // check the bytes it read back.
  EXPECT_TRUE(status.ok()) << status.reason;
  w.file = read_file(w.path);
  return w;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as a dump of the struct's raw bytes.
void PrintTo(const WrittenCase& c, std::ostream* out) { *out << c.name; }

class WrittenMetadata : public testing::TestWithParam<WrittenCase> {};

TEST_P(WrittenMetadata, ReadsBackFieldForField) {
  const WrittenCase& c = GetParam();
  const Written w = write_case(c, c.name);
  ASSERT_FALSE(w.file.empty());

  ImageInfo info;
  Metadata m;
  const Status status = targa::read_info(w.file.data(), w.file.size(), info, m);
  ASSERT_TRUE(status.ok()) << status.reason;
  EXPECT_EQ(info.attribute_type, c.attribute_type);
  EXPECT_EQ(info.alpha, c.alpha);
  // Built from the stored length, so the comparison doesn't rely on a terminating zero after the
  // ID.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.image_id), static_cast<std::size_t>(m.image_id_length)),
            "an image ID");
  EXPECT_TRUE(m.has_footer);
  ASSERT_TRUE(m.has_extension_area);
  EXPECT_EQ(m.extension_area_size, 495);
  // The extension area is the last thing before the 26-byte footer, so its start can be worked out
  // from the file size alone. A writer that put anything between the two would fail here.
  EXPECT_EQ(m.extension_area_offset, w.file.size() - 26 - 495);
  EXPECT_EQ(m.problems, 0u);
  EXPECT_EQ(m.attribute_type, c.attribute_type);
  expect_written_fields(m, full_metadata());
  EXPECT_FALSE(m.has_scan_line_table);

  ASSERT_TRUE(m.has_colour_correction_table);
  EXPECT_EQ(Bytes(w.file.begin() + m.colour_correction_offset, w.file.begin() + m.colour_correction_offset + 2048),
            w.correction);

  // The developer fields, in order, each at its offset; the empty one at 0.
  ASSERT_EQ(m.developer_entries, 3);
  // One slot more than the three fields written. The entries after the first `count` keep their
  // zeros.
  DeveloperEntry entries[4] = {};
  std::size_t count = 0;
  ASSERT_TRUE(targa::read_developer_directory(w.file.data(), w.file.size(), entries, 4, count).ok());
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(entries[0].tag, 7);
  EXPECT_EQ(entries[1].tag, 0x8000);
  EXPECT_EQ(entries[2].tag, 65535);
  ASSERT_EQ(entries[0].size, sizeof field_a);
  EXPECT_EQ(Bytes(w.file.begin() + entries[0].offset, w.file.begin() + entries[0].offset + entries[0].size),
            Bytes(std::begin(field_a), std::end(field_a)));
  EXPECT_EQ(entries[1].size, 0u);
  // An empty field has no place in the file, so its offset is 0 and must not be followed; the
  // other two are looked up at their offsets.
  EXPECT_EQ(entries[1].offset, 0u);
  ASSERT_EQ(entries[2].size, 1u);
  EXPECT_EQ(w.file[entries[2].offset], 0xFF);

  // The stamp, in the image's own kind, the right way up in either order
  // and in RGBA, as the image itself reads.
  ASSERT_TRUE(m.has_postage_stamp);
  EXPECT_EQ(m.postage_stamp_width, 3);
  EXPECT_EQ(m.postage_stamp_height, 2);
  // The stamp went in bottom row first, yet w.stamp holds it top row first, so both passes compare
  // against the picture itself and not against the order in which it was handed over. Native
  // layout keeps the bytes per pixel of the kind, so the bytes can be compared without conversion.
  for (const RowOrder rows : {RowOrder::top_first, RowOrder::bottom_first}) {
    ReadOptions native;
    native.layout = Layout::native;
    native.rows = rows;
    Image stamp;
    ASSERT_TRUE(targa::read_postage_stamp(w.path.c_str(), stamp, native).ok());
    ASSERT_EQ(stamp.width(), 3);
    ASSERT_EQ(stamp.height(), 2);
    // Comparing two strides against two bare rows also demands that the stamp is returned without
    // padding: a wider stride would make the left side longer than the expected bytes.
    const std::size_t row_bytes = stamp.stride();
    const Bytes expected = rows == RowOrder::top_first ? w.stamp : flipped(w.stamp, 3 * static_cast<std::size_t>(c.bits / 8));
    EXPECT_EQ(Bytes(stamp.pixels(), stamp.pixels() + row_bytes * 2), expected);
  }
  // In RGBA, the stamp's pixels are what the image's same pixels read as.
  Image image;
  ASSERT_TRUE(targa::read(w.file.data(), w.file.size(), image).ok());
  Image stamp_rgba;
  ASSERT_TRUE(targa::read_postage_stamp(w.file.data(), w.file.size(), stamp_rgba).ok());
  ASSERT_EQ(stamp_rgba.format(), targa::PixelFormat::rgba);
  if (c.kind == PixelKind::colour_mapped) {
    for (std::size_t i = 0; i < 6; ++i) {
      // Each stamp byte is an index and each map entry takes four bytes: the first stamp pixel is
      // 5, so its colour is at map bytes 20 to 23. The map was given in the order red, green,
      // blue, alpha, and must come back in that order as the RGBA pixel.
      const std::uint8_t* entry = &w.map[static_cast<std::size_t>(w.stamp[i]) * 4];
      EXPECT_EQ(Bytes(stamp_rgba.pixels() + i * 4, stamp_rgba.pixels() + i * 4 + 4), Bytes(entry, entry + 4))
          << "stamp pixel " << i;
    }
  }
}

// The generator gives each case its own name in the test list in place of a running number, so
// that one kind can be run by a filter.
INSTANTIATE_TEST_SUITE_P(Kinds, WrittenMetadata, testing::ValuesIn(written_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file without metadata given still has an extension area, every field
// empty, and an attribute type as its pixels say.
TEST(WrittenMetadataDefaults, EveryFileHasAnEmptyExtensionArea) {
  const Bytes pixels = picture(2, 2, 4, 0);
  const std::string path = targa_test::scratch_dir() + "/plain.tga";
  ASSERT_TRUE(targa::write(path.c_str(), Pixels{2, 2, 32, pixels.data()}).ok());
  const Bytes file = read_file(path);
  // Header, 2 x 2 pixels of 4 bytes, extension area and footer add up to 555 bytes, which leaves
  // no room for a stamp, a table or a developer directory.
  ASSERT_EQ(file.size(), 18u + 16u + 495u + 26u);
  ImageInfo info;
  Metadata m;
  ASSERT_TRUE(targa::read_info(file.data(), file.size(), info, m).ok());
  EXPECT_TRUE(m.has_extension_area);
  EXPECT_EQ(m.attribute_type, 3);
  EXPECT_EQ(m.problems, 0u);
  // A default Metadata is the expectation, so this also pins down that an absent field reads back
  // as its default value.
  expect_written_fields(m, Metadata());
  EXPECT_FALSE(m.has_postage_stamp);
  EXPECT_FALSE(m.has_colour_correction_table);
  EXPECT_EQ(m.developer_directory_offset, 0u);
  EXPECT_EQ(m.developer_entries, 0);
  Image stamp;
  // Asking for a stamp that isn't there is reported as bad data, and the Image passed in stays
  // empty.
  EXPECT_EQ(targa::read_postage_stamp(file.data(), file.size(), stamp).result, Result::bad_data);
  EXPECT_EQ(stamp.pixels(), nullptr);
}

// A caller built against 3.0 passes the options up to `origin`; the byte
// where `premultiplied` now lies was padding there, and is not taken.
TEST(WrittenMetadataDefaults, ThePaddingOfOldOptionsIsNotPremultiplied) {
  const Bytes pixels = picture(2, 1, 4, 0);
  WriteOptions options;
  options.premultiplied = true;
  // The size ends just before `metadata`, so the byte of `premultiplied` lies within the size that
  // the caller states, and is true. The size must still mark these options as the older kind,
  // whose byte there has no meaning.
  options.struct_size = static_cast<std::uint32_t>(offsetof(WriteOptions, metadata));
  const std::string path = targa_test::scratch_dir() + "/old_options.tga";
  ASSERT_TRUE(targa::write(path.c_str(), Pixels{2, 1, 32, pixels.data()}, options).ok());
  const Bytes file = read_file(path);
  // The byte before the 26-byte footer is the last of the extension area, offset 494, which holds
  // the attribute type. It must be 3, for straight alpha; 4 would mean that the flag was taken.
  EXPECT_EQ(file[file.size() - 27], 3);
}

// The file with every part written, as other readers take it: the same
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
  ImageInfo info;
  Metadata m;
  ASSERT_TRUE(targa::read_info(path.c_str(), info, m).ok());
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
  // This software writes a blank for its version letter, and the reader hands it on as it stands
  // instead of turning it into a zero.
  EXPECT_EQ(m.software_version_letter, ' ');
  EXPECT_EQ(m.attribute_type, c.attribute_type);
  EXPECT_EQ(info.attribute_type, c.attribute_type);
  EXPECT_EQ(m.developer_entries, 0);
  ASSERT_TRUE(m.has_postage_stamp);
  EXPECT_EQ(m.postage_stamp_offset, c.stamp_offset);
  ASSERT_EQ(m.postage_stamp_width, 64);
  ASSERT_EQ(m.postage_stamp_height, 64);

  // Both row orders work only because the blocks are uniform. Bottom first, row 0 of the stamp is
  // row 63 from the top, while row 0 of the image is row 127, the lower row of the block made of
  // rows 126 and 127. Top first, the upper row of each block is compared.
  for (const RowOrder rows : {RowOrder::top_first, RowOrder::bottom_first}) {
    ReadOptions options;
    options.rows = rows;
    Image image;
    Image stamp;
    ASSERT_TRUE(targa::read(path.c_str(), image, options).ok());
    ASSERT_TRUE(targa::read_postage_stamp(path.c_str(), stamp, options).ok());
    ASSERT_EQ(stamp.width(), 64);
    ASSERT_EQ(stamp.height(), 64);
    // Mismatches are counted and checked once, so a wrong stamp gives one failure with a number
    // and not up to 4096 separate ones.
    int mismatches = 0;
    for (std::size_t y = 0; y < 64; ++y) {
      for (std::size_t x = 0; x < 64; ++x) {
        mismatches += std::memcmp(stamp.pixels() + y * stamp.stride() + x * 4,
                                  image.pixels() + 2 * y * image.stride() + 2 * x * 4, 4) != 0;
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
    ImageInfo info;
    Metadata m;
    ASSERT_TRUE(targa::read_info((std::string(TGA_SUITE_DIR) + "/" + file).c_str(), info, m).ok());
    EXPECT_EQ(m.has_footer, std::string(file) == "rgb24_top_left.tga") << file;
    EXPECT_FALSE(m.has_extension_area) << file;
    // -1 tells "no extension area, so nothing was said" apart from a stored 0. A footer without an
    // extension area is no problem in itself, so the problem bits stay clear as well.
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
  // The file is written on the first call and kept for the rest of the run. Each caller gets its
  // own copy of the bytes, so one case can damage its sample without touching the next one's.
  static const Written w = [] {
    Written out;
    const Bytes pixels = picture(2, 2, 4, 2);
    const Bytes stamp_pixels = picture(1, 1, 4, 4);
    Pixels stamp{1, 1, 32, stamp_pixels.data()};
    Metadata metadata;
    std::strcpy(metadata.author, "author");
    const DeveloperField fields[] = {{1, field_a, sizeof field_a}, {2, field_c, 1}};
    WriteOptions options;
    options.metadata = &metadata;
    options.postage_stamp = &stamp;
    options.developer_fields = fields;
    options.developer_field_count = 2;
    out.path = targa_test::scratch_dir() + "/sample.tga";
    EXPECT_TRUE(targa::write(out.path.c_str(), Pixels{2, 2, 32, pixels.data()}, options).ok());
    out.file = read_file(out.path);
    return out;
  }();
  Sample s{w.file, 0, 0};
  // The footer is the last 26 bytes and starts with two 32-bit offsets, the extension area's and
  // then the developer directory's, at 26 and 22 bytes from the end. Both are taken from the
  // intact file, so a change function can still find the parts after it has overwritten the
  // footer.
  s.extension = u32(s.file, s.file.size() - 26);
  s.directory = u32(s.file, s.file.size() - 22);
  return s;
}

// A change to the sample's trailer, and what read_info must then say.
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

// Offsets such as 367 or 486 count from the start of the extension area. Damage to the area's
// place or size drops all its fields and the stamp; damage to one value inside it leaves the
// others readable. The stamp starts with a width and a height byte, so writing 200 there asks for
// 200 x 1 x 4 = 800 bytes. For the colour-correction case the sample is smaller than 2048 bytes,
// so the subtraction wraps and put32 stores an offset near the top of the 32-bit range. A broken
// signature means no footer at all, hence no problems either.
const Malformed malformed_cases[] = {
    {"untouched", [](Sample&) {}, 0, true, true, 2, "author"},
    {"extension_past_the_end", [](Sample& s) { put32(s.file, s.file.size() - 26, s.file.size() + 10); },
     MetadataProblem::extension_area_outside, false, false, 2, ""},
    {"extension_in_the_header", [](Sample& s) { put32(s.file, s.file.size() - 26, 5); },
     MetadataProblem::extension_area_outside, false, false, 2, ""},
    {"extension_runs_into_the_footer",
     [](Sample& s) { put32(s.file, s.file.size() - 26, s.file.size() - footer_at_end - 494); },
     MetadataProblem::extension_area_outside, false, false, 2, ""},
    {"extension_size_494", [](Sample& s) { put16(s.file, s.extension, 494); }, MetadataProblem::extension_area_size,
     false, false, 2, ""},
    {"extension_size_496", [](Sample& s) { put16(s.file, s.extension, 496); }, MetadataProblem::extension_area_size,
     false, false, 2, ""},
    {"author_without_a_zero",
     [](Sample& s) { std::memset(&s.file[s.extension + 2], 'a', 41); },
     MetadataProblem::unterminated_string, true, true, 2, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    {"month_13", [](Sample& s) { put16(s.file, s.extension + 367, 13); }, MetadataProblem::date_out_of_range, true,
     true, 2, "author"},
    {"job_seconds_60", [](Sample& s) { put16(s.file, s.extension + 424, 60); },
     MetadataProblem::job_time_out_of_range, true, true, 2, "author"},
    {"attribute_type_7", [](Sample& s) { s.file[s.extension + 494] = 7; }, MetadataProblem::attribute_type_unknown,
     true, true, 2, "author"},
    {"stamp_past_the_end", [](Sample& s) { put32(s.file, s.extension + 486, s.file.size()); },
     MetadataProblem::postage_stamp_outside, true, false, 2, "author"},
    {"stamp_pixels_into_the_footer",
     [](Sample& s) { s.file[u32(s.file, s.extension + 486)] = 200; },
     MetadataProblem::postage_stamp_outside, true, false, 2, "author"},
    {"stamp_of_no_width", [](Sample& s) { s.file[u32(s.file, s.extension + 486)] = 0; },
     MetadataProblem::postage_stamp_outside, true, false, 2, "author"},
    {"colour_correction_past_the_end",
     [](Sample& s) { put32(s.file, s.extension + 482, s.file.size() - 2048); },
     MetadataProblem::colour_correction_outside, true, true, 2, "author"},
    {"scan_line_table_into_the_footer",
     [](Sample& s) { put32(s.file, s.extension + 490, s.file.size() - footer_at_end - 7); },
     MetadataProblem::scan_line_table_outside, true, true, 2, "author"},
    {"directory_past_the_end", [](Sample& s) { put32(s.file, s.file.size() - 22, s.file.size()); },
     MetadataProblem::developer_directory_outside, true, true, 0, "author"},
    {"directory_runs_past_the_file",
     [](Sample& s) { put16(s.file, s.directory, 60000); },
     // The entries that lie before the footer are listed: past the two
     // written ones they are the stamp's and extension area's bytes, whose
     // fields lie outside.
     MetadataProblem::developer_directory_outside | MetadataProblem::developer_field_outside, true, true, -1,
     "author"},
    {"developer_field_past_the_end",
     [](Sample& s) { put32(s.file, s.directory + 2 + 6, 0xFFFFFFFFu); },
     MetadataProblem::developer_field_outside, true, true, 2, "author"},
    {"no_signature", [](Sample& s) { s.file[s.file.size() - 10] = 'x'; }, 0, false, false, 0, ""},
};

void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

class MalformedTrailer : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedTrailer, ChangesNothingReadGivesAndSaysWhatCouldBeTaken) {
  const Malformed& c = GetParam();
  // The intact copy is kept beside the changed one, so that the expected pixels come from the same
  // reader and not from a table.
  const Sample original = sample();
  Sample s = original;
  c.change(s);

  // The pixels, format and alpha read as the untouched file's do.
  Image before;
  Image after;
  ASSERT_TRUE(targa::read(original.file.data(), original.file.size(), before).ok());
  const Status read = targa::read(s.file.data(), s.file.size(), after);
  ASSERT_TRUE(read.ok()) << read.reason;
  EXPECT_EQ(after.format(), before.format());
  // The alpha meaning must stay the same even where the attribute type is unknown or its area was
  // dropped: a damaged trailer may cost metadata but never change the picture.
  EXPECT_EQ(after.info().alpha, before.info().alpha);
  // 2 x 2 pixels of 4 bytes in the default RGBA layout.
  EXPECT_EQ(Bytes(after.pixels(), after.pixels() + 16), Bytes(before.pixels(), before.pixels() + 16));

  ImageInfo info;
  Metadata m;
  const Status status = targa::read_info(s.file.data(), s.file.size(), info, m);
  ASSERT_TRUE(status.ok()) << status.reason;
  EXPECT_EQ(m.problems, c.problems);
  EXPECT_EQ(m.has_extension_area, c.extension_area);
  EXPECT_EQ(m.has_postage_stamp, c.stamp);
  EXPECT_STREQ(m.author, c.author);
  const std::size_t footer = s.file.size() - 26;
  // An entry takes 10 bytes, a 16-bit tag with a 32-bit offset and size, behind a 16-bit count.
  // Only whole entries before the footer are listed: if the footer were 523 bytes past the
  // directory's start, (523 - 2) / 10 would give 52.
  const int entries = c.developer_entries >= 0 ? c.developer_entries
                                               : static_cast<int>((footer - s.directory - 2) / 10);
  EXPECT_EQ(m.developer_entries, entries);
  // One slot more than expected, so that data() points at real storage even when no entries are
  // expected.
  std::vector<DeveloperEntry> listed(static_cast<std::size_t>(entries) + 1);
  // A value that no case expects, so that a call which leaves the count unset is noticed, also
  // where the answer is 0.
  std::size_t count = 99;
  ASSERT_TRUE(targa::read_developer_directory(s.file.data(), s.file.size(), listed.data(), listed.size(), count).ok());
  EXPECT_EQ(count, static_cast<std::size_t>(entries));
  Image stamp;
  // read_postage_stamp must agree with what read_info announced: it succeeds exactly where
  // has_postage_stamp is set.
  EXPECT_EQ(targa::read_postage_stamp(s.file.data(), s.file.size(), stamp).ok(), c.stamp);
}

INSTANTIATE_TEST_SUITE_P(Trailers, MalformedTrailer, testing::ValuesIn(malformed_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The directory's full count, and no more entries than there is room for.
TEST(DeveloperDirectory, FillsUpToItsCapacity) {
  const Sample s = sample();
  // Filled with values that the sample doesn't contain, so that a write past the capacity of 1
  // would show in the second entry.
  DeveloperEntry entries[2] = {{0xAAAA, 1, 1}, {0xBBBB, 2, 2}};
  std::size_t count = 0;
  ASSERT_TRUE(targa::read_developer_directory(s.file.data(), s.file.size(), entries, 1, count).ok());
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(entries[0].tag, 1);
  EXPECT_EQ(entries[0].size, sizeof field_a);
  EXPECT_EQ(entries[1].tag, 0xBBBB);  // left as it was
  // With no room, a null pointer is accepted and the count is still given, so a caller can ask for
  // the count first and then allocate.
  EXPECT_TRUE(targa::read_developer_directory(s.file.data(), s.file.size(), nullptr, 0, count).ok());
  EXPECT_EQ(count, 2u);
}

// What the writer refuses, with the reason's words, and writes nothing.
struct Refusal {
  const char* name;
  // The flag tells the test to attach the stamp. Cases that leave it false are written without
  // one, so their refusal can't come from the stamp.
  std::function<void(Metadata&, Pixels& stamp, bool& give_stamp, WriteOptions&)> change;
  // A part of the message and not all of it, so the wording around it may change; the words and
  // numbers listed here may not.
  const char* reason;
};

// Claims four bytes but points at none. It lives at namespace scope because the options only hold
// a pointer to it, and the change function that sets that pointer has returned before write runs.
const DeveloperField one_field[] = {{1, nullptr, 4}};

// Each case starts from arguments that are otherwise acceptable, so the reason found must be the
// one under test. Most go one step past a limit: 41 bytes where 40 are allowed, hour 24, a stamp
// 65 wide. For the strings, memset fills the place of the terminating zero too, so no end is found
// within the array.
const Refusal refusals[] = {
    {"author_of_41_bytes", [](Metadata& m, Pixels&, bool&, WriteOptions&) { std::memset(m.author, 'a', 41); },
     "author must be at most 40 bytes"},
    {"comment_of_81_bytes",
     [](Metadata& m, Pixels&, bool&, WriteOptions&) { std::memset(m.comments[3], 'c', 81); },
     "comment line 4 must be at most 80 bytes"},
    {"job_name_of_41_bytes", [](Metadata& m, Pixels&, bool&, WriteOptions&) { std::memset(m.job_name, 'j', 41); },
     "job name must be at most 40 bytes"},
    {"software_id_of_41_bytes",
     [](Metadata& m, Pixels&, bool&, WriteOptions&) { std::memset(m.software_id, 's', 41); },
     "software ID must be at most 40 bytes"},
    {"month_13", [](Metadata& m, Pixels&, bool&, WriteOptions&) { m.month = 13; }, "date and time"},
    {"hour_24", [](Metadata& m, Pixels&, bool&, WriteOptions&) { m.hour = 24; }, "date and time"},
    {"job_minutes_60", [](Metadata& m, Pixels&, bool&, WriteOptions&) { m.job_minutes = 60; }, "job time"},
    {"gamma_above_10", [](Metadata& m, Pixels&, bool&, WriteOptions&) {
       // 101 / 10 is 10.1, one tenth above the largest gamma that is accepted.
       m.gamma_numerator = 101;
       m.gamma_denominator = 10;
     }, "gamma of 101 / 10"},
    {"aspect_of_no_height", [](Metadata& m, Pixels&, bool&, WriteOptions&) { m.aspect_numerator = 1; },
     "aspect ratio"},
    {"metadata_image_id_of_256_bytes", [](Metadata& m, Pixels&, bool&, WriteOptions&) { m.image_id_length = 256; },
     "image ID must be 0 to 255 bytes, not 256"},
    {"metadata_of_an_unknown_size", [](Metadata& m, Pixels&, bool&, WriteOptions&) { m.struct_size = 8; },
     "metadata say they are 8 bytes"},
    {"stamp_65_wide", [](Metadata&, Pixels& p, bool& give, WriteOptions&) { give = true; p.width = 65; },
     "1 to 64 pixels a side, not 65 x 1"},
    {"stamp_of_no_height", [](Metadata&, Pixels& p, bool& give, WriteOptions&) { give = true; p.height = 0; },
     "1 to 64 pixels a side"},
    {"stamp_of_another_depth", [](Metadata&, Pixels& p, bool& give, WriteOptions&) {
       // 24 bits is a valid depth by itself; it is refused because the image has 32.
       give = true;
       p.bits_per_pixel = 24;
     }, "the image's kind and depth"},
    {"stamp_of_another_kind", [](Metadata&, Pixels& p, bool& give, WriteOptions&) {
       // Grey at 16 bits is a valid kind of image, so only the difference from the 32-bit
       // true-colour image can cause the refusal.
       give = true;
       p.kind = PixelKind::grey;
       p.bits_per_pixel = 16;
     }, "the image's kind and depth"},
    // The stamp is stored by the image's kernel: 3-byte rows under a
    // 4-byte image would be read past their end.
    {"stamp_in_another_format", [](Metadata&, Pixels& p, bool& give, WriteOptions&) {
       // The 32 bits per pixel set by the test stay as they are and match the image's, so the
       // check of the format itself has to catch this.
       give = true;
       p.format = PixelFormat::rgb;
     }, "the image's pixel format, rgba, not rgb"},
    {"stamp_stride_below_its_row", [](Metadata&, Pixels& p, bool& give, WriteOptions&) {
       // One pixel of 4 bytes needs a stride of at least 4, so 3 is the closest value below it.
       give = true;
       p.stride = 3;
     }, "stride of 3 bytes is less than its row of 4"},
    {"stamp_without_pixels", [](Metadata&, Pixels& p, bool& give, WriteOptions&) {
       give = true;
       p.pixels = nullptr;
     }, "no pixels"},
    {"developer_count_below_0",
     [](Metadata&, Pixels&, bool&, WriteOptions& o) { o.developer_field_count = -1; }, "0 to 65535, not -1"},
    {"developer_count_65536",
     [](Metadata&, Pixels&, bool&, WriteOptions& o) { o.developer_field_count = 65536; }, "0 to 65535, not 65536"},
    {"developer_fields_missing",
     [](Metadata&, Pixels&, bool&, WriteOptions& o) { o.developer_field_count = 2; }, "2 developer fields"},
    {"developer_field_without_data", [](Metadata&, Pixels&, bool&, WriteOptions& o) {
       o.developer_fields = one_field;
       o.developer_field_count = 1;
     }, "has 4 bytes and no data"},
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class WriterRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(WriterRefusal, IsBadArgumentsWithItsReason) {
  const Refusal& c = GetParam();
  const Bytes pixels = picture(2, 2, 4, 0);
  const Bytes stamp_pixels = picture(1, 1, 4, 0);
  Metadata metadata;
  Pixels stamp{1, 1, 32, stamp_pixels.data()};
  bool give_stamp = false;
  WriteOptions options;
  // Runs before the pointers are attached. The metadata and stamp are changed through references
  // to the locals, which outlive the call to write.
  c.change(metadata, stamp, give_stamp, options);
  options.metadata = &metadata;
  if (give_stamp) options.postage_stamp = &stamp;
  const std::string path = targa_test::scratch_dir() + "/refused_" + c.name + ".tga";
  const Status status = targa::write(path.c_str(), Pixels{2, 2, 32, pixels.data()}, options);
  EXPECT_EQ(status.result, Result::bad_arguments);
  EXPECT_NE(std::string(status.reason).find(c.reason), std::string::npos) << status.reason;
  // A refusal must leave no file behind, not even an empty one. The path carries the case's name,
  // so the cases can't see each other's files.
  EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Values, WriterRefusal, testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A colour-mapped stamp indexes the image's map, and no further, whether
// the pixels say they are indices by their kind or by their format.
TEST(WriterRefusalMapped, StampIndexPastTheMap) {
  // The image's own indices stay within the two entries, so only the stamp can be at fault.
  const Bytes indices = {0, 1, 1, 0};
  const Bytes map = picture(2, 1, 4, 0);
  for (const bool by_format : {false, true}) {
    Pixels image{2, 2, 8, indices.data()};
    image.colour_map = map.data();
    image.colour_map_entries = 2;
    // With two entries the valid indices are 0 and 1, which makes 2 the first one past the map.
    const std::uint8_t past = 2;
    Pixels stamp{1, 1, 8, &past};
    if (by_format) {
      // The depth is set to 0 so that the format alone says what the pixels are. Image and stamp
      // are changed together, since a difference between them would be refused for another reason.
      image.bits_per_pixel = stamp.bits_per_pixel = 0;
      image.format = stamp.format = PixelFormat::indexed;
    } else {
      image.kind = stamp.kind = PixelKind::colour_mapped;
    }
    WriteOptions options;
    options.postage_stamp = &stamp;
    const std::string path = targa_test::scratch_dir() + "/refused_mapped_stamp.tga";
    const Status status = targa::write(path.c_str(), image, options);
    EXPECT_EQ(status.result, Result::bad_arguments) << (by_format ? "by format" : "by kind");
    EXPECT_NE(std::string(status.reason).find("index 2, past the image's colour map of 2"), std::string::npos)
        << status.reason;
  }
}

// A stamp given in the image's own format, blue first and at a stride
// wider than its rows, is stored as the image is and read back the same.
TEST(WrittenStamp, InTheImagesFormatAtAStride) {
  const Bytes bgra = picture(3, 2, 4, 5);
  Pixels image{3, 2, 0, bgra.data()};
  image.format = PixelFormat::bgra;
  Bytes padded;  // 2 x 2 pixels, rows of 8 bytes 11 apart
  const Bytes stamp_bgra = picture(2, 2, 4, 9);
  // Each row is followed by three filler bytes, so the second row starts at byte 11. The value
  // 0xEE doesn't occur in the stamp's pixels, so a writer that ignored the stride and took the
  // second row from byte 8 would store filler and fail the comparison.
  for (int y = 0; y < 2; ++y) {
    padded.insert(padded.end(), stamp_bgra.begin() + y * 8, stamp_bgra.begin() + y * 8 + 8);
    padded.insert(padded.end(), {0xEE, 0xEE, 0xEE});
  }
  Pixels stamp{2, 2, 0, padded.data()};
  stamp.format = PixelFormat::bgra;
  stamp.stride = 11;
  WriteOptions options;
  options.postage_stamp = &stamp;
  const std::string path = targa_test::scratch_dir() + "/stamp_bgra_stride.tga";
  const Status written = targa::write(path.c_str(), image, options);
  ASSERT_TRUE(written.ok()) << written.reason;
  ReadOptions as_bgra;
  // Reading in the layout the stamp was given in lets the 16 bytes be compared as they are, with
  // the filler gone.
  as_bgra.layout = Layout::bgra;
  Image read_stamp;
  const Status read = targa::read_postage_stamp(path.c_str(), read_stamp, as_bgra);
  ASSERT_TRUE(read.ok()) << read.reason;
  ASSERT_EQ(read_stamp.width(), 2);
  EXPECT_EQ(Bytes(read_stamp.pixels(), read_stamp.pixels() + 16), stamp_bgra);
}

}  // namespace
