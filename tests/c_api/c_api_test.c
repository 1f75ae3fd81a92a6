/* The C interface from a C99 program, as a C user builds one: in the tree,
 * and against the installed package with pkg-config and find_package.
 *
 * Usage: c_api_test INPUT.tga SCRATCH_FOLDER; the exit status is the
 * verdict, and each failed check prints its line. */
#include <targa/targa.h>

#include <stddef.h>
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

/* The picture as a 32-bit file in memory, written with `options` (NULL for
 * the defaults); targa_free frees it. */
static unsigned char* picture_file(const unsigned char* rgba, const targa_write_options* options, size_t* size) {
  targa_pixels pixels;
  unsigned char* bytes = NULL;
  char reason[256];
  targa_pixels_init(&pixels);
  pixels.width = W;
  pixels.height = H;
  pixels.bits_per_pixel = 32;
  pixels.pixels = rgba;
  *size = 0;
  CHECK(targa_write_to_memory(&pixels, options, &bytes, size, reason, sizeof reason) == TARGA_OK);
  return bytes;
}

/* Where the extension area of a file the library wrote starts: the
 * footer's first four bytes, little-endian. */
static size_t extension_area(const unsigned char* bytes, size_t size) {
  return (size_t)bytes[size - 26] | (size_t)bytes[size - 25] << 8 | (size_t)bytes[size - 24] << 16 |
         (size_t)bytes[size - 23] << 24;
}

/* Each fixed layout against the RGBA read of the same file: its channels
 * in its order, grey as Pillow's luma, alpha kept or dropped. */
static void layouts(void) {
  static const struct {
    int layout;
    int format;
    int bytes;
  } cases[] = {{TARGA_LAYOUT_BGRA, TARGA_FORMAT_BGRA, 4}, {TARGA_LAYOUT_RGB, TARGA_FORMAT_RGB, 3},
               {TARGA_LAYOUT_BGR, TARGA_FORMAT_BGR, 3},   {TARGA_LAYOUT_GREY, TARGA_FORMAT_GREY, 1},
               {TARGA_LAYOUT_GREY_ALPHA, TARGA_FORMAT_GREY_ALPHA, 2}};
  unsigned char picture[W * H * 4];
  size_t size = 0, c;
  unsigned char* file;
  make_picture(picture);
  file = picture_file(picture, NULL, &size);
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    char reason[256];
    targa_read_options options;
    targa_image* image = NULL;
    int i, wrong = 0;
    targa_read_options_init(&options);
    options.layout = cases[c].layout;
    CHECK(targa_read(file, size, &image, &options, reason, sizeof reason) == TARGA_OK);
    CHECK(targa_image_format(image) == cases[c].format && targa_bytes_per_pixel(cases[c].format) == cases[c].bytes);
    CHECK(targa_image_stride(image) == (size_t)(W * cases[c].bytes));
    for (i = 0; image != NULL && i < W * H; ++i) {
      const unsigned char* from = picture + i * 4;
      const unsigned char* got = targa_image_pixels(image) + i * cases[c].bytes;
      const unsigned char luma =
          (unsigned char)((from[0] * 19595u + from[1] * 38470u + from[2] * 7471u + 0x8000u) >> 16);
      unsigned char want[4];
      switch (cases[c].layout) {
        case TARGA_LAYOUT_BGRA: want[0] = from[2], want[1] = from[1], want[2] = from[0], want[3] = from[3]; break;
        case TARGA_LAYOUT_RGB: want[0] = from[0], want[1] = from[1], want[2] = from[2]; break;
        case TARGA_LAYOUT_BGR: want[0] = from[2], want[1] = from[1], want[2] = from[0]; break;
        case TARGA_LAYOUT_GREY: want[0] = luma; break;
        default: want[0] = luma, want[1] = from[3]; break;
      }
      if (memcmp(got, want, (size_t)cases[c].bytes) != 0) ++wrong;
    }
    CHECK(wrong == 0);
    targa_image_free(image);
  }
  targa_free(file);
}

/* A file whose extension area says its pixels carry no alpha, holding a
 * mask in their fourth bytes: the rule decides what the alpha is, the form
 * what the colours are, and the info says both. */
static void alpha_rules(void) {
  static const struct {
    int rule;
    int form;
    int zero_mask; /* the fourth bytes all 0 instead of the mask */
    int alpha;     /* 0: opaque; 1: the stored mask */
    int output_alpha;
    int made_opaque;
  } cases[] = {
      {TARGA_ALPHA_RULE_FILE, TARGA_ALPHA_FORM_AS_STORED, 0, 0, TARGA_ALPHA_NONE, 0},
      {TARGA_ALPHA_RULE_STORED, TARGA_ALPHA_FORM_AS_STORED, 0, 1, TARGA_ALPHA_STRAIGHT, 0},
      {TARGA_ALPHA_RULE_STORED, TARGA_ALPHA_FORM_PREMULTIPLIED, 0, 1, TARGA_ALPHA_PREMULTIPLIED, 0},
      {TARGA_ALPHA_RULE_ZERO_IS_OPAQUE, TARGA_ALPHA_FORM_AS_STORED, 0, 1, TARGA_ALPHA_STRAIGHT, 0},
      {TARGA_ALPHA_RULE_ZERO_IS_OPAQUE, TARGA_ALPHA_FORM_AS_STORED, 1, 0, TARGA_ALPHA_NONE, 1},
  };
  size_t c;
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    unsigned char picture[W * H * 4];
    char reason[256];
    size_t size = 0;
    unsigned char* file;
    targa_read_options options;
    targa_image* image = NULL;
    targa_image_info info;
    int i, wrong = 0;
    make_picture(picture);
    for (i = 0; i < W * H; ++i) picture[i * 4 + 3] = cases[c].zero_mask ? 0 : (unsigned char)(i % 2 ? 255 : i * 9);
    file = picture_file(picture, NULL, &size);
    CHECK(file != NULL && file[extension_area(file, size) + 494] == 3);
    if (file == NULL) continue;
    file[extension_area(file, size) + 494] = 0; /* attribute type 0: no alpha */

    targa_read_options_init(&options);
    options.alpha_rule = cases[c].rule;
    options.alpha_form = cases[c].form;
    CHECK(targa_read(file, size, &image, &options, reason, sizeof reason) == TARGA_OK);
    for (i = 0; image != NULL && i < W * H; ++i) {
      const unsigned char* from = picture + i * 4;
      const unsigned char* got = targa_image_pixels(image) + i * 4;
      const unsigned a = cases[c].alpha ? from[3] : 255;
      int k;
      if (got[3] != a) ++wrong;
      for (k = 0; k < 3; ++k) {
        const unsigned want =
            cases[c].output_alpha == TARGA_ALPHA_PREMULTIPLIED ? (from[k] * a + 127) / 255 : from[k];
        if (got[k] != want) ++wrong;
      }
    }
    CHECK(wrong == 0);
    targa_image_info_init(&info);
    CHECK(targa_image_get_info(image, &info) == TARGA_OK);
    CHECK(info.alpha_rule == cases[c].rule && info.output_alpha == cases[c].output_alpha);
    CHECK(info.alpha_zero_made_opaque == cases[c].made_opaque);
    targa_image_free(image);
    targa_free(file);
  }
}

/* Everything the trailer can carry, written to a file, and read back: the
 * metadata field for field, the developer directory and its fields' bytes,
 * the colour-correction table where the metadata says it lies, and the
 * postage stamp in the layout asked for. */
static void trailer_written_and_read_back(const char* scratch) {
  static const unsigned char first_field[] = {1, 2, 3, 4, 5};
  static const unsigned char second_field[] = {0xEE};
  unsigned char picture[W * H * 4], correction[2048], stamp_rgba[2 * 2 * 4];
  targa_developer_field fields[3];
  targa_developer_entry entries[3];
  targa_metadata given, got;
  targa_pixels pixels, stamp;
  targa_write_options options;
  targa_read_options bgra;
  targa_image_info info;
  targa_image* image = NULL;
  char path[4096], reason[256];
  unsigned char* bytes;
  size_t size = 0, count = 99, i;
  make_picture(picture);
  for (i = 0; i < sizeof correction; ++i) correction[i] = (unsigned char)(i * 5 + 3);
  for (i = 0; i < sizeof stamp_rgba; ++i) stamp_rgba[i] = (unsigned char)(200 - i * 11);
  snprintf(path, sizeof path, "%s/trailer.tga", scratch);

  targa_metadata_init(&given);
  strcpy(given.author, "Ada Lovelace");
  strcpy(given.comments[0], "first line");
  strcpy(given.comments[3], "last line");
  given.month = 12, given.day = 25, given.year = 2026, given.hour = 6, given.minute = 7, given.second = 8;
  strcpy(given.job_name, "trees");
  given.job_hours = 3, given.job_minutes = 59, given.job_seconds = 1;
  strcpy(given.software_id, "c_api_test");
  given.software_version = 410;
  given.software_version_letter = 'b';
  given.key_colour = 0x80FF0011u;
  given.aspect_numerator = 4, given.aspect_denominator = 3;
  given.gamma_numerator = 22, given.gamma_denominator = 10;
  fields[0].tag = 7, fields[0].data = first_field, fields[0].size = sizeof first_field;
  fields[1].tag = 65000, fields[1].data = second_field, fields[1].size = sizeof second_field;
  targa_pixels_init(&stamp);
  stamp.width = stamp.height = 2;
  stamp.bits_per_pixel = 32;
  stamp.pixels = stamp_rgba;
  targa_pixels_init(&pixels);
  pixels.width = W;
  pixels.height = H;
  pixels.bits_per_pixel = 32;
  pixels.pixels = picture;
  /* The image ID from the metadata, as image_id is left NULL: its bytes
   * whole, a zero byte among them. */
  memcpy(given.image_id, "i\0d", 3);
  given.image_id_length = 3;
  targa_write_options_init(&options);
  options.metadata = &given;
  options.postage_stamp = &stamp;
  options.developer_fields = fields;
  options.developer_field_count = 2;
  options.colour_correction_table = correction;
  options.premultiplied = 1;
  CHECK(targa_write(path, &pixels, &options, reason, sizeof reason) == TARGA_OK);

  memset(&got, 0x5A, sizeof got);
  got.struct_size = (uint32_t)sizeof got;
  targa_image_info_init(&info);
  CHECK(targa_read_info_metadata_file(path, &info, &got, NULL, reason, sizeof reason) == TARGA_OK);
  CHECK(info.width == W && info.height == H && info.alpha == TARGA_ALPHA_PREMULTIPLIED);
  CHECK(got.struct_size == sizeof got && got.image_id_length == 3 && memcmp(got.image_id, "i\0d", 3) == 0);
  CHECK(got.has_footer == 1 && got.has_extension_area == 1 && got.extension_area_size == 495);
  CHECK(strcmp(got.author, given.author) == 0 && strcmp(got.comments[0], given.comments[0]) == 0);
  CHECK(got.comments[1][0] == '\0' && got.comments[2][0] == '\0' && strcmp(got.comments[3], given.comments[3]) == 0);
  CHECK(got.month == 12 && got.day == 25 && got.year == 2026 && got.hour == 6 && got.minute == 7 && got.second == 8);
  CHECK(strcmp(got.job_name, "trees") == 0 && got.job_hours == 3 && got.job_minutes == 59 && got.job_seconds == 1);
  CHECK(strcmp(got.software_id, "c_api_test") == 0 && got.software_version == 410 &&
        got.software_version_letter == 'b');
  CHECK(got.key_colour == 0x80FF0011u && got.aspect_numerator == 4 && got.aspect_denominator == 3);
  CHECK(got.gamma_numerator == 22 && got.gamma_denominator == 10 && got.attribute_type == 4);
  CHECK(got.has_postage_stamp == 1 && got.postage_stamp_width == 2 && got.postage_stamp_height == 2);
  CHECK(got.has_colour_correction_table == 1 && got.has_scan_line_table == 0);
  CHECK(got.developer_directory_offset != 0 && got.developer_entries == 2 && got.problems == 0);

  bytes = read_whole(path, &size);
  CHECK(bytes != NULL && got.extension_area_offset == extension_area(bytes, size));
  CHECK(bytes != NULL && got.colour_correction_offset + sizeof correction <= size &&
        memcmp(bytes + got.colour_correction_offset, correction, sizeof correction) == 0);

  /* The directory: the count alone, all of it, and a capacity of one. */
  CHECK(targa_read_developer_directory(bytes, size, NULL, 0, &count, reason, sizeof reason) == TARGA_OK);
  CHECK(count == 2);
  memset(entries, 0x77, sizeof entries);
  CHECK(targa_read_developer_directory_file(path, entries, 3, &count, reason, sizeof reason) == TARGA_OK);
  CHECK(count == 2 && entries[0].tag == 7 && entries[0].size == sizeof first_field);
  CHECK(entries[1].tag == 65000 && entries[1].size == 1 && entries[2].tag == 0x7777);
  CHECK(bytes != NULL && entries[0].offset + 5 <= size && memcmp(bytes + entries[0].offset, first_field, 5) == 0);
  CHECK(bytes != NULL && entries[1].offset < size && bytes[entries[1].offset] == 0xEE);
  memset(entries, 0x77, sizeof entries);
  CHECK(targa_read_developer_directory(bytes, size, entries, 1, &count, reason, sizeof reason) == TARGA_OK);
  CHECK(count == 2 && entries[0].tag == 7 && entries[1].tag == 0x7777);
  CHECK(targa_read_developer_directory(bytes, size, NULL, 1, &count, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);

  /* The stamp, blue first. */
  targa_read_options_init(&bgra);
  bgra.layout = TARGA_LAYOUT_BGRA;
  CHECK(targa_read_postage_stamp(bytes, size, &image, &bgra, reason, sizeof reason) == TARGA_OK);
  CHECK(targa_image_width(image) == 2 && targa_image_height(image) == 2);
  CHECK(targa_image_format(image) == TARGA_FORMAT_BGRA);
  for (i = 0; image != NULL && i < 4; ++i) {
    const unsigned char* p = targa_image_pixels(image) + i * 4;
    CHECK(p[0] == stamp_rgba[i * 4 + 2] && p[1] == stamp_rgba[i * 4 + 1] && p[2] == stamp_rgba[i * 4] &&
          p[3] == stamp_rgba[i * 4 + 3]);
  }
  targa_image_free(image);
  free(bytes);

  /* A file without a stamp or directory, and a metadata string too long
   * for its field. */
  bytes = picture_file(picture, NULL, &size);
  image = (targa_image*)&count;
  CHECK(targa_read_postage_stamp(bytes, size, &image, NULL, reason, sizeof reason) == TARGA_BAD_DATA);
  CHECK(image == NULL && strstr(reason, "no postage stamp") != NULL);
  CHECK(targa_read_developer_directory(bytes, size, entries, 3, &count, reason, sizeof reason) == TARGA_OK);
  CHECK(count == 0);
  targa_metadata_init(&got);
  CHECK(targa_read_info_metadata(bytes, size, NULL, &got, NULL, reason, sizeof reason) == TARGA_OK);
  CHECK(got.has_footer == 1 && got.author[0] == '\0' && got.has_postage_stamp == 0 && got.attribute_type == 3);
  targa_free(bytes);
  memset(given.author, 'a', sizeof given.author);
  CHECK(targa_write(path, &pixels, &options, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);
  CHECK(strstr(reason, "author") != NULL);
}

/* Serves `size` bytes of `bytes` at most `piece` at a time, or fails
 * after `fail_after` bytes with an error that has no errno. */
struct feed {
  const unsigned char* bytes;
  size_t size, at, piece, fail_after;
};

static long long feed_read(void* context, unsigned char* buffer, size_t size) {
  struct feed* feed = (struct feed*)context;
  size_t now = feed->size - feed->at;
  if (feed->at >= feed->fail_after) return -5000;
  if (now > size) now = size;
  if (now > feed->piece) now = feed->piece;
  memcpy(buffer, feed->bytes + feed->at, now);
  feed->at += now;
  return (long long)now;
}

/* A read through the callback, a few bytes a call, gives what a read of
 * the same bytes from memory gives: the handle, the info, the caller's
 * memory; and the callback's failure is the call's. */
static void callbacks(void) {
  unsigned char picture[W * H * 4], from_memory[W * H * 4], out[W * H * 4];
  struct feed feed;
  targa_read_callbacks input;
  targa_read_options options;
  targa_output output;
  targa_image_info memory_info, callback_info;
  targa_image *image = NULL, *reference = NULL;
  char reason[256];
  size_t size = 0;
  unsigned char* file;
  make_picture(picture);
  file = picture_file(picture, NULL, &size);
  targa_read_options_init(&options);
  options.rows = TARGA_ROWS_BOTTOM_FIRST;
  options.layout = TARGA_LAYOUT_BGR;
  CHECK(targa_read(file, size, &reference, &options, reason, sizeof reason) == TARGA_OK);
  memset(from_memory, 0, sizeof from_memory);
  if (reference != NULL) memcpy(from_memory, targa_image_pixels(reference), W * H * 3);

  feed.bytes = file, feed.size = size, feed.at = 0, feed.piece = 7, feed.fail_after = (size_t)-1;
  targa_read_callbacks_init(&input);
  input.context = &feed;
  input.read = feed_read;
  CHECK(targa_read_callback(&input, &image, &options, reason, sizeof reason) == TARGA_OK);
  CHECK(targa_image_format(image) == TARGA_FORMAT_BGR);
  CHECK(image != NULL && memcmp(targa_image_pixels(image), from_memory, W * H * 3) == 0);
  targa_image_free(image);

  feed.at = 0;
  targa_image_info_init(&callback_info);
  targa_image_info_init(&memory_info);
  CHECK(targa_read_info_callback(&input, &callback_info, &options, reason, sizeof reason) == TARGA_OK);
  CHECK(targa_read_info(file, size, &memory_info, &options, reason, sizeof reason) == TARGA_OK);
  CHECK(memcmp(&callback_info, &memory_info, sizeof memory_info) == 0 && callback_info.format == TARGA_FORMAT_BGR);

  feed.at = 0;
  memset(out, 0, sizeof out);
  targa_output_init(&output);
  output.pixels = out;
  output.size = sizeof out;
  CHECK(targa_read_into_callback(&input, &output, &options, NULL, reason, sizeof reason) == TARGA_OK);
  CHECK(memcmp(out, from_memory, W * H * 3) == 0);

  feed.at = 0;
  feed.fail_after = 30;
  CHECK(targa_read_callback(&input, &image, &options, reason, sizeof reason) == TARGA_CANNOT_OPEN);
  CHECK(image == NULL && strstr(reason, "after 35 bytes") != NULL && strstr(reason, "-5000") != NULL);
  input.read = NULL;
  CHECK(targa_read_info_callback(&input, &callback_info, NULL, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);
  CHECK(targa_read_callback(NULL, &image, NULL, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);
  targa_image_free(reference);
  targa_free(file);
}

/* The same file three ways: to a path, into the library's memory, into
 * the caller's buffer; from pixels given blue first at a stride, and from
 * a handle. A buffer one byte short is refused, left zeros, and nothing
 * past it touched. */
static void written_into_memory(const char* scratch) {
  enum { stride = W * 3 + 5 };
  unsigned char picture[W * H * 4], bgr[stride * H];
  unsigned char* buffer;
  targa_pixels pixels;
  targa_write_options options;
  targa_metadata metadata;
  targa_image* image = NULL;
  char path[4096], reason[256];
  unsigned char *on_disk, *in_memory = NULL, *reread;
  size_t disk_size = 0, memory_size = 0, needed = 0, i;
  int x, y, width = 0, height = 0, wrong = 0;
  make_picture(picture);
  memset(bgr, 0xCD, sizeof bgr);
  for (y = 0; y < H; ++y) {
    for (x = 0; x < W; ++x) {
      const unsigned char* from = picture + (y * W + x) * 4;
      unsigned char* to = bgr + y * stride + x * 3;
      to[0] = from[2], to[1] = from[1], to[2] = from[0];
    }
  }
  snprintf(path, sizeof path, "%s/memory.tga", scratch);
  targa_pixels_init(&pixels);
  pixels.width = W;
  pixels.height = H;
  pixels.pixels = bgr;
  pixels.format = TARGA_FORMAT_BGR;
  pixels.stride = stride;
  targa_metadata_init(&metadata);
  strcpy(metadata.author, "memory");
  targa_write_options_init(&options);
  options.run_length = 1;
  options.metadata = &metadata;
  CHECK(targa_write(path, &pixels, &options, reason, sizeof reason) == TARGA_OK);
  on_disk = read_whole(path, &disk_size);
  CHECK(on_disk != NULL && disk_size > 18 && on_disk[2] == 10 && on_disk[16] == 24);
  CHECK(targa_write_to_memory(&pixels, &options, &in_memory, &memory_size, reason, sizeof reason) == TARGA_OK);
  CHECK(in_memory != NULL && memory_size == disk_size && memcmp(in_memory, on_disk, disk_size) == 0);

  /* The rows read back: the stride's padding was not taken for pixels. */
  reread = targa_load_rgba(in_memory, memory_size, &width, &height, reason, sizeof reason);
  CHECK(reread != NULL && width == W && height == H);
  for (i = 0; reread != NULL && i < W * H; ++i) {
    if (memcmp(reread + i * 4, picture + i * 4, 3) != 0 || reread[i * 4 + 3] != 255) ++wrong;
  }
  CHECK(wrong == 0);
  targa_free(reread);

  /* The caller's buffer: the size asked, one byte short, exactly enough. */
  CHECK(targa_write_into(&pixels, &options, NULL, 0, &needed, reason, sizeof reason) == TARGA_OK);
  CHECK(needed == disk_size && needed > 18);
  if (needed <= 18) return;
  buffer = (unsigned char*)malloc(needed + 1);
  memset(buffer, 0xAB, needed + 1);
  CHECK(targa_write_into(&pixels, &options, buffer, needed - 1, &memory_size, reason, sizeof reason) ==
        TARGA_BUFFER_TOO_SMALL);
  CHECK(memory_size == needed && strstr(reason, "the buffer holds") != NULL);
  for (i = 0, wrong = 0; i < needed - 1; ++i) wrong += buffer[i] != 0;
  CHECK(wrong == 0 && buffer[needed - 1] == 0xAB);
  CHECK(strcmp(targa_result_name(TARGA_BUFFER_TOO_SMALL), "buffer_too_small") == 0);
  memset(buffer, 0xAB, needed + 1);
  CHECK(targa_write_into(&pixels, &options, buffer, needed + 1, &memory_size, reason, sizeof reason) == TARGA_OK);
  CHECK(memory_size == needed && memcmp(buffer, on_disk, needed) == 0 && buffer[needed] == 0xAB);
  CHECK(targa_write_into(&pixels, &options, NULL, 10, &memory_size, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);
  CHECK(targa_write_into(&pixels, &options, buffer, needed, NULL, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);
  free(buffer);
  targa_free(in_memory);

  /* From a handle: the file write_image writes. */
  CHECK(targa_read(on_disk, disk_size, &image, NULL, reason, sizeof reason) == TARGA_OK);
  CHECK(targa_write_image(path, image, NULL, reason, sizeof reason) == TARGA_OK);
  free(on_disk);
  on_disk = read_whole(path, &disk_size);
  in_memory = NULL;
  CHECK(targa_write_image_to_memory(image, NULL, &in_memory, &memory_size, reason, sizeof reason) == TARGA_OK);
  CHECK(in_memory != NULL && memory_size == disk_size && memcmp(in_memory, on_disk, disk_size) == 0);
  CHECK(targa_write_image_into(image, NULL, NULL, 0, &needed, reason, sizeof reason) == TARGA_OK);
  CHECK(needed == disk_size);
  targa_free(in_memory);

  /* A refusal leaves nothing to free. */
  pixels.stride = W * 3 - 1;
  in_memory = (unsigned char*)&needed;
  CHECK(targa_write_to_memory(&pixels, NULL, &in_memory, &memory_size, reason, sizeof reason) == TARGA_BAD_ARGUMENTS);
  CHECK(in_memory == NULL && memory_size == 0 && strstr(reason, "stride") != NULL);
  targa_image_free(image);
  free(on_disk);
}

/* Structs of the first release's sizes, which ended where the fields
 * added since begin: what lies past their size is never read, so the new
 * fields' defaults are used, and nothing past it is written. */
static void earlier_sizes(void) {
  targa_read_options options;
  targa_image_info info;
  targa_pixels pixels;
  targa_write_options write;
  targa_metadata metadata, got;
  targa_image* image = NULL;
  char reason[256];
  unsigned char picture[W * H * 4];
  unsigned char *file = NULL, *bytes;
  size_t size = 0;
  make_picture(picture);
  file = picture_file(picture, NULL, &size);
  CHECK(file != NULL);
  if (file == NULL) return;
  file[extension_area(file, size) + 494] = 0; /* no alpha */

  /* Read options: a rule and a form past the size are not taken. */
  targa_read_options_init(&options);
  options.struct_size = (uint32_t)offsetof(targa_read_options, alpha_rule);
  options.alpha_rule = TARGA_ALPHA_RULE_STORED;
  options.alpha_form = TARGA_ALPHA_FORM_PREMULTIPLIED;
  CHECK(targa_read(file, size, &image, &options, reason, sizeof reason) == TARGA_OK);
  CHECK(image != NULL && targa_image_pixels(image)[3] == 255 && memcmp(targa_image_pixels(image), picture, 3) == 0);

  /* Image info: the alpha's tail is left as it was. */
  memset(&info, 0x5A, sizeof info);
  info.struct_size = (uint32_t)offsetof(targa_image_info, alpha_rule);
  CHECK(targa_image_get_info(image, &info) == TARGA_OK);
  CHECK(info.width == W && info.right_to_left == 0);
  CHECK(info.alpha_rule == 0x5A5A5A5A && info.alpha_zero_made_opaque == 0x5A5A5A5A && info.output_alpha == 0x5A5A5A5A);
  targa_image_free(image);

  /* Pixels: a format and stride past the size are not taken, so the kind
   * and depth say the rows. Write options: no metadata, not premultiplied. */
  targa_pixels_init(&pixels);
  pixels.struct_size = (uint32_t)offsetof(targa_pixels, stride);
  pixels.width = W;
  pixels.height = H;
  pixels.bits_per_pixel = 32;
  pixels.pixels = picture;
  pixels.format = TARGA_FORMAT_BGR;
  pixels.stride = 1;
  targa_metadata_init(&metadata);
  strcpy(metadata.author, "not taken");
  targa_write_options_init(&write);
  write.struct_size = (uint32_t)offsetof(targa_write_options, metadata);
  write.metadata = &metadata;
  write.premultiplied = 1;
  write.developer_field_count = 70000;
  bytes = NULL;
  CHECK(targa_write_to_memory(&pixels, &write, &bytes, &size, reason, sizeof reason) == TARGA_OK);
  CHECK(bytes != NULL && bytes[16] == 32);
  targa_metadata_init(&got);
  CHECK(targa_read_info_metadata(bytes, size, NULL, &got, NULL, reason, sizeof reason) == TARGA_OK);
  CHECK(got.author[0] == '\0' && got.attribute_type == 3 && got.developer_entries == 0);
  targa_free(bytes);
  targa_free(file);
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
  layouts();
  alpha_rules();
  trailer_written_and_read_back(argv[2]);
  callbacks();
  written_into_memory(argv[2]);
  earlier_sizes();
  input_file(argv[1]);
  if (failures != 0) {
    fprintf(stderr, "c_api_test: %d checks failed\n", failures);
    return 1;
  }
  printf("c_api_test: passed\n");
  return 0;
}
