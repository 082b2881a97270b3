#!/usr/bin/env bash
# Side by side: importing every corpus document with this tree's `tessarine-tool info` and
# with the same tool built from another commit (default: HEAD~1, or the commit given), whole
# processes from start to exit, with hyperfine. Reports each document's mean wall and CPU
# (user + system) times and their ratio (this tree / the other), and the largest at the end.
# The CPU ratio is the one to read on a busy machine: wall times there vary by 20 %.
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

worst=0
printf '%-48s %9s %9s %6s %9s %9s %6s\n' document "wall" "base" ratio "cpu" "base" ratio
for d in "${docs[@]}"; do
  hyperfine -N --warmup 3 --runs 30 --export-json "$work/r.json" --style none \
    "$tool info $d" "$other info $d" >/dev/null 2>&1 || { echo "$d: a tool failed"; continue; }
  out=$(python3 -c '
import json, sys
a, b = json.load(open(sys.argv[1]))["results"]
ca, cb = a["user"] + a["system"], b["user"] + b["system"]
print("%-48s %9.1f %9.1f %6.3f %9.1f %9.1f %6.3f" % (sys.argv[2], a["mean"] * 1e3,
      b["mean"] * 1e3, a["mean"] / b["mean"], ca * 1e3, cb * 1e3, ca / cb))
print("%.3f" % (ca / cb))' "$work/r.json" "${d#../shared/corpus/}")
  echo "$out" | head -1
  worst=$(python3 -c "print(max($worst, $(echo "$out" | tail -1)))")
done
echo "largest CPU ratio (this / base): $worst"
