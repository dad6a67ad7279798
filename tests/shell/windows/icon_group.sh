#!/usr/bin/env bash
# trovik.exe carries icon group 32512 with the seven sizes, 32 bits each, read
# from the built file with icoutils.
# Usage: icon_group.sh TROVIK_EXE
set -euo pipefail
exe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

wrestool -l "$exe" >"$tmp/list"
grep -q -- '--type=14 --name=32512 ' "$tmp/list" || { echo "no icon group 32512:"; cat "$tmp/list"; exit 1; }
[ "$(grep -c -- '--type=3 ' "$tmp/list")" = 7 ] || { echo "not seven icon images:"; cat "$tmp/list"; exit 1; }

wrestool -x --type=14 --name=32512 -o "$tmp/group.ico" "$exe"
icotool -l "$tmp/group.ico" | sed -E 's/.*--width=([0-9]+) --height=([0-9]+) --bit-depth=([0-9]+).*/\1x\2 \3/' >"$tmp/sizes"
expected=$(printf '%s\n' 16x16 24x24 32x32 48x48 64x64 128x128 256x256 | sed 's/$/ 32/')
if [ "$(cat "$tmp/sizes")" != "$expected" ]; then
  echo "icon group 32512 holds:"
  cat "$tmp/sizes"
  exit 1
fi
echo "icon group 32512: seven 32-bit images, 16 to 256 pixels"
