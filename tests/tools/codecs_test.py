"""tgaconvert's readers of other formats and its PNG writer, against Pillow.

    python3 -m pytest codecs_test.py   (TGACONVERT, IMAGEMAGICK_CONVERT and DATA_DIR in the environment)

Each input of the table is made by Pillow, by ImageMagick or byte by byte,
converted to a Targa file and to a PNG, and both must hold what Pillow reads
from the input, exactly (JPEG too: both decode through libjpeg-turbo with its
defaults), in the input's own kind (grey stays grey, alpha stays where there
is alpha). 16-bit samples must be rounded, (v * 255 + 32767) / 65535, for
every one of the 65536 values. Damaged inputs are refused with their reason
and leave nothing behind: a BMP shorter than its header says, a JPEG whose
coded data stops before its end-of-image marker, a progressive JPEG of more
scans than are read. An endless pipe is read no further than its header can
need. Large pictures go through in bands, in far less memory than they take
whole. The demo's textures as PNGs are no larger than Pillow's.

It must run under an interpreter with Pillow and numpy (Debian's
python3-pil and python3-numpy).
"""

import io
import os
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest
from PIL import Image

TGACONVERT = os.environ["TGACONVERT"]
CONVERT = os.environ.get("IMAGEMAGICK_CONVERT", "/usr/bin/convert")
DATA_DIR = os.environ["DATA_DIR"]


def run(*arguments, **kwargs):
    return subprocess.run([TGACONVERT, *arguments], capture_output=True, **kwargs)


def picture(width, height, channels, seed=1):
    """Noise over smooth ramps: every channel differs, rows and columns differ, so that a swapped channel, a
    flipped row or a shifted column shows, and a JPEG of it still has detail for its transform."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    base = np.stack([(x * 5 + y * 3 + 40 * c) % 256 for c in range(channels)], axis=-1)
    noise = rng.integers(0, 48, (height, width, channels))
    return ((base + noise) % 256).astype(np.uint8)


def pil(array, mode):
    return Image.fromarray(array.squeeze(), mode)


def rgba():
    return pil(picture(37, 29, 4), "RGBA")


def half_opaque():
    """rgba() with its left half opaque."""
    array = np.asarray(rgba()).copy()
    array[:, :20, 3] = 255
    return pil(array, "RGBA")


def saved(image, **options):
    out = io.BytesIO()
    image.save(out, **options)
    return out.getvalue()


def magick(source_png_bytes, *options, extension):
    """The picture through ImageMagick 6 (the real one at /usr/bin/convert)."""
    result = subprocess.run([CONVERT, "png:-", *options, extension + ":-"], input=source_png_bytes,
                            capture_output=True, check=True)
    return result.stdout


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_bytes(width, height, bit_depth, colour_type, rows, extra=b""):
    """A PNG built by hand from raw rows (filter 0)."""
    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    data = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + extra + png_chunk(b"IDAT", zlib.compress(data)) +
            png_chunk(b"IEND", b""))


def bmp_bytes(width, height, bits, pixel_rows, palette=b"", compression=0):
    """A BMP with a 40-byte info header; `height` negative for rows stored top first. pixel_rows are as stored,
    each padded here to 4 bytes."""
    stride = (width * bits + 31) // 32 * 4
    data = b"".join(row + b"\0" * (stride - len(row)) for row in pixel_rows)
    offset = 14 + 40 + len(palette)
    file_header = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(data), 2835, 2835,
                       len(palette) // 4, 0)
    return file_header + info + palette + data


def top_down_bmp():
    rows = picture(5, 3, 3)
    return bmp_bytes(5, -3, 24, [row[:, ::-1].tobytes() for row in rows])  # BGR, top row first


def pnm_bytes(form, width, height, maxval, samples):
    header = f"P{form}\n# made by hand\n{width} {height}\n" + (f"{maxval}\n" if form != 4 else "")
    return header.encode() + samples


def plain_ppm(array):
    lines = [" ".join(str(v) for v in row.reshape(-1)) for row in array]
    return ("P3\n%d %d\n255\n" % (array.shape[1], array.shape[0]) + "\n".join(lines) + "\n").encode()


# Each input: its name, its bytes (made on demand), and the mode its picture has as Pillow reads the Targa file
# and the PNG written from it.
INPUTS = {
    # PNG: each colour type; a colour map with and without tRNS, grey and RGB with tRNS's transparent colour
    # (which becomes alpha), 1-bit grey, an interlaced file.
    "png_rgba": (lambda: saved(rgba(), format="PNG"), "RGBA"),
    "png_rgb": (lambda: saved(rgba().convert("RGB"), format="PNG"), "RGB"),
    "png_grey": (lambda: saved(rgba().convert("L"), format="PNG"), "L"),
    "png_grey_alpha": (lambda: saved(rgba().convert("LA"), format="PNG"), "LA"),
    "png_palette": (lambda: saved(rgba().convert("RGB").quantize(200), format="PNG"), "RGB"),
    "png_palette_trns": (lambda: saved(rgba().convert("RGB").quantize(16), format="PNG", transparency=3), "RGBA"),
    "png_grey_trns": (lambda: saved(rgba().convert("L"), format="PNG", transparency=40), "LA"),
    "png_rgb_trns": (lambda: saved(rgba().convert("RGB"), format="PNG", transparency=(45, 85, 125)), "RGBA"),
    "png_one_bit": (lambda: saved(rgba().convert("1"), format="PNG"), "L"),
    "png_interlaced": (lambda: magick(saved(rgba(), format="PNG"), "-interlace", "PNG", extension="png"), "RGBA"),
    # JPEG: colour and grey, 4:2:0, progressive, and CMYK (Adobe's inverted samples).
    "jpeg_colour": (lambda: saved(rgba().convert("RGB"), format="JPEG", quality=92, subsampling=0), "RGB"),
    "jpeg_grey": (lambda: saved(rgba().convert("L"), format="JPEG"), "L"),
    "jpeg_subsampled": (lambda: saved(rgba().convert("RGB"), format="JPEG", quality=75, subsampling=2), "RGB"),
    "jpeg_progressive": (lambda: saved(rgba().convert("RGB"), format="JPEG", progressive=True), "RGB"),
    "jpeg_cmyk": (lambda: magick(saved(rgba().convert("RGB"), format="PNG"), "-colorspace", "CMYK",
                                 extension="jpg"), "RGB"),
    # BMP: 24-bit, a colour map of 8 and of 1 bit, 32 bits with an alpha mask (ImageMagick's BMP4), 32 bits
    # without masks (Pillow reads the fourth byte as padding), 16 bits of 5-5-5 and 5-6-5 (widened as Pillow
    # does), rows stored top first (a negative height).
    "bmp_24": (lambda: saved(rgba().convert("RGB"), format="BMP"), "RGB"),
    "bmp_palette": (lambda: saved(rgba().convert("RGB").quantize(100), format="BMP"), "RGB"),
    "bmp_one_bit": (lambda: saved(rgba().convert("1"), format="BMP"), "RGB"),
    "bmp_alpha_mask": (lambda: magick(saved(rgba(), format="PNG"), "-define", "bmp:format=bmp4", extension="bmp"),
                       "RGBA"),
    "bmp_32_without_masks": (lambda: saved(rgba(), format="BMP"), "RGB"),
    "bmp_16_555": (lambda: magick(saved(rgba().convert("RGB"), format="PNG"), "-define", "bmp:subtype=RGB555",
                                  extension="bmp"), "RGB"),
    "bmp_16_565": (lambda: magick(saved(rgba().convert("RGB"), format="PNG"), "-define", "bmp:subtype=RGB565",
                                  extension="bmp"), "RGB"),
    "bmp_top_down": (top_down_bmp, "RGB"),
    # GIF: the first frame, with and without a transparent index.
    "gif": (lambda: saved(rgba().convert("RGB").quantize(64), format="GIF"), "RGB"),
    "gif_transparent": (lambda: saved(rgba().convert("RGB").quantize(64), format="GIF", transparency=5), "RGBA"),
    "gif_animated": (lambda: saved(rgba().convert("RGB").quantize(64), format="GIF", save_all=True,
                                   append_images=[rgba().convert("RGB").rotate(90).quantize(64)]), "RGB"),
    # PNM: P6, P5, P4, and a maxval that is not 255 (scaled).
    "pnm_p6": (lambda: saved(rgba().convert("RGB"), format="PPM"), "RGB"),
    "pnm_p5": (lambda: saved(rgba().convert("L"), format="PPM"), "L"),
    "pnm_p4": (lambda: saved(rgba().convert("1"), format="PPM"), "L"),
    # The plain forms: numbers between spaces, line breaks and comments; a bitmap's digits with none.
    "pnm_p1": (lambda: b"P1\n# a bitmap\n5 3\n10110\n0 1 0 0 1\n1 1#x\n1 0 0\n", "L"),
    "pnm_p2": (lambda: b"P2 4 2 200\n0 1 99 100\n# half\n101  150\t199 200", "L"),
    "pnm_p3": (lambda: plain_ppm(picture(9, 4, 3)), "RGB"),
    # Samples 0 to 100 and one past the maxval, which Pillow takes as the maxval.
    "pnm_maxval_100": (lambda: pnm_bytes(5, 17, 3, 100, bytes(range(0, 101, 2)) + b"\x78"), "L"),
    # PSD: the merged picture, RGB and RGBA.
    "psd_rgb": (lambda: magick(saved(rgba().convert("RGB"), format="PNG"), extension="psd"), "RGB"),
    "psd_rgba": (lambda: magick(saved(half_opaque(), format="PNG"), extension="psd"), "RGBA"),
}


def pillow_rgba(data):
    image = Image.open(io.BytesIO(data))
    return np.asarray(image.convert("RGBA"))


@pytest.mark.parametrize("name", sorted(INPUTS))
def test_reads_what_pillow_reads(name, tmp_path):
    make, mode = INPUTS[name]
    data = make()
    source = tmp_path / ("in." + name.split("_")[0])
    source.write_bytes(data)
    expected = pillow_rgba(data)
    # A composite may be matted against white where it is transparent: a PSD is compared where it is opaque.
    # stb_image gives a GIF's transparent pixels no colour: there only their alpha is compared.
    where = np.ones(expected.shape[:2], bool)
    if name.startswith("psd"):
        where = expected[..., 3] == 255
    elif name.startswith("gif"):
        where = expected[..., 3] != 0
    assert where.sum() > expected.shape[0] * expected.shape[1] // 4
    for out in ("out.tga", "out.png"):
        result = run(str(source), str(tmp_path / out))
        assert result.returncode == 0, result.stderr.decode()
        written = Image.open(tmp_path / out)
        assert written.mode == mode, out
        got = np.asarray(written.convert("RGBA"))
        assert got.shape == expected.shape, out
        mismatched = np.argwhere((got != expected).any(axis=-1) & where | (got[..., 3] != expected[..., 3]))
        assert len(mismatched) == 0, f"{out}: {len(mismatched)} pixels differ, the first at {mismatched[0]}"
        # Through a pipe, where nothing can be read twice or sized beforehand: the same bytes.
        piped = run("-", str(tmp_path / ("piped_" + out)), input=data)
        assert piped.returncode == 0, piped.stderr.decode()
        assert (tmp_path / ("piped_" + out)).read_bytes() == (tmp_path / out).read_bytes()


@pytest.mark.parametrize("to", ["tga", "png"])
def test_a_folder_of_every_format_reads_what_pillow_reads(to, tmp_path):
    # One run over a file of each kind, the demo's Targa textures among them, into a folder: each output
    # holds what Pillow reads from its input (PSDs where opaque, GIFs where not transparent, as above).
    sources = {}
    for name, (make, _) in INPUTS.items():
        source = tmp_path / (name + "." + name.split("_")[0])
        source.write_bytes(make())
        sources[name] = source
    for texture in ("bark", "leaves", "floor"):
        source = tmp_path / (texture + ".tga")
        source.write_bytes(open(os.path.join(DATA_DIR, texture + ".tga"), "rb").read())
        sources[texture] = source
    out = tmp_path / "out"
    result = run("--to", to, "-j", "3", "-o", str(out), *map(str, sources.values()))
    assert result.returncode == 0, result.stderr.decode()
    assert result.stderr.decode().endswith(f"{len(sources)} converted, 0 skipped, 0 failed\n")
    assert sorted(os.listdir(out)) == sorted(name + "." + to for name in sources)
    for name, source in sources.items():
        expected = pillow_rgba(source.read_bytes())
        where = np.ones(expected.shape[:2], bool)
        if name.startswith("psd"):
            where = expected[..., 3] == 255
        elif name.startswith("gif"):
            where = expected[..., 3] != 0
        got = np.asarray(Image.open(out / (name + "." + to)).convert("RGBA"))
        assert got.shape == expected.shape, name
        mismatched = np.argwhere((got != expected).any(axis=-1) & where | (got[..., 3] != expected[..., 3]))
        assert len(mismatched) == 0, f"{name}: {len(mismatched)} pixels differ, the first at {mismatched[0]}"


@pytest.mark.parametrize("name", sorted(INPUTS))
def test_reads_what_pillow_reads_within_the_pixel_limit_only(name, tmp_path):
    # Every reader checks the size its header gives against --max-pixels before it decodes: one pixel fewer
    # allowed is a refusal that names both.
    data = INPUTS[name][0]()
    width, height = Image.open(io.BytesIO(data)).size
    source = tmp_path / "in.data"
    source.write_bytes(data)
    limit = width * height - 1
    result = run("--max-pixels", str(limit), str(source), str(tmp_path / "out.tga"))
    assert result.returncode == 1
    assert result.stderr.decode() == (f"tgaconvert: {source}: {width} x {height} is {width * height} pixels, "
                                      f"more than the {limit} allowed\n")
    assert sorted(os.listdir(tmp_path)) == ["in.data"]


def rounded(v):
    return (v * 255 + 32767) // 65535


def test_sixteen_bit_samples_are_rounded(tmp_path):
    # Every 16-bit value once, in a grey PNG and in a P6 PPM (whose three samples a pixel give each value at three
    # places), and in an RGBA PNG whose alpha runs the other way.
    values = np.arange(65536, dtype=np.uint32)
    grey_rows = [values[y * 256:(y + 1) * 256].astype(">u2").tobytes() for y in range(256)]
    rgba16 = np.stack([values, values[::-1], (values * 7) % 65536, values[::-1]], axis=-1).reshape(256, 256, 4)
    cases = {
        "grey.png": (png_bytes(256, 256, 16, 0, grey_rows), values.reshape(256, 256, 1)),
        "rgba.png": (png_bytes(256, 256, 16, 6, [row.astype(">u2").tobytes() for row in rgba16]), rgba16),
        "colour.ppm": (pnm_bytes(6, 256, 256, 65535, np.repeat(values, 3).astype(">u2").tobytes()),
                       np.repeat(values, 3).reshape(256, 256, 3)),
    }
    for name, (data, samples) in cases.items():
        (tmp_path / name).write_bytes(data)
        result = run(str(tmp_path / name), str(tmp_path / (name + ".png")))
        assert result.returncode == 0, result.stderr.decode()
        got = np.asarray(Image.open(tmp_path / (name + ".png"))).reshape(samples.shape)
        expected = rounded(samples.astype(np.uint64)).astype(np.uint8)
        assert (got == expected).all(), f"{name}: {(got != expected).sum()} samples differ"


def test_sixteen_bit_transparent_colour_is_alpha(tmp_path):
    # tRNS names a 16-bit grey: only that exact value is transparent, not its neighbours that round alike.
    rows = [np.array([1000, 1001, 999, 1000], ">u2").tobytes()]
    data = png_bytes(4, 1, 16, 0, rows, extra=png_chunk(b"tRNS", struct.pack(">H", 1000)))
    (tmp_path / "in.png").write_bytes(data)
    assert run(str(tmp_path / "in.png"), str(tmp_path / "out.tga")).returncode == 0
    got = np.asarray(Image.open(tmp_path / "out.tga"))
    assert got.tolist() == [[[4, 0], [4, 255], [4, 255], [4, 0]]]


def jpeg_segments(data):
    """(offset, marker) of each marker segment up to the first SOS, and the SOS's end."""
    at = 2
    found = []
    while at < len(data):
        assert data[at] == 0xFF
        marker = data[at + 1]
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        found.append((at, marker, at + 2 + length))
        at += 2 + length
        if marker == 0xDA:
            break
    return found


def baseline_jpeg():
    return saved(pil(picture(64, 48, 3), "RGB"), format="JPEG", quality=90)


def progressive_of_many_empty_scans(scans):
    """A small progressive JPEG whose first scan is followed by `scans` more that code nothing: each is only an
    AC scan's header, the next marker straight after it."""
    data = saved(pil(picture(32, 32, 3), "RGB"), format="JPEG", progressive=True)
    segments = jpeg_segments(data)
    first_sos = segments[-1]
    # The DC scan's data runs to the next marker that is not a stuffed 0xFF00 or a restart.
    at = first_sos[2]
    while not (data[at] == 0xFF and data[at + 1] not in (0x00,) and not 0xD0 <= data[at + 1] <= 0xD7):
        at += 1
    # The AC Huffman tables: every DHT of the file, which later scans' headers may need.
    tables = b""
    i = 2
    while i < len(data) - 1:
        if data[i] == 0xFF and data[i + 1] == 0xC4:
            length = struct.unpack(">H", data[i + 2:i + 4])[0]
            tables += data[i:i + 2 + length]
            i += 2 + length
        else:
            i += 1
    # Luma's first AC band, Ss 1, Se 5, Ah 0, Al 0, with table 0.
    ac_scan = b"\xff\xda" + struct.pack(">HB", 8, 1) + b"\x01\x00" + bytes([1, 5, 0])
    return data[:at] + tables + ac_scan * scans + b"\xff\xd9"


# Damaged inputs: refused with their reason, and nothing left in the folder but the input.
DAMAGED = {
    "bmp_shorter_than_its_rows": (
        lambda: saved(rgba().convert("RGB"), format="BMP")[:-7],
        "cannot be read as a BMP image: it is 3295 bytes, shorter than the 3302 its header needs"),
    # 54 bytes that claim 16384 x 16384 at 32 bits: 1 GiB of pixels that are not there.
    "bmp_header_of_a_gigabyte": (
        lambda: bmp_bytes(16384, 16384, 32, [])[:54],
        "cannot be read as a BMP image: it is 54 bytes, shorter than the 1073741878 its header needs"),
    "bmp_run_length": (lambda: bmp_bytes(4, 4, 8, [b"\0\0"], palette=b"\0" * 1024, compression=1),
                       "cannot be read: run-length BMP images are not read"),
    "jpeg_without_coded_data": (
        lambda: baseline_jpeg()[:jpeg_segments(baseline_jpeg())[-1][2]],
        "cannot be read as a JPEG image: it ends before its end-of-image marker"),
    "jpeg_cut_in_its_data": (
        lambda: baseline_jpeg()[:len(baseline_jpeg()) // 2],
        "cannot be read as a JPEG image: it ends before its end-of-image marker"),
    "jpeg_without_its_end_marker": (
        lambda: baseline_jpeg()[:-2],
        "cannot be read as a JPEG image: it ends before its end-of-image marker"),
    "jpeg_of_many_empty_scans": (
        lambda: progressive_of_many_empty_scans(200),
        "cannot be read as a JPEG image: it has more than the 64 scans that a progressive picture is read with"),
    "png_cut_in_its_data": (lambda: saved(rgba(), format="PNG")[:2000], "cannot be read as a PNG image: "),
    "pnm_cut_in_its_rows": (lambda: saved(rgba().convert("RGB"), format="PPM")[:-1],
                            "cannot be read as a PNM image: it ends before its last row"),
    "pnm_plain_past_its_maxval": (lambda: b"P2\n2 1\n100\n0 101\n",
                                  "cannot be read as a PNM image: its sample 2 of row 1 is missing, is not a number, "
                                  "or is past its maxval"),
    "pnm_plain_cut_short": (lambda: b"P3\n2 1\n255\n0 0 0 255 255\n",
                            "cannot be read as a PNM image: its sample 6 of row 1 is missing"),
    "pam": (lambda: b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\0",
            "cannot be read: PAM (P7) images are not read"),
    "psd_of_grey": (lambda: b"8BPS\0\x01" + b"\0" * 6 + struct.pack(">HIIHH", 1, 2, 2, 8, 1) + b"\0" * 20,
                    "cannot be read as a Photoshop image: "),
}


@pytest.mark.parametrize("name", sorted(DAMAGED))
def test_damaged_input_is_refused_and_leaves_nothing(name, tmp_path):
    make, reason = DAMAGED[name]
    source = tmp_path / "in.data"
    source.write_bytes(make())
    for out in ("out.tga", "out.png"):
        result = run(str(source), str(tmp_path / out))
        assert result.returncode == 1, result.stderr.decode()
        assert result.stderr.decode().startswith(f"tgaconvert: {source}: {reason}"), result.stderr.decode()
        assert sorted(os.listdir(tmp_path)) == ["in.data"]


def test_a_progressive_jpeg_within_the_scan_limit_is_read(tmp_path):
    # The guard's other side: the same file of 60 empty scans is read, as Pillow reads it.
    data = progressive_of_many_empty_scans(60)
    (tmp_path / "in.jpg").write_bytes(data)
    result = run(str(tmp_path / "in.jpg"), str(tmp_path / "out.png"))
    assert result.returncode == 0, result.stderr.decode()
    assert (np.asarray(Image.open(tmp_path / "out.png").convert("RGBA")) == pillow_rgba(data)).all()


WRITE_FOR_EVER = """
import signal, sys
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
head = bytes.fromhex(sys.argv[1])
piece = bytes.fromhex(sys.argv[2]) * (65536 // max(1, len(bytes.fromhex(sys.argv[2]))) + 1)
out = sys.stdout.buffer
out.write(head)
while True:
    out.write(piece)
"""


# Runs a program and writes its exit status and peak memory (KiB) to the file named first. A child's peak counts
# the memory of the process it was forked from, as it stood then: this small process, not the test's.
MEASURE = """
import os, sys
pid = os.posix_spawn(sys.argv[2], sys.argv[2:], os.environ)
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as out:
    out.write(f"{os.waitstatus_to_exitcode(status)} {usage.ru_maxrss}")
"""


def measured(arguments, folder, **kwargs):
    """tgaconvert's exit status, standard error and peak memory in KiB."""
    report = folder / "measured.txt"
    err = folder / "measured.err"
    with open(err, "wb") as err_file:
        subprocess.run([sys.executable, "-S", "-c", MEASURE, str(report), TGACONVERT, *arguments], stderr=err_file,
                       check=True, **kwargs)
    status, peak = (int(v) for v in report.read_text().split())
    text = err.read_text()
    report.unlink()
    err.unlink()
    return status, text, peak


def run_from_endless_pipe(head, piece, out):
    """tgaconvert reading `head` and then `piece` again and again for ever."""
    writer = subprocess.Popen([sys.executable, "-c", WRITE_FOR_EVER, head.hex(), piece.hex()],
                              stdout=subprocess.PIPE)
    try:
        return measured(["-", str(out)], out.parent, stdin=writer.stdout)
    finally:
        writer.kill()
        writer.wait()


def jpeg_without_its_end():
    return saved(pil(picture(4, 4, 3), "RGB"), format="JPEG")[:-2]


# A header of a few pixels, then bytes for ever that the reader must go through: an ancillary chunk that libspng
# skips, a GIF's bytes before its first frame, zeros where a JPEG's next marker should be.
ENDLESS = {
    "png": (lambda: b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 0, 0, 0, 0)),
            png_chunk(b"skIp", b"\0" * 4096), "bytes that a PNG of 4 x 4 pixels can hold"),
    "gif": (lambda: b"GIF89a\x04\x00\x04\x00\x00\x00\x00", b"\x21\xfe\x01\x00",
            "bytes that a GIF image of 4 x 4 pixels can hold"),
    "jpeg": (jpeg_without_its_end, b"\0", "bytes that a JPEG of 4 x 4 pixels can hold"),
}


@pytest.mark.parametrize("name", sorted(ENDLESS))
def test_endless_standard_input_is_refused_past_what_its_header_can_need(name, tmp_path):
    head, piece, words = ENDLESS[name]
    status, err, peak = run_from_endless_pipe(head(), piece, tmp_path / "out.tga")
    assert status == 1
    assert err.startswith("tgaconvert: stdin: it goes on past the "), err
    assert words in err, err
    # A few pixels' header bounds the input to tens of MiB (the room for the chunks or markers around the data),
    # not to the gigabytes a pipe can give in seconds.
    bound = int(err.split("past the ")[1].split(" ")[0])
    assert bound <= 80 << 20
    assert peak < 64 * 1024
    assert os.listdir(tmp_path) == []


def test_endless_bmp_on_standard_input_is_read_no_further_than_its_rows(tmp_path):
    # A 64 x 64 24-bit BMP's headers, then bytes for ever: its rows are the first 12 KiB of them, and the
    # rest is not read (a reader that took the input to its end would never finish, or run out of memory).
    head = bmp_bytes(64, 64, 24, [])
    status, err, peak = run_from_endless_pipe(head, b"\x10\x20\x30", tmp_path / "out.tga")
    assert status == 0, err
    assert peak < 64 * 1024
    got = np.asarray(Image.open(tmp_path / "out.tga"))
    assert got.shape == (64, 64, 3)
    assert (got[0, :3] == [[0x30, 0x20, 0x10], [0x30, 0x20, 0x10], [0x30, 0x20, 0x10]]).all()


def test_large_pictures_go_through_in_bands(tmp_path):
    # 8192 x 4096 RGBA is 128 MiB whole. A PNG to a Targa file stored bottom first (the default: the rows go the
    # other way), that file back to a PNG, and a JPEG (RGB, 96 MiB whole) to a Targa file, each in under 64 MiB.
    array = picture(8192, 4096, 4)
    pil(array, "RGBA").save(tmp_path / "in.png", compress_level=1)
    pil(array[..., :3], "RGB").save(tmp_path / "in.jpg", quality=80)
    steps = [("in.png", "mid.tga"), ("mid.tga", "out.png"), ("in.jpg", "jpeg.tga")]
    for source, out in steps:
        status, err, peak = measured([str(tmp_path / source), str(tmp_path / out)], tmp_path)
        assert status == 0, err
        assert peak < 64 * 1024, f"{source} to {out}: {peak} KiB"
    assert (np.asarray(Image.open(tmp_path / "mid.tga")) == array).all()
    assert (np.asarray(Image.open(tmp_path / "out.png")) == array).all()
    assert (np.asarray(Image.open(tmp_path / "jpeg.tga")) == np.asarray(Image.open(tmp_path / "in.jpg"))).all()


def test_the_textures_as_pngs_are_no_larger_than_pillows(tmp_path):
    ours = 0
    pillows = 0
    for name in ("bark", "leaves", "floor"):
        source = os.path.join(DATA_DIR, name + ".tga")
        out = tmp_path / (name + ".png")
        result = run(source, str(out))
        assert result.returncode == 0, result.stderr.decode()
        with Image.open(source) as texture:
            assert (np.asarray(Image.open(out)) == np.asarray(texture)).all(), name
            pillows += len(saved(texture, format="PNG"))  # Pillow's default: zlib level 6
        ours += out.stat().st_size
    assert ours <= pillows, f"{ours} bytes against Pillow's {pillows}"
