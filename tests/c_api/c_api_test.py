"""The C interface from Python, through ctypes, as a Python program uses it.

    c_api_test.py LIBRARY DATA_FOLDER SUITE_FOLDER SCRATCH_FOLDER

Loads the shared library LIBRARY, reads every .tga file of DATA_FOLDER and
SUITE_FOLDER with targa_load_rgba_file, and blue first with targa_read_file,
and compares the pixels with what Pillow decodes from the same file; writes
a picture with targa_write_rgba, and into memory with targa_write_to_memory
and targa_write_into, that Pillow must read back exactly; reads back the
author the library wrote; takes an image info of the first release's size;
and checks that a refusal comes back with its code and reason. The exit
status is the verdict.

Where the two readers' conventions differ, the comparison follows the
library's documented ones: a 5-bit channel may differ by a few levels
(each reader widens it its own way), and where the file says its pixels
carry no alpha (targa_read_info says TARGA_ALPHA_NONE; Pillow does not read
a Targa 2.0 extension area) the library's alpha is 255 and only red, green
and blue are compared with Pillow's.

It must run under an interpreter with Pillow (Debian's python3-pil).
"""

import ctypes
import glob
import io
import os
import sys

from PIL import Image

TARGA_BAD_DATA = 2
TARGA_BUFFER_TOO_SMALL = 9
TARGA_ALPHA_NONE = 0
TARGA_LAYOUT_BGRA = 2
TARGA_FORMAT_BGRA = 6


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


# targa_image_info as the C interface's first release had it, and as it is:
# a program declared against the first still works.
class TargaImageInfoFirst(ctypes.Structure):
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
    ]


class TargaImageInfo(ctypes.Structure):
    _fields_ = TargaImageInfoFirst._fields_ + [
        ("alpha_rule", ctypes.c_int),
        ("alpha_zero_made_opaque", ctypes.c_int),
        ("output_alpha", ctypes.c_int),
    ]


class TargaReadOptions(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("layout", ctypes.c_int),
        ("rows", ctypes.c_int),
        ("max_pixels", ctypes.c_uint64),
        ("alpha_rule", ctypes.c_int),
        ("alpha_form", ctypes.c_int),
    ]


class TargaPixels(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
        ("pixels", ctypes.c_char_p),
        ("kind", ctypes.c_int),
        ("rows", ctypes.c_int),
        ("colour_map", ctypes.c_char_p),
        ("colour_map_entries", ctypes.c_int),
        ("stride", ctypes.c_size_t),
        ("format", ctypes.c_int),
    ]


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


class TargaWriteOptions(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("run_length", ctypes.c_int),
        ("image_id", ctypes.c_char_p),
        ("origin", ctypes.c_int),
        ("metadata", ctypes.POINTER(TargaMetadata)),
        ("postage_stamp", ctypes.POINTER(TargaPixels)),
        ("developer_fields", ctypes.c_void_p),
        ("developer_field_count", ctypes.c_int),
        ("premultiplied", ctypes.c_int),
        ("colour_correction_table", ctypes.c_char_p),
    ]


def sized(struct_type, **fields):
    """A struct with its struct_size set and the rest 0, as the header's
    init functions leave it, then `fields`."""
    value = struct_type()
    value.struct_size = ctypes.sizeof(struct_type)
    for name, field in fields.items():
        setattr(value, name, field)
    return value


def load_library(path):
    lib = ctypes.CDLL(path)
    # A pointer the caller frees is declared as c_void_p, not c_char_p,
    # which would copy the bytes up to a NUL and lose the pointer.
    lib.targa_load_rgba_file.restype = ctypes.c_void_p
    lib.targa_load_rgba_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                         ctypes.c_char_p, ctypes.c_size_t]
    lib.targa_load_rgba.restype = ctypes.c_void_p
    lib.targa_load_rgba.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_size_t]
    lib.targa_free.restype = None
    lib.targa_free.argtypes = [ctypes.c_void_p]
    lib.targa_write_rgba.restype = ctypes.c_int
    lib.targa_write_rgba.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
                                     ctypes.c_char_p, ctypes.c_size_t]
    lib.targa_read_info_file.restype = ctypes.c_int
    lib.targa_read_info_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(TargaImageInfo), ctypes.c_void_p,
                                         ctypes.c_char_p, ctypes.c_size_t]
    lib.targa_result_name.restype = ctypes.c_char_p
    lib.targa_result_name.argtypes = [ctypes.c_int]
    lib.targa_read_file.restype = ctypes.c_int
    lib.targa_read_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(TargaReadOptions),
                                    ctypes.c_char_p, ctypes.c_size_t]
    lib.targa_image_free.restype = None
    lib.targa_image_free.argtypes = [ctypes.c_void_p]
    lib.targa_image_pixels.restype = ctypes.c_void_p
    lib.targa_image_pixels.argtypes = [ctypes.c_void_p]
    for name in ("targa_image_width", "targa_image_height", "targa_image_format"):
        getattr(lib, name).restype = ctypes.c_int
        getattr(lib, name).argtypes = [ctypes.c_void_p]
    lib.targa_write.restype = ctypes.c_int
    lib.targa_write.argtypes = [ctypes.c_char_p, ctypes.POINTER(TargaPixels), ctypes.POINTER(TargaWriteOptions),
                                ctypes.c_char_p, ctypes.c_size_t]
    lib.targa_write_to_memory.restype = ctypes.c_int
    lib.targa_write_to_memory.argtypes = [ctypes.POINTER(TargaPixels), ctypes.POINTER(TargaWriteOptions),
                                          ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t),
                                          ctypes.c_char_p, ctypes.c_size_t]
    lib.targa_write_into.restype = ctypes.c_int
    lib.targa_write_into.argtypes = [ctypes.POINTER(TargaPixels), ctypes.POINTER(TargaWriteOptions), ctypes.c_void_p,
                                     ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t), ctypes.c_char_p,
                                     ctypes.c_size_t]
    lib.targa_read_info_metadata_file.restype = ctypes.c_int
    lib.targa_read_info_metadata_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(TargaImageInfo),
                                                  ctypes.POINTER(TargaMetadata), ctypes.c_void_p, ctypes.c_char_p,
                                                  ctypes.c_size_t]
    return lib


class Refused(Exception):
    pass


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


def load_bgra_as_rgba(lib, path):
    """What load_rgba gives, read blue first through a handle and put back
    in RGBA order, so that it meets Pillow's only if blue was first."""
    image = ctypes.c_void_p()
    reason = ctypes.create_string_buffer(256)
    options = sized(TargaReadOptions, layout=TARGA_LAYOUT_BGRA)
    if lib.targa_read_file(os.fsencode(path), ctypes.byref(image), ctypes.byref(options), reason, len(reason)) != 0:
        raise Refused(reason.value.decode(errors="replace"))
    try:
        if lib.targa_image_format(image) != TARGA_FORMAT_BGRA:
            raise Refused(f"the image's format is {lib.targa_image_format(image)}, not BGRA")
        width, height = lib.targa_image_width(image), lib.targa_image_height(image)
        bgra = ctypes.string_at(lib.targa_image_pixels(image), width * height * 4)
    finally:
        lib.targa_image_free(image)
    rgba = bytearray(bgra)
    rgba[0::4], rgba[2::4] = bgra[2::4], bgra[0::4]
    return width, height, bytes(rgba)


def file_alpha(lib, path):
    info = TargaImageInfo()
    info.struct_size = ctypes.sizeof(TargaImageInfo)
    reason = ctypes.create_string_buffer(256)
    result = lib.targa_read_info_file(os.fsencode(path), ctypes.byref(info), None, reason, len(reason))
    if result != 0:
        raise Refused(reason.value.decode(errors="replace"))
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
        for load in (load_rgba, load_bgra_as_rgba):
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

    # The same picture given blue first at a stride wider than its rows,
    # into memory the library allocates and into a buffer of the caller's:
    # Pillow reads the bytes as the picture.
    stride = width * 4 + 8
    bgra = b"".join(bytes(picture[(y * width + x) * 4 + c] for x in range(width) for c in (2, 1, 0, 3)) + b"\xee" * 8
                    for y in range(height))
    pixels = sized(TargaPixels, width=width, height=height, pixels=bgra, format=TARGA_FORMAT_BGRA, stride=stride)
    options = sized(TargaWriteOptions, run_length=1)
    reason = ctypes.create_string_buffer(256)
    at, size = ctypes.c_void_p(), ctypes.c_size_t()
    result = lib.targa_write_to_memory(ctypes.byref(pixels), ctypes.byref(options), ctypes.byref(at),
                                       ctypes.byref(size), reason, len(reason))
    if result != 0:
        print(f"targa_write_to_memory gave {result}: {reason.value.decode()}")
        failures += 1
    else:
        in_memory = ctypes.string_at(at, size.value)
        lib.targa_free(at)
        with Image.open(io.BytesIO(in_memory)) as written:
            if written.size != (width, height) or written.convert("RGBA").tobytes() != picture:
                print("Pillow reads other pixels from the file written into memory than were given")
                failures += 1
        # The caller's buffer: one byte short, then the size it said.
        buffer = ctypes.create_string_buffer(len(in_memory))
        needed = ctypes.c_size_t()
        result = lib.targa_write_into(ctypes.byref(pixels), ctypes.byref(options), buffer, len(in_memory) - 1,
                                      ctypes.byref(needed), reason, len(reason))
        if result != TARGA_BUFFER_TOO_SMALL or needed.value != len(in_memory):
            print(f"a buffer one byte short gave {result} and a size of {needed.value}, not {len(in_memory)}")
            failures += 1
        result = lib.targa_write_into(ctypes.byref(pixels), ctypes.byref(options), buffer, needed.value,
                                      ctypes.byref(needed), reason, len(reason))
        if result != 0 or buffer.raw[:needed.value] != in_memory:
            print(f"targa_write_into gave {result}, and other bytes than targa_write_to_memory")
            failures += 1

    # An author the library writes, read back by it, with an image info of
    # the first release's size beside the metadata.
    out = os.path.join(scratch, "author.tga")
    metadata = sized(TargaMetadata, author="Grace Hopper".encode())
    options = sized(TargaWriteOptions, metadata=ctypes.pointer(metadata))
    pixels = sized(TargaPixels, width=width, height=height, bits_per_pixel=32, pixels=picture)
    result = lib.targa_write(os.fsencode(out), ctypes.byref(pixels), ctypes.byref(options), reason, len(reason))
    got = sized(TargaMetadata)
    first = sized(TargaImageInfoFirst)
    info = ctypes.cast(ctypes.pointer(first), ctypes.POINTER(TargaImageInfo))
    if result == 0:
        result = lib.targa_read_info_metadata_file(os.fsencode(out), info, ctypes.byref(got), None, reason,
                                                   len(reason))
    if result != 0 or got.author != b"Grace Hopper" or not got.has_extension_area or first.width != width:
        print(f"the author read back is {got.author!r} ({result}: {reason.value.decode()}), width {first.width}")
        failures += 1

    # A refusal from memory: its code's name and its reason.
    cut = open(os.path.join(data, "leaves.tga"), "rb").read()[:100]
    w, h = ctypes.c_int(), ctypes.c_int()
    reason = ctypes.create_string_buffer(256)
    if lib.targa_load_rgba(cut, len(cut), ctypes.byref(w), ctypes.byref(h), reason, len(reason)):
        print("a file cut to 100 bytes was read")
        failures += 1
    elif b"shorter" not in reason.value or lib.targa_result_name(TARGA_BAD_DATA) != b"bad_data":
        print(f"a file cut to 100 bytes gave the reason {reason.value!r}")
        failures += 1

    if failures:
        print(f"c_api_test.py: {failures} failures")
        return 1
    print("c_api_test.py: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
