#!/usr/bin/env bash
# The installed freedesktop thumbnailer as a file manager uses it: cmake --install into a fresh
# prefix, find the entry among share/thumbnailers, check its TryExec, Exec and MimeType against
# the installed MIME package, then run its Exec line with %i %o %s substituted for every corpus
# document (and a glTF, a GLB and an .mdl) and check the picture. A damaged file must give no
# picture and a non-zero exit within 10 s and 1 GB.
#   tests/xvfb/thumbnailer_test.sh BUILD_DIR CORPUS_DIR FIXTURES_DIR
set -uo pipefail
build=$1
corpus=$2
fixtures=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"
export PATH="$prefix/bin:$PATH"

# The entry a file manager finds: the .thumbnailer files of share/thumbnailers.
entry=""
for f in "$prefix"/share/thumbnailers/*.thumbnailer; do
  grep -q 'tessarine-tool' "$f" 2>/dev/null && entry=$f
done
[ -n "$entry" ] || fail "no thumbnailer entry installed"
head -n1 "$entry" | grep -qx '\[Thumbnailer Entry\]' || fail "entry group"
tryexec=$(sed -n 's/^TryExec=//p' "$entry")
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$tryexec" = "tessarine-tool" ] || fail "TryExec is '$tryexec'"
[ "$(command -v "$tryexec")" = "$prefix/bin/tessarine-tool" ] || fail "TryExec not the installed tool"
[ "$exec_line" = "tessarine-tool thumbnail %i %o --size %s" ] || fail "Exec is '$exec_line'"

# Every listed type is a type the MIME database knows (the installed package or the system's
# shared-mime-info), every model type of the installed package is listed, and each model
# extension's glob names a listed type.
python3 - "$entry" "$prefix/share/mime/packages/tessarine.xml" /usr/share/mime/packages <<'PY' ||
import glob, os, sys, xml.etree.ElementTree as ET
entry, package, system = sys.argv[1:]
ns = "{http://www.freedesktop.org/standards/shared-mime-info}"
listed = [t for t in next(l for l in open(entry) if l.startswith("MimeType="))
          .strip()[len("MimeType="):].split(";") if t]
def types(path):
    return {m.get("type"): [g.get("pattern") for g in m.findall(ns + "glob")]
            for m in ET.parse(path).getroot().findall(ns + "mime-type")}
ours = types(package)
known = dict(ours)
for p in glob.glob(os.path.join(system, "*.xml")):
    for t, g in types(p).items():
        known.setdefault(t, []).extend(g)
bad = [t for t in listed if t not in known]
if bad: sys.exit(f"MimeType lists types nobody defines: {bad}")
missing = [t for t in ours if t not in listed and "animation" not in t]
if missing: sys.exit(f"model types of the package not listed: {missing}")
for ext in ("dae", "gltf", "glb", "vrm", "mdl"):
    owners = [t for t in listed if f"*.{ext}" in known.get(t, [])]
    if not owners: sys.exit(f"no listed type has the glob *.{ext}")
if len(set(listed)) != len(listed): sys.exit("a type is listed twice")
print("MimeType:", ";".join(listed))
PY
  fail "MimeType"

work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
# A GLB (and the same bytes as .vrm) made from the skinned glTF fixture: one JSON chunk, the
# buffers stay data URIs.
python3 - "$fixtures/gltf/skin.gltf" "$work/skin.glb" <<'PY' || fail "making the GLB"
import json, struct, sys
text = json.dumps(json.load(open(sys.argv[1]))).encode()
text += b" " * (-len(text) % 4)
with open(sys.argv[2], "wb") as out:
    out.write(struct.pack("<4sII", b"glTF", 2, 12 + 8 + len(text)))
    out.write(struct.pack("<I4s", len(text), b"JSON") + text)
PY
cp "$work/skin.glb" "$work/skin.vrm"

# 1 GB of address space, as much as a picture may take. The build says how much (unlimited for
# a sanitizer build, whose shadow memory alone reserves more); a build that does not say is
# asked through ldd. (Its output is read whole first: under pipefail, grep -q leaving early can
# fail ldd with SIGPIPE and the pipeline with it.)
memory_limit=${TESS_THUMBNAIL_MEMORY_KB:-}
if [ -z "$memory_limit" ]; then
  memory_limit=1048576
  libraries=$(ldd "$prefix/bin/tessarine-tool" 2>&1)
  case $libraries in *libasan* | *libtsan*) memory_limit=unlimited ;; esac
fi

# Runs the entry's Exec line as a file manager does: split into words, each field code
# replaced by one argument.
thumbnail() {  # IN OUT SIZE
  local args=() word
  for word in $exec_line; do
    case $word in
      %i) args+=("$1") ;;
      %o) args+=("$2") ;;
      %s) args+=("$3") ;;
      *) args+=("$word") ;;
    esac
  done
  (ulimit -v "$memory_limit"; timeout 10 "${args[@]}")
}

# Width, height and colour type of a PNG.
png_header() { python3 -c '
import struct, sys
d = open(sys.argv[1], "rb").read(26)
assert d[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
w, h = struct.unpack(">II", d[16:24])
print(w, h, d[25])' "$1"; }

documents=("$corpus"/*/*.dae "$fixtures/gltf/skin.gltf" "$fixtures/gltf/textured.gltf"
  "$work/skin.glb" "$fixtures/formats/small.mdl")
# .vrm opens once the document table knows it; until then the thumbnail is not asked of it.
if tessarine-tool info "$work/skin.vrm" >/dev/null 2>&1; then
  documents+=("$work/skin.vrm")
else
  echo "note: this build does not open .vrm yet; its thumbnail is not checked"
fi
n=0
for doc in "${documents[@]}"; do
  for size in 128 256; do
    out="$work/thumb-$n.png"
    n=$((n + 1))
    thumbnail "$doc" "$out" "$size" || fail "no thumbnail of $doc at $size"
    [ "$(png_header "$out")" = "$size $size 6" ] ||
      fail "$doc at $size: $(png_header "$out") (want $size x $size RGBA)"
  done
done
echo "thumbnails: $n pictures of ${#documents[@]} documents"

# Damaged files: no picture at all, a non-zero exit, in time.
printf '<?xml version="1.0"?><COLLADA><library_geometries><geometry' >"$work/cut.dae"
head -c 3000 "$corpus/thinmatrix-cowboy/model.dae" >"$work/half.dae"
printf 'glTF\002\000\000\000' >"$work/cut.glb"
: >"$work/empty.gltf"
printf '[MODEL_ID]\r\n' >"$work/short.mdl"
for bad in "$work/cut.dae" "$work/half.dae" "$work/cut.glb" "$work/empty.gltf" \
  "$work/short.mdl" "$work/missing.dae"; do
  out="$work/bad.png"
  rm -f "$out"
  start=$(date +%s)
  thumbnail "$bad" "$out" 128 2>/dev/null
  code=$?
  [ "$code" -ne 0 ] || fail "$bad gave exit 0"
  [ "$code" -ne 124 ] || fail "$bad took more than 10 s"
  [ ! -e "$out" ] || fail "$bad left a picture"
  [ $(($(date +%s) - start)) -le 10 ] || fail "$bad took more than 10 s"
done
echo "PASS"
