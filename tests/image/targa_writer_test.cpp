// Tests of write_targa: what it writes reads back through TargaImage as the
// same pixels in every form and at odd sizes; its run-length packets end at
// every row end and are the ones a good encoder picks; bad arguments and
// failed writes are reported and leave no file, or the old file, behind.
// A replaced file keeps its mode, symbolic links are written through, long
// names work and a killed writer's leftover is recognisable. The committed
// textures are walked too, packet by packet.
#include <targa/writer.h>

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "targa_bytes.h"
#include <targa/image.h>
#include "packet_list.h"

using targa::TargaImage;
using targa::TargaResult;
using targa::TargaWriteResult;
using targa::TargaWriteOptions;
using targa::TargaPixels;
using targa::write_targa;
using targa::targa_write_result_name;

namespace {

namespace fs = std::filesystem;
using targa_test::Bytes;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own for each test, so that leftover files can be counted.
std::string fresh_folder(const std::string& name) {
  const std::string folder = targa_test::scratch_dir() + "/" + name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Form {
  const char* name;
  bool run_length;
  int bits_per_pixel;
};

const Form forms[] = {
    {"type_2_24_bit", false, 24},
    {"type_2_32_bit", false, 32},
    {"type_10_24_bit", true, 24},
    {"type_10_32_bit", true, 32},
};

struct Size {
  int width;
  int height;
};

// 1 x 1, a single column, a single row, one pixel past a full packet in
// each row, rows longer than two packets, and an odd rectangle.
const Size sizes[] = {{1, 1}, {1, 9}, {9, 1}, {129, 3}, {300, 2}, {37, 23}};

std::string size_name(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// Failure messages name the case rather than dump its bytes.
void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }
void PrintTo(const Size& size, std::ostream* out) { *out << size_name(size); }

const std::string longest_image_id(255, 'i');
const std::string image_ids[] = {"", "written by the round trip", longest_image_id};

class RoundTrip : public testing::TestWithParam<std::tuple<Form, Size, std::string>> {};

TEST_P(RoundTrip, TargaImageReadsBackTheSamePixels) {
  const auto& [form, size, image_id] = GetParam();
  const int bytes_per_pixel = form.bits_per_pixel / 8;
  const Bytes pixels = targa_test::runs_picture(size.width, size.height, bytes_per_pixel, 7);
  const std::string path = targa_test::scratch_dir() + "/round_trip.tga";
  TargaWriteOptions options;
  options.run_length = form.run_length;
  options.image_id = image_id;
  std::string message;
  ASSERT_EQ(write_targa(path, {size.width, size.height, form.bits_per_pixel, pixels.data()}, options, &message),
            TargaWriteResult::ok)
      << message;

  // The header says what the file holds; the loader ignores some of these
  // fields, so they are read here.
  const Bytes file = read_file(path);
  ASSERT_GE(file.size(), 18 + image_id.size());
  EXPECT_EQ(file[0], image_id.size());
  EXPECT_EQ(file[1], 0);  // no colour map
  EXPECT_EQ(file[2], form.run_length ? 10 : 2);
  EXPECT_EQ(file[17], form.bits_per_pixel == 32 ? 8 : 0);  // alpha bits, bottom-left origin
  EXPECT_EQ(std::string(file.begin() + 18, file.begin() + 18 + static_cast<std::ptrdiff_t>(image_id.size())),
            image_id);
  if (!form.run_length) {
    EXPECT_EQ(file.size(), 18 + image_id.size() + pixels.size());
  }

  TargaImage image;
  ASSERT_EQ(image.load(path.c_str()), static_cast<int>(TargaResult::ok));
  ASSERT_EQ(image.width(), size.width);
  ASSERT_EQ(image.height(), size.height);
  ASSERT_EQ(image.bits_per_pixel(), form.bits_per_pixel);
  EXPECT_EQ(Bytes(image.pixels(), image.pixels() + pixels.size()), pixels);
}

INSTANTIATE_TEST_SUITE_P(FormsAndSizes, RoundTrip,
                         testing::Combine(testing::ValuesIn(forms), testing::ValuesIn(sizes),
                                          testing::ValuesIn(image_ids)),
                         [](const auto& info) {
                           const std::string& id = std::get<2>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  size_name(std::get<1>(info.param)) + "_id_" + std::to_string(id.size());
                         });

// Checks the packets of a run-length file: each one lies within one row,
// and they are the ones a good encoder picks. A run packet holds 2 or more
// equal pixels; a raw packet holds no two equal neighbours and does not stop
// just before a pixel equal to its last; and two packets of a row are split
// where they could have been one only because the first holds 128 pixels.
void expect_good_packets(const Bytes& file) {
  const targa_test::PacketWalk walk = targa_test::walk_packets(file);
  ASSERT_EQ(walk.error, "");
  const std::size_t width = static_cast<std::size_t>(walk.width);
  const std::size_t bpp = static_cast<std::size_t>(walk.bytes_per_pixel);
  auto same = [&](std::size_t a, std::size_t b) { return std::memcmp(&file[a], &file[b], bpp) == 0; };
  int crossings = 0, short_runs = 0, missed_runs = 0, needless_splits = 0;
  for (std::size_t i = 0; i < walk.packets.size(); ++i) {
    const targa_test::Packet& p = walk.packets[i];
    const std::size_t last_pixel = p.first_pixel + p.pixels - 1;
    if (p.first_pixel / width != last_pixel / width) ++crossings;
    if (p.run && p.pixels < 2) ++short_runs;
    if (!p.run) {
      for (std::size_t k = 1; k < p.pixels; ++k) missed_runs += same(p.data_offset + (k - 1) * bpp, p.data_offset + k * bpp);
    }
    const bool row_goes_on = i + 1 < walk.packets.size() && (last_pixel + 1) % width != 0;
    if (!row_goes_on) continue;
    const targa_test::Packet& next = walk.packets[i + 1];
    const std::size_t last_bytes = p.data_offset + (p.run ? 0 : (p.pixels - 1) * bpp);
    const bool continues = same(last_bytes, next.data_offset);
    if (!p.run && continues) ++missed_runs;  // the last raw pixel and the next one make a run
    const bool could_merge = (p.run && next.run && continues) || (!p.run && !next.run);
    if (could_merge && p.pixels < 128) ++needless_splits;
  }
  EXPECT_EQ(crossings, 0) << "packets that reach across a row end";
  EXPECT_EQ(short_runs, 0) << "run packets of one pixel";
  EXPECT_EQ(missed_runs, 0) << "equal neighbours left in raw packets";
  EXPECT_EQ(needless_splits, 0) << "packets split below 128 pixels";
}

class RunLengthPackets : public testing::TestWithParam<std::tuple<Form, Size>> {};

TEST_P(RunLengthPackets, EndAtEveryRowEndAndAreTheOnesAGoodEncoderPicks) {
  const auto& [form, size] = GetParam();
  const std::string path = targa_test::scratch_dir() + "/packets.tga";
  TargaWriteOptions options;
  options.run_length = true;
  options.image_id = "an ID the walk must step over";
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const Bytes pixels = targa_test::runs_picture(size.width, size.height, form.bits_per_pixel / 8, seed);
    ASSERT_EQ(write_targa(path, {size.width, size.height, form.bits_per_pixel, pixels.data()}, options),
              TargaWriteResult::ok);
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_good_packets(read_file(path));
  }
}

const Form run_length_forms[] = {forms[2], forms[3]};
INSTANTIATE_TEST_SUITE_P(FormsAndSizes, RunLengthPackets,
                         testing::Combine(testing::ValuesIn(run_length_forms), testing::ValuesIn(sizes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  size_name(std::get<1>(info.param));
                         });

// One colour over a whole row longer than two packets: full runs of 128
// and the rest, and a new run at the start of each row.
TEST(RunLengthRows, OneColourFillsEachRowWithFullRunsAndTheRest) {
  const Bytes pixels(300 * 2 * 3, 0x5A);
  const std::string path = targa_test::scratch_dir() + "/one_colour.tga";
  TargaWriteOptions options;
  options.run_length = true;
  ASSERT_EQ(write_targa(path, {300, 2, 24, pixels.data()}, options), TargaWriteResult::ok);
  const targa_test::PacketWalk walk = targa_test::walk_packets(read_file(path));
  ASSERT_EQ(walk.error, "");
  std::vector<std::size_t> lengths;
  for (const auto& packet : walk.packets) {
    EXPECT_TRUE(packet.run);
    lengths.push_back(packet.pixels);
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{128, 128, 44, 128, 128, 44}));
}

// The textures the demo ships were painted by the writer: none of their
// packets may reach across a row end, or strict readers refuse them.
class CommittedTexture : public testing::TestWithParam<const char*> {};

TEST_P(CommittedTexture, NoPacketCrossesARowEnd) {
  const Bytes file = read_file(std::string(TARGA_DATA_DIR) + "/" + GetParam());
  ASSERT_FALSE(file.empty()) << "cannot read " << GetParam();
  const targa_test::PacketWalk walk = targa_test::walk_packets(file);
  ASSERT_EQ(walk.error, "");
  ASSERT_GT(walk.width, 1);
  int crossings = 0;
  for (const auto& p : walk.packets) {
    crossings += p.first_pixel / static_cast<std::size_t>(walk.width) !=
                 (p.first_pixel + p.pixels - 1) / static_cast<std::size_t>(walk.width);
  }
  EXPECT_EQ(crossings, 0);
}

INSTANTIATE_TEST_SUITE_P(RunLengthTextures, CommittedTexture, testing::Values("bark.tga", "floor.tga"),
                         [](const auto& info) {
                           const std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

struct BadCall {
  const char* name;
  std::function<void(TargaPixels&, TargaWriteOptions&, std::string& path)> change;
};

const std::uint8_t some_pixels[4 * 4] = {};

const BadCall bad_calls[] = {
    {"width_0", [](TargaPixels& p, TargaWriteOptions&, std::string&) { p.width = 0; }},
    {"height_negative", [](TargaPixels& p, TargaWriteOptions&, std::string&) { p.height = -2; }},
    {"width_65536", [](TargaPixels& p, TargaWriteOptions&, std::string&) { p.width = 65536; }},
    {"height_65536", [](TargaPixels& p, TargaWriteOptions&, std::string&) { p.height = 65536; }},
    {"depth_16", [](TargaPixels& p, TargaWriteOptions&, std::string&) { p.bits_per_pixel = 16; }},
    {"depth_8", [](TargaPixels& p, TargaWriteOptions&, std::string&) { p.bits_per_pixel = 8; }},
    {"no_pixels", [](TargaPixels& p, TargaWriteOptions&, std::string&) { p.pixels = nullptr; }},
    {"image_id_256_bytes", [](TargaPixels&, TargaWriteOptions& o, std::string&) { o.image_id.assign(256, 'i'); }},
    {"empty_path", [](TargaPixels&, TargaWriteOptions&, std::string& path) { path.clear(); }},
};

void PrintTo(const BadCall& call, std::ostream* out) { *out << call.name; }

class BadArguments : public testing::TestWithParam<BadCall> {};

TEST_P(BadArguments, AreRefusedAndWriteNothing) {
  const std::string folder = fresh_folder(std::string("bad_") + GetParam().name);
  std::string path = folder + "/refused.tga";
  TargaPixels pixels{2, 2, 32, some_pixels};
  TargaWriteOptions options;
  GetParam().change(pixels, options, path);
  std::string message;
  EXPECT_EQ(write_targa(path, pixels, options, &message), TargaWriteResult::bad_arguments);
  EXPECT_NE(message, "");
  EXPECT_TRUE(folder_entries(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(Calls, BadArguments, testing::ValuesIn(bad_calls),
                         [](const auto& info) { return std::string(info.param.name); });

// The largest width the header holds is written as such.
TEST(TargaWriterLimits, WidthOf65535FillsTheWidthField) {
  const Bytes pixels(65535 * 3, 1);
  const std::string path = targa_test::scratch_dir() + "/widest.tga";
  ASSERT_EQ(write_targa(path, {65535, 1, 24, pixels.data()}), TargaWriteResult::ok);
  const Bytes file = read_file(path);
  ASSERT_EQ(file.size(), 18 + pixels.size());
  EXPECT_EQ(file[12], 0xFF);
  EXPECT_EQ(file[13], 0xFF);
}

// Lowers the largest file this process may write, so that a write fails as
// on a full disk (with EFBIG rather than ENOSPC), and puts it back after.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);  // else the kernel ends the process
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

struct FailedWrite {
  const char* name;
  TargaWriteResult result;
  std::string reason;  // the system's words for the errno behind it
  // Makes the target unwritable; returns what must be found at the
  // target afterwards ("" for nothing at all).
  std::function<std::string(const std::string& folder, std::string& path)> arrange;
  bool limit_file_size;
};

const FailedWrite failed_writes[] = {
    {"missing_folder", TargaWriteResult::cannot_create, std::strerror(ENOENT),
     [](const std::string& folder, std::string& path) {
       path = folder + "/no_such_folder/out.tga";
       return std::string();
     },
     false},
    {"target_is_a_folder", TargaWriteResult::write_failed, std::strerror(EISDIR),
     [](const std::string&, std::string& path) {
       fs::create_directory(path);
       return std::string("folder");
     },
     false},
    {"file_size_limit_over_an_old_file", TargaWriteResult::write_failed, std::strerror(EFBIG),
     [](const std::string&, std::string& path) {
       std::ofstream(path, std::ios::binary) << "the old file";
       return std::string("the old file");
     },
     true},
};

void PrintTo(const FailedWrite& write, std::ostream* out) { *out << write.name; }

class FailedWrites : public testing::TestWithParam<FailedWrite> {};

TEST_P(FailedWrites, AreReportedAndLeaveNoHalfFile) {
  const FailedWrite& write = GetParam();
  const std::string folder = fresh_folder(std::string("failed_") + write.name);
  std::string path = folder + "/out.tga";
  const std::string left_at_target = write.arrange(folder, path);
  const auto entries_before = folder_entries(folder);

  // 100 x 100 32-bit pixels make 40,018 bytes, past the 4 KiB limit and
  // over several buffer flushes.
  const Bytes pixels = targa_test::runs_picture(100, 100, 4, 3);
  std::string message;
  TargaWriteResult result;
  {
    std::unique_ptr<FileSizeLimit> limit;
    if (write.limit_file_size) limit = std::make_unique<FileSizeLimit>(4096);
    result = write_targa(path, {100, 100, 32, pixels.data()}, {}, &message);
  }
  EXPECT_EQ(result, write.result) << targa_write_result_name(result) << ": " << message;
  EXPECT_NE(message.find(write.reason), std::string::npos) << message;
  EXPECT_EQ(folder_entries(folder), entries_before) << "a temporary file was left behind";
  if (left_at_target.empty()) {
    EXPECT_FALSE(fs::exists(path));
  } else if (left_at_target == "folder") {
    EXPECT_TRUE(fs::is_directory(path));
  } else {
    const Bytes old = read_file(path);
    EXPECT_EQ(std::string(old.begin(), old.end()), left_at_target);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FailedWrites, testing::ValuesIn(failed_writes),
                         [](const auto& info) { return std::string(info.param.name); });

// A successful write replaces a file already under the name, and leaves
// nothing else in the folder.
TEST(TargaWriterFiles, ReplaceAnOldFileWhole) {
  const std::string folder = fresh_folder("replace");
  const std::string path = folder + "/out.tga";
  std::ofstream(path, std::ios::binary) << std::string(100000, 'x');
  const std::uint8_t pixel[3] = {10, 20, 30};
  ASSERT_EQ(write_targa(path, {1, 1, 24, pixel}), TargaWriteResult::ok);
  EXPECT_EQ(read_file(path).size(), 18u + 3u);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"out.tga"});
}

// What a write of the 3 x 2 picture below puts into a new file.
const std::uint8_t small_picture[3 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
const TargaPixels small_image{3, 2, 24, small_picture};

const Bytes& small_file() {
  static const Bytes bytes = [] {
    const std::string path = fresh_folder("small_reference") + "/reference.tga";
    if (write_targa(path, small_image) != TargaWriteResult::ok) return Bytes();
    return read_file(path);
  }();
  return bytes;
}

mode_t mode_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Sets the process's umask and puts the old one back after.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t saved_;
};

// Under a umask of 027 a new file is 0640, as a plain open makes it, and a
// replaced file keeps its mode whatever the umask: with none kept it would
// be 0640 too, and a temporary file made private and left so would be 0600,
// so the rows hold modes that tell these apart.
struct ModeCase {
  const char* name;
  mode_t old_mode;  // 0 for no old file
  mode_t expected;
};

const ModeCase mode_cases[] = {
    {"new_file", 0, 0640},
    {"replaced_0600", 0600, 0600},
    {"replaced_0644", 0644, 0644},
    {"replaced_0444", 0444, 0444},
    {"replaced_0755", 0755, 0755},
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class FileModes : public testing::TestWithParam<ModeCase> {};

TEST_P(FileModes, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
  const ModeCase& c = GetParam();
  ASSERT_FALSE(small_file().empty());
  const std::string folder = fresh_folder(std::string("mode_") + c.name);
  const std::string path = folder + "/out.tga";
  if (c.old_mode != 0) {
    std::ofstream(path, std::ios::binary) << "the old file";
    ASSERT_EQ(::chmod(path.c_str(), c.old_mode), 0);
  }
  const Umask umask(027);
  std::string message;
  ASSERT_EQ(write_targa(path, small_image, {}, &message), TargaWriteResult::ok) << message;
  EXPECT_EQ(octal(mode_of(path)), octal(c.expected));
  EXPECT_EQ(read_file(path), small_file());
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"out.tga"});
}

INSTANTIATE_TEST_SUITE_P(Modes, FileModes, testing::ValuesIn(mode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Symbolic links at the target, made in the case's folder. The file they
// lead to is files/real.tga, of mode 0640, which the write replaces.
struct Link {
  const char* at;    // relative to the case's folder
  std::string text;  // what the link says; "@" stands for the case's folder
};

struct LinkCase {
  const char* name;
  const char* path;  // the path written, relative to the case's folder
  std::vector<Link> links;
};

const LinkCase link_cases[] = {
    {"beside_its_file", "files/out.tga", {{"files/out.tga", "real.tga"}}},
    {"relative_into_another_folder", "links/out.tga", {{"links/out.tga", "../files/real.tga"}}},
    {"absolute", "links/out.tga", {{"links/out.tga", "@/files/real.tga"}}},
    // The second link is read from the folder that holds it, not from the
    // first link's folder, where it would lead nowhere.
    {"chain_of_two",
     "out.tga",
     {{"out.tga", "links/middle.tga"}, {"links/middle.tga", "../files/real.tga"}}},
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

std::string link_text(const std::string& folder, const std::string& text) {
  return text[0] == '@' ? folder + text.substr(1) : text;
}

class SymbolicLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(SymbolicLinks, AreWrittenThroughToTheFileTheyLeadTo) {
  const LinkCase& c = GetParam();
  ASSERT_FALSE(small_file().empty());
  const std::string folder = fresh_folder(std::string("link_") + c.name);
  fs::create_directories(folder + "/files");
  fs::create_directories(folder + "/links");
  const std::string real = folder + "/files/real.tga";
  std::ofstream(real, std::ios::binary) << "the old file";
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  for (const Link& link : c.links) fs::create_symlink(link_text(folder, link.text), folder + "/" + link.at);
  const auto entries = [&] {
    return std::vector<std::vector<std::string>>{folder_entries(folder), folder_entries(folder + "/files"),
                                                 folder_entries(folder + "/links")};
  };
  const auto entries_before = entries();

  std::string message;
  ASSERT_EQ(write_targa(folder + "/" + c.path, small_image, {}, &message), TargaWriteResult::ok) << message;
  for (const Link& link : c.links) {
    const std::string at = folder + "/" + link.at;
    ASSERT_TRUE(fs::is_symlink(at)) << link.at << " was replaced by a file";
    EXPECT_EQ(fs::read_symlink(at).string(), link_text(folder, link.text));
  }
  EXPECT_EQ(read_file(real), small_file());
  EXPECT_EQ(octal(mode_of(real)), "0640");
  EXPECT_EQ(entries(), entries_before) << "a file was added or left behind";
}

INSTANTIATE_TEST_SUITE_P(Links, SymbolicLinks, testing::ValuesIn(link_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Links that lead to no file are refused before anything is made: written
// through, a planted link would have the writer create a file wherever it
// points. Nothing changes, the links stay, and the message says what is
// wrong with them.
struct RefusedLinkCase {
  const char* name;
  std::vector<Link> links;  // the first is at out.tga, the path written
  const char* created;      // a file that must not appear, or null
  std::string reason;
};

const RefusedLinkCase refused_link_cases[] = {
    {"to_a_missing_file", {{"out.tga", "missing.tga"}}, "missing.tga", "is a symbolic link to a missing file"},
    {"to_a_missing_folder", {{"out.tga", "nowhere/missing.tga"}}, nullptr, "is a symbolic link to a missing file"},
    {"through_a_link_to_a_missing_file",
     {{"out.tga", "middle.tga"}, {"middle.tga", "missing.tga"}},
     "missing.tga",
     "is a symbolic link to a missing file"},
    {"in_a_loop", {{"out.tga", "other.tga"}, {"other.tga", "out.tga"}}, nullptr, std::strerror(ELOOP)},
};

void PrintTo(const RefusedLinkCase& c, std::ostream* out) { *out << c.name; }

class RefusedLinks : public testing::TestWithParam<RefusedLinkCase> {};

TEST_P(RefusedLinks, AreReportedAsCannotCreateAndLeftAsTheyWere) {
  const RefusedLinkCase& c = GetParam();
  const std::string folder = fresh_folder(std::string("refused_link_") + c.name);
  for (const Link& link : c.links) fs::create_symlink(link.text, folder + "/" + link.at);
  const auto entries_before = folder_entries(folder);

  std::string message;
  const TargaWriteResult result = write_targa(folder + "/out.tga", small_image, {}, &message);
  EXPECT_EQ(result, TargaWriteResult::cannot_create) << targa_write_result_name(result) << ": " << message;
  EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  EXPECT_NE(message.find(folder + "/out.tga"), std::string::npos) << message;
  EXPECT_EQ(folder_entries(folder), entries_before);
  for (const Link& link : c.links) EXPECT_TRUE(fs::is_symlink(folder + "/" + link.at)) << link.at;
  if (c.created != nullptr) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/" + c.created))) << c.created << " was created";
  }
}

INSTANTIATE_TEST_SUITE_P(Links, RefusedLinks, testing::ValuesIn(refused_link_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A name as long as the file system allows is written like any other, over
// an old file too: the temporary name does not grow with it. One byte
// more is refused, as a plain open refuses it, and before anything is made.
struct LongNameCase {
  std::size_t length;
  bool old_file;
  TargaWriteResult result;
};

const LongNameCase long_names[] = {
    {250, false, TargaWriteResult::ok},
    {255, true, TargaWriteResult::ok},
    {256, false, TargaWriteResult::cannot_create},
};

void PrintTo(const LongNameCase& c, std::ostream* out) { *out << c.length; }

class LongNames : public testing::TestWithParam<LongNameCase> {};

TEST_P(LongNames, AreWrittenWhereAPlainOpenWorks) {
  const LongNameCase& c = GetParam();
  ASSERT_FALSE(small_file().empty());
  const std::string folder = fresh_folder("long_name_" + std::to_string(c.length));
  const std::string name = std::string(c.length - 4, 'n') + ".tga";
  const std::string path = folder + "/" + name;
  const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (name_max != 255) GTEST_SKIP() << "names here may be " << name_max << " bytes long, not 255";
  if (c.old_file) std::ofstream(path, std::ios::binary) << "the old file";

  std::string message;
  const TargaWriteResult result = write_targa(path, small_image, {}, &message);
  EXPECT_EQ(result, c.result) << targa_write_result_name(result) << ": " << message;
  if (c.result == TargaWriteResult::ok) {
    EXPECT_EQ(read_file(path), small_file());
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{name});
  } else {
    EXPECT_NE(message.find(std::strerror(ENAMETOOLONG)), std::string::npos) << message;
    EXPECT_TRUE(folder_entries(folder).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongNames, testing::ValuesIn(long_names),
                         [](const auto& info) { return "bytes_" + std::to_string(info.param.length); });

// A writer killed before it renames leaves its temporary file behind, and
// nothing under the target's name. The leftover must be found by the
// pattern writer.h gives for cleaning up and carry the writer's process id.
// The kernel kills the child when a write passes its file size limit.
TEST(KilledWriter, LeavesATemporaryFileOfTheDocumentedPattern) {
  const std::string folder = fresh_folder("killed_writer");
  const std::string path = folder + "/out.tga";
  const Bytes pixels = targa_test::runs_picture(100, 100, 4, 5);  // 40,018 bytes
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(SIGXFSZ, SIG_DFL);
    write_targa(path, {100, 100, 32, pixels.data()});
    ::_exit(0);  // not reached when the limit kills the writer
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not killed, status " << status;

  const std::vector<std::string> left = folder_entries(folder);
  ASSERT_EQ(left.size(), 1u) << "expected one leftover";
  const std::string& name = left[0];
  EXPECT_EQ(::fnmatch(".targa-write-*.tmp", name.c_str(), 0), 0) << name;
  EXPECT_EQ(name.rfind(".targa-write-" + std::to_string(child) + "-", 0), 0u) << name;
  EXPECT_EQ(fs::file_size(folder + "/" + name), 4096u);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
