#!/usr/bin/env bash
# Thumbnails against f3d: `tessarine-tool thumbnail` of each corpus document of 2 to 4 MB at
# the file managers' usual 256 pixels, against f3d writing a picture of the same document at
# the same size (`f3d --output`, its quickest way to a picture). Both from launch to the
# written PNG. f3d needs an X server; the tool renders headless.
#   xvfb-run -a -s "-screen 0 1920x1080x24" bench/thumbnail.sh TOOL [CORPUS_DIR] [RUNS]
set -euo pipefail
tool=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=$(realpath "${2:-$root/../shared/corpus}")
runs=${3:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work

for doc in "$corpus"/*/*; do
  case $doc in *.dae | *.gltf | *.glb | *.vrm | *.mdl) ;; *) continue ;; esac
  size=$(stat -c %s "$doc")
  [ "$size" -ge 2000000 ] && [ "$size" -le 4000000 ] || continue
  name=$(basename "$doc")
  echo "## $name ($((size / 1024)) KiB)"
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/times.json" \
    -n tessarine-tool "$tool thumbnail $doc $work/t.png --size 256" \
    -n f3d "f3d $doc --output=$work/f.png --resolution=256,256" >/dev/null
  python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
t, f = r["tessarine-tool"], r["f3d"]
cpu = lambda x: x["user"] + x["system"]
for n, x in (("tessarine-tool", t), ("f3d", f)):
    print(f"{n:15s} wall {x['mean']:.3f} s ± {x['stddev']:.3f} (median {x['median']:.3f}), cpu {cpu(x):.3f} s")
print(f"wall: tool / f3d = {t['mean'] / f['mean']:.2f} (medians {t['median'] / f['median']:.2f}); "
      f"cpu: {cpu(t) / cpu(f):.2f}")
PY
  echo
done
