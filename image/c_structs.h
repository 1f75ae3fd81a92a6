// What the C interface's sources share: its structs filled from the C++
// reader's, in one place, so that every call gives the same fields, and the
// metadata fields that cross between the C and C++ structs, shared by the C
// one-call writers (c_api.cpp) and the encoder's C calls (encoder.cpp).
#pragma once

#include <cstring>

#include <targa/metadata.h>
#include <targa/targa.h>

namespace targa::detail {

// The C interface's metadata (its struct_size this header's) of what the
// reader found.
targa_metadata c_metadata(const Metadata& metadata);

// The metadata's strings cross as whole arrays.
static_assert(sizeof(targa_metadata::image_id) == sizeof(Metadata::image_id), "image ID");
static_assert(sizeof(targa_metadata::author) == sizeof(Metadata::author), "author");
static_assert(sizeof(targa_metadata::comments) == sizeof(Metadata::comments), "comments");
static_assert(sizeof(targa_metadata::job_name) == sizeof(Metadata::job_name), "job name");
static_assert(sizeof(targa_metadata::software_id) == sizeof(Metadata::software_id), "software ID");

// The fields the two metadata structs share and the writer takes, either
// way: the image ID, and the extension area's, author to gamma.
template <typename From, typename To>
void copy_written_fields(const From& from, To& m) {
  std::memcpy(m.image_id, from.image_id, sizeof m.image_id);
  m.image_id_length = from.image_id_length;
  std::memcpy(m.author, from.author, sizeof m.author);
  std::memcpy(m.comments, from.comments, sizeof m.comments);
  m.month = from.month;
  m.day = from.day;
  m.year = from.year;
  m.hour = from.hour;
  m.minute = from.minute;
  m.second = from.second;
  std::memcpy(m.job_name, from.job_name, sizeof m.job_name);
  m.job_hours = from.job_hours;
  m.job_minutes = from.job_minutes;
  m.job_seconds = from.job_seconds;
  std::memcpy(m.software_id, from.software_id, sizeof m.software_id);
  m.software_version = from.software_version;
  m.software_version_letter = from.software_version_letter;  // 0, as ' ', for none
  m.key_colour = from.key_colour;
  m.aspect_numerator = from.aspect_numerator;
  m.aspect_denominator = from.aspect_denominator;
  m.gamma_numerator = from.gamma_numerator;
  m.gamma_denominator = from.gamma_denominator;
}

// An enum argument of a C caller as the int it holds. C lets any int
// through as an enum, and C++ may not load a value outside the range its
// enumerators give the enum, so its bytes are copied, never loaded as it.
template <typename Enum>
int c_enum_value(const Enum& value) {
  static_assert(sizeof(Enum) == sizeof(int), "the C enums are ints");
  int taken = 0;
  std::memcpy(&taken, &value, sizeof taken);
  return taken;
}

inline Metadata metadata_to_write(const targa_metadata& from) {
  Metadata m;
  copy_written_fields(from, m);
  return m;
}

}  // namespace targa::detail
