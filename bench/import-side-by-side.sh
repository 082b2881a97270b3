#!/usr/bin/env bash
# Side by side: importing every corpus document with this tree's `tessarine-tool info` and
# with the same tool built from another commit (default: HEAD~1, or the commit given), whole
# processes from start to exit, with hyperfine. Reports each document's median wall and CPU
# (user + system) times and their ratio (this tree / the other), and the largest at the end;
# then, with valgrind installed, the instructions each import executes and their ratio.
#
#   bench/import-side-by-side.sh [BUILD_DIR] [BASE_COMMIT] [DOC ...]
#
# The other commit is checked out into a temporary worktree and built there (tessarine-tool
# only, with ccache when present); BUILD_DIR defaults to build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
base=${2:-HEAD~1}
shift $(( $# > 2 ? 2 : $# ))
docs=("$@")
tool="$root/$build/tools/tessarine-tool"
[ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }
if [ ${#docs[@]} -eq 0 ]; then
  while IFS= read -r d; do docs+=("$d"); done < <(
    find ../shared/corpus -type f \( -iname '*.dae' -o -iname '*.gltf' -o -iname '*.glb' \) |
      sort)
fi

work=$(mktemp -d)
cleanup() {
  git -C "$root" worktree remove --force "$work/src" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
git -C "$root" worktree add -q --detach "$work/src" "$base"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
                                          -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# The same build type as the one measured, so both run the same optimisation.
type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE="${type:-RelWithDebInfo}" \
  -DTESS_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$work/build" --target tessarine-tool >/dev/null
other="$work/build/tools/tessarine-tool"

# The two tools run in alternating rounds, so that a slow spell of the machine falls on both;
# the figures are the medians over all runs (wall, and CPU = user + system).
rounds=8
worst=0
printf '%-48s %9s %9s %6s %9s %9s %6s\n' document "wall" "base" ratio "cpu" "base" ratio
for d in "${docs[@]}"; do
  failed=0
  for r in $(seq 1 $rounds); do
    hyperfine -N --warmup 1 --runs 5 --export-json "$work/r$r.json" --style none \
      "$tool info $d" "$other info $d" >/dev/null 2>&1 || failed=1
  done
  [ $failed -eq 0 ] || { echo "$d: a tool failed"; continue; }
  out=$(python3 -c '
import json, statistics, sys
wall, cpu = [[], []], [[], []]
for f in sys.argv[3:]:
    for k, r in enumerate(json.load(open(f))["results"]):
        wall[k] += r["times"]
        cpu[k] += [u + s for u, s in zip(r["user"], r["system"])] if isinstance(r["user"], list) \
            else [r["user"] + r["system"]] * len(r["times"])
w = [statistics.median(x) for x in wall]
c = [statistics.median(x) for x in cpu]
print("%-48s %9.1f %9.1f %6.3f %9.1f %9.1f %6.3f" % (sys.argv[2], w[0] * 1e3, w[1] * 1e3,
      w[0] / w[1], c[0] * 1e3, c[1] * 1e3, c[0] / c[1]))
print("%.3f" % (w[0] / w[1]))' x "${d#../shared/corpus/}" "$work"/r*.json)
  echo "$out" | head -1
  worst=$(python3 -c "print(max($worst, $(echo "$out" | tail -1)))")
done
echo "largest wall ratio of medians (this / base): $worst"

# Instructions executed (valgrind's callgrind, when installed): the same work counted exactly,
# untouched by how busy the machine is, which on a shared machine moves wall times by a
# quarter either way.
if command -v valgrind >/dev/null; then
  printf '\n%-48s %13s %13s %6s\n' document instructions base ratio
  most=0
  for d in "${docs[@]}"; do
    counts=()
    for t in "$tool" "$other"; do
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$t" info "$d" >/dev/null \
        2>"$work/cg.txt" || true
      counts+=("$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/cg.txt")")
    done
    [ -n "${counts[0]}" ] && [ -n "${counts[1]}" ] || { echo "$d: not counted"; continue; }
    ratio=$(python3 -c "print('%.3f' % (${counts[0]} / ${counts[1]}))")
    printf '%-48s %13s %13s %6s\n' "${d#../shared/corpus/}" "${counts[0]}" "${counts[1]}" "$ratio"
    most=$(python3 -c "print(max($most, $ratio))")
  done
  echo "largest instruction ratio (this / base): $most"
fi
