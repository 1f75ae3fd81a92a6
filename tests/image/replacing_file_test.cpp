// Tests of ReplacingFile's temporary file: where it is made, how it is
// named, with what mode, and that a file or link already under the name it
// is about to use is left alone. The writes go through write_targa, which
// this binary takes from the same copy of the library as ReplacingFile, so
// that both advance one counter and the next temporary name is known.
#include "bytes/replacing_file.h"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <targa/writer.h>

#include "targa_bytes.h"

namespace {

namespace fs = std::filesystem;
using targa::detail::ReplacingFile;
using targa_test::Bytes;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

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

mode_t mode_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// The counter in a temporary file's name, or -1 when the name is not
// ".targa-write-PID-N.tmp" with this process's id.
long serial_of(const std::string& temporary_path) {
  const std::string name = fs::path(temporary_path).filename().string();
  const std::string prefix = ".targa-write-" + std::to_string(::getpid()) + "-";
  const std::string suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return -1;
  }
  const std::string serial = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (serial.size() > 9 || serial.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stol(serial);
}

std::string temporary_name(long serial) {
  return ".targa-write-" + std::to_string(::getpid()) + "-" + std::to_string(serial) + ".tmp";
}

const std::uint8_t pixels[2 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const targa::TargaPixels image{2, 2, 24, pixels};

// What is found under the temporary name the next write would use. Opened
// without O_EXCL, a file there would be written over and renamed into
// place, so its name would be gone; a link would have the bytes written
// where it points, to a victim or to a file created there, and the link
// itself would become the target.
enum class Decoy { file, link_to_a_file, link_to_a_missing_file };

struct DecoyCase {
  const char* name;
  Decoy decoy;
};

const DecoyCase decoy_cases[] = {
    {"file", Decoy::file},
    {"link_to_a_file", Decoy::link_to_a_file},
    {"link_to_a_missing_file", Decoy::link_to_a_missing_file},
};

void PrintTo(const DecoyCase& c, std::ostream* out) { *out << c.name; }

class TakenTemporaryName : public testing::TestWithParam<DecoyCase> {};

TEST_P(TakenTemporaryName, IsNeitherReusedNorClobbered) {
  const DecoyCase& c = GetParam();
  const std::string folder = fresh_folder(std::string("decoy_") + c.name);
  const std::string path = folder + "/out.tga";
  const std::string reference = folder + "/reference.tga";
  ASSERT_EQ(targa::write_targa(reference, image), targa::TargaWriteResult::ok);
  std::ofstream(path, std::ios::binary) << "the old file";
  const std::string victim = folder + "/victim.tga";
  std::ofstream(victim, std::ios::binary) << "a file the decoy link leads to, longer than the image";

  long serial = -1;
  {
    const ReplacingFile probe(path);
    ASSERT_TRUE(probe.created()) << probe.failure();
    serial = serial_of(probe.temporary_path());
  }
  ASSERT_GE(serial, 0) << "the temporary name does not have the documented shape";
  const std::string decoy = folder + "/" + temporary_name(serial + 1);
  const std::string decoy_text = "a file that was here first, longer than the image";
  switch (c.decoy) {
    case Decoy::file: std::ofstream(decoy, std::ios::binary) << decoy_text; break;
    case Decoy::link_to_a_file: fs::create_symlink("victim.tga", decoy); break;
    case Decoy::link_to_a_missing_file: fs::create_symlink("created.tga", decoy); break;
  }
  const std::vector<std::string> entries_before = folder_entries(folder);

  std::string message;
  ASSERT_EQ(targa::write_targa(path, image, {}, &message), targa::TargaWriteResult::ok) << message;
  EXPECT_FALSE(fs::is_symlink(path)) << "the decoy link was renamed into place";
  EXPECT_EQ(read_file(path), read_file(reference));
  EXPECT_EQ(folder_entries(folder), entries_before);
  if (c.decoy == Decoy::file) {
    EXPECT_EQ(text_of(decoy), decoy_text);
  } else {
    EXPECT_TRUE(fs::is_symlink(decoy));
  }
  EXPECT_EQ(text_of(victim), "a file the decoy link leads to, longer than the image");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/created.tga")));
}

INSTANTIATE_TEST_SUITE_P(Decoys, TakenTemporaryName, testing::ValuesIn(decoy_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The temporary file while it is being written: in the folder of the file
// it replaces, under ".targa-write-PID-N.tmp" whatever the target's name,
// and readable by its owner only when it replaces a file (whose mode may
// be 0600), as a plain open makes it otherwise.
struct TemporaryCase {
  const char* name;
  const char* path;       // written, relative to the case's folder
  const char* link_text;  // a symbolic link at path, or null
  const char* target;     // the file replaced, relative to the case's folder
  bool old_file;          // whether a file of mode 0600 is at target
  mode_t temporary_mode;  // under a umask of 022
};

const std::string long_name = std::string(250, 'n');

const TemporaryCase temporary_cases[] = {
    {"new_file", "out.tga", nullptr, "out.tga", false, 0644},
    {"replacing_a_0600_file", "out.tga", nullptr, "out.tga", true, 0600},
    {"long_name", long_name.c_str(), nullptr, long_name.c_str(), false, 0644},
    {"link_into_another_folder", "links/out.tga", "../files/real.tga", "files/real.tga", true, 0600},
};

void PrintTo(const TemporaryCase& c, std::ostream* out) { *out << c.name; }

class TemporaryFile : public testing::TestWithParam<TemporaryCase> {};

TEST_P(TemporaryFile, IsBesideTheFileItReplacesUnderARecognisableName) {
  const TemporaryCase& c = GetParam();
  const std::string folder = fresh_folder(std::string("temporary_") + c.name);
  fs::create_directories(folder + "/files");
  fs::create_directories(folder + "/links");
  const std::string path = folder + "/" + c.path;
  const std::string target = folder + "/" + c.target;
  if (c.link_text != nullptr) fs::create_symlink(c.link_text, path);
  if (c.old_file) {
    std::ofstream(target, std::ios::binary) << "the old file";
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  }
  const mode_t saved_umask = ::umask(022);
  const ReplacingFile file(path);
  ::umask(saved_umask);
  ASSERT_TRUE(file.created()) << file.failure();

  // The link's text is kept as it is, "..", too, and may be joined to the
  // folder of the link: ".." after a folder that is itself a link is not
  // the folder that holds it, so it cannot be taken out by the text.
  EXPECT_EQ(fs::weakly_canonical(file.target()), fs::weakly_canonical(target));
  const fs::path temporary(file.temporary_path());
  EXPECT_EQ(fs::canonical(temporary.parent_path()), fs::canonical(fs::path(target).parent_path()));
  const std::string name = temporary.filename().string();
  EXPECT_GE(serial_of(name), 0) << name;
  EXPECT_EQ(::fnmatch(".targa-write-*.tmp", name.c_str(), 0), 0) << name;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temporary)));
  EXPECT_EQ(mode_of(temporary), c.temporary_mode);
}

INSTANTIATE_TEST_SUITE_P(Targets, TemporaryFile, testing::ValuesIn(temporary_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
