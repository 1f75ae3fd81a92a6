// What a Targa file holds, as the format defines it: the header's checks
// with their reasons, where the image ID, colour map and pixels lie, and
// what the Targa 2.0 footer and extension area say about alpha.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/metadata.h"
#include "model/read.h"

#include "bytes/source.h"
#include "pixels/pixels.h"

namespace targa::detail {

// Where a file's parts lie, as its header lays them out, before any check:
// the one description that both readers' checks and the packet walks use.
struct FileParts {
  std::size_t pixel_bytes = 0;     // bytes a stored pixel (or index) takes: ceil(depth / 8)
  std::uint64_t map_offset = 0;    // where the colour map starts, after the image ID
  std::size_t map_entry_bytes = 0;
  std::uint64_t map_bytes = 0;     // 0 without a colour map
  std::uint64_t pixel_offset = 0;  // where the pixel data starts
  std::uint64_t pixels = 0;        // width x height
};
FileParts parts_of(const TargaHeader& header);

// "image type 3 (grey-scale)", or "image type 7" for a type Targa does not
// define: how every reason names an image type.
struct TypeWords {
  char text[96];
  explicit TypeWords(int image_type);
};

// The most bytes an input whose first `have` bytes are `first` can need:
// its header, image ID, colour map and pixel data at their largest (raw
// packets of one pixel each, for run-length data), and room for a trailer
// (a Targa 2.0 extension area and footer). A stream is read no further.
std::uint64_t stream_bound(const std::uint8_t* first, std::size_t have);

// A file's layout, once its header has passed every check.
struct Format {
  TargaHeader header;
  bool run_length = false;
  bool colour_mapped = false;
  bool grey = false;
  std::size_t pixel_bytes = 0;     // bytes a stored pixel (or index) takes
  // Whether the converted formats read the pixels: a depth the pixel table
  // has a kind for, each pixel in the bytes the kind takes. Any other is
  // given as stored only (check_depth).
  bool readable = true;
  std::uint64_t map_offset = 0;    // where the colour map starts
  std::size_t map_entry_bytes = 0;
  std::uint64_t pixel_offset = 0;  // where the pixel data starts
  std::uint64_t pixels = 0;        // width x height
  // How a stored pixel (true colour, grey-scale) or a colour-map entry
  // (colour-mapped) reads.
  pixels::Source source = pixels::Source::bgr24;
  Alpha alpha = Alpha::none;  // as the rule asked for reads it
  int attribute_type = -1;
  // zero_is_opaque and pixels (or map entries) that carry alpha: the output
  // is made again as opaque where that alpha is 0 everywhere.
  bool zero_check = false;
};

// The same file read with its alpha taken as opaque: its pixels' (or map
// entries') alpha bytes or bits ignored.
void read_as_opaque(Format& format);

// What the output's colours are after options.alpha_form: none where the
// file's alpha is opaque, else straight or premultiplied.
Alpha output_alpha(const Format& format, const ReadOptions& options);

// Writes a refusal into `status` and returns false, so that a check reads
// `return refuse(status, ReadResult::bad_data, "...", ...)`.
bool refuse(ReadStatus& status, ReadResult result, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// The options' values, and a layout the file whose header is `header` can
// be given in (indexed output for 8-bit colour-mapped files only).
bool check_options(const ReadOptions& options, const TargaHeader& header, ReadStatus& status);

// The checks of a header alone, before anything else of the file is read:
// the options, the types, the sizes and the pixel limit of `options`. Any
// depth of 8 bits or more passes (any at all where pixels are counted in
// whole bytes); `format.readable` says whether the converted formats read
// it. `format` receives where the file's parts lie; what the file's
// size and trailer say is read_format's.
bool check_header(const TargaHeader& header, const ReadOptions& options, Format& format, ReadStatus& status);

// The refusal, as unsupported, of a picture whose depth the converted
// formats do not read, with the depths they do; true where they read it.
bool check_depth(const Format& format, ReadStatus& status);

// Whether the stored pixels (or, in a colour-mapped file, the map's
// entries) have room for alpha: 16- and 32-bit colours, 16-bit grey. Only
// there can the trailer's attribute type change the picture; anywhere else
// the picture is the same whatever the trailer says.
bool room_for_alpha(const TargaHeader& header);

// The checks of an input's size, `size` bytes, against what the header of
// `format` lays out: the header, image ID and colour map, then the pixels
// (uncompressed), or enough run-length data to make them at the most a
// packet can make. check_header's work comes first.
bool check_size(const Format& format, std::uint64_t size, ReadStatus& status);

// Sets how the pixels of `format` read under `options`, with the trailer's
// attribute type (-1 for none): the alpha, zero_is_opaque's check, and the
// pixel or map-entry kind.
void take_alpha(Format& format, const ReadOptions& options, int attribute_type);

// Checks the header of `source` and reads its footer and extension area.
// Only the header, the footer and the extension area are read; sizes are
// checked against the source's size, and the pixel limit of `options`.
// A source too short for a header is bad_data; one whose header cannot be
// read is cannot_open, with the system's reason.
bool read_format(const ByteSource& source, const ReadOptions& options, Format& format, ReadStatus& status);

// The refusal for `failure`, a read from `offset` of a file that had `size`
// bytes when it was opened: cannot_open, with errno's text or the byte at
// which the file ended.
bool input_failed(ReadStatus& status, const ReadFailure& failure, std::uint64_t offset, std::uint64_t size);

// What a read of `format` gives with `options`.
ImageInfo image_info(const Format& format, const ReadOptions& options);

// Bytes a pixel of `output` takes for the file of `format`: the stored
// pixel's for stored output, the format's own for any other.
std::size_t output_pixel_bytes(const Format& format, PixelFormat output);

// The image ID alone, which follows the header: the metadata of a file
// whose trailer has not been read.
Metadata read_image_id(const ByteSource& source, const Format& format);

// The Targa 2.0 footer, extension area and developer directory of
// `source`, whose header `format` describes: every part is taken only
// where it lies wholly within the file, after the header and before the
// footer, and `metadata.problems` says what could not be. Reads nothing
// the image needs, so that the image reads the same whatever is found.
Metadata read_metadata(const ByteSource& source, const Format& format);

// Up to `capacity` entries of the developer directory that `metadata`
// found, into `entries`; gives their full count.
bool read_developer_entries(const ByteSource& source, const Metadata& metadata, DeveloperEntry* entries,
                            std::size_t capacity, std::size_t& count);

// The postage stamp as an image of its own: uncompressed, in the image's
// own pixel kind (and colour map), in the image's row order, its pixels
// after its two size bytes. `metadata` must say there is one.
Format stamp_format(const Format& format, const Metadata& metadata);

}  // namespace targa::detail
