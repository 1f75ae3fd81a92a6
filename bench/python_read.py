"""targa.read beside Pillow and the floor, on 2048 x 2048 files, on one core.

    PYTHONPATH=PREFIX/lib/python3/dist-packages taskset -c CORE /usr/bin/python3 bench/python_read.py [FOLDER]

Writes four 2048 x 2048 files into FOLDER (a temporary folder by default)
with targa.write: type 2 32-bit and 24-bit, type 10 32-bit and 24-bit, of a
picture with runs of equal pixels and noise between them, as painted
textures have. For each it times, best of 5 runs, the three interleaved:

- targa.read(path), RGBA into a new numpy array;
- Pillow's Image.open(path), load() and convert('RGBA');
- the floor: the file's bytes read into a new numpy array of the file's
  size, and a new RGBA array of the picture's size written once (what any
  reader must at least do: take the bytes in and fill the output's pages).

and prints the times and the ratios read / Pillow and read / floor. The
process pins itself to one core (the last it may run on, or BENCH_CORE)
unless taskset has already given it one. Pillow's figure is for the
files it reads; the goal is read / Pillow at most 0.5.
"""

import os
import sys
import tempfile
import time

import numpy
from PIL import Image

import targa

SIDE = 2048
RUNS = 5
GOAL = 0.5


def picture():
    """RGBA pixels in runs 1 to 64 pixels long, half of them of one colour, the others noise; alpha varies."""
    generator = numpy.random.default_rng(2048)
    total = SIDE * SIDE
    lengths = generator.integers(1, 65, total // 16)
    runs = numpy.repeat(numpy.arange(lengths.size), lengths)[:total]
    colours = generator.integers(0, 256, (lengths.size, 4), dtype=numpy.uint8)
    noise = generator.integers(0, 256, (total, 4), dtype=numpy.uint8)
    solid = generator.random(lengths.size) < 0.5
    return numpy.where(solid[runs][:, None], colours[runs], noise).reshape(SIDE, SIDE, 4)


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def pillow(path):
    with Image.open(path) as image:
        image.load()
        return image.convert("RGBA")


def floor(path):
    size = os.path.getsize(path)
    data = numpy.empty(size, numpy.uint8)
    with open(path, "rb", buffering=0) as file:
        file.readinto(data)
    output = numpy.empty((SIDE, SIDE, 4), numpy.uint8)
    output.fill(0)
    return data, output


def main(arguments):
    if len(os.sched_getaffinity(0)) > 1:
        core = int(os.environ.get("BENCH_CORE", max(os.sched_getaffinity(0))))
        os.sched_setaffinity(0, {core})
    folder = arguments[0] if arguments else tempfile.mkdtemp(prefix="python_read.")
    os.makedirs(folder, exist_ok=True)
    rgba = picture()
    cases = [("type 2, 32-bit", "raw32.tga", rgba, False), ("type 2, 24-bit", "raw24.tga", rgba[:, :, :3], False),
             ("type 10, 32-bit", "rle32.tga", rgba, True), ("type 10, 24-bit", "rle24.tga", rgba[:, :, :3], True)]
    print(f"targa.read of {SIDE} x {SIDE} files to RGBA, best of {RUNS}, on core {sorted(os.sched_getaffinity(0))}; "
          f"library {targa.library_version()}")
    print(f"{'file':<16} {'MiB':>6} {'read ms':>8} {'Pillow ms':>10} {'floor ms':>9} {'read/Pillow':>12} "
          f"{'read/floor':>11}")
    missed = 0
    for name, file_name, pixels, rle in cases:
        path = os.path.join(folder, file_name)
        targa.write(path, pixels, rle=rle)
        expected = numpy.asarray(pillow(path))
        if not numpy.array_equal(targa.read(path), expected):
            print(f"{name}: targa.read and Pillow give different pixels")
            return 1
        timings = {"read": [], "pillow": [], "floor": []}
        for _ in range(RUNS):  # interleaved, so that a busy moment of the machine falls on all three alike
            timings["read"].append(timed(lambda: targa.read(path)))
            timings["pillow"].append(timed(lambda: pillow(path)))
            timings["floor"].append(timed(lambda: floor(path)))
        read, by_pillow, by_floor = (min(timings[key]) for key in ("read", "pillow", "floor"))
        ratio = read / by_pillow
        missed += ratio > GOAL
        print(f"{name:<16} {os.path.getsize(path) / 2**20:6.1f} {read * 1e3:8.2f} {by_pillow * 1e3:10.2f} "
              f"{by_floor * 1e3:9.2f} {ratio:12.3f} {read / by_floor:11.2f}")
    print(f"goal: read / Pillow at most {GOAL}: {'met' if not missed else f'missed in {missed} cases'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
