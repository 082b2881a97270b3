#!/usr/bin/env bash
# Start-up of the viewer against f3d on an X server: from launch until the first frame that
# shows the model named on the command line has been presented (TESS_EXIT_AFTER_FIRST_FRAME=1
# ends the viewer there), against f3d opening the same document and writing one frame of the
# 3D view's size (1018 x 680) to a PNG, its fastest path to a first frame. Also the viewer's
# memory once it has started.
#   xvfb-run -a -s "-screen 0 1920x1080x24" bench/startup.sh BINARY [MODEL.dae] [RUNS]
# MODEL defaults to the bundled peacock; the viewer runs from an empty folder.
set -euo pipefail
bin=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
model=$(realpath "${2:-$root/assets/model/pavo1.43a.dae}")
runs=${3:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_RUNTIME_DIR=$work

hyperfine -N --warmup 1 --runs "$runs" --export-markdown "$work/times.md" \
  --export-json "$work/times.json" \
  -n tessarine "env TESS_EXIT_AFTER_FIRST_FRAME=1 $bin $model" \
  -n f3d "f3d $model --output=$work/f3d.png --resolution=1018,680" >/dev/null
cat "$work/times.md"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
t, f = r["tessarine"], r["f3d"]
cpu = lambda x: x["user"] + x["system"]
print(f"\nwall: tessarine / f3d = {t['mean'] / f['mean']:.2f} (medians {t['median'] / f['median']:.2f})")
print(f"cpu (user + sys): {cpu(t):.3f} s / {cpu(f):.3f} s = {cpu(t) / cpu(f):.2f}")
PY

"$bin" "$model" >/dev/null 2>&1 &
pid=$!
sleep 5
echo
echo "tessarine after 5 s: $(grep -E 'VmRSS|VmHWM' /proc/$pid/status | tr -s ' \t' ' ' | paste -sd ';')"
kill "$pid"
wait "$pid" || true
