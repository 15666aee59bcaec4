#!/usr/bin/env python3
"""Draws the layer icons that data/demo/spaces.json names ("harbour/icon.png"
for the Harbour space, "harbour/boats.png" for its Boats layer) into the
folder given on the command line, which ./run.sh serves beside data/demo.
Written with the PNG writer of the client's interface pictures
(plugins/client/resources/make_images.py)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "plugins", "client", "resources"))
from make_images import BLUE, ORANGE, WHITE, Image, circle, rrect  # noqa: E402

SIZE = 36


def sea(img):
    img.draw(rrect(0, 0, SIZE, SIZE, 4), (200, 228, 245))
    img.draw(rrect(0, 22, SIZE, SIZE, 0), BLUE)


def harbour(path):
    img = Image(SIZE, SIZE)
    sea(img)
    img.draw(circle(26, 10, 5), (250, 210, 110))
    img.draw(rrect(4, 12, 12, 24, 0), WHITE)
    img.draw(rrect(4, 12, 12, 15, 0), ORANGE)
    img.png(path)


def boats(path):
    img = Image(SIZE, SIZE)
    sea(img)
    img.draw(lambda x, y: max(abs(x - 18) - 12 + (y - 19) * 0.6, 19 - y, y - 25), (120, 72, 40))
    img.draw(rrect(17, 5, 19, 20, 0), (80, 80, 80))
    # The sail: a triangle from the mast's top down to the boom.
    img.draw(lambda x, y: max(20 - x, y - 18, ((x - 20) / 10 - (y - 5) / 13) * 10), WHITE)
    img.png(path)


def main(out):
    folder = os.path.join(out, "harbour")
    os.makedirs(folder, exist_ok=True)
    harbour(os.path.join(folder, "icon.png"))
    boats(os.path.join(folder, "boats.png"))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
