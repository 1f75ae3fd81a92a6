/* The C interface from a C99 program, as a C user builds one: in the tree,
 * and against the installed package with pkg-config and find_package. It
 * uses the one-call functions and the decoder and encoder objects.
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

/* A call that must succeed; where it does not, the object's reason is
 * printed beside the line. */
#define CHECK_OK(call, reason_of)                                                                   \
  do {                                                                                              \
    const targa_result checked_result = (call);                                                     \
    if (checked_result != TARGA_OK) {                                                               \
      fprintf(stderr, "c_api_test:%d: failed: %s gave %s: %s\n", __LINE__, #call,                  \
              targa_result_name(checked_result), reason_of);                                        \
      ++failures;                                                                                   \
    }                                                                                               \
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
  *size = 0;
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  length = ftell(file);
  fseek(file, 0, SEEK_SET);
  bytes = (unsigned char*)malloc((size_t)length + 1);
  if (bytes != NULL) *size = fread(bytes, 1, (size_t)length, file);
  fclose(file);
  return bytes;
}

/* Gives `encoder` the rows of a picture held top row first, `stride`
 * bytes apart, in the order its file stores them: from the bottom, one row
 * a call, for the default bottom-left origin, all at once for top-left. */
static targa_result write_top_first(targa_encoder* encoder, const unsigned char* rows, size_t stride, int height,
                                    int origin) {
  targa_result result = TARGA_OK;
  int y;
  if (origin == TARGA_ORIGIN_TOP_LEFT) return targa_encoder_write_rows(encoder, rows, stride, height);
  for (y = height - 1; y >= 0 && result == TARGA_OK; --y) {
    result = targa_encoder_write_rows(encoder, rows + (size_t)y * stride, stride, 1);
  }
  return result;
}

/* The picture, width x height pixels of `format` held top row first at
 * `stride`, as a file in memory the library allocates (freed with
 * targa_free), run-length or not, from the given corner, with the
 * metadata's fields when it is not NULL. NULL where the encoder refused. */
static unsigned char* encode_picture(const void* pixels, size_t stride, int width, int height,
                                     targa_pixel_format format, int run_length, int origin,
                                     const targa_metadata* metadata, size_t* size) {
  targa_encoder* encoder = targa_encoder_new();
  void* bytes = NULL;
  *size = 0;
  CHECK(encoder != NULL);
  if (encoder == NULL) return NULL;
  CHECK_OK(targa_encoder_set_memory(encoder), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_set_option(encoder, TARGA_OPTION_RUN_LENGTH, run_length), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_set_option(encoder, TARGA_OPTION_ORIGIN, origin), targa_encoder_reason(encoder));
  if (metadata != NULL) CHECK_OK(targa_encoder_set_metadata(encoder, metadata), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_start(encoder, width, height, format), targa_encoder_reason(encoder));
  CHECK_OK(write_top_first(encoder, (const unsigned char*)pixels, stride, height, origin),
           targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_finish(encoder), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_take_memory(encoder, &bytes, size), targa_encoder_reason(encoder));
  targa_encoder_free(encoder);
  return (unsigned char*)bytes;
}

/* The W x H RGBA picture as a raw 32-bit file from the bottom-left corner. */
static unsigned char* picture_file(const unsigned char* rgba, size_t* size) {
  return encode_picture(rgba, W * 4, W, H, TARGA_FORMAT_RGBA, 0, TARGA_ORIGIN_BOTTOM_LEFT, NULL, size);
}

/* A decoder that reads `size` bytes of memory. */
static targa_decoder* decoder_of(const void* bytes, size_t size) {
  targa_decoder* decoder = targa_decoder_new();
  CHECK(decoder != NULL);
  if (decoder != NULL) CHECK_OK(targa_decoder_set_memory(decoder, bytes, size), targa_decoder_reason(decoder));
  return decoder;
}

/* Decodes the whole picture of `bytes` in `format` into memory of its own
 * (freed with free), packed, in the decoder's default top-first order;
 * info, when not NULL, receives the decoder's info. NULL on a refusal. */
static unsigned char* decode_picture(const void* bytes, size_t size, targa_pixel_format format, targa_info* info) {
  targa_decoder* decoder = decoder_of(bytes, size);
  targa_info got;
  unsigned char* pixels = NULL;
  size_t pixels_size;
  targa_info_init(&got);
  if (info != NULL) *info = got;
  if (decoder == NULL) return NULL;
  if (targa_decoder_get_info(decoder, &got) == TARGA_OK) {
    pixels_size = (size_t)got.width * (size_t)got.height * (size_t)targa_bytes_per_pixel(format);
    pixels = (unsigned char*)malloc(pixels_size);
    if (pixels != NULL && targa_decoder_decode(decoder, format, pixels, pixels_size, 0) != TARGA_OK) {
      free(pixels);
      pixels = NULL;
    }
    CHECK_OK(targa_decoder_get_info(decoder, &got), targa_decoder_reason(decoder));
  }
  if (pixels == NULL) fprintf(stderr, "c_api_test: decoding as %s: %s\n", targa_pixel_format_name(format),
                              targa_decoder_reason(decoder));
  if (info != NULL) *info = got;
  targa_decoder_free(decoder);
  return pixels;
}

/* Where the extension area of a file the library wrote starts: the
 * footer's first four bytes, little-endian. */
static size_t extension_area(const unsigned char* bytes, size_t size) {
  return (size_t)bytes[size - 26] | (size_t)bytes[size - 25] << 8 | (size_t)bytes[size - 24] << 16 |
         (size_t)bytes[size - 23] << 24;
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

/* Refusals: the code, and a reason that says why; by the one-call
 * functions and by a decoder, whose refusal stays with it. */
static void refusals(const char* scratch) {
  /* A header of image type 32 (Huffman-coded), 2 x 2 at 8 bits. */
  static const unsigned char huffman[18] = {0, 1, 32, 0, 0, 2, 0, 24, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0};
  char reason[256], missing[4096];
  int width = 7, height = 7;
  unsigned char picture[W * H * 4], out[2 * 2 * 4];
  unsigned char* pixels;
  targa_decoder* decoder;
  targa_info info;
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
  CHECK(strcmp(targa_result_name(TARGA_UNSUPPORTED), "unsupported") == 0);

  /* A decoder says the same of the file, and goes on saying it: a later
   * decode gives the same result and reason. */
  decoder = decoder_of(huffman, sizeof huffman);
  targa_info_init(&info);
  CHECK(targa_decoder_get_info(decoder, &info) == TARGA_UNSUPPORTED);
  CHECK(strstr(targa_decoder_reason(decoder), "image type 32") != NULL);
  CHECK(targa_decoder_decode(decoder, TARGA_FORMAT_RGBA, out, sizeof out, 0) == TARGA_UNSUPPORTED);
  CHECK(strstr(targa_decoder_reason(decoder), "image type 32") != NULL);
  targa_decoder_free(decoder);

  /* The decoder's pointers: NULL data with bytes to read, a second
   * input, NULL info; a missing file when it is set. */
  decoder = targa_decoder_new();
  CHECK(targa_decoder_set_memory(decoder, NULL, 1) == TARGA_BAD_ARGUMENTS);
  CHECK(targa_decoder_reason(decoder)[0] != '\0');
  CHECK_OK(targa_decoder_set_memory(decoder, huffman, sizeof huffman), targa_decoder_reason(decoder));
  CHECK(targa_decoder_reason(decoder)[0] == '\0');
  CHECK(targa_decoder_set_memory(decoder, huffman, sizeof huffman) == TARGA_BAD_ARGUMENTS);
  targa_decoder_free(decoder);
  {
    size_t size = 0;
    unsigned char* file = picture_file(picture, &size);
    decoder = decoder_of(file, size);
    CHECK(targa_decoder_get_info(decoder, NULL) == TARGA_BAD_ARGUMENTS);
    CHECK(targa_decoder_decode(decoder, TARGA_FORMAT_RGBA, NULL, 0, 0) == TARGA_BAD_ARGUMENTS);
    targa_decoder_free(decoder);
    targa_free(file);
  }
  decoder = targa_decoder_new();
  CHECK(targa_decoder_set_file(decoder, missing) == TARGA_CANNOT_OPEN);
  CHECK(strstr(targa_decoder_reason(decoder), "No such file") != NULL);
  targa_decoder_free(decoder);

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

/* A decode at a stride wider than a row, bottom row first: each row in its
 * place, the bytes between rows untouched, and the info filled. */
static void into_caller_memory(const char* scratch) {
  enum { stride = W * 4 + 12 };
  unsigned char picture[W * H * 4], out[stride * H];
  char path[4096], reason[256];
  targa_decoder* decoder;
  targa_info info;
  int row;
  make_picture(picture);
  snprintf(path, sizeof path, "%s/stride.tga", scratch);
  CHECK(targa_write_rgba(path, W, H, picture, 1, reason, sizeof reason) == 0);

  memset(out, 0xAB, sizeof out);
  decoder = targa_decoder_new();
  CHECK_OK(targa_decoder_set_file(decoder, path), targa_decoder_reason(decoder));
  CHECK_OK(targa_decoder_set_option(decoder, TARGA_OPTION_ROW_ORDER, TARGA_ROWS_BOTTOM_FIRST),
           targa_decoder_reason(decoder));
  targa_info_init(&info);
  CHECK_OK(targa_decoder_get_info(decoder, &info), targa_decoder_reason(decoder));
  CHECK(info.width == W && info.height == H && info.format == TARGA_FORMAT_RGBA && info.row_bytes == W * 4);
  CHECK(info.rows == TARGA_ROWS_BOTTOM_FIRST && info.header.image_type == 10);

  /* One byte short of the last row is refused, and leaves the decoder
   * able to decode into memory that fits. */
  CHECK(targa_decoder_decode(decoder, TARGA_FORMAT_RGBA, out, stride * (H - 1) + W * 4 - 1, stride) ==
        TARGA_BAD_ARGUMENTS);
  CHECK(targa_decoder_reason(decoder)[0] != '\0');
  CHECK_OK(targa_decoder_decode(decoder, TARGA_FORMAT_RGBA, out, sizeof out, stride), targa_decoder_reason(decoder));
  for (row = 0; row < H; ++row) {
    int at;
    CHECK(memcmp(out + row * stride, picture + (H - 1 - row) * W * 4, W * 4) == 0);
    for (at = W * 4; at < stride; ++at) CHECK(out[row * stride + at] == 0xAB);
  }
  targa_decoder_free(decoder);
}

/* The decoder's options and the info's size. An info of a later release
 * (larger) is taken, and no more is written into it than this library's
 * fields; one of a size no release had is refused. The pixel limit: any
 * value set is the limit, 0 refusing every file; a negative one, a value
 * an option does not have, a key of the encoder's and an option set once
 * the file is read are refused, and the option keeps its value. */
static void options_and_sizes(const char* scratch) {
  struct {
    targa_info info;
    unsigned char later[16];
  } larger;
  static const struct {
    int64_t max_pixels; /* -1: left at the default */
    targa_result result;
  } limits[] = {{W * H - 1, TARGA_TOO_LARGE}, {W * H, TARGA_OK}, {0, TARGA_TOO_LARGE}, {-1, TARGA_OK}};
  unsigned char picture[W * H * 4];
  char path[4096], reason[256];
  targa_decoder* decoder;
  targa_info info;
  size_t i;
  make_picture(picture);
  snprintf(path, sizeof path, "%s/options.tga", scratch);
  CHECK(targa_write_rgba(path, W, H, picture, 0, reason, sizeof reason) == 0);

  decoder = targa_decoder_new();
  CHECK_OK(targa_decoder_set_file(decoder, path), targa_decoder_reason(decoder));
  memset(&larger, 0x5A, sizeof larger);
  larger.info.struct_size = (uint32_t)sizeof larger;
  CHECK_OK(targa_decoder_get_info(decoder, &larger.info), targa_decoder_reason(decoder));
  CHECK(larger.info.struct_size == sizeof larger && larger.info.width == W && larger.info.format == TARGA_FORMAT_RGBA);
  for (i = 0; i < sizeof larger.later; ++i) CHECK(larger.later[i] == 0x5A);

  memset(&info, 0x5A, sizeof info);
  info.struct_size = (uint32_t)offsetof(targa_info, has_postage_stamp);
  CHECK(targa_decoder_get_info(decoder, &info) == TARGA_BAD_ARGUMENTS);
  CHECK(strstr(targa_decoder_reason(decoder), "struct_size") != NULL);
  CHECK(info.width == 0x5A5A5A5A);
  info.struct_size = 0;
  CHECK(targa_decoder_get_info(decoder, &info) == TARGA_BAD_ARGUMENTS);
  /* Read once: the options are fixed. */
  CHECK(targa_decoder_set_option(decoder, TARGA_OPTION_MAX_PIXELS, 1) == TARGA_BAD_ARGUMENTS);
  targa_info_init(&info);
  CHECK_OK(targa_decoder_get_info(decoder, &info), targa_decoder_reason(decoder));
  targa_decoder_free(decoder);

  for (i = 0; i < sizeof limits / sizeof limits[0]; ++i) {
    decoder = targa_decoder_new();
    CHECK_OK(targa_decoder_set_file(decoder, path), targa_decoder_reason(decoder));
    if (limits[i].max_pixels >= 0) {
      CHECK_OK(targa_decoder_set_option(decoder, TARGA_OPTION_MAX_PIXELS, limits[i].max_pixels),
               targa_decoder_reason(decoder));
    }
    /* Refused values, each leaving the limit as it was. */
    CHECK(targa_decoder_set_option(decoder, TARGA_OPTION_MAX_PIXELS, -1) == TARGA_BAD_ARGUMENTS);
    CHECK(targa_decoder_set_option(decoder, TARGA_OPTION_ROW_ORDER, 2) == TARGA_BAD_ARGUMENTS);
    CHECK(targa_decoder_set_option(decoder, TARGA_OPTION_ALPHA_RULE, 3) == TARGA_BAD_ARGUMENTS);
    CHECK(targa_decoder_set_option(decoder, TARGA_OPTION_RUN_LENGTH, 1) == TARGA_BAD_ARGUMENTS);
    CHECK(targa_decoder_set_option(decoder, (targa_option)0, 0) == TARGA_BAD_ARGUMENTS);
    targa_info_init(&info);
    CHECK(targa_decoder_get_info(decoder, &info) == limits[i].result);
    if (limits[i].result == TARGA_TOO_LARGE) CHECK(targa_decoder_reason(decoder)[0] != '\0');
    targa_decoder_free(decoder);
  }
}

/* The encoder's own refusals: an option with a value it does not have, a
 * key of the decoder's, a second output, an option after start, a size
 * outside 1 to 65535 or a format that names none, more rows than the
 * height, and a finish before every row is in, which leaves nothing in
 * the library's memory to take. */
static void encoder_refusals(void) {
  static const struct {
    int width, height, format;
  } starts[] = {{0, H, TARGA_FORMAT_RGBA}, {W, 65536, TARGA_FORMAT_RGBA}, {-1, H, TARGA_FORMAT_RGBA},
                {W, H, 0},                 {W, H, 11}};
  unsigned char picture[W * H * 4];
  targa_encoder* encoder;
  void* bytes = &encoder;
  size_t size = 99, c;
  make_picture(picture);
  for (c = 0; c < sizeof starts / sizeof starts[0]; ++c) {
    encoder = targa_encoder_new();
    CHECK_OK(targa_encoder_set_memory(encoder), targa_encoder_reason(encoder));
    CHECK(targa_encoder_start(encoder, starts[c].width, starts[c].height, (targa_pixel_format)starts[c].format) ==
          TARGA_BAD_ARGUMENTS);
    CHECK(targa_encoder_reason(encoder)[0] != '\0');
    targa_encoder_free(encoder);
  }

  encoder = targa_encoder_new();
  CHECK_OK(targa_encoder_set_memory(encoder), targa_encoder_reason(encoder));
  CHECK(targa_encoder_set_memory(encoder) == TARGA_BAD_ARGUMENTS);
  CHECK(targa_encoder_set_option(encoder, TARGA_OPTION_RUN_LENGTH, 2) == TARGA_BAD_ARGUMENTS);
  CHECK(targa_encoder_set_option(encoder, TARGA_OPTION_ORIGIN, 2) == TARGA_BAD_ARGUMENTS);
  CHECK(targa_encoder_set_option(encoder, TARGA_OPTION_MAX_PIXELS, 10) == TARGA_BAD_ARGUMENTS);
  CHECK(targa_encoder_reason(encoder)[0] != '\0');
  CHECK_OK(targa_encoder_start(encoder, W, H, TARGA_FORMAT_RGBA), targa_encoder_reason(encoder));
  CHECK(targa_encoder_set_option(encoder, TARGA_OPTION_RUN_LENGTH, 1) == TARGA_BAD_ARGUMENTS);
  CHECK(targa_encoder_write_rows(encoder, picture, 0, H + 1) == TARGA_BAD_ARGUMENTS);
  targa_encoder_free(encoder);

  encoder = targa_encoder_new();
  CHECK_OK(targa_encoder_set_memory(encoder), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_start(encoder, W, H, TARGA_FORMAT_RGBA), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_write_rows(encoder, picture, 0, H - 1), targa_encoder_reason(encoder));
  CHECK(targa_encoder_finish(encoder) != TARGA_OK);
  CHECK(targa_encoder_reason(encoder)[0] != '\0');
  CHECK(targa_encoder_take_memory(encoder, &bytes, &size) != TARGA_OK);
  targa_encoder_free(encoder);
  targa_encoder_free(NULL);
}

/* The encoder of each kind, read back by the decoder in the file's own
 * format, and written again from what the decode gave: grey, and
 * colour-mapped with its map; from the top-left corner with an image ID. */
static void kinds_written_back(const char* scratch) {
  static const unsigned char map[3 * 4] = {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0};
  unsigned char grey[W * H], indices[W * H];
  static const targa_pixel_format formats[] = {TARGA_FORMAT_GREY, TARGA_FORMAT_INDEXED};
  size_t c;
  int i;
  for (i = 0; i < W * H; ++i) {
    grey[i] = (unsigned char)(i * 13);
    indices[i] = (unsigned char)(i % 3);
  }
  for (c = 0; c < sizeof formats / sizeof formats[0]; ++c) {
    const int mapped = formats[c] == TARGA_FORMAT_INDEXED;
    const unsigned char* given = mapped ? indices : grey;
    char path[4096];
    unsigned char got[W * H], again_pixels[W * H], got_map[256 * 4], again_map[256 * 4];
    targa_metadata metadata;
    targa_encoder* encoder;
    targa_decoder* decoder;
    targa_info info;
    snprintf(path, sizeof path, "%s/kind_%d.tga", scratch, (int)formats[c]);
    targa_metadata_init(&metadata);
    memcpy(metadata.image_id, "c99", 3);
    metadata.image_id_length = 3;
    encoder = targa_encoder_new();
    CHECK_OK(targa_encoder_set_file(encoder, path), targa_encoder_reason(encoder));
    CHECK_OK(targa_encoder_set_option(encoder, TARGA_OPTION_RUN_LENGTH, 1), targa_encoder_reason(encoder));
    CHECK_OK(targa_encoder_set_option(encoder, TARGA_OPTION_ORIGIN, TARGA_ORIGIN_TOP_LEFT),
             targa_encoder_reason(encoder));
    CHECK_OK(targa_encoder_set_metadata(encoder, &metadata), targa_encoder_reason(encoder));
    if (mapped) CHECK_OK(targa_encoder_set_colour_map(encoder, TARGA_FORMAT_RGBA, map, 3), targa_encoder_reason(encoder));
    CHECK_OK(targa_encoder_start(encoder, W, H, formats[c]), targa_encoder_reason(encoder));
    CHECK_OK(targa_encoder_write_rows(encoder, given, W, H), targa_encoder_reason(encoder));
    CHECK_OK(targa_encoder_finish(encoder), targa_encoder_reason(encoder));
    targa_encoder_free(encoder);

    decoder = targa_decoder_new();
    CHECK_OK(targa_decoder_set_file(decoder, path), targa_decoder_reason(decoder));
    targa_info_init(&info);
    CHECK_OK(targa_decoder_get_info(decoder, &info), targa_decoder_reason(decoder));
    CHECK(info.width == W && info.height == H && info.format == (int)formats[c] && info.row_bytes == W);
    CHECK(info.header.id_length == 3 && info.top_to_bottom == 1 && info.header.image_type == (mapped ? 9 : 11));
    CHECK(info.colour_map_entries == (mapped ? 256 : 0));
    CHECK_OK(targa_decoder_decode(decoder, formats[c], got, sizeof got, 0), targa_decoder_reason(decoder));
    CHECK(memcmp(got, given, W * H) == 0);
    memset(got_map, 0, sizeof got_map);
    if (mapped) {
      CHECK_OK(targa_decoder_get_colour_map(decoder, TARGA_FORMAT_RGBA, got_map, sizeof got_map),
               targa_decoder_reason(decoder));
      CHECK(memcmp(got_map, map, sizeof map) == 0);
    } else {
      CHECK(targa_decoder_get_colour_map(decoder, TARGA_FORMAT_RGBA, got_map, sizeof got_map) == TARGA_BAD_ARGUMENTS);
    }
    targa_decoder_free(decoder);

    /* Written again from the decode, raw from the bottom-left corner, with
     * the whole map it gave: the same pixels and map. */
    {
      size_t size = 0;
      unsigned char* bytes = NULL;
      void* taken = NULL;
      encoder = targa_encoder_new();
      CHECK_OK(targa_encoder_set_memory(encoder), targa_encoder_reason(encoder));
      if (mapped) {
        CHECK_OK(targa_encoder_set_colour_map(encoder, TARGA_FORMAT_RGBA, got_map, 256), targa_encoder_reason(encoder));
      }
      CHECK_OK(targa_encoder_start(encoder, W, H, formats[c]), targa_encoder_reason(encoder));
      CHECK_OK(write_top_first(encoder, got, W, H, TARGA_ORIGIN_BOTTOM_LEFT), targa_encoder_reason(encoder));
      CHECK_OK(targa_encoder_finish(encoder), targa_encoder_reason(encoder));
      CHECK_OK(targa_encoder_take_memory(encoder, &taken, &size), targa_encoder_reason(encoder));
      CHECK(targa_encoder_size(encoder) == size);
      targa_encoder_free(encoder);
      bytes = (unsigned char*)taken;
      CHECK(bytes != NULL && size > 18 && bytes[2] == (mapped ? 1 : 3));
      decoder = decoder_of(bytes, size);
      CHECK_OK(targa_decoder_decode(decoder, formats[c], again_pixels, sizeof again_pixels, 0),
               targa_decoder_reason(decoder));
      CHECK(memcmp(again_pixels, given, W * H) == 0);
      if (mapped) {
        CHECK_OK(targa_decoder_get_colour_map(decoder, TARGA_FORMAT_RGBA, again_map, sizeof again_map),
                 targa_decoder_reason(decoder));
        CHECK(memcmp(again_map, got_map, sizeof got_map) == 0);
      }
      targa_decoder_free(decoder);
      targa_free(bytes);
    }
  }
  targa_decoder_free(NULL);
  targa_free(NULL);
}

/* A run-length image of more than 64 MiB of RGBA, written a row at a
 * call, whose packets the loader walks before it allocates the pixels:
 * the pixels from the file and from memory, the packets counted (none
 * across a row end, as the encoder writes them), and the reader's refusal
 * once its last packet is cut. */
static void large_run_length(const char* scratch) {
  enum { side = 4097 }; /* 4097 * 4097 * 4 bytes is past 64 MiB */
  unsigned char* grey = (unsigned char*)calloc((size_t)side * side, 1);
  unsigned char *rgba, *bytes;
  char path[4096], reason[256];
  targa_encoder* encoder;
  targa_decoder* decoder;
  targa_packet_counts counts;
  int width = 0, height = 0, i;
  size_t size = 0, pixels_end = 0;
  if (grey == NULL) {
    CHECK(grey != NULL);
    return;
  }
  for (i = 0; i < side; ++i) grey[(size_t)i * side + (size_t)i] = (unsigned char)(i | 1);
  snprintf(path, sizeof path, "%s/large.tga", scratch);
  encoder = targa_encoder_new();
  CHECK_OK(targa_encoder_set_file(encoder, path), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_set_option(encoder, TARGA_OPTION_RUN_LENGTH, 1), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_start(encoder, side, side, TARGA_FORMAT_GREY), targa_encoder_reason(encoder));
  CHECK_OK(write_top_first(encoder, grey, side, side, TARGA_ORIGIN_BOTTOM_LEFT), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_finish(encoder), targa_encoder_reason(encoder));
  targa_encoder_free(encoder);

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

  /* Each row: a run before its pixel of the diagonal, the pixel, a run
   * after it, or fewer at the ends; 128 pixels a packet at most. Counted
   * from the file. */
  decoder = targa_decoder_new();
  CHECK_OK(targa_decoder_set_file(decoder, path), targa_decoder_reason(decoder));
  targa_packet_counts_init(&counts);
  CHECK_OK(targa_decoder_count_packets(decoder, &counts), targa_decoder_reason(decoder));
  CHECK(counts.pixels == (uint64_t)side * side && counts.ended_early == 0 && counts.crossing_row_end == 0);
  CHECK(counts.packets == counts.run_packets + counts.raw_packets && counts.run_packets > counts.raw_packets);
  CHECK(counts.packets >= (uint64_t)side * (side / 128) && counts.packets <= (uint64_t)side * (side / 128 + 3));
  targa_decoder_free(decoder);

  /* The encoder ends the file in an extension area and a footer, whose
   * first four bytes say where the extension area starts: there the
   * packets end, and two bytes less cuts the last one. */
  pixels_end = extension_area(bytes, size);
  CHECK(pixels_end > 2 && pixels_end < size);
  rgba = targa_load_rgba(bytes, pixels_end - 2, &width, &height, reason, sizeof reason);
  CHECK(rgba == NULL && strstr(reason, "run-length data ends") != NULL);
  /* Cut so, the last packet is not counted, and the count says it ended
   * early; a raw file has no packets to count. */
  decoder = decoder_of(bytes, pixels_end - 2);
  targa_packet_counts_init(&counts);
  CHECK_OK(targa_decoder_count_packets(decoder, &counts), targa_decoder_reason(decoder));
  CHECK(counts.ended_early == 1 && counts.pixels < (uint64_t)side * side && counts.packets > 0);
  targa_decoder_free(decoder);
  free(bytes);
  free(grey);
  {
    unsigned char picture[W * H * 4];
    unsigned char* raw;
    make_picture(picture);
    raw = picture_file(picture, &size);
    decoder = decoder_of(raw, size);
    memset(&counts, 0x5A, sizeof counts);
    counts.struct_size = (uint32_t)sizeof counts;
    CHECK_OK(targa_decoder_count_packets(decoder, &counts), targa_decoder_reason(decoder));
    CHECK(counts.packets == 0 && counts.pixels == 0 && counts.ended_early == 0);
    targa_decoder_free(decoder);
    targa_free(raw);
  }
}

/* Each fixed format against the RGBA decode of the same file: its channels
 * in its order, grey as Pillow's luma, alpha kept or dropped. */
static void formats(void) {
  static const struct {
    targa_pixel_format format;
    int bytes;
  } cases[] = {{TARGA_FORMAT_BGRA, 4}, {TARGA_FORMAT_RGB, 3}, {TARGA_FORMAT_BGR, 3},
               {TARGA_FORMAT_GREY, 1}, {TARGA_FORMAT_GREY_ALPHA, 2}};
  unsigned char picture[W * H * 4];
  size_t size = 0, c;
  unsigned char* file;
  make_picture(picture);
  file = picture_file(picture, &size);
  for (c = 0; file != NULL && c < sizeof cases / sizeof cases[0]; ++c) {
    targa_info info;
    unsigned char* pixels = decode_picture(file, size, cases[c].format, &info);
    int i, wrong = 0;
    CHECK(pixels != NULL && targa_bytes_per_pixel(cases[c].format) == cases[c].bytes);
    CHECK(info.format == TARGA_FORMAT_RGBA);
    for (i = 0; pixels != NULL && i < W * H; ++i) {
      const unsigned char* from = picture + i * 4;
      const unsigned char* got = pixels + i * cases[c].bytes;
      const unsigned char luma =
          (unsigned char)((from[0] * 19595u + from[1] * 38470u + from[2] * 7471u + 0x8000u) >> 16);
      unsigned char want[4];
      switch (cases[c].format) {
        case TARGA_FORMAT_BGRA: want[0] = from[2], want[1] = from[1], want[2] = from[0], want[3] = from[3]; break;
        case TARGA_FORMAT_RGB: want[0] = from[0], want[1] = from[1], want[2] = from[2]; break;
        case TARGA_FORMAT_BGR: want[0] = from[2], want[1] = from[1], want[2] = from[0]; break;
        case TARGA_FORMAT_GREY: want[0] = luma; break;
        default: want[0] = luma, want[1] = from[3]; break;
      }
      if (memcmp(got, want, (size_t)cases[c].bytes) != 0) ++wrong;
    }
    CHECK(wrong == 0);
    free(pixels);
  }
  targa_free(file);
}

/* A file whose extension area says its pixels carry no alpha, holding a
 * mask in their fourth bytes: the rule decides what the alpha is, the
 * format whether the colours are multiplied by it, and the info says what
 * the rule found. */
static void alpha_rules(void) {
  static const struct {
    int rule;
    targa_pixel_format format;
    int zero_mask;   /* the fourth bytes all 0 instead of the mask */
    int alpha;       /* targa_alpha of the info: 0, opaque; else the stored mask */
    int made_opaque; /* info.alpha_zero_made_opaque after the decode */
  } cases[] = {
      {TARGA_ALPHA_RULE_FILE, TARGA_FORMAT_RGBA, 0, TARGA_ALPHA_NONE, 0},
      {TARGA_ALPHA_RULE_FILE, TARGA_FORMAT_RGBA_PREMULTIPLIED, 0, TARGA_ALPHA_NONE, 0},
      {TARGA_ALPHA_RULE_STORED, TARGA_FORMAT_RGBA, 0, TARGA_ALPHA_STRAIGHT, 0},
      {TARGA_ALPHA_RULE_STORED, TARGA_FORMAT_RGBA_PREMULTIPLIED, 0, TARGA_ALPHA_STRAIGHT, 0},
      {TARGA_ALPHA_RULE_ZERO_IS_OPAQUE, TARGA_FORMAT_RGBA, 0, TARGA_ALPHA_STRAIGHT, 0},
      {TARGA_ALPHA_RULE_ZERO_IS_OPAQUE, TARGA_FORMAT_RGBA, 1, TARGA_ALPHA_NONE, 1},
  };
  size_t c;
  for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    unsigned char picture[W * H * 4], got[W * H * 4];
    size_t size = 0;
    unsigned char* file;
    targa_decoder* decoder;
    targa_info info;
    int i, wrong = 0;
    make_picture(picture);
    for (i = 0; i < W * H; ++i) picture[i * 4 + 3] = cases[c].zero_mask ? 0 : (unsigned char)(i % 2 ? 255 : i * 9);
    file = picture_file(picture, &size);
    CHECK(file != NULL && file[extension_area(file, size) + 494] == 3);
    if (file == NULL) continue;
    file[extension_area(file, size) + 494] = 0; /* attribute type 0: no alpha */

    decoder = decoder_of(file, size);
    CHECK_OK(targa_decoder_set_option(decoder, TARGA_OPTION_ALPHA_RULE, cases[c].rule), targa_decoder_reason(decoder));
    CHECK_OK(targa_decoder_decode(decoder, cases[c].format, got, sizeof got, 0), targa_decoder_reason(decoder));
    for (i = 0; i < W * H; ++i) {
      const unsigned char* from = picture + i * 4;
      const unsigned a = cases[c].alpha != TARGA_ALPHA_NONE ? from[3] : 255;
      int k;
      if (got[i * 4 + 3] != a) ++wrong;
      for (k = 0; k < 3; ++k) {
        const unsigned want =
            cases[c].format == TARGA_FORMAT_RGBA_PREMULTIPLIED ? (from[k] * a + 127) / 255 : from[k];
        if (got[i * 4 + k] != want) ++wrong;
      }
    }
    CHECK(wrong == 0);
    targa_info_init(&info);
    CHECK_OK(targa_decoder_get_info(decoder, &info), targa_decoder_reason(decoder));
    /* The file's own format is what the rule makes of it. */
    CHECK(info.alpha_rule == cases[c].rule && info.alpha == cases[c].alpha);
    CHECK(info.format == (cases[c].rule == TARGA_ALPHA_RULE_FILE ? TARGA_FORMAT_RGB : TARGA_FORMAT_RGBA));
    CHECK(info.alpha_zero_made_opaque == cases[c].made_opaque);
    targa_decoder_free(decoder);
    targa_free(file);
  }
}

/* Everything the trailer can carry, written to a file, and read back: the
 * metadata field for field, the developer directory and its fields' bytes,
 * the colour-correction table where the metadata says it lies, and the
 * postage stamp in the format asked for. */
static void trailer_written_and_read_back(const char* scratch) {
  static const unsigned char first_field[] = {1, 2, 3, 4, 5};
  static const unsigned char second_field[] = {0xEE};
  /* Premultiplied, as the picture is: no colour above its alpha. */
  static const unsigned char stamp_rgba[2 * 2 * 4] = {10, 20, 30, 40, 0, 0, 0, 0, 255, 128, 1, 255, 7, 6, 5, 200};
  unsigned char picture[W * H * 4], correction[2048], stamp[2 * 2 * 4], field[5];
  targa_developer_field fields[2];
  targa_developer_entry entries[3];
  targa_metadata given, got;
  targa_encoder* encoder;
  targa_decoder* decoder;
  targa_info info;
  char path[4096];
  unsigned char *bytes, *table;
  size_t size = 0, count = 99, i;
  make_picture(picture);
  for (i = 0; i < sizeof correction; ++i) correction[i] = (unsigned char)(i * 5 + 3);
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
  /* The image ID's bytes whole, a zero byte among them. */
  memcpy(given.image_id, "i\0d", 3);
  given.image_id_length = 3;
  fields[0].tag = 7, fields[0].data = first_field, fields[0].size = sizeof first_field;
  fields[1].tag = 65000, fields[1].data = second_field, fields[1].size = sizeof second_field;

  encoder = targa_encoder_new();
  CHECK_OK(targa_encoder_set_file(encoder, path), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_set_metadata(encoder, &given), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_set_stamp(encoder, 2, 2, TARGA_FORMAT_RGBA_PREMULTIPLIED, stamp_rgba, 0),
           targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_set_developer_fields(encoder, fields, 2), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_set_colour_correction(encoder, correction), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_start(encoder, W, H, TARGA_FORMAT_RGBA_PREMULTIPLIED), targa_encoder_reason(encoder));
  CHECK_OK(write_top_first(encoder, picture, W * 4, H, TARGA_ORIGIN_BOTTOM_LEFT), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_finish(encoder), targa_encoder_reason(encoder));
  targa_encoder_free(encoder);

  decoder = targa_decoder_new();
  CHECK_OK(targa_decoder_set_file(decoder, path), targa_decoder_reason(decoder));
  targa_info_init(&info);
  CHECK_OK(targa_decoder_get_info(decoder, &info), targa_decoder_reason(decoder));
  CHECK(info.width == W && info.height == H && info.format == TARGA_FORMAT_RGBA_PREMULTIPLIED);
  CHECK(info.alpha == TARGA_ALPHA_PREMULTIPLIED && info.attribute_type == 4);
  CHECK(info.has_postage_stamp == 1 && info.stamp_width == 2 && info.stamp_height == 2);
  memset(&got, 0x5A, sizeof got);
  got.struct_size = (uint32_t)sizeof got;
  CHECK_OK(targa_decoder_get_metadata(decoder, &got), targa_decoder_reason(decoder));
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

  /* The table, by the decoder and in the file's bytes where the metadata
   * says it lies. */
  bytes = read_whole(path, &size);
  CHECK(bytes != NULL && got.extension_area_offset == extension_area(bytes, size));
  CHECK(bytes != NULL && got.colour_correction_offset + sizeof correction <= size &&
        memcmp(bytes + got.colour_correction_offset, correction, sizeof correction) == 0);
  table = (unsigned char*)malloc(sizeof correction);
  CHECK_OK(targa_decoder_read_bytes(decoder, got.colour_correction_offset, table, sizeof correction),
           targa_decoder_reason(decoder));
  CHECK(table != NULL && memcmp(table, correction, sizeof correction) == 0);
  CHECK(targa_decoder_read_bytes(decoder, size - 1, table, 2) == TARGA_BAD_DATA);
  free(table);

  /* The directory: the count alone, all of it, and a capacity of one. */
  CHECK_OK(targa_decoder_get_developer_directory(decoder, NULL, 0, &count), targa_decoder_reason(decoder));
  CHECK(count == 2);
  memset(entries, 0x77, sizeof entries);
  CHECK_OK(targa_decoder_get_developer_directory(decoder, entries, 3, &count), targa_decoder_reason(decoder));
  CHECK(count == 2 && entries[0].tag == 7 && entries[0].size == sizeof first_field);
  CHECK(entries[1].tag == 65000 && entries[1].size == 1 && entries[2].tag == 0x7777);
  CHECK_OK(targa_decoder_read_bytes(decoder, entries[0].offset, field, sizeof field), targa_decoder_reason(decoder));
  CHECK(memcmp(field, first_field, sizeof field) == 0);
  CHECK_OK(targa_decoder_read_bytes(decoder, entries[1].offset, field, 1), targa_decoder_reason(decoder));
  CHECK(field[0] == 0xEE);
  memset(entries, 0x77, sizeof entries);
  CHECK_OK(targa_decoder_get_developer_directory(decoder, entries, 1, &count), targa_decoder_reason(decoder));
  CHECK(count == 2 && entries[0].tag == 7 && entries[1].tag == 0x7777);
  CHECK(targa_decoder_get_developer_directory(decoder, NULL, 1, &count) == TARGA_BAD_ARGUMENTS);

  /* The stamp, blue first, its colours as stored. */
  CHECK_OK(targa_decoder_decode_stamp(decoder, TARGA_FORMAT_BGRA_PREMULTIPLIED, stamp, sizeof stamp, 0),
           targa_decoder_reason(decoder));
  for (i = 0; i < 4; ++i) {
    const unsigned char* p = stamp + i * 4;
    CHECK(p[0] == stamp_rgba[i * 4 + 2] && p[1] == stamp_rgba[i * 4 + 1] && p[2] == stamp_rgba[i * 4] &&
          p[3] == stamp_rgba[i * 4 + 3]);
  }
  targa_decoder_free(decoder);
  free(bytes);

  /* A file without a stamp or directory. */
  bytes = picture_file(picture, &size);
  decoder = decoder_of(bytes, size);
  CHECK(targa_decoder_decode_stamp(decoder, TARGA_FORMAT_RGBA, stamp, sizeof stamp, 0) == TARGA_BAD_DATA);
  CHECK(strstr(targa_decoder_reason(decoder), "postage stamp") != NULL);
  targa_decoder_free(decoder);
  decoder = decoder_of(bytes, size);
  targa_info_init(&info);
  CHECK_OK(targa_decoder_get_info(decoder, &info), targa_decoder_reason(decoder));
  CHECK(info.has_postage_stamp == 0 && info.stamp_width == 0 && info.attribute_type == 3);
  CHECK_OK(targa_decoder_get_developer_directory(decoder, entries, 3, &count), targa_decoder_reason(decoder));
  CHECK(count == 0);
  targa_metadata_init(&got);
  CHECK_OK(targa_decoder_get_metadata(decoder, &got), targa_decoder_reason(decoder));
  CHECK(got.has_footer == 1 && got.author[0] == '\0' && got.has_postage_stamp == 0 && got.attribute_type == 3);
  targa_decoder_free(decoder);
  targa_free(bytes);

  /* A metadata string too long for its field is refused by name. */
  memset(given.author, 'a', sizeof given.author);
  encoder = targa_encoder_new();
  CHECK(targa_encoder_set_metadata(encoder, &given) == TARGA_BAD_ARGUMENTS);
  CHECK(strstr(targa_encoder_reason(encoder), "author") != NULL);
  targa_encoder_free(encoder);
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

/* A decoder of `feed`, read through the callback from its first byte. */
static targa_decoder* decoder_of_feed(struct feed* feed, targa_read_callbacks* input) {
  targa_decoder* decoder = targa_decoder_new();
  feed->at = 0;
  targa_read_callbacks_init(input);
  input->context = feed;
  input->read = feed_read;
  CHECK_OK(targa_decoder_set_callbacks(decoder, input), targa_decoder_reason(decoder));
  return decoder;
}

/* A decode through the callback, a few bytes a call, gives what a decode
 * of the same bytes from memory gives: the info and the pixels, whole and
 * a band of rows at a time; and the callback's failure is the call's. */
static void callbacks(void) {
  enum { band = 2 };
  unsigned char picture[W * H * 4], from_memory[W * H * 3], out[W * H * 3], rows[band * W * 3];
  struct feed feed;
  targa_read_callbacks input;
  targa_decoder *memory, *decoder;
  targa_info memory_info, callback_info;
  size_t size = 0;
  int first_row = -1, row_count = -1, rows_seen = 0;
  unsigned char* file;
  make_picture(picture);
  file = picture_file(picture, &size);
  memory = decoder_of(file, size);
  CHECK_OK(targa_decoder_set_option(memory, TARGA_OPTION_ROW_ORDER, TARGA_ROWS_BOTTOM_FIRST),
           targa_decoder_reason(memory));
  targa_info_init(&memory_info);
  CHECK_OK(targa_decoder_get_info(memory, &memory_info), targa_decoder_reason(memory));
  memset(from_memory, 0, sizeof from_memory);
  CHECK_OK(targa_decoder_decode(memory, TARGA_FORMAT_BGR, from_memory, sizeof from_memory, 0),
           targa_decoder_reason(memory));
  targa_decoder_free(memory);

  feed.bytes = file, feed.size = size, feed.piece = 7, feed.fail_after = (size_t)-1;
  decoder = decoder_of_feed(&feed, &input);
  CHECK_OK(targa_decoder_set_option(decoder, TARGA_OPTION_ROW_ORDER, TARGA_ROWS_BOTTOM_FIRST),
           targa_decoder_reason(decoder));
  targa_info_init(&callback_info);
  CHECK_OK(targa_decoder_get_info(decoder, &callback_info), targa_decoder_reason(decoder));
  CHECK(memcmp(&callback_info, &memory_info, sizeof memory_info) == 0);
  memset(out, 0, sizeof out);
  CHECK_OK(targa_decoder_decode(decoder, TARGA_FORMAT_BGR, out, sizeof out, 0), targa_decoder_reason(decoder));
  CHECK(memcmp(out, from_memory, sizeof out) == 0);
  targa_decoder_free(decoder);

  /* Bands of two rows in the file's order, bottom first: each band's rows
   * are the whole decode's, placed by first_row, and 0 rows end it. */
  decoder = decoder_of_feed(&feed, &input);
  for (;;) {
    int r;
    CHECK_OK(targa_decoder_decode_rows(decoder, TARGA_FORMAT_BGR, rows, W * 3, band, &first_row, &row_count),
             targa_decoder_reason(decoder));
    if (row_count <= 0 || rows_seen > H) break;
    for (r = 0; r < row_count; ++r) {
      const int y = first_row - r; /* the picture row, 0 = the top; the file goes up */
      CHECK(y >= 0 && y < H && memcmp(rows + r * W * 3, from_memory + (H - 1 - y) * W * 3, W * 3) == 0);
    }
    rows_seen += row_count;
  }
  CHECK(rows_seen == H && row_count == 0);
  targa_decoder_free(decoder);

  /* The callback fails: the call says how far it got and what it gave. */
  feed.fail_after = 30;
  decoder = decoder_of_feed(&feed, &input);
  CHECK(targa_decoder_decode(decoder, TARGA_FORMAT_BGR, out, sizeof out, 0) == TARGA_CANNOT_OPEN);
  {
    char given[64];
    snprintf(given, sizeof given, "after %u bytes", (unsigned)feed.at);
    CHECK(feed.at >= 30 && strstr(targa_decoder_reason(decoder), given) != NULL);
    CHECK(strstr(targa_decoder_reason(decoder), "-5000") != NULL);
  }
  targa_decoder_free(decoder);

  /* No read function, no callbacks, and callbacks of a size no release had. */
  decoder = targa_decoder_new();
  targa_read_callbacks_init(&input);
  CHECK(targa_decoder_set_callbacks(decoder, &input) == TARGA_BAD_ARGUMENTS);
  CHECK(targa_decoder_set_callbacks(decoder, NULL) == TARGA_BAD_ARGUMENTS);
  input.read = feed_read;
  input.struct_size = (uint32_t)offsetof(targa_read_callbacks, read);
  CHECK(targa_decoder_set_callbacks(decoder, &input) == TARGA_BAD_ARGUMENTS);
  targa_decoder_free(decoder);
  targa_free(file);
}

/* Takes what the encoder writes through its write callback, or fails
 * after `fail_after` bytes with EIO (5). */
struct sink {
  unsigned char bytes[4096];
  size_t size, fail_after;
};

static int sink_write(void* context, const unsigned char* bytes, size_t size) {
  struct sink* sink = (struct sink*)context;
  if (sink->size + size > sink->fail_after || sink->size + size > sizeof sink->bytes) return -5;
  memcpy(sink->bytes + sink->size, bytes, size);
  sink->size += size;
  return 0;
}

/* The same file four ways: to a path, into the library's memory, into the
 * caller's buffer and through the caller's write callback; from rows given
 * blue first at a stride. A buffer one byte short is refused, left zeros,
 * and nothing past it touched; NULL with 0 asks the size alone. */
static void written_into_memory(const char* scratch) {
  enum { stride = W * 3 + 5 };
  unsigned char picture[W * H * 4], bgr[stride * H];
  unsigned char* buffer;
  targa_metadata metadata;
  targa_encoder* encoder;
  targa_write_callbacks output;
  struct sink sink;
  char path[4096], reason[256];
  unsigned char *on_disk, *in_memory = NULL, *reread;
  void* taken = NULL;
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
  targa_metadata_init(&metadata);
  strcpy(metadata.author, "memory");

  /* Each output, the same calls after it. */
  for (i = 0; i < 4; ++i) {
    encoder = targa_encoder_new();
    switch (i) {
      case 0: CHECK_OK(targa_encoder_set_file(encoder, path), targa_encoder_reason(encoder)); break;
      case 1: CHECK_OK(targa_encoder_set_memory(encoder), targa_encoder_reason(encoder)); break;
      case 2: CHECK_OK(targa_encoder_set_buffer(encoder, NULL, 0), targa_encoder_reason(encoder)); break;
      default:
        memset(&sink, 0, sizeof sink);
        sink.fail_after = (size_t)-1;
        targa_write_callbacks_init(&output);
        output.context = &sink;
        output.write = sink_write;
        CHECK_OK(targa_encoder_set_callbacks(encoder, &output), targa_encoder_reason(encoder));
        break;
    }
    CHECK_OK(targa_encoder_set_option(encoder, TARGA_OPTION_RUN_LENGTH, 1), targa_encoder_reason(encoder));
    CHECK_OK(targa_encoder_set_metadata(encoder, &metadata), targa_encoder_reason(encoder));
    CHECK_OK(targa_encoder_start(encoder, W, H, TARGA_FORMAT_BGR), targa_encoder_reason(encoder));
    CHECK_OK(write_top_first(encoder, bgr, stride, H, TARGA_ORIGIN_BOTTOM_LEFT), targa_encoder_reason(encoder));
    CHECK_OK(targa_encoder_finish(encoder), targa_encoder_reason(encoder));
    if (i == 1) CHECK_OK(targa_encoder_take_memory(encoder, &taken, &memory_size), targa_encoder_reason(encoder));
    if (i == 2) needed = targa_encoder_size(encoder);
    targa_encoder_free(encoder);
  }
  on_disk = read_whole(path, &disk_size);
  in_memory = (unsigned char*)taken;
  CHECK(on_disk != NULL && disk_size > 18 && on_disk[2] == 10 && on_disk[16] == 24);
  CHECK(in_memory != NULL && memory_size == disk_size && memcmp(in_memory, on_disk, disk_size) == 0);
  CHECK(needed == disk_size);
  CHECK(sink.size == disk_size && memcmp(sink.bytes, on_disk, disk_size) == 0);

  /* The rows read back: the stride's padding was not taken for pixels. */
  reread = targa_load_rgba(in_memory, memory_size, &width, &height, reason, sizeof reason);
  CHECK(reread != NULL && width == W && height == H);
  for (i = 0; reread != NULL && i < W * H; ++i) {
    if (memcmp(reread + i * 4, picture + i * 4, 3) != 0 || reread[i * 4 + 3] != 255) ++wrong;
  }
  CHECK(wrong == 0);
  targa_free(reread);

  /* The caller's buffer: one byte short, then one byte more than needed. */
  if (needed > 18 && needed == disk_size) {
    size_t capacity;
    buffer = (unsigned char*)malloc(needed + 1);
    for (capacity = needed - 1; capacity <= needed + 1 && buffer != NULL; capacity += 2) {
      memset(buffer, 0xAB, needed + 1);
      encoder = targa_encoder_new();
      CHECK_OK(targa_encoder_set_buffer(encoder, buffer, capacity), targa_encoder_reason(encoder));
      CHECK_OK(targa_encoder_set_option(encoder, TARGA_OPTION_RUN_LENGTH, 1), targa_encoder_reason(encoder));
      CHECK_OK(targa_encoder_set_metadata(encoder, &metadata), targa_encoder_reason(encoder));
      CHECK_OK(targa_encoder_start(encoder, W, H, TARGA_FORMAT_BGR), targa_encoder_reason(encoder));
      CHECK_OK(write_top_first(encoder, bgr, stride, H, TARGA_ORIGIN_BOTTOM_LEFT), targa_encoder_reason(encoder));
      if (capacity < needed) {
        CHECK(targa_encoder_finish(encoder) == TARGA_BUFFER_TOO_SMALL);
        CHECK(targa_encoder_size(encoder) == needed && strstr(targa_encoder_reason(encoder), "buffer holds") != NULL);
        for (i = 0, wrong = 0; i < capacity; ++i) wrong += buffer[i] != 0;
        CHECK(wrong == 0 && buffer[capacity] == 0xAB);
      } else {
        CHECK_OK(targa_encoder_finish(encoder), targa_encoder_reason(encoder));
        CHECK(targa_encoder_size(encoder) == needed && memcmp(buffer, on_disk, needed) == 0 && buffer[needed] == 0xAB);
      }
      targa_encoder_free(encoder);
    }
    free(buffer);
  }
  CHECK(strcmp(targa_result_name(TARGA_BUFFER_TOO_SMALL), "buffer_too_small") == 0);
  encoder = targa_encoder_new();
  CHECK(targa_encoder_set_buffer(encoder, NULL, 10) == TARGA_BAD_ARGUMENTS);
  targa_encoder_free(encoder);

  /* The write callback's failure is the file's, with the system's words
   * for its errno. */
  encoder = targa_encoder_new();
  memset(&sink, 0, sizeof sink);
  sink.fail_after = 100;
  CHECK_OK(targa_encoder_set_callbacks(encoder, &output), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_start(encoder, W, H, TARGA_FORMAT_BGR), targa_encoder_reason(encoder));
  {
    targa_result result = write_top_first(encoder, bgr, stride, H, TARGA_ORIGIN_BOTTOM_LEFT);
    if (result == TARGA_OK) result = targa_encoder_finish(encoder);
    CHECK(result == TARGA_WRITE_FAILED);
    CHECK(strstr(targa_encoder_reason(encoder), strerror(5)) != NULL);
  }
  targa_encoder_free(encoder);

  /* A stride shorter than a row is refused by name, and leaves nothing. */
  encoder = targa_encoder_new();
  CHECK_OK(targa_encoder_set_memory(encoder), targa_encoder_reason(encoder));
  CHECK_OK(targa_encoder_start(encoder, W, H, TARGA_FORMAT_BGR), targa_encoder_reason(encoder));
  CHECK(targa_encoder_write_rows(encoder, bgr, W * 3 - 1, H) == TARGA_BAD_ARGUMENTS);
  CHECK(strstr(targa_encoder_reason(encoder), "stride") != NULL);
  targa_encoder_free(encoder);
  targa_free(in_memory);
  free(on_disk);
}

/* A file of the project's own, by the loader and by a decoder of the file
 * alike. */
static void input_file(const char* input) {
  char reason[256];
  int width = 0, height = 0;
  targa_decoder* decoder = targa_decoder_new();
  targa_info info;
  unsigned char* pixels = NULL;
  unsigned char* rgba = targa_load_rgba_file(input, &width, &height, reason, sizeof reason);
  CHECK(rgba != NULL && width > 0 && height > 0);
  CHECK_OK(targa_decoder_set_file(decoder, input), targa_decoder_reason(decoder));
  targa_info_init(&info);
  CHECK_OK(targa_decoder_get_info(decoder, &info), targa_decoder_reason(decoder));
  CHECK(info.width == width && info.height == height);
  if (rgba != NULL && info.width == width && info.height == height) {
    pixels = (unsigned char*)malloc((size_t)width * (size_t)height * 4);
    CHECK_OK(targa_decoder_decode(decoder, TARGA_FORMAT_RGBA, pixels, (size_t)width * (size_t)height * 4, 0),
             targa_decoder_reason(decoder));
    CHECK(pixels != NULL && memcmp(rgba, pixels, (size_t)width * (size_t)height * 4) == 0);
  }
  free(pixels);
  targa_decoder_free(decoder);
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
  options_and_sizes(argv[2]);
  encoder_refusals();
  kinds_written_back(argv[2]);
  large_run_length(argv[2]);
  formats();
  alpha_rules();
  trailer_written_and_read_back(argv[2]);
  callbacks();
  written_into_memory(argv[2]);
  input_file(argv[1]);
  if (failures != 0) {
    fprintf(stderr, "c_api_test: %d checks failed\n", failures);
    return 1;
  }
  printf("c_api_test: passed\n");
  return 0;
}
