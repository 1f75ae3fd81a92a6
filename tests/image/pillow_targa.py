"""Writes Targa files with Pillow for the reader's round-trip tests.

    pillow_targa.py FOLDER WIDTHxHEIGHT...

For each size and each of Pillow's modes L, LA, P, RGB and RGBA it makes one
picture, the same every run, and saves it four times: uncompressed and
run-length encoded, each with the top row stored first and the bottom row
stored first. Next to them it writes the pixels it gave Pillow, so that a
reader's output can be compared with them exactly:

    MODE_WxH.rgba       red, green, blue, alpha for every pixel, the top row
                        first (grey repeated into red, green and blue; alpha
                        255 for the modes without it)
    P_WxH.indices       the P picture's indices, one byte a pixel, top row first
    P_WxH.palette       its palette: red, green, blue for each entry

and the Targa files themselves:

    MODE_WxH_raw_top.tga   MODE_WxH_raw_bottom.tga
    MODE_WxH_rle_top.tga   MODE_WxH_rle_bottom.tga

Pillow's mode 1 is saved too (as 1_WxH_raw_bottom.tga and 1_WxH_rle_bottom.tga):
it writes one bit a pixel, a grey-scale depth the reader does not read.

It must run under an interpreter with Pillow (Debian's python3-pil, at
/usr/bin/python3).
"""

import os
import sys

from PIL import Image

PALETTE_ENTRIES = 50


class Noise:
    """A small xorshift generator, so that the pictures do not depend on
    the random module of one Python version or another."""

    def __init__(self, seed):
        self.state = seed or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def below(self, n):
        return self.next() % n


def values(noise, width, height, new_value):
    """One value a pixel, top row first: mostly fresh ones, a third of them
    repeating the one before (short runs), and every fifth row, from the
    second, a single value end to end (long runs, which split into several
    run-length packets where a row is wider than 128)."""
    out = []
    for y in range(height):
        if y % 5 == 1:
            value = new_value(0, y)
            out.extend([value] * width)
            continue
        for x in range(width):
            if out and x > 0 and noise.below(3) == 0:
                out.append(out[-1])
            else:
                out.append(new_value(x, y))
    return out


def alpha_ramp(noise, x, y, width):
    """Alpha rising from 0 at the left to 255 at the right on the top row,
    shifted on each row below, with a little noise so that it differs from
    the colour channels."""
    ramp = (x * 255) // max(width - 1, 1)
    if y == 0:
        return ramp
    return (ramp + 23 * y + noise.below(4)) % 256


def picture(mode, width, height):
    """The picture for one mode: the Pillow image, its RGBA pixels and, for
    P, the indices and palette."""
    seed = {"L": 101, "LA": 202, "P": 303, "RGB": 404, "RGBA": 505, "1": 606}[mode]
    noise = Noise(seed * 7919 + width * 31 + height)

    if mode == "P":
        palette = []
        seen = set()
        while len(palette) < PALETTE_ENTRIES:
            colour = (noise.below(256), noise.below(256), noise.below(256))
            if colour not in seen:
                seen.add(colour)
                palette.append(colour)
        # Every entry at least once where the picture has room, then any.
        count = [0]

        def index(x, y):
            count[0] += 1
            if count[0] <= PALETTE_ENTRIES:
                return count[0] - 1
            return noise.below(PALETTE_ENTRIES)

        indices = values(noise, width, height, index)
        image = Image.new("P", (width, height))
        image.putpalette(bytes(c for colour in palette for c in colour))
        image.putdata(indices)
        rgba = [palette[i] + (255,) for i in indices]
        return image, rgba, indices, palette

    if mode == "1":
        bits = values(noise, width, height, lambda x, y: noise.below(2))
        image = Image.new("1", (width, height))
        image.putdata([b * 255 for b in bits])
        rgba = [(b * 255,) * 3 + (255,) for b in bits]
        return image, rgba, None, None

    if mode in ("L", "LA"):
        def grey(x, y):
            g = noise.below(256)
            return (g, alpha_ramp(noise, x, y, width)) if mode == "LA" else g

        data = values(noise, width, height, grey)
        image = Image.new(mode, (width, height))
        image.putdata(data)
        if mode == "L":
            rgba = [(g, g, g, 255) for g in data]
        else:
            rgba = [(g, g, g, a) for g, a in data]
        return image, rgba, None, None

    def colour(x, y):
        rgb = (noise.below(256), noise.below(256), noise.below(256))
        return rgb + (alpha_ramp(noise, x, y, width),) if mode == "RGBA" else rgb

    data = values(noise, width, height, colour)
    image = Image.new(mode, (width, height))
    image.putdata(data)
    rgba = [p if mode == "RGBA" else p + (255,) for p in data]
    return image, rgba, None, None


def write(path, data):
    with open(path, "wb") as out:
        out.write(bytes(data))


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: pillow_targa.py FOLDER WIDTHxHEIGHT...")
    folder = argv[1]
    os.makedirs(folder, exist_ok=True)
    for size in argv[2:]:
        width, height = (int(v) for v in size.split("x"))
        for mode in ("L", "LA", "P", "RGB", "RGBA", "1"):
            stem = os.path.join(folder, f"{mode}_{width}x{height}")
            image, rgba, indices, palette = picture(mode, width, height)
            # Pillow must hand back what it was given, or the sidecar would
            # not be the pixels in the files.
            assert list(image.convert("RGBA").getdata()) == rgba, mode
            write(stem + ".rgba", (c for pixel in rgba for c in pixel))
            if indices is not None:
                write(stem + ".indices", indices)
                write(stem + ".palette", (c for colour in palette for c in colour))
            for compression in ("raw", "rle"):
                # Pillow's orientation: 1 stores the top row first (descriptor
                # bit 5 set), -1 the bottom row first.
                for origin, orientation in (("top", 1), ("bottom", -1)):
                    if mode == "1" and origin == "top":
                        continue
                    options = {"orientation": orientation}
                    if compression == "rle":
                        options["compression"] = "tga_rle"
                    image.save(f"{stem}_{compression}_{origin}.tga", format="TGA", **options)


if __name__ == "__main__":
    main(sys.argv)
