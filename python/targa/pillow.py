"""Pillow's TGA format through the library: register() makes PIL.Image.open decode .tga files with targa.read,
and Image.save(..., "TGA") write them with targa.write.

Pillow's own TGA plugin refuses files the library reads (run-length packets that run across rows, colour maps of
32-bit entries, maps that start past entry 0) and takes the alpha bytes of a file whose extension area says they
are not alpha. Registered, a file opens as "RGBA" or "LA" where the library says it has alpha, else as "RGB" or
"L"; a colour-mapped file opens as true colour ("RGB" or "RGBA"), as the library looks its map up. Saving takes
Pillow's own TGA options (rle=, compression="tga_rle", orientation=, id_section=) and the extension area's
fields by their C names (author=, comments=, software_id=, ...; see targa.write). unregister() gives the format
back to Pillow's plugin.
"""

import numpy
from PIL import Image, ImageFile, TgaImagePlugin

import targa

FORMAT = TgaImagePlugin.TgaImageFile.format  # "TGA", the name Pillow knows the format by
_DECODER = "targa_library"
_RUN_LENGTH_TYPES = (9, 10, 11)
_GREY_FORMATS = ("grey", "grey_alpha", "grey_alpha_premultiplied")
# Pillow's mode to the library's format and whether its colours are premultiplied, for saving.
_SAVE_MODES = {"L": ("L", False), "1": ("L", False), "LA": ("LA", False), "La": ("La", True), "RGB": ("RGB", False),
               "RGBA": ("RGBA", False), "RGBa": ("RGBa", True), "PA": ("RGBA", False)}
# The Image.save keywords passed to targa.write as they are.
_METADATA = ("author", "comments", "job_name", "software_id", "month", "day", "year", "hour", "minute", "second",
             "job_hours", "job_minutes", "job_seconds", "software_version", "software_version_letter",
             "key_colour", "aspect_numerator", "aspect_denominator", "gamma_numerator", "gamma_denominator")

_pillows_own = None


def _accept(prefix):
    """Whether the first bytes could open a Targa file: Targa has no magic number, so a plausible header, which
    the library then checks in full."""
    return (len(prefix) >= 16 and prefix[1] in (0, 1) and prefix[2] in (1, 2, 3, 9, 10, 11)
            and prefix[12:14] != b"\0\0" and prefix[14:16] != b"\0\0")


class TargaLibraryImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "Targa, read by libtarga_image"

    def _open(self):
        data = self.fp.read()
        try:
            about = targa.info(data)
        except targa.TargaError as error:
            raise SyntaxError(f"not a Targa file the library reads: {error}") from None
        grey = about.format in _GREY_FORMATS
        if about.alpha == "none":
            self.mode, library_format = ("L", "grey") if grey else ("RGB", "rgb")
        else:
            self.mode, library_format = ("LA", "grey_alpha") if grey else ("RGBA", "rgba")
        self._size = (about.width, about.height)
        self.info["orientation"] = 1 if about.origin.startswith("top") else -1
        if about.image_type in _RUN_LENGTH_TYPES:
            self.info["compression"] = "tga_rle"
        if about.metadata["image_id"]:
            self.info["id_section"] = about.metadata["image_id"]
        self.tile = [(_DECODER, (0, 0) + self.size, 0, (data, library_format))]


class _LibraryDecoder(ImageFile.PyDecoder):
    """Decodes the whole file, which the tile carries, in one call."""

    _pulls_fd = True  # so that Pillow calls decode once, and reads nothing more from the file for it

    def init(self, args):
        self._data, self._format = args

    def decode(self, buffer):
        try:
            pixels = targa.read(self._data, self._format)
        except targa.TargaError as error:
            raise OSError(f"the Targa file cannot be decoded: {error}") from None
        self.set_as_raw(pixels.tobytes())
        self._data = None
        return -1, 0


def _save(image, fp, filename):
    info = image.encoderinfo
    mode = image.mode
    if mode == "P":
        transparent = "transparency" in image.info or image.palette.mode == "RGBA"
        mode = "RGBA" if transparent else "RGB"
    if mode not in _SAVE_MODES:
        raise OSError(f"cannot write mode {image.mode} as TGA")
    pillow_mode, premultiplied = _SAVE_MODES[mode]
    pixels = numpy.asarray(image if image.mode == pillow_mode else image.convert(pillow_mode))
    if "rle" in info:
        rle = bool(info["rle"])
    else:
        rle = info.get("compression", image.info.get("compression")) == "tga_rle"
    orientation = info.get("orientation", image.info.get("orientation", -1))
    fields = {name: info[name] for name in _METADATA if name in info}
    image_id = info.get("id_section", image.info.get("id_section", b""))
    if image_id:
        fields["image_id"] = image_id
    targa.write(fp, pixels, rle=rle, origin="top-left" if orientation > 0 else "bottom-left",
                premultiplied=premultiplied, **fields)


def register():
    """Makes Pillow open and save TGA files through the library, in this process."""
    global _pillows_own
    if _pillows_own is None:
        _pillows_own = (Image.OPEN[FORMAT], Image.SAVE[FORMAT])
    Image.register_open(FORMAT, TargaLibraryImageFile, _accept)
    Image.register_save(FORMAT, _save)
    Image.register_decoder(_DECODER, _LibraryDecoder)


def unregister():
    """Gives the TGA format back to Pillow's own plugin."""
    global _pillows_own
    if _pillows_own is not None:
        Image.OPEN[FORMAT], Image.SAVE[FORMAT] = _pillows_own
        _pillows_own = None
