#!/bin/sh
# Starts the button program under its X server, waits until its window is up, clicks the
# button with xdotool and checks that the action ran.
set -u
bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bin" "$dir/result" "$dir/ready" &
pid=$!
i=0
while [ ! -f "$dir/ready" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -f "$dir/ready" ] || { echo "the window never came up"; kill $pid; exit 1; }
sleep 0.3
# The button is at (50, 50) inside the window at (100, 100).
xdotool mousemove 250 200 click 1
wait $pid
code=$?
[ $code -eq 0 ] || { echo "program exited with $code"; exit 1; }
grep -q clicked "$dir/result" || { echo "the action did not run"; exit 1; }
echo "button clicked"
