"""What the Python package's tests share: the sample images, the C library's own decode of them, and pictures.

The tests run against the installed package (PYTHONPATH set to its folder, no LD_LIBRARY_PATH), as the ctest
entry python.pytest runs them. The reference pixels come from the library's one-call loader,
targa_load_rgba_file, called here through ctypes: RGBA, top row first, decoded and converted by the C library
alone, so that the package's own choice of formats, strides, row orders and sources is checked against it.
"""

import ctypes
import glob
import os
import struct

import numpy
import pytest

from targa import _library

TREE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLES = sorted(glob.glob(os.path.join(TREE, "tests", "image", "tga-suite", "*.tga")))
SAMPLES += sorted(glob.glob(os.path.join(TREE, "data", "*.tga")))
LEAVES = os.path.join(TREE, "data", "leaves.tga")


def suite(name):
    return os.path.join(TREE, "tests", "image", "tga-suite", name)


def sample_id(path):
    return os.path.basename(path)


class _Reference:
    def __init__(self):
        lib = ctypes.CDLL(_library.path)
        int_p = ctypes.POINTER(ctypes.c_int)
        lib.targa_load_rgba_file.restype = ctypes.c_void_p
        lib.targa_load_rgba_file.argtypes = [ctypes.c_char_p, int_p, int_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.targa_free.argtypes = [ctypes.c_void_p]
        self.lib = lib

    def load_rgba(self, path):
        """The file as the C library's one-call loader reads it: (height, width, 4) RGBA, top row first."""
        width, height = ctypes.c_int(), ctypes.c_int()
        reason = ctypes.create_string_buffer(256)
        pixels = self.lib.targa_load_rgba_file(os.fsencode(path), ctypes.byref(width), ctypes.byref(height), reason,
                                               len(reason))
        assert pixels, f"{path}: the C loader refuses it: {reason.value.decode()}"
        try:
            data = ctypes.string_at(pixels, width.value * height.value * 4)
        finally:
            self.lib.targa_free(pixels)
        return numpy.frombuffer(data, numpy.uint8).reshape(height.value, width.value, 4)


REFERENCE = _Reference()


def expected_rgba(path):
    return REFERENCE.load_rgba(path)


def header(image_type, width, height, depth, descriptor=0, map_type=0, map_start=0, map_length=0, map_bits=0):
    """The 18 header bytes, field by field, with no image ID."""
    return struct.pack("<BBBHHBHHHHBB", 0, map_type, image_type, map_start, map_length, map_bits, 0, 0, width, height,
                       depth, descriptor)


@pytest.fixture
def across_rows(tmp_path):
    """A 4 x 2 run-length 24-bit file, top row first, whose first packet, a run of 6 pixels, runs on into the
    second row: Pillow's own reader refuses it."""
    path = tmp_path / "across_rows.tga"
    path.write_bytes(header(10, 4, 2, 24, descriptor=0x20) + bytes([0x80 | 5, 10, 20, 30, 0x01, 1, 2, 3, 4, 5, 6]))
    return str(path)


def picture(channels, width=37, height=23):
    """A uint8 picture, top row first, whose rows all differ, whose channels differ, and with a run of one value
    in each row (columns 10 to 19), which run-length packets take."""
    y, x = numpy.mgrid[0:height, 0:width]
    values = (x * 7 + y * 31)[:, :, None] + numpy.arange(channels) * 50
    values[:, 10:20] = (y[:, 10:20, None] * 5 + 200 + numpy.arange(channels))
    pixels = (values % 256).astype(numpy.uint8)
    return pixels[:, :, 0] if channels == 1 else pixels


def as_rgba(pixels):
    """What a straight RGBA decode of a file written from `pixels` gives: grey spread to red, green and blue,
    alpha 255 where the pixels have none."""
    if pixels.ndim == 2:
        pixels = pixels[:, :, None]
    channels = pixels.shape[2]
    colour = numpy.repeat(pixels[:, :, :1], 3, axis=2) if channels <= 2 else pixels[:, :, :3]
    alpha = pixels[:, :, -1:] if channels in (2, 4) else numpy.full(pixels.shape[:2] + (1,), 255, numpy.uint8)
    return numpy.concatenate([colour, alpha], axis=2)


@pytest.fixture
def missing(tmp_path):
    return str(tmp_path / "missing.tga")


@pytest.fixture
def cut_leaves(tmp_path):
    """data/leaves.tga cut to 100 bytes: its header promises more pixels than follow."""
    path = tmp_path / "cut.tga"
    with open(LEAVES, "rb") as file:
        path.write_bytes(file.read(100))
    return str(path)
