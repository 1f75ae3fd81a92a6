"""Targa (.tga) files read and written by the project's own library, libtarga_image.so.4, through its C interface.

    pixels = targa.read("in.tga")                  # numpy uint8, (height, width, 4), RGBA, top row first
    about = targa.info("in.tga")                   # width, height, format, alpha, origin, metadata
    for y, band in targa.rows("in.tga", "rgb"):    # bands of rows in constant memory: picture rows y, y + 1, ...
        ...
    targa.write("out.tga", pixels, rle=True, author="A. Painter")

A source is a path (str or os.PathLike), a bytes-like object holding the
file, or a binary file object, read from where it stands. Pixel formats are
the C interface's TARGA_FORMAT_* names in lower case: 'rgba', 'bgra', 'rgb',
'bgr', 'grey', 'grey_alpha' and the premultiplied 'rgba_premultiplied',
'bgra_premultiplied' and 'grey_alpha_premultiplied'. The library's refusals
are TargaError, whose .result names the result and whose text is the
library's reason. docs/python.md is the reference.
"""

import ctypes
import os

import numpy

from targa._library import lib
from targa import _library as _c

__all__ = ["read", "info", "rows", "write", "Info", "TargaError", "FORMATS", "library_version"]

# Every pixel format by its C name (targa_pixel_format_name), but the
# indexed one, whose bytes mean nothing without the file's colour map.
FORMATS = {lib.targa_pixel_format_name(code).decode(): code
           for code in range(1, _c.FORMAT_LAST + 1) if code != _c.FORMAT_INDEXED}
_FORMAT_NAMES = {code: lib.targa_pixel_format_name(code).decode() for code in range(1, _c.FORMAT_LAST + 1)}
_ALPHA_RULES = {"file": 0, "stored": 1, "zero_is_opaque": 2}
_ALPHA_NAMES = {0: "none", 1: "straight", 2: "premultiplied"}
_ORIGINS = {"bottom-left": 0, "top-left": 1}
# The format written for an array of 1 to 4 channels, straight and premultiplied.
_WRITE_FORMATS = {1: "grey", 2: "grey_alpha", 3: "rgb", 4: "rgba"}
_WRITE_PREMULTIPLIED = {2: "grey_alpha_premultiplied", 4: "rgba_premultiplied"}
# What a read callback returns for a Python exception that carries no errno.
_ERROR_WITHOUT_ERRNO = -5000


def library_version():
    """The loaded library's version, "MAJOR.MINOR.PATCH"."""
    return lib.targa_version_string().decode()


class TargaError(Exception):
    """A refusal of the library's: .result is the result's name ('cannot_open', 'bad_data', 'too_large', ...), and
    the text is the library's reason sentence, with the file's own figures."""

    def __init__(self, result, reason):
        self.result = result
        super().__init__(reason or result)


class Info:
    """What a file holds, as info() reads it.

    width, height: the picture's size in pixels.
    format: the file's own kind as a pixel format name ('grey', 'grey_alpha', 'rgb', 'rgba', their premultiplied
        forms where the attribute type says 4, or 'indexed' for a colour-mapped file of 8-bit indices).
    alpha: 'none', 'straight' or 'premultiplied': whether the picture has alpha under the file's own rule.
    origin: the corner of the first stored pixel, 'bottom-left', 'top-left', 'bottom-right' or 'top-right'.
    attribute_type: the extension area's attribute type, or -1 without one.
    image_type, pixel_depth: the header's bytes 2 and 16.
    metadata: the image ID and the extension area's fields, by their C names (see info()).
    """

    __slots__ = ("width", "height", "format", "alpha", "origin", "attribute_type", "image_type", "pixel_depth",
                 "metadata")

    def __init__(self, **fields):
        for name in self.__slots__:
            setattr(self, name, fields[name])

    def __repr__(self):
        shown = ", ".join(f"{name}={getattr(self, name)!r}" for name in self.__slots__ if name != "metadata")
        return f"targa.Info({shown})"


def _format_code(name):
    if name not in FORMATS:
        raise ValueError(f"format {name!r} is not one of {', '.join(FORMATS)}")
    return FORMATS[name]


def _shape(height, width, code):
    channels = lib.targa_bytes_per_pixel(code)
    return (height, width) if channels == 1 else (height, width, channels)


class _Decoder:
    """A targa_decoder over one source, freed by close() or when it goes."""

    def __init__(self, source, alpha_rule="file", max_pixels=None):
        self.handle = None
        self._keep = None
        self._callback_error = None
        if alpha_rule not in _ALPHA_RULES:
            raise ValueError(f"alpha_rule {alpha_rule!r} is not one of {', '.join(_ALPHA_RULES)}")
        if max_pixels is not None and (not isinstance(max_pixels, int) or max_pixels < 0):
            raise ValueError(f"max_pixels must be a whole number 0 or more, not {max_pixels!r}")
        self.handle = lib.targa_decoder_new()
        if not self.handle:
            raise MemoryError("targa_decoder_new: out of memory")
        try:
            self._set_input(source)
            self.check(lib.targa_decoder_set_option(self.handle, _c.OPTION_ALPHA_RULE, _ALPHA_RULES[alpha_rule]))
            if max_pixels is not None:
                self.check(lib.targa_decoder_set_option(self.handle, _c.OPTION_MAX_PIXELS, max_pixels))
        except BaseException:
            self.close()
            raise

    def _set_input(self, source):
        if isinstance(source, (str, os.PathLike)):
            self.check(lib.targa_decoder_set_file(self.handle, os.fsencode(source)))
        elif hasattr(source, "readinto") or hasattr(source, "read"):
            self._set_file_object(source)
        else:
            try:
                view = memoryview(source)
            except TypeError:
                raise TypeError(f"a Targa source is a path, a bytes-like object or a binary file object, "
                                f"not {type(source).__name__}") from None
            if not view.c_contiguous:
                view = memoryview(view.tobytes())
            # Memory stays the caller's: the decoder reads it where it lies, and it is kept here while it does.
            data = numpy.frombuffer(view.cast("B") if view.ndim != 1 or view.format != "B" else view, numpy.uint8)
            self._keep = data
            self.check(lib.targa_decoder_set_memory(self.handle, data.ctypes.data, data.size))

    def _set_file_object(self, file):
        """The decoder reads the file object through a read callback, from where it stands, a piece at a time."""
        readinto = getattr(file, "readinto", None)

        def read(context, buffer, size):
            try:
                if readinto is not None:
                    got = readinto(memoryview((ctypes.c_char * size).from_address(buffer)).cast("B"))
                    return got or 0
                data = file.read(size)
                if isinstance(data, str):
                    raise TypeError("the file object is open in text mode: a Targa file is read in binary")
                ctypes.memmove(buffer, data, len(data))
                return len(data)
            except BaseException as error:  # no exception may cross the C call; it is raised after it
                self._callback_error = error
                return -error.errno if isinstance(error, OSError) and error.errno else _ERROR_WITHOUT_ERRNO

        function = _c.READ_FUNCTION(read)
        callbacks = _c.sized(_c.ReadCallbacks)
        callbacks.read = function
        self._keep = (function, callbacks)  # alive as long as the decoder may call it
        self.check(lib.targa_decoder_set_callbacks(self.handle, ctypes.byref(callbacks)))

    def check(self, result):
        """Raises the file object's own exception, or TargaError with the decoder's reason, unless result is OK."""
        if self._callback_error is not None:
            error, self._callback_error = self._callback_error, None
            raise error
        if result != _c.OK:
            raise TargaError(lib.targa_result_name(result).decode(),
                             lib.targa_decoder_reason(self.handle).decode("utf-8", "replace"))

    def info(self):
        info = _c.sized(_c.Info)
        self.check(lib.targa_decoder_get_info(self.handle, ctypes.byref(info)))
        return info

    def metadata(self):
        metadata = _c.sized(_c.Metadata)
        self.check(lib.targa_decoder_get_metadata(self.handle, ctypes.byref(metadata)))
        return metadata

    def close(self):
        if self.handle:
            lib.targa_decoder_free(self.handle)
            self.handle = None
        self._keep = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # at the interpreter's exit the library may already be gone
            pass


def read(source, format="rgba", alpha_rule="file", max_pixels=None):
    """The picture as a numpy uint8 array, top row first: (height, width, channels), or (height, width) for 'grey'.

    format is a pixel format name (FORMATS). alpha_rule is what counts as the alpha: 'file' (the attribute type,
    else the descriptor's alpha bits), 'stored' (the stored alpha, whatever the file says) or 'zero_is_opaque' (as
    stored, but alpha 0 everywhere reads as opaque). max_pixels refuses a file that claims more pixels
    (TargaError 'too_large'); None keeps the library's limit, 2^28. The library decodes straight into the array.
    """
    code = _format_code(format)
    with _Decoder(source, alpha_rule, max_pixels) as decoder:
        about = decoder.info()
        pixels = numpy.empty(_shape(about.height, about.width, code), numpy.uint8)
        decoder.check(lib.targa_decoder_decode(decoder.handle, code, pixels.ctypes.data, pixels.nbytes, 0))
    return pixels


def _text(value):
    return value.decode("latin-1")


def _metadata_dict(metadata):
    fields = {"image_id": bytes(metadata.image_id[:metadata.image_id_length])}
    if not metadata.has_extension_area:
        return fields
    for name in _c.STRING_FIELDS:
        fields[name] = _text(getattr(metadata, name))
    lines = [_text(metadata.comments[line].value) for line in range(_c.COMMENT_LINES)]
    while lines and not lines[-1]:
        lines.pop()
    fields["comments"] = lines
    for name in _c.NUMBER_FIELDS:
        fields[name] = getattr(metadata, name)
    letter = _text(metadata.software_version_letter)
    fields["software_version_letter"] = "" if letter in ("", " ", "\0") else letter
    fields["attribute_type"] = metadata.attribute_type
    return fields


def info(source, alpha_rule="file"):
    """What the file holds, as an Info, without decoding its pixels.

    Info.metadata is a dict: 'image_id' (the bytes after the header), and where the file has an extension area,
    its fields under their C names: 'author', 'comments' (a list of its lines, up to 4), 'job_name',
    'software_id' (str, as stored, each byte a character), 'month', 'day', 'year', 'hour', 'minute', 'second',
    'job_hours', 'job_minutes', 'job_seconds', 'software_version' (times 100), 'software_version_letter' ('' for
    none), 'key_colour' (0xAARRGGBB), 'aspect_numerator', 'aspect_denominator', 'gamma_numerator',
    'gamma_denominator' and 'attribute_type' (int).
    """
    with _Decoder(source, alpha_rule) as decoder:
        # The metadata first: on a stream it holds the whole file, so the info then says what the trailer says.
        metadata = decoder.metadata()
        about = decoder.info()
    vertical = "top" if about.top_to_bottom else "bottom"
    horizontal = "right" if about.right_to_left else "left"
    return Info(width=about.width, height=about.height, format=_FORMAT_NAMES.get(about.format, "unknown"),
                alpha=_ALPHA_NAMES.get(about.alpha, "unknown"), origin=f"{vertical}-{horizontal}",
                attribute_type=about.attribute_type, image_type=about.header.image_type,
                pixel_depth=about.header.pixel_depth, metadata=_metadata_dict(metadata))


def rows(source, format="rgba", chunk=64, *, alpha_rule="file", max_pixels=None):
    """The picture a band of rows at a time, in memory of a band's size: an iterator of (y, band).

    band is a numpy array of up to `chunk` rows, top row first, shaped as read() shapes the picture, and holds
    picture rows y to y + len(band) - 1 (row 0 is the top). The bands come in the order the file stores its
    rows: from the top down for a top-left file (y = 0, chunk, 2 * chunk, ...), from the bottom up for a
    bottom-left one (the first band holds the bottom rows, and its y is height - len(band)); together they cover
    the picture once. Each band is a new array. The source is opened, and refused, here; the rows are decoded as
    they are taken.
    """
    code = _format_code(format)
    if not isinstance(chunk, int) or chunk < 1:
        raise ValueError(f"chunk must be a whole number of rows, 1 or more, not {chunk!r}")
    decoder = _Decoder(source, alpha_rule, max_pixels)
    try:
        about = decoder.info()
    except BaseException:
        decoder.close()
        raise
    return _bands(decoder, code, _shape(chunk, about.width, code), bool(about.top_to_bottom))


def _bands(decoder, code, band_shape, top_first):
    first, count = ctypes.c_int(), ctypes.c_int()
    with decoder:
        while True:
            band = numpy.empty(band_shape, numpy.uint8)
            decoder.check(lib.targa_decoder_decode_rows(decoder.handle, code, band.ctypes.data, 0, band_shape[0],
                                                        ctypes.byref(first), ctypes.byref(count)))
            if count.value == 0:
                return
            band = band[:count.value]
            if top_first:
                yield first.value, band
            else:
                # The decoder gives a bottom-first file's rows going up from first_row.
                yield first.value - count.value + 1, numpy.ascontiguousarray(band[::-1])


def _bytes_field(name, value, limit):
    if isinstance(value, str):
        try:
            value = value.encode("latin-1")
        except UnicodeEncodeError:
            raise ValueError(f"{name} holds characters that are not single bytes (latin-1)") from None
    value = bytes(value)
    if len(value) > limit:
        raise ValueError(f"{name} is {len(value)} bytes; its field holds {limit}")
    return value


def _metadata_struct(fields):
    metadata = _c.sized(_c.Metadata)
    for name, value in fields.items():
        if name == "image_id":
            data = _bytes_field(name, value, 255)
            ctypes.memmove(metadata.image_id, data, len(data))
            metadata.image_id_length = len(data)
        elif name in _c.STRING_FIELDS:
            setattr(metadata, name, _bytes_field(name, value, _c.STRING_FIELDS[name] - 1))
        elif name == "comments":
            lines = [value] if isinstance(value, (str, bytes)) else list(value)
            if len(lines) > _c.COMMENT_LINES:
                raise ValueError(f"comments has {len(lines)} lines; the extension area holds {_c.COMMENT_LINES}")
            for at, line in enumerate(lines):
                metadata.comments[at].value = _bytes_field(f"comments[{at}]", line, _c.COMMENT_BYTES - 1)
        elif name == "software_version_letter":
            metadata.software_version_letter = _bytes_field(name, value, 1) or b" "
        elif name in _c.NUMBER_FIELDS:
            top = 0xFFFFFFFF if name == "key_colour" else 0xFFFF
            if not isinstance(value, int) or not 0 <= value <= top:
                raise ValueError(f"{name} must be a whole number from 0 to {top}, not {value!r}")
            setattr(metadata, name, value)
        else:
            raise TypeError(f"write() got an unexpected keyword argument {name!r}")
    return metadata


def _encoder_check(encoder, result):
    if result != _c.OK:
        raise TargaError(lib.targa_result_name(result).decode(),
                         lib.targa_encoder_reason(encoder).decode("utf-8", "replace"))


def write(target, pixels, *, rle=False, origin="bottom-left", premultiplied=False, **metadata):
    """Writes pixels, a uint8 array top row first, as a Targa file; returns the file's size in bytes.

    pixels of shape (h, w, 4) are written as 32-bit RGBA, (h, w, 3) as 24-bit RGB, (h, w, 2) as 16-bit grey and
    alpha, (h, w) or (h, w, 1) as 8-bit grey. rle writes run-length packets; origin is the file's corner,
    'bottom-left' (the format's default) or 'top-left'; premultiplied says that 4- or 2-channel pixels carry
    colours multiplied by their alpha (the file then says attribute type 4). The keywords are the extension
    area's fields and the image ID, named as info() gives them: author='...', comments=['...', ...],
    software_id='...', year=2024, image_id=b'...' and so on.

    target is a path, replaced whole when the file is complete and only then, or a binary file object, which
    the file is written into once the library has made it in memory.
    """
    array = numpy.asarray(pixels)
    if array.dtype != numpy.uint8:
        raise TypeError(f"pixels must be uint8, not {array.dtype}")
    if array.ndim == 2:
        channels = 1
    elif array.ndim == 3 and array.shape[2] in _WRITE_FORMATS:
        channels = array.shape[2]
    else:
        raise ValueError(f"pixels of shape {array.shape}: a picture is (h, w), (h, w, 1), (h, w, 2), (h, w, 3) "
                         "or (h, w, 4)")
    if premultiplied and channels not in _WRITE_PREMULTIPLIED:
        raise ValueError(f"premultiplied pixels need alpha: {channels} channels have none")
    code = FORMATS[(_WRITE_PREMULTIPLIED if premultiplied else _WRITE_FORMATS)[channels]]
    if origin not in _ORIGINS:
        raise ValueError(f"origin {origin!r} is not one of {', '.join(_ORIGINS)}")
    height, width = array.shape[:2]
    # The library takes rows at any stride whose pixels lie packed within each row.
    row_bytes = width * channels
    packed_rows = array.strides[1] == channels and (array.ndim == 2 or array.strides[2] == 1)
    if not packed_rows or height > 1 and array.strides[0] < row_bytes:
        array = numpy.ascontiguousarray(array)
    stride = array.strides[0] if height > 1 else row_bytes
    fields = _metadata_struct(metadata) if metadata else None

    to_path = isinstance(target, (str, os.PathLike))
    if not to_path and not hasattr(target, "write"):
        raise TypeError(f"a Targa target is a path or a binary file object, not {type(target).__name__}")
    encoder = lib.targa_encoder_new()
    if not encoder:
        raise MemoryError("targa_encoder_new: out of memory")
    try:
        if to_path:
            _encoder_check(encoder, lib.targa_encoder_set_file(encoder, os.fsencode(target)))
        else:
            _encoder_check(encoder, lib.targa_encoder_set_memory(encoder))
        _encoder_check(encoder, lib.targa_encoder_set_option(encoder, _c.OPTION_RUN_LENGTH, 1 if rle else 0))
        _encoder_check(encoder, lib.targa_encoder_set_option(encoder, _c.OPTION_ORIGIN, _ORIGINS[origin]))
        if fields is not None:
            _encoder_check(encoder, lib.targa_encoder_set_metadata(encoder, ctypes.byref(fields)))
        _encoder_check(encoder, lib.targa_encoder_start(encoder, width, height, code))
        base = array.ctypes.data
        if origin == "top-left":
            _encoder_check(encoder, lib.targa_encoder_write_rows(encoder, base, stride, height))
        else:
            # The encoder takes the rows as the file stores them, the bottom one first, one call a row, each
            # read where it lies in the caller's array.
            for y in range(height - 1, -1, -1):
                _encoder_check(encoder, lib.targa_encoder_write_rows(encoder, base + y * stride, stride, 1))
        _encoder_check(encoder, lib.targa_encoder_finish(encoder))
        size = lib.targa_encoder_size(encoder)
        if not to_path:
            at, taken = ctypes.c_void_p(), ctypes.c_size_t()
            _encoder_check(encoder, lib.targa_encoder_take_memory(encoder, ctypes.byref(at), ctypes.byref(taken)))
            try:
                target.write(memoryview((ctypes.c_char * taken.value).from_address(at.value)).cast("B"))
            finally:
                lib.targa_free(at)
        return size
    finally:
        lib.targa_encoder_free(encoder)
