#!/usr/bin/env bash
# The viewer as a desktop program on a real X server (Xvfb started here, so it can also be
# taken away): the command line from an empty folder, a display that cannot be opened,
# SIGTERM, minimize and restore under a window manager (openbox), a path typed into the file
# dialog, and a lost display.
#   tests/xvfb/desktop_test.sh BINARY MODEL.dae
set -uo pipefail
bin=$1
model=$2

work=$(mktemp -d)
xpid=""
wmpid=""
pid=""
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/err.log" ] && sed 's/^/  viewer: /' "$work/err.log" >&2
  exit 1
}
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_x() {
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 3>"$work/display" &
  xpid=$!
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
}
stop_x() {
  kill "$xpid" 2>/dev/null
  wait "$xpid" 2>/dev/null
  xpid=""
  rm -f "$work/display"
}
window_id() { xdotool search --onlyvisible --name '^Tessarine$' 2>/dev/null | head -n1; }
wait_window() {
  for _ in $(seq 1 300); do
    [ -n "$(window_id)" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the viewer ended early"
    sleep 0.1
  done
  fail "no window"
}
# Waits for the viewer to end; its exit code goes to $code.
wait_exit() {
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the viewer did not end"
  wait "$pid"
  code=$?
  pid=""
}
# A screenshot of the 3D view (1018x680 at (258, 36) inside the window at wx, wy).
view_shot() {
  local geo
  geo=$(xdotool getwindowgeometry --shell "$(window_id)")
  local x y
  x=$(echo "$geo" | sed -n 's/^X=//p')
  y=$(echo "$geo" | sed -n 's/^Y=//p')
  import -window root -crop "1018x680+$((x + 258))+$((y + 36))" +repage "$1" || fail "screenshot"
}
# Waits until the window is w x h (5 s at most); its geometry is then in X, Y, WIDTH, HEIGHT.
wait_size() {
  for _ in $(seq 1 50); do
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    [ "$WIDTH" -eq "$1" ] && [ "$HEIGHT" -eq "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
# Clicks at (dx, dy) inside the window until it is w x h. The window's place is read again
# before each click, once two readings agree: while the window manager moves a window back from
# a full-screen size, it can report the new size at a passing place for a moment. The shaped
# window takes its new shape with its first picture at a new size, and a click that comes
# before lands on the desktop behind it (a slow build takes a while to get there).
click_until() {
  for _ in 1 2 3; do
    settle
    xdotool mousemove $((X + $1)) $((Y + $2)) click 1
    wait_size "$3" "$4" && return 0
  done
  return 1
}
# Waits (2 s at most) until the window's geometry reads the same twice, 0.1 s apart.
settle() {
  local before
  for _ in $(seq 1 20); do
    before=$(xdotool getwindowgeometry --shell "$wid")
    sleep 0.1
    [ "$before" = "$(xdotool getwindowgeometry --shell "$wid")" ] && break
  done
  eval "$(xdotool getwindowgeometry --shell "$wid")"
}
differs() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1)" -gt 0 ] 2>/dev/null; }

mkdir -p "$work/empty/models"
cp "$model" "$work/empty/models/cowboy.dae"
cd "$work/empty" || fail "no work folder"
start_x

# --help and a missing file, from a folder without pict/ or model/.
"$bin" --help >"$work/help.txt" || fail "--help exit code"
grep -q '^usage: tessarine' "$work/help.txt" || fail "--help prints no usage"
grep -q 'right drag' "$work/help.txt" || fail "--help names no mouse actions"
"$bin" models/missing.dae >/dev/null 2>"$work/err.log" && fail "a missing file gave exit 0"
grep -q "$work/empty/models/missing.dae" "$work/err.log" || fail "the missing path is not said"
[ -z "$(window_id)" ] || fail "a window appeared for a missing file"
echo "ok: --help, missing file"

# A display that cannot be opened: a clear message and exit code 2, not a viewer running on
# without a window.
free=99
while [ -e "/tmp/.X11-unix/X$free" ]; do free=$((free + 1)); done
DISPLAY=":$free" timeout 20 "$bin" >/dev/null 2>"$work/err.log"
code=$?
[ "$code" -eq 2 ] || fail "a display that cannot be opened: exit code $code"
grep -q "cannot open the display :$free" "$work/err.log" || fail "the display is not named"
echo "ok: a display that cannot be opened"

# The bundled model, then the one named (relative to the start folder): the view differs.
"$bin" >"$work/out.log" 2>"$work/err.log" &
pid=$!
wait_window
sleep 1.5
view_shot "$work/bundled.png"
kill -TERM "$pid"
wait_exit
[ "$code" -eq 0 ] || fail "SIGTERM: exit code not 0"
[ "$(wc -l <config.ini)" -eq 33 ] || fail "SIGTERM: config.ini not written"
rm -f config.ini
echo "ok: SIGTERM ends with 0 and config.ini"

"$bin" models/cowboy.dae >"$work/out.log" 2>"$work/err.log" &
pid=$!
wait_window
sleep 1.5
view_shot "$work/named.png"
differs "$work/bundled.png" "$work/named.png" || fail "the named model is not shown"
echo "ok: the named model shows"

kill -TERM "$pid"
wait_exit

# A window manager: minimize with the title-bar button, restore as a task bar does.
openbox --sm-disable >/dev/null 2>&1 &
wmpid=$!
sleep 1
"$bin" >"$work/out.log" 2>"$work/err.log" &
pid=$!
wait_window
sleep 1.5
wid=$(window_id)
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove $((X + 1172)) $((Y + 17)) click 1
for _ in $(seq 1 50); do
  [[ $(xprop -id "$wid" WM_STATE 2>/dev/null) == *Iconic* ]] && break
  sleep 0.1
done
[[ $(xprop -id "$wid" WM_STATE) == *Iconic* ]] || fail "minimize: the window is not iconic"
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowmap "$wid"
for _ in $(seq 1 50); do
  [[ $(xprop -id "$wid" WM_STATE 2>/dev/null) == *Normal* ]] && break
  sleep 0.1
done
[[ $(xprop -id "$wid" WM_STATE) == *Normal* ]] || fail "restore: the window is not back"
sleep 1
view_shot "$work/restored-a.png"
sleep 0.7
view_shot "$work/restored-b.png"
differs "$work/restored-a.png" "$work/restored-b.png" || fail "restore: the view does not animate"
# Keyboard focus follows: the space key reaches the view (full view covers the screen).
xdotool mousemove $((X + 600)) $((Y + 300))
xdotool key space
wait_size 1920 1080 || fail "space: no full view (${WIDTH}x${HEIGHT})"
xdotool key space
wait_size 1280 720 || fail "space again: not restored (${WIDTH}x${HEIGHT})"
# Maximize and back with the title-bar button.
click_until 1210 17 1920 1080 || fail "maximize: ${WIDTH}x${HEIGHT}"
# Maximized, the buttons follow the screen's width: maximize at x 1836, 28 wide.
click_until 1850 17 1280 720 ||
  fail "restore from maximized: ${WIDTH}x${HEIGHT}"
echo "ok: minimize, restore, focus and maximize under openbox"

# The file dialog: a full path typed with the keyboard opens that model (over the peacock).
kill -TERM "$pid"
wait_exit
[ "$code" -eq 0 ] || fail "exit code under openbox"
"$bin" >"$work/out.log" 2>"$work/err.log" &
pid=$!
wait_window
sleep 1
wid=$(window_id)
eval "$(xdotool getwindowgeometry --shell "$wid")"
view_shot "$work/peacock.png"
xdotool mousemove $((X + 130)) $((Y + 81)) click 1
sleep 1
xdotool type --delay 20 "$work/empty/models/cowboy.dae"
xdotool key Return
sleep 3
view_shot "$work/typed.png"
differs "$work/peacock.png" "$work/typed.png" || fail "the typed path did not change the model"
kill -TERM "$pid"
wait_exit
[ "$code" -eq 0 ] || fail "exit code after the typed path"
echo "ok: a typed path opens the model"

# A lost display: the viewer says so, ends with a non-zero code and damages nothing.
rm -f config.ini
"$bin" >"$work/out.log" 2>"$work/err.log" &
pid=$!
wait_window
sleep 1
kill "$wmpid" 2>/dev/null
wmpid=""
stop_x
wait_exit
[ "$code" -ne 0 ] || fail "lost display: exit code 0"
grep -q 'connection to the display was lost' "$work/err.log" || fail "lost display: no message"
if [ -f config.ini ]; then
  [ "$(wc -l <config.ini)" -eq 33 ] || fail "lost display: config.ini damaged"
fi
ls ./*.tmp-* >/dev/null 2>&1 && fail "lost display: a temporary file was left"
echo "ok: a lost display ends the viewer with code $code"
echo "PASS"
