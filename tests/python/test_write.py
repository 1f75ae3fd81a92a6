"""targa.write: the pixels, the file's kind and corner, and the metadata, read back by the C library itself."""

import io
import struct

import numpy
import pytest

import targa
from conftest import as_rgba, expected_rgba, picture

# Image type and pixel depth for each count of channels, raw and run-length.
KINDS = {1: (3, 8), 2: (3, 16), 3: (2, 24), 4: (2, 32)}


@pytest.mark.parametrize("origin", ["bottom-left", "top-left"])
@pytest.mark.parametrize("rle", [False, True], ids=["raw", "run-length"])
@pytest.mark.parametrize("channels", [4, 3, 2, 1], ids=["rgba", "rgb", "grey_alpha", "grey"])
def test_write_round_trips_through_the_c_decoder(tmp_path, channels, rle, origin):
    pixels = picture(channels)
    path = tmp_path / "out.tga"
    size = targa.write(path, pixels, rle=rle, origin=origin)
    data = path.read_bytes()
    assert size == len(data)
    image_type, depth = KINDS[channels]
    assert (data[2], data[16]) == (image_type + (8 if rle else 0), depth)
    assert bool(data[17] & 0x20) == (origin == "top-left")
    numpy.testing.assert_array_equal(expected_rgba(path), as_rgba(pixels))
    # The package reads back what it wrote, in the array's own shape.
    numpy.testing.assert_array_equal(targa.read(path, {1: "grey", 2: "grey_alpha", 3: "rgb", 4: "rgba"}[channels]),
                                     pixels)


def test_run_length_packets_make_the_file_smaller(tmp_path):
    pixels = numpy.zeros((64, 64, 4), numpy.uint8)
    assert targa.write(tmp_path / "rle.tga", pixels, rle=True) < targa.write(tmp_path / "raw.tga", pixels) // 10


@pytest.mark.parametrize("view", [
    lambda pixels: pixels[::-1],                       # rows at a negative stride
    lambda pixels: pixels[:, ::2],                     # pixels not packed within a row
    lambda pixels: pixels[3:17, 5:30],                 # rows wider apart than their pixels
    lambda pixels: numpy.asfortranarray(pixels),
    lambda pixels: pixels[:1],                         # one row
], ids=["flipped", "every other column", "window", "Fortran order", "one row"])
def test_write_takes_arrays_at_any_layout(tmp_path, view):
    pixels = view(picture(4))
    path = tmp_path / "out.tga"
    targa.write(path, pixels)
    numpy.testing.assert_array_equal(expected_rgba(path), pixels)


def test_write_into_a_file_object_gives_the_bytes_written_to_a_path(tmp_path):
    pixels = picture(3)
    into = io.BytesIO()
    size = targa.write(into, pixels, rle=True, author="Ada")
    targa.write(tmp_path / "out.tga", pixels, rle=True, author="Ada")
    assert size == len(into.getvalue())
    assert into.getvalue() == (tmp_path / "out.tga").read_bytes()


def test_premultiplied_pixels_are_written_as_such(tmp_path):
    straight = picture(4)
    straight[:, :, 3] = numpy.arange(straight.shape[1], dtype=numpy.uint8) * 7
    premultiplied = (straight[:, :, :3].astype(int) * straight[:, :, 3:] + 127) // 255
    pixels = numpy.concatenate([premultiplied.astype(numpy.uint8), straight[:, :, 3:]], axis=2)
    path = tmp_path / "out.tga"
    targa.write(path, pixels, premultiplied=True)
    about = targa.info(path)
    assert (about.format, about.alpha, about.attribute_type) == ("rgba_premultiplied", "premultiplied", 4)
    numpy.testing.assert_array_equal(targa.read(path, "rgba_premultiplied"), pixels)


def _extension_area(data):
    """The extension area's bytes, found through the footer by hand."""
    assert data[-18:] == b"TRUEVISION-XFILE.\0"
    offset = struct.unpack_from("<I", data, len(data) - 26)[0]
    return data[offset:offset + 495]


def test_metadata_keywords_read_back(tmp_path):
    path = tmp_path / "out.tga"
    targa.write(path, picture(4), author="Grace Hopper", comments=["first line", "second line"],
                software_id="targa tests", software_version=410, software_version_letter="b", year=2024, month=2,
                day=29, image_id=b"\x01id\xff", job_name="leaves")
    metadata = targa.info(path).metadata
    assert metadata["author"] == "Grace Hopper"
    assert metadata["comments"] == ["first line", "second line"]
    assert (metadata["software_id"], metadata["software_version"], metadata["software_version_letter"]) == (
        "targa tests", 410, "b")
    assert (metadata["year"], metadata["month"], metadata["day"]) == (2024, 2, 29)
    assert (metadata["image_id"], metadata["job_name"]) == (b"\x01id\xff", "leaves")
    # The author lies in the file where the format puts it: 2 bytes into the extension area, 41 bytes long.
    area = _extension_area(path.read_bytes())
    assert area[2:43].rstrip(b"\0") == b"Grace Hopper"


@pytest.mark.parametrize("keywords, error, words", [
    ({"painter": "me"}, TypeError, "painter"),
    ({"author": "x" * 41}, ValueError, "author"),
    ({"comments": ["a", "b", "c", "d", "e"]}, ValueError, "comments"),
    ({"year": -1}, ValueError, "year"),
    ({"author": "\u2603"}, ValueError, "author"),
    ({"month": 13}, targa.TargaError, "month"),
], ids=["unknown", "author too long", "five comment lines", "negative year", "not a byte", "month 13"])
def test_metadata_that_cannot_be_written_is_refused(tmp_path, keywords, error, words):
    path = tmp_path / "out.tga"
    with pytest.raises(error, match=words):
        targa.write(path, picture(4), **keywords)
    assert not path.exists()


@pytest.mark.parametrize("pixels, keywords, error", [
    (picture(4).astype(numpy.uint16), {}, TypeError),
    (numpy.zeros((4, 4, 5), numpy.uint8), {}, ValueError),
    (numpy.zeros(4, numpy.uint8), {}, ValueError),
    (picture(3), {"premultiplied": True}, ValueError),
    (picture(3), {"origin": "top-right"}, ValueError),
])
def test_pixels_and_options_the_package_refuses(tmp_path, pixels, keywords, error):
    with pytest.raises(error):
        targa.write(tmp_path / "out.tga", pixels, **keywords)


def test_a_path_that_cannot_be_made_is_refused_by_the_library(tmp_path):
    with pytest.raises(targa.TargaError) as refusal:
        targa.write(tmp_path / "no such folder" / "out.tga", picture(4))
    assert refusal.value.result == "cannot_create"
    assert str(refusal.value)
