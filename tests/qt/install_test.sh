#!/usr/bin/env bash
# Installs the Linux build into a private prefix and checks what a desktop sees of it: the
# program and its files, and Zelk offered for pattern files, which are told by name and content.
#   install_test.sh BUILD_FOLDER WORK_FOLDER FIXTURES_FOLDER
set -euo pipefail
build=$1
work=$2
fixtures=$3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/files"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"
for file in bin/zelk share/applications/zelk.desktop share/mime/packages/zelk.xml \
  share/icons/hicolor/48x48/apps/zelk.png share/mime/mime.cache share/applications/mimeinfo.cache; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
desktop=$prefix/share/applications/zelk.desktop
desktop-file-validate "$desktop" >/dev/null || fail "$(desktop-file-validate "$desktop")"
grep -qx 'Exec=zelk %f' "$desktop" || fail "the desktop file does not pass the file on: $(grep '^Exec' "$desktop")"

# Only the prefix and the system: nothing of the user who runs the test.
export PATH=$prefix/bin:$PATH
export XDG_DATA_DIRS=$prefix/share:/usr/share XDG_DATA_HOME=$work/home XDG_CONFIG_HOME=$work/config

type_of() { gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'; }
cp "$fixtures/glider.rle" "$fixtures/glider.lif" "$fixtures/glider.rle.gz" "$work/files/"
printf '#Life 1.06\n0 0\n' >"$work/files/cells.life"
printf '!Name: pair\nO.O\n' >"$work/files/pair.cells"
# A Utah RLE bitmap keeps its own type: its first bytes are no Life pattern's.
printf '\x52\xcc\0\0\0\0\x10\0\x10\0\x02\x03\x08\0\x08' >"$work/files/picture.rle"
while read -r name expected; do
  got=$(type_of "$work/files/$name")
  [ "$got" = "$expected" ] || fail "$name is $got, expected $expected"
done <<'TYPES'
glider.rle application/x-life-rle
glider.lif application/x-life-lif
cells.life application/x-life-lif
pair.cells application/x-life-cells
glider.rle.gz application/x-life-pattern-gzip
picture.rle image/rle
TYPES

types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' ' ')
[ -n "$types" ] || fail "the desktop file names no MimeType"
for type in $types; do
  grep -q "type=\"$type\"" "$prefix/share/mime/packages/zelk.xml" || fail "$type is not defined by zelk.xml"
  offered=$(gio mime "$type")
  grep -q 'zelk\.desktop' <<<"$offered" || fail "Zelk is not offered for $type: $offered"
done
echo "installed: Zelk is offered for $types"
