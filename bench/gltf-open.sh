#!/usr/bin/env bash
# Side by side: how fast a glTF file opens in tessarine-tool and in `assimp info`, with
# hyperfine (whole processes, start to exit).
#
#   bench/gltf-open.sh [BUILD_DIR] [FILE.glb|FILE.gltf ...]
#
# BUILD_DIR defaults to build; the files default to the set scripts/gltf-test-set makes in
# BUILD_DIR/gltf-set (made first when missing). `tessarine-tool pose FILE` opens the file and
# evaluates one pose: the import's cost with nothing added; `info` adds its checks and the
# animated bounds. `assimp info` reads the file and prints its statistics.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift $(( $# > 0 ? 1 : 0 ))
files=("$@")
tool="$build/tools/tessarine-tool"
[ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }
if [ ${#files[@]} -eq 0 ]; then
  [ -d "$build/gltf-set" ] || scripts/gltf-test-set "$build/gltf-set" >/dev/null
  files=("$build"/gltf-set/*.glb)
fi
for f in "${files[@]}"; do
  echo "== $f ($(stat -c %s "$f") bytes)"
  hyperfine -N --warmup 2 --runs 15 --style basic \
    "$tool pose $f" "$tool info $f" "assimp info $f" 2>&1 |
    grep -E 'Time \(mean|^Benchmark|faster than|times faster'
done
