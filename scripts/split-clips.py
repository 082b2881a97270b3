#!/usr/bin/env python3
"""Splits a .glb the way animation packs ship a character: one file with the model and no
animation, and one skeleton-only file per clip (the node tree and that animation; no mesh, no
skin, no material). A development aid for `tessarine-tool convert MODEL --clips FILE...`.

    scripts/split-clips.py IN.glb OUTDIR [--placeholder NAME]

writes OUTDIR/character.glb and OUTDIR/NN_CLIP.glb. --placeholder names every clip NAME in
its file (Mixamo names each "mixamo.com"), so that the merge has to name clips after files.
Buffers are kept whole: the files are not small, but every accessor stays valid.
Standard library only.
"""
import json
import os
import re
import struct
import sys


def read_glb(path):
    data = open(path, 'rb').read()
    magic, version, length = struct.unpack_from('<III', data, 0)
    if magic != 0x46546C67 or version != 2:
        sys.exit(f'{path}: not a glTF 2 binary')
    offset, doc, binary = 12, None, b''
    while offset + 8 <= length:
        size, kind = struct.unpack_from('<II', data, offset)
        chunk = data[offset + 8:offset + 8 + size]
        if kind == 0x4E4F534A:
            doc = json.loads(chunk.decode('utf-8'))
        elif kind == 0x004E4942:
            binary = chunk
        offset += 8 + size
    if doc is None:
        sys.exit(f'{path}: no JSON chunk')
    return doc, binary


def write_glb(path, doc, binary):
    text = json.dumps(doc, separators=(',', ':')).encode('utf-8')
    text += b' ' * (-len(text) % 4)
    binary += b'\0' * (-len(binary) % 4)
    chunks = struct.pack('<II', len(text), 0x4E4F534A) + text
    if binary:
        chunks += struct.pack('<II', len(binary), 0x004E4942) + binary
    with open(path, 'wb') as f:
        f.write(struct.pack('<III', 0x46546C67, 2, 12 + len(chunks)) + chunks)


def main(argv):
    args = [a for a in argv if not a.startswith('--')]
    placeholder = None
    if '--placeholder' in argv:
        placeholder = argv[argv.index('--placeholder') + 1]
        args.remove(placeholder)
    if len(args) != 2:
        sys.exit(__doc__)
    source, out = args
    doc, binary = read_glb(source)
    os.makedirs(out, exist_ok=True)

    character = dict(doc)
    character.pop('animations', None)
    write_glb(os.path.join(out, 'character.glb'), character, binary)

    keep = ('asset', 'scene', 'scenes', 'nodes', 'accessors', 'bufferViews', 'buffers',
            'extensionsUsed')
    for index, animation in enumerate(doc.get('animations', [])):
        clip = {k: v for k, v in doc.items() if k in keep}
        clip['nodes'] = [{k: v for k, v in node.items() if k not in ('mesh', 'skin', 'camera',
                                                                      'weights')}
                         for node in doc.get('nodes', [])]
        clip['extensionsUsed'] = [e for e in doc.get('extensionsUsed', [])
                                  if e not in ('KHR_draco_mesh_compression',
                                               'KHR_materials_unlit')]
        if not clip['extensionsUsed']:
            clip.pop('extensionsUsed')
        animation = dict(animation)
        name = animation.get('name') or f'clip{index}'
        if placeholder is not None:
            animation['name'] = placeholder
        clip['animations'] = [animation]
        stem = re.sub(r'[^A-Za-z0-9_.-]+', '_', name)
        write_glb(os.path.join(out, f'{index:02d}_{stem}.glb'), clip, binary)
    print(f'{len(doc.get("animations", []))} clip file(s) and character.glb in {out}')


if __name__ == '__main__':
    main(sys.argv[1:])
