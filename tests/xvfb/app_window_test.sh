#!/usr/bin/env bash
# The real viewer on an X server: starts from a folder holding pict/ and model/, shows the
# model animating, and ends with exit code 0 (an orderly close) and a config.ini when its close
# button is clicked.
# Run under xvfb-run with a 1920x1080 screen:
#   xvfb-run -a -s "-screen 0 1920x1080x24" tests/xvfb/app_window_test.sh BINARY ASSETS [SHOT.png]
# SHOT.png, when given, receives a screenshot of the main window.
set -uo pipefail
bin=$1
assets=$2
shot=${3:-}

fail() {
  echo "FAIL: $*" >&2
  [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null
  exit 1
}

work=$(mktemp -d)
# The viewer never outlives the test, whatever ends it (SIGKILL: SDL turns SIGTERM into a
# quit event, which the viewer does not act on).
trap '[ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cp -r "$assets/." "$work/"
cd "$work" || fail "no work folder"
[ -d pict ] && [ -d model ] || fail "assets lack pict/ or model/"

"$bin" >"$work/stdout.log" 2>"$work/stderr.log" &
pid=$!

# The window appears centred: 1280x720 at (320, 180); the 3D view is 1018x680 at (258, 36) in it.
for _ in $(seq 1 600); do
  xdotool search --onlyvisible --name '^Tessarine$' >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || fail "the viewer ended early: $(cat "$work/stderr.log")"
  sleep 0.1
done
xdotool search --onlyvisible --name '^Tessarine$' >/dev/null 2>&1 || fail "no window"
sleep 2

view="1018x680+578+216"
import -window root -crop "$view" +repage "$work/a.png" || fail "screenshot"
sleep 1
import -window root -crop "$view" +repage "$work/b.png" || fail "screenshot"
changed=$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 | cut -d' ' -f1)
echo "pixels that changed in the view within a second: $changed"
[ "${changed:-0}" -gt 0 ] 2>/dev/null || fail "the view did not animate"

if [ -n "$shot" ]; then
  import -window root -crop 1280x720+320+180 +repage "$shot" || fail "screenshot"
fi

# The close button: 28x28 at (1234, 3) in the window.
xdotool mousemove 1568 197 click 1
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the close button did not end the viewer"
wait "$pid"
code=$?
[ "$code" -eq 0 ] || fail "exit code $code, expected 0"
[ -f "$work/config.ini" ] || fail "no config.ini"
lines=$(wc -l <"$work/config.ini")
[ "$lines" -eq 33 ] || fail "config.ini has $lines lines"
echo "PASS"
