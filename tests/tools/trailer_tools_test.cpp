// Tests of what the tools do with a file's trailer and its alpha rules, by
// running the real executables: tgacheck -v's line for every field a file
// written by the library holds, its escapes for untrusted text, each
// problem bit of a broken trailer; --alpha in both tools over a file whose
// alpha the rules read differently; tgaconvert's --keep-metadata, the
// options that override it, attribute type 4 kept, and the usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <targa/decoder.h>
#include <targa/encoder.h>

#include "targa_bytes.h"
#include "tgacheck_files.h"
#include "tgacheck_runner.h"

namespace {

using targa_test::Bytes;
using targa_test::Header;
using targa_test::targa;
using tgacheck_test::run_tgacheck;
using tgacheck_test::run_tgaconvert;
using tgacheck_test::with_extension;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool has_line(const tgacheck_test::Run& run, const std::string& line) {
  const std::vector<std::string> lines = run.out_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A 3 x 2 picture of 32 bits whose pixels and alpha all differ.
const Bytes rgba_pixels = {10, 20, 30, 0,   40, 50, 60, 64,  70, 80, 90, 128,
                           11, 21, 31, 192, 41, 51, 61, 255, 71, 81, 91, 7};
const Bytes stamp_pixels = {1, 2, 3, 4, 5, 6, 7, 8};  // 2 x 1
const Bytes developer_a = {0xDE, 0xAD, 0x00, 0xBE, 0xEF};
const Bytes developer_b = {};  // an empty field is listed too

Bytes colour_correction_table() {
  Bytes table(2048);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return table;
}

targa::Metadata every_field() {
  targa::Metadata m;
  std::strcpy(m.author, "Ada Lovelace");
  std::strcpy(m.comments[0], "first line");
  std::strcpy(m.comments[2], "third line");  // the second is empty, and not printed
  m.month = 12, m.day = 25, m.year = 2026, m.hour = 5, m.minute = 7, m.second = 9;
  std::strcpy(m.job_name, "forest");
  m.job_hours = 3, m.job_minutes = 4, m.job_seconds = 5;
  std::strcpy(m.software_id, "painter");
  m.software_version = 250;
  m.software_version_letter = 'b';
  m.key_colour = 0x80FF4020;
  m.aspect_numerator = 4, m.aspect_denominator = 3;
  m.gamma_numerator = 22, m.gamma_denominator = 10;
  return m;
}

// Writes `pixels`, width x height of `format` given top row first, through
// the encoder as `path`, after `set_up` has given it the trailer's parts.
// The encoder takes the rows as the file stores them, bottom row first.
template <typename SetUp>
void encode_file(const std::string& path, int width, int height, targa::PixelFormat format, const Bytes& pixels,
                 SetUp set_up) {
  targa::Encoder encoder;
  ASSERT_EQ(encoder.set_file(path.c_str()), targa::Result::ok) << encoder.reason();
  set_up(encoder);
  ASSERT_EQ(encoder.start(width, height, format), targa::Result::ok) << encoder.reason();
  const std::size_t row = static_cast<std::size_t>(width) * targa::bytes_per_pixel(format);
  for (int y = height - 1; y >= 0; --y) {
    ASSERT_EQ(encoder.write_rows(pixels.data() + row * y, 0, 1), targa::Result::ok) << encoder.reason();
  }
  ASSERT_EQ(encoder.finish(), targa::Result::ok) << encoder.reason();
}

// The file with every trailer part the encoder writes.
std::string write_full_file(const std::string& name, bool premultiplied = false) {
  targa::Metadata metadata = every_field();
  // The image ID from the metadata, a zero byte among its bytes: written,
  // printed and kept whole.
  const char id[] = {'t', 'r', 'e', 'e', '\0', '\x01'};
  std::memcpy(metadata.image_id, id, sizeof id);
  metadata.image_id_length = sizeof id;
  const Bytes table = colour_correction_table();
  const targa_developer_field fields[] = {{7, developer_a.data(), 5}, {9, nullptr, 0}};
  // The stamp is given as the image is, so that it is stored as given.
  const targa::PixelFormat format = premultiplied ? targa::PixelFormat::rgba_premultiplied : targa::PixelFormat::rgba;
  const std::string path = targa_test::scratch_dir() + "/" + name;
  encode_file(path, 3, 2, format, rgba_pixels, [&](targa::Encoder& encoder) {
    EXPECT_EQ(encoder.set_metadata(metadata), targa::Result::ok) << encoder.reason();
    EXPECT_EQ(encoder.set_stamp(2, 1, format, stamp_pixels.data()), targa::Result::ok) << encoder.reason();
    EXPECT_EQ(encoder.set_developer_fields(fields, 2), targa::Result::ok) << encoder.reason();
    EXPECT_EQ(encoder.set_colour_correction(table.data()), targa::Result::ok) << encoder.reason();
  });
  return path;
}

// What the decoder finds in a file's bytes beside its pixels.
struct Trailer {
  targa::Info info;
  targa::Metadata metadata;
  Bytes file;
  std::vector<targa_developer_entry> entries;
};

Trailer trailer_of(const std::string& path) {
  Trailer t;
  t.file = read_file(path);
  targa::Decoder decoder;
  EXPECT_EQ(decoder.set_memory(t.file.data(), t.file.size()), targa::Result::ok);
  EXPECT_EQ(decoder.info(t.info), targa::Result::ok) << decoder.reason();
  EXPECT_EQ(decoder.metadata(t.metadata), targa::Result::ok) << decoder.reason();
  t.entries.resize(8);
  std::size_t count = 0;
  EXPECT_EQ(decoder.developer_directory(t.entries.data(), t.entries.size(), count), targa::Result::ok);
  t.entries.resize(std::min(count, t.entries.size()));
  return t;
}

// Every field is printed with its value, at the offsets the decoder gives.
TEST(TrailerLines, NameEveryFieldTheFileHolds) {
  const std::string path = write_full_file("every_field.tga");
  const Trailer t = trailer_of(path);
  const targa::Metadata& m = t.metadata;
  const tgacheck_test::Run run = run_tgacheck({"-v", path});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto at = [](std::uint32_t offset) { return std::to_string(offset); };
  const std::vector<targa_developer_entry>& entries = t.entries;
  ASSERT_EQ(entries.size(), 2u);
  const std::vector<std::string> expected = {
      "  alpha: as the file says (attribute type 3: straight alpha)",
      "  image ID: \"tree\\000\\001\" (6 bytes)",
      "  footer: Targa 2.0, extension area at byte " + at(m.extension_area_offset) + ", developer directory at byte " +
          at(m.developer_directory_offset),
      "  extension area: at byte " + at(m.extension_area_offset) + ", 495 bytes",
      "  author: Ada Lovelace",
      "  comment 1: first line",
      "  comment 3: third line",
      "  date: 2026-12-25 05:07:09",
      "  job: forest",
      "  job time: 3:04:05",
      "  software: painter",
      "  software version: 2.50b",
      "  key colour: 0x80FF4020",
      "  pixel aspect ratio: 4/3",
      "  gamma: 22/10",
      "  colour-correction table: at byte " + at(m.colour_correction_offset) + ", 2048 bytes",
      "  postage stamp: 2 x 1, at byte " + at(m.postage_stamp_offset),
      "  developer directory: at byte " + at(m.developer_directory_offset) + ", 2 entries",
      "    tag 7: at byte " + at(entries[0].offset) + ", 5 bytes",
      "    tag 9: at byte " + at(entries[1].offset) + ", 0 bytes",
  };
  const std::vector<std::string> lines = run.out_lines();
  // After the line, the 12 header fields and the attribute type, in order.
  ASSERT_EQ(lines.size(), 14 + expected.size()) << run.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 14, lines.end()), expected);
  EXPECT_EQ(lines[13], "  extension    attribute type: 3 (alpha)");
  EXPECT_EQ(run.out.find("comment 2"), std::string::npos);
}

// Text from the file is untrusted: control bytes and bytes that are not
// UTF-8 are escaped, and well-formed UTF-8 is left as it is.
struct EscapeCase {
  const char* name;
  const char* author;
  const char* printed;
};

std::ostream& operator<<(std::ostream& out, const EscapeCase& c) { return out << c.name; }

const EscapeCase escapes[] = {
    {"plain", "Bob", "Bob"},
    {"utf8_kept", "J\xc3\xb6rg", "J\xc3\xb6rg"},
    {"newline", "a\nfake.tga: ok", "\"a\\nfake.tga: ok\""},
    {"escape_sequence", "\x1b[31mred", "\"\\033[31mred\""},
    {"lone_continuation_byte", "a\x80z", "\"a\\200z\""},
    {"overlong_slash", "\xc0\xaf", "\"\\300\\257\""},
    {"cut_sequence_at_the_end", "ok\xe2\x82", "\"ok\\342\\202\""},
    {"quote_beside_a_control_byte", "\"\t", "\"\\\"\\t\""},
};

class TrailerText : public testing::TestWithParam<EscapeCase> {};

TEST_P(TrailerText, IsEscapedAsFileNamesAre) {
  const EscapeCase& c = GetParam();
  targa::Metadata m;
  std::strcpy(m.author, c.author);
  const std::string path = targa_test::scratch_dir() + "/escape_" + c.name + ".tga";
  encode_file(path, 1, 1, targa::PixelFormat::rgb, {1, 2, 3}, [&](targa::Encoder& encoder) {
    EXPECT_EQ(encoder.set_metadata(m), targa::Result::ok) << encoder.reason();
  });
  const tgacheck_test::Run run = run_tgacheck({"-v", path});
  EXPECT_TRUE(has_line(run, std::string("  author: ") + c.printed)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Authors, TrailerText, testing::ValuesIn(escapes),
                         [](const auto& info) { return std::string(info.param.name); });

// Byte-built broken trailers: each problem bit is printed by name.
Bytes put16(Bytes file, std::size_t at, std::uint16_t value) {
  file[at] = static_cast<std::uint8_t>(value);
  file[at + 1] = static_cast<std::uint8_t>(value >> 8);
  return file;
}

const Bytes small = targa(Header{}, {Bytes(12, 0x40)});  // 2 x 2 of 24 bits: 30 bytes
constexpr std::size_t extension_at = 30;

struct ProblemCase {
  const char* name;
  Bytes file;
  const char* problem;  // the line's start after "  problem: "
};

std::ostream& operator<<(std::ostream& out, const ProblemCase& c) { return out << c.name; }

Bytes with_footer_offset(std::uint32_t offset) {
  Bytes file = with_extension(small, 0);
  const std::size_t footer = file.size() - 26;
  for (int i = 0; i < 4; ++i) file[footer + i] = static_cast<std::uint8_t>(offset >> (8 * i));
  return file;
}

Bytes with_bytes(Bytes file, std::size_t at, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  return file;
}

// A developer directory of `claimed` entries, of which one is stored (a
// field of `field_size` bytes at `field_offset`), put before the footer,
// which leads to it.
Bytes with_directory(std::uint16_t claimed, std::uint32_t field_offset, std::uint32_t field_size = 4) {
  Bytes file = with_extension(small, 0);
  const std::size_t at = file.size() - 26;
  Bytes directory = {static_cast<std::uint8_t>(claimed), static_cast<std::uint8_t>(claimed >> 8), 7, 0};
  for (int i = 0; i < 4; ++i) directory.push_back(static_cast<std::uint8_t>(field_offset >> (8 * i)));
  for (int i = 0; i < 4; ++i) directory.push_back(static_cast<std::uint8_t>(field_size >> (8 * i)));
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), directory.begin(), directory.end());
  for (int i = 0; i < 4; ++i) file[file.size() - 22 + i] = static_cast<std::uint8_t>(at >> (8 * i));
  return file;
}

const ProblemCase problems[] = {
    {"size_not_495", put16(with_extension(small, 3), extension_at, 494), "extension_area_size: "},
    {"offset_into_the_header", with_footer_offset(4), "extension_area_outside: "},
    {"unknown_attribute_type", with_extension(small, 9), "attribute_type_unknown: "},
    {"author_without_a_zero", with_bytes(with_extension(small, 0), extension_at + 2, Bytes(41, 'a')),
     "unterminated_string: "},
    {"month_13", put16(with_extension(small, 0), extension_at + 367, 13), "date_out_of_range: "},
    {"job_minutes_60", put16(with_extension(small, 0), extension_at + 422, 60), "job_time_out_of_range: "},
    {"colour_correction_past_the_end",
     with_bytes(with_extension(small, 0), extension_at + 482, {0xFF, 0xFF, 0, 0}), "colour_correction_outside: "},
    {"stamp_past_the_end", with_bytes(with_extension(small, 0), extension_at + 486, {0xFF, 0xFF, 0, 0}),
     "postage_stamp_outside: "},
    {"scan_line_table_past_the_end", with_bytes(with_extension(small, 0), extension_at + 490, {0xFF, 0xFF, 0, 0}),
     "scan_line_table_outside: "},
    {"directory_into_the_footer", with_directory(3, 18), "developer_directory_outside: "},
    {"developer_field_past_the_end", with_directory(1, 0xFFFF), "developer_field_outside: "},
};

class TrailerProblem : public testing::TestWithParam<ProblemCase> {};

TEST_P(TrailerProblem, IsPrintedByNameInWords) {
  const ProblemCase& c = GetParam();
  const std::string path = targa_test::write_file(std::string("problem_") + c.name + ".tga", c.file);
  const tgacheck_test::Run run = run_tgacheck({"-v", path});
  EXPECT_EQ(run.status, 0) << run.out;  // the image reads the same
  const std::string start = std::string("  problem: ") + c.problem;
  int found = 0;
  for (const std::string& line : run.out_lines()) {
    if (line.rfind("  problem: ", 0) == 0) {
      EXPECT_EQ(line.rfind(start, 0), 0u) << line;
      EXPECT_GT(line.size(), start.size() + 10) << "no words after the name: " << line;
      ++found;
    }
  }
  EXPECT_EQ(found, 1) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Trailers, TrailerProblem, testing::ValuesIn(problems),
                         [](const auto& info) { return std::string(info.param.name); });

// The alpha rules. A 32-bit file whose extension area says "no alpha"
// (attribute type 0) but whose fourth bytes hold a mask, and one that says
// alpha (type 3) but whose alpha is 0 everywhere.
const Bytes masked_pixels = {1, 2, 3, 0, 4, 5, 6, 255, 7, 8, 9, 0, 10, 11, 12, 255};
const Bytes zero_pixels = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};

Bytes file_of(const Bytes& pixels, std::uint8_t attribute_type) {
  Header h;
  h.bits_per_pixel = 32;
  h.descriptor = 0x28;  // 8 alpha bits, top-left
  return with_extension(targa(h, {pixels}), attribute_type);
}

struct AlphaCase {
  const char* name;
  Bytes file;
  const char* rule;
  Bytes alpha;        // of the four pixels, as the rule reads them
  const char* line;   // tgacheck -v's alpha line
};

std::ostream& operator<<(std::ostream& out, const AlphaCase& c) { return out << c.name; }

const Bytes opaque = {255, 255, 255, 255};
const Bytes mask = {0, 255, 0, 255};

const AlphaCase alpha_cases[] = {
    {"mask_file", file_of(masked_pixels, 0), "file", opaque,
     "  alpha: as the file says (attribute type 0: no alpha)"},
    {"mask_stored", file_of(masked_pixels, 0), "stored", mask,
     "  alpha: the stored bytes, whatever the file says (straight alpha)"},
    {"mask_zero_is_opaque", file_of(masked_pixels, 0), "zero-is-opaque", mask,
     "  alpha: the stored bytes, not zero everywhere (zero-is-opaque: straight alpha)"},
    {"zero_file", file_of(zero_pixels, 3), "file", Bytes(4, 0),
     "  alpha: as the file says (attribute type 3: straight alpha)"},
    {"zero_zero_is_opaque", file_of(zero_pixels, 3), "zero-is-opaque", opaque,
     "  alpha: zero everywhere, read as opaque (zero-is-opaque)"},
};

class AlphaRule : public testing::TestWithParam<AlphaCase> {};

TEST_P(AlphaRule, GivesTheSameAlphaInBothTools) {
  const AlphaCase& c = GetParam();
  const std::string in = targa_test::write_file(std::string("alpha_") + c.name + ".tga", c.file);
  const tgacheck_test::Run check = run_tgacheck({"-v", "--alpha", c.rule, in});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_TRUE(has_line(check, c.line)) << check.out;

  const std::string out = targa_test::scratch_dir() + "/alpha_" + c.name + "_out.tga";
  const tgacheck_test::Run convert = run_tgaconvert({"--alpha", c.rule, in, out});
  ASSERT_EQ(convert.status, 0) << convert.err;
  const tgacheck_test::Decoded image = tgacheck_test::decode_file(out);
  ASSERT_TRUE(image.ok()) << image.reason;
  ASSERT_EQ(image.info.width * image.info.height, 4);
  Bytes alpha;
  for (int i = 0; i < 4; ++i) alpha.push_back(image.pixels[4 * i + 3]);
  EXPECT_EQ(alpha, c.alpha);
  // The colours come through under every rule.
  EXPECT_EQ(image.pixels[4], 6);  // stored blue first
  EXPECT_EQ(image.pixels[12], 12);
}

INSTANTIATE_TEST_SUITE_P(Rules, AlphaRule, testing::ValuesIn(alpha_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --keep-metadata writes again every field, the image ID, the stamp's
// pixels, the developer fields' bytes and the colour-correction table;
// an option given beside it takes the place of its field alone.
Bytes bytes_at(const Trailer& t, std::uint32_t offset, std::uint32_t size) {
  return Bytes(t.file.begin() + offset, t.file.begin() + offset + size);
}

// The postage stamp in RGBA, top row first.
Bytes stamp_of(const std::string& path) {
  targa::Decoder decoder;
  targa::Info info;
  if (decoder.set_file(path.c_str()) != targa::Result::ok || decoder.info(info) != targa::Result::ok ||
      !info.has_postage_stamp) {
    return {};
  }
  Bytes stamp(static_cast<std::size_t>(info.stamp_width) * info.stamp_height * 4);
  if (decoder.decode_stamp(targa::PixelFormat::rgba, stamp.data(), stamp.size()) != targa::Result::ok) return {};
  return stamp;
}

TEST(KeepMetadata, WritesEveryPartAgainAndOptionsOverrideTheirFieldAlone) {
  const std::string in = write_full_file("keep_in.tga");
  const std::string kept_path = targa_test::scratch_dir() + "/keep_out.tga";
  const std::string overridden_path = targa_test::scratch_dir() + "/keep_overridden.tga";
  // Kept by default; --keep-metadata says the same.
  const tgacheck_test::Run keep = run_tgaconvert({"--rle", in, kept_path});
  ASSERT_EQ(keep.status, 0) << keep.err;
  EXPECT_EQ(keep.err, "");
  const tgacheck_test::Run over =
      run_tgaconvert({"--keep-metadata", "--author", "Grace", "--comment", "only line", in, overridden_path});
  ASSERT_EQ(over.status, 0) << over.err;

  const Trailer a = trailer_of(in);
  for (const std::string& path : {kept_path, overridden_path}) {
    SCOPED_TRACE(path);
    const Trailer b = trailer_of(path);
    const targa::Metadata& x = a.metadata;
    const targa::Metadata& y = b.metadata;
    EXPECT_EQ(std::string(y.image_id, y.image_id + y.image_id_length), std::string("tree\0\x01", 6));
    EXPECT_STREQ(y.job_name, x.job_name);
    EXPECT_STREQ(y.software_id, x.software_id);
    EXPECT_EQ(std::vector<int>({y.month, y.day, y.year, y.hour, y.minute, y.second}),
              std::vector<int>({x.month, x.day, x.year, x.hour, x.minute, x.second}));
    EXPECT_EQ(std::vector<int>({y.job_hours, y.job_minutes, y.job_seconds}),
              std::vector<int>({x.job_hours, x.job_minutes, x.job_seconds}));
    EXPECT_EQ(y.software_version, x.software_version);
    EXPECT_EQ(y.software_version_letter, x.software_version_letter);
    EXPECT_EQ(y.key_colour, x.key_colour);
    EXPECT_EQ(std::vector<int>({y.aspect_numerator, y.aspect_denominator, y.gamma_numerator, y.gamma_denominator}),
              std::vector<int>({x.aspect_numerator, x.aspect_denominator, x.gamma_numerator, x.gamma_denominator}));
    ASSERT_TRUE(y.has_colour_correction_table);
    EXPECT_EQ(bytes_at(b, y.colour_correction_offset, 2048), colour_correction_table());
    EXPECT_EQ(stamp_of(path), stamp_of(in));
    EXPECT_EQ(stamp_of(path), stamp_pixels);
    ASSERT_EQ(b.entries.size(), 2u);
    EXPECT_EQ(b.entries[0].tag, 7);
    EXPECT_EQ(bytes_at(b, b.entries[0].offset, b.entries[0].size), developer_a);
    EXPECT_EQ(b.entries[1].tag, 9);
    EXPECT_EQ(b.entries[1].size, 0u);
    EXPECT_EQ(y.problems, 0u);
  }
  const Trailer kept = trailer_of(kept_path);
  EXPECT_STREQ(kept.metadata.author, "Ada Lovelace");
  EXPECT_STREQ(kept.metadata.comments[0], "first line");
  EXPECT_STREQ(kept.metadata.comments[2], "third line");
  const Trailer overridden = trailer_of(overridden_path);
  EXPECT_STREQ(overridden.metadata.author, "Grace");
  EXPECT_STREQ(overridden.metadata.comments[0], "only line");
  EXPECT_STREQ(overridden.metadata.comments[2], "");

  // With --strip nothing of the trailer is written again.
  const std::string plain = targa_test::scratch_dir() + "/keep_stripped.tga";
  ASSERT_EQ(run_tgaconvert({"-y", "--strip", in, plain}).status, 0);
  const Trailer none = trailer_of(plain);
  EXPECT_STREQ(none.metadata.author, "");
  EXPECT_FALSE(none.metadata.has_postage_stamp);
  EXPECT_TRUE(none.entries.empty());
}

// Values the reader takes but the writer refuses (a month of 13, a gamma
// of 11.0, an aspect ratio of 3 : 0, job minutes of 60) are left out with a
// note each, and the rest of the trailer is kept.
TEST(KeepMetadata, LeavesOutWhatTheWriterRefusesAndKeepsTheRest) {
  Bytes file = with_bytes(with_extension(small, 0), extension_at + 2, {'A', 'n', 'n'});
  file = put16(file, extension_at + 367, 13);       // month
  file = put16(file, extension_at + 369, 1);        // day
  file = put16(file, extension_at + 422, 60);       // job minutes
  file = put16(file, extension_at + 474, 3);        // aspect numerator, denominator 0
  file = put16(file, extension_at + 478, 11);       // gamma 11 / 1
  file = put16(file, extension_at + 480, 1);
  const std::string in = targa_test::write_file("keep_refused_values.tga", file);
  const std::string out = targa_test::scratch_dir() + "/keep_refused_values_out.tga";
  const tgacheck_test::Run run = run_tgaconvert({"--keep-metadata", in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* part : {"date and time", "job time", "gamma of 11/1", "aspect ratio"}) {
    EXPECT_NE(run.err.find(part), std::string::npos) << part << ": " << run.err;
  }
  const Trailer t = trailer_of(out);
  EXPECT_STREQ(t.metadata.author, "Ann");
  EXPECT_EQ(t.metadata.month, 0);
  EXPECT_EQ(t.metadata.job_minutes, 0);
  EXPECT_EQ(t.metadata.gamma_denominator, 0);
  EXPECT_EQ(t.metadata.aspect_numerator, 0);
}

// A developer field that claims 4 GiB from inside a small file is left out
// with a note, and no memory is had for it.
TEST(KeepMetadata, LeavesOutADeveloperFieldPastTheFileWithoutMemoryForIt) {
  const std::string in = targa_test::write_file("keep_huge_field.tga", with_directory(1, 18, 0xFFFFFF00u));
  const std::string out = targa_test::scratch_dir() + "/keep_huge_field_out.tga";
  const tgacheck_test::Run run = run_tgaconvert({"--keep-metadata", in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("its developer field of tag 7 lies outside the file and is not kept"), std::string::npos)
      << run.err;
  EXPECT_LT(run.max_resident_kib, 64L << 10) << "memory was had for the field";
  EXPECT_TRUE(trailer_of(out).entries.empty());
}

// A directory's entries may all name the same bytes: what is kept holds no
// more than the file does, so 2000 entries of one 16 KiB field (32 MiB
// copied) give a file the size of the input, the rest left out with one
// note.
TEST(KeepMetadata, KeepsNoMoreDeveloperBytesThanTheFileHolds) {
  constexpr std::uint32_t field_size = 16384;
  constexpr int entries = 2000;
  Bytes file = with_extension(small, 0);
  const std::size_t footer = file.size() - 26;
  const std::uint32_t field_at = static_cast<std::uint32_t>(footer);
  Bytes middle(field_size, 0x5A);
  const std::uint32_t directory_at = field_at + field_size;
  middle.push_back(entries & 0xFF);
  middle.push_back(entries >> 8);
  for (int i = 0; i < entries; ++i) {
    const std::uint16_t tag = static_cast<std::uint16_t>(100 + i);
    middle.insert(middle.end(), {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8)});
    for (int b = 0; b < 4; ++b) middle.push_back(static_cast<std::uint8_t>(field_at >> (8 * b)));
    for (int b = 0; b < 4; ++b) middle.push_back(static_cast<std::uint8_t>(field_size >> (8 * b)));
  }
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(footer), middle.begin(), middle.end());
  for (int b = 0; b < 4; ++b) file[file.size() - 22 + b] = static_cast<std::uint8_t>(directory_at >> (8 * b));
  const std::string in = targa_test::write_file("keep_amplified.tga", file);
  ASSERT_EQ(trailer_of(in).metadata.developer_entries, entries);
  const std::string out = targa_test::scratch_dir() + "/keep_amplified_out.tga";
  const tgacheck_test::Run run = run_tgaconvert({in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LE(read_file(out).size(), file.size());
  EXPECT_EQ(run.err, "tgaconvert: " + in + ": 1999 of its 2000 developer fields are not kept: they name bytes other "
                     "fields name, and together more than the " + std::to_string(directory_at) +
                     " bytes the file holds\n");
  const Trailer t = trailer_of(out);
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(t.entries[0].tag, 100);
  EXPECT_EQ(bytes_at(t, t.entries[0].offset, t.entries[0].size), Bytes(field_size, 0x5A));
}

// Memory that cannot be had for what is kept (a developer field of 64 MiB
// under an address space of 60 MiB) is a refusal with its reason, not an
// abort, and leaves no file. The sanitizers' runtime reserves far more
// address space than the limit, so the test runs in plain builds alone.
#if defined(__SANITIZE_ADDRESS__)
#define TOOLS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOOLS_ADDRESS_SANITIZER 1
#endif
#endif

TEST(KeepMetadata, RefusesWhatCannotBeAllocatedWithItsReason) {
#ifdef TOOLS_ADDRESS_SANITIZER
  GTEST_SKIP() << "an address-space limit does not hold under the address sanitizer";
#endif
  // The pixels, the field, a directory of one entry, then the extension
  // area and the footer, which with_extension adds and points to.
  constexpr std::uint32_t field_size = 64u << 20;
  const std::uint32_t field_at = static_cast<std::uint32_t>(small.size());
  const std::uint32_t directory_at = field_at + field_size;
  Bytes file = small;
  file.insert(file.end(), field_size, 0x33);
  file.insert(file.end(), {1, 0, 7, 0});
  for (int b = 0; b < 4; ++b) file.push_back(static_cast<std::uint8_t>(field_at >> (8 * b)));
  for (int b = 0; b < 4; ++b) file.push_back(static_cast<std::uint8_t>(field_size >> (8 * b)));
  file = with_extension(file, 0);
  for (int b = 0; b < 4; ++b) file[file.size() - 22 + b] = static_cast<std::uint8_t>(directory_at >> (8 * b));
  const std::string in = targa_test::write_file("keep_unallocated.tga", file);
  ASSERT_EQ(trailer_of(in).entries.size(), 1u);
  const std::string dir = targa_test::fresh_folder("keep_unallocated");
  tgacheck_test::RunWith limited;
  limited.address_space_kib = 60 << 10;
  limited.kill_after_seconds = 120;
  const tgacheck_test::Run run = run_tgaconvert({in, dir + "/out.tga"}, limited);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("out of memory"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// The writer writes no scan-line table: one in the input is named in a
// note when it is dropped, and not when --strip drops everything.
TEST(KeepMetadata, NamesTheScanLineTableItDrops) {
  // Two rows of 4 bytes, the table's, inside the pixel data.
  const Bytes file = with_bytes(with_extension(small, 0), extension_at + 490, {18, 0, 0, 0});
  const std::string in = targa_test::write_file("keep_scan_lines.tga", file);
  ASSERT_TRUE(trailer_of(in).metadata.has_scan_line_table);
  const std::string out = targa_test::scratch_dir() + "/keep_scan_lines_out.tga";
  const tgacheck_test::Run kept = run_tgaconvert({in, out});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.err, "tgaconvert: " + in + ": its scan-line table is not written again: the writer writes none, "
                      "and readers do not need one\n");
  EXPECT_FALSE(trailer_of(out).metadata.has_scan_line_table);
  const tgacheck_test::Run stripped = run_tgaconvert({"-y", "--strip", in, out});
  ASSERT_EQ(stripped.status, 0) << stripped.err;
  EXPECT_EQ(stripped.err, "");
}

// --software names other software: the kept version is not its version.
TEST(KeepMetadata, SoftwareGivenDropsTheKeptVersion) {
  const std::string in = write_full_file("keep_software_in.tga");
  const std::string out = targa_test::scratch_dir() + "/keep_software_out.tga";
  ASSERT_EQ(run_tgaconvert({"--keep-metadata", "--software", "other", in, out}).status, 0);
  const Trailer t = trailer_of(out);
  EXPECT_STREQ(t.metadata.software_id, "other");
  EXPECT_EQ(t.metadata.software_version, 0);
  EXPECT_STREQ(t.metadata.author, "Ada Lovelace");
}

// The stamp goes through the same conversion as the image: --kind grey
// makes both grey, so the writer takes the stamp.
TEST(KeepMetadata, ConvertsTheStampWithTheImage) {
  const std::string in = write_full_file("keep_kind_in.tga");
  const std::string out = targa_test::scratch_dir() + "/keep_kind_out.tga";
  const tgacheck_test::Run run = run_tgaconvert({"--keep-metadata", "--kind", "grey", in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  const Trailer t = trailer_of(out);
  EXPECT_EQ(t.file[16], 8);
  ASSERT_TRUE(t.metadata.has_postage_stamp);
  // Luma of (1, 2, 3) and (5, 6, 7), as RGBA.
  EXPECT_EQ(stamp_of(out), (Bytes{2, 2, 2, 255, 6, 6, 6, 255}));
}

// The stamp is the picture small: flipped as the picture is.
TEST(KeepMetadata, FlipsTheStampWithTheImage) {
  const std::string in = write_full_file("keep_flip_in.tga");
  const std::string out = targa_test::scratch_dir() + "/keep_flip_out.tga";
  const tgacheck_test::Run run = run_tgaconvert({"--flip-horizontal", "--flip-vertical", in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(stamp_of(out), (Bytes{5, 6, 7, 8, 1, 2, 3, 4}));
}

// A Targa input of attribute type 4 stays premultiplied, and one of type
// 3 straight.
TEST(Premultiplied, IsKeptInTheTargaFileWritten) {
  for (const bool premultiplied : {true, false}) {
    const std::string in = write_full_file(premultiplied ? "premultiplied_in.tga" : "straight_in.tga", premultiplied);
    const std::string out = in + ".out.tga";
    ASSERT_EQ(run_tgaconvert({in, out}).status, 0);
    const Trailer t = trailer_of(out);
    EXPECT_EQ(t.info.attribute_type, premultiplied ? 4 : 3);
    EXPECT_EQ(t.info.alpha, premultiplied ? TARGA_ALPHA_PREMULTIPLIED : TARGA_ALPHA_STRAIGHT);
  }
}

// Usage errors: exit 2, the message first on standard error, no output.
struct UsageCase {
  const char* name;
  bool tgacheck;
  std::vector<std::string> arguments;  // IN is a readable Targa file, OUT a file that must not appear
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const UsageCase& c) { return out << c.name; }

const UsageCase usage_cases[] = {
    {"check_alpha_unknown", true, {"--alpha", "opaque", "IN"}, "--alpha takes file, stored or zero-is-opaque"},
    {"check_alpha_missing", true, {"IN", "--alpha"}, "--alpha takes file, stored or zero-is-opaque"},
    {"convert_alpha_unknown", false, {"--alpha=Stored", "IN", "OUT"}, "--alpha takes file, stored or zero-is-opaque"},
    {"author_41", false, {"--author", std::string(41, 'a'), "IN", "OUT"},
     "--author takes at most 40 bytes; this one has 41"},
    {"comment_81", false, {"--comment", std::string(81, 'c'), "IN", "OUT"},
     "--comment takes at most 80 bytes; this one has 81"},
    {"software_41", false, {"--software=" + std::string(41, 's'), "IN", "OUT"},
     "--software takes at most 40 bytes; this one has 41"},
    {"fifth_comment", false, {"--comment", "1", "--comment", "2", "--comment", "3", "--comment", "4", "--comment", "5",
                              "IN", "OUT"},
     "--comment is given more than four times"},
    {"comment_of_two_lines", false, {"--comment", "a\nb", "IN", "OUT"}, "--comment takes one line"},
    {"author_for_png", false, {"--author", "x", "IN", "out.png"}, "--author is for Targa output only"},
    {"keep_for_png", false, {"--keep-metadata", "--to", "png", "IN", "OUT"}, "--keep-metadata is for Targa output only"},
};

class TrailerUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(TrailerUsage, ExitsWithTwoAndNamesTheLimit) {
  const UsageCase& c = GetParam();
  const std::string dir = targa_test::scratch_dir() + "/trailer_usage_" + c.name;
  std::filesystem::create_directories(dir);
  const std::string in = targa_test::write_file(std::string("trailer_usage_") + c.name + ".tga", small);
  std::vector<std::string> arguments;
  for (const std::string& a : c.arguments) {
    arguments.push_back(a == "IN" ? in : a == "OUT" ? dir + "/out.tga" : a == "out.png" ? dir + "/out.png" : a);
  }
  const tgacheck_test::Run run = c.tgacheck ? run_tgacheck(arguments) : run_tgaconvert(arguments);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind(std::string(c.tgacheck ? "tgacheck: " : "tgaconvert: ") + c.message, 0), 0u) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

INSTANTIATE_TEST_SUITE_P(Arguments, TrailerUsage, testing::ValuesIn(usage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The longest texts fit: 40, 80 and 40 bytes are written whole.
TEST(TrailerUsage, TextsOfTheirFieldsLengthAreWrittenWhole) {
  const std::string in = targa_test::write_file("trailer_longest.tga", small);
  const std::string out = targa_test::scratch_dir() + "/trailer_longest_out.tga";
  const tgacheck_test::Run run = run_tgaconvert(
      {"--author", std::string(40, 'a'), "--comment", std::string(80, 'c'), "--software", std::string(40, 's'), in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  const Trailer t = trailer_of(out);
  EXPECT_EQ(std::string(t.metadata.author), std::string(40, 'a'));
  EXPECT_EQ(std::string(t.metadata.comments[0]), std::string(80, 'c'));
  EXPECT_EQ(std::string(t.metadata.software_id), std::string(40, 's'));
}

}  // namespace
