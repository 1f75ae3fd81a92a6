// Targa fixtures for the loader's tests: header bytes, colour maps and a
// private scratch folder to write them into.
#include "targa_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace targa_test {

namespace {

// Low byte first, whatever the host's own byte order: 300 goes out as 0x2C, 0x01.
void put_uint16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

struct ScratchDir {
  std::string path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "targa-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so `pattern` must be writable and is copied to
    // `path` only after the call. If this throws, the destructor does not run.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    path = pattern;
  }
  ~ScratchDir() {
    // The overload that takes an error code does not report a failed removal by throwing, which
    // inside a destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

Header Header::colour_mapped(std::uint8_t image_type, std::uint16_t width, std::uint16_t height) {
  Header header;
  header.colour_map_type = 1;
  header.image_type = image_type;
  header.colour_map_length = 256;
  header.colour_map_bits = 24;
  header.width = width;
  header.height = height;
  header.bits_per_pixel = 8;
  return header;
}

Bytes header_bytes(const Header& header) {
  // Fields are appended one by one because the struct has padding that the file must not: 3 + 2 +
  // 2 + 1 + 4 * 2 + 1 + 1 = 18 bytes.
  Bytes out = {header.id_length, header.colour_map_type, header.image_type};
  put_uint16(out, header.colour_map_start);
  put_uint16(out, header.colour_map_length);
  out.push_back(header.colour_map_bits);
  put_uint16(out, header.x_origin);
  put_uint16(out, header.y_origin);
  put_uint16(out, header.width);
  put_uint16(out, header.height);
  out.push_back(header.bits_per_pixel);
  out.push_back(header.descriptor);
  return out;
}

Bytes targa(const Header& header, std::initializer_list<Bytes> parts) {
  // The parts are not checked against the header, so a test can pair a header with too little
  // data.
  Bytes out = header_bytes(header);
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes test_colour_map() {
  Bytes map;
  for (int i = 0; i < 256; ++i) {
    map.push_back(static_cast<std::uint8_t>(i));        // blue
    map.push_back(static_cast<std::uint8_t>(255 - i));  // green
    map.push_back(static_cast<std::uint8_t>(i / 2));    // red
  }
  return map;
}

// Parentheses matter: braces would make a vector of two bytes, count and value.
Bytes repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

const std::string& scratch_dir() {
  // Made on the first call and removed by normal exit; a forked child that leaves through _exit
  // does not delete its parent's folder.
  static const ScratchDir dir;
  return dir.path;
}

std::string write_file(const std::string& name, const Bytes& bytes) {
  const std::string path = scratch_dir() + "/" + name;
  // Reusing a name replaces the earlier file's contents.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string fresh_folder(const std::string& name) {
  const std::string folder = scratch_dir() + "/" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace targa_test
