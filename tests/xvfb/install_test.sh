#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a desktop needs: the programs, their
# data, a valid desktop entry with its MIME types and icons; then starts the installed viewer
# from an empty folder until its first frame with the bundled model.
#   tests/xvfb/install_test.sh BUILD_DIR XVFB_RUN
set -uo pipefail
build=$1
xvfb_run=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"
for f in bin/tessarine bin/tessarine-tool share/tessarine/pict/ButtonOK.png \
  share/tessarine/model/pavo1.43a.dae share/applications/tessarine.desktop \
  share/mime/packages/tessarine.xml share/icons/hicolor/scalable/apps/tessarine.svg \
  share/icons/hicolor/48x48/apps/tessarine.png share/icons/hicolor/256x256/apps/tessarine.png; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
desktop-file-validate "$prefix/share/applications/tessarine.desktop" || fail "desktop entry"
grep -q '^MimeType=model/vnd.collada+xml;model/gltf+json;model/gltf-binary;model/vrm;application/x-tessarine-model;$' \
  "$prefix/share/applications/tessarine.desktop" || fail "desktop entry MIME types"
grep -q '^Exec=tessarine -- %f$' "$prefix/share/applications/tessarine.desktop" ||
  fail "desktop entry Exec"
xmllint --noout "$prefix/share/mime/packages/tessarine.xml" || fail "MIME package"

empty=$(mktemp -d)
cd "$empty" || fail "no empty folder"
TESS_EXIT_AFTER_FIRST_FRAME=1 timeout 120 "$xvfb_run" -a -s "-screen 0 1920x1080x24" \
  "$prefix/bin/tessarine" >/dev/null 2>"$prefix/err.log" || {
  cat "$prefix/err.log" >&2
  fail "the installed viewer did not start from an empty folder"
}
grep -q . "$prefix/err.log" && { cat "$prefix/err.log" >&2; fail "the installed viewer complained"; }
rm -rf "$empty"
echo "PASS"
