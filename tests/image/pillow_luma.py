"""Pillow's own grey of a colour picture, for the reader's grey output.

    pillow_luma.py FOLDER

Makes one 512 x 512 picture, the same every run, of colours that mix every
channel value with many others, and writes into FOLDER:

    colour.tga         the picture as RGB, uncompressed, bottom row first
    colour_alpha.tga   the picture with alpha, as RGBA, run-length encoded
    colour.L           Pillow's convert("L") of the RGB picture, one byte a
                       pixel, top row first
    colour_alpha.LA    Pillow's convert("LA") of the RGBA one: grey, alpha

It must run under an interpreter with Pillow (Debian's python3-pil, at
/usr/bin/python3).
"""

import os
import sys

from PIL import Image

SIZE = 512


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rgba = bytearray(SIZE * SIZE * 4)
    at = 0
    for y in range(SIZE):
        for x in range(SIZE):
            rgba[at] = x & 255
            rgba[at + 1] = (y * 3 + x) & 255
            rgba[at + 2] = (x * 31 + y * 17 + ((x * y) >> 3)) & 255
            rgba[at + 3] = (x + y * 5) & 255
            at += 4
    with_alpha = Image.frombytes("RGBA", (SIZE, SIZE), bytes(rgba))
    colour = with_alpha.convert("RGB")
    colour.save(os.path.join(folder, "colour.tga"), compression=None, orientation=-1)
    with_alpha.save(os.path.join(folder, "colour_alpha.tga"), compression="tga_rle")
    with open(os.path.join(folder, "colour.L"), "wb") as out:
        out.write(colour.convert("L").tobytes())
    with open(os.path.join(folder, "colour_alpha.LA"), "wb") as out:
        out.write(with_alpha.convert("LA").tobytes())


if __name__ == "__main__":
    main()
