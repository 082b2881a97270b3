#!/usr/bin/env bash
# A library converted in one command: `convert DIR --out-dir OUT --jobs 2` against `--jobs 1`,
# whole batches from start to exit, with hyperfine (--force, so every run converts every file).
#
#   bench/batch-convert.sh [BUILD_DIR] [TO]
#
# The set: the corpus's COLLADA documents with their images, and assimp's COLLADA and glTF 2
# test models (each folder as it is installed, so .gltf files keep their .bin and images);
# TO is glb (default), gltf or mdl; BATCH_ARGS adds options (BATCH_ARGS=--verify). Prints the file count, each batch's mean and the ratio.
# Some test models are refused (damaged on purpose), so the batches exit 1: -i keeps timing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
to=${2:-glb}
tool="$build/tools/tessarine-tool"
[ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
[ -d ../shared/corpus ] && cp -r ../shared/corpus "$work/in/corpus"
[ -d /usr/share/assimp/models/Collada ] && cp -r /usr/share/assimp/models/Collada "$work/in/collada"
if [ -d /usr/share/assimp/models/glTF2 ]; then
  # The sample models' own folders, without the generator's hundreds of variants.
  mkdir -p "$work/in/gltf2"
  for d in /usr/share/assimp/models/glTF2/*; do
    [ "$(basename "$d")" = glTF-Asset-Generator ] && continue
    cp -r "$d" "$work/in/gltf2/"
  done
fi
files=$(find "$work/in" -type f \( -iname '*.dae' -o -iname '*.gltf' -o -iname '*.glb' -o -iname '*.vrm' -o -iname '*.mdl' \) | wc -l)
echo "== $files model files, --to $to"
hyperfine -N -i --warmup 1 --runs "${RUNS:-5}" --export-json "$work/times.json" --style basic \
  -n jobs1 "$tool convert $work/in --out-dir $work/out1 --to $to --jobs 1 --force ${BATCH_ARGS:-}" \
  -n jobs2 "$tool convert $work/in --out-dir $work/out2 --to $to --jobs 2 --force ${BATCH_ARGS:-}" 2>&1 |
  grep -E 'Time \(mean|^Benchmark' || true
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
one, two = r["jobs1"]["mean"], r["jobs2"]["mean"]
print(f"jobs 1: {one:.2f} s  jobs 2: {two:.2f} s  ratio jobs2/jobs1: {two / one:.2f}")
PY
