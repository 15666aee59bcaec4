#!/usr/bin/env python3
"""Draws the textures of the demo's materials into the folder given on the
command line, which ./run.sh serves beside data/demo: the Harbour quay's
stone ("harbour/materials/stone-diffuse.png", rows of dressed blocks in
mortar) and its normal map ("harbour/materials/stone-normal.png", the
blocks raised with bevelled edges), for harbour/materials/stone.material.
Both tile. Written with the PNG writer of the client's interface pictures
(plugins/client/resources/make_images.py)."""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "plugins", "client", "resources"))
from make_images import Image  # noqa: E402

SIZE = 128
ROW = 32          # block height in pixels
BLOCK = 64        # block length; every other row is offset by half of it
MORTAR = 2.5      # half the mortar joint's width
BEVEL = 5.0       # how far in from the joint a block reaches its full height


def noise(i, j):
    """A repeatable value in [0, 1) for an integer pair."""
    n = (i * 374761393 + j * 668265263) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return (n ^ (n >> 16)) / 4294967296.0


def block_of(x, y):
    """The block a pixel lies in and its distance from the nearest joint."""
    row = int(y // ROW)
    shift = (BLOCK / 2) * (row % 2)
    column = int(((x + shift) % SIZE) // BLOCK)
    in_x = (x + shift) % BLOCK
    in_y = y % ROW
    edge = min(in_x, BLOCK - in_x, in_y, ROW - in_y)
    return (row, column), edge


def height(x, y):
    (row, column), edge = block_of(x % SIZE, y % SIZE)
    if edge <= MORTAR:
        return 0.0
    rise = min(1.0, (edge - MORTAR) / BEVEL)
    grain = 0.06 * noise(int(x) % SIZE, int(y) % SIZE)
    return math.sin(rise * math.pi / 2) + grain


def diffuse(path):
    img = Image(SIZE, SIZE)
    for y in range(SIZE):
        for x in range(SIZE):
            (row, column), edge = block_of(x + 0.5, y + 0.5)
            if edge <= MORTAR:
                c = (96, 92, 86)
            else:
                tone = 0.85 + 0.25 * noise(row, column) + 0.08 * noise(x, y)
                c = (168 * tone, 160 * tone, 146 * tone)
            img.px[y][x] = (c[0], c[1], c[2], 1.0)
    img.png(path)


def normal(path):
    img = Image(SIZE, SIZE)
    strength = 2.0
    for y in range(SIZE):
        for x in range(SIZE):
            dx = height(x + 1.5, y + 0.5) - height(x - 0.5, y + 0.5)
            dy = height(x + 0.5, y + 1.5) - height(x + 0.5, y - 0.5)
            # Texture rows run down the picture, v up the surface.
            n = (-dx * strength, dy * strength, 1.0)
            length = math.sqrt(sum(v * v for v in n))
            img.px[y][x] = tuple([(v / length * 0.5 + 0.5) * 255 for v in n] + [1.0])
    img.png(path)


def main(out):
    folder = os.path.join(out, "harbour", "materials")
    os.makedirs(folder, exist_ok=True)
    diffuse(os.path.join(folder, "stone-diffuse.png"))
    normal(os.path.join(folder, "stone-normal.png"))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
