#!/usr/bin/env python3
"""Writes the Harbour space's scene (harbour/harbour.txml) into the folder
given on the command line, which ./run.sh serves beside data/demo: the quay,
paved with one-metre stones (models/quay-stone.mesh, one entity each, their
tops level with the demo world's ground, 1 m above its sea), and the
harbour's water plane.

The quay is made of stones the size of the demo library's cube so that build
mode's snap placement, which pushes a new block out of the block under the
mouse from that block's centre, puts a new block on the stone the user
points at."""
import os
import sys

# The quay's stones: x from X0 to X1, z from Z0 to Z1 (one stone per square
# metre), in front of the demo world's ground (x -16 to 24, z -16 to 16).
X0, X1 = -16, 24
Z0, Z1 = 16, 26


def entity(lines, eid, name, components):
    lines.append(' <entity id="%d">' % eid)
    lines.append('  <component type="EC_Name" sync="1">')
    lines.append('   <attribute id="name" value="%s"/>' % name)
    lines.append('  </component>')
    lines.extend(components)
    lines.append(' </entity>')


def make(out):
    lines = ['<!DOCTYPE Scene>', '<scene>']
    eid = 1
    for z in range(Z0, Z1):
        for x in range(X0, X1):
            entity(lines, eid, "Quay stone", [
                '  <component type="EC_Placeable" sync="1">',
                '   <attribute id="transform" value="%g,0,%g,0,0,0,1,1,1"/>' % (x + 0.5, z + 0.5),
                '  </component>',
                '  <component type="EC_Mesh" sync="1">',
                '   <attribute id="meshRef" value="models/quay-stone.mesh"/>',
                '   <attribute id="meshMaterial" value="materials/stone.material"/>',
                '  </component>'])
            eid += 1
    entity(lines, eid, "Water", ['  <component type="EC_WaterPlane" sync="1"/>'])
    lines.append('</scene>')
    path = os.path.join(out, "harbour", "harbour.txml")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    make(sys.argv[1])
