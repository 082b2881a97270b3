#!/usr/bin/env bash
# The view's keys on a real X server, typed with xdotool into the real window: P holds the
# picture (the readout included) still, a step changes it and it holds again, B draws the
# skeleton, S writes the view beside config.ini; the window then closes in order.
#   xvfb-run -a -s "-screen 0 1920x1080x24" tests/xvfb/playback_test.sh BINARY MODEL.dae
set -uo pipefail
bin=$(realpath "$1")
model=$(realpath "$2")
work=$(mktemp -d)
pid=""
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/err.log" ] && sed 's/^/  viewer: /' "$work/err.log" >&2
  exit 1
}
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || fail "no work folder"

"$bin" "$model" >"$work/out.log" 2>"$work/err.log" &
pid=$!
for _ in $(seq 1 600); do
  xdotool search --onlyvisible --name '^Tessarine$' >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || fail "the viewer ended early"
  sleep 0.1
done
sleep 2

# The window is centred: 1280x720 at (320, 180); the 3D view is 1018x680 at (258, 36) in it.
view="1018x680+578+216"
shot() { import -window root -crop "$view" +repage "$1" || fail "screenshot"; }
same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1)" = "0" ]; }
# Pixels of the skeleton's orange (255, 158, 25) in a picture.
orange() {
  convert "$1" -fx 'r>0.94 && g>0.55 && g<0.69 && b<0.2 ? 1 : 0' -format '%[fx:round(mean*w*h)]\n' info:
}
xdotool mousemove 1078 516  # over the view: X sends it the keys

# Waits until two shots 0.8 s apart are the same (a frame already on its way when a key came
# may still arrive on a loaded machine); that picture goes to $1.
still() {
  shot "$1"
  for _ in $(seq 1 8); do
    sleep 0.8
    shot "$work/next.png"
    same "$1" "$work/next.png" && return 0
    cp "$work/next.png" "$1"
  done
  return 1
}

# The first frames can come late on a loaded machine (a sanitizer build beside other tests):
# the pictures below mean something only once the clip is seen to play.
playing=""
for _ in $(seq 1 60); do
  shot "$work/playing.png"
  sleep 0.5
  shot "$work/next.png"
  same "$work/playing.png" "$work/next.png" || { playing=1; break; }
done
[ -n "$playing" ] || fail "the clip does not play"

shot "$work/playing.png"
xdotool key p
still "$work/paused.png" || fail "paused, the view still changes"
same "$work/playing.png" "$work/paused.png" && fail "the readout does not show on a pause"

xdotool key period
still "$work/step.png" || fail "after a step, the view still changes"
same "$work/paused.png" "$work/step.png" && fail "a step changed nothing"
echo "ok: pause holds, a step moves, then it holds again"

[ "$(orange "$work/step.png")" -lt 20 ] || fail "orange before the skeleton is shown"
xdotool key b
still "$work/bones.png" || fail "with the skeleton, the view still changes"
bones=$(orange "$work/bones.png")
echo "skeleton pixels in the view: $bones"
[ "$bones" -gt 200 ] || fail "B shows no skeleton"

xdotool key s
for _ in $(seq 1 50); do ls "$work"/tessarine-*.png >/dev/null 2>&1 && break; sleep 0.1; done
written=$(ls "$work"/tessarine-*.png 2>/dev/null | head -n1)
[ -n "$written" ] || fail "S wrote no screenshot beside config.ini"
[ "$(identify -format '%wx%h' "$written")" = "1018x680" ] || fail "screenshot size"
[ "$(orange "$written")" -gt 200 ] || fail "the screenshot lacks the skeleton"
grep -q "スクリーンショットを保存しました: $written" "$work/out.log" || fail "no word of the screenshot"
echo "ok: skeleton and screenshot"

# The close button: 28x28 at (1234, 3) in the window.
xdotool mousemove 1568 197 click 1
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the close button did not end the viewer"
wait "$pid"
code=$?
pid=""
[ "$code" -eq 0 ] || fail "exit code $code"
[ -f "$work/config.ini" ] || fail "no config.ini"
echo "PASS"
