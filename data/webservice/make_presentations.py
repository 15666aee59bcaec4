#!/usr/bin/env python3
"""Draws the preview picture of presentation mode's demo environment
("scenes/presentations/lecturehall.png" of the static folder given on the
command line): the round hall from above with its four screens round the
pillar. Plain Python, with the PNG writer of the client's interface pictures
(plugins/client/resources/make_images.py)."""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "plugins", "client", "resources"))
from make_images import BLUE, ORANGE, WHITE, Image  # noqa: E402


def rect(x0, y0, x1, y1):
    return lambda x, y: -1 if x0 <= x < x1 and y0 <= y < y1 else 1


def make(out):
    w, h = 240, 150
    img = Image(w, h)
    img.draw(rect(0, 0, w, h), (20, 23, 30))
    img.draw(lambda x, y: ((x - w / 2) / 105) ** 2 + ((y - h * 0.6) / 50) ** 2 - 1, (72, 77, 92))
    img.draw(rect(w / 2 - 12, h * 0.6 - 60, w / 2 + 12, h * 0.6), (158, 143, 122))
    # The four screens round the pillar: left, right, front; the back one hidden.
    for x0, y0, x1, y1, colour in ((w / 2 - 80, 40, w / 2 - 30, 78, BLUE), (w / 2 + 30, 40, w / 2 + 80, 78, ORANGE),
                                   (w / 2 - 30, 70, w / 2 + 30, 112, WHITE)):
        img.draw(rect(x0, y0, x1, y1), colour)
    path = os.path.join(out, "scenes", "presentations", "lecturehall.png")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.png(path)


if __name__ == "__main__":
    make(sys.argv[1])
