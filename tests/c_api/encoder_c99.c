/* The encoder from a C99 program: a picture written with targa_encoder_*
 * into a file, the library's memory, the caller's buffer and write
 * callbacks, a band of rows at a time, each read back with the decoder; the
 * premultiplied form's attribute type; write callbacks whose struct_size
 * ends inside one of their pointers, refused; and targa_convert_rows.
 *
 * Usage: encoder_c99 SCRATCH_FOLDER; the exit status is the verdict, and
 * each failed check prints its line. */
#include <targa/targa.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                       \
  do {                                                                         \
    if (!(condition)) {                                                        \
      fprintf(stderr, "encoder_c99:%d: failed: %s\n", __LINE__, #condition);  \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

enum { W = 7, H = 5 };

/* RGBA pixels, top row first, each byte unlike its neighbours, with a run
 * in the middle row for the run-length packets. */
static void make_picture(unsigned char* rgba) {
  int i;
  for (i = 0; i < W * H * 4; ++i) rgba[i] = (unsigned char)(i * 11 + 3);
  for (i = 1; i < 5; ++i) memcpy(rgba + (2 * W + i) * 4, rgba + (2 * W) * 4, 4);
}

/* The rows of `picture` in the order a bottom-left file stores them, two at
 * a time: the bottom row first. */
static targa_result write_rows(targa_encoder* encoder, const unsigned char* picture) {
  unsigned char band[2 * W * 4];
  int y = H - 1;
  targa_result result = targa_encoder_start(encoder, W, H, TARGA_FORMAT_RGBA);
  while (result == TARGA_OK && y >= 0) {
    int count = y >= 1 ? 2 : 1, i;
    for (i = 0; i < count; ++i) memcpy(band + i * W * 4, picture + (size_t)(y - i) * W * 4, W * 4);
    result = targa_encoder_write_rows(encoder, band, 0, count);
    y -= count;
  }
  if (result == TARGA_OK) result = targa_encoder_finish(encoder);
  return result;
}

/* Whether `bytes` decode as `picture`, RGBA and top row first. */
static int reads_as(const unsigned char* bytes, size_t size, const unsigned char* picture) {
  targa_decoder* decoder = targa_decoder_new();
  targa_info info;
  unsigned char pixels[W * H * 4];
  int same = 0;
  targa_info_init(&info);
  if (decoder != NULL && targa_decoder_set_memory(decoder, bytes, size) == TARGA_OK &&
      targa_decoder_get_info(decoder, &info) == TARGA_OK && info.width == W && info.height == H &&
      targa_decoder_decode(decoder, TARGA_FORMAT_RGBA, pixels, sizeof pixels, 0) == TARGA_OK) {
    same = memcmp(pixels, picture, sizeof pixels) == 0;
  } else if (decoder != NULL) {
    fprintf(stderr, "encoder_c99: %s\n", targa_decoder_reason(decoder));
  }
  targa_decoder_free(decoder);
  return same;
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

struct collected {
  unsigned char bytes[4096];
  size_t size;
};

static int collect(void* context, const unsigned char* bytes, size_t size) {
  struct collected* c = (struct collected*)context;
  if (size > sizeof c->bytes - c->size) return -28; /* ENOSPC on Linux */
  memcpy(c->bytes + c->size, bytes, size);
  c->size += size;
  return 0;
}

/* The same picture into each output, read back the same. */
static void outputs(const char* scratch) {
  unsigned char picture[W * H * 4];
  char path[4096];
  targa_encoder* encoder;
  void* memory = NULL;
  size_t size = 0, needed;
  unsigned char* file;
  unsigned char* buffer;
  struct collected c;
  targa_write_callbacks callbacks;
  make_picture(picture);

  snprintf(path, sizeof path, "%s/encoder_c99.tga", scratch);
  encoder = targa_encoder_new();
  CHECK(encoder != NULL);
  CHECK(targa_encoder_set_file(encoder, path) == TARGA_OK);
  CHECK(targa_encoder_set_option(encoder, TARGA_OPTION_RUN_LENGTH, 1) == TARGA_OK);
  CHECK(write_rows(encoder, picture) == TARGA_OK);
  CHECK(strcmp(targa_encoder_reason(encoder), "") == 0);
  targa_encoder_free(encoder);
  file = read_whole(path, &size);
  CHECK(file != NULL && size > 18 && file[2] == 10);
  if (file != NULL) CHECK(reads_as(file, size, picture));
  free(file);

  encoder = targa_encoder_new();
  CHECK(targa_encoder_set_memory(encoder) == TARGA_OK);
  CHECK(write_rows(encoder, picture) == TARGA_OK);
  CHECK(targa_encoder_take_memory(encoder, &memory, &size) == TARGA_OK);
  CHECK(memory != NULL && size == targa_encoder_size(encoder));
  if (memory != NULL) CHECK(reads_as((const unsigned char*)memory, size, picture));
  targa_free(memory);
  targa_encoder_free(encoder);

  /* The size alone, then a buffer of that size, and one a byte short. */
  encoder = targa_encoder_new();
  CHECK(targa_encoder_set_buffer(encoder, NULL, 0) == TARGA_OK);
  CHECK(write_rows(encoder, picture) == TARGA_OK);
  needed = targa_encoder_size(encoder);
  targa_encoder_free(encoder);
  CHECK(needed == size);
  buffer = (unsigned char*)malloc(needed);
  encoder = targa_encoder_new();
  CHECK(targa_encoder_set_buffer(encoder, buffer, needed) == TARGA_OK);
  CHECK(write_rows(encoder, picture) == TARGA_OK);
  CHECK(reads_as(buffer, needed, picture));
  targa_encoder_free(encoder);
  encoder = targa_encoder_new();
  CHECK(targa_encoder_set_buffer(encoder, buffer, needed - 1) == TARGA_OK);
  CHECK(write_rows(encoder, picture) == TARGA_BUFFER_TOO_SMALL);
  CHECK(targa_encoder_size(encoder) == needed);
  CHECK(buffer[0] == 0 && buffer[needed / 2] == 0 && buffer[needed - 2] == 0);
  targa_encoder_free(encoder);
  free(buffer);

  memset(&c, 0, sizeof c);
  targa_write_callbacks_init(&callbacks);
  callbacks.context = &c;
  callbacks.write = collect;
  encoder = targa_encoder_new();
  CHECK(targa_encoder_set_callbacks(encoder, &callbacks) == TARGA_OK);
  CHECK(write_rows(encoder, picture) == TARGA_OK);
  CHECK(c.size == needed && reads_as(c.bytes, c.size, picture));
  targa_encoder_free(encoder);
}

/* Premultiplied pixels are stored as they are, with attribute type 4. */
static void premultiplied(void) {
  unsigned char pixels[2 * 4] = {100, 50, 25, 128, 0, 0, 0, 0};
  targa_encoder* encoder = targa_encoder_new();
  targa_decoder* decoder = targa_decoder_new();
  void* memory = NULL;
  size_t size = 0;
  targa_info info;
  unsigned char stored[2 * 4];
  CHECK(targa_encoder_set_memory(encoder) == TARGA_OK);
  CHECK(targa_encoder_start(encoder, 2, 1, TARGA_FORMAT_RGBA_PREMULTIPLIED) == TARGA_OK);
  CHECK(targa_encoder_write_rows(encoder, pixels, 0, 1) == TARGA_OK);
  CHECK(targa_encoder_finish(encoder) == TARGA_OK);
  CHECK(targa_encoder_take_memory(encoder, &memory, &size) == TARGA_OK);
  targa_info_init(&info);
  CHECK(memory != NULL && targa_decoder_set_memory(decoder, memory, size) == TARGA_OK &&
        targa_decoder_get_info(decoder, &info) == TARGA_OK);
  CHECK(info.attribute_type == 4 && info.alpha == TARGA_ALPHA_PREMULTIPLIED);
  CHECK(info.format == TARGA_FORMAT_RGBA_PREMULTIPLIED);
  /* Decoded in the file's own format, the pixels are as they were given. */
  CHECK(targa_decoder_decode(decoder, TARGA_FORMAT_RGBA_PREMULTIPLIED, stored, sizeof stored, 0) == TARGA_OK);
  CHECK(memcmp(stored, pixels, sizeof stored) == 0);
  targa_free(memory);
  targa_decoder_free(decoder);
  targa_encoder_free(encoder);
}

/* Write callbacks whose struct_size ends inside their context or their
 * write pointer: taken so far, a pointer's low bytes would go over the
 * default NULL, and the callback be called through what they make. They
 * are refused and set no output; today's size, the first release's, and a
 * later release's larger struct are taken, and the callback is called. */
struct later_callbacks {
  targa_write_callbacks callbacks;
  unsigned char more[16]; /* what a later release's fields might hold */
};

static void sizes_inside_a_pointer(void) {
  unsigned char picture[W * H * 4];
  const uint32_t sizes[] = {(uint32_t)(offsetof(targa_write_callbacks, context) + sizeof(void*) / 2),
                            (uint32_t)(offsetof(targa_write_callbacks, write) + sizeof(void*) / 2),
                            (uint32_t)sizeof(targa_write_callbacks), (uint32_t)sizeof(struct later_callbacks)};
  size_t i;
  make_picture(picture);
  for (i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    const int taken = sizes[i] >= sizeof(targa_write_callbacks);
    struct later_callbacks later;
    struct collected c;
    targa_encoder* encoder = targa_encoder_new();
    memset(&later, 0xAB, sizeof later);
    memset(&c, 0, sizeof c);
    targa_write_callbacks_init(&later.callbacks);
    later.callbacks.context = &c;
    later.callbacks.write = collect;
    later.callbacks.struct_size = sizes[i];
    if (taken) {
      CHECK(targa_encoder_set_callbacks(encoder, &later.callbacks) == TARGA_OK);
    } else {
      CHECK(targa_encoder_set_callbacks(encoder, &later.callbacks) == TARGA_BAD_ARGUMENTS);
      CHECK(strstr(targa_encoder_reason(encoder), "struct_size") != NULL);
      /* No output was set: callbacks of a release's size may still be. */
      later.callbacks.struct_size = (uint32_t)sizeof(targa_write_callbacks);
      CHECK(targa_encoder_set_callbacks(encoder, &later.callbacks) == TARGA_OK);
    }
    CHECK(write_rows(encoder, picture) == TARGA_OK);
    CHECK(c.size > 0 && reads_as(c.bytes, c.size, picture));
    targa_encoder_free(encoder);
  }
}

/* One row of RGBA made BGRA, and straight made premultiplied. */
static void converted(void) {
  const unsigned char rgba[2 * 4] = {10, 20, 30, 255, 200, 100, 50, 128};
  unsigned char out[2 * 4];
  CHECK(targa_convert_rows(TARGA_FORMAT_RGBA, rgba, 0, TARGA_FORMAT_BGRA, out, 0, 2, 1) == TARGA_OK);
  CHECK(out[0] == 30 && out[2] == 10 && out[4] == 50 && out[6] == 200 && out[7] == 128);
  CHECK(targa_convert_rows(TARGA_FORMAT_RGBA, rgba, 0, TARGA_FORMAT_RGBA_PREMULTIPLIED, out, 0, 2, 1) == TARGA_OK);
  CHECK(out[0] == 10 && out[4] == (200 * 128 + 127) / 255 && out[7] == 128);
  CHECK(targa_convert_rows(TARGA_FORMAT_INDEXED, rgba, 0, TARGA_FORMAT_RGBA, out, 0, 2, 1) == TARGA_BAD_ARGUMENTS);
  CHECK(targa_bytes_per_pixel(TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED) == 2);
  CHECK(strcmp(targa_pixel_format_name(TARGA_FORMAT_BGRA_PREMULTIPLIED), "bgra_premultiplied") == 0);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: encoder_c99 SCRATCH_FOLDER\n");
    return 2;
  }
  outputs(argv[1]);
  premultiplied();
  sizes_inside_a_pointer();
  converted();
  if (failures != 0) {
    fprintf(stderr, "encoder_c99: %d checks failed\n", failures);
    return 1;
  }
  printf("encoder_c99: passed\n");
  return 0;
}
