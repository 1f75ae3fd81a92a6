"""targa.read, targa.info and targa.rows against the C library's own decode of the sample images."""

import io
import pathlib
import subprocess
import sys

import numpy
import pytest

import targa
from conftest import LEAVES, SAMPLES, expected_rgba, sample_id, suite


def _bytes(path):
    with open(path, "rb") as file:
        return file.read()


# Every kind of source read() takes, each made from the file's path.
SOURCES = {
    "str": str,
    "PathLike": pathlib.Path,
    "bytes": _bytes,
    "bytearray": lambda path: bytearray(_bytes(path)),
    "memoryview of a slice": lambda path: memoryview(b"xx" + _bytes(path))[2:],
    "numpy array": lambda path: numpy.frombuffer(_bytes(path), numpy.uint8),
    "file object": lambda path: open(path, "rb"),
    "unbuffered file object": lambda path: open(path, "rb", buffering=0),
    "BytesIO": lambda path: io.BytesIO(_bytes(path)),
}


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("path", SAMPLES, ids=sample_id)
def test_read_equals_the_c_decoder(path, source):
    made = SOURCES[source](path)
    try:
        pixels = targa.read(made)
    finally:
        if hasattr(made, "close"):
            made.close()
    assert pixels.dtype == numpy.uint8
    numpy.testing.assert_array_equal(pixels, expected_rgba(path))


# Each format's channels, taken from the reference's RGBA.
CHANNELS = {"rgba": [0, 1, 2, 3], "bgra": [2, 1, 0, 3], "rgb": [0, 1, 2], "bgr": [2, 1, 0]}


@pytest.mark.parametrize("format", CHANNELS)
@pytest.mark.parametrize("path", SAMPLES, ids=sample_id)
def test_colour_formats_put_their_channels_in_order(path, format):
    numpy.testing.assert_array_equal(targa.read(path, format), expected_rgba(path)[:, :, CHANNELS[format]])


def test_bgr_is_blue_first():
    # leaves.tga is green foliage: red and blue differ in most pixels, so a swap cannot pass unseen.
    rgba = expected_rgba(LEAVES)
    bgr = targa.read(LEAVES, "bgr")
    assert numpy.mean(rgba[:, :, 0] != rgba[:, :, 2]) > 0.5
    numpy.testing.assert_array_equal(bgr[:, :, 0], rgba[:, :, 2])
    numpy.testing.assert_array_equal(bgr[:, :, 2], rgba[:, :, 0])


GREY_SAMPLES = [suite(name) for name in ("monochrome8_bottom_left.tga", "monochrome16_top_left_rle.tga",
                                         "ubw8.tga", "cbw8.tga")]


@pytest.mark.parametrize("path", GREY_SAMPLES, ids=sample_id)
def test_grey_formats_are_two_dimensional_and_keep_the_alpha(path):
    rgba = expected_rgba(path)
    grey = targa.read(path, "grey")
    assert grey.shape == rgba.shape[:2]
    numpy.testing.assert_array_equal(grey, rgba[:, :, 0])
    numpy.testing.assert_array_equal(targa.read(path, "grey_alpha"), rgba[:, :, [0, 3]])


def test_alpha_rule_stored_takes_the_alpha_the_file_says_is_not_alpha():
    # utc32.tga's extension area says attribute type 2 (no alpha), and its fourth bytes are all 0.
    path = suite("utc32.tga")
    assert (targa.read(path)[:, :, 3] == 255).all()
    assert (targa.read(path, alpha_rule="stored")[:, :, 3] == 0).all()


@pytest.mark.parametrize("name, width, height, format, alpha, origin, attribute_type", [
    ("utc32.tga", 128, 128, "rgb", "none", "bottom-left", 2),
    ("rgb32_top_left_rle.tga", 64, 64, "rgba", "straight", "top-left", -1),
    ("monochrome16_top_left.tga", 64, 64, "grey_alpha", "straight", "top-left", -1),
    ("rgb32_top_left_rle_colormap.tga", 64, 64, "indexed", "straight", "top-left", -1),
    ("ctc24.tga", 128, 128, "rgb", "none", "bottom-left", 0),
])
def test_info_says_what_the_file_holds(name, width, height, format, alpha, origin, attribute_type):
    about = targa.info(suite(name))
    assert (about.width, about.height, about.format, about.alpha, about.origin, about.attribute_type) == (
        width, height, format, alpha, origin, attribute_type)


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("name", ["utc24.tga", "utc32.tga"])
def test_info_says_the_same_from_every_source(name, source):
    # A 24-bit stream is not held whole for its picture; its trailer still has to be read for the info.
    path = suite(name)
    made = SOURCES[source](path)
    try:
        about = targa.info(made)
    finally:
        if hasattr(made, "close"):
            made.close()
    expected = targa.info(path)
    assert (repr(about), about.metadata) == (repr(expected), expected.metadata)
    assert about.attribute_type in (0, 2)


def test_info_metadata_has_the_extension_area_fields_and_the_image_id():
    metadata = targa.info(suite("utc24.tga")).metadata
    assert metadata["author"] == "Ricky True"
    assert metadata["image_id"] == b"Truevision(R) Sample Image"
    assert metadata["attribute_type"] == 0
    assert set(metadata) >= {"comments", "software_id", "job_name", "year", "software_version", "key_colour"}
    # A file without an extension area has its image ID alone.
    assert set(targa.info(suite("rgb24_top_left.tga")).metadata) == {"image_id"}


def _cut(path):
    return _bytes(path)[:100]


class _FailingFile(io.RawIOBase):
    def readable(self):
        return True

    def readinto(self, buffer):
        raise OSError(5, "the disk gave up")


@pytest.mark.parametrize("call, result, words", [
    (lambda missing, cut: targa.read(missing), "cannot_open", "No such file"),
    (lambda missing, cut: targa.info(missing), "cannot_open", "No such file"),
    (lambda missing, cut: targa.rows(missing), "cannot_open", "No such file"),
    (lambda missing, cut: targa.read(cut), "bad_data", "shorter"),
    (lambda missing, cut: targa.read(_cut(LEAVES)), "bad_data", "shorter"),
    (lambda missing, cut: targa.read(io.BytesIO(_cut(LEAVES))), "bad_data", "shorter"),
    (lambda missing, cut: list(targa.rows(cut)), "bad_data", "shorter"),
    (lambda missing, cut: targa.read(LEAVES, max_pixels=256 * 255), "too_large", "65536"),
], ids=["read missing", "info missing", "rows missing", "read cut file", "read cut bytes", "read cut stream",
        "rows cut file", "max_pixels"])
def test_refusals_raise_targa_error_with_the_result_and_the_reason(missing, cut_leaves, call, result, words):
    with pytest.raises(targa.TargaError) as refusal:
        call(missing, cut_leaves)
    assert refusal.value.result == result
    assert words in str(refusal.value)


def test_a_file_objects_own_error_comes_out_as_it_is():
    with pytest.raises(OSError, match="the disk gave up"):
        targa.read(_FailingFile())


@pytest.mark.parametrize("chunk", [1, 7, 64, 1000])
@pytest.mark.parametrize("name, source", [
    ("rgb32_top_left_rle.tga", str), ("rgb24_bottom_left_rle.tga", str), ("utc16.tga", str),
    ("monochrome16_top_left.tga", str), ("ucm8.tga", str), ("utc24.tga", lambda path: open(path, "rb")),
])
def test_rows_cover_the_picture_once_top_row_first_in_the_files_order(name, source, chunk):
    path = suite(name)
    expected = expected_rgba(path)
    height = expected.shape[0]
    made = source(path)
    assembled = numpy.zeros_like(expected)
    covered = numpy.zeros(height, int)
    starts = []
    for y, band in targa.rows(made, chunk=chunk):
        assert 1 <= len(band) <= chunk and band.shape[1:] == expected.shape[1:]
        assembled[y:y + len(band)] = band
        covered[y:y + len(band)] += 1
        starts.append(y)
    if hasattr(made, "close"):
        made.close()
    assert (covered == 1).all()
    numpy.testing.assert_array_equal(assembled, expected)
    # The bands come in the order the file stores its rows: down from the top, or up from the bottom.
    top_first = targa.info(path).origin.startswith("top")
    assert starts == sorted(starts, reverse=not top_first)


def test_rows_in_grey_are_bands_of_two_dimensions():
    path = suite("monochrome8_bottom_left_rle.tga")
    bands = list(targa.rows(path, "grey", chunk=10))
    assert all(band.ndim == 2 for _, band in bands)
    numpy.testing.assert_array_equal(numpy.concatenate([band for _, band in reversed(bands)]),
                                     expected_rgba(path)[:, :, 0])


@pytest.mark.parametrize("call, error", [
    (lambda: targa.read(LEAVES, "indexed"), ValueError),
    (lambda: targa.read(LEAVES, "RGBA"), ValueError),
    (lambda: targa.read(LEAVES, alpha_rule="never"), ValueError),
    (lambda: targa.rows(LEAVES, chunk=0), ValueError),
    (lambda: targa.read(42), TypeError),
])
def test_arguments_the_package_refuses_itself(call, error):
    with pytest.raises(error):
        call()


@pytest.fixture(scope="module")
def large_file(tmp_path_factory):
    """A 4096 x 4096 run-length 24-bit file: 64 MiB as RGBA, half a MiB on disk."""
    side = 4096
    pixels = numpy.zeros((side, side, 3), numpy.uint8)
    pixels[:, :, 0] = numpy.arange(side, dtype=numpy.uint32)[:, None] // 16 % 256
    path = tmp_path_factory.mktemp("large") / "large.tga"
    targa.write(path, pixels, rle=True)
    return str(path)


# What each call may add to a process's peak memory on the 64 MiB picture: rows a few bands of 256 KiB, read the
# picture once (the array the decoder writes into), not twice.
@pytest.mark.parametrize("call, rows, bound_mib", [
    ("sum(len(band) for _, band in targa.rows(path, chunk=16))", 4096, 16),
    ("len(targa.read(path))", 4096, 64 + 16),
], ids=["rows", "read"])
def test_peak_memory_is_a_band_for_rows_and_the_picture_for_read(large_file, call, rows, bound_mib):
    # Measured in a child process by its peak resident memory, VmHWM, which is its own from its exec on (unlike
    # ru_maxrss, which starts from this process's).
    child = (
        "import sys, targa\n"
        "def peak_kib():\n"
        "    with open('/proc/self/status') as status:\n"
        "        return next(int(line.split()[1]) for line in status if line.startswith('VmHWM:'))\n"
        "path = sys.argv[1]\n"
        "targa.info(path)\n"
        "before = peak_kib()\n"
        f"rows = {call}\n"
        "print(rows, (peak_kib() - before) // 1024)\n")
    done = subprocess.run([sys.executable, "-c", child, large_file], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    assert done.returncode == 0, done.stderr
    taken, grown_mib = map(int, done.stdout.split())
    assert taken == rows
    assert grown_mib < bound_mib, f"peak memory grew by {grown_mib} MiB"
