#!/usr/bin/python3
"""Writes the demo avatar: figure.dae (a jointed figure of boxes, 13 bones,
rigidly skinned, with its own clip "Stand"), walk.dae and wave.dae (animation
files for the same bones). figure.orvaniteavatar names them. Run it again
after changing this file; the outputs are kept in the repository."""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Bones: name, parent, offset from the parent (metres; the root from the figure's origin).
BONES = [
    ('Hips', None, (0, 1.0, 0)),
    ('Spine', 'Hips', (0, 0.15, 0)),
    ('Chest', 'Spine', (0, 0.3, 0)),
    ('Neck', 'Chest', (0, 0.25, 0)),
    ('Head', 'Neck', (0, 0.1, 0)),
    ('ShoulderL', 'Chest', (0.24, 0.18, 0)),
    ('ElbowL', 'ShoulderL', (0, -0.3, 0)),
    ('ShoulderR', 'Chest', (-0.24, 0.18, 0)),
    ('ElbowR', 'ShoulderR', (0, -0.3, 0)),
    ('HipL', 'Hips', (0.1, 0, 0)),
    ('KneeL', 'HipL', (0, -0.45, 0)),
    ('HipR', 'Hips', (-0.1, 0, 0)),
    ('KneeR', 'HipR', (0, -0.45, 0)),
]
INDEX = {b[0]: i for i, b in enumerate(BONES)}


def world(name):
    x = y = z = 0.0
    while name:
        _, parent, (dx, dy, dz) = BONES[INDEX[name]]
        x, y, z = x + dx, y + dy, z + dz
        name = parent
    return x, y, z


# Boxes: centre, half size, bone, material.
BOXES = [
    ((0, 1.03, 0), (0.17, 0.1, 0.11), 'Hips', 'Trousers'),
    ((0, 1.26, 0), (0.16, 0.12, 0.1), 'Spine', 'Shirt'),
    ((0, 1.53, 0), (0.21, 0.16, 0.12), 'Chest', 'Shirt'),
    ((0, 1.73, 0), (0.05, 0.04, 0.05), 'Neck', 'Skin'),
    ((0, 1.9, 0), (0.1, 0.12, 0.11), 'Head', 'Skin'),
    ((0, 2.02, 0), (0.11, 0.03, 0.12), 'Head', 'Hair'),
    ((0.27, 1.48, 0), (0.055, 0.15, 0.055), 'ShoulderL', 'Shirt'),
    ((0.27, 1.16, 0), (0.045, 0.16, 0.045), 'ElbowL', 'Skin'),
    ((-0.27, 1.48, 0), (0.055, 0.15, 0.055), 'ShoulderR', 'Shirt'),
    ((-0.27, 1.16, 0), (0.045, 0.16, 0.045), 'ElbowR', 'Skin'),
    ((0.1, 0.78, 0), (0.075, 0.22, 0.075), 'HipL', 'Trousers'),
    ((0.1, 0.3, 0), (0.06, 0.25, 0.06), 'KneeL', 'Trousers'),
    ((0.1, 0.04, 0.04), (0.065, 0.04, 0.12), 'KneeL', 'Shoes'),
    ((-0.1, 0.78, 0), (0.075, 0.22, 0.075), 'HipR', 'Trousers'),
    ((-0.1, 0.3, 0), (0.06, 0.25, 0.06), 'KneeR', 'Trousers'),
    ((-0.1, 0.04, 0.04), (0.065, 0.04, 0.12), 'KneeR', 'Shoes'),
]
MATERIALS = {
    'Skin': (0.93, 0.74, 0.6),
    'Hair': (0.3, 0.18, 0.08),
    'Shirt': (0.85, 0.2, 0.15),
    'Trousers': (0.15, 0.25, 0.55),
    'Shoes': (0.12, 0.1, 0.08),
}
FACES = [((1, 0, 0), (0, 1, 0), (0, 0, 1)), ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
         ((0, 1, 0), (0, 0, 1), (1, 0, 0)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
         ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (0, 1, 0), (1, 0, 0))]


def fmt(values):
    return ' '.join(('%.5f' % v).rstrip('0').rstrip('.') if v != int(v) else str(int(v)) for v in values)


def matrix(t, rx=0.0, ry=0.0, rz=0.0):
    """Row-major 4x4: translation t, then rotations about z, y, x (degrees) applied x first."""
    a, b, c = (math.radians(v) for v in (rx, ry, rz))
    ca, sa, cb, sb, cc, sc = math.cos(a), math.sin(a), math.cos(b), math.sin(b), math.cos(c), math.sin(c)
    rxm = [[1, 0, 0], [0, ca, -sa], [0, sa, ca]]
    rym = [[cb, 0, sb], [0, 1, 0], [-sb, 0, cb]]
    rzm = [[cc, -sc, 0], [sc, cc, 0], [0, 0, 1]]
    mul = lambda p, q: [[sum(p[i][k] * q[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    r = mul(rzm, mul(rym, rxm))
    return [r[0][0], r[0][1], r[0][2], t[0], r[1][0], r[1][1], r[1][2], t[1],
            r[2][0], r[2][1], r[2][2], t[2], 0, 0, 0, 1]


def node_tree(name, indent, rest):
    children = [b[0] for b in BONES if b[1] == name]
    pad = '  ' * indent
    out = [pad + '<node id="%s" sid="%s" name="%s" type="JOINT">' % (name, name, name),
           pad + '  <matrix sid="transform">%s</matrix>' % fmt(matrix(rest[name]))]
    for child in children:
        out += node_tree(child, indent + 1, rest)
    out.append(pad + '</node>')
    return out


def visual_scene(with_controller):
    rest = {b[0]: b[2] for b in BONES}
    lines = ['  <library_visual_scenes>', '    <visual_scene id="Figure" name="Figure">']
    lines += node_tree('Hips', 3, rest)
    if with_controller:
        lines += ['      <node id="Body" name="Body" type="NODE">',
                  '        <instance_controller url="#skin"><skeleton>#Hips</skeleton>',
                  '          <bind_material><technique_common>']
        lines += ['            <instance_material symbol="%s" target="#%s"/>' % (m, m) for m in MATERIALS]
        lines += ['          </technique_common></bind_material>', '        </instance_controller>', '      </node>']
    lines += ['    </visual_scene>', '  </library_visual_scenes>',
              '  <scene><instance_visual_scene url="#Figure"/></scene>']
    return lines


def animation(name, length, keys, channels):
    """channels: bone -> function(t) giving (rx, ry, rz, dy) at time t."""
    times = [length * i / (keys - 1) for i in range(keys)]
    out = ['    <animation id="%s" name="%s">' % (name, name),
           '      <source id="%s-time"><float_array id="%s-time-a" count="%d">%s</float_array>' % (name, name, keys, fmt(times)),
           '        <technique_common><accessor source="#%s-time-a" count="%d" stride="1"><param name="TIME" type="float"/></accessor></technique_common></source>' % (name, keys),
           '      <source id="%s-interp"><Name_array id="%s-interp-a" count="%d">%s</Name_array>' % (name, name, keys, ' '.join(['LINEAR'] * keys)),
           '        <technique_common><accessor source="#%s-interp-a" count="%d" stride="1"><param name="INTERPOLATION" type="name"/></accessor></technique_common></source>' % (name, keys)]
    for bone, f in channels.items():
        offset = BONES[INDEX[bone]][2]
        values = []
        for t in times:
            rx, ry, rz, dy = f(t)
            values += matrix((offset[0], offset[1] + dy, offset[2]), rx, ry, rz)
        sid = '%s-%s' % (name, bone)
        out += ['      <source id="%s"><float_array id="%s-a" count="%d">%s</float_array>' % (sid, sid, 16 * keys, fmt(values)),
                '        <technique_common><accessor source="#%s-a" count="%d" stride="16"><param name="TRANSFORM" type="float4x4"/></accessor></technique_common></source>' % (sid, keys),
                '      <sampler id="%s-s"><input semantic="INPUT" source="#%s-time"/><input semantic="OUTPUT" source="#%s"/><input semantic="INTERPOLATION" source="#%s-interp"/></sampler>' % (sid, name, sid, name)]
    for bone in channels:
        out.append('      <channel source="#%s-%s-s" target="%s/transform"/>' % (name, bone, bone))
    out.append('    </animation>')
    return out


def stand():
    s = lambda t: math.sin(2 * math.pi * t / 4)
    return animation('stand', 4, 9, {
        'Chest': lambda t: (2 * s(t), 0, 0, 0),
        'Head': lambda t: (0, 12 * s(t), 0, 0),
        'ShoulderL': lambda t: (0, 0, 8 + 2 * s(t), 0),
        'ShoulderR': lambda t: (0, 0, -8 - 2 * s(t), 0),
    })


def walk():
    w = lambda t: math.sin(2 * math.pi * t / 1.2)
    return animation('walk', 1.2, 13, {
        'Hips': lambda t: (0, 4 * w(t), 0, 0.03 * abs(w(t))),
        'HipL': lambda t: (-28 * w(t), 0, 0, 0),
        'HipR': lambda t: (28 * w(t), 0, 0, 0),
        'KneeL': lambda t: (max(0, 40 * w(t)), 0, 0, 0),
        'KneeR': lambda t: (max(0, -40 * w(t)), 0, 0, 0),
        'ShoulderL': lambda t: (24 * w(t), 0, 6, 0),
        'ShoulderR': lambda t: (-24 * w(t), 0, -6, 0),
        'ElbowL': lambda t: (-20, 0, 0, 0),
        'ElbowR': lambda t: (-20, 0, 0, 0),
    })


def wave():
    w = lambda t: math.sin(2 * math.pi * t / 0.8)
    return animation('wave', 1.6, 17, {
        'ShoulderR': lambda t: (0, 0, -150, 0),
        'ElbowR': lambda t: (0, 0, 25 * w(t), 0),
        'Head': lambda t: (0, -15, 5, 0),
    })


def document(comment, body):
    return '\n'.join(['<?xml version="1.0" encoding="utf-8"?>', '<!-- %s -->' % comment,
                      '<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">',
                      '  <asset><contributor><authoring_tool>Travik demo figure</authoring_tool></contributor>'
                      '<unit name="meter" meter="1"/><up_axis>Y_UP</up_axis></asset>'] + body + ['</COLLADA>', ''])


def figure():
    positions, normals, groups, weights = [], [], {m: [] for m in MATERIALS}, []
    steps = SUBDIVIDE
    for centre, half, bone, material in BOXES:
        for n, u, v in FACES:
            base = len(positions) // 3
            # A grid of steps x steps quads on each face.
            for j in range(steps + 1):
                for i in range(steps + 1):
                    su, sv = -1 + 2.0 * i / steps, -1 + 2.0 * j / steps
                    for axis in range(3):
                        positions.append(centre[axis] + half[axis] * (n[axis] + su * u[axis] + sv * v[axis]))
                    normals += list(n)
                    weights.append(INDEX[bone])
            # Counter-clockwise seen from outside when u x v points along n.
            cross = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
            outward = sum(cross[i] * n[i] for i in range(3)) > 0
            for j in range(steps):
                for i in range(steps):
                    a, b = base + j * (steps + 1) + i, base + j * (steps + 1) + i + 1
                    c, d = b + steps + 1, a + steps + 1
                    groups[material] += [a, b, c, a, c, d] if outward else [a, c, b, a, d, c]
    count = len(positions) // 3
    body = ['  <library_effects>']
    for m, (r, g, b) in MATERIALS.items():
        # Partly self-lit, so that the colours show in a world without lights.
        body.append('    <effect id="%s-fx"><profile_COMMON><technique sid="common"><lambert>'
                    '<emission><color>%s 1</color></emission><ambient><color>%s 1</color></ambient>'
                    '<diffuse><color>%s 1</color></diffuse></lambert></technique></profile_COMMON></effect>'
                    % (m, fmt((0.55 * r, 0.55 * g, 0.55 * b)), fmt((r, g, b)), fmt((r, g, b))))
    body += ['  </library_effects>', '  <library_materials>']
    body += ['    <material id="%s" name="%s"><instance_effect url="#%s-fx"/></material>' % (m, m, m) for m in MATERIALS]
    body += ['  </library_materials>', '  <library_geometries>', '    <geometry id="body" name="body"><mesh>',
             '      <source id="body-pos"><float_array id="body-pos-a" count="%d">%s</float_array>' % (len(positions), fmt(positions)),
             '        <technique_common><accessor source="#body-pos-a" count="%d" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>' % count,
             '      <source id="body-nrm"><float_array id="body-nrm-a" count="%d">%s</float_array>' % (len(normals), fmt(normals)),
             '        <technique_common><accessor source="#body-nrm-a" count="%d" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>' % count,
             '      <vertices id="body-vtx"><input semantic="POSITION" source="#body-pos"/><input semantic="NORMAL" source="#body-nrm"/></vertices>']
    for m, idx in groups.items():
        body += ['      <triangles material="%s" count="%d"><input semantic="VERTEX" source="#body-vtx" offset="0"/>' % (m, len(idx) // 3),
                 '        <p>%s</p></triangles>' % ' '.join(map(str, idx))]
    body += ['    </mesh></geometry>', '  </library_geometries>']
    skinned = [b[0] for b in BONES]
    binds = []
    for name in skinned:
        x, y, z = world(name)
        binds += matrix((-x, -y, -z))
    body += ['  <library_controllers>', '    <controller id="skin" name="skin"><skin source="#body">',
             '      <bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix>',
             '      <source id="skin-joints"><Name_array id="skin-joints-a" count="%d">%s</Name_array>' % (len(skinned), ' '.join(skinned)),
             '        <technique_common><accessor source="#skin-joints-a" count="%d" stride="1"><param name="JOINT" type="name"/></accessor></technique_common></source>' % len(skinned),
             '      <source id="skin-binds"><float_array id="skin-binds-a" count="%d">%s</float_array>' % (len(binds), fmt(binds)),
             '        <technique_common><accessor source="#skin-binds-a" count="%d" stride="16"><param name="TRANSFORM" type="float4x4"/></accessor></technique_common></source>' % len(skinned),
             '      <source id="skin-weights"><float_array id="skin-weights-a" count="1">1</float_array>',
             '        <technique_common><accessor source="#skin-weights-a" count="1" stride="1"><param name="WEIGHT" type="float"/></accessor></technique_common></source>',
             '      <joints><input semantic="JOINT" source="#skin-joints"/><input semantic="INV_BIND_MATRIX" source="#skin-binds"/></joints>',
             '      <vertex_weights count="%d"><input semantic="JOINT" source="#skin-joints" offset="0"/><input semantic="WEIGHT" source="#skin-weights" offset="1"/>' % count,
             '        <vcount>%s</vcount>' % ' '.join(['1'] * count),
             '        <v>%s</v></vertex_weights>' % ' '.join('%d 0' % w for w in weights),
             '    </skin></controller>', '  </library_controllers>']
    body += ['  <library_animations>'] + stand() + ['  </library_animations>']
    body += visual_scene(True)
    return document('The demo avatar: a figure of boxes on 13 bones (rigidly skinned) and its own clip, standing. Written by make_figure.py.', body)


def clip_file(lines, what):
    return document('An animation file for figure.dae (%s). Written by make_figure.py.' % what,
                    ['  <library_animations>'] + lines + ['  </library_animations>'] + visual_scene(False))


# make_figure.py [--subdivide N] [--out DIR]: N x N quads on each face of a
# box (default 1; the benchmark of the avatar builds writes a denser figure).
args = sys.argv[1:]
SUBDIVIDE = int(args[args.index('--subdivide') + 1]) if '--subdivide' in args else 1
OUT = args[args.index('--out') + 1] if '--out' in args else HERE
for name, text in (('figure.dae', figure()), ('walk.dae', clip_file(walk(), 'walking')),
                   ('wave.dae', clip_file(wave(), 'waving the right arm'))):
    with open(os.path.join(OUT, name), 'w') as f:
        f.write(text)
