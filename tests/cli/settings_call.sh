#!/usr/bin/env bash
# Settings read and written through trovik-call reach "data.json".
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

out=$(LOCALAPPDATA="$tmp" "$TROVIK_CALL" get_settings '{}' set_setting '{"name":"theme","value":"dark"}')
if grep -q '^ERR "Command [a-z_]* not found"$' <<<"$out"; then
  echo "skipped: the settings commands are not built yet" >&2
  exit 77
fi
[ "$(wc -l <<<"$out")" = 2 ]
[ "$(grep -c '^OK {' <<<"$out")" = 2 ]
grep -q '"theme":"dark"' <<<"$(sed -n 2p <<<"$out")"
grep -Eq '"theme": *"dark"' "$tmp/Trovik/data.json"
