#!/usr/bin/python3
"""Draws the shadow units' kernel texture "KernelRotation.png" into the
folder given (the installation's media folder): 32 x 32 random rotations of
the shadow sampling kernel, each texel (cos a, sin a) mapped from -1..1 to
0..255 in red and green, blue 0. The same seed gives the same bytes."""
import math
import random
import struct
import sys
import zlib
from pathlib import Path

SIZE = 32


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(20120321)
    rows = []
    for _ in range(SIZE):
        row = []
        for _ in range(SIZE):
            a = rng.uniform(0.0, 2.0 * math.pi)
            row += [round((math.cos(a) * 0.5 + 0.5) * 255), round((math.sin(a) * 0.5 + 0.5) * 255), 0]
        rows.append(row)
    target = out / "KernelRotation.png"
    data = png(SIZE, SIZE, rows)
    if not target.exists() or target.read_bytes() != data:
        target.write_bytes(data)


if __name__ == "__main__":
    main()
