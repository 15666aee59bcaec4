#!/usr/bin/env python3
"""Draws the demo asset library's textures and preview pictures (200 x 200,
the size of a picker card) into the
static folder given on the command line, under "asset-library/". Plain
Python, one colour per pixel, written with the PNG writer of the client's
interface pictures (plugins/client/resources/make_images.py). The library's
index and materials are kept in the repository; its meshes are converted at
build time (data/CMakeLists.txt)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "plugins", "client", "resources"))
from make_images import Image  # noqa: E402


def paint(w, h, colour_at):
    img = Image(w, h)
    for j in range(h):
        img.px[j] = [tuple(colour_at(i / w, j / h)) + (1.0,) for i in range(w)]
    return img


def planks(x, y):
    band = int(y * 8) % 2
    grain = 12 * ((int(x * 37 + y * 5) % 5) / 4)
    base = (150, 104, 62) if band else (170, 120, 74)
    return tuple(c - grain for c in base)


def bricks(x, y):
    row = int(y * 8)
    shift = 0.125 if row % 2 else 0
    mortar = (y * 8) % 1 < 0.12 or ((x + shift) * 4) % 1 < 0.06
    return (205, 200, 190) if mortar else (168, 72, 52)


def shape_preview(kind, colour):
    """A light card with the mesh's outline in its colour, above the footer."""
    def at(x, y):
        inside = {
            "block": 0.3 < x < 0.7 and 0.2 < y < 0.65,
            "pillar": 0.42 < x < 0.58 and 0.08 < y < 0.66 or 0.32 < x < 0.68 and 0.62 < y < 0.7,
            "arch": (0.22 < x < 0.36 or 0.64 < x < 0.78) and 0.2 < y < 0.7 or 0.22 < x < 0.78 and 0.12 < y < 0.24,
        }[kind]
        return colour if inside else (236, 236, 236)
    return paint(200, 200, at)


def make(out):
    base = os.path.join(out, "asset-library")
    pictures = {
        "textures/planks.png": lambda: paint(64, 64, planks),
        "textures/bricks.png": lambda: paint(64, 64, bricks),
        "previews/block.png": lambda: shape_preview("block", (8, 149, 195)),
        "previews/pillar.png": lambda: shape_preview("pillar", (110, 110, 110)),
        "previews/arch.png": lambda: shape_preview("arch", (243, 154, 41)),
        "previews/planks.png": lambda: paint(200, 200, planks),
        "previews/bricks.png": lambda: paint(200, 200, bricks),
    }
    for name, draw in pictures.items():
        path = os.path.join(base, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        draw().png(path)


if __name__ == "__main__":
    make(sys.argv[1])
