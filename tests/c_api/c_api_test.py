"""The C interface from Python, through ctypes, as a Python program uses it.

    c_api_test.py LIBRARY DATA_FOLDER SUITE_FOLDER SCRATCH_FOLDER

Loads the shared library LIBRARY, reads every .tga file of DATA_FOLDER and
SUITE_FOLDER with targa_load_rgba_file and compares the pixels with what
Pillow decodes from the same file, writes a picture with targa_write_rgba
that Pillow must read back exactly, and checks that a refusal comes back
with its code and reason. The exit status is the verdict.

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
import os
import sys

from PIL import Image

TARGA_BAD_DATA = 2
TARGA_ALPHA_NONE = 0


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


class TargaImageInfo(ctypes.Structure):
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


def file_alpha(lib, path):
    info = TargaImageInfo()
    info.struct_size = ctypes.sizeof(TargaImageInfo)
    reason = ctypes.create_string_buffer(256)
    result = lib.targa_read_info_file(os.fsencode(path), ctypes.byref(info), None, reason, len(reason))
    if result != 0:
        raise Refused(reason.value.decode(errors="replace"))
    return info.alpha, info.header.pixel_depth, info.header.colour_map_entry_bits


def compare_with_pillow(lib, path):
    """The number of differences beyond the file's tolerance, printed."""
    width, height, ours = load_rgba(lib, path)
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
        try:
            bad = compare_with_pillow(lib, path)
        except Refused as refused:
            print(f"{path}: refused: {refused}")
            bad = 1
        if bad is None:
            continue
        compared += 1
        if bad:
            print(f"{path}: {bad} pixels differ from Pillow's")
            failures += 1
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
