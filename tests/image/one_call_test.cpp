// The C interface's one-call loader and the decoder's colour map, on the
// refusals that guard the caller's memory and the library's.
#include <targa/targa.h>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "targa_bytes.h"

namespace {

using targa_test::Bytes;
using targa_test::Header;
using targa_test::targa;

// The process's address space so far, from /proc/self/statm.
std::size_t address_space_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A run-length file that claims 8192 x 8192 32-bit pixels, 256 MiB as
// RGBA, with bytes enough for that many pixels had they been runs, but
// raw packets that end after a tenth of them. The one-call loader
// allocates the picture itself, so it walks the packets before it does;
// without the walk it would ask for 256 MiB, which the child process below
// cannot have, and say so instead.
TEST(OneCallLoader, RefusesARunLengthClaimThatEndsEarlyBeforeItsPictureIsHad) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs the address space this test takes away";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer needs the address space this test takes away";
#endif
#endif
  Header h;
  h.image_type = 10;
  h.width = 8192;
  h.height = 8192;
  h.bits_per_pixel = 32;
  Bytes packets;
  std::size_t made = 0;
  // 128 raw pixels a packet, 513 bytes, until runs of the same bytes could
  // have made the picture.
  while (packets.size() / 5 * 128 < std::size_t{8192} * 8192) {
    packets.push_back(0x7F);
    packets.insert(packets.end(), 128 * 4, static_cast<std::uint8_t>(made));
    made += 128;
  }
  const Bytes file = targa(h, {packets});
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    // Room for what the walk needs, not for the picture.
    const rlimit limit{address_space_bytes() + (std::size_t{64} << 20), address_space_bytes() + (std::size_t{64} << 20)};
    setrlimit(RLIMIT_AS, &limit);
    char reason[256] = "";
    int width = 0, height = 0;
    unsigned char* rgba = targa_load_rgba(file.data(), file.size(), &width, &height, reason, sizeof reason);
    const std::string said = rgba == nullptr ? std::string(reason) : std::string("loaded");
    (void)!write(pipe_fds[1], said.data(), said.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string said;
  char buffer[256];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not end by itself";
  EXPECT_EQ(said, "run-length data ends after " + std::to_string(made) + " of the image's 67108864 pixels");
}

// A colour map asked for with a size and no memory is refused, not written
// through a null pointer.
TEST(ColourMap, WithASizeAndNoMemoryIsRefused) {
  const Bytes file = targa(Header::colour_mapped(1, 2, 2), {targa_test::test_colour_map(), {0, 1, 2, 3}});
  targa_decoder* decoder = targa_decoder_new();
  ASSERT_NE(decoder, nullptr);
  ASSERT_EQ(targa_decoder_set_memory(decoder, file.data(), file.size()), TARGA_OK);
  EXPECT_EQ(targa_decoder_get_colour_map(decoder, TARGA_FORMAT_RGBA, nullptr, 256 * 4), TARGA_BAD_ARGUMENTS);
  EXPECT_NE(std::string(targa_decoder_reason(decoder)), "");
  // The refusal is the caller's, and the decoder goes on.
  Bytes map(256 * 4);
  EXPECT_EQ(targa_decoder_get_colour_map(decoder, TARGA_FORMAT_RGBA, map.data(), map.size()), TARGA_OK)
      << targa_decoder_reason(decoder);
  EXPECT_EQ(map[0 * 4 + 2], 0);  // entry 0: blue 0, green 255, red 0
  EXPECT_EQ(map[0 * 4 + 1], 255);
  targa_decoder_free(decoder);
}

}  // namespace
