#!/usr/bin/env python3
"""Holds a model whose clips were merged back from separate files against the original: for
every clip, poses both with `tessarine-tool pose --obj` at the clip's key times (the tick at or before each; read from the
original .glb's animation inputs, at most --times of them, evenly chosen) and prints the
largest distance between corresponding vertices, as a fraction of the original's size at rest.

    scripts/clip-roundtrip.py TOOL ORIGINAL.glb MERGED.glb [--times N]

A development check beside scripts/split-clips.py. Standard library only.
"""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile


def clip_times(path):
    data = open(path, 'rb').read()
    size, _ = struct.unpack_from('<II', data, 12)
    doc = json.loads(data[20:20 + size])
    binary = b''
    offset = 20 + size
    if offset + 8 <= len(data):
        bsize, _ = struct.unpack_from('<II', data, offset)
        binary = data[offset + 8:offset + 8 + bsize]
    clips = []
    for animation in doc.get('animations', []):
        times = set()
        for sampler in animation['samplers']:
            accessor = doc['accessors'][sampler['input']]
            view = doc['bufferViews'][accessor['bufferView']]
            start = view.get('byteOffset', 0) + accessor.get('byteOffset', 0)
            for k in range(accessor['count']):
                times.add(struct.unpack_from('<f', binary, start + 4 * k)[0])
        clips.append((animation.get('name', ''), sorted(times)))
    return clips


def vertices(tool, doc, clip, ticks, work):
    out = os.path.join(work, 'pose.obj')
    subprocess.run([tool, 'pose', doc, '--animation', str(clip), '--ticks', str(ticks), '--obj',
                    out], check=True, capture_output=True)
    return [tuple(map(float, line.split()[1:4])) for line in open(out) if line.startswith('v ')]


def main(argv):
    limit = 24
    if '--times' in argv:
        limit = int(argv[argv.index('--times') + 1])
        argv = argv[:argv.index('--times')] + argv[argv.index('--times') + 2:]
    tool, original, merged = argv
    clips = clip_times(original)
    with tempfile.TemporaryDirectory() as work:
        rest = vertices(tool, original, -1, 0, work)
        lo = [min(v[k] for v in rest) for k in range(3)]
        hi = [max(v[k] for v in rest) for k in range(3)]
        size = math.dist(lo, hi)
        worst_all = 0.0
        for index, (name, times) in enumerate(clips):
            step = max(1, len(times) // limit)
            chosen = times[::step][:limit] + [times[-1]]
            worst = 0.0
            for t in chosen:
                # The clock's ticks are 1/50 of a unit of key time.
                ticks = max(0, int(t * 50))  # the nearest tick at or before the key
                a = vertices(tool, original, index, ticks, work)
                b = vertices(tool, merged, index, ticks, work)
                if len(a) != len(b):
                    sys.exit(f'clip {index}: {len(a)} vertices against {len(b)}')
                worst = max([worst] + [math.dist(p, q) for p, q in zip(a, b)])
            worst_all = max(worst_all, worst)
            print(f'clip {index} {name!r}: {len(chosen)} times, largest difference '
                  f'{worst:.3g} = {worst / size:.3g} of the size {size:.4g}')
        print(f'all clips: {worst_all / size:.3g} of the size')
        return 0 if worst_all / size <= 1e-4 else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
