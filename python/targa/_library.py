"""The shared library and its C interface (<targa/targa.h>), declared for ctypes.

The library is found without the loader's search path: at the path recorded
when the package was installed (_library_path.py, written by cmake --install
beside this file), else a libtarga_image.so.4 lying in this folder, else by
its name, for a library the loader finds itself (a system one after
ldconfig). The structs are declared as the header has them, with their
struct_size set to their size here, which the library takes as a release's.
"""

import ctypes
import os

SONAME = "libtarga_image.so.4"

# targa_result, by value: the names are the library's own (targa_result_name).
OK = 0
BAD_ARGUMENTS = 6

# targa_option.
OPTION_MAX_PIXELS = 1
OPTION_ROW_ORDER = 2
OPTION_ALPHA_RULE = 3
OPTION_RUN_LENGTH = 4
OPTION_ORIGIN = 5

FORMAT_INDEXED = 5
FORMAT_LAST = 10  # TARGA_FORMAT_GREY_ALPHA_PREMULTIPLIED


class Header(ctypes.Structure):
    """targa_header: the file's first 18 bytes by name."""
    _fields_ = [
        ("id_length", ctypes.c_uint8),
        ("colour_map_type", ctypes.c_uint8),
        ("image_type", ctypes.c_uint8),
        ("colour_map_start", ctypes.c_uint16),
        ("colour_map_length", ctypes.c_uint16),
        ("colour_map_entry_bits", ctypes.c_uint8),
        ("x_origin", ctypes.c_uint16),
        ("y_origin", ctypes.c_uint16),
        ("width", ctypes.c_uint16),
        ("height", ctypes.c_uint16),
        ("pixel_depth", ctypes.c_uint8),
        ("descriptor", ctypes.c_uint8),
    ]


class Info(ctypes.Structure):
    """targa_info."""
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("format", ctypes.c_int),
        ("rows", ctypes.c_int),
        ("row_bytes", ctypes.c_size_t),
        ("byte_size", ctypes.c_size_t),
        ("colour_map_entries", ctypes.c_int),
        ("alpha", ctypes.c_int),
        ("header", Header),
        ("attribute_type", ctypes.c_int),
        ("top_to_bottom", ctypes.c_int),
        ("right_to_left", ctypes.c_int),
        ("alpha_rule", ctypes.c_int),
        ("alpha_zero_made_opaque", ctypes.c_int),
        ("has_postage_stamp", ctypes.c_int),
        ("stamp_width", ctypes.c_int),
        ("stamp_height", ctypes.c_int),
    ]


# The extension area's string fields and their sizes in bytes, the zero byte
# included; the numbers beside them, all uint16 but the key colour.
STRING_FIELDS = {"author": 41, "job_name": 41, "software_id": 41}
COMMENT_LINES, COMMENT_BYTES = 4, 81
NUMBER_FIELDS = ("month", "day", "year", "hour", "minute", "second", "job_hours", "job_minutes", "job_seconds",
                 "software_version", "key_colour", "aspect_numerator", "aspect_denominator", "gamma_numerator",
                 "gamma_denominator")


class Metadata(ctypes.Structure):
    """targa_metadata."""
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("image_id", ctypes.c_uint8 * 255),
        ("image_id_length", ctypes.c_int),
        ("has_footer", ctypes.c_int),
        ("has_extension_area", ctypes.c_int),
        ("extension_area_offset", ctypes.c_uint32),
        ("extension_area_size", ctypes.c_uint16),
        ("author", ctypes.c_char * 41),
        ("comments", (ctypes.c_char * COMMENT_BYTES) * COMMENT_LINES),
        ("month", ctypes.c_uint16),
        ("day", ctypes.c_uint16),
        ("year", ctypes.c_uint16),
        ("hour", ctypes.c_uint16),
        ("minute", ctypes.c_uint16),
        ("second", ctypes.c_uint16),
        ("job_name", ctypes.c_char * 41),
        ("job_hours", ctypes.c_uint16),
        ("job_minutes", ctypes.c_uint16),
        ("job_seconds", ctypes.c_uint16),
        ("software_id", ctypes.c_char * 41),
        ("software_version", ctypes.c_uint16),
        ("software_version_letter", ctypes.c_char),
        ("key_colour", ctypes.c_uint32),
        ("aspect_numerator", ctypes.c_uint16),
        ("aspect_denominator", ctypes.c_uint16),
        ("gamma_numerator", ctypes.c_uint16),
        ("gamma_denominator", ctypes.c_uint16),
        ("attribute_type", ctypes.c_int),
        ("has_colour_correction_table", ctypes.c_int),
        ("colour_correction_offset", ctypes.c_uint32),
        ("has_scan_line_table", ctypes.c_int),
        ("scan_line_table_offset", ctypes.c_uint32),
        ("has_postage_stamp", ctypes.c_int),
        ("postage_stamp_offset", ctypes.c_uint32),
        ("postage_stamp_width", ctypes.c_int),
        ("postage_stamp_height", ctypes.c_int),
        ("developer_directory_offset", ctypes.c_uint32),
        ("developer_entries", ctypes.c_int),
        ("problems", ctypes.c_uint32),
    ]


# long long read(void* context, unsigned char* buffer, size_t size)
READ_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_longlong, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


class ReadCallbacks(ctypes.Structure):
    """targa_read_callbacks."""
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("context", ctypes.c_void_p),
        ("read", READ_FUNCTION),
    ]


def sized(struct_type):
    """A struct as the header's init function leaves it: struct_size set, the rest 0."""
    value = struct_type()
    value.struct_size = ctypes.sizeof(struct_type)
    return value


def _candidates():
    """Where the library may lie, in the order tried."""
    here = os.path.dirname(os.path.abspath(__file__))
    found = []
    try:
        from targa._library_path import LIBRARY_PATH
        found.append(LIBRARY_PATH)
    except ImportError:
        pass
    found.append(os.path.join(here, SONAME))
    found.append(SONAME)
    return found


def _declare(lib):
    c_int, c_size_t, c_char_p, c_void_p = ctypes.c_int, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_void_p
    int_p = ctypes.POINTER(ctypes.c_int)
    declarations = {
        "targa_result_name": (c_char_p, [c_int]),
        "targa_pixel_format_name": (c_char_p, [c_int]),
        "targa_bytes_per_pixel": (c_int, [c_int]),
        "targa_version_string": (c_char_p, []),
        "targa_free": (None, [c_void_p]),
        "targa_decoder_new": (c_void_p, []),
        "targa_decoder_free": (None, [c_void_p]),
        "targa_decoder_set_file": (c_int, [c_void_p, c_char_p]),
        "targa_decoder_set_memory": (c_int, [c_void_p, c_void_p, c_size_t]),
        "targa_decoder_set_callbacks": (c_int, [c_void_p, ctypes.POINTER(ReadCallbacks)]),
        "targa_decoder_set_option": (c_int, [c_void_p, c_int, ctypes.c_int64]),
        "targa_decoder_get_info": (c_int, [c_void_p, ctypes.POINTER(Info)]),
        "targa_decoder_get_metadata": (c_int, [c_void_p, ctypes.POINTER(Metadata)]),
        "targa_decoder_decode": (c_int, [c_void_p, c_int, c_void_p, c_size_t, c_size_t]),
        "targa_decoder_decode_rows": (c_int, [c_void_p, c_int, c_void_p, c_size_t, c_int, int_p, int_p]),
        "targa_decoder_reason": (c_char_p, [c_void_p]),
        "targa_encoder_new": (c_void_p, []),
        "targa_encoder_free": (None, [c_void_p]),
        "targa_encoder_set_file": (c_int, [c_void_p, c_char_p]),
        "targa_encoder_set_memory": (c_int, [c_void_p]),
        "targa_encoder_set_option": (c_int, [c_void_p, c_int, ctypes.c_int64]),
        "targa_encoder_set_metadata": (c_int, [c_void_p, ctypes.POINTER(Metadata)]),
        "targa_encoder_start": (c_int, [c_void_p, c_int, c_int, c_int]),
        "targa_encoder_write_rows": (c_int, [c_void_p, c_void_p, c_size_t, c_int]),
        "targa_encoder_finish": (c_int, [c_void_p]),
        "targa_encoder_size": (c_size_t, [c_void_p]),
        "targa_encoder_take_memory": (c_int, [c_void_p, ctypes.POINTER(c_void_p), ctypes.POINTER(c_size_t)]),
        "targa_encoder_reason": (c_char_p, [c_void_p]),
    }
    for name, (result, arguments) in declarations.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


def load():
    """The library, its functions declared; ImportError, naming every place tried, when none loads."""
    tried = []
    for candidate in _candidates():
        if os.sep in candidate and not os.path.exists(candidate):
            tried.append(f"{candidate}: not there")
            continue
        try:
            return _declare(ctypes.CDLL(candidate)), candidate
        except OSError as error:
            tried.append(str(error))
    raise ImportError("targa: the shared library libtarga_image.so.4 was not found (install the project with "
                      "-DTARGA_PYTHON=ON): " + "; ".join(tried))


lib, path = load()
