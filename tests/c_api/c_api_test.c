/* The C interface from a C99 program, as a C user builds one: in the tree,
 * and against the installed package with pkg-config and find_package.
 *
 * Usage: c_api_test INPUT.tga SCRATCH_FOLDER; the exit status is the
 * verdict, and each failed check prints its line. */
#include <targa/targa.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                       \
  do {                                                                         \
    if (!(condition)) {                                                        \
      fprintf(stderr, "c_api_test:%d: failed: %s\n", __LINE__, #condition);   \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

enum { W = 5, H = 3 };

/* A picture whose every byte differs from its neighbours', top row first,
 * with a run of three equal pixels in the middle row, so that a run-length
 * file has a run packet. */
static void make_picture(unsigned char* rgba) {
  int i;
  for (i = 0; i < W * H * 4; ++i) rgba[i] = (unsigned char)(i * 7 + 1);
  for (i = 1; i < 4; ++i) memcpy(rgba + (1 * W + i) * 4, rgba + (1 * W) * 4, 4);
}

static unsigned char* read_whole(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes;
  long length;
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  length = ftell(file);
  fseek(file, 0, SEEK_SET);
  bytes = (unsigned char*)malloc((size_t)length + 1);
  *size = fread(bytes, 1, (size_t)length, file);
  fclose(file);
  return bytes;
}

/* targa_write_rgba, raw and run-length, read back by both loaders: the same
 * pixels, the same way up, and the file of the type asked for. */
static void written_and_read_back(const char* scratch) {
  static const struct {
    int run_length;
    int image_type;
  } cases[] = {{0, 2}, {1, 10}};
  unsigned char picture[W * H * 4];
  size_t c;
  make_picture(picture);
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    char path[4096], reason[256];
    int width = -1, height = -1;
    size_t size = 0;
    unsigned char *pixels, *bytes;
    snprintf(path, sizeof path, "%s/written_%d.tga", scratch, cases[c].run_length);
    CHECK(targa_write_rgba(path, W, H, picture, cases[c].run_length, reason, sizeof reason) == 0);
    CHECK(reason[0] == '\0');

    pixels = targa_load_rgba_file(path, &width, &height, reason, sizeof reason);
    CHECK(pixels != NULL && width == W && height == H);
    CHECK(pixels != NULL && memcmp(pixels, picture, sizeof picture) == 0);
    targa_free(pixels);

    bytes = read_whole(path, &size);
    CHECK(bytes != NULL && size > 18 && bytes[2] == cases[c].image_type);
    width = height = -1;
    pixels = targa_load_rgba(bytes, size, &width, &height, reason, sizeof reason);
    CHECK(pixels != NULL && width == W && height == H);
    CHECK(pixels != NULL && memcmp(pixels, picture, sizeof picture) == 0);
    targa_free(pixels);
    free(bytes);
  }
}

/* Refusals: the code, and a reason that says why. */
static void refusals(const char* scratch) {
  /* A header of image type 32 (Huffman-coded), 2 x 2 at 8 bits. */
  static const unsigned char huffman[18] = {0, 1, 32, 0, 0, 2, 0, 24, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0};
  char reason[256], missing[4096];
  int width = 7, height = 7;
  unsigned char picture[W * H * 4];
  unsigned char* pixels;
  make_picture(picture);

  pixels = targa_load_rgba(huffman, sizeof huffman, &width, &height, reason, sizeof reason);
  CHECK(pixels == NULL && width == 0 && height == 0);
  CHECK(strstr(reason, "image type 32") != NULL);

  snprintf(missing, sizeof missing, "%s/no such file.tga", scratch);
  CHECK(targa_load_rgba_file(missing, &width, &height, reason, sizeof reason) == NULL);
  CHECK(strstr(reason, "No such file") != NULL);

  /* The pointers: NULL data with bytes to read, NULL width or height. */
  CHECK(targa_load_rgba(NULL, 18, &width, &height, reason, sizeof reason) == NULL);
  CHECK(strstr(reason, "no data") != NULL);
  CHECK(targa_load_rgba(huffman, sizeof huffman, NULL, &height, reason, sizeof reason) == NULL);
  CHECK(strstr(reason, "width or height") != NULL);
  CHECK(targa_load_rgba_file(missing, &width, NULL, reason, sizeof reason) == NULL);
  CHECK(strstr(reason, "width or height") != NULL);
  CHECK(targa_write_rgba(NULL, W, H, picture, 0, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);
  CHECK(targa_write_rgba(missing, W, H, NULL, 0, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);
  CHECK(targa_write_rgba(missing, 0, H, picture, 0, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);
  CHECK(reason[0] != '\0');

  {
    targa_image* image = (targa_image*)&width; /* set to NULL on refusal */
    CHECK(targa_read(huffman, sizeof huffman, &image, NULL, reason, sizeof reason) == TARGA_UNSUPPORTED);
    CHECK(image == NULL);
    CHECK(strcmp(targa_result_name(TARGA_UNSUPPORTED), "unsupported") == 0);
    CHECK(targa_read(NULL, 1, &image, NULL, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);
    CHECK(targa_read(huffman, sizeof huffman, NULL, NULL, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);
  }

  /* The reason cut to its buffer and NUL-terminated; size 0 writes nothing. */
  {
    char cut[8];
    memset(cut, 'x', sizeof cut);
    CHECK(targa_load_rgba(huffman, sizeof huffman, &width, &height, cut, sizeof cut) == NULL);
    CHECK(cut[7] == '\0' && strlen(cut) == 7 && strncmp(cut, "image t", 7) == 0);
    memset(cut, 'x', sizeof cut);
    CHECK(targa_load_rgba(huffman, sizeof huffman, &width, &height, cut, 0) == NULL);
    CHECK(cut[0] == 'x');
  }
}

/* targa_read_into at a stride wider than a row, bottom row first: each row
 * in its place, the bytes between rows untouched, and the info filled. */
static void into_caller_memory(const char* scratch) {
  enum { stride = W * 4 + 12 };
  unsigned char picture[W * H * 4], out[stride * H];
  char path[4096], reason[256];
  targa_output output;
  targa_read_options options;
  targa_image_info info;
  int row;
  make_picture(picture);
  snprintf(path, sizeof path, "%s/stride.tga", scratch);
  CHECK(targa_write_rgba(path, W, H, picture, 1, reason, sizeof reason) == 0);

  memset(out, 0xAB, sizeof out);
  targa_output_init(&output);
  output.pixels = out;
  output.size = sizeof out;
  output.stride = stride;
  targa_read_options_init(&options);
  options.rows = TARGA_ROWS_BOTTOM_FIRST;
  targa_image_info_init(&info);
  CHECK(targa_read_into_file(path, &output, &options, &info, reason, sizeof reason) == TARGA_OK);
  CHECK(info.width == W && info.height == H && info.format == TARGA_FORMAT_RGBA && info.row_bytes == W * 4);
  CHECK(info.rows == TARGA_ROWS_BOTTOM_FIRST && info.header.image_type == 10);
  for (row = 0; row < H; ++row) {
    int at;
    CHECK(memcmp(out + row * stride, picture + (H - 1 - row) * W * 4, W * 4) == 0);
    for (at = W * 4; at < stride; ++at) CHECK(out[row * stride + at] == 0xAB);
  }

  /* One byte short of the last row is refused. */
  output.size = stride * (H - 1) + W * 4 - 1;
  CHECK(targa_read_into_file(path, &output, &options, NULL, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);
  CHECK(reason[0] != '\0');
}

/* The structs' sizes: a struct of a later release (larger) is taken, and
 * no more is written into it than this library's fields; one whose size
 * was never set is refused. A limit of pixels; 0 is the default one. */
static void growable_structs(const char* scratch) {
  struct {
    targa_image_info info;
    unsigned char later[16];
  } larger;
  struct {
    targa_read_options options;
    unsigned char later[16];
  } larger_options;
  unsigned char picture[W * H * 4];
  char path[4096], reason[256];
  targa_read_options options;
  targa_image_info info;
  size_t i;
  make_picture(picture);
  snprintf(path, sizeof path, "%s/growable.tga", scratch);
  CHECK(targa_write_rgba(path, W, H, picture, 0, reason, sizeof reason) == 0);

  memset(&larger, 0x5A, sizeof larger);
  larger.info.struct_size = (uint32_t)sizeof larger;
  memset(&larger_options, 0, sizeof larger_options);
  targa_read_options_init(&larger_options.options);
  larger_options.options.struct_size = (uint32_t)sizeof larger_options;
  larger_options.options.layout = TARGA_LAYOUT_NATIVE;
  CHECK(targa_read_info_file(path, &larger.info, &larger_options.options, reason, sizeof reason) == TARGA_OK);
  CHECK(larger.info.struct_size == sizeof larger && larger.info.width == W && larger.info.format == TARGA_FORMAT_RGBA);
  for (i = 0; i < sizeof larger.later; ++i) CHECK(larger.later[i] == 0x5A);

  targa_image_info_init(&info);
  memset(&options, 0, sizeof options);
  CHECK(targa_read_info_file(path, &info, &options, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);
  CHECK(strstr(reason, "struct_size is 0") != NULL);
  info.struct_size = 0;
  CHECK(targa_read_info_file(path, &info, NULL, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);

  targa_image_info_init(&info);
  targa_read_options_init(&options);
  options.max_pixels = W * H - 1;
  CHECK(targa_read_info_file(path, &info, &options, reason, sizeof reason) == TARGA_TOO_LARGE);
  options.max_pixels = W * H;
  CHECK(targa_read_info_file(path, &info, &options, reason, sizeof reason) == TARGA_OK);
  options.max_pixels = 0;
  CHECK(targa_read_info_file(path, &info, &options, reason, sizeof reason) == TARGA_OK);
}

/* targa_write of each kind, read back in the file's own layout through a
 * handle, and written again from the handle: grey, and colour-mapped with
 * its map; from the top-left corner with an image ID. */
static void kinds_and_handles(const char* scratch) {
  static const unsigned char map[3 * 4] = {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0};
  unsigned char grey[W * H], indices[W * H];
  static const struct {
    int kind;
    int format;
  } cases[] = {{TARGA_KIND_GREY, TARGA_FORMAT_GREY}, {TARGA_KIND_COLOUR_MAPPED, TARGA_FORMAT_INDEXED}};
  size_t c;
  int i;
  for (i = 0; i < W * H; ++i) {
    grey[i] = (unsigned char)(i * 13);
    indices[i] = (unsigned char)(i % 3);
  }
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    const int mapped = cases[c].kind == TARGA_KIND_COLOUR_MAPPED;
    const unsigned char* given = mapped ? indices : grey;
    char path[4096], again[4096], reason[256];
    targa_pixels pixels;
    targa_write_options options;
    targa_read_options native;
    targa_image_info info;
    targa_image *image = NULL, *reread = NULL;
    snprintf(path, sizeof path, "%s/kind_%d.tga", scratch, cases[c].kind);
    snprintf(again, sizeof again, "%s/kind_%d_again.tga", scratch, cases[c].kind);
    targa_pixels_init(&pixels);
    pixels.width = W;
    pixels.height = H;
    pixels.bits_per_pixel = 8;
    pixels.pixels = given;
    pixels.kind = cases[c].kind;
    if (mapped) {
      pixels.colour_map = map;
      pixels.colour_map_entries = 3;
    }
    targa_write_options_init(&options);
    options.run_length = 1;
    options.origin = TARGA_ORIGIN_TOP_LEFT;
    options.image_id = "c99";
    CHECK(targa_write(path, &pixels, &options, reason, sizeof reason) == TARGA_OK);

    targa_read_options_init(&native);
    native.layout = TARGA_LAYOUT_NATIVE;
    CHECK(targa_read_file(path, &image, &native, reason, sizeof reason) == TARGA_OK);
    CHECK(targa_image_width(image) == W && targa_image_height(image) == H);
    CHECK(targa_image_format(image) == cases[c].format && targa_image_stride(image) == W);
    CHECK(targa_image_pixels(image) != NULL && memcmp(targa_image_pixels(image), given, W * H) == 0);
    targa_image_info_init(&info);
    CHECK(targa_image_get_info(image, &info) == TARGA_OK);
    CHECK(info.header.id_length == 3 && info.top_to_bottom == 1 && info.header.image_type == (mapped ? 9 : 11));
    if (mapped) {
      CHECK(targa_image_colour_map_entries(image) == 256);
      CHECK(targa_image_colour_map(image) != NULL && memcmp(targa_image_colour_map(image), map, sizeof map) == 0);
    } else {
      CHECK(targa_image_colour_map(image) == NULL && targa_image_colour_map_entries(image) == 0);
    }

    CHECK(targa_write_image(again, image, NULL, reason, sizeof reason) == TARGA_OK);
    CHECK(targa_read_file(again, &reread, &native, reason, sizeof reason) == TARGA_OK);
    CHECK(targa_image_format(reread) == cases[c].format);
    CHECK(targa_image_pixels(reread) != NULL && memcmp(targa_image_pixels(reread), given, W * H) == 0);
    targa_image_free(reread);
    targa_image_free(image);
  }
  targa_image_free(NULL);
  targa_free(NULL);
  CHECK(targa_image_width(NULL) == 0 && targa_image_pixels(NULL) == NULL);
}

/* A run-length image of more than 64 MiB of RGBA, whose packets the loader
 * walks before it allocates the pixels, as targa::read does: the pixels
 * from the file and from memory, and the reader's refusal once its last
 * packet is cut. */
static void large_run_length(const char* scratch) {
  enum { side = 4097 }; /* 4097 * 4097 * 4 bytes is past 64 MiB */
  unsigned char* grey = (unsigned char*)calloc((size_t)side * side, 1);
  unsigned char *rgba, *bytes;
  char path[4096], reason[256];
  targa_pixels pixels;
  targa_write_options options;
  int width = 0, height = 0, i;
  size_t size = 0, pixels_end = 0;
  for (i = 0; i < side; ++i) grey[(size_t)i * side + (size_t)i] = (unsigned char)(i | 1);
  snprintf(path, sizeof path, "%s/large.tga", scratch);
  targa_pixels_init(&pixels);
  pixels.width = pixels.height = side;
  pixels.bits_per_pixel = 8;
  pixels.pixels = grey;
  pixels.kind = TARGA_KIND_GREY;
  targa_write_options_init(&options);
  options.run_length = 1;
  CHECK(targa_write(path, &pixels, &options, reason, sizeof reason) == TARGA_OK);

  rgba = targa_load_rgba_file(path, &width, &height, reason, sizeof reason);
  CHECK(rgba != NULL && width == side && height == side);
  for (i = 0; rgba != NULL && i < side - 1; i += 512) {
    const unsigned char* pixel = rgba + ((size_t)i * side + (size_t)i) * 4;
    CHECK(pixel[0] == (unsigned char)(i | 1) && pixel[1] == pixel[0] && pixel[3] == 255 && pixel[4] == 0);
  }
  targa_free(rgba);

  bytes = read_whole(path, &size);
  rgba = targa_load_rgba(bytes, size, &width, &height, reason, sizeof reason);
  CHECK(rgba != NULL && width == side && rgba[((size_t)side * side - 1) * 4] == (unsigned char)((side - 1) | 1));
  targa_free(rgba);
  /* The writer ends the file in an extension area and a footer, whose
   * first four bytes (little-endian) say where the extension area starts:
   * there the packets end, and two bytes less cuts the last one. */
  pixels_end = (size_t)bytes[size - 26] | (size_t)bytes[size - 25] << 8 | (size_t)bytes[size - 24] << 16 |
               (size_t)bytes[size - 23] << 24;
  CHECK(pixels_end > 2 && pixels_end < size);
  rgba = targa_load_rgba(bytes, pixels_end - 2, &width, &height, reason, sizeof reason);
  CHECK(rgba == NULL && strstr(reason, "run-length data ends") != NULL);
  free(bytes);
  free(grey);
}

/* A file of the project's own, by the loader and through a handle alike. */
static void input_file(const char* input) {
  char reason[256];
  int width = 0, height = 0;
  targa_image* image = NULL;
  unsigned char* rgba = targa_load_rgba_file(input, &width, &height, reason, sizeof reason);
  CHECK(rgba != NULL && width > 0 && height > 0);
  CHECK(targa_read_file(input, &image, NULL, reason, sizeof reason) == TARGA_OK);
  CHECK(targa_image_format(image) == TARGA_FORMAT_RGBA && targa_image_stride(image) == (size_t)width * 4);
  CHECK(rgba != NULL && targa_image_pixels(image) != NULL &&
        memcmp(rgba, targa_image_pixels(image), (size_t)width * (size_t)height * 4) == 0);
  targa_image_free(image);
  targa_free(rgba);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: c_api_test INPUT.tga SCRATCH_FOLDER\n");
    return 2;
  }
  printf("c_api_test: library %s, %s\n", targa_version_string(), argv[1]);
  written_and_read_back(argv[2]);
  refusals(argv[2]);
  into_caller_memory(argv[2]);
  growable_structs(argv[2]);
  kinds_and_handles(argv[2]);
  large_run_length(argv[2]);
  input_file(argv[1]);
  if (failures != 0) {
    fprintf(stderr, "c_api_test: %d checks failed\n", failures);
    return 1;
  }
  printf("c_api_test: passed\n");
  return 0;
}
