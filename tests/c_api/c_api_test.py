"""The C interface from Python, through ctypes, as a Python program uses it.

    c_api_test.py LIBRARY DATA_FOLDER SUITE_FOLDER SCRATCH_FOLDER

Loads the shared library LIBRARY, reads every .tga file of DATA_FOLDER and
SUITE_FOLDER with targa_load_rgba_file, and blue first with a decoder
(targa_decoder_decode into BGRA), and compares the pixels with what Pillow
decodes from the same file; decodes one file through a read callback
written in Python, which must give what the decode from memory gives;
writes a picture with targa_write_rgba, and with an encoder into the
library's memory and into a buffer of the caller's, that Pillow must read
back exactly; reads back the author the encoder wrote, with an info struct
of a later release's size; and checks that a refusal comes back with its
code and reason. The exit status is the verdict.

Where the two readers' conventions differ, the comparison follows the
library's documented ones: a 5-bit channel may differ by a few levels
(each reader widens it its own way), and where the file says its pixels
carry no alpha (the decoder's info says TARGA_ALPHA_NONE; Pillow does not
read a Targa 2.0 extension area) the library's alpha is 255 and only red,
green and blue are compared with Pillow's.

It must run under an interpreter with Pillow (Debian's python3-pil).
"""

import ctypes
import glob
import io
import os
import sys

from PIL import Image

TARGA_OK = 0
TARGA_BAD_DATA = 2
TARGA_BUFFER_TOO_SMALL = 9
TARGA_ALPHA_NONE = 0
TARGA_FORMAT_RGBA = 4
TARGA_FORMAT_BGRA = 6
TARGA_OPTION_RUN_LENGTH = 4


class TargaHeader(ctypes.Structure):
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


class TargaInfo(ctypes.Structure):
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
        ("header", TargaHeader),
        ("attribute_type", ctypes.c_int),
        ("top_to_bottom", ctypes.c_int),
        ("right_to_left", ctypes.c_int),
        ("alpha_rule", ctypes.c_int),
        ("alpha_zero_made_opaque", ctypes.c_int),
        ("has_postage_stamp", ctypes.c_int),
        ("stamp_width", ctypes.c_int),
        ("stamp_height", ctypes.c_int),
    ]


# targa_info as a later release might have it, with a field past this
# library's: the library writes no more than its own fields.
class TargaInfoLater(ctypes.Structure):
    _fields_ = TargaInfo._fields_ + [("later", ctypes.c_uint64)]


class TargaMetadata(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("image_id", ctypes.c_uint8 * 255),
        ("image_id_length", ctypes.c_int),
        ("has_footer", ctypes.c_int),
        ("has_extension_area", ctypes.c_int),
        ("extension_area_offset", ctypes.c_uint32),
        ("extension_area_size", ctypes.c_uint16),
        ("author", ctypes.c_char * 41),
        ("comments", (ctypes.c_char * 81) * 4),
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


READ_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_longlong, ctypes.c_void_p, ctypes.POINTER(ctypes.c_ubyte), ctypes.c_size_t)


class TargaReadCallbacks(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("context", ctypes.c_void_p),
        ("read", READ_FUNCTION),
    ]


def sized(struct_type, **fields):
    """A struct with its struct_size set and the rest 0, as the header's
    init functions leave it, then `fields`."""
    value = struct_type()
    value.struct_size = ctypes.sizeof(struct_type)
    for name, field in fields.items():
        setattr(value, name, field)
    return value


def declare(lib, name, result, *arguments):
    function = getattr(lib, name)
    function.restype = result
    function.argtypes = list(arguments)


def load_library(path):
    lib = ctypes.CDLL(path)
    c_int, c_size_t, c_char_p, c_void_p = ctypes.c_int, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_void_p
    int_p = ctypes.POINTER(ctypes.c_int)
    # A pointer the caller frees is declared as c_void_p, not c_char_p,
    # which would copy the bytes up to a NUL and lose the pointer.
    declare(lib, "targa_load_rgba_file", c_void_p, c_char_p, int_p, int_p, c_char_p, c_size_t)
    declare(lib, "targa_load_rgba", c_void_p, c_char_p, c_size_t, int_p, int_p, c_char_p, c_size_t)
    declare(lib, "targa_free", None, c_void_p)
    declare(lib, "targa_write_rgba", c_int, c_char_p, c_int, c_int, c_char_p, c_int, c_char_p, c_size_t)
    declare(lib, "targa_result_name", c_char_p, c_int)

    declare(lib, "targa_decoder_new", c_void_p)
    declare(lib, "targa_decoder_free", None, c_void_p)
    declare(lib, "targa_decoder_set_file", c_int, c_void_p, c_char_p)
    declare(lib, "targa_decoder_set_memory", c_int, c_void_p, c_char_p, c_size_t)
    declare(lib, "targa_decoder_set_callbacks", c_int, c_void_p, ctypes.POINTER(TargaReadCallbacks))
    declare(lib, "targa_decoder_get_info", c_int, c_void_p, c_void_p)
    declare(lib, "targa_decoder_decode", c_int, c_void_p, c_int, c_void_p, c_size_t, c_size_t)
    declare(lib, "targa_decoder_get_metadata", c_int, c_void_p, ctypes.POINTER(TargaMetadata))
    declare(lib, "targa_decoder_reason", c_char_p, c_void_p)

    declare(lib, "targa_encoder_new", c_void_p)
    declare(lib, "targa_encoder_free", None, c_void_p)
    declare(lib, "targa_encoder_set_file", c_int, c_void_p, c_char_p)
    declare(lib, "targa_encoder_set_memory", c_int, c_void_p)
    declare(lib, "targa_encoder_set_buffer", c_int, c_void_p, c_void_p, c_size_t)
    declare(lib, "targa_encoder_set_option", c_int, c_void_p, c_int, ctypes.c_int64)
    declare(lib, "targa_encoder_set_metadata", c_int, c_void_p, ctypes.POINTER(TargaMetadata))
    declare(lib, "targa_encoder_start", c_int, c_void_p, c_int, c_int, c_int)
    declare(lib, "targa_encoder_write_rows", c_int, c_void_p, c_char_p, c_size_t, c_int)
    declare(lib, "targa_encoder_finish", c_int, c_void_p)
    declare(lib, "targa_encoder_size", c_size_t, c_void_p)
    declare(lib, "targa_encoder_take_memory", c_int, c_void_p, ctypes.POINTER(c_void_p), ctypes.POINTER(c_size_t))
    declare(lib, "targa_encoder_reason", c_char_p, c_void_p)
    return lib


class Refused(Exception):
    pass


class Decoder:
    """A targa_decoder, freed on leaving the with block."""

    def __init__(self, lib):
        self.lib = lib
        self.handle = lib.targa_decoder_new()
        if not self.handle:
            raise Refused("targa_decoder_new gave NULL")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.lib.targa_decoder_free(self.handle)

    def check(self, result, what):
        if result != TARGA_OK:
            raise Refused(f"{what}: {self.lib.targa_result_name(result).decode()}: "
                          f"{self.lib.targa_decoder_reason(self.handle).decode(errors='replace')}")

    def info(self, struct_type=TargaInfo):
        info = sized(struct_type)
        self.check(self.lib.targa_decoder_get_info(self.handle, ctypes.byref(info)), "targa_decoder_get_info")
        return info

    def decode(self, pixel_format, bytes_per_pixel):
        info = self.info()
        out = ctypes.create_string_buffer(info.width * info.height * bytes_per_pixel)
        self.check(self.lib.targa_decoder_decode(self.handle, pixel_format, out, len(out), 0), "targa_decoder_decode")
        return info.width, info.height, out.raw


class Encoder:
    """A targa_encoder, freed on leaving the with block."""

    def __init__(self, lib):
        self.lib = lib
        self.handle = lib.targa_encoder_new()
        if not self.handle:
            raise Refused("targa_encoder_new gave NULL")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.lib.targa_encoder_free(self.handle)

    def check(self, result, what):
        if result != TARGA_OK:
            raise Refused(f"{what}: {self.lib.targa_result_name(result).decode()}: "
                          f"{self.lib.targa_encoder_reason(self.handle).decode(errors='replace')}")

    def encode(self, width, height, pixel_format, rows_top_first, stride, run_length=0, metadata=None):
        """Starts, writes the rows from the bottom one up, as the default
        bottom-left origin stores them, and finishes."""
        lib, handle = self.lib, self.handle
        self.check(lib.targa_encoder_set_option(handle, TARGA_OPTION_RUN_LENGTH, run_length), "run length")
        if metadata is not None:
            self.check(lib.targa_encoder_set_metadata(handle, ctypes.byref(metadata)), "targa_encoder_set_metadata")
        self.check(lib.targa_encoder_start(handle, width, height, pixel_format), "targa_encoder_start")
        for y in reversed(range(height)):
            row = rows_top_first[y * stride:(y + 1) * stride]
            self.check(lib.targa_encoder_write_rows(handle, row, stride, 1), "targa_encoder_write_rows")
        return lib.targa_encoder_finish(handle)


def load_rgba(lib, path):
    """(width, height, bytes of RGBA, top row first), or Refused."""
    width, height = ctypes.c_int(), ctypes.c_int()
    reason = ctypes.create_string_buffer(256)
    pixels = lib.targa_load_rgba_file(os.fsencode(path), ctypes.byref(width), ctypes.byref(height), reason,
                                      len(reason))
    if not pixels:
        raise Refused(reason.value.decode(errors="replace"))
    try:
        return width.value, height.value, ctypes.string_at(pixels, width.value * height.value * 4)
    finally:
        lib.targa_free(pixels)


def decode_bgra_as_rgba(lib, path):
    """What load_rgba gives, decoded blue first and put back in RGBA order,
    so that it meets Pillow's only if blue was first."""
    with Decoder(lib) as decoder:
        decoder.check(lib.targa_decoder_set_file(decoder.handle, os.fsencode(path)), "targa_decoder_set_file")
        width, height, bgra = decoder.decode(TARGA_FORMAT_BGRA, 4)
    rgba = bytearray(bgra)
    rgba[0::4], rgba[2::4] = bgra[2::4], bgra[0::4]
    return width, height, bytes(rgba)


def file_alpha(lib, path):
    with Decoder(lib) as decoder:
        decoder.check(lib.targa_decoder_set_file(decoder.handle, os.fsencode(path)), "targa_decoder_set_file")
        info = decoder.info()
    return info.alpha, info.header.pixel_depth, info.header.colour_map_entry_bits


def compare_with_pillow(lib, path, load=load_rgba):
    """The number of differences beyond the file's tolerance, printed."""
    width, height, ours = load(lib, path)
    try:
        with Image.open(path) as picture:
            theirs = picture.convert("RGBA")
    except (OSError, ValueError) as error:
        print(f"{path}: not compared: Pillow cannot read it ({error})")
        return None
    if theirs.size != (width, height):
        print(f"{path}: {width} x {height}, Pillow says {theirs.size}")
        return 1
    theirs = theirs.tobytes()
    alpha, depth, map_bits = file_alpha(lib, path)
    five_bit = depth in (15, 16) or map_bits in (15, 16)
    tolerance = 8 if five_bit else 0
    bad = 0
    for at in range(0, len(ours), 4):
        mine, pillow = ours[at:at + 4], theirs[at:at + 4]
        channels = 3 if alpha == TARGA_ALPHA_NONE else 4
        if alpha == TARGA_ALPHA_NONE and mine[3] != 255:
            bad += 1
        elif any(abs(mine[c] - pillow[c]) > tolerance for c in range(channels)):
            bad += 1
        if bad == 1 and (mine[:channels] != pillow[:channels] or mine[3] != 255):
            pixel = at // 4
            print(f"{path}: pixel ({pixel % width}, {pixel // width}) is {tuple(mine)}, Pillow's {tuple(pillow)}")
    return bad


def decode_through_callback(lib, file_bytes, piece):
    """The file decoded as RGBA by a decoder that reads it through a Python
    read callback giving at most `piece` bytes a call."""
    at = [0]

    def read(context, buffer, size):
        now = min(size, piece, len(file_bytes) - at[0])
        ctypes.memmove(buffer, file_bytes[at[0]:at[0] + now], now)
        at[0] += now
        return now

    function = READ_FUNCTION(read)  # kept alive until the decoder is freed
    callbacks = sized(TargaReadCallbacks, read=function)
    with Decoder(lib) as decoder:
        decoder.check(lib.targa_decoder_set_callbacks(decoder.handle, ctypes.byref(callbacks)),
                      "targa_decoder_set_callbacks")
        return decoder.decode(TARGA_FORMAT_RGBA, 4)


def main():
    library, data, suite, scratch = sys.argv[1:5]
    os.makedirs(scratch, exist_ok=True)
    lib = load_library(library)
    failures = 0

    files = sorted(glob.glob(os.path.join(data, "*.tga"))) + sorted(glob.glob(os.path.join(suite, "*.tga")))
    if len(files) < 3 + 20:
        print(f"only {len(files)} Targa files were found in {data} and {suite}")
        failures += 1
    compared = 0
    for path in files:
        for load in (load_rgba, decode_bgra_as_rgba):
            try:
                bad = compare_with_pillow(lib, path, load)
            except Refused as refused:
                print(f"{path}: refused: {refused}")
                bad = 1
            if bad is None:
                break
            if bad:
                print(f"{path}: {bad} pixels read by {load.__name__} differ from Pillow's")
                failures += 1
        else:
            compared += 1
    print(f"compared {compared} of {len(files)} files with Pillow")
    if compared < len(files) - 2:
        print("Pillow read too few of them for the comparison to say much")
        failures += 1

    # A picture written by the library, read back by Pillow, raw and
    # run-length: the same pixels, top row first.
    width, height = 37, 5
    picture = bytes((x * 7 + y * 31 + c * 50) % 256 if x % 9 else 200 for y in range(height) for x in range(width)
                    for c in range(4))
    for run_length in (0, 1):
        out = os.path.join(scratch, f"written_{run_length}.tga")
        reason = ctypes.create_string_buffer(256)
        result = lib.targa_write_rgba(os.fsencode(out), width, height, picture, run_length, reason, len(reason))
        if result != 0:
            print(f"{out}: targa_write_rgba gave {result}: {reason.value.decode()}")
            failures += 1
            continue
        with Image.open(out) as written:
            if written.size != (width, height) or written.convert("RGBA").tobytes() != picture:
                print(f"{out}: Pillow reads other pixels than were written")
                failures += 1

    # A file decoded through a read callback written here, 7 bytes a call,
    # gives what the loader gives from memory.
    leaves = open(os.path.join(data, "leaves.tga"), "rb").read()
    try:
        expected = load_rgba(lib, os.path.join(data, "leaves.tga"))
        if decode_through_callback(lib, leaves, 7) != expected:
            print("the decode through a Python read callback differs from the loader's")
            failures += 1
    except Refused as refused:
        print(f"leaves.tga through a read callback: refused: {refused}")
        failures += 1

    # The same picture given blue first at a stride wider than its rows,
    # by an encoder into memory the library allocates and into a buffer of
    # the caller's: Pillow reads the bytes as the picture.
    stride = width * 4 + 8
    bgra = b"".join(bytes(picture[(y * width + x) * 4 + c] for x in range(width) for c in (2, 1, 0, 3)) + b"\xee" * 8
                    for y in range(height))
    try:
        with Encoder(lib) as encoder:
            encoder.check(lib.targa_encoder_set_memory(encoder.handle), "targa_encoder_set_memory")
            encoder.check(encoder.encode(width, height, TARGA_FORMAT_BGRA, bgra, stride, run_length=1),
                          "targa_encoder_finish")
            at, size = ctypes.c_void_p(), ctypes.c_size_t()
            encoder.check(lib.targa_encoder_take_memory(encoder.handle, ctypes.byref(at), ctypes.byref(size)),
                          "targa_encoder_take_memory")
        in_memory = ctypes.string_at(at, size.value)
        lib.targa_free(at)
        with Image.open(io.BytesIO(in_memory)) as written:
            if written.size != (width, height) or written.convert("RGBA").tobytes() != picture:
                print("Pillow reads other pixels from the file written into memory than were given")
                failures += 1
        # The caller's buffer: one byte short, then the size it said.
        buffer = ctypes.create_string_buffer(len(in_memory))
        with Encoder(lib) as encoder:
            encoder.check(lib.targa_encoder_set_buffer(encoder.handle, buffer, len(in_memory) - 1),
                          "targa_encoder_set_buffer")
            result = encoder.encode(width, height, TARGA_FORMAT_BGRA, bgra, stride, run_length=1)
            needed = lib.targa_encoder_size(encoder.handle)
        if result != TARGA_BUFFER_TOO_SMALL or needed != len(in_memory):
            print(f"a buffer one byte short gave {result} and a size of {needed}, not {len(in_memory)}")
            failures += 1
        with Encoder(lib) as encoder:
            encoder.check(lib.targa_encoder_set_buffer(encoder.handle, buffer, needed), "targa_encoder_set_buffer")
            result = encoder.encode(width, height, TARGA_FORMAT_BGRA, bgra, stride, run_length=1)
        if result != TARGA_OK or buffer.raw[:needed] != in_memory:
            print(f"the encoder into a buffer gave {result}, and other bytes than into memory")
            failures += 1
    except Refused as refused:
        print(f"the encoder refused: {refused}")
        failures += 1

    # An author the encoder writes, read back by a decoder, with an info of
    # a later release's size beside the metadata.
    out = os.path.join(scratch, "author.tga")
    metadata = sized(TargaMetadata, author="Grace Hopper".encode())
    got = sized(TargaMetadata)
    later = sized(TargaInfoLater, later=0x5A5A5A5A5A5A5A5A)
    try:
        with Encoder(lib) as encoder:
            encoder.check(lib.targa_encoder_set_file(encoder.handle, os.fsencode(out)), "targa_encoder_set_file")
            encoder.check(encoder.encode(width, height, TARGA_FORMAT_RGBA, picture, width * 4, metadata=metadata),
                          "targa_encoder_finish")
        with Decoder(lib) as decoder:
            decoder.check(lib.targa_decoder_set_file(decoder.handle, os.fsencode(out)), "targa_decoder_set_file")
            decoder.check(lib.targa_decoder_get_info(decoder.handle, ctypes.byref(later)), "targa_decoder_get_info")
            decoder.check(lib.targa_decoder_get_metadata(decoder.handle, ctypes.byref(got)), "get_metadata")
        if (got.author != b"Grace Hopper" or not got.has_extension_area or later.width != width or
                later.later != 0x5A5A5A5A5A5A5A5A or later.struct_size != ctypes.sizeof(TargaInfoLater)):
            print(f"the author read back is {got.author!r}, the width {later.width}, the later field {later.later:#x}")
            failures += 1
    except Refused as refused:
        print(f"the author's file: {refused}")
        failures += 1

    # A refusal from memory: its code's name and its reason, from the
    # loader and from a decoder.
    cut = leaves[:100]
    w, h = ctypes.c_int(), ctypes.c_int()
    reason = ctypes.create_string_buffer(256)
    if lib.targa_load_rgba(cut, len(cut), ctypes.byref(w), ctypes.byref(h), reason, len(reason)):
        print("a file cut to 100 bytes was read")
        failures += 1
    elif b"shorter" not in reason.value or lib.targa_result_name(TARGA_BAD_DATA) != b"bad_data":
        print(f"a file cut to 100 bytes gave the reason {reason.value!r}")
        failures += 1
    with Decoder(lib) as decoder:
        decoder.check(lib.targa_decoder_set_memory(decoder.handle, cut, len(cut)), "targa_decoder_set_memory")
        info = sized(TargaInfo)
        result = lib.targa_decoder_get_info(decoder.handle, ctypes.byref(info))
        if result == TARGA_OK:
            out = ctypes.create_string_buffer(info.width * info.height * 4)
            result = lib.targa_decoder_decode(decoder.handle, TARGA_FORMAT_RGBA, out, len(out), 0)
        said = lib.targa_decoder_reason(decoder.handle)
        if result != TARGA_BAD_DATA or b"shorter" not in said:
            print(f"a decoder of the file cut to 100 bytes gave {result}: {said!r}")
            failures += 1

    if failures:
        print(f"c_api_test.py: {failures} failures")
        return 1
    print("c_api_test.py: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
