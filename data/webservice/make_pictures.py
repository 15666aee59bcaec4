#!/usr/bin/env python3
"""Draws the stand-in web service's demo pictures (world and account
pictures, profile pictures, promotion banners) into the static folder given
on the command line, under "images/" and "avatars/". Plain Python: the pictures are simple
flat scenes filled row by row, written with the PNG writer of the client's
interface pictures (plugins/client/resources/make_images.py)."""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "plugins", "client", "resources"))
from make_images import BLUE, DARK, GREY, ORANGE, WHITE, Image  # noqa: E402

SKY_TOP = (120, 180, 225)
SKY_LOW = (215, 232, 244)
SEA = (30, 110, 160)
SAND = (226, 204, 150)
GREEN = (80, 150, 90)


def mix(a, b, t):
    return tuple(a[k] + (b[k] - a[k]) * t for k in range(3))


def scene(w, h, sea=0.62, sun=(0.78, 0.25), land=None, tower=None, accent=ORANGE):
    """Sky over sea, a sun, optional land and a tower; each pixel once."""
    img = Image(w, h)
    sx, sy, sr = sun[0] * w, sun[1] * h, 0.09 * min(w, h) + 4
    horizon = sea * h
    for j in range(h):
        row = img.px[j]
        sky = mix(SKY_TOP, SKY_LOW, j / max(1.0, horizon))
        water = mix(SEA, DARK, 0.4 * (j - horizon) / max(1.0, h - horizon))
        for i in range(w):
            if j < horizon:
                c = sky
                if math.hypot(i - sx, j - sy) < sr:
                    c = (250, 210, 110)
            else:
                c = water
                if (j + int(8 * math.sin(i / 23.0))) % 19 == 0:
                    c = mix(water, WHITE, 0.35)
            if land and horizon - land[2] * h * math.exp(-((i / w - land[0]) / land[1]) ** 2) < j < horizon:
                c = GREEN if j < horizon - 0.02 * h else SAND
            if tower and abs(i - tower * w) < 0.03 * w and horizon - 0.45 * h < j < horizon:
                c = WHITE if int((horizon - j) / (0.06 * h)) % 2 else accent
            row[i] = (c[0], c[1], c[2], 1.0)
    return img


def badge(size, colour, letter_bars):
    """A round badge with a few bars standing for initials."""
    img = Image(size, size)
    c = size / 2
    for j in range(size):
        for i in range(size):
            d = math.hypot(i + 0.5 - c, j + 0.5 - c)
            if d <= c - 1:
                col = colour
                for (x0, y0, x1, y1) in letter_bars:
                    if x0 * size <= i < x1 * size and y0 * size <= j < y1 * size:
                        col = WHITE
                img.px[j][i] = (col[0], col[1], col[2], 1.0)
    return img


def banner(w, h, base, stripe, band):
    """A promotion banner: a scene with a coloured band for its text."""
    img = scene(w, h, sea=0.7, sun=(0.64, 0.3), land=(0.8, 0.12, 0.25), tower=0.8 if base == "world" else None)
    for j in range(int(band[0] * h), int(band[1] * h)):
        for i in range(int(0.05 * w), int(0.55 * w)):
            r, g, b, _ = img.px[j][i]
            img.px[j][i] = (r * 0.25 + stripe[0] * 0.75, g * 0.25 + stripe[1] * 0.75, b * 0.25 + stripe[2] * 0.75, 1.0)
    return img


def make(out):
    pictures = {
        "images/harbour.png": lambda: scene(100, 100, land=(0.2, 0.2, 0.2)),
        "images/lighthouse.png": lambda: scene(100, 100, land=(0.7, 0.2, 0.15), tower=0.7),
        "images/demo.png": lambda: badge(64, ORANGE, [(0.3, 0.25, 0.42, 0.75), (0.42, 0.25, 0.7, 0.37), (0.42, 0.63, 0.7, 0.75)]),
        "images/school.png": lambda: badge(64, BLUE, [(0.25, 0.3, 0.75, 0.42), (0.44, 0.42, 0.56, 0.75)]),
        "images/alice.png": lambda: badge(50, (190, 90, 120), [(0.3, 0.3, 0.7, 0.45), (0.4, 0.45, 0.6, 0.75)]),
        "images/bjorn.png": lambda: badge(50, GREY, [(0.3, 0.25, 0.45, 0.75), (0.45, 0.45, 0.7, 0.6)]),
        # Profile pictures smaller and larger than the lobby's 50 x 50 label.
        "images/carol.png": lambda: scene(40, 30, land=(0.5, 0.3, 0.3)),
        "images/dave.png": lambda: badge(200, GREEN, [(0.3, 0.25, 0.45, 0.75), (0.45, 0.6, 0.7, 0.75)]),
        "avatars/sailor.png": lambda: badge(64, SEA, [(0.25, 0.3, 0.75, 0.4), (0.45, 0.4, 0.55, 0.8)]),
        # The avatar editor's cards.
        "avatars/harbour_captain.png": lambda: badge(64, BLUE, [(0.3, 0.2, 0.7, 0.35), (0.42, 0.35, 0.58, 0.8)]),
        "avatars/harbour_captain_rain.png": lambda: badge(64, GREY, [(0.3, 0.2, 0.7, 0.35), (0.42, 0.35, 0.58, 0.8)]),
        "avatars/harbour_captain_summer.png": lambda: badge(64, ORANGE, [(0.3, 0.2, 0.7, 0.35), (0.42, 0.35, 0.58, 0.8)]),
        "avatars/deckhand.png": lambda: badge(64, GREEN, [(0.25, 0.25, 0.75, 0.4), (0.45, 0.4, 0.55, 0.8)]),
        "avatars/harbour_walker.png": lambda: badge(64, SEA, [(0.42, 0.2, 0.58, 0.8), (0.3, 0.45, 0.7, 0.55)]),
        "images/promo-small.png": lambda: banner(960, 200, "world", ORANGE, (0.3, 0.7)),
        "images/promo-large.png": lambda: banner(960, 600, "world", ORANGE, (0.1, 0.3)),
        "images/promo-web.png": lambda: banner(960, 200, "web", BLUE, (0.3, 0.7)),
        "images/promo-action.png": lambda: banner(960, 200, "action", GREEN, (0.3, 0.7)),
    }
    for name, draw in pictures.items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        draw().png(path)


if __name__ == "__main__":
    make(sys.argv[1])
