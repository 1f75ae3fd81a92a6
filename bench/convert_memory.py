"""tgaconvert's peak memory and time beside Pillow's and ImageMagick's, for the same conversions.

    convert_memory.py TGACONVERT FOLDER [SIZE...]      (run by scripts/bench convert_memory)

For each SIZE (by default 4096 and 16384), a SIZE x SIZE RGBA picture (the demo's leaves texture, tiled, each
tile's colours shifted so that no two are the same bytes) is written as a bottom-left Targa file and as a PNG
(Pillow's, level 6). Then each of tgaconvert, Pillow (Image.open(IN).save(OUT), in a fresh python3) and
ImageMagick 6 (/usr/bin/convert IN OUT) converts PNG to Targa, Targa to PNG and Targa to Targa, each run in a
process of its own on one core (BENCH_CORE, by default the last), RUNS times (default 3). The table gives the peak
resident memory (the most of the runs) and the best time, beside the floor: a process that reads IN and writes as
many bytes as the output has, in 1 MiB pieces. Ratios are of the best times: each tool's over the floor, and
tgaconvert's over the others'.

Debian's python3 (with Pillow and numpy) runs it; ImageMagick's resource limits are raised for the run past
Debian's policy, which refuses 16384 x 16384.
"""

import os
import subprocess
import sys

TGACONVERT = sys.argv[1]
FOLDER = sys.argv[2]
SIZES = [int(s) for s in sys.argv[3:]] or [4096, 16384]
RUNS = int(os.environ.get("RUNS", "3"))
CORE = os.environ.get("BENCH_CORE", str(os.cpu_count() - 1))
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "leaves.tga")
PYTHON = "/usr/bin/python3"
MAGICK = "/usr/bin/convert"

# Written in a process of its own, so that this one stays small.
MAKE = """
import sys
import numpy as np
from PIL import Image
size, tga, png, texture = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
tile = np.asarray(Image.open(texture).convert("RGBA"))
tiles = size // tile.shape[0]
rows = []
for ty in range(tiles):
    row = np.concatenate([tile + np.uint8((ty * 7 + tx * 13) % 64) * np.array([1, 1, 1, 0], np.uint8)
                          for tx in range(tiles)], axis=1)
    rows.append(row)
picture = Image.fromarray(np.concatenate(rows, axis=0), "RGBA")
picture.save(tga)
picture.save(png)
"""

# Runs the command and writes its exit status and peak memory (KiB): a child's peak counts the memory of the
# process it was forked from, as it stood then, so the command is started from this small one.
MEASURE = """
import os, sys, time
start = time.perf_counter()
pid = os.posix_spawn(sys.argv[2], sys.argv[2:], os.environ)
_, status, usage = os.wait4(pid, 0)
seconds = time.perf_counter() - start
with open(sys.argv[1], "w") as out:
    out.write(f"{os.waitstatus_to_exitcode(status)} {usage.ru_maxrss} {seconds}")
"""

PILLOW = "import sys\nfrom PIL import Image\nImage.MAX_IMAGE_PIXELS = None\nImage.open(sys.argv[1]).save(sys.argv[2])\n"

FLOOR = """
import sys
with open(sys.argv[1], "rb") as f:
    while f.read(1 << 20):
        pass
left = int(sys.argv[3])
piece = bytes(1 << 20)
with open(sys.argv[2], "wb") as out:
    while left > 0:
        out.write(piece[:min(left, len(piece))])
        left -= len(piece)
"""


def measure(command, environment=None):
    report = os.path.join(FOLDER, "measured.txt")
    env = dict(os.environ, **(environment or {}))
    subprocess.run(["taskset", "-c", CORE, PYTHON, "-S", "-c", MEASURE, report, *command], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    with open(report) as f:
        status, peak, seconds = f.read().split()
    return int(status), int(peak), float(seconds)


def best(command, environment=None):
    """(peak KiB, best seconds), or None when the command fails."""
    peaks = []
    times = []
    for _ in range(RUNS):
        status, peak, seconds = measure(command, environment)
        if status != 0:
            return None
        peaks.append(peak)
        times.append(seconds)
    return max(peaks), min(times)


# ImageMagick's limits raised past Debian's policy (16000 pixels a side, 128 megapixels, 1 GiB of disk), which
# refuses 16384 x 16384: a policy file of its own, found first through MAGICK_CONFIGURE_PATH; one thread, as the
# others have; its temporary files here.
MAGICK_POLICY = """<?xml version="1.0" encoding="UTF-8"?>
<policymap>
  <policy domain="resource" name="width" value="1MP"/>
  <policy domain="resource" name="height" value="1MP"/>
  <policy domain="resource" name="area" value="16GP"/>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="disk" value="64GiB"/>
</policymap>
"""
MAGICK_ENVIRONMENT = {"MAGICK_CONFIGURE_PATH": os.path.join(FOLDER, "magick"), "MAGICK_THREAD_LIMIT": "1",
                      "MAGICK_TMPDIR": FOLDER}


def main():
    os.makedirs(os.path.join(FOLDER, "magick"), exist_ok=True)
    with open(os.path.join(FOLDER, "magick", "policy.xml"), "w") as policy:
        policy.write(MAGICK_POLICY)
    print(f"{RUNS} runs each on core {CORE}; peak resident memory (the most of the runs) and the best time")
    for size in SIZES:
        tga = os.path.join(FOLDER, f"in_{size}.tga")
        png = os.path.join(FOLDER, f"in_{size}.png")
        if not (os.path.exists(tga) and os.path.exists(png)):
            subprocess.run([PYTHON, "-c", MAKE, str(size), tga, png, DATA], check=True)
        conversions = [("PNG to Targa", png, "out.tga"), ("Targa to PNG", tga, "out.png"),
                       ("Targa to Targa", tga, "out.tga")]
        print(f"\n{size} x {size} RGBA: {os.path.getsize(png)} bytes of PNG, {os.path.getsize(tga)} of Targa")
        print(f"{'conversion':16} {'tool':12} {'peak MiB':>9} {'best s':>8} {'/ floor':>8} {'tgaconvert / it':>16}")
        for name, source, out_name in conversions:
            out = os.path.join(FOLDER, out_name)
            ours = best([TGACONVERT, "-y", source, out])
            size_out = os.path.getsize(out)
            floor = best([PYTHON, "-S", "-c", FLOOR, source, out, str(size_out)])
            rows = [("tgaconvert", ours),
                    ("Pillow", best([PYTHON, "-c", PILLOW, source, out])),
                    ("ImageMagick", best([MAGICK, source, out], MAGICK_ENVIRONMENT)),
                    ("floor", floor)]
            for tool, figures in rows:
                if figures is None:
                    print(f"{name:16} {tool:12} {'failed':>9}")
                    continue
                peak, seconds = figures
                versus = "" if tool in ("tgaconvert", "floor") or ours is None else f"{ours[1] / seconds:16.2f}"
                print(f"{name:16} {tool:12} {peak / 1024:9.1f} {seconds:8.2f} {seconds / floor[1]:8.2f} {versus}")
            os.remove(out)


main()
