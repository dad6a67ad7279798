#!/usr/bin/env bash
# trovik.exe carries its icon group (the id the build gives the resource
# script and the shell's code) with the seven sizes, 32 bits each, read from
# the built file with icoutils.
# Usage: icon_group.sh TROVIK_EXE ICON_ID
set -euo pipefail
exe=$1
id=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

wrestool -l "$exe" >"$tmp/list"
grep -q -- "--type=14 --name=$id " "$tmp/list" || { echo "no icon group $id:"; cat "$tmp/list"; exit 1; }
[ "$(grep -c -- '--type=3 ' "$tmp/list")" = 7 ] || { echo "not seven icon images:"; cat "$tmp/list"; exit 1; }

wrestool -x --type=14 --name=$id -o "$tmp/group.ico" "$exe"
icotool -l "$tmp/group.ico" | sed -E 's/.*--width=([0-9]+) --height=([0-9]+) --bit-depth=([0-9]+).*/\1x\2 \3/' >"$tmp/sizes"
expected=$(printf '%s\n' 16x16 24x24 32x32 48x48 64x64 128x128 256x256 | sed 's/$/ 32/')
if [ "$(cat "$tmp/sizes")" != "$expected" ]; then
  echo "icon group $id holds:"
  cat "$tmp/sizes"
  exit 1
fi
echo "icon group $id: seven 32-bit images, 16 to 256 pixels"
