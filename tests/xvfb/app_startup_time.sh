#!/usr/bin/env bash
# Start-up figures of the viewer on an X server, against f3d opening the same bundled document:
# time from launch to the first frame of the 3D view (the viewer ends itself there through
# TESS_EXIT_AFTER_FIRST_FRAME=1; f3d renders one frame to a file), and the viewer's memory once
# it has started. Run under xvfb-run with a 1920x1080 screen:
#   xvfb-run -a -s "-screen 0 1920x1080x24" tests/xvfb/app_startup_time.sh BINARY ASSETS
set -euo pipefail
bin=$1
assets=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$assets/." "$work/"
cd "$work"
export XDG_RUNTIME_DIR=$work

hyperfine --warmup 1 --runs ${RUNS:-10} --export-markdown "$work/times.md" \
  -n tessarine "TESS_EXIT_AFTER_FIRST_FRAME=1 $bin" \
  -n f3d "f3d model/pavo1.43a.dae --output=$work/f3d.png --resolution=1018,680" >/dev/null
cat "$work/times.md"

"$bin" >/dev/null 2>&1 &
pid=$!
sleep 5
echo
echo "tessarine after 5 s: $(grep -E 'VmRSS|VmHWM' /proc/$pid/status | tr -s ' \t' ' ' | paste -sd ';')"
kill "$pid"
f3dmax=$(/usr/bin/time -f %M f3d model/pavo1.43a.dae --output="$work/f3d.png" \
  --resolution=1018,680 2>&1 >/dev/null | tail -n 1)
echo "f3d one frame to a file: peak RSS ${f3dmax} kB"
