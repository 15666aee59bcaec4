#!/usr/bin/env python3
"""Puts the import demo into OUT_DIR/import/ (build/demo-models/import/,
beside the meshes data/models/make_models.py makes for it): the scene file
garden.txml and the material crate.material of this folder, and the
material's texture crate.png (planks in a frame), drawn with the PNG writer
of the client's interface pictures (plugins/client/resources/make_images.py).
Dropping OUT_DIR/import/garden.txml on the storage panel imports it."""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "plugins", "client", "resources"))
from make_images import Image, rrect  # noqa: E402

PLANK = (176, 124, 72)
FRAME = (112, 74, 40)


def main():
    out = os.path.join(sys.argv[1], "import")
    os.makedirs(out, exist_ok=True)
    for name in ("garden.txml", "crate.material"):
        shutil.copyfile(os.path.join(HERE, name), os.path.join(out, name))
    img = Image(64, 64)
    img.draw(rrect(0, 0, 64, 64, 0.5), PLANK)
    for y in (21, 42):
        img.draw(rrect(6, y - 1, 58, y + 1, 0.5), FRAME)
    for x0, y0, x1, y1 in ((0, 0, 64, 6), (0, 58, 64, 64), (0, 0, 6, 64), (58, 0, 64, 64)):
        img.draw(rrect(x0, y0, x1, y1, 0.5), FRAME)
    img.png(os.path.join(out, "crate.png"))


if __name__ == "__main__":
    main()
