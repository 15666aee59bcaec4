#!/usr/bin/env python3
"""Draws the scene components plug-in's pictures (the teleport dialog's
icon) with the shapes and PNG writer of the client's interface pictures
(plugins/client/resources/make_images.py), and writes them with their Qt
resource file into the folder given on the command line."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "client", "resources"))
from make_images import BLUE, ORANGE, Image, circle, ring, segment  # noqa: E402


def teleport_icon():
    """A portal: two rings around a glowing centre, an arrow going in."""
    img = Image(60, 64)
    img.draw(circle(30, 34, 24), BLUE, 0.18)
    img.draw(ring(30, 34, 22, 4), BLUE)
    img.draw(ring(30, 34, 13, 3), BLUE, 0.7)
    img.draw(circle(30, 34, 6), ORANGE)
    img.draw(segment(30, 4, 30, 22, 4.5), ORANGE)
    img.draw(lambda x, y: min(segment(22, 15, 30, 23, 4.5)(x, y), segment(38, 15, 30, 23, 4.5)(x, y)), ORANGE)
    return img


def main(out):
    images = os.path.join(out, "images")
    os.makedirs(images, exist_ok=True)
    teleport_icon().png(os.path.join(images, "icon-teleport.png"))
    with open(os.path.join(out, "OrvaniteComponentsImages.qrc"), "w") as f:
        f.write("<RCC>\n  <qresource prefix=\"/images\">\n")
        f.write("    <file alias=\"icon-teleport.png\">images/icon-teleport.png</file>\n")
        f.write("  </qresource>\n</RCC>\n")


if __name__ == "__main__":
    main(sys.argv[1])
