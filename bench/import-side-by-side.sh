#!/usr/bin/env bash
# Side by side: importing every corpus document with this tree's `tessarine-tool info` and
# with the same tool built from another commit (default: main's first parent, or the commit
# given), whole processes from start to exit, with hyperfine. Reports each document's mean
# times and their ratio (this tree / the other), and the largest ratio at the end.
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
printf '%-60s %10s %10s %7s\n' document "this (ms)" "base (ms)" ratio
for d in "${docs[@]}"; do
  hyperfine -N --warmup 3 --runs 20 --export-json "$work/r.json" --style none \
    "$tool info $d" "$other info $d" >/dev/null 2>&1 || { echo "$d: a tool failed"; continue; }
  read -r mine theirs < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(r[0]["mean"] * 1000, r[1]["mean"] * 1000)' "$work/r.json")
  ratio=$(python3 -c "print(f'{$mine / $theirs:.3f}')")
  worst=$(python3 -c "print(max($worst, $ratio))")
  printf '%-60s %10.1f %10.1f %7s\n' "${d#../shared/corpus/}" "$mine" "$theirs" "$ratio"
done
echo "largest ratio: $worst"
