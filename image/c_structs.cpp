// The C interface's structs filled from the pipeline's own.
#include "c_structs.h"

namespace targa::detail {

// Builds the C struct in layers: its initial state, then the fields a writer also takes, then
// those that only reading reports.
targa_metadata c_metadata(const Metadata& from) {
  targa_metadata m;
  // Has to come first: m starts uninitialised, and none of the copies below sets struct_size.
  targa_metadata_init(&m);
  copy_written_fields(from, m);
  // From here on the fields cross one way only: metadata_to_write does not carry them back, so a
  // field the writer should take belongs in copy_written_fields.
  m.has_footer = from.has_footer ? 1 : 0;
  m.has_extension_area = from.has_extension_area ? 1 : 0;
  m.extension_area_offset = from.extension_area_offset;
  m.extension_area_size = from.extension_area_size;
  m.attribute_type = from.attribute_type;
  m.has_colour_correction_table = from.has_colour_correction_table ? 1 : 0;
  m.colour_correction_offset = from.colour_correction_offset;
  m.has_scan_line_table = from.has_scan_line_table ? 1 : 0;
  m.scan_line_table_offset = from.scan_line_table_offset;
  m.has_postage_stamp = from.has_postage_stamp ? 1 : 0;
  m.postage_stamp_offset = from.postage_stamp_offset;
  m.postage_stamp_width = from.postage_stamp_width;
  m.postage_stamp_height = from.postage_stamp_height;
  m.developer_directory_offset = from.developer_directory_offset;
  m.developer_entries = from.developer_entries;
  m.problems = from.problems;
  return m;
}

}  // namespace targa::detail
