// Tests of a read that fails part way through a file, under the read-faults
// shim (read_faults_shim.cpp), which ctest preloads with READ_FAULT_SUFFIX
// and READ_FAULT_AFTER set: reads of a file whose name ends in the suffix
// fail with EIO once the first READ_FAULT_AFTER bytes have arrived. A file
// that fails so is refused as one that cannot be read, with the system's
// own words for the error, by the decoder (by its path or its descriptor,
// whole or a band at a time) and by TargaImage alike, rather than read as
// though it ended there. Without the shim these tests fail: a read that
// nothing makes fail would pass them unseen.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <targa/decoder.h>
#include <targa/image.h>

#include "decoding.h"
#include "targa_bytes.h"

namespace {

using targa_test::Bytes;
using targa_test::Header;

using Failures = unsigned long (*)();

// Each file is 1 MiB or more, so that the fault comes well after the first
// pieces that either reader takes.
struct FaultCase {
  const char* name;
  Bytes file;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

// 512 x 683 pixels of 24 bits, stored as they are.
Bytes raw_file() {
  Header h;
  h.width = 512;
  h.height = 683;
  Bytes pixels(std::size_t{512} * 683 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 4099);
  return targa_test::targa(h, {pixels});
}

// 1024 x 1024 pixels of 24 bits in packets of 128, every third one raw: a
// file of about 1 MiB for an image of 3 MiB, which TargaImage decodes as
// the file arrives.
Bytes run_length_file() {
  Header h;
  h.image_type = 10;
  h.width = 1024;
  h.height = 1024;
  Bytes packets;
  for (int packet = 0; packet < 1024 * 1024 / 128; ++packet) {
    if (packet % 3 == 0) {
      packets.push_back(0x7F);
      for (int i = 0; i < 128 * 3; ++i) packets.push_back(static_cast<std::uint8_t>(packet + i * 5));
    } else {
      packets.insert(packets.end(), {0xFF, static_cast<std::uint8_t>(packet), 40, 90});
    }
  }
  return targa_test::targa(h, {packets});
}

class ReadFault : public testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    failures_ = reinterpret_cast<Failures>(dlsym(RTLD_DEFAULT, "targa_read_faults_failures"));
    ASSERT_NE(failures_, nullptr) << "the read-faults shim is not preloaded (LD_PRELOAD): ctest runs this with it";
    const char* suffix = std::getenv("READ_FAULT_SUFFIX");
    const char* after = std::getenv("READ_FAULT_AFTER");
    ASSERT_TRUE(suffix != nullptr && *suffix != '\0') << "READ_FAULT_SUFFIX names the files that fail";
    ASSERT_TRUE(after != nullptr && std::strtoull(after, nullptr, 10) >= 1) << "READ_FAULT_AFTER is not set";
    ASSERT_LT(std::strtoull(after, nullptr, 10), GetParam().file.size() / 2) << "the fault must come early in the file";
    suffix_ = suffix;
  }

  Failures failures_ = nullptr;
  std::string suffix_;
};

TEST_P(ReadFault, IsRefusedAsUnreadable) {
  const FaultCase& c = GetParam();
  const std::string failing = targa_test::write_file(std::string(c.name) + suffix_, c.file);
  const std::string sound = targa_test::write_file(std::string(c.name) + ".sound.tga", c.file);
  const std::string error_text = std::strerror(EIO);

  // The same bytes under a name the shim leaves alone decode, so the fault
  // is what refuses the other file.
  const targa_test::Decoded sound_image = targa_test::decode_file(sound);
  ASSERT_TRUE(sound_image.ok()) << targa_test::describe(sound_image);
  targa::TargaImage loader;
  ASSERT_EQ(loader.load(sound.c_str()), static_cast<int>(targa::TargaResult::ok)) << loader.reason();

  // By path and by a descriptor of the test's, the whole picture and a band
  // of 16 rows at a time.
  for (const bool by_path : {true, false}) {
    for (const bool in_bands : {false, true}) {
      SCOPED_TRACE(std::string(by_path ? "by path" : "by descriptor") + (in_bands ? ", in bands" : ", whole"));
      const unsigned long failed_before = failures_();
      const int fd = by_path ? -1 : ::open(failing.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_TRUE(by_path || fd >= 0) << std::strerror(errno);
      targa_test::Decoded image;
      {
        targa::Decoder decoder;
        ASSERT_EQ(by_path ? decoder.set_file(failing.c_str()) : decoder.set_fd(fd), targa::Result::ok)
            << decoder.reason();
        image = in_bands ? targa_test::decode_in_bands(decoder, 16) : targa_test::decode(decoder);
      }
      if (fd >= 0) ::close(fd);
      EXPECT_EQ(image.result, targa::Result::cannot_open) << targa_test::describe(image);
      EXPECT_NE(image.reason.find(error_text), std::string::npos) << "reason: \"" << image.reason << "\"";
      EXPECT_TRUE(image.pixels.empty());
      EXPECT_GT(failures_(), failed_before) << "the shim failed no read of " << failing;
    }
  }

  const unsigned long failed_before = failures_();
  EXPECT_EQ(loader.load(failing.c_str()), static_cast<int>(targa::TargaResult::cannot_open)) << loader.reason();
  EXPECT_NE(std::string(loader.reason()).find(error_text), std::string::npos)
      << "reason: \"" << loader.reason() << "\"";
  EXPECT_EQ(loader.pixels(), nullptr);
  EXPECT_GT(failures_(), failed_before) << "the shim failed no read of " << failing;
}

INSTANTIATE_TEST_SUITE_P(Files, ReadFault,
                         testing::Values(FaultCase{"raw", raw_file()}, FaultCase{"run_length", run_length_file()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
