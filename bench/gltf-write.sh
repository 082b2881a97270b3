#!/usr/bin/env bash
# Side by side: writing a .glb from a COLLADA document with `tessarine-tool convert` and with
# `assimp export` (glb2), whole processes from start to exit, with hyperfine.
#
#   bench/gltf-write.sh [BUILD_DIR] [DOC.dae ...]
#
# BUILD_DIR defaults to build; the documents default to the corpus's 2-4 MB ones. Both write
# into a temporary folder; the tool's figure includes reading the document, as assimp's does.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift $(( $# > 0 ? 1 : 0 ))
docs=("$@")
tool="$build/tools/tessarine-tool"
[ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }
if [ ${#docs[@]} -eq 0 ]; then
  for d in ../shared/corpus/*/*.dae; do
    size=$(stat -c %s "$d")
    [ "$size" -ge 2000000 ] && [ "$size" -le 4000000 ] && docs+=("$d")
  done
fi
out=$(mktemp -d); trap 'rm -rf "$out"' EXIT
for d in "${docs[@]}"; do
  echo "== $d ($(stat -c %s "$d") bytes)"
  if ! assimp export "$d" "$out/a.glb" -fglb2 >/dev/null 2>&1; then
    echo "assimp cannot write it; the tool alone:"
    hyperfine -N --warmup 3 --runs 30 --style basic "$tool convert $d -o $out/t.glb" 2>&1 |
      grep -E 'Time \(mean|^Benchmark'
    continue
  fi
  hyperfine -N --warmup 3 --runs 30 --style basic \
    "$tool convert $d -o $out/t.glb" "assimp export $d $out/a.glb -fglb2" 2>&1 |
    grep -E 'Time \(mean|^Benchmark|faster than|times faster'
done
