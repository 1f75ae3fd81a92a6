/* The Targa library's C interface: the library's whole ABI. It is for C
 * programs and for every language that calls C (Python's ctypes, Rust's
 * bindgen, Go's cgo, C#'s P/Invoke), and the C++ face (<targa/pixels.h>,
 * <targa/decoder.h>, <targa/encoder.h>) is inline over it. It is C99, and
 * compiles as C++ too, where its names are extern "C".
 *
 * The common case, RGBA pixels top row first, in three calls:
 *
 *   int width, height;
 *   char reason[256];
 *   unsigned char* rgba = targa_load_rgba_file("in.tga", &width, &height, reason, sizeof reason);
 *   if (rgba == NULL) { fprintf(stderr, "in.tga: %s\n", reason); return; }
 *   ...   row y (0 = top) starts at rgba + y * width * 4
 *   targa_free(rgba);
 *
 * Everything else goes through a decoder or an encoder (the second half of
 * this header): a decoder reads memory, a file, a descriptor or the
 * caller's read callback, once, into the caller's memory at any stride, in
 * any pixel format, whole or a band of rows at a time, with the file's
 * colour map, metadata, developer directory and postage stamp; an encoder
 * writes rows of any format, raw or run-length, from either corner, with an
 * image ID, the extension area's fields, a stamp, developer fields and a
 * colour-correction table, into a file (replaced whole at the end), a
 * descriptor, the caller's callback, the library's memory or the caller's
 * buffer. targa_convert_rows is the pixel table both use.
 *
 * Results. Every call that can fail returns a targa_result (the one-call
 * functions say theirs as below), TARGA_OK (0) on success;
 * targa_result_name names them. Decoders and encoders keep the sentence
 * that says why a call failed, with the file's own figures
 * (targa_decoder_reason, targa_encoder_reason); the one-call functions take
 * `reason` and `reason_size`, a buffer of the caller's that receives the
 * same sentence, always NUL-terminated and cut to reason_size bytes (with
 * reason NULL or reason_size 0 nothing is written). A NULL pointer where a
 * call needs memory is refused as TARGA_BAD_ARGUMENTS. Nothing is printed,
 * and no call lets a C++ exception out.
 *
 * Structs that can grow. Each struct passed across the interface carries
 * its own size as its first member, struct_size. Set it, and the defaults,
 * with the struct's init function (targa_info_init(&info) and so on),
 * which is inline here, in the caller's code, so that it gives the size the
 * caller was built with. The library reads and writes no more of a struct
 * than struct_size says, and takes the defaults for the fields a smaller
 * struct lacks, so that a program built against this header keeps working
 * with a later 4.x library. In a language that cannot call the inline
 * functions, set struct_size to the struct's size as declared there and
 * leave the other fields 0. A struct the library reads is taken only at a
 * size some release's struct had: its first release's, or this header's or
 * more (a later release's); a size between them ends inside a field, whose
 * part would be taken over its default (the low bytes of a pointer, then
 * followed), and is TARGA_BAD_ARGUMENTS.
 *
 * Memory. The library allocates and frees what it hands out: pixels from
 * targa_load_rgba and targa_load_rgba_file and files from
 * targa_encoder_take_memory go back with targa_free, decoders and encoders
 * with their free calls. Strings it returns are static, or the object's
 * own until its next call.
 */
#ifndef TARGA_TARGA_H
#define TARGA_TARGA_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <targa/export.h>

#ifdef __cplusplus
#define TARGA_C_NOEXCEPT noexcept
extern "C" {
#else
#define TARGA_C_NOEXCEPT
#endif

/* The outcome of every call: targa::Result's values in C++. */
typedef enum targa_result {
  TARGA_OK = 0,
  TARGA_CANNOT_OPEN = 1,   /* the file cannot be opened or read */
  TARGA_BAD_DATA = 2,      /* the file contradicts itself or ends too soon */
  TARGA_UNSUPPORTED = 3,   /* a kind of Targa file this reader does not read (Huffman-coded types 32 and 33) */
  TARGA_TOO_LARGE = 4,     /* more pixels than TARGA_OPTION_MAX_PIXELS allows */
  TARGA_OUT_OF_MEMORY = 5, /* the output cannot be allocated */
  TARGA_BAD_ARGUMENTS = 6, /* the caller's pointers, memory, pixels or options do not fit the image or each other */
  TARGA_CANNOT_CREATE = 7, /* the path cannot be written, or no temporary file could be made beside it */
  TARGA_WRITE_FAILED = 8,  /* writing, flushing, closing or renaming failed; nothing is left behind */
  TARGA_BUFFER_TOO_SMALL = 9 /* the caller's buffer cannot hold the file; the size it needs is given */
} targa_result;

/* The enumerator's name in the C++ interface, such as "bad_data", or
 * "unknown" for another value. */
TARGA_API const char* targa_result_name(int result) TARGA_C_NOEXCEPT;

/* How pixels are laid out in the output, 8 bits a channel: targa::PixelFormat. */
typedef enum targa_pixel_format {
  TARGA_FORMAT_GREY = 1,       /* grey */
  TARGA_FORMAT_GREY_ALPHA = 2, /* grey, alpha */
  TARGA_FORMAT_RGB = 3,        /* red, green, blue */
  TARGA_FORMAT_RGBA = 4,       /* red, green, blue, alpha */
  TARGA_FORMAT_INDEXED = 5,    /* one byte, an index into the colour map of red, green, blue, alpha entries */
  TARGA_FORMAT_BGRA = 6,       /* blue, green, red, alpha */
  TARGA_FORMAT_BGR = 7,        /* blue, green, red */
  /* The same channels as RGBA, BGRA and GREY_ALPHA, the colours multiplied
   * by the alpha (c * a / 255, rounded). Every other format with alpha
   * holds straight colours: a decoder divides out the colours of a
   * premultiplied file for them, and multiplies a straight file's for
   * these. */
  TARGA_FORMAT_RGBA_PREMULTIPLIED = 8,
  TARGA_FORMAT_BGRA_PREMULTIPLIED = 9,
  TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED = 10,
  /* The file's pixels as it stores them, a decoder's output only: the
   * bytes of each stored pixel (or index) as they lie in the file, for any
   * depth, run-length packets expanded, the rows and columns laid out as
   * every other format's are. A pixel takes the file's own bytes,
   * (pixel depth + 7) / 8, or pixel depth / 8 under
   * TARGA_OPTION_WHOLE_BYTE_DEPTH; a depth that makes that 0 has rows of no
   * bytes. Nothing is converted or looked up: no alpha rule, colour map or
   * premultiplication touches them. A file whose depth no other format
   * reads (8-bit or 48-bit true colour, 12-bit grey, 24-bit indices) gives
   * its pixels in this one, and get_info says it is the file's format. */
  TARGA_FORMAT_STORED = 11
} targa_pixel_format;

/* Bytes a pixel of `format` takes, or 0 for a value that names no format,
 * and for TARGA_FORMAT_STORED, whose pixels take the file's own bytes
 * (targa_info's row_bytes / width for a file whose format it is). */
TARGA_API int targa_bytes_per_pixel(int format) TARGA_C_NOEXCEPT;
/* Its name, such as "grey_alpha", or "unknown". */
TARGA_API const char* targa_pixel_format_name(int format) TARGA_C_NOEXCEPT;


/* targa::RowOrder. */
typedef enum targa_row_order {
  TARGA_ROWS_TOP_FIRST = 0,   /* as every other image library gives them */
  TARGA_ROWS_BOTTOM_FIRST = 1 /* as glTexImage2D takes them */
} targa_row_order;

/* targa::Alpha: whether the file's pixels carry alpha. */
typedef enum targa_alpha {
  TARGA_ALPHA_NONE = 0,         /* opaque: the output's alpha, where it has one, is 255 */
  TARGA_ALPHA_STRAIGHT = 1,     /* the pixels carry alpha */
  TARGA_ALPHA_PREMULTIPLIED = 2 /* the pixels carry alpha, and their colours are multiplied by it */
} targa_alpha;

/* targa::AlphaRule: what counts as the picture's alpha. */
typedef enum targa_alpha_rule {
  TARGA_ALPHA_RULE_FILE = 0,          /* as the file says: its attribute type, else its descriptor's alpha bits */
  TARGA_ALPHA_RULE_STORED = 1,        /* the stored alpha, whatever the file says */
  TARGA_ALPHA_RULE_ZERO_IS_OPAQUE = 2 /* as stored, except that alpha 0 everywhere reads as opaque */
} targa_alpha_rule;


/* The default of TARGA_OPTION_MAX_PIXELS: 2^28, 16384 x 16384. */
#define TARGA_DEFAULT_MAX_PIXELS ((uint64_t)1 << 28)


/* The 18 bytes that open every Targa file, by name (targa::TargaHeader). */
typedef struct targa_header {
  uint8_t id_length;             /* byte 0 */
  uint8_t colour_map_type;       /* byte 1 */
  uint8_t image_type;            /* byte 2 */
  uint16_t colour_map_start;     /* bytes 3-4 */
  uint16_t colour_map_length;    /* bytes 5-6 */
  uint8_t colour_map_entry_bits; /* byte 7 */
  uint16_t x_origin;             /* bytes 8-9 */
  uint16_t y_origin;             /* bytes 10-11 */
  uint16_t width;                /* bytes 12-13 */
  uint16_t height;               /* bytes 14-15 */
  uint8_t pixel_depth;           /* byte 16 */
  uint8_t descriptor;            /* byte 17: alpha bits (0-3), right to left (4), top to bottom (5) */
} targa_header;




/* targa::Origin: the corner of the file's first stored pixel. */
typedef enum targa_origin {
  TARGA_ORIGIN_BOTTOM_LEFT = 0,
  TARGA_ORIGIN_TOP_LEFT = 1
} targa_origin;


/* What a file's trailer holds that could not be taken, one bit each in
 * targa_metadata.problems (targa::MetadataProblem). The image reads the
 * same whichever are set. */
typedef enum targa_metadata_problem {
  TARGA_METADATA_EXTENSION_AREA_OUTSIDE = 1 << 0,      /* its offset leads outside the file: no field taken */
  TARGA_METADATA_EXTENSION_AREA_SIZE = 1 << 1,         /* its size field is not 495: no field taken */
  TARGA_METADATA_UNTERMINATED_STRING = 1 << 2,         /* a string fills its field without a zero byte */
  TARGA_METADATA_DATE_OUT_OF_RANGE = 1 << 3,           /* the date or time of day is not one */
  TARGA_METADATA_JOB_TIME_OUT_OF_RANGE = 1 << 4,       /* the job time's minutes or seconds are above 59 */
  TARGA_METADATA_ATTRIBUTE_TYPE_UNKNOWN = 1 << 5,      /* an attribute type above 4: no alpha taken from it */
  TARGA_METADATA_COLOUR_CORRECTION_OUTSIDE = 1 << 6,   /* the table's 2048 bytes are not within the file */
  TARGA_METADATA_SCAN_LINE_TABLE_OUTSIDE = 1 << 7,     /* the scan-line table is not within the file */
  TARGA_METADATA_POSTAGE_STAMP_OUTSIDE = 1 << 8,       /* the stamp is not within the file, or is 0 a side */
  TARGA_METADATA_DEVELOPER_DIRECTORY_OUTSIDE = 1 << 9, /* the directory runs out of the file: some entries listed */
  TARGA_METADATA_DEVELOPER_FIELD_OUTSIDE = 1 << 10     /* an entry's field is outside the file; listed as stored */
} targa_metadata_problem;

/* What a file says about itself beside its pixels: the image ID, and in a
 * Targa 2.0 file the footer, the extension area's fields, where its other
 * parts lie, and the developer directory. The flags are ints, 1 or 0.
 *
 * A Targa 2.0 file ends in a 26-byte footer: the extension area's offset,
 * the developer directory's offset, then "TRUEVISION-XFILE." and a zero
 * byte; offsets of 0 mean none. Every part they lead to is taken only where
 * it lies wholly within the file, after the 18-byte header and before the
 * footer; a part that does not is left out, and `problems` says so. The
 * image itself reads the same either way.
 *
 * targa_decoder_get_metadata fills it; given to targa_encoder_set_metadata,
 * its image ID and extension-area fields (author to gamma) are written and
 * the rest is not taken. */
typedef struct targa_metadata {
  uint32_t struct_size;

  unsigned char image_id[255]; /* the image ID after the header, as stored */
  int image_id_length;

  int has_footer;                 /* the file ends in a Targa 2.0 footer */
  int has_extension_area;         /* the fields below, up to attribute_type, were taken from one */
  uint32_t extension_area_offset; /* as the footer says; 0 for none */
  uint16_t extension_area_size;   /* its size field as stored (495), or 0 where none was read */

  /* Strings as stored up to their zero byte, always NUL-terminated here. */
  char author[41];
  char comments[4][81];
  uint16_t month; /* when the file was saved, 1-12; all zero where not given */
  uint16_t day;   /* 1-31 */
  uint16_t year;  /* four digits */
  uint16_t hour;  /* 0-23 */
  uint16_t minute;
  uint16_t second;
  char job_name[41];
  uint16_t job_hours;
  uint16_t job_minutes;
  uint16_t job_seconds;
  char software_id[41];
  uint16_t software_version;    /* the version times 100: 410 for 4.10 */
  char software_version_letter; /* 'b' for 4.10b; a space (or 0 when written) for none */
  uint32_t key_colour;          /* as stored: 0xAARRGGBB */
  uint16_t aspect_numerator;    /* pixel width : height; a denominator of 0 says none */
  uint16_t aspect_denominator;
  uint16_t gamma_numerator;     /* numerator / denominator, 0.0 to 10.0; 0 / 0 for none */
  uint16_t gamma_denominator;
  int attribute_type;           /* as stored (0-255), -1 without an extension area */

  /* Where the extension area's other parts lie, where they lie within the
   * file: a caller that holds the file's bytes can copy them from there. */
  int has_colour_correction_table;
  uint32_t colour_correction_offset; /* 2048 bytes: 256 entries of A, R, G, B, 16 bits each */
  int has_scan_line_table;
  uint32_t scan_line_table_offset;   /* 4 bytes a row, height rows */
  int has_postage_stamp;
  uint32_t postage_stamp_offset;     /* its width byte, its height byte, then its pixels */
  int postage_stamp_width;
  int postage_stamp_height;

  uint32_t developer_directory_offset; /* as the footer says; 0 for none */
  int developer_entries;               /* entries targa_read_developer_directory lists */

  uint32_t problems; /* targa_metadata_problem's bits: what could not be taken */
} targa_metadata;

/* One entry of the developer directory, as stored: a field of `size` bytes
 * at `offset` in the file, which the developer's `tag` names. */
typedef struct targa_developer_entry {
  uint16_t tag;
  uint32_t offset;
  uint32_t size;
} targa_developer_entry;

/* A developer field to write: `size` bytes from `data` (NULL when size is
 * 0), under `tag` in the developer directory. */
typedef struct targa_developer_field {
  uint16_t tag;
  const unsigned char* data;
  uint32_t size;
} targa_developer_field;


/* A caller's read callback, for an input that is neither a file nor in
 * memory (targa::ReadCallbacks). `read(context, buffer, size)` puts 1 to
 * `size` bytes into buffer and returns how many, 0 once the input has
 * ended, or a negative value for an error: -errno for the system's reason,
 * below -4095 for an error with no errno; it is not retried. The input is
 * read from its first byte, once, as the decoder's inputs say: into memory
 * up to what the image its header announces can need, or where its picture
 * does not depend on its trailer, its pixel data as it is decoded. The
 * callback is called by the decoder's calls until the input has ended, it
 * has failed or the bound is reached, and not after that. */
typedef struct targa_read_callbacks {
  uint32_t struct_size;
  void* context;
  long long (*read)(void* context, unsigned char* buffer, size_t size);
} targa_read_callbacks;

/* The inline init functions: the struct's size as this header has it, and
 * the defaults. */
static inline void targa_metadata_init(targa_metadata* metadata) {
  memset(metadata, 0, sizeof *metadata);
  metadata->struct_size = (uint32_t)sizeof(targa_metadata);
}
static inline void targa_read_callbacks_init(targa_read_callbacks* callbacks) {
  memset(callbacks, 0, sizeof *callbacks);
  callbacks->struct_size = (uint32_t)sizeof(targa_read_callbacks);
}

/* ---------------------------------------------------------------------------
 * The common case. */

/* Reads a Targa file's bytes as red, green, blue, alpha, 8 bits each, the
 * top row first, width * 4 bytes a row with no padding. NULL on refusal,
 * with the reason sentence in reason (if not NULL). The pixels go back
 * with targa_free. */
TARGA_API unsigned char* targa_load_rgba(const unsigned char* data, size_t size, int* width, int* height,
                                         char* reason, size_t reason_size) TARGA_C_NOEXCEPT;
/* The same from a file (a regular file, a pipe, a FIFO or /dev/stdin). */
TARGA_API unsigned char* targa_load_rgba_file(const char* path, int* width, int* height, char* reason,
                                              size_t reason_size) TARGA_C_NOEXCEPT;
/* Frees what targa_load_rgba and targa_load_rgba_file gave; NULL is taken. */
TARGA_API void targa_free(void* pixels) TARGA_C_NOEXCEPT;

/* Writes top-row-first RGBA rows, width * 4 bytes each, as a 32-bit
 * true-colour file, run-length encoded when run_length is non-zero; 0 on
 * success, otherwise a result code with the reason. */
TARGA_API int targa_write_rgba(const char* path, int width, int height, const unsigned char* rgba, int run_length,
                               char* reason, size_t reason_size) TARGA_C_NOEXCEPT;

/* ===========================================================================
 * The decoder and the encoder.
 *
 * A decoder takes one input, once: memory, a path, a descriptor or the
 * caller's read callback. Its options are set by key before the first call
 * that reads; targa_decoder_get_info then says what the file holds, and
 * targa_decoder_decode writes the whole picture into the caller's memory,
 * or targa_decoder_decode_rows a band of rows at a time, in constant
 * memory. The colour map, the metadata, the developer directory and the
 * postage stamp are asked of the same decoder. An input that cannot seek (a
 * pipe, a FIFO, a callback) is read from its start once: get_info and then
 * decode on one decoder work on a pipe, and where the picture does not
 * depend on the trailer, a stream's pixel data is decoded as it comes, in
 * constant memory too.
 *
 *   targa_decoder* decoder = targa_decoder_new();
 *   targa_info info;
 *   targa_info_init(&info);
 *   if (targa_decoder_set_file(decoder, "in.tga") != TARGA_OK ||
 *       targa_decoder_get_info(decoder, &info) != TARGA_OK ||
 *       targa_decoder_decode(decoder, TARGA_FORMAT_RGBA, pixels, size, info.width * 4) != TARGA_OK)
 *     fprintf(stderr, "in.tga: %s\n", targa_decoder_reason(decoder));
 *   targa_decoder_free(decoder);
 *
 * An encoder is the same shape backwards: an output, options, then
 * targa_encoder_start with the picture's size and format, its rows in the
 * order the file stores them, and targa_encoder_finish, which writes the
 * trailer and makes the file whole.
 *
 * Every call returns a targa_result; after a failure, the object's reason
 * call gives the sentence that says why ("" after a success). A decoder or
 * encoder that has failed stays failed: every later call that reads or
 * writes gives the same result and reason.
 *
 * An encoder's calls that are refused (TARGA_BAD_ARGUMENTS for a value, a
 * pointer or a call out of its turn; TARGA_CANNOT_CREATE from
 * targa_encoder_set_file) change nothing, and the encoder goes on as
 * before: a write_rows refused for an index past the map writes none of
 * its rows. Once targa_encoder_start has opened the output, a failure of
 * the output itself (TARGA_CANNOT_CREATE, TARGA_WRITE_FAILED,
 * TARGA_OUT_OF_MEMORY, TARGA_BUFFER_TOO_SMALL), or a finish before every
 * row is in, drops what was written (a regular file's old version stays as
 * it was) and stays. Whatever the picture's size, an encoder holds one
 * stored row and a 64 KiB buffer beside what the caller set (the stamp,
 * the colour map, copies of the developer fields): a picture of any size
 * is written row by row in constant memory.
 * ------------------------------------------------------------------------ */

/* The options of decoders and encoders, set by key. Each value is checked:
 * one outside its range is TARGA_BAD_ARGUMENTS, and the option keeps its
 * value. */
typedef enum targa_option {
  /* Decoder. A file that claims more pixels is refused (TARGA_TOO_LARGE)
   * as soon as its header is read, before anything else is read or
   * allocated: a stream's header is asked for alone and checked first, so
   * a claim over the limit costs its 18 bytes. 0 or more; the default is
   * TARGA_DEFAULT_MAX_PIXELS, and any value set is the limit (0 refuses
   * every file). */
  TARGA_OPTION_MAX_PIXELS = 1,
  /* Decoder: the targa_row_order in which targa_decoder_decode and
   * targa_decoder_decode_stamp lay out the rows; default
   * TARGA_ROWS_TOP_FIRST. */
  TARGA_OPTION_ROW_ORDER = 2,
  /* Decoder: the targa_alpha_rule; default TARGA_ALPHA_RULE_FILE. */
  TARGA_OPTION_ALPHA_RULE = 3,
  /* Encoder: 1 writes run-length packets (image type 9, 10 or 11), 0 raw
   * ones (1, 2 or 3); default 0. */
  TARGA_OPTION_RUN_LENGTH = 4,
  /* Encoder: the targa_origin, the corner of the first stored pixel;
   * default TARGA_ORIGIN_BOTTOM_LEFT. */
  TARGA_OPTION_ORIGIN = 5,
  /* Decoder: 1 takes a stored pixel as pixel depth / 8 bytes, the depth
   * rounded down to whole bytes, as readers that count a pixel so read the
   * pixel data: its size, its run-length packets and TARGA_FORMAT_STORED's
   * pixels all go by it (a 15-bit pixel is then one byte, and a depth below
   * 8 none, a picture that needs no pixel data). Where that is not the
   * file's own layout (a depth that is not a multiple of 8) only
   * TARGA_FORMAT_STORED gives the pixels; every other depth reads as it
   * would without. 0, the default, rounds up, as the format lays pixels
   * out: a 15-bit pixel takes 2 bytes. */
  TARGA_OPTION_WHOLE_BYTE_DEPTH = 6
} targa_option;

/* What a decoder knows of its file once the header, the colour map and the
 * trailer are read: on a stream whose picture does not depend on its
 * trailer, before its pixel data has been decoded, the header, the image
 * ID and the colour map alone (see targa_decoder_get_info). */
typedef struct targa_info {
  uint32_t struct_size;
  int width;
  int height;
  /* The file's own kind as a targa_pixel_format: grey, grey_alpha, rgb,
   * rgba (or grey_alpha_premultiplied and rgba_premultiplied where the
   * attribute type says 4), or indexed for 8-bit colour-mapped files (one
   * of 16-bit indices is rgba); stored for a depth that no other format
   * reads. Decoding into it gives the stored values, unchanged. */
  int format;
  int rows;               /* TARGA_OPTION_ROW_ORDER, as set */
  size_t row_bytes;       /* width * targa_bytes_per_pixel(format), or for stored width * the stored pixel's bytes */
  size_t byte_size;       /* row_bytes * height */
  /* The entries targa_decoder_get_colour_map gives a colour-mapped file,
   * one for every value an index can take: 256 for 8-bit indices, 65536
   * for 16-bit ones; 0 for other files. */
  int colour_map_entries;
  int alpha;              /* targa_alpha: whether the picture has alpha under the rule set */
  targa_header header;    /* what the file says */
  int attribute_type;     /* the extension area's attribute type (0 to 4), or -1 without one (or none read yet) */
  int top_to_bottom;      /* 1: the file stores its top row first */
  int right_to_left;      /* 1: the file stores each row right to left */
  int alpha_rule;         /* TARGA_OPTION_ALPHA_RULE, as set */
  /* After a decode, or once targa_decoder_decode_rows has begun: 1 where
   * TARGA_ALPHA_RULE_ZERO_IS_OPAQUE found the alpha 0 everywhere (in every
   * stored pixel, or every entry of a colour-mapped file's map) and read
   * the picture as opaque (then alpha is TARGA_ALPHA_NONE). Before, 0. */
  int alpha_zero_made_opaque;
  int has_postage_stamp;  /* 1: targa_decoder_decode_stamp has a stamp to give */
  int stamp_width;
  int stamp_height;
} targa_info;

static inline void targa_info_init(targa_info* info) {
  memset(info, 0, sizeof *info);
  info->struct_size = (uint32_t)sizeof(targa_info);
  info->attribute_type = -1;
}

typedef struct targa_decoder targa_decoder;

/* A new decoder with no input; NULL when out of memory. Every call given
 * a NULL decoder is TARGA_BAD_ARGUMENTS. */
TARGA_API targa_decoder* targa_decoder_new(void) TARGA_C_NOEXCEPT;
/* Frees the decoder, and closes what it opened; NULL is fine. */
TARGA_API void targa_decoder_free(targa_decoder* decoder) TARGA_C_NOEXCEPT;

/* The input, given once; a second is TARGA_BAD_ARGUMENTS. One refused as
 * an argument (NULL data for a size above 0, a descriptor below 0,
 * callbacks whose struct_size is below the first release's or whose read
 * is NULL) is no input, and one may still be given.
 *
 * Memory is the caller's, and must stay as it is while the decoder lives
 * (NULL with size 0 is an empty input, which reads as a file of 0 bytes).
 * A path is opened at once, and once: a path that cannot be opened, or is
 * a folder, fails the decoder. A descriptor stays the caller's to close. A
 * regular file, by path or descriptor, is read at offsets (pread) from its
 * first byte, so where the caller left the descriptor neither matters nor
 * changes; a file that shrinks as it is read fails the decoder where it
 * ends. Anything else (a pipe, a FIFO, /dev/stdin, a device) is a stream,
 * read from where it stands, as a read callback is.
 *
 * A stream is read once, from the first call that reads: its header alone,
 * checked before a byte more is asked for, then into memory of the
 * decoder's, up to its end or as far as the image its header announces
 * can need (the header, image ID and colour map, the pixel data at its
 * largest, and 1 MiB for a trailer). The trailer lies at the file's end,
 * and where it can change the picture, get_info needs it: holding the
 * stream is what lets get_info, then decode or decode_rows, work on a
 * pipe. It can only where stored pixels or colour-map entries have room
 * for alpha (32- and 16-bit true colour, 16-bit grey, maps of 32- or
 * 16-bit entries), whose attribute type says whether the alpha counts and
 * whether the colours are premultiplied; such a stream is held, and so is
 * every stream under TARGA_ALPHA_RULE_ZERO_IS_OPAQUE, whose answer reads
 * the pixels twice, and every stream of a depth that only
 * TARGA_FORMAT_STORED reads, which a converted decode refuses without
 * reading its pixel data (the stream's size then says what it would).
 *
 * Any other stream (24- and 15-bit true colour, 8-bit grey, maps of 24-
 * or 15-bit entries) reads the same whatever its trailer says, and is not
 * held: the first call that reads takes its header, image ID and colour
 * map alone; the first decode or decode_rows then takes its pixel data as
 * it comes, through the decoder's fixed pieces, however large the
 * picture, and keeps none of it; and the call that takes the last of it
 * reads the rest of the stream, its trailer, into memory, up to the same
 * bound, for the calls that ask for the trailer's parts. Its pixel data is
 * decoded once: see targa_decoder_decode. A call about the trailer
 * (get_metadata, get_developer_directory, read_bytes, decode_stamp) or
 * count_packets asked before the pixels holds the whole stream, as above,
 * and every call then works from memory; asked between decode_rows's
 * bands, the rest of the stream, and the bands go on from it. A stream
 * that ends or fails within its pixel data gives the result and reason it
 * would held whole (what its size says of it, the callback's failure),
 * from the call that reaches the place, the rows before it given.
 *
 * Memory and a regular file are never held whole; a regular file's
 * get_info reads its header and the few KiB of its trailer. */
TARGA_API targa_result targa_decoder_set_memory(targa_decoder* decoder, const void* data,
                                                size_t size) TARGA_C_NOEXCEPT;
TARGA_API targa_result targa_decoder_set_file(targa_decoder* decoder, const char* path) TARGA_C_NOEXCEPT;
TARGA_API targa_result targa_decoder_set_fd(targa_decoder* decoder, int fd) TARGA_C_NOEXCEPT;
TARGA_API targa_result targa_decoder_set_callbacks(targa_decoder* decoder,
                                                   const targa_read_callbacks* callbacks) TARGA_C_NOEXCEPT;

/* Sets an option before the first call that reads, before or after the
 * input is given (later is TARGA_BAD_ARGUMENTS). */
TARGA_API targa_result targa_decoder_set_option(targa_decoder* decoder, targa_option option,
                                                int64_t value) TARGA_C_NOEXCEPT;

/* Reads the header, the image ID and the trailer, and says what the file
 * holds (into the caller's info, its struct_size set). The first call that
 * reads, this one or any other, reads them; a file refused there fails the
 * decoder. Any pixel depth passes the header: one that no converted format
 * reads (see targa_decoder_decode) is told with format
 * TARGA_FORMAT_STORED. A file refused once its 18 header bytes are read still has them
 * told: info->header, width, height, top_to_bottom and right_to_left are
 * what the file says (the rest as targa_info_init leaves it), and the call
 * gives the refusal.
 *
 * On a stream whose picture does not depend on its trailer (see the
 * inputs above), get_info reads the header, the image ID and the colour
 * map only, however large the stream, and says what they say: everything
 * but the trailer's part, attribute_type -1 and no postage stamp until the
 * trailer is read (once the pixel data has been decoded, or a call about
 * the trailer has held the stream). What the stream's size says of it (a
 * picture cut short) the decode finds. */
TARGA_API targa_result targa_decoder_get_info(targa_decoder* decoder, targa_info* info) TARGA_C_NOEXCEPT;

/* Decodes the whole picture in `format` into the caller's memory: height
 * rows of width * targa_bytes_per_pixel(format) bytes (of
 * TARGA_FORMAT_STORED, info.row_bytes), `stride` bytes apart (0: packed),
 * within `size` bytes, in the row order set. Indexed output is for
 * colour-mapped files of 8-bit indices only; its map is had with
 * targa_decoder_get_colour_map. The converted formats (all but stored)
 * read 15-, 16-, 24- and 32-bit true colour, 8- and 16-bit grey and 8- and
 * 16-bit indices; a file of any other depth is TARGA_UNSUPPORTED in them,
 * a refusal that leaves the decoder as it was, and gives its pixels in
 * TARGA_FORMAT_STORED. The colours are straight in every format
 * but the three premultiplied ones: a premultiplied file's are divided out
 * for the others, those without alpha too, and a straight file's are
 * multiplied by their alpha for those three.
 *
 * The caller's memory must not overlap a memory input; such memory, a
 * stride below a row's bytes, and rows at the stride that do not fit in
 * `size` (or in the address space) are TARGA_BAD_ARGUMENTS, refusals that
 * leave the decoder as it was. The decoder never allocates the picture's
 * size itself. The picture may be decoded again, into any format, before,
 * between or after targa_decoder_decode_rows's bands, which it neither
 * disturbs nor is disturbed by; except on a stream that is not held (see
 * the inputs above), whose pixel data is decoded as it comes and not kept:
 * there a second decode, a decode once decode_rows has begun, decode_rows
 * once a decode has taken the pixel data, and count_packets once either
 * has, are TARGA_BAD_ARGUMENTS, refusals after which the decoder goes on
 * (its trailer, info and colour map are still there). On a failure the
 * memory may hold part of the picture, and the decoder has failed. */
TARGA_API targa_result targa_decoder_decode(targa_decoder* decoder, targa_pixel_format format, void* pixels,
                                            size_t size, size_t stride) TARGA_C_NOEXCEPT;

/* The same decode, a band of rows at a time, in constant memory: up to
 * max_rows rows in `format` into `rows`, `stride` bytes apart (0: packed),
 * in the order the file stores them, whatever the row order set. The rows
 * are those targa_decoder_decode gives. *first_row is the picture row
 * (0 = the top) of the first row written; the rows after it go down the
 * picture where info.top_to_bottom is 1, up where it is 0. *row_count is
 * how many were written, 0 once every row is out (*first_row then -1).
 * Rows stored right to left come out left to right. Every call of one
 * decode takes the same format; another is TARGA_BAD_ARGUMENTS, a refusal
 * like a stride too small, which leaves the bands where they were.
 *
 * What the decoder holds beside the caller's rows is fixed, whatever the
 * picture's size and kind: a piece of the input (256 KiB, or a row where
 * that is larger), a staging row while a call runs, for run-length data
 * 64 KiB of decoded rows (or a row) and a packet, for a colour-mapped file
 * its map's lookup (at most 256 KiB). A packet cut by a band's end goes on
 * in the next band. A stream whose picture does not depend on its trailer
 * is pulled from a piece at a time as the bands are read, and holds no
 * more than that besides its header, image ID and colour map, and at the
 * end its trailer; any other stream is held in memory, as said of the
 * inputs above. Under
 * TARGA_ALPHA_RULE_ZERO_IS_OPAQUE, whose answer needs every pixel, the
 * first call of a true-colour or grey-scale file whose pixels carry alpha
 * first reads the pixel data through once, a row at a time, to see
 * whether any alpha is above 0. */
TARGA_API targa_result targa_decoder_decode_rows(targa_decoder* decoder, targa_pixel_format format, void* rows,
                                                 size_t stride, int max_rows, int* first_row,
                                                 int* row_count) TARGA_C_NOEXCEPT;

/* The reason the last call failed, one sentence with the file's own
 * figures; "" after a success. Valid until the next call on the decoder. */
TARGA_API const char* targa_decoder_reason(const targa_decoder* decoder) TARGA_C_NOEXCEPT;

/* A colour-mapped file's map, as a decode into `format` would look its
 * entries up: info.colour_map_entries entries (every index has one; those
 * the file's map does not cover are opaque black) of
 * targa_bytes_per_pixel(format) bytes into `map`, which holds `size`
 * bytes. TARGA_BAD_ARGUMENTS for a file that is not colour-mapped, and for
 * TARGA_FORMAT_INDEXED and TARGA_FORMAT_STORED; TARGA_UNSUPPORTED, a
 * refusal that leaves the decoder as it was, for indices of a depth other
 * than 8 and 16 (read_bytes gives such a map as stored). */
TARGA_API targa_result targa_decoder_get_colour_map(targa_decoder* decoder, targa_pixel_format format, void* map,
                                                    size_t size) TARGA_C_NOEXCEPT;

/* The file's metadata (struct_size set): the image ID and the trailer,
 * found and checked as targa_metadata says. */
TARGA_API targa_result targa_decoder_get_metadata(targa_decoder* decoder,
                                                  targa_metadata* metadata) TARGA_C_NOEXCEPT;

/* The developer directory's entries, as stored: *count receives how many
 * there are, and the first `capacity` of them, or fewer, go into `entries`
 * (NULL with capacity 0 asks the count alone). */
TARGA_API targa_result targa_decoder_get_developer_directory(targa_decoder* decoder,
                                                             targa_developer_entry* entries, size_t capacity,
                                                             size_t* count) TARGA_C_NOEXCEPT;

/* Reads `size` bytes of the file from `offset` (a developer field, the
 * colour-correction table, the scan-line table) into `buffer`. Bytes the
 * file does not hold are TARGA_BAD_DATA, a refusal that leaves the decoder
 * as it was; for a stream, the file is the bytes held. A stream whose pixel
 * data was decoded as it came does not hold that data: bytes in it (where
 * no writer puts a trailer's part) are TARGA_BAD_DATA too, and a part of
 * the trailer whose own bytes lie there (an extension area, a developer
 * directory, a stamp's size bytes) reads in the metadata as one outside
 * the file. */
TARGA_API targa_result targa_decoder_read_bytes(targa_decoder* decoder, uint64_t offset, void* buffer,
                                                size_t size) TARGA_C_NOEXCEPT;

/* The postage stamp, info.stamp_width x info.stamp_height pixels, decoded
 * as the image is, into any format, in the row order set, with the same
 * checks of the caller's memory. TARGA_BAD_DATA without one, or with one
 * whose pixels lie in a stream's pixel data that was not held (see
 * targa_decoder_read_bytes), a refusal that leaves the decoder as it was. */
TARGA_API targa_result targa_decoder_decode_stamp(targa_decoder* decoder, targa_pixel_format format,
                                                  void* pixels, size_t size, size_t stride) TARGA_C_NOEXCEPT;

/* How the run-length packets of the file lay out its picture, walked
 * without decoding them: a packet counts only when all of its bytes are
 * there, its pixels past the picture's end included. A file that is not
 * run-length encoded gives all zeros. On a stream whose picture does not
 * depend on its trailer, the count asked before the pixels holds the
 * stream (see the inputs above); once decode or decode_rows has taken the
 * pixel data, it is refused as a second decode is. */
typedef struct targa_packet_counts {
  uint32_t struct_size;
  uint64_t packets;          /* whole packets read until the picture was covered */
  uint64_t run_packets;      /* one pixel, repeated */
  uint64_t raw_packets;      /* pixels stored one after another */
  uint64_t crossing_row_end; /* packets whose pixels lie in more than one row */
  uint64_t pixels;           /* pixels of the picture the packets cover */
  int ended_early;           /* 1: the data ended before every pixel was covered */
} targa_packet_counts;

static inline void targa_packet_counts_init(targa_packet_counts* counts) {
  memset(counts, 0, sizeof *counts);
  counts->struct_size = (uint32_t)sizeof(targa_packet_counts);
}

TARGA_API targa_result targa_decoder_count_packets(targa_decoder* decoder,
                                                   targa_packet_counts* counts) TARGA_C_NOEXCEPT;

/* The caller's write callback, for an output that is neither a file nor
 * memory. `write(context, bytes, size)` takes all `size` bytes and returns
 * 0, or a negative value for an error: -errno for the system's reason,
 * below -4095 for an error with no errno. An error, or any other value, is
 * TARGA_WRITE_FAILED with that reason, and the callback is not called
 * again. The bytes come in order, in pieces of up to about 64 KiB and a
 * row. */
typedef struct targa_write_callbacks {
  uint32_t struct_size;
  void* context;
  int (*write)(void* context, const unsigned char* bytes, size_t size);
} targa_write_callbacks;

static inline void targa_write_callbacks_init(targa_write_callbacks* callbacks) {
  memset(callbacks, 0, sizeof *callbacks);
  callbacks->struct_size = (uint32_t)sizeof(targa_write_callbacks);
}

typedef struct targa_encoder targa_encoder;

TARGA_API targa_encoder* targa_encoder_new(void) TARGA_C_NOEXCEPT;
/* Frees the encoder. A file not yet finished is left as it was before:
 * nothing of the new one stays behind (the caller's buffer is left holding
 * zeros where the file's bytes went). NULL is fine. */
TARGA_API void targa_encoder_free(targa_encoder* encoder) TARGA_C_NOEXCEPT;

/* The output, given once, before targa_encoder_start (a second is
 * TARGA_BAD_ARGUMENTS, and start without one too). A regular file's path
 * is replaced atomically by targa_encoder_finish, and only there: the new
 * bytes go to a temporary file beside it, which has no name while it is written where
 * the file system allows it, and is renamed over the path once flushed and
 * closed. A FIFO or a device is written into, from start on (opening a
 * FIFO waits for its reader). A folder, a symbolic link to a missing file,
 * a socket, or a path whose folder is missing or cannot be written is
 * refused here with TARGA_CANNOT_CREATE, before anything is made; NULL or
 * "" is TARGA_BAD_ARGUMENTS. */
TARGA_API targa_result targa_encoder_set_file(targa_encoder* encoder, const char* path) TARGA_C_NOEXCEPT;
/* A descriptor of the caller's, open for writing (else
 * TARGA_BAD_ARGUMENTS), written from where it stands; the caller closes
 * it, and flushes it if it wants. */
TARGA_API targa_result targa_encoder_set_fd(targa_encoder* encoder, int fd) TARGA_C_NOEXCEPT;
TARGA_API targa_result targa_encoder_set_callbacks(targa_encoder* encoder,
                                                   const targa_write_callbacks* callbacks) TARGA_C_NOEXCEPT;
/* Memory of the library's: after finish, targa_encoder_take_memory hands
 * it over. */
TARGA_API targa_result targa_encoder_set_memory(targa_encoder* encoder) TARGA_C_NOEXCEPT;
/* The caller's buffer of `capacity` bytes: no byte past it is touched.
 * A file that does not fit makes finish TARGA_BUFFER_TOO_SMALL, the buffer
 * left holding zeros; NULL with capacity 0 asks the size alone, and finish
 * succeeds (NULL with a capacity is TARGA_BAD_ARGUMENTS).
 * targa_encoder_size then gives the size the file needs. */
TARGA_API targa_result targa_encoder_set_buffer(targa_encoder* encoder, void* buffer,
                                                size_t capacity) TARGA_C_NOEXCEPT;

/* Sets an option before targa_encoder_start (after it,
 * TARGA_BAD_ARGUMENTS). A decoder's option, or a key that names none, is
 * TARGA_BAD_ARGUMENTS. */
TARGA_API targa_result targa_encoder_set_option(targa_encoder* encoder, targa_option option,
                                                int64_t value) TARGA_C_NOEXCEPT;

/* What the file carries beside its pixels, set before targa_encoder_start
 * (after it, TARGA_BAD_ARGUMENTS), each copied: the caller's memory may
 * change or go once the call returns. A later call of the same setter
 * replaces what the earlier one set.
 *
 * The metadata's image ID (image_id_length bytes, 0 to 255, of any value)
 * and extension-area fields (author to gamma; its struct_size set) are
 * written; strings longer than their fields, and a date, job time, gamma
 * (0.0 to 10.0, 10.0 itself taken) or aspect ratio out of range, are
 * TARGA_BAD_ARGUMENTS. */
TARGA_API targa_result targa_encoder_set_metadata(targa_encoder* encoder,
                                                  const targa_metadata* metadata) TARGA_C_NOEXCEPT;
/* The colour map of an indexed picture: `entries` (1 to 256) entries of
 * `format` (RGBA, RGB, BGRA or BGR). Each index written must be below
 * `entries`: a call of targa_encoder_write_rows that holds one is refused
 * with a sentence that says where it is. Start refuses an indexed picture
 * without a map and a map with any other format. The map is stored with
 * 24-bit entries where every entry is opaque, else with 32-bit ones, and
 * its alpha then makes the attribute type say 3. */
TARGA_API targa_result targa_encoder_set_colour_map(targa_encoder* encoder, targa_pixel_format format,
                                                    const void* map, int entries) TARGA_C_NOEXCEPT;
/* A postage stamp of 1 to 64 pixels a side, in `format`, top row first,
 * `stride` bytes apart (0: packed); it is stored in the picture's kind,
 * converted as targa_convert_rows converts (colours multiplied or divided
 * out where one format is premultiplied and the other is not), and
 * uncompressed. An indexed picture's stamp is indexed, its indices below
 * the map's entries, and only an indexed picture takes an indexed one:
 * start refuses the others. */
TARGA_API targa_result targa_encoder_set_stamp(targa_encoder* encoder, int width, int height,
                                               targa_pixel_format format, const void* pixels,
                                               size_t stride) TARGA_C_NOEXCEPT;
/* Developer fields, listed in the directory in this order; at most 65535.
 * Their bytes are copied. */
TARGA_API targa_result targa_encoder_set_developer_fields(targa_encoder* encoder,
                                                          const targa_developer_field* fields,
                                                          size_t count) TARGA_C_NOEXCEPT;
/* A colour-correction table's 2048 bytes as stored; NULL for none. */
TARGA_API targa_result targa_encoder_set_colour_correction(targa_encoder* encoder,
                                                           const void* table) TARGA_C_NOEXCEPT;

/* Starts the file: width and height 1 to 65535, rows to come in `format`.
 * RGBA and BGRA (and their premultiplied forms, written with attribute type
 * 4) are stored as 32-bit true colour, RGB and BGR as 24-bit, GREY as 8-bit
 * grey-scale, GREY_ALPHA as 16-bit (its premultiplied form with attribute
 * type 4), INDEXED as 8-bit colour-mapped. Formats with alpha say 3, those
 * without 0. The output is opened here: the temporary file made, a
 * device or FIFO opened. */
TARGA_API targa_result targa_encoder_start(targa_encoder* encoder, int width, int height,
                                           targa_pixel_format format) TARGA_C_NOEXCEPT;
/* The next row_count rows, in the order the file stores them (the bottom
 * row first for the default origin), `stride` bytes apart (0: packed), in
 * the format given to start. A stride below a row's bytes, rows that at
 * their stride do not fit in this system's memory, NULL rows, a negative
 * count or more rows than are still to come are TARGA_BAD_ARGUMENTS; 0
 * rows do nothing. */
TARGA_API targa_result targa_encoder_write_rows(targa_encoder* encoder, const void* rows, size_t stride,
                                                int row_count) TARGA_C_NOEXCEPT;
/* Writes the trailer, once every row is in, and makes the file whole. A
 * finish before every row is in is TARGA_BAD_ARGUMENTS: the file is
 * dropped, nothing of it left behind, and the encoder stays failed. */
TARGA_API targa_result targa_encoder_finish(targa_encoder* encoder) TARGA_C_NOEXCEPT;
/* The file's size in bytes, once finish has encoded it (also after
 * TARGA_BUFFER_TOO_SMALL); 0 before. */
TARGA_API size_t targa_encoder_size(const targa_encoder* encoder) TARGA_C_NOEXCEPT;
/* After finish into the library's memory: hands the file's bytes over
 * (*bytes freed with targa_free) and its size, once. */
TARGA_API targa_result targa_encoder_take_memory(targa_encoder* encoder, void** bytes,
                                                 size_t* size) TARGA_C_NOEXCEPT;
TARGA_API const char* targa_encoder_reason(const targa_encoder* encoder) TARGA_C_NOEXCEPT;

/* Converts `rows` rows of `width` pixels from one format to another: the
 * pixel table the decoder and the encoder use, with its vector kernels.
 * Colours are premultiplied or divided out where one format is
 * premultiplied and the other is not; a format without alpha drops it, one
 * with alpha gets 255 from one without; grey from colour is the ITU-R
 * 601-2 luma. A format without alpha counts as straight: a premultiplied
 * one's colours are divided out for it. Strides of 0 are the packed rows'.
 * Indexed formats are not converted (TARGA_BAD_ARGUMENTS), nor are widths
 * or rows below 1, NULL memory, a stride below a row's bytes, or rows that
 * do not fit in memory at their stride. The two may be the same memory
 * only where both formats have the same size a pixel and the strides are
 * equal (the conversion is then in place); any other overlap is
 * TARGA_BAD_ARGUMENTS. */
TARGA_API targa_result targa_convert_rows(targa_pixel_format from, const void* source, size_t source_stride,
                                          targa_pixel_format to, void* target, size_t target_stride, int width,
                                          int rows) TARGA_C_NOEXCEPT;

/* "MAJOR.MINOR.PATCH" of the linked library. */
TARGA_API const char* targa_version_string(void) TARGA_C_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TARGA_TARGA_H */
