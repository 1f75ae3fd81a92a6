// An outside program that uses the Targa library as its users do: it loads
// a file, checks a pixel, writes a file and reads it back.
// Usage: consumer INPUT.tga OUTPUT_FOLDER; the exit status is the verdict.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <targa/image.h>
#include <targa/writer.h>

using targa::TargaImage;
using targa::TargaResult;
using targa::TargaWriteResult;
using targa::TargaWriteOptions;
using targa::write_targa;

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: consumer INPUT.tga OUTPUT_FOLDER");
  const std::string output = std::string(argv[2]) + "/written.tga";

  // A 3 x 2 picture, bottom row first; the pixel at x 2 of the top row is
  // the one checked after the round trip.
  const std::uint8_t picture[3 * 2 * 4] = {
      1, 2, 3, 255, 1, 2, 3, 255, 4, 5, 6, 7,  // bottom row: a run of two, then one pixel
      9, 9, 9, 128, 8, 8, 8, 0, 200, 100, 50, 25,
  };
  TargaWriteOptions options;
  options.run_length = true;
  options.image_id = "consumer";
  std::string message;
  if (write_targa(output, {3, 2, 32, picture}, options, &message) != TargaWriteResult::ok) {
    return fail(message.c_str());
  }
  TargaImage written;
  if (written.load(output.c_str()) != static_cast<int>(TargaResult::ok)) return fail("cannot load what was written");
  if (written.width() != 3 || written.height() != 2 || written.bits_per_pixel() != 32) {
    return fail("what was written has another size or depth");
  }
  const std::uint8_t expected[4] = {200, 100, 50, 25};
  if (std::memcmp(written.pixels() + (1 * 3 + 2) * 4, expected, 4) != 0) return fail("pixel (2, 1) differs");
  if (std::memcmp(written.pixels(), picture, sizeof picture) != 0) return fail("the written pixels differ");

  TargaImage input;
  if (input.load(argv[1]) != static_cast<int>(TargaResult::ok)) return fail("cannot load the input file");
  if (input.width() < 1 || input.height() < 1 || input.pixels() == nullptr) return fail("the input file is empty");
  std::printf("consumer: loaded %s (%d x %d, %d-bit), wrote and read back %s\n", argv[1], input.width(),
              input.height(), input.bits_per_pixel(), output.c_str());
  return 0;
}
