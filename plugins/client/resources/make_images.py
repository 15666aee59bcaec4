#!/usr/bin/env python3
"""Draws the client shell's interface pictures and writes them, with the Qt
resource file that lists them, into the folder given on the command line.

Plain Python without third-party modules: every picture is a set of shapes
given as distance functions, rendered with 4x4 supersampling and written as
PNG (zlib) or, for the loader animation, as an animated GIF (LZW)."""
import math
import os
import struct
import sys
import zlib

BLUE = (8, 149, 195)
ORANGE = (243, 154, 41)
DARK = (31, 31, 31)
LIGHT = (221, 221, 221)
GREY = (110, 110, 110)
WHITE = (255, 255, 255)
RED = (214, 64, 58)
GREEN = (60, 160, 80)


# Shapes: functions (x, y) -> signed distance (negative inside).
def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, w, gap_from=None, gap_to=None):
    def f(x, y):
        d = abs(math.hypot(x - cx, y - cy) - r) - w / 2
        if gap_from is not None:
            a = math.degrees(math.atan2(-(y - cy), x - cx)) % 360
            if gap_from <= a <= gap_to or (gap_from > gap_to and (a >= gap_from or a <= gap_to)):
                return max(d, 0.8)
        return d
    return f


def segment(x1, y1, x2, y2, w):
    def f(x, y):
        dx, dy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - (x1 + t * dx), y - (y1 + t * dy)) - w / 2
    return f


def rrect(x0, y0, x1, y1, r):
    def f(x, y):
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
    return f


def outline(shape, w):
    return lambda x, y: abs(shape(x, y)) - w / 2


class Image:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0.0, 0.0, 0.0, 0.0)] * w for _ in range(h)]

    def draw(self, shape, colour, alpha=1.0):
        s = 4
        for j in range(self.h):
            row = self.px[j]
            for i in range(self.w):
                cover = 0
                for sy in range(s):
                    for sx in range(s):
                        if shape(i + (sx + 0.5) / s, j + (sy + 0.5) / s) <= 0:
                            cover += 1
                if cover == 0:
                    continue
                a = alpha * cover / (s * s)
                r, g, b, da = row[i]
                na = a + da * (1 - a)
                mix = lambda c, d: (c * a + d * da * (1 - a)) / na if na > 0 else 0
                row[i] = (mix(colour[0], r), mix(colour[1], g), mix(colour[2], b), na)

    def gradient(self, shape, top, bottom):
        for j in range(self.h):
            t = j / max(1, self.h - 1)
            c = tuple(top[k] + (bottom[k] - top[k]) * t for k in range(3))
            row_shape = lambda x, y, j=j: shape(x, y) if j <= y < j + 1 else 1
            self.draw(row_shape, c)

    def png(self, path):
        raw = b""
        for row in self.px:
            raw += b"\x00" + b"".join(struct.pack("BBBB", *(int(round(max(0, min(255, v)))) for v in
                                                              (p[0], p[1], p[2], p[3] * 255))) for p in row)

        def chunk(kind, data):
            c = kind + data
            return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
        data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(data)


def lzw(indices, min_code_size):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bits, nbits = bytearray(), 0, 0

    def emit(code, size):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    table = {(i,): i for i in range(clear)}
    size, nxt = min_code_size + 1, end + 1
    emit(clear, size)
    w = ()
    for k in indices:
        wk = w + (k,)
        if wk in table:
            w = wk
            continue
        emit(table[w], size)
        if nxt < 4096:
            table[wk] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table = {(i,): i for i in range(clear)}
            size, nxt = min_code_size + 1, end + 1
        w = (k,)
    if w:
        emit(table[w], size)
    emit(end, size)
    if nbits:
        out.append(bits & 0xFF)
    blocks = bytearray()
    for i in range(0, len(out), 255):
        part = out[i:i + 255]
        blocks += bytes([len(part)]) + part
    return bytes(blocks) + b"\x00"


def gif(frames, path, colour, background, delay_cs):
    w, h = frames[0].w, frames[0].h
    palette = [background]
    for i in range(1, 256):
        a = (i - 1) / 254
        palette.append(tuple(int(round(background[k] + (colour[k] - background[k]) * a)) for k in range(3)))
    data = b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF7, 0, 0)
    data += b"".join(struct.pack("BBB", *c) for c in palette)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for fr in frames:
        idx = []
        for row in fr.px:
            for p in row:
                idx.append(0 if p[3] < 0.04 else 1 + int(round(p[3] * 254)))
        data += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x09, delay_cs, 0, 0)
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x08" + lzw(idx, 8)
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(data)


def make_lobby_header(new):
    """The offline screen's, the user header's and the direct login's pictures
    (the exit button's is the menu's exit icon)."""
    # Offline screen: the retry button, the feature buttons and the
    # moon surface along the bottom edge.
    img = new("icon-refresh.png", 16, 16)
    img.draw(ring(8, 8, 5, 2, 60, 110), BLUE)
    img.draw(lambda x, y: max(segment(10.5, 1.5, 13.5, 4.5, 2.2)(x, y), -1), BLUE)
    img.draw(segment(13.5, 4.5, 10, 5.5, 2.2), BLUE)
    img = new("icon-marlune.png", 64, 64)
    img.draw(rrect(6, 10, 58, 44, 3), LIGHT)
    img.draw(outline(rrect(6, 10, 58, 44, 3), 2.5), GREY)
    img.draw(segment(32, 44, 32, 56, 3), GREY)
    img.draw(segment(22, 57, 42, 57, 3), GREY)
    for k, h in enumerate((10, 16, 22)):
        img.draw(rrect(16 + k * 12, 38 - h, 24 + k * 12, 38, 1.5), (BLUE, ORANGE, BLUE)[k])
    img = new("moonsurface.png", 256, 96)
    img.draw(lambda x, y: (70 + 6 * math.sin(x / 23.0) + 4 * math.sin(x / 7.3 + 1)) - y, (200, 200, 205))
    for cx, cy, r in ((40, 82, 9), (120, 88, 6), (190, 80, 11), (235, 90, 4)):
        img.draw(circle(cx, cy, r), (180, 180, 188))
    # User header: the anonymous profile picture.
    img = new("profile-anon.png", 50, 50)
    img.draw(rrect(0, 0, 50, 50, 3), LIGHT)
    img.draw(circle(25, 19, 9), GREY)
    img.draw(lambda x, y: max(circle(25, 48, 18)(x, y), y - 50), GREY)
    # Direct login: a plug.
    img = new("icon-connect.png", 32, 32)
    img.draw(rrect(9, 8, 23, 18, 2), GREY)
    img.draw(segment(13, 3, 13, 8, 2.4), GREY)
    img.draw(segment(19, 3, 19, 8, 2.4), GREY)
    img.draw(segment(16, 18, 16, 29, 3), BLUE)


def make_presentations(new):
    """Presentation mode: the start view's logo and the controls bar's exit
    icon."""
    img = new("logo-marlune.png", 240, 120)
    img.draw(rrect(40, 22, 128, 82, 4), LIGHT)
    img.draw(outline(rrect(40, 22, 128, 82, 4), 3), GREY)
    img.draw(segment(84, 82, 84, 98, 3.5), GREY)
    img.draw(segment(66, 99, 102, 99, 3.5), GREY)
    for k, h in enumerate((14, 24, 34)):
        img.draw(rrect(56 + k * 20, 72 - h, 68 + k * 20, 72, 2), (BLUE, ORANGE, BLUE)[k])
    # The name as bars, so that the picture needs no font.
    for k, (h, c) in enumerate(((26, DARK), (18, DARK), (22, BLUE), (18, DARK), (26, DARK))):
        x0 = 142 + k * 17
        img.draw(rrect(x0, 72 - h, x0 + 11, 72, 2.5), c)
    img = new("icon-exit-grey.png", 24, 24)
    img.draw(outline(rrect(4, 3, 15, 21, 1.5), 2), GREY)
    img.draw(segment(10, 12, 21, 12, 2.2), GREY)
    img.draw(lambda x, y: min(segment(17, 8, 21, 12, 2.2)(x, y), segment(17, 16, 21, 12, 2.2)(x, y)), GREY)


def make(out):
    imgs = {}

    def new(name, w, h):
        img = Image(w, h)
        imgs[name] = img
        return img

    # Button icons of the splash dialogs.
    new("icon-check.png", 16, 16).draw(lambda x, y: min(segment(3, 8.5, 6.5, 12, 2.4)(x, y),
                                                        segment(6.5, 12, 13, 4, 2.4)(x, y)), GREEN)
    cross = lambda x, y: min(segment(4, 4, 12, 12, 2.4)(x, y), segment(12, 4, 4, 12, 2.4)(x, y))
    new("icon-cross.png", 16, 16).draw(cross, RED)

    # Check boxes of the notification bars, dark and white variants.
    for suffix, colour in (("", GREY), ("-white", WHITE)):
        img = new("icon-unchecked%s.png" % suffix, 16, 16)
        img.draw(outline(rrect(2, 2, 14, 14, 2.5), 1.4), colour)
        img = new("icon-checked%s.png" % suffix, 16, 16)
        img.draw(outline(rrect(2, 2, 14, 14, 2.5), 1.4), colour)
        img.draw(lambda x, y: min(segment(4.5, 8.5, 7, 11, 2)(x, y), segment(7, 11, 11.8, 5, 2)(x, y)),
                 BLUE if suffix == "" else WHITE)

    # Close button of the notification bars.
    xs = lambda x, y: min(segment(7, 7, 17, 17, 2.6)(x, y), segment(17, 7, 7, 17, 2.6)(x, y))
    new("icon-x-24x24.png", 24, 24).draw(xs, DARK)
    new("icon-x-hover-24x24.png", 24, 24).draw(xs, GREY)

    # Check boxes of build mode's component forms: a grey cross when off, an
    # orange ball with a white tick when on (32 x 32, shown at 20 x 20).
    big_x = lambda x, y: min(segment(9, 9, 23, 23, 3.4)(x, y), segment(23, 9, 9, 23, 3.4)(x, y))
    img = new("icon-x-32x32.png", 32, 32)
    img.draw(outline(circle(16, 16, 13), 2.2), GREY)
    img.draw(big_x, GREY)
    img = new("icon-checked-ball-32x32.png", 32, 32)
    img.draw(circle(16, 16, 14), ORANGE)
    img.draw(lambda x, y: min(segment(9, 16.5, 14, 21.5, 3.2)(x, y), segment(14, 21.5, 23.5, 10.5, 3.2)(x, y)), WHITE)

    # Disconnect button of the taskbar: a power symbol.
    for name, colour in (("disconnect.png", GREY), ("disconnect-hover.png", RED)):
        img = new(name, 24, 24)
        img.draw(ring(12, 13, 7, 2.4, 55, 125), colour)
        img.draw(segment(12, 4, 12, 11, 2.4), colour)

    # Default icon of taskbar actions: four tiles.
    img = new("icon-application.png", 32, 32)
    for (x0, y0, c) in ((5, 5, BLUE), (17, 5, ORANGE), (5, 17, ORANGE), (17, 17, BLUE)):
        img.draw(rrect(x0, y0, x0 + 10, y0 + 10, 2.5), c)

    # Menu icons.
    img = new("icon-exit.png", 32, 32)
    img.draw(outline(rrect(6, 5, 20, 27, 2), 2.4), GREY)
    img.draw(segment(13, 16, 27, 16, 2.6), RED)
    img.draw(lambda x, y: min(segment(22, 11, 27, 16, 2.6)(x, y), segment(22, 21, 27, 16, 2.6)(x, y)), RED)
    imgs["icon-exit-32x32.png"] = img

    # Clear Asset Cache: a bin.
    img = new("icon-recycle.png", 32, 32)
    img.draw(outline(rrect(9, 9, 23, 28, 2), 2.2), GREY)
    img.draw(segment(6, 7, 26, 7, 2.4), GREY)
    img.draw(segment(14, 13, 14, 24, 1.8), GREEN)
    img.draw(segment(18, 13, 18, 24, 1.8), GREEN)

    # Check Updates: a circular arrow.
    img = new("icon-update.png", 32, 32)
    img.draw(ring(16, 16, 9, 2.6, 60, 120), BLUE)
    img.draw(lambda x, y: min(segment(17.5, 5.5, 23.5, 3.5, 2.6)(x, y), segment(17.5, 5.5, 22.5, 10.5, 2.6)(x, y)),
             BLUE)

    # Layers panel: stacked sheets.
    for name, w, h in (("icon-layers-big.png", 28, 22), ("icon-layers-small.png", 16, 16)):
        img = new(name, w, h)
        for k, c in enumerate((GREY, BLUE, ORANGE)):
            y0 = h * (0.15 + 0.22 * k)
            img.draw(rrect(w * 0.12, y0, w * 0.88, y0 + h * 0.3, 1.5), c)

    img = new("icon-copy-32x32.png", 32, 32)
    img.draw(rrect(11, 10, 27, 28, 2), WHITE)
    img.draw(outline(rrect(11, 10, 27, 28, 2), 2), GREY)
    img.draw(outline(rrect(5, 4, 21, 22, 2), 2), GREY)
    for k in range(3):
        img.draw(segment(14, 15 + 4 * k, 24, 15 + 4 * k, 1.4), BLUE)

    img = new("icon-questionmark.png", 32, 32)
    img.draw(circle(16, 16, 13), BLUE)
    img.draw(ring(16, 12.5, 4.5, 2.8, 200, 330), WHITE)
    img.draw(segment(16, 17, 16, 19.5, 2.8), WHITE)
    img.draw(circle(16, 23.8, 1.7), WHITE)

    # Support request: an envelope (menu entry, window icons); the watchdog's
    # notices: a gauge with its needle down at the low end.
    img = new("icon-envelope-32x32.png", 32, 32)
    img.draw(rrect(4, 8, 28, 25, 2), WHITE)
    img.draw(outline(rrect(4, 8, 28, 25, 2), 2), GREY)
    img.draw(lambda x, y: min(segment(5, 9.5, 16, 18, 1.8)(x, y), segment(16, 18, 27, 9.5, 1.8)(x, y)), ORANGE)
    img = new("icon-cauge-low-32x32.png", 32, 32)
    img.draw(ring(16, 18, 11, 3, 200, 340), GREY)
    img.draw(segment(16, 18, 7, 20, 2.4), RED)
    img.draw(circle(16, 18, 2.6), DARK)

    # Settings page: its restart notice (a gear) and the arrow of its choices.
    img = new("icon-settings2.png", 32, 32)
    for k in range(8):
        a = 2 * math.pi * k / 8
        img.draw(segment(16 + 8 * math.cos(a), 16 + 8 * math.sin(a), 16 + 12 * math.cos(a), 16 + 12 * math.sin(a), 4),
                 GREY)
    img.draw(ring(16, 16, 7.5, 4), GREY)
    new("icon-combobox-down-arrow.png", 12, 8).draw(
        lambda x, y: min(segment(2, 2, 6, 6, 1.8)(x, y), segment(6, 6, 10, 2, 1.8)(x, y)), GREY)

    make_lobby_header(new)
    make_presentations(new)

    def logo(img, cx, cy, r):
        img.draw(ring(cx, cy, r, r * 0.42), BLUE)
        img.draw(circle(cx + r * 0.95, cy - r * 0.95, r * 0.34), ORANGE)

    logo(new("logo-orvanite.png", 32, 32), 15, 17, 9)

    img = new("logo-about-orvanite.png", 220, 64)
    logo(img, 32, 34, 18)
    # The word mark as bars, so that the picture needs no font.
    for k, (h, c) in enumerate(((28, DARK), (20, DARK), (24, BLUE), (20, DARK), (28, DARK), (16, ORANGE))):
        x0 = 70 + k * 24
        img.draw(rrect(x0, 48 - h, x0 + 14, 48, 3), c)

    # Lobby: the world card's placeholder picture and status icons, the
    # arrows of the action buttons.
    img = new("server-anon.png", 50, 50)
    img.draw(rrect(0, 0, 50, 50, 3), LIGHT)
    img.draw(circle(25, 19, 8), GREY)
    img.draw(lambda x, y: max(circle(25, 46, 16)(x, y), y - 44), GREY)
    img = new("icon-lock-open.png", 16, 16)
    img.draw(rrect(3, 7.5, 13, 14.5, 1.5), ORANGE)
    img.draw(ring(10.5, 5.5, 3, 1.6, 180, 360), ORANGE)
    img = new("icon-maintainance.png", 16, 16)
    img.draw(segment(4, 12, 10, 6, 2.6), GREY)
    img.draw(ring(11, 5, 3, 2, 100, 170), GREY)
    for suffix, colour in (("", GREY), ("-hover", ORANGE)):
        arrow = lambda x, y: min(segment(11, 6, 21, 16, 3)(x, y), segment(21, 16, 11, 26, 3)(x, y))
        new("icon-next%s.png" % suffix, 32, 32).draw(arrow, colour)
        back = lambda x, y: min(segment(21, 6, 11, 16, 3)(x, y), segment(11, 16, 21, 26, 3)(x, y))
        new("icon-previous%s.png" % suffix, 32, 32).draw(back, colour)

    # Lobby screen: the ground strip under the world grid, the logos, the
    # session menu and header button icons (plain and "-hover" variants), the
    # news background and the search box's icons.
    img = new("moonsurface.png", 128, 48)
    img.draw(lambda x, y: y - (30 + 4 * math.sin(x / 128 * 2 * math.pi) + 2 * math.sin(x / 128 * 6 * math.pi)),
             LIGHT)
    for (cx, cy, r) in ((22, 40, 5), (70, 38, 3), (104, 42, 6)):
        img.draw(outline(circle(cx, cy, r), 1.2), GREY, 0.5)
    # The client's mark behind the world grid: a framed "T" (no ring: a
    # ring with a dot on it reads as a loading spinner).
    img = new("logo-travik-light.png", 146, 150)
    img.draw(outline(rrect(28, 14, 118, 104, 16), 9), BLUE, 0.45)
    img.draw(rrect(48, 34, 98, 48, 3), ORANGE, 0.6)
    img.draw(rrect(66, 34, 80, 86, 3), ORANGE, 0.6)
    for k, h in enumerate((22, 16, 20, 16, 22, 12)):
        x0 = 16 + k * 20
        img.draw(rrect(x0, 140 - h, x0 + 12, 140, 3), GREY, 0.45)
    img = new("logo-orvanite-light.png", 125, 125)
    img.draw(ring(58, 66, 34, 14), BLUE, 0.35)
    img.draw(circle(90, 34, 11), ORANGE, 0.45)
    img = new("icon-disconnect.png", 32, 32)
    img.draw(ring(16, 17, 9, 2.6, 55, 125), RED)
    img.draw(segment(16, 5, 16, 14, 2.6), RED)
    img = new("icon-connect.png", 32, 32)
    img.draw(segment(5, 16, 22, 16, 2.6), GREEN)
    img.draw(lambda x, y: min(segment(17, 10, 23, 16, 2.6)(x, y), segment(17, 22, 23, 16, 2.6)(x, y)), GREEN)
    img.draw(outline(rrect(19, 5, 28, 27, 2), 2.2), GREY)
    img = new("icon-exit-darkgrey-32x32.png", 32, 32)
    img.draw(outline(rrect(6, 5, 20, 27, 2), 2.4), DARK)
    img.draw(segment(13, 16, 27, 16, 2.6), DARK)
    img.draw(lambda x, y: min(segment(22, 11, 27, 16, 2.6)(x, y), segment(22, 21, 27, 16, 2.6)(x, y)), DARK)
    header_icons = {
        "icon-logout": lambda img, c: (img.draw(outline(rrect(2, 2, 9, 14, 1.5), 1.4), c),
                                       img.draw(segment(6, 8, 14, 8, 1.6), c)),
        "icon-settings": lambda img, c: (img.draw(ring(8, 8, 4, 2.2), c),
                                         [img.draw(segment(8 + 4.5 * math.cos(a), 8 + 4.5 * math.sin(a),
                                                           8 + 6.8 * math.cos(a), 8 + 6.8 * math.sin(a), 2.2), c)
                                          for a in (k * math.pi / 4 for k in range(8))]),
        "icon-profile": lambda img, c: (img.draw(circle(8, 5.5, 3), c),
                                        img.draw(lambda x, y: max(circle(8, 16, 6.5)(x, y), y - 14.5), c)),
        "icon-avatar": lambda img, c: (img.draw(circle(8, 3.5, 2.3), c), img.draw(segment(8, 6, 8, 10.5, 2.2), c),
                                       img.draw(segment(3.5, 7.5, 12.5, 7.5, 1.8), c),
                                       img.draw(segment(8, 10.5, 5, 15, 1.8), c),
                                       img.draw(segment(8, 10.5, 11, 15, 1.8), c)),
        "icon-refresh": lambda img, c: (img.draw(ring(8, 8, 5, 2, 60, 110), c),
                                        img.draw(segment(10.5, 1.8, 11, 4.8, 1.6), c),
                                        img.draw(segment(11, 4.8, 8, 5.6, 1.6), c)),
        "icon-image": lambda img, c: (img.draw(outline(rrect(1.5, 3, 14.5, 13, 1.5), 1.4), c),
                                      img.draw(lambda x, y: max(-(y - 12) - 0, segment(3, 12, 7, 7, 1.6)(x, y)), c),
                                      img.draw(segment(7, 7, 13, 12, 1.6), c), img.draw(circle(11, 6, 1.4), c)),
    }
    for base, paint in header_icons.items():
        paint(new("%s.png" % base, 16, 16), ORANGE)
        paint(new("%s-hover.png" % base, 16, 16), GREY)
    img = new("background-mail.png", 48, 36)
    img.draw(outline(rrect(2, 2, 46, 34, 2), 1.6), LIGHT)
    img.draw(lambda x, y: min(segment(3, 4, 24, 20, 1.6)(x, y), segment(24, 20, 45, 4, 1.6)(x, y)), LIGHT)
    img = new("icon-search.png", 32, 32)
    img.draw(ring(13, 13, 7, 2.6), GREY)
    img.draw(segment(18, 18, 26, 26, 3.2), GREY)
    new("icon-down-arrow-small.png", 10, 6).draw(
        lambda x, y: min(segment(1.5, 1.5, 5, 4.5, 1.5)(x, y), segment(5, 4.5, 8.5, 1.5, 1.5)(x, y)), GREY)

    # The storage's file-type icons (16x16): folder and file in white, then
    # one per kind of file.
    # White inside a grey line, so that they show on light and dark lists.
    img = new("icon-folder-white.png", 16, 16)
    img.draw(rrect(1.5, 4, 14.5, 13.5, 1.5), WHITE)
    img.draw(outline(rrect(1.5, 4, 14.5, 13.5, 1.5), 1.4), GREY)
    img.draw(segment(2, 3.5, 6.5, 3.5, 1.6), GREY)
    img = new("icon-file-white.png", 16, 16)
    img.draw(rrect(3, 1.5, 13, 14.5, 1.5), WHITE)
    img.draw(outline(rrect(3, 1.5, 13, 14.5, 1.5), 1.4), GREY)
    img = new("icon-box.png", 16, 16)
    img.draw(outline(rrect(2.5, 4.5, 11.5, 13.5, 0.5), 1.4), ORANGE)
    img.draw(segment(2.5, 4.5, 5.5, 1.5, 1.4), ORANGE)
    img.draw(segment(11.5, 4.5, 14.5, 1.5, 1.4), ORANGE)
    img.draw(segment(5.5, 1.5, 14.5, 1.5, 1.4), ORANGE)
    img.draw(segment(14.5, 1.5, 14.5, 10.5, 1.4), ORANGE)
    img = new("icon-skeleton.png", 16, 16)
    img.draw(segment(4, 12, 12, 4, 2), LIGHT)
    for cx, cy in ((3, 13), (13, 3)):
        img.draw(circle(cx, cy, 2.2), LIGHT)
    img = new("icon-material.png", 16, 16)
    img.draw(circle(8, 8, 6), BLUE)
    img.draw(circle(6, 6, 2), WHITE, 0.6)
    img = new("icon-world.png", 16, 16)
    img.draw(ring(8, 8, 6, 1.4), BLUE)
    img.draw(segment(2, 8, 14, 8, 1.2), BLUE)
    img.draw(outline(lambda x, y: math.hypot((x - 8) * 2.2, y - 8) - 6, 1.2), BLUE)
    img = new("icon-gear.png", 16, 16)
    img.draw(ring(8, 8, 3.5, 2.2), GREY)
    for a in (k * math.pi / 3 for k in range(6)):
        img.draw(segment(8 + 4.5 * math.cos(a), 8 + 4.5 * math.sin(a), 8 + 6.8 * math.cos(a),
                         8 + 6.8 * math.sin(a), 2.2), GREY)
    img = new("icon-archive.png", 16, 16)
    img.draw(outline(rrect(2.5, 2.5, 13.5, 13.5, 1.5), 1.4), ORANGE)
    for y in (5, 8, 11):
        img.draw(segment(7, y, 9, y, 1.4), ORANGE)
    img = new("icon-json.png", 16, 16)
    img.draw(lambda x, y: min(segment(6, 2.5, 4, 8, 1.4)(x, y), segment(4, 8, 6, 13.5, 1.4)(x, y)), GREEN)
    img.draw(lambda x, y: min(segment(10, 2.5, 12, 8, 1.4)(x, y), segment(12, 8, 10, 13.5, 1.4)(x, y)), GREEN)

    # The storage's own pictures: its emblem (dialogs, splashes), the panel's
    # menu button and pin, and the icons of its menus.
    img = new("icon-update.png", 64, 64)
    img.draw(ring(32, 32, 22, 6, 250, 290), BLUE)
    img.draw(segment(32, 18, 32, 38, 6), ORANGE)
    img.draw(segment(24, 31, 32, 39, 6), ORANGE)
    img.draw(segment(40, 31, 32, 39, 6), ORANGE)
    img = new("icon-menu-34x34.png", 34, 34)
    for y in (10, 17, 24):
        img.draw(segment(7, y, 27, y, 3.2), GREY)
    img = new("icon-minus-32x32.png", 32, 32)
    img.draw(ring(16, 16, 12, 2.6), GREY)
    img.draw(segment(10, 16, 22, 16, 3), GREY)
    # (The material editor's increase entry and ok mark are the plus and the
    # check ball drawn elsewhere in this file.)
    img = new("icon-download-64x64.png", 64, 64)
    img.draw(segment(32, 10, 32, 40, 7), BLUE)
    img.draw(lambda x, y: min(segment(20, 30, 32, 42, 7)(x, y), segment(44, 30, 32, 42, 7)(x, y)), BLUE)
    img.draw(segment(12, 52, 52, 52, 6), GREY)
    img = new("icon-visual-editor-32x32.png", 32, 32)
    img.draw(outline(rrect(4, 6, 28, 26, 2), 2.2), BLUE)
    img.draw(circle(12, 13, 3), ORANGE)
    img.draw(lambda x, y: min(segment(7, 24, 15, 17, 2.2)(x, y), segment(15, 17, 25, 24, 2.2)(x, y)), BLUE)
    img = new("icon-text-editor-32x32.png", 32, 32)
    img.draw(outline(rrect(7, 3, 25, 29, 2), 2.2), GREY)
    for y in (10, 15, 20):
        img.draw(segment(11, y, 21, y, 2), BLUE)
    img = new("icon-clone-32x32.png", 32, 32)
    img.draw(outline(rrect(4, 4, 20, 20, 2), 2.2), GREY)
    img.draw(outline(rrect(12, 12, 28, 28, 2), 2.2), BLUE)
    img = new("icon-create-32x32.png", 32, 32)
    img.draw(circle(16, 16, 12), GREEN)
    img.draw(lambda x, y: min(segment(16, 9, 16, 23, 3)(x, y), segment(9, 16, 23, 16, 3)(x, y)), WHITE)
    for name, closed in (("icon-pin-open.png", False), ("icon-pin-closed.png", True)):
        img = new(name, 16, 16)
        colour = BLUE if closed else GREY
        img.draw(circle(8, 5, 3.5) if closed else ring(8, 5, 3, 1.6), colour)
        img.draw(segment(8, 8.5, 8, 15, 1.8), colour)
    # The asset library's card picture for assets without a preview: a
    # framed landscape on light grey (cards scale it to their size).
    img = new("asset-library-no-preview.png", 128, 128)
    img.draw(rrect(0, 0, 128, 128, 0.5), (214, 214, 214))
    img.draw(outline(rrect(30, 34, 98, 86, 4), 3), GREY)
    img.draw(circle(80, 50, 6), GREY)
    img.draw(lambda x, y: min(segment(36, 80, 56, 56, 4)(x, y), segment(56, 56, 70, 72, 4)(x, y),
                              segment(70, 72, 78, 64, 4)(x, y), segment(78, 64, 92, 80, 4)(x, y)), GREY)

    # The particle editor: the close buttons of its tabs and the colour
    # menu's "Increase Intensity" (beside the storage's minus).
    tab_cross = lambda x, y: min(segment(4, 4, 10, 10, 1.6)(x, y), segment(10, 4, 4, 10, 1.6)(x, y))
    new("tab-close.png", 14, 14).draw(tab_cross, GREY)
    img = new("tab-close-hover.png", 14, 14)
    img.draw(circle(7, 7, 6.5), RED)
    img.draw(tab_cross, WHITE)
    # (The particle editor's material state uses the check ball drawn above.)
    img = new("icon-plus-32x32.png", 32, 32)
    img.draw(ring(16, 16, 12, 2.6), GREY)
    img.draw(lambda x, y: min(segment(10, 16, 22, 16, 3)(x, y), segment(16, 10, 16, 22, 3)(x, y)), GREY)
    # The head-mounted display's notices: a camera.
    img = new("icon-camera.png", 32, 32)
    img.draw(rrect(4, 10, 28, 26, 3), GREY)
    img.draw(rrect(10, 7, 17, 11, 1.5), GREY)
    img.draw(circle(16, 18, 5.5), WHITE)
    img.draw(circle(16, 18, 3.5), BLUE)
    img.draw(circle(24, 13.5, 1.3), ORANGE)
    # The scene import dialog: its maximise and minimise button, and the sky
    # of its environment notice.
    img = new("icon-maximize.png", 16, 16)
    img.draw(outline(rrect(2.5, 2.5, 13.5, 13.5, 1), 1.4), GREY)
    img.draw(segment(3, 4, 13, 4, 2), GREY)
    img = new("icon-minimize.png", 16, 16)
    img.draw(outline(rrect(4.5, 6.5, 11.5, 12.5, 1), 1.4), GREY)
    img.draw(segment(5, 8, 11, 8, 1.6), GREY)
    img = new("icon-sky.png", 64, 64)
    img.draw(circle(44, 20, 9), ORANGE)
    img.draw(lambda x, y: min(circle(22, 40, 11)(x, y), circle(34, 34, 13)(x, y), circle(46, 42, 9)(x, y),
                              rrect(14, 40, 54, 51, 5)(x, y)), BLUE, 0.85)
    # The avatar editor: rotation and animation labels, the controls bar's
    # big white arrows.
    img = new("icon-rotate.png", 24, 24)
    img.draw(ring(12, 12, 8, 2.4, 30, 330), GREY)
    img.draw(lambda x, y: min(segment(18.5, 7, 20.5, 2.5, 2.4)(x, y), segment(18.5, 7, 14, 6, 2.4)(x, y)), GREY)
    img = new("icon-heartbeat.png", 24, 24)
    img.draw(lambda x, y: min(segment(2, 13, 7, 13, 2.2)(x, y), segment(7, 13, 10, 5, 2.2)(x, y),
                              segment(10, 5, 14, 19, 2.2)(x, y), segment(14, 19, 17, 13, 2.2)(x, y),
                              segment(17, 13, 22, 13, 2.2)(x, y)), RED)
    new("icon-big-white-arrow-left.png", 64, 64).draw(
        lambda x, y: min(segment(40, 14, 22, 32, 6)(x, y), segment(22, 32, 40, 50, 6)(x, y)), WHITE)
    new("icon-big-white-arrow-right.png", 64, 64).draw(
        lambda x, y: min(segment(24, 14, 42, 32, 6)(x, y), segment(42, 32, 24, 50, 6)(x, y)), WHITE)

    # Build panel: the pin (open: tilted with its point free; closed: upright,
    # pushed in) and the section icons of its pages.
    for name, closed in (("icon-pin-open-48x48.png", False), ("icon-pin-closed-48x48.png", True)):
        img = new(name, 48, 48)
        if closed:
            img.draw(circle(24, 14, 9), ORANGE)
            img.draw(rrect(18, 20, 30, 28, 2), ORANGE)
            img.draw(segment(24, 28, 24, 42, 3), GREY)
        else:
            img.draw(circle(30, 14, 9), GREY)
            img.draw(segment(26, 20, 18, 28, 8), GREY)
            img.draw(segment(20, 28, 10, 40, 3), GREY)
    img = new("icon-boat.png", 64, 64)
    img.draw(lambda x, y: max(rrect(8, 38, 56, 50, 6)(x, y), y - 44), BLUE)
    img.draw(segment(32, 10, 32, 38, 3), GREY)
    img.draw(lambda x, y: max(x - 30, 34 - y, 30 - x + (y - 12) * 0.7), ORANGE)
    img = new("icon-shapes-48x48.png", 48, 48)
    img.draw(rrect(6, 20, 26, 40, 2), GREY)
    img.draw(circle(32, 18, 10), BLUE)
    img = new("icon-fog.png", 64, 64)
    for k in range(4):
        img.draw(segment(10 + 4 * (k % 2), 16 + 11 * k, 54 - 4 * (k % 2), 16 + 11 * k, 5), GREY, 0.8 - 0.15 * k)
    img = new("icon-sun.png", 64, 64)
    img.draw(circle(32, 32, 12), ORANGE)
    for k in range(8):
        a = 2 * math.pi * k / 8
        img.draw(segment(32 + 17 * math.cos(a), 32 + 17 * math.sin(a), 32 + 26 * math.cos(a),
                         32 + 26 * math.sin(a), 3.5), ORANGE)
    img = new("icon-light.png", 64, 64)
    img.draw(circle(32, 26, 15), ORANGE)
    img.draw(rrect(25, 40, 39, 52, 2), GREY)
    img = new("icon-physics.png", 64, 64)
    img.draw(ring(32, 32, 22, 3), BLUE)
    img.draw(circle(32, 32, 7), ORANGE)
    img.draw(circle(50, 22, 4), GREY)
    img = new("icon-marker-48x48.png", 48, 48)
    img.draw(lambda x, y: min(circle(24, 18, 12)(x, y), max(abs(x - 24) - (42 - y) * 0.45, y - 42, 18 - y)), BLUE)
    img.draw(circle(24, 18, 5), WHITE)

    for name, img in imgs.items():
        img.png(os.path.join(out, name))

    # The host framework's logo for its about dialog; installed beside the
    # programs (data/ui/images), not a resource of the client.
    img = Image(240, 80)
    for k in range(3):
        img.draw(rrect(20 + k * 22, 20 + k * 8, 56 + k * 22, 60 - k * 8, 4), (DARK, BLUE, ORANGE)[k])
    for k, h in enumerate((34, 26, 30, 26, 34, 22)):
        img.draw(rrect(110 + k * 20, 58 - h, 122 + k * 20, 58, 3), GREY)
    img.png(os.path.join(out, "..", "darizi_logo.png"))

    # Build mode: its taskbar entry (a brick wall) and the context panel's
    # undo and redo arrows, installed beside the programs (data/ui/images/icon).
    img = Image(32, 32)
    imgs["icon-build-mode.png"] = img  # listed in the resource file
    for row in range(3):
        shift = 0 if row % 2 == 0 else 5
        for k in range(3):
            x0 = 3 + shift + k * 10 - (5 if row % 2 else 0)
            img.draw(rrect(max(3, x0), 6 + row * 7, min(29, x0 + 9), 11.5 + row * 7, 1), (ORANGE, GREY, ORANGE)[row])
    img.png(os.path.join(out, "icon-build-mode.png"))
    for name, flip in (("undo-icon.png", False), ("redo-icon.png", True)):
        img = Image(24, 24)
        fx = (lambda x: 24 - x) if flip else (lambda x: x)
        arc = ring(12, 13, 6.5, 2.4, 180, 360)
        img.draw((lambda a: (lambda x, y: a(fx(x), y)))(arc), BLUE)
        head = lambda x, y: min(segment(5.5, 13, 2.5, 9.5, 2.4)(x, y), segment(5.5, 13, 9, 10, 2.4)(x, y))
        img.draw((lambda h: (lambda x, y: h(fx(x), y)))(head), BLUE)
        img.png(os.path.join(out, "..", name))

    # The taskbar's loader: eight dots, one bright, turning.
    frames = []
    for f in range(8):
        img = Image(24, 24)
        for k in range(8):
            a = 2 * math.pi * k / 8
            age = (f - k) % 8
            img.draw(circle(12 + 8 * math.cos(a), 12 + 8 * math.sin(a), 2.3), BLUE, max(0.15, 1.0 - age * 0.15))
        frames.append(img)
    gif(frames, os.path.join(out, "loader.gif"), BLUE, (236, 236, 236), 10)

    # The lobby's large loader: twelve bars, one bright, turning.
    frames = []
    for f in range(12):
        img = Image(64, 64)
        for k in range(12):
            a = 2 * math.pi * k / 12
            age = (f - k) % 12
            img.draw(segment(32 + 14 * math.cos(a), 32 + 14 * math.sin(a), 32 + 26 * math.cos(a),
                             32 + 26 * math.sin(a), 4.5), BLUE, max(0.15, 1.0 - age * 0.08))
        frames.append(img)
    gif(frames, os.path.join(out, "loader-big.gif"), BLUE, (236, 236, 236), 8)

    names = sorted(list(imgs) + ["loader.gif", "loader-big.gif"])
    with open(os.path.join(out, "..", "TravikShellImages.qrc"), "w") as f:
        f.write("<RCC>\n  <qresource prefix=\"/images\">\n")
        for n in names:
            f.write("    <file alias=\"%s\">images/%s</file>\n" % (n, n))
        f.write("  </qresource>\n</RCC>\n")


if __name__ == "__main__":
    target = os.path.join(sys.argv[1], "images")
    os.makedirs(target, exist_ok=True)
    make(target)
