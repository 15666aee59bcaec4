#!/usr/bin/python3
"""Writes the demo's simple models as Ogre XML meshes, for OgreXMLConverter.

    make_models.py OUT_DIR      writes OUT_DIR/<path>.mesh.xml for every model

Each model is a few boxes; a box has outward normals and one set of texture
coordinates. A model of several submeshes gets one material slot per
submesh, in order, as the scenes name them.
"""
import os
import sys

# path: [(material, [(size x, y, z, centre x, y, z), ...]), ...]
MODELS = {
    "media/DemoPlane": [("Demo/Ground", [(1, 0.02, 1, 0, -0.01, 0)])],
    "media/DemoBox": [("Demo/Box", [(1, 1, 1, 0, 0, 0)])],
    # The world server stand-in's avatar: legs, body and arms, head; feet at
    # the origin, facing +Z.
    "media/DemoAvatar": [
        ("Demo/AvatarBody", [(0.18, 0.8, 0.2, -0.12, 0.4, 0), (0.18, 0.8, 0.2, 0.12, 0.4, 0),
                             (0.5, 0.7, 0.28, 0, 1.15, 0), (0.12, 0.65, 0.14, -0.33, 1.15, 0),
                             (0.12, 0.65, 0.14, 0.33, 1.15, 0)]),
        ("Demo/AvatarHead", [(0.3, 0.3, 0.3, 0, 1.68, 0)]),
    ],
    # The editors' transform gizmo: an arrow (shaft and head) along each axis
    # from the origin, one unit long, one submesh (and material) per axis.
    "media/OrvaniteGizmoPosition": [
        ("OrvaniteXAxis", [(0.8, 0.04, 0.04, 0.4, 0, 0), (0.2, 0.12, 0.12, 0.9, 0, 0)]),
        ("OrvaniteYAxis", [(0.04, 0.8, 0.04, 0, 0.4, 0), (0.12, 0.2, 0.12, 0, 0.9, 0)]),
        ("OrvaniteZAxis", [(0.04, 0.04, 0.8, 0, 0, 0.4), (0.12, 0.12, 0.2, 0, 0, 0.9)]),
    ],
    # One stone of the Harbour's quay (data/demo/make_quay.py paves the quay
    # with them): the library cube's size, its top at the origin.
    "demo/harbour/models/quay-stone": [("Demo/Stone", [(1, 1, 1, 0, -0.5, 0)])],
    "demo/harbour/models/sailboat": [
        ("Demo/Hull", [(4, 1, 1.5, 0, 0.5, 0), (1.2, 0.6, 1.2, 1.8, 1.1, 0)]),
        ("Demo/Sail", [(0.08, 4, 2, 0, 3, 0.3), (0.15, 5, 0.15, 0, 2.5, -0.8)]),
    ],
    "demo/harbour/models/rowboat": [("Demo/Wood", [(2, 0.5, 1, 0, 0.25, 0)])],
    "demo/gallery/hall": [("Demo/Hall", [(30, 0.2, 20, 0, -0.1, 0), (30, 6, 0.3, 0, 3, -10), (0.3, 6, 20, -15, 3, 0)])],
    "demo/gallery/sculptures/horse": [("Demo/Bronze", [
        (2, 0.8, 0.6, 0, 1.4, 0), (0.2, 1, 0.2, 0.8, 0.5, 0.2), (0.2, 1, 0.2, 0.8, 0.5, -0.2),
        (0.2, 1, 0.2, -0.8, 0.5, 0.2), (0.2, 1, 0.2, -0.8, 0.5, -0.2), (0.5, 0.9, 0.35, 1.1, 2.0, 0)])],
    "demo/gallery/sculptures/head": [("Demo/Bronze", [(0.6, 0.8, 0.6, 0, 0.4, 0), (0.3, 0.3, 0.3, 0, 0.95, 0.1)])],
    # The import demo's meshes (data/demo/import/garden.txml): a crate, and a
    # bench of a seat and two legs (seat and legs their own material slots).
    "demo/import/models/crate": [("Import/Crate", [(1, 1, 1, 0, 0.5, 0)])],
    "demo/import/models/bench": [("Import/Crate", [(2, 0.12, 0.6, 0, 0.5, 0)]),
                                 ("Demo/Box", [(0.12, 0.45, 0.5, -0.8, 0.22, 0), (0.12, 0.45, 0.5, 0.8, 0.22, 0)])],
    # The demo asset library's meshes (data/webservice/static/asset-library/).
    "library/block": [("AssetLibrary/planks", [(1, 1, 1, 0, 0.5, 0)])],
    "library/pillar": [("AssetLibrary/bricks", [(0.4, 2.6, 0.4, 0, 1.5, 0)]),
                       ("AssetLibrary/planks", [(0.8, 0.2, 0.8, 0, 0.1, 0)])],
    "library/arch": [("AssetLibrary/bricks", [(0.4, 2.5, 0.4, -1, 1.25, 0), (0.4, 2.5, 0.4, 1, 1.25, 0),
                                              (2.6, 0.4, 0.5, 0, 2.7, 0)])],
    # Presentation mode's demo environment (data/webservice/static/scenes/
    # presentations/lecturehall.txml): a screen facing +X (a slide fills that
    # face, upright), the round floor's slab and the pillar at the centre.
    "presentations/lecturehall/screen": [("Screen", [(0.2, 3, 4, 0, 0, 0)])],
    "presentations/lecturehall/floor": [("Floor", [(44, 0.2, 44, 0, -0.1, 0)])],
    "presentations/lecturehall/pillar": [("Pillar", [(3, 7, 3, 0, 3.5, 0)])],
}

# The stand-in web service's "darizi" avatars (data/webservice/static/avatars/,
# named by their ".avatar" appearance files): skinned on the skeleton
# SKELETON below. path: [(material slot, [(bone, box), ...]), ...]; feet at
# the origin, facing +Z. Slot 0 is the clothes, slot 1 the skin.
AVATAR_BODY = [(1, (0.18, 0.8, 0.2, -0.12, 0.4, 0)), (2, (0.18, 0.8, 0.2, 0.12, 0.4, 0)),
               (0, (0.5, 0.7, 0.28, 0, 1.15, 0)), (3, (0.12, 0.65, 0.14, -0.33, 1.15, 0)),
               (4, (0.12, 0.65, 0.14, 0.33, 1.15, 0))]
AVATARS = {
    "avatars/harbour_captain": [("Avatar/Coat", AVATAR_BODY + [(0, (0.34, 0.08, 0.34, 0, 1.86, 0))]),
                                ("Avatar/Skin", [(0, (0.3, 0.3, 0.3, 0, 1.68, 0))])],
    "avatars/deckhand": [("Avatar/Coat", AVATAR_BODY),
                         ("Avatar/Skin", [(0, (0.28, 0.3, 0.28, 0, 1.66, 0))])],
    "avatars/sailor": [("Avatar/Coat", AVATAR_BODY + [(0, (0.3, 0.06, 0.3, 0, 1.84, 0))]),
                       ("Avatar/Skin", [(0, (0.28, 0.3, 0.28, 0, 1.66, 0))])],
}
# Bones: name, parent, position relative to the parent. The legs hang from
# the hips, the arms from the shoulders.
SKELETON_PATH = "avatars/harbour.skeleton"
BONES = [("Root", None, (0, 0.8, 0)), ("LegL", "Root", (-0.12, 0, 0)), ("LegR", "Root", (0.12, 0, 0)),
         ("ArmL", "Root", (-0.33, 0.65, 0)), ("ArmR", "Root", (0.33, 0.65, 0))]
# Clips: name, length, {bone: [(time, translate y, rotation about x), ...]}.
CLIPS = [("Stand", 2.0, {"Root": [(0, 0, 0), (1, 0.015, 0), (2, 0, 0)],
                         "ArmL": [(0, 0, 0), (1, 0, 0.05), (2, 0, 0)],
                         "ArmR": [(0, 0, 0), (1, 0, -0.05), (2, 0, 0)]}),
         ("Walk", 1.0, {"LegL": [(0, 0, 0.5), (0.5, 0, -0.5), (1, 0, 0.5)],
                        "LegR": [(0, 0, -0.5), (0.5, 0, 0.5), (1, 0, -0.5)],
                        "ArmL": [(0, 0, -0.4), (0.5, 0, 0.4), (1, 0, -0.4)],
                        "ArmR": [(0, 0, 0.4), (0.5, 0, -0.4), (1, 0, 0.4)],
                        "Root": [(0, 0, 0), (0.25, 0.03, 0), (0.5, 0, 0), (0.75, 0.03, 0), (1, 0, 0)]})]

FACES = [((1, 0, 0), (0, 0, -1), (0, 1, 0)), ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
         ((0, 1, 0), (1, 0, 0), (0, 0, -1)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
         ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (-1, 0, 0), (0, 1, 0))]


def box(sx, sy, sz, cx, cy, cz, base):
    verts, tris = [], []
    half = (sx / 2, sy / 2, sz / 2)
    centre = (cx, cy, cz)
    for n, u, v in FACES:
        first = base + len(verts)
        for a, b in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            p = [centre[i] + (n[i] + a * u[i] + b * v[i]) * half[i] for i in range(3)]
            verts.append((p, n, ((a + 1) / 2, 1 - (b + 1) / 2)))
        tris += [(first, first + 1, first + 2), (first, first + 2, first + 3)]
    return verts, tris


def submesh(material, boxes):
    verts, tris = [], []
    for b in boxes:
        v, t = box(*b, len(verts))
        verts += v
        tris += t
    out = ['  <submesh material="%s" usesharedvertices="false" use32bitindexes="false"'
           ' operationtype="triangle_list">' % material, '   <faces count="%d">' % len(tris)]
    out += ['    <face v1="%d" v2="%d" v3="%d"/>' % t for t in tris]
    out += ['   </faces>', '   <geometry vertexcount="%d">' % len(verts),
            '    <vertexbuffer positions="true" normals="true" texture_coords="1" texture_coord_dimensions_0="2">']
    for p, n, uv in verts:
        out.append('     <vertex><position x="%g" y="%g" z="%g"/><normal x="%g" y="%g" z="%g"/>'
                   '<texcoord u="%g" v="%g"/></vertex>' % (*p, *n, *uv))
    out += ['    </vertexbuffer>', '   </geometry>', '  </submesh>']
    return out


def skinned_submesh(material, boned_boxes):
    """A submesh of boxes, each vertex wholly on its box's bone."""
    bones = []
    for bone, b in boned_boxes:
        bones += [bone] * 24
    lines = submesh(material, [b for _, b in boned_boxes])
    lines.insert(-1, '   <boneassignments>')
    lines[-1:-1] = ['    <vertexboneassignment vertexindex="%d" boneindex="%d" weight="1"/>' % (i, bone)
                    for i, bone in enumerate(bones)]
    lines.insert(-1, '   </boneassignments>')
    return lines


def skeleton():
    out = ['<skeleton>', ' <bones>']
    for i, (name, _, p) in enumerate(BONES):
        out.append('  <bone id="%d" name="%s"><position x="%g" y="%g" z="%g"/>'
                   '<rotation angle="0"><axis x="1" y="0" z="0"/></rotation></bone>' % (i, name, *p))
    out += [' </bones>', ' <bonehierarchy>']
    out += ['  <boneparent bone="%s" parent="%s"/>' % (name, parent) for name, parent, _ in BONES if parent]
    out += [' </bonehierarchy>', ' <animations>']
    for name, length, tracks in CLIPS:
        out += ['  <animation name="%s" length="%g">' % (name, length), '   <tracks>']
        for bone, keys in tracks.items():
            out += ['    <track bone="%s">' % bone, '     <keyframes>']
            for t, y, angle in keys:
                out.append('      <keyframe time="%g"><translate x="0" y="%g" z="0"/><rotate angle="%g">'
                           '<axis x="1" y="0" z="0"/></rotate></keyframe>' % (t, y, angle))
            out += ['     </keyframes>', '    </track>']
        out += ['   </tracks>', '  </animation>']
    out += [' </animations>', '</skeleton>']
    return out


def write(out_dir, name, lines):
    target = os.path.join(out_dir, name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    text = "\n".join(lines) + "\n"
    # Unchanged files keep their time, so the converter runs only when needed.
    if not os.path.exists(target) or open(target).read() != text:
        with open(target, "w") as f:
            f.write(text)


def main():
    out_dir = sys.argv[1]
    models = [(path, parts, submesh) for path, parts in MODELS.items()]
    models += [(path, parts, skinned_submesh) for path, parts in AVATARS.items()]
    for path, submeshes, make in models:
        lines = ['<mesh>', ' <submeshes>']
        for material, boxes in submeshes:
            lines += make(material, boxes)
        lines += [' </submeshes>', '</mesh>']
        write(out_dir, path + ".mesh.xml", lines)
        print(path)
    # Printed with its suffix: the build converts it as a skeleton.
    write(out_dir, SKELETON_PATH + ".xml", skeleton())
    print(SKELETON_PATH)


if __name__ == "__main__":
    main()
