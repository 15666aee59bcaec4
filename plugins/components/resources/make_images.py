#!/usr/bin/env python3
"""Draws the media surface's control pictures (play, pause and stop buttons
with their hover and pressed variants, 22 x 22, and the 40 x 110 pause bar)
and writes them, with the Qt resource file that lists them, into the folder
given on the command line. The drawing helpers are the client shell's."""
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location(
    "shell_images", os.path.join(HERE, "..", "..", "client", "resources", "make_images.py"))
shell = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(shell)

NORMAL = (90, 90, 90)
HOVER = (8, 149, 195)
PRESSED = (31, 31, 31)


def triangle(x0, y0, x1, y1, x2, y2):
    """The signed distance to a triangle's edges (negative inside), whichever
    way its corners wind."""
    winding = 1 if (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0) > 0 else -1

    def f(x, y):
        def side(ax, ay, bx, by):
            nx, ny = (by - ay) * winding, (ax - bx) * winding
            n = (nx * nx + ny * ny) ** 0.5
            return ((x - ax) * nx + (y - ay) * ny) / n
        return max(side(x0, y0, x1, y1), side(x1, y1, x2, y2), side(x2, y2, x0, y0))
    return f


def make(out):
    shapes = {
        "start": triangle(7, 5, 7, 17, 17, 11),
        "pause": lambda x, y: min(shell.rrect(6, 5, 10, 17, 1)(x, y), shell.rrect(12, 5, 16, 17, 1)(x, y)),
        "stop": shell.rrect(6, 6, 16, 16, 1.5),
    }
    names = []
    for name, shape in shapes.items():
        for suffix, colour in (("", NORMAL), ("-hover", HOVER), ("-pressed", PRESSED)):
            img = shell.Image(22, 22)
            img.draw(shape, colour)
            file = "%s%s.png" % (name, suffix)
            img.png(os.path.join(out, file))
            names.append(file)

    # The pause bar painted twice over a paused picture: opaque, light with a dark rim.
    bar = shell.Image(40, 110)
    bar.draw(shell.rrect(0, 0, 40, 110, 0.1), (40, 40, 40))
    bar.draw(shell.rrect(3, 3, 37, 107, 3), (235, 235, 235))
    bar.png(os.path.join(out, "pause-single-line.png"))
    names.append("pause-single-line.png")

    with open(os.path.join(out, "..", "MediaSurfaceImages.qrc"), "w") as f:
        f.write("<RCC>\n  <qresource prefix=\"/images\">\n")
        for n in sorted(names):
            f.write("    <file alias=\"%s\">images/%s</file>\n" % (n, n))
        f.write("  </qresource>\n</RCC>\n")


if __name__ == "__main__":
    target = os.path.join(sys.argv[1], "images")
    os.makedirs(target, exist_ok=True)
    make(target)
