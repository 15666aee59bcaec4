#!/usr/bin/python3
# Writes the seed corpus (corpus/<target>/) from the tables below. Run it
# after changing a table; the files it writes are kept in the repository.
import json, os, shutil, struct, sys, zlib

HERE = os.path.dirname(os.path.abspath(__file__))

def u16(v): return struct.pack('<H', v)
def u32(v): return struct.pack('<I', v)
def vle(v):
    if v < 0x80: return bytes([v])
    if v < 0x4000: return bytes([0x80 | (v & 0x7F), v >> 7])
    return bytes([0x80 | (v & 0x7F), 0x80 | ((v >> 7) & 0x7F)]) + u16(v >> 14)
def s(text):
    b = text.encode('utf-8') if isinstance(text, str) else text
    return u16(len(b)) + b
def j(v): return json.dumps(v, separators=(',', ':')).encode()

def knet(ops, body): return bytes([len(ops)]) + bytes(ops) + body

seeds = {}
seeds['knet'] = {
    'fixed': knet([0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06],
                  b'\x01' + u16(0x1234) + u32(0xDEADBEEF) + bytes(range(8)) + struct.pack('<f', 1.5) +
                  struct.pack('<d', -2.25) + b'\x01'),
    'vle': knet([0x08, 0x08, 0x09, 0x09, 0x09, 0x0A], bytes([5]) + bytes([0x81, 0x02]) + vle(100) + vle(300) +
                vle(70000) + bytes([0x80])),
    'vle-long-form': knet([0x09, 0x09], bytes([0x85, 0x00]) + bytes([0x81, 0x80, 0, 0])),
    'strings': knet([0x0B, 0x0C, 0x0D, 0x2E, 0x3F], s('hello') + s('h\u00e9llo \u4e16') + b'\x03abc' + b'xyzuvw' + b'123'),
    'unaligned': knet([0x07, 0x0B, 0x17, 0x0C, 0x09], b'\x0a\x00' + b'abcde' + b'\x00' * 8),
    'short': knet([0x0B, 0x0C, 0x0D, 0x02, 0x08], b'\x05\x00ab'),
    'invalid-utf8': knet([0x0B, 0x0C], s(b'\xff\xfe') + s(b'a\xc3')),
}

seeds['json'] = {
    'object': j({"a": [1, 2.5, -300.0, "x\u00e9\n", True, None, {}], "b": {"c": []}}),
    'numbers': b'[0, -0, 2147483648, 9223372036854775808, 1e2, 1.5e-7, -0.0]',
    'text': b'"esc \\" \\\\ \\/ \\b\\f\\n\\r\\t \\u0041\\ud83d\\ude00"',
    'indented': b'{\n    "spaces": [ { "Id": "s", "Layers": [] } ]\n}\n',
    'bad': b'{"a": [1, 2,]}',
}

ENTITY = u32(5) + b'\x00' + vle(2) + \
    s('EC_Name') + s('') + b'\x04' + vle(3) + s('box') + s('') + s('') + \
    s('EC_DynamicComponent') + s('dyn') + b'\x02' + vle(1) + s('a') + s('string') + s('x')
COMPONENT = s('EC_DynamicComponent') + s('d') + b'\x02' + vle(2) + s('n') + s('int') + s('3') + s('t') + s('float3') + s('1 2 3')
EDIT = u32(1) + s('EC_Name') + s('') + vle(1) + s('name') + s('renamed')
ACTION = u32(1) + s('Move') + b'\x07' + b'\x02' + s('1') + s('two')
seeds['net_messages'] = {
    'login': b'\x00' + s(j({"username": "a", "password": "p"})) + vle(1),
    'login-no-version': b'\x00' + s('{"username":"b"}'),
    'create-entities': b'\x01' + vle(1) + ENTITY,
    'remove-entity': b'\x02' + u32(9),
    'create-components': b'\x03' + u32(1) + vle(1) + COMPONENT,
    'remove-component': b'\x04' + u32(1) + s('EC_Name') + s(''),
    'edit-attributes': b'\x05' + EDIT,
    'entity-action': b'\x06' + ACTION,
    'id-assigned': b'\x07' + u32(0x40000001) + u32(12),
    'trailing': b'\x02' + u32(9) + b'\x00',
}

def msg(mid, body, second=False):
    pick = mid - 100 if mid < 400 else 100 + (mid - 400)
    return bytes([pick | (0x80 if second else 0)]) + u16(len(body)) + body
NEW_ENTITY = vle(1) + u32(0x40000001) + b'\x00' + vle(1) + s('EC_Name') + s('') + b'\x04' + vle(3) + s('new') + s('') + s('')
seeds['server_intake'] = {
    'edit-and-act': msg(114, EDIT) + msg(115, ACTION) + msg(115, u32(1) + s('Ping') + b'\x04' + b'\x00', True),
    'create-and-remove': msg(110, NEW_ENTITY) + msg(112, u32(1) + vle(1) + COMPONENT) +
        msg(114, u32(1) + s('EC_DynamicComponent') + s('d') + vle(1) + s('n') + s('4')) +
        msg(113, u32(1) + s('EC_DynamicComponent') + s('d')) + msg(111, u32(2), True),
    'refused': msg(101, b'\x01') + msg(116, u32(1) + u32(2)) + msg(100, s('{}')) + msg(111, u32(77)) +
        msg(114, u32(1) + s('EC_Nope') + s('') + vle(1) + s('x') + s('y')) + msg(110, b'\x01\x02'),
    'plugin-ids': msg(400, b'\x01' + s('a.png')) + msg(402, b'\x01\x00' + u32(1) + s('') + s('')),
}

def read(path):
    with open(os.path.join(HERE, '..', path), 'rb') as f:
        return f.read()
TXML_SMALL = b'''<?xml version="1.0" encoding="UTF-8"?>
<scene>
 <entity id="2" sync="1">
  <component type="EC_Placeable" typeId="20" name="" sync="1">
   <attribute value="1.5,0,-3,0,45,0,1,2,1" name="Transform" id="transform" type="Transform"/>
  </component>
  <component type="EC_DynamicComponent" name="d" sync="1">
   <attribute value="a&#1;b&#10;c" name="s" id="s" type="string"/>
   <attribute value="x.png;y\\;z.png" name="l" id="l" type="AssetReferenceList"/>
  </component>
  <entity sync="0" temporary="1">
   <component type="Name">
    <attribute value="Nested" name="Name" id="name"/>
   </component>
  </entity>
 </entity>
</scene>
'''
seeds['scene_xml'] = {
    'demo': read('data/demo/scene.txml'),
    'small': TXML_SMALL,
    'bad-value': b'<scene><entity id="1"><component type="EC_Placeable"><attribute id="transform" value="1 2"/></component></entity></scene>',
}

TYPES = ['string', 'int', 'real', 'Color', 'float2', 'float3', 'float4', 'bool', 'uint', 'Quat', 'AssetReference',
         'AssetReferenceList', 'EntityReference', 'QVariant', 'QVariantList', 'Transform', 'QPoint']
TEXTS = ['Ground', '-3', '0.1', '1 0.5 0 1', '0 -1', '0, -1 0.5', '1 2 3 4', 'true', '4294967295',
         '0 0.70710677 0 0.70710677', ' models/block.mesh ', 'a.material; b.material ;c\\;d', '12', 'hello',
         'texture = x.png;emissive = 1 1 1 1', '0,0,0,0,90,0,1,1,1', '-3 7']
BINARY = [s('Ground'), u32(0xFFFFFFFD), struct.pack('<f', 0.1), struct.pack('<4f', 1, .5, 0, 1),
          struct.pack('<2f', 0, -1), struct.pack('<3f', 0, -1, .5), struct.pack('<4f', 1, 2, 3, 4), b'\x01',
          u32(7), struct.pack('<4f', 0, .7, 0, .7), s(' a.mesh '), vle(2) + s(' a.png') + s('b.png '), s('12'),
          s('v'), vle(2) + s('x') + s('y;z'), struct.pack('<9f', 0, 0, 0, 0, 90, 0, 1, 1, 1), u32(3) + u32(0xFFFFFFF9)]
seeds['attributes'] = {}
for i, t in enumerate(TYPES):
    seeds['attributes']['%02d-%s-text' % (i, t)] = bytes([i, 0]) + TEXTS[i].encode()
    seeds['attributes']['%02d-%s-binary' % (i, t)] = bytes([i, 1]) + BINARY[i]

seeds['asset_refs'] = {
    'relative': b'\x00models/a.mesh',
    'climb': b'\x00../../../t.png',
    'bundle': b'\x06tex/../a.png',
    'local': b'\x02sub\\..\\..\\b.png?x=../y',
    'named': b'\x03Ogre Media:mat/x.material',
    'sanitise': b'\x07$d..\\a:b*c?d"e<f>g|h/$$x',
    'own-context': b'\x09http://w/scene/a.txml\n./b/../c.png',
    'url': b'\x01https://host/a/b.png#sub',
}

SPACES = read('data/demo/spaces.json')
LAYERS = j([{"Name": "one", "IconUrl": "i.png", "Url": "http://h/l/one.txml?sig=1", "DefaultVisible": True,
             "Position": {"x": 1, "y": 2.5, "z": -3}},
            {"Name": "two", "Url": "", "Position": [{"Key": "x", "Value": 4}]},
            {"Name": "three", "Url": "https://h/three.txml"}])
REBASE = b'''<scene>
 <entity id="1">
  <component type="EC_Mesh" name="">
   <attribute value="models/a.mesh" name="Mesh ref" id="meshRef" type="AssetReference"/>
   <attribute value="a.material;http://x/b.material;;../c.material" name="Mesh materials" id="meshMaterial" type="AssetReferenceList"/>
  </component>
  <component type="EC_Material" name="">
   <attribute value="texture = t.png;texture =u.png;emissive = 1 1 1 1" name="Parameters" id="parameters" type="QVariantList"/>
  </component>
  <component type="EC_Name">
   <attribute value="keep.png" name="Name" id="name" type="string"/>
  </component>
 </entity>
</scene>
'''
seeds['common'] = {
    '400': b'\x00' + b'\x02' + s('a.png') + s('http://h/b.mesh'),
    '401': b'\x01' + u32(3) + u32(2),
    '402': b'\x02' + b'\x01\x01' + u32(4) + s('Layer') + s('icon.png'),
    '403': b'\x03' + u32(99) + b'\x02',
    '404': b'\x04' + s('http://h/scene.txml') + s('http://h/'),
    '404-short': b'\x04' + u16(10) + b'abc',
    'spaces': b'\x05' + SPACES,
    'vector': b'\x06' + j({"x": 1, "Y": 2.5, "z": -3, "w": 1e10}),
    'colour': b'\x06' + j({"r": 255, "g": 0.5, "b": 1, "a": -1}),
    'pairs': b'\x06' + j([{"Key": "X", "Value": 2}, {"key": "w", "value": "3"}]),
    'layers': b'\x07' + LAYERS,
    'rebase': b'\x08\x00' + REBASE,
    'rebase-named': b'\x08\x03' + REBASE,
    'layer-stream': b'\x09' + REBASE,
    'layer-parents': b'\x09' + b'''<!DOCTYPE Scene>
<scene>
 <entity id="7">
  <component type="EC_Name" sync="1"><attribute id="name" value="Root"/></component>
  <component type="EC_Placeable" typeId="20" sync="0"><attribute id="transform" value="1,2,3"/></component>
 </entity>
 <!-- a comment with "quotes -->
 <entity id="8">
  <component type="Placeable"><attribute name="Parent entity ref" value=" 7 "/><attribute id="nope" value="x"/></component>
  <component type="EC_Mesh"><attribute id="meshRef" value="m.mesh"/><attribute id="meshMaterial" value="a.material;;b.material"/></component>
  <component type="EC_DynamicComponent"><attribute id="n" type="int" value="zwei"/><attribute name="s" type="string" value="t"/></component>
  <component type="EC_Unknown"><attribute id="a" value="b"/></component>
  <entity id="9"><component type="EC_Name"/></entity>
 </entity>
 <entity><component type="EC_Name"/></entity>
</scene>
''',
    'layer-document': b'\x09<scene><entity id="1"><component type="EC_Name"><attribute id="name" value="a&#1;b\tc"/>'
                      b'</component></entity></scene>',
    'layer-subset': b'\x09<!DOCTYPE s [<!ENTITY e "x">]><scene><entity id="1"><component type="EC_Name">'
                    b'<attribute id="name" value="&e;"/></component></entity></scene>',
    # Read by the layer processor's plain reader: a declaration, both quotes,
    # named entities, text and other elements between the known ones.
    'layer-plain': b'\x09' + '''<?xml version='1.0' encoding='UTF-8'?>
<!DOCTYPE  Scene >
<scene>
 <entity id="3" sync="1">
  text <note a='1'><deeper/></note>
  <component typeId="26" type='EC_Name' sync="0">
   <attribute value='Caf\u00e9 &amp; &lt;bar&gt; &quot;q&quot; &apos;a&apos;' name="Name" id="name" type="string" />
   <attribute id="group" value="g"><child x="y"/></attribute>
   <other/>
  </component>
  <component type="EC_Placeable"><attribute id="transform" value="0,-0,0.0,1,1,1,1,1,1"/><attribute id="parentRef" value="4"/></component>
 </entity>
 <entity id="4"><component type="EC_Mesh"><attribute id="meshRef" value="a b.mesh"/></component></entity>
 <entity id=""><component type="EC_Name"/></entity>
</scene>
'''.encode('utf-8'),
    'layer-plain-cdata-end': b'\x09<scene><entity id="1">]]></entity></scene>',
    'layer-plain-reference': b'\x09<scene><entity id="1"><component type="EC_Name">'
                             b'<attribute id="name" value="a&#38;b"/></component></entity></scene>',
    'layer-plain-nul-after-root': b'\x09<scene><entity id="1"><component type="EC_Name">'
                                  b'<attribute id="name" value="a"/></component></entity></scene>\x00<x/>',
}

seeds['client_records'] = {
    'user': b'\x00' + j({"Username": "Ann%20Lee", "Gender": True, "ProfileImageUrl": "http://h/p.png",
                         "AvatarUrl": "http://h/a.avatar", "OEP": [{"Id": "1", "Name": "School"}, {"Id": "", "Name": "x"}]}) + b'\r\n',
    'user-not-object': b'\x00[1,2]',
    'start': b'\x01' + j({"LoginUrl": "http://h:2345/?username=a&x=%20", "NewServer": True}),
    'start-bad-url': b'\x01' + j({"LoginUrl": "http://h/ a b", "NewServer": 1}),
    'verify': b'\x02' + j({"id": "abc", "Type": "filter", "OpenUrl": False, "SceneIds": ["1", "2"], "Userhash": "h"}),
    'verify-unknown': b'\x02' + j({"Type": "other"}),
    'link': b'\x03http://h/login?username=a&id=1\nhttps://www.orvanite.com/launch?id=9&x=1&username=b&x=2&=v&flag',
    'link-outside': b'\x03http://h/\nhttp://orvanite.com.evil.example/?id=1',
    'joined': b'\x04' + vle(300) + s('Ann'),
    'joined-no-name': b'\x04' + vle(5),
    'joined-short': b'\x04' + bytes([0x81]),
}

seeds['modelimport_mtllib'] = {
    'two-libraries.obj': b'# boat\nmtllib boat.mtl\n  mtllib  sails/sail.mtl  \no Hull\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl hull\nf 1 2 3\n',
    'edge-lines.obj': b'MTLLIB upper.mtl\r\nmtllib a.mtl b.mtl\r\nmtllib\nmtllib \t\nmtllib twice.mtl\nmtllib twice.mtl\n\tmtllib\ttab.mtl\n',
    'remote-names.obj': b'mtllib /etc/passwd\nmtllib ../../up.mtl\nmtllib local://x.mtl\nmtllib file:///tmp/x.mtl\n'
                        b'mtllib Ogre Media:LitTextured.material\nmtllib http://h/m.mtl\nmtllib HTTPS://h/m.mtl\n'
                        b'mtllib C:\\\\x.mtl\nmtllib \xc3\xa9t\xc3\xa9.mtl\nmtllib bad\xff.mtl\n',
    'line-500.obj': b'v 0 0 0\n' * 499 + b'mtllib last-counted.mtl\n',
    'bom-no-final-newline.obj': b'\xef\xbb\xbfmtllib bom.mtl\nmtllib end.mtl',
}

seeds['storage_tree'] = {
    'implied-folders.txt': b'w1/\nw1/a.png\nw1/models/b.mesh\nw1/models/trees/c.mesh\n',
    'outside-keys.txt': b'other/x.png\nw2/y.png\nw1\n',
    'odd-segments.txt': b'w1/../x\nw1/a//b\nw1//\nw1/./c\n/w1/d\n',
    'refresh-sub.txt': b'>backup/2026/\nw1/backup/2026/scene.txml\nw1/backup/old.txml\n',
    'refresh-outside.txt': b'>/w2/\nw1/a.png\nw1/b/c.png\n',
    'folder-objects-only.txt': b'w1/a/b/\nw1/c/d/e/\nw1/c/d/e/f.png\n',
    'duplicates.txt': b'w1/a/\nw1/a/\nw1/a/x\nw1/a/x\n',
    'bucket-top.txt': b'^\nscene.txml\na.png\nmodels/\nmodels/b.mesh\nsub/deep/c.mesh\n/x\n',
    'bucket-top-refresh.txt': b'^\n>sub/\nsub/a.png\nsub/deep/b.png\nc.png\n',
}

seeds['storage_backup'] = {
    'two-entities.txml': b'<!DOCTYPE Scene>\n<scene>\n <entity id="1" sync="1"><component type="EC_Name" sync="1">'
                         b'<attribute value="Ground" name="Name" id="name"/></component></entity>\n'
                         b' <entity id="2" sync="1"/>\n</scene>\n',
    'no-entities.txml': b'<scene></scene>',
    'not-a-scene.txml': b'<html><body/></html>',
    'cut-short.txml': b'<scene><entity id="1">',
    'utf16.txml': '<scene><entity id="1"/></scene>'.encode('utf-16'),
    'empty.txml': b'',
}

def png(w, h, data=True):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
    if data:
        out += chunk(b'IDAT', zlib.compress(b''.join(b'\x00' + b'\x40\x80\xc0' * w for _ in range(h))))
    return out + chunk(b'IEND', b'')

def bmp(w, h):
    row = (b'\x00\x80\xff' * w + b'\x00' * 3)[:((w * 3 + 3) // 4) * 4]
    pixels = row * h
    return (b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54) +
            struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels)

# The first byte picks the suffix: 0 png, 1 jpg, 2 gif, 3 bmp, 4 ppm, 5 txt.
seeds['storage_preview'] = {
    'wide.png': b'\x00' + png(600, 300),
    'above-limit-header.png': b'\x00' + png(9000, 9000, data=False),
    'thin-above-limit.png': b'\x00' + png(8193, 1),
    'small.bmp': b'\x03' + bmp(3, 2),
    'wide.ppm': b'\x04' + b'P6 400 2 255\n' + b'\x10\x20\x30' * 800,
    'huge-header.ppm': b'\x04' + b'P6 100000 100000 255\n',
    'gif-header.gif': b'\x02' + b'GIF89a' + struct.pack('<HH', 9000, 10) + b'\x00\x00\x00;',
    'text-as-png.png': b'\x00' + b'not a picture at all',
    'picture-as-txt.txt': b'\x05' + png(4, 4),
    'jpeg-start.jpg': b'\x01' + b'\xff\xd8\xff\xc0\x00\x11\x08\x23\x28\x23\x28\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xd9',
}

# The first byte picks the fitting: even covers a 50 x 50 label, odd fits 960 x 600.
seeds['lobby_picture'] = {
    'small-cover.png': b'\x00' + png(40, 30),
    'wide-fit.png': b'\x01' + png(1920, 20),
    'bomb-header.png': b'\x00' + png(8192, 8192, data=False),
    'above-budget.png': b'\x01' + png(4097, 4096, data=False),
    'thin-above-side.png': b'\x00' + png(8193, 1),
    'small.bmp': b'\x01' + bmp(3, 2),
    'gif-header.gif': b'\x00' + b'GIF89a' + struct.pack('<HH', 9000, 10) + b'\x00\x00\x00;',
    'not-a-picture.txt': b'\x00' + b'not a picture at all',
    'jpeg-start.jpg': b'\x01' + b'\xff\xd8\xff\xc0\x00\x11\x08\x23\x28\x23\x28\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xd9',
}

seeds['storage_downloads'] = {
    'nested.txt': b'w1/models/\nw1/models/a.mesh\nw1/models/tex/b.png\nw1/other/c.png\n',
    'climbing.txt': b'w1/\nw1/../x\nw1/a/../../x\n../../etc/passwd\nw1/./y\n',
    'odd-names.txt': b'w1/\nw1/a\\..\\b\nw1//c\n/w1/d\nw1/e/\nw1/..f\nw1/g..\n',
    'no-cut.txt': b'\nx\n/x\n..\n.\n',
}

seeds['media_relay'] = {
    'get': b'GET /0123456789abcdef0123456789abcdef/clip.mkv HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAccept: */*\r\nRange: bytes=0-',
    'head-ranges': b'HEAD /abc/list.m3u8 HTTP/1.0\r\nrange: bytes=100-200,300-\r\nIcy-MetaData: 1',
    'relative': b'GET /abc/seg/1.ts?x=1 HTTP/1.1\r\nRange: items=1-2',
    'bad-method': b'POST /abc/x HTTP/1.1\r\n',
    'no-id': b'GET //x HTTP/1.1\r\n',
    'garbage': b'\x00\xff GET',
}

# The model importer child's answer (ImporterChannel.cpp): a triangle scene with
# a material, a bone and an animation; nothing read; broken ones.
def a_str(b): b = b.encode() if isinstance(b, str) else b; return u32(len(b)) + b
IDENTITY = struct.pack('<16f', 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)
def a_prop(key, ptype, data, semantic=0, index=0):
    return a_str(key) + u32(semantic) + u32(index) + u32(ptype) + u32(len(data)) + data
def a_node(name, meshes, children):
    return a_str(name) + IDENTITY + u32(len(meshes)) + b''.join(u32(m) for m in meshes) + u32(children)
def a_answer(faces=((0, 1, 2),), weight_vertex=2, node_mesh=0, chain=0, uv=True):
    name = b'paint'
    materials = u32(1) + u32(2) + a_prop('?mat.name', 3, u32(len(name)) + name + b'\x00') + \
        a_prop('$clr.diffuse', 1, struct.pack('<4f', 1, 0.5, 0.25, 1))
    mask = 1 | ((1 << 16) if uv else 0)
    verts = struct.pack('<9f', 0, 0, 0, 1, 0, 0, 0, 1, 0)
    mesh = a_str('tri') + u32(4) + u32(0) + u32(3) + u32(mask) + verts + struct.pack('<9f', 0, 0, 1, 0, 0, 1, 0, 0, 1)
    if uv: mesh += u32(2) + struct.pack('<9f', 0, 0, 0, 1, 0, 0, 0, 1, 0)
    mesh += u32(len(faces)) + b''.join(u32(len(f)) + b''.join(u32(i) for i in f) for f in faces)
    mesh += u32(1) + a_str('joint') + IDENTITY + u32(1) + u32(weight_vertex) + struct.pack('<f', 1.0)
    anim = u32(1) + a_str('wave') + struct.pack('<dd', 2.0, 1.0) + u32(1) + a_str('joint') + u32(0) + u32(0) + \
        u32(2) + struct.pack('<d3f', 0, 0, 0, 0) + struct.pack('<d3f', 2, 0, 1, 0) + \
        u32(1) + struct.pack('<d4f', 0, 1, 0, 0, 0) + u32(0)
    nodes = a_node('root', [node_mesh], 1) + a_node('joint', [], 1 if chain else 0)
    for d in range(chain):
        nodes += a_node('n%d' % d, [], 1 if d + 1 < chain else 0)
    return u32(1) + a_str('') + u32(0) + materials + u32(1) + mesh + anim + nodes

seeds['modelimport_answer'] = {
    'triangle': a_answer(),
    'quad-and-chain': a_answer(faces=((0, 1, 2), (2, 1, 0, 1)), chain=20, uv=False),
    'not-read': u32(0) + a_str('Unable to open file "m.obj".'),
    'corner-past-vertices': a_answer(faces=((0, 1, 3),)),
    'weight-past-vertices': a_answer(weight_vertex=9),
    'missing-mesh': a_answer(node_mesh=4),
    'too-deep': a_answer(chain=1100),
    'cut-short': a_answer()[:-7],
}

# The default source's index file.
seeds['asset_library_index'] = {
    'library.json': b'{"meshes": [{"name": "Box", "assetRef": "meshes/box.mesh", "preview": "previews/box.png", '
                    b'"tags": ["building block"], "metadata": {"submeshes": 2}}], '
                    b'"materials": [{"name": "Red", "assetRef": "/materials/red.material", "metadata": {"rgba": [255, 0, 0]}}], '
                    b'"textures": [{"name": "Wood", "assetRef": "textures/wood.png", "description": "Planks"}]}',
    'duplicates.json': b'{"meshes": [{"name": "A", "assetRef": "a.mesh"}, {"name": "B", "assetRef": "a.mesh"}, {}, 3, null]}',
    'missing-keys.json': b'{"textures": [{"name": "A"}, {"assetRef": "b.png"}, {"name": "", "assetRef": ""}]}',
    'top-level-array.json': b'[{"name": "A", "assetRef": "a.mesh"}]',
    'wrong-shapes.json': b'{"meshes": {"name": "A"}, "materials": "x", "textures": [[1, 2]], "other": []}',
    'cut-short.json': b'{"meshes": [{"name": "A", "assetRef": "a.me',
}

seeds['teleport_action'] = {
    'move': b'12\n10:0:-5\n0:90:0',
    'empty-part': b'7\n1::3\n:::',
    'not-a-number': b'x\na:2:3\ninf:nan:1e39',
    'long': b'4294967295\n' + b'1' * 300 + b'\n-0.0000001:1e-38:3.4e38',
}

# The web surface's shared browsing: first byte picks 500, 501 or 502.
seeds['web_surface_messages'] = {
    'mouse-move': b'\x00' + u32(7) + u32(2) + u16(0x1234) + u16(0xFFFF),
    'mouse-button': b'\x01' + u32(7) + u32(2) + u16(10) + u16(20) + b'\xff' + struct.pack('<h', -120),
    'browser-action': b'\x02' + u32(7) + u32(2) + b'\x01' + s('http://127.0.0.1/page'),
    'action-cut-short': b'\x02' + u32(7) + u32(2) + b'\x01' + u16(40) + b'http',
    'move-cut-short': b'\x00' + u32(7) + u32(2) + u16(1),
}

seeds['avatar_description'] = {
    'walker.orvaniteavatar': j({'name': 'Walker', 'geometry': 'rig.dae', 'framerate': 24,
                                'transform': {'pos': [1, 2, 3], 'rot': [0, 90, 0], 'scale': [2, '2', 2]},
                                'animations': [{'name': 'idle', 'src': 'idle.dae'}, {'name': 'Stand', 'src': 'rig.dae'}]}),
    'short-pos': j({'geometry': 'a.dae', 'transform': {'pos': [1, 2]}}),
    'no-animations': j({'geometry': 'a.dae'}),
    'wrong-types': j({'geometry': 7, 'animations': {}}),
    'entry-not-object': j({'animations': ['a.dae']}),
    'too-many': j({'animations': [{'name': str(i), 'src': '%d.dae' % i} for i in range(65)]}),
    'not-json': b'{"geometry": ',
    'array': b'[1, 2]',
    'huge-number': b'{"transform": {"pos": [1e308, -1e400, "nan"]}}',
}

# Textures: DDS files and the installation's CRN container (the texture tool's
# readers; the host's "crn" codec).
def dds_header(w, h, levels, fourcc=None, bits=0, masks=(0, 0, 0, 0), alpha=False, caps2=0):
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | (0x20000 if levels > 1 else 0)
    if fourcc:
        pf = struct.pack('<II4sI4I', 32, 0x4, fourcc, 0, 0, 0, 0, 0)
    else:
        pf = struct.pack('<IIII4I', 32, 0x40 | (0x1 if alpha else 0), 0, bits, *masks)
    return (b'DDS ' + struct.pack('<7I', 124, flags, h, w, 0, 0, levels) + b'\0' * 44 + pf +
            struct.pack('<4I', 0x1000, caps2, 0, 0) + b'\0' * 4)

def level_sides(w, h, levels):
    return [(max(1, w >> i), max(1, h >> i)) for i in range(levels)]

def dxt_blocks(w, h, levels, block_bytes):
    block = (b'\x00\xf8\xe0\x07\x55\xaa\x55\xaa' if block_bytes == 8 else
             b'\xff\x00\x49\x92\x24\x49\x92\x24\x00\xf8\xe0\x07\x55\xaa\x55\xaa')
    return b''.join(block * (((lw + 3) // 4) * ((lh + 3) // 4)) for lw, lh in level_sides(w, h, levels))

def crn(w, h, levels, fmt=1, blocks=None, crc=None, raw=None, packed=None):
    blocks = dxt_blocks(w, h, levels, 8 if fmt == 1 else 16) if blocks is None else blocks
    data = zlib.compress(blocks)
    return (b'TCRN' + struct.pack('<HHIIBBHIII', 1, 32, w, h, fmt, levels, 0,
                                  len(blocks) if raw is None else raw, len(data) if packed is None else packed,
                                  (zlib.crc32(blocks) if crc is None else crc) & 0xFFFFFFFF) + data)

texture_seeds = {
    'dxt1-mips.dds': dds_header(16, 8, 5, b'DXT1') + dxt_blocks(16, 8, 5, 8),
    'dxt5.dds': dds_header(8, 8, 1, b'DXT5') + dxt_blocks(8, 8, 1, 16),
    'dxt3-odd.dds': dds_header(5, 3, 3, b'DXT3') + dxt_blocks(5, 3, 3, 16),
    'bgra.dds': dds_header(4, 2, 2, None, 32, (0xff0000, 0xff00, 0xff, 0xff000000), True) + bytes(range(40)),
    'rgb24.dds': dds_header(3, 3, 1, None, 24, (0xff, 0xff00, 0xff0000, 0)) + bytes(27),
    'cut-short.dds': dds_header(16, 16, 1, b'DXT1') + dxt_blocks(16, 16, 1, 8)[:100],
    'huge.dds': dds_header(16385, 4, 1, b'DXT1') + bytes(64),
    'too-many-mips.dds': dds_header(4, 4, 9, b'DXT1') + dxt_blocks(4, 4, 3, 8),
    'cube.dds': dds_header(4, 4, 1, b'DXT1', caps2=0x200) + dxt_blocks(4, 4, 1, 8),
    'odd-mask.dds': dds_header(2, 2, 1, None, 32, (0xf00, 0xf0, 0xf, 0)) + bytes(16),
}
crn_seeds = {
    'dxt1-mips.crn': crn(16, 8, 5),
    'dxt5.crn': crn(8, 8, 1, 5),
    'dxt3-odd.crn': crn(5, 3, 3, 3),
    'bad-crc.crn': crn(8, 8, 1, crc=1),
    'bomb.crn': crn(16384, 16384, 1, blocks=b'', raw=16384 * 16384 // 2),
    'short-packed.crn': crn(8, 8, 1, packed=3),
    'levels-zero.crn': crn(8, 8, 0, blocks=b''),
    'format-2.crn': crn(8, 8, 1, 2, blocks=dxt_blocks(8, 8, 1, 8)),
    'header-only.crn': crn(8, 8, 1)[:20],
}
# The first byte picks the reader: even DDS, odd CRN.
seeds['crunch_textures'] = dict([(n, b'\x00' + d) for n, d in texture_seeds.items()] +
                                [(n, b'\x01' + d) for n, d in crn_seeds.items()])
seeds['crn_codec'] = dict(crn_seeds, **{'a.dds': texture_seeds['dxt5.dds']})

# The text editor's colouring: first byte picks material, JavaScript, OBJ, MTL or XML.
seeds['text_highlighters'] = {
    'ground.material': b'\x00material Ground // a\n{\n    technique { pass {\n        diffuse 1 1 1\n'
                       b'        texture_unit { texture http://example.com/a.png }\n/* open\n\n   \nstill */ } } }',
    'hello.js': b'\x01// hi\nvar s = "a //b"; function go(a) {\n  if (a != 1) return null;\n} else {\n/* x\n\n*/',
    'cube.obj': b'\x02# cube\nmtllib cube.mtl\nv 0 0 0\nvt 1 2\nusemtl stone-1.a\nf 1 2 3\nfo 1\nmg 1 2\ns 1\no cube',
    'cube.mtl': b'\x03newmtl brick\nKd 1 0 0\nillum 2\nmap_Kd wall.png # tex',
    'scene.xml': b'\x04<?xml version="1.0"?>\n<!-- c -->\n  <entity id="5">\n<a b ="c" d=\'e\'/>\n</entity>',
    'unclosed-comments': b'\x00/*/\n/*\n*/*/\n/* /* */\n\t\n/*',
    'not-utf8': b'\x01caf\xe9 "\xff\xfe" //\xc3',
}

# The multi-screen room's layout file (INI).
seeds['cave_layout'] = {
    'three-screens.ini': b'[screen1]\ntop_left=-2 1 0\nbottom_left=-2 -1 0\nbottom_right=-1 -1 -2\nnear_clip=0.05\n'
                         b'[screen2]\ntop_left=-1 1 -2\nbottom_left=-1 -1 -2\nbottom_right=1 -1 -2\n'
                         b'[screen3]\ntop_left=1 1 -2\nbottom_left=1 -1 -2\nbottom_right=2 -1 0\n'
                         b'[eye]\nposition=0 0 0.5\n',
    'gap.ini': b'[screen1]\ntop_left=1 1 1\n[screen3]\ntop_left=3 3 3\n[screen12]\nnear_clip=0\n',
    'bad-values.ini': b'[screen1]\ntop_left=1 2\nbottom_left=1 a 3\nbottom_right=inf nan 1e50\nnear_clip=-1\n'
                      b'[eye]\nposition=1,2,3\n',
    'odd-groups.ini': b'[monitor1]\ntop_left=5 5 5\n[screen0]\nx=1\nloose9=1\n[eye]\n[%General]\nscreen2=1 1 1\n',
    'not-ini': b'\x00\xff[[[screen1\n=\n\\\n',
}

# Particle scripts: the host tests' fixtures, and a few broken ones.
PARTICLES = 'host/modules/OgreRenderingModule/tests/data/particles/'
seeds['ogre_particle'] = {
    'fire.particle': read(PARTICLES + 'fire.particle'),
    'two.particle': read(PARTICLES + 'two.particle'),
    'same-name.particle': read(PARTICLES + 'same-name.particle'),
    'not-closed': b'particle_system A\n{\n emitter Point {\n',
    'unknown-affector': b'particle_system A { quota 3 }\nparticle_system B\n{\n affector Nope\n {\n }\n}\n',
    'parent': b'particle_system A : B\n{\n}\n',
    'import': b'import * from "x.material"\nparticle_system A\n{\n material "a b.material"\n}\n',
}

seeds['hmd_simulation'] = {
    'demo.json': read('data/demo/hmd-simulated.json'),
    'display-only': j({'display': {'hResolution': 1920, 'describes': False}}),
    'sensor-alone': j({'display': None, 'sensor': {'turns': [{'seconds': 0.5, 'rate': [0, 1, 0]}], 'loop': False}}),
    'bad-resolution': j({'display': {'hResolution': 0}}),
    'three-coefficients': j({'display': {'distortionK': [1, 2, 3]}}),
    'rate-too-fast': j({'sensor': {'turns': [{'rate': [0, 51, 0]}]}}),
    'huge-number': b'{"display": {"hScreenSize": 1e400}}',
    'not-json': b'{"display": ',
    'array': b'[1]',
}
# Texture names of material scripts (the scene import's rows).
seeds['material_textures'] = {
    'three-kinds.material': b'material m\n{\n technique\n {\n  pass\n  {\n   texture_unit { texture t.png 2d }\n'
                            b'   texture_unit { anim_texture fire.jpg 3 1.5 }\n'
                            b'   texture_unit { cubic_texture sky.jpg combinedUVW }\n  }\n }\n}\n',
    'long-forms.material': b'material a { technique { pass { texture_unit { anim_texture a.png b.png 2\n'
                           b'cubic_texture f b l r u d separateUV } } } }\nmaterial b : a { }\n',
    'comments-quotes.material': b'// texture no.png\nmaterial "q m"\n{\n /* texture no2.png */ texture "a b.png"\n'
                                b'\ttexture\t../x.png // tail\n /* open',
    'many-frames.material': b'anim_texture f.png 99999 1\n',
}

# Presentation mode: the conversion service's slide lists and status replies,
# a presentation's "metadata.json", the public file store's environment list
# (the presentation tests' fixtures and the demo list).
seeds['marlune_slide_list'] = {
    'two-slides': b'http://127.0.0.1:8090/slides/Slide1.PNG,  http://127.0.0.1:8090/slides/slide2.png \n',
    'other-hosts': b'http://127.0.0.1:8090/slides/a.png,http://127.0.0.1:9/b.png,ftp://127.0.0.1:8090/c.png,'
                   b'http://localhost:8090/d.png,http://me@127.0.0.1:8090/e.png,file:///etc/f.png',
    'odd-names': b'http://127.0.0.1:8090/slides/s.png,http://127.0.0.1:8090/slides/s.png,,'
                 b'http://127.0.0.1:8090/slides/..,http://127.0.0.1:8090/up/../../evil.png,http://127.0.0.1:8090/a/b.txt',
    'nul': b'http://127.0.0.1:8090/slides/n.png\0,http://127.0.0.1:8090/slides/m.png',
    'status-running': b'{"uploading": false, "converting": true, "slidecount": 3, "processedimagecount": 1}',
    'status-huge': b'{"slidecount": 1e300, "processedimagecount": -5, "processingimages": "yes"}',
    'status-broken': b'{"uploading": tru',
}
seeds['marlune_metadata'] = {
    'three.json': b'{\n    "0": "slide1.png",\n    "1": "slide2.png",\n    "2": "slide3.png",\n    "slidecount": 3\n}\n',
    'paths.json': b'{"slidecount": 4, "0": "../../x.png", "1": "a/b/c.png", "2": " \\\\evil.png ", "3": ".."}',
    'missing-keys.json': b'{"slidecount": 5, "3": 7}',
    'huge-count.json': b'{"slidecount": 99999999999}',
    'array.json': b'[1, 2, 3]',
    'cut-short.json': b'{"slidecount": 2, "0": "a.p',
}
seeds['marlune_environments'] = {
    'demo.json': open(os.path.join(HERE, '..', 'data', 'webservice', 'static', 'scenes', 'presentations',
                                   'scenes.json'), 'rb').read(),
    'versions.json': b'[{"name": "Hall", "version": 2, "extra": {"kept": [1, "two"]}, '
                     b'"assets": ["hall.txml", "hall.png", "media/screen.material"]}, {"name": "Old"}]',
    'unsafe.json': b'[{"name": ".."}, {"name": "."}, {"name": "a/b"}, {"name": "x;y", "assets": ["f.txml"]}, '
                   b'{"name": "k=v"}, {"name": ""}, {"version": 4}, "text", 7, {"name": "Good", "version": 2, '
                   b'"assets": ["../escape.txt", "/abs.txt", "sub/../../up.txt", "sub//x.txt", "a\\\\b.txt", '
                   b'"good.txml", "deep/er/file.txt", "q?x", "metadata.json"]}]',
    'object.json': b'{"name": "Hall"}',
    'installed.json': b'{"name": "Hall", "version": 3}',
    'cut-short.json': b'[{"name": "Hall", "assets": ["a',
}


# The host's avatar module: appearance files (".avatar", XML).
seeds['avatar_appearance'] = {
    'captain.avatar': b'<?xml version="1.0"?>\n<avatar>\n  <mesh ref="captain.mesh"/>\n  <skeleton ref="harbour.skeleton"/>\n'
                      b'  <material ref="coat.material"/>\n  <material/>\n'
                      b'  <transform pos="0 0 0" rot="0 180 0" scale="1 1 1"/>\n</avatar>\n',
    'mesh-only.xml': b'<avatar><mesh ref="http://127.0.0.1/a/body.mesh"/><hat><material ref="x"/></hat></avatar>',
    'no-mesh.avatar': b'<avatar><skeleton ref="a.skeleton"/></avatar>',
    'other-root.avatar': b'<scene><mesh ref="a.mesh"/></scene>',
    'doctype.avatar': b'<?xml version="1.0"?><!DOCTYPE avatar [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;&a;">]>'
                      b'<avatar><mesh ref="&b;"/></avatar>',
    'two-meshes.avatar': b'<avatar><mesh ref="a.mesh"/><mesh ref="b.mesh"/></avatar>',
    'bad-transform.avatar': b'<avatar><mesh ref="a.mesh"/><transform pos="1 2" scale="1e400 1 1"/></avatar>',
    'too-many.avatar': b'<avatar><mesh ref="a.mesh"/>' + b'<material ref="m.material"/>' * 65 + b'</avatar>',
    'cut-short.avatar': b'<avatar><mesh ref="a.mes',
}

# Material scripts written back by the host (SerializeTo) and loaded again.
seeds['ogre_material'] = {
    'textures.material': b'material "My Ground"\n{\n technique\n {\n  pass\n  {\n   diffuse 1 0.5 0 1\n'
                         b'   texture_unit diffuseMap\n   {\n    texture ../t/checker.png\n    tex_address_mode clamp\n   }\n'
                         b'   texture_unit\n   {\n    texture "Ogre Media:Kernel Rotation.png"\n   }\n'
                         b'   texture_unit\n   {\n    content_type shadow\n   }\n  }\n }\n}\n',
    'two-passes.material': b'material a { technique { pass { lighting off } pass glow { scene_blend add\n'
                           b'texture_unit { texture "a b.png" 2d 3 alpha } } } }\nmaterial b { }\n',
    'quote-in-name.material': b'material q\n{\n technique\n {\n  pass\n  {\n   texture_unit\n   {\n'
                              b'    texture "a\\"b.png\n   }\n  }\n }\n}\n',
    'not-closed': b'material m\n{\n technique {\n',
    'abstract': b'abstract material base { technique { pass { } } }\nmaterial m : base { }\n',
}

# Zip bundles made by 7-Zip (as the optimizer writes them): a caps byte
# (bit 0: at most 4 entries; bits 1-: entry size cap 64 B, 4 KiB, 1 MiB),
# an entry name and a line break, then the archive.
def seven_zip(files, store=False):
    import subprocess, tempfile
    with tempfile.TemporaryDirectory() as tmp:
        content = os.path.join(tmp, 'content')
        for name, data in files.items():
            path = os.path.join(content, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(data)
        for folder, dirs, names in os.walk(content):
            for n in dirs + names:
                os.utime(os.path.join(folder, n), (1700000000, 1700000000))
        out = os.path.join(tmp, 'out.zip')
        subprocess.run(['7za', 'a', '-tzip', out, '-y', '-r', '-mtc=off', '-mx0' if store else '-mx5']
                       + sorted(os.listdir(content)), cwd=content, check=True, stdout=subprocess.DEVNULL)
        with open(out, 'rb') as f:
            return f.read()

def bundle_seed(caps, entry, zip_bytes): return bytes([caps]) + entry.encode() + b'\n' + zip_bytes

_bundle = seven_zip({'a.txt': b'the first entry', 'dir/b.bin': bytes(range(256)) * 20, 'models/box.mesh': b'mesh' * 300})
_stored = seven_zip({'a.txt': b'the first entry'}, store=True)
seeds['zip_bundle'] = {
    'entry': bundle_seed(4, 'a.txt', _bundle),
    'deflated-entry': bundle_seed(4, 'dir/b.bin', _bundle),
    'over-size-cap': bundle_seed(0, 'models/box.mesh', _bundle),
    'over-entry-cap': bundle_seed(1, 'a.txt', seven_zip({str(i) + '.txt': b'x' * i for i in range(6)})),
    'missing-entry': bundle_seed(2, 'nothere.txt', _bundle),
    'dotdot-name': bundle_seed(2, '../a.txt', _bundle),
    'folder': bundle_seed(2, 'dir/', _bundle),
    'stored': bundle_seed(2, 'a.txt', _stored),
    'damaged-crc': bundle_seed(2, 'a.txt', _stored.replace(b'first', b'FIRST')),
    'truncated': bundle_seed(2, 'a.txt', _bundle[:len(_bundle) // 2]),
    'not-a-zip': bundle_seed(2, 'a.txt', b'PK\x03\x04 no archive at all'),
}


def main():
    root = os.path.join(HERE, 'corpus')
    for target, files in seeds.items():
        folder = os.path.join(root, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in files.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)
        os.makedirs(os.path.join(HERE, 'regressions', target), exist_ok=True)

main()
