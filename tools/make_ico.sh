#!/usr/bin/env bash
# Packs square PNG images into one Windows .ico file, each image stored as
# PNG (Windows Vista and later read PNG entries at every size).
# Usage: tools/make_ico.sh OUT.ico SIZE:FILE.png [SIZE:FILE.png]...
set -euo pipefail
out=$1; shift
[ $# -ge 1 ] && [ $# -le 255 ] || { echo "make_ico: give 1 to 255 images" >&2; exit 2; }

# Each helper prints printf escapes; one printf per record turns them to bytes.
u8() { printf '\\x%02x' $(($1 & 255)); }
le16() { u8 "$1"; u8 $(($1 >> 8)); }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }

tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
printf "$(le16 0)$(le16 1)$(le16 $#)" >"$tmp"
offset=$((6 + 16 * $#))
for entry in "$@"; do
  size=${entry%%:*} file=${entry#*:}
  [ "$size" -ge 1 ] && [ "$size" -le 256 ] || { echo "make_ico: bad size $size" >&2; exit 2; }
  bytes=$(stat -c %s "$file")
  # Width and height 0 stand for 256; no palette; 1 plane; 32 bits a pixel.
  printf "$(u8 "$size")$(u8 "$size")$(u8 0)$(u8 0)$(le16 1)$(le16 32)$(le32 "$bytes")$(le32 $offset)" >>"$tmp"
  offset=$((offset + bytes))
done
for entry in "$@"; do cat "${entry#*:}" >>"$tmp"; done
chmod 644 "$tmp"
mv "$tmp" "$out"
trap - EXIT
