/* The decoder from a C99 program, as a C user builds one: a file decoded
 * whole and a band at a time, from its path, its bytes and a read callback,
 * against the one-call loader's pixels, and a run-length file built here
 * against the picture it lays out; the file's own format; read callbacks
 * whose struct_size no release had; a broken file's failure, which stays;
 * and refusals that do not.
 *
 * Usage: decoder_c99 INPUT.tga; the exit status is the verdict, and each
 * failed check prints its line. */
#include <targa/targa.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                       \
  do {                                                                         \
    if (!(condition)) {                                                        \
      fprintf(stderr, "decoder_c99:%d: failed: %s\n", __LINE__, #condition);  \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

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

/* A read callback over bytes in memory, giving at most 1000 a call. */
struct memory_stream {
  const unsigned char* bytes;
  size_t size;
  size_t at;
};

static long long read_memory(void* context, unsigned char* buffer, size_t size) {
  struct memory_stream* s = (struct memory_stream*)context;
  size_t n = s->size - s->at;
  if (n > size) n = size;
  if (n > 1000) n = 1000;
  memcpy(buffer, s->bytes + s->at, n);
  s->at += n;
  return (long long)n;
}

/* A 5 x 4 run-length file of 32-bit pixels with 8 alpha bits, bottom row
 * first, into `file`: a run of 7 pixels, 6 raw ones and a run of 7, each
 * packet but the last crossing a row's end; and the picture it shows into
 * `picture`, RGBA top row first. Its size is returned. */
enum { BUILT_W = 5, BUILT_H = 4 };

static size_t built_file(unsigned char* file, unsigned char* picture) {
  static const unsigned char header[18] = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, BUILT_W, 0, BUILT_H, 0, 32, 8};
  static const int lengths[3] = {7, 6, 7};
  size_t size = sizeof header;
  int packet, k, stored = 0;
  memcpy(file, header, sizeof header);
  for (packet = 0; packet < 3; ++packet) {
    const int run = packet != 1, first = stored;
    file[size++] = (unsigned char)((run ? 0x80 : 0) | (lengths[packet] - 1));
    for (k = 0; k < lengths[packet]; ++k, ++stored) {
      /* Stored blue, green, red, alpha; a run repeats its first pixel. */
      const int j = run ? first : stored;
      const unsigned char bgra[4] = {(unsigned char)(j * 9 + 1), (unsigned char)(j * 23 + 5),
                                     (unsigned char)(200 - j * 7), (unsigned char)(j * 11 + 3)};
      unsigned char* rgba = picture + ((size_t)(BUILT_H - 1 - stored / BUILT_W) * BUILT_W + stored % BUILT_W) * 4;
      if (!run || k == 0) {
        memcpy(file + size, bgra, 4);
        size += 4;
      }
      rgba[0] = bgra[2];
      rgba[1] = bgra[1];
      rgba[2] = bgra[0];
      rgba[3] = bgra[3];
    }
  }
  return size;
}

/* The whole picture as RGBA, top row first, or NULL with the reason
 * printed. */
static unsigned char* decode_rgba(targa_decoder* decoder, int* width, int* height) {
  targa_info info;
  unsigned char* pixels;
  size_t size;
  targa_info_init(&info);
  if (targa_decoder_get_info(decoder, &info) != TARGA_OK) {
    fprintf(stderr, "decoder_c99: %s\n", targa_decoder_reason(decoder));
    return NULL;
  }
  size = (size_t)info.width * 4 * (size_t)info.height;
  pixels = (unsigned char*)malloc(size);
  if (targa_decoder_decode(decoder, TARGA_FORMAT_RGBA, pixels, size, 0) != TARGA_OK) {
    fprintf(stderr, "decoder_c99: %s\n", targa_decoder_reason(decoder));
    free(pixels);
    return NULL;
  }
  *width = info.width;
  *height = info.height;
  return pixels;
}

/* The same picture made from bands of 5 rows, each put where decode_rows
 * says it goes. */
static unsigned char* decode_rgba_in_bands(targa_decoder* decoder, int width, int height) {
  const size_t row = (size_t)width * 4;
  unsigned char* picture = (unsigned char*)malloc(row * (size_t)height);
  unsigned char* band = (unsigned char*)malloc(row * 5);
  targa_info info;
  int first, count, i;
  targa_info_init(&info);
  CHECK(targa_decoder_get_info(decoder, &info) == TARGA_OK);
  for (;;) {
    if (targa_decoder_decode_rows(decoder, TARGA_FORMAT_RGBA, band, 0, 5, &first, &count) != TARGA_OK) {
      fprintf(stderr, "decoder_c99: %s\n", targa_decoder_reason(decoder));
      free(band);
      free(picture);
      return NULL;
    }
    if (count == 0) break;
    for (i = 0; i < count; ++i) {
      const int y = info.top_to_bottom ? first + i : first - i;
      memcpy(picture + (size_t)y * row, band + (size_t)i * row, row);
    }
  }
  free(band);
  return picture;
}

int main(int argc, char** argv) {
  unsigned char *expected, *bytes, *pixels;
  size_t size = 0;
  int width = 0, height = 0, w = 0, h = 0;
  char reason[256];
  targa_decoder* decoder;
  if (argc != 2) {
    fprintf(stderr, "usage: decoder_c99 INPUT.tga\n");
    return 2;
  }
  expected = targa_load_rgba_file(argv[1], &width, &height, reason, sizeof reason);
  bytes = read_whole(argv[1], &size);
  if (expected == NULL || bytes == NULL) {
    fprintf(stderr, "decoder_c99: %s cannot be read\n", argv[1]);
    return 1;
  }

  /* From the path, whole and in bands. */
  decoder = targa_decoder_new();
  CHECK(decoder != NULL);
  CHECK(targa_decoder_set_file(decoder, argv[1]) == TARGA_OK);
  pixels = decode_rgba(decoder, &w, &h);
  CHECK(pixels != NULL && w == width && h == height);
  CHECK(pixels != NULL && memcmp(pixels, expected, (size_t)width * 4 * (size_t)height) == 0);
  free(pixels);
  pixels = decode_rgba_in_bands(decoder, width, height);
  CHECK(pixels != NULL && memcmp(pixels, expected, (size_t)width * 4 * (size_t)height) == 0);
  free(pixels);
  CHECK(strcmp(targa_decoder_reason(decoder), "") == 0);
  targa_decoder_free(decoder);

  /* From the caller's read callback, in bands. */
  {
    struct memory_stream stream;
    targa_read_callbacks callbacks;
    stream.bytes = bytes;
    stream.size = size;
    stream.at = 0;
    targa_read_callbacks_init(&callbacks);
    callbacks.context = &stream;
    callbacks.read = read_memory;
    decoder = targa_decoder_new();
    CHECK(targa_decoder_set_callbacks(decoder, &callbacks) == TARGA_OK);
    pixels = decode_rgba_in_bands(decoder, width, height);
    CHECK(pixels != NULL && memcmp(pixels, expected, (size_t)width * 4 * (size_t)height) == 0);
    free(pixels);
    targa_decoder_free(decoder);

    /* A struct that says it is smaller than any release's is refused, and
     * leaves the decoder with no input. */
    decoder = targa_decoder_new();
    callbacks.struct_size = 4;
    CHECK(targa_decoder_set_callbacks(decoder, &callbacks) == TARGA_BAD_ARGUMENTS);
    CHECK(targa_decoder_set_memory(decoder, bytes, size) == TARGA_OK);
    targa_decoder_free(decoder);
  }

  /* Read callbacks whose struct_size ends inside their context or their
   * read pointer: taken so far, a pointer's low bytes would go over the
   * default NULL, and be called. They are refused and give no input;
   * today's size, the first release's, and a later release's larger struct
   * are taken, and the decoder reads through them. */
  {
    struct {
      targa_read_callbacks callbacks;
      unsigned char more[16]; /* what a later release's fields might hold */
    } later;
    const uint32_t sizes[] = {(uint32_t)(offsetof(targa_read_callbacks, context) + sizeof(void*) / 2),
                              (uint32_t)(offsetof(targa_read_callbacks, read) + sizeof(void*) / 2),
                              (uint32_t)sizeof(targa_read_callbacks), (uint32_t)sizeof later};
    size_t i;
    for (i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
      struct memory_stream stream;
      stream.bytes = bytes;
      stream.size = size;
      stream.at = 0;
      memset(&later, 0xAB, sizeof later);
      targa_read_callbacks_init(&later.callbacks);
      later.callbacks.context = &stream;
      later.callbacks.read = read_memory;
      later.callbacks.struct_size = sizes[i];
      decoder = targa_decoder_new();
      if (sizes[i] >= sizeof(targa_read_callbacks)) {
        CHECK(targa_decoder_set_callbacks(decoder, &later.callbacks) == TARGA_OK);
      } else {
        CHECK(targa_decoder_set_callbacks(decoder, &later.callbacks) == TARGA_BAD_ARGUMENTS);
        CHECK(strstr(targa_decoder_reason(decoder), "struct_size") != NULL);
        later.callbacks.struct_size = (uint32_t)sizeof(targa_read_callbacks);
        CHECK(targa_decoder_set_callbacks(decoder, &later.callbacks) == TARGA_OK);
      }
      pixels = decode_rgba(decoder, &w, &h);
      CHECK(pixels != NULL && w == width && h == height &&
            memcmp(pixels, expected, (size_t)width * 4 * (size_t)height) == 0);
      CHECK(stream.at == size);
      free(pixels);
      targa_decoder_free(decoder);
    }
  }

  /* A file built here: the picture its packets lay out, whole from memory
   * and in bands of 5 from a read callback, 1000 bytes a call at most. */
  {
    unsigned char file[18 + 3 * 4 * 7];
    unsigned char picture[BUILT_W * BUILT_H * 4];
    const size_t file_size = built_file(file, picture);
    struct memory_stream stream;
    targa_read_callbacks callbacks;
    decoder = targa_decoder_new();
    CHECK(targa_decoder_set_memory(decoder, file, file_size) == TARGA_OK);
    pixels = decode_rgba(decoder, &w, &h);
    CHECK(pixels != NULL && w == BUILT_W && h == BUILT_H && memcmp(pixels, picture, sizeof picture) == 0);
    free(pixels);
    targa_decoder_free(decoder);
    stream.bytes = file;
    stream.size = file_size;
    stream.at = 0;
    targa_read_callbacks_init(&callbacks);
    callbacks.context = &stream;
    callbacks.read = read_memory;
    decoder = targa_decoder_new();
    CHECK(targa_decoder_set_callbacks(decoder, &callbacks) == TARGA_OK);
    pixels = decode_rgba_in_bands(decoder, BUILT_W, BUILT_H);
    CHECK(pixels != NULL && memcmp(pixels, picture, sizeof picture) == 0);
    free(pixels);
    targa_decoder_free(decoder);
  }

  /* From memory: the file's own format, options by key, and a stride with
   * room to spare. */
  {
    targa_info info;
    const size_t stride = (size_t)width * 3 + 5;
    unsigned char* rgb = (unsigned char*)malloc(stride * (size_t)height);
    int y, x, same = 1;
    decoder = targa_decoder_new();
    CHECK(targa_decoder_set_option(decoder, TARGA_OPTION_ROW_ORDER, 7) == TARGA_BAD_ARGUMENTS);
    CHECK(strlen(targa_decoder_reason(decoder)) > 0);
    CHECK(targa_decoder_set_option(decoder, TARGA_OPTION_ROW_ORDER, TARGA_ROWS_BOTTOM_FIRST) == TARGA_OK);
    CHECK(targa_decoder_set_option(decoder, TARGA_OPTION_RUN_LENGTH, 1) == TARGA_BAD_ARGUMENTS);
    CHECK(targa_decoder_set_memory(decoder, bytes, size) == TARGA_OK);
    targa_info_init(&info);
    CHECK(targa_decoder_get_info(decoder, &info) == TARGA_OK);
    CHECK(info.width == width && info.height == height && info.rows == TARGA_ROWS_BOTTOM_FIRST);
    CHECK(info.row_bytes == (size_t)width * (size_t)targa_bytes_per_pixel(info.format));
    CHECK(targa_decoder_set_option(decoder, TARGA_OPTION_ROW_ORDER, TARGA_ROWS_TOP_FIRST) == TARGA_BAD_ARGUMENTS);
    CHECK(targa_decoder_decode(decoder, TARGA_FORMAT_RGB, rgb, stride * (size_t)height, stride) == TARGA_OK);
    for (y = 0; y < height; ++y) {
      const unsigned char* from = expected + (size_t)(height - 1 - y) * (size_t)width * 4;
      for (x = 0; x < width; ++x) {
        if (memcmp(rgb + (size_t)y * stride + (size_t)x * 3, from + (size_t)x * 4, 3) != 0) same = 0;
      }
    }
    CHECK(same);
    /* A stride too small is refused, and does not fail the decoder. */
    CHECK(targa_decoder_decode(decoder, TARGA_FORMAT_RGB, rgb, stride * (size_t)height, 1) == TARGA_BAD_ARGUMENTS);
    CHECK(strlen(targa_decoder_reason(decoder)) > 0);
    CHECK(targa_decoder_decode(decoder, TARGA_FORMAT_RGB, rgb, stride * (size_t)height, stride) == TARGA_OK);
    CHECK(strcmp(targa_decoder_reason(decoder), "") == 0);
    free(rgb);
    targa_decoder_free(decoder);
  }

  /* Any int may come where the header says an enum: keys and formats that
   * name nothing are refused, and the decoder works on. */
  {
    unsigned char one[4];
    decoder = targa_decoder_new();
    CHECK(targa_decoder_set_option(decoder, (targa_option)99, 1) == TARGA_BAD_ARGUMENTS);
    CHECK(targa_decoder_set_option(decoder, (targa_option)-1, 1) == TARGA_BAD_ARGUMENTS);
    CHECK(targa_decoder_set_memory(decoder, bytes, size) == TARGA_OK);
    CHECK(targa_decoder_decode(decoder, (targa_pixel_format)99, one, sizeof one, 0) == TARGA_BAD_ARGUMENTS);
    CHECK(strcmp(targa_decoder_reason(decoder),
                 "the pixel format 99 is none of 1 to 11 (grey to stored)") == 0);
    CHECK(targa_decoder_decode_rows(decoder, (targa_pixel_format)-7, one, 0, 1, &w, &h) == TARGA_BAD_ARGUMENTS);
    CHECK(targa_decoder_get_colour_map(decoder, (targa_pixel_format)1000, one, sizeof one) == TARGA_BAD_ARGUMENTS);
    CHECK(targa_decoder_decode_stamp(decoder, (targa_pixel_format)1000, one, sizeof one, 0) == TARGA_BAD_DATA);
    targa_decoder_free(decoder);
  }

  /* The premultiplied formats are 4, 4 and 2 bytes a pixel. */
  CHECK(targa_bytes_per_pixel(TARGA_FORMAT_RGBA_PREMULTIPLIED) == 4);
  CHECK(targa_bytes_per_pixel(TARGA_FORMAT_BGRA_PREMULTIPLIED) == 4);
  CHECK(targa_bytes_per_pixel(TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED) == 2);
  CHECK(strcmp(targa_pixel_format_name(TARGA_FORMAT_BGRA_PREMULTIPLIED), "bgra_premultiplied") == 0);

  /* A file cut inside its pixels: the failure, and its reason, stay. */
  {
    char first_reason[1024];
    unsigned char* out = (unsigned char*)malloc((size_t)width * 4 * (size_t)height);
    targa_info info;
    decoder = targa_decoder_new();
    CHECK(targa_decoder_set_memory(decoder, bytes, size / 2) == TARGA_OK);
    targa_info_init(&info);
    CHECK(targa_decoder_get_info(decoder, &info) == TARGA_BAD_DATA);
    strcpy(first_reason, targa_decoder_reason(decoder));
    CHECK(strlen(first_reason) > 0);
    CHECK(targa_decoder_decode(decoder, TARGA_FORMAT_RGBA, out, (size_t)width * 4 * (size_t)height, 0) ==
          TARGA_BAD_DATA);
    CHECK(strcmp(targa_decoder_reason(decoder), first_reason) == 0);
    free(out);
    targa_decoder_free(decoder);
  }

  /* NULL is no decoder, and freeing it does nothing. */
  CHECK(targa_decoder_set_memory(NULL, bytes, size) == TARGA_BAD_ARGUMENTS);
  targa_decoder_free(NULL);

  targa_free(expected);
  free(bytes);
  if (failures != 0) {
    fprintf(stderr, "decoder_c99: %d checks failed\n", failures);
    return 1;
  }
  return 0;
}
