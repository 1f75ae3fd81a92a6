// The encoder: one Targa file written a band of rows at a time, the
// library's one way of writing a file. Its output is set once, then what
// the file carries beside its pixels, then start() lays out the header, the
// image ID and the colour map, write_rows() takes the rows in the order the
// file stores them, and finish() writes the trailer and makes the file
// whole. Each row is turned into the stored kind by the pixel table
// (the readers' own kernels, read the other way), encoded as packets by
// the packets stage's rules, and goes into a small buffer that is handed to
// the byte sink as it fills (bytes/sink.h), so that the encoder holds one
// stored row and that buffer whatever the picture's size. The trailer, its
// checks and its layout, is the format stage's (format/trailer.h).
//
// The C interface's targa_encoder is this object; targa::write and the C
// one-call writers drive it too, with all the rows in one call.
//
// Every call returns false with `status` saying why on a refusal or a
// failure. A refused call (bad_arguments, or an output that cannot be
// written) changes nothing. Once start() has opened the output, a failure
// of the output itself (cannot_create, write_failed, out_of_memory,
// buffer_too_small), or a finish() before every row is in, drops what was
// written and stays: every later call that writes gives the same result
// and reason.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/metadata.h"
#include "model/read.h"
#include "model/writer.h"

#include "bytes/buffer.h"
#include "bytes/sink.h"
#include "pixels/pixels.h"
#include "pixels_convert_api.h"

namespace targa::detail {

class Encoder {
 public:
  // The options by key: targa_option's values.
  enum class Option : int { run_length = 4, origin = 5 };

  Encoder();
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // "" where a picture of width x height can be written, else the reason.
  static std::string size_refusal(long long width, long long height);

  // The output, once. A path is looked at here (ReplacingFile::check): a
  // folder, a link to a missing file, a socket, and a path whose folder is
  // missing or cannot be written are refused as cannot_create before
  // anything is made; the file is made by start(). A descriptor must be
  // open for writing. A buffer of a capacity needs memory; null with 0 only
  // counts the file's bytes.
  bool set_file(const char* path, Status& status);
  bool set_descriptor(int fd, Status& status);
  bool set_callback(void* context, CallbackSink::Write write, Status& status);
  bool set_memory(Status& status);
  bool set_buffer(std::uint8_t* buffer, std::size_t capacity, Status& status);

  // Before start(). The option key's value is checked; a decoder's key is
  // refused.
  bool set_option(int key, long long value, Status& status);
  // The extension area's fields and the image ID, checked and copied.
  bool set_metadata(const Metadata& metadata, Status& status);
  // An image ID that replaces the metadata's: 0 to 255 bytes, copied.
  bool set_image_id(const std::uint8_t* bytes, std::size_t length, Status& status);
  // 1 to 256 entries of a straight colour format (rgba, rgb, bgra, bgr),
  // copied; for an indexed picture only.
  bool set_colour_map(int format, const std::uint8_t* map, int entries, Status& status);
  // 1 to 64 pixels a side of any format, `stride` bytes apart (0: packed),
  // the top row first unless `top_first` is false; copied, and stored in
  // the picture's kind by start().
  bool set_stamp(int width, int height, int format, const std::uint8_t* pixels, std::size_t stride, bool top_first,
                 Status& status);
  // Checked; their bytes copied, or with `copy` false only pointed to, for
  // a caller whose fields outlive finish().
  bool set_developer_fields(const DeveloperField* fields, long long count, bool copy, Status& status);
  // 2048 bytes, copied; null for none.
  bool set_colour_correction(const std::uint8_t* table, Status& status);
  // The 3.x writer's flag: the alpha given is premultiplied whatever the
  // format says, so the attribute type says 4 where the pixels carry alpha.
  void set_premultiplied(bool premultiplied) { premultiplied_ = premultiplied; }
  // The 3.x writer's rows come in their own order, the other way round from
  // the file's where `reversed`: a refusal of a pixel then counts the rows
  // as they were given.
  void set_rows_numbered_reversed(bool reversed) { rows_reversed_ = reversed; }

  // Starts the file: its header, image ID and colour map, with the
  // output opened.
  bool start(int width, int height, int format, Status& status);
  // `count` rows in the file's order, from `first`, each `stride` bytes on
  // from the last (0: packed), or back from it where `upward` is true. A
  // colour-mapped call's indices are all checked before any row is written.
  bool write_rows(const std::uint8_t* first, std::size_t stride, long long count, bool upward, Status& status);
  // Writes the trailer and makes the file whole.
  bool finish(Status& status);

  // The file's bytes, all of them counted, once finish() has encoded it
  // (after buffer_too_small too); 0 before.
  std::size_t size() const { return size_; }
  // After finish() into the library's memory: hands the file over.
  bool take_memory(Buffer& bytes, std::size_t& size, Status& status);

 private:
  enum class Stage { setting, writing, finished };

  bool refuse_call(Status& status, Result result, const std::string& why) const;
  bool stays(Status& status) const;
  bool fail(Status& status);
  bool settable(Status& status, const char* what) const;
  bool output_free(Status& status) const;
  bool flush(Status& status);
  void store_stamp();
  bool check_indices(const std::uint8_t* first, std::size_t stride, std::size_t count, bool upward,
                     Status& status) const;

  Stage stage_ = Stage::setting;
  bool failed_ = false;
  Status failure_;

  std::unique_ptr<ByteSink> sink_;
  MemorySink* memory_ = nullptr;  // the sink, when it is the library's memory
  bool memory_taken_ = false;

  bool run_length_ = false;
  bool top_left_ = false;
  bool premultiplied_ = false;
  bool rows_reversed_ = false;

  std::unique_ptr<Metadata> metadata_;
  std::array<std::uint8_t, 255> image_id_{};
  std::size_t image_id_length_ = 0;
  std::vector<std::uint8_t> colour_map_;  // red, green, blue, alpha entries
  int colour_map_entries_ = 0;
  std::vector<std::uint8_t> stamp_;  // as given, packed, the top row first
  int stamp_width_ = 0;
  int stamp_height_ = 0;
  int stamp_format_ = 0;
  std::vector<std::uint8_t> stamp_stored_;
  std::vector<DeveloperField> fields_;
  std::vector<std::uint8_t> field_bytes_;
  const DeveloperField* borrowed_fields_ = nullptr;
  std::size_t field_count_ = 0;
  std::vector<std::uint8_t> correction_;

  // Set by start().
  const FormatRow* form_ = nullptr;
  std::size_t width_ = 0;
  std::size_t height_ = 0;
  std::size_t row_bytes_ = 0;     // a given row's
  std::size_t stored_bytes_ = 0;  // a stored pixel's
  pixels::ConvertRow store_ = nullptr;
  bool stored_alpha_ = false;
  std::size_t rows_written_ = 0;
  std::vector<std::uint8_t> stored_;
  std::vector<std::uint8_t> out_;
  std::uint64_t written_ = 0;  // bytes handed to the sink
  std::size_t size_ = 0;
};

}  // namespace targa::detail
