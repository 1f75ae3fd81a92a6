"""targa.pillow: Pillow's Image.open and Image.save for TGA through the library, against Pillow's own plugin."""

import io

import numpy
import pytest
from PIL import Image, TgaImagePlugin

import targa
import targa.pillow
from conftest import SAMPLES, expected_rgba, picture, sample_id, suite


@pytest.fixture
def registered():
    targa.pillow.register()
    yield
    targa.pillow.unregister()


def pillow_alone(path):
    """The file as Pillow's own TGA plugin reads it, whatever is registered."""
    with TgaImagePlugin.TgaImageFile(path) as image:
        image.load()
        return numpy.asarray(image.convert("RGBA"))


def opened(path):
    with Image.open(path) as image:
        return image.mode, numpy.asarray(image.convert("RGBA"))


# Files Pillow's own reader refuses: a colour map of 32-bit entries, and a run-length packet that runs across rows.
@pytest.mark.parametrize("file", ["rgb32_top_left_rle_colormap.tga", "across_rows"])
def test_pillow_opens_files_it_refuses_alone(request, registered, file):
    path = request.getfixturevalue(file) if file == "across_rows" else suite(file)
    with pytest.raises((OSError, ValueError)):
        pillow_alone(path)
    mode, pixels = opened(path)
    numpy.testing.assert_array_equal(pixels, expected_rgba(path))


@pytest.mark.parametrize("path", SAMPLES, ids=sample_id)
def test_pillow_gives_the_librarys_pixels_for_every_sample(registered, path):
    mode, pixels = opened(path)
    numpy.testing.assert_array_equal(pixels, expected_rgba(path))
    with Image.open(path) as image:
        assert image.format == "TGA"
        assert image.size == pixels.shape[1::-1]


@pytest.mark.parametrize("name", ["utc32.tga", "ctc32.tga"])
def test_alpha_follows_the_attribute_type(registered, name):
    # Their extension areas say attribute type 2, no alpha; their fourth bytes are 0, which Pillow takes as alpha.
    path = suite(name)
    assert (pillow_alone(path)[:, :, 3] == 0).all()
    mode, pixels = opened(path)
    assert mode == "RGB"
    assert (pixels[:, :, 3] == 255).all()


@pytest.mark.parametrize("name, mode", [("rgb32_top_left_rle.tga", "RGBA"), ("utc24.tga", "RGB"),
                                        ("monochrome16_top_left.tga", "LA"), ("ubw8.tga", "L"),
                                        ("ucm8.tga", "RGB")])
def test_modes_follow_the_files_kind_and_alpha(registered, name, mode):
    assert opened(suite(name))[0] == mode


class _CountingFile(io.BytesIO):
    def __init__(self, data):
        super().__init__(data)
        self.taken = 0

    def read(self, size=-1):
        data = super().read(size)
        self.taken += len(data)
        return data


def test_files_of_other_formats_are_left_to_their_plugins(registered, tmp_path):
    path = tmp_path / "picture.png"
    Image.fromarray(picture(3)).save(path)
    with Image.open(path) as image:
        assert image.format == "PNG"
    # Targa has no magic number, but a header whose colour-map type is neither 0 nor 1 is none: the plugin leaves
    # the file without reading it whole, as it would to hand it to the library.
    noise = _CountingFile(b"\x00\x07" + bytes(range(256)) * 4096)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(noise)
    assert noise.taken < 65536


@pytest.mark.parametrize("rle", [False, True], ids=["raw", "run-length"])
@pytest.mark.parametrize("mode, channels", [("RGBA", 4), ("RGB", 3), ("LA", 2), ("L", 1)])
def test_save_writes_through_the_library(registered, mode, channels, rle):
    pixels = picture(channels)
    image = Image.fromarray(pixels, mode)
    saved, written = io.BytesIO(), io.BytesIO()
    image.save(saved, "TGA", rle=rle, author="Ada")
    targa.write(written, pixels, rle=rle, author="Ada")
    assert saved.getvalue() == written.getvalue()
    # Pillow's own writer would have left the author out: it writes no extension area.
    assert targa.info(saved.getvalue()).metadata["author"] == "Ada"


def test_save_by_the_files_name_takes_pillows_options(registered, tmp_path):
    path = tmp_path / "out.tga"
    with Image.open(suite("rgb32_top_left_rle.tga")) as image:
        image.save(path)  # the image's own compression and orientation are kept, as Pillow's writer keeps them
    about = targa.info(path)
    assert (about.image_type, about.origin, about.attribute_type) == (10, "top-left", 3)
    numpy.testing.assert_array_equal(targa.read(path), expected_rgba(suite("rgb32_top_left_rle.tga")))


def test_unregister_gives_the_format_back_to_pillow():
    path = suite("rgb32_top_left_rle_colormap.tga")
    targa.pillow.register()
    targa.pillow.unregister()
    with pytest.raises((OSError, ValueError)):
        opened(path)
