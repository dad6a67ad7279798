#!/usr/bin/env bash
# Minutes and episodes read from "data.json" at start-up are written back by
# the start-up save: they survive a restart.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/Trovik"
cp "$TROVIK_TEST_FIXTURES/store/full.json" "$tmp/Trovik/data.json"
history() { grep -o '"minutes":.*,"changes":' "$1"; }
before=$(history "$tmp/Trovik/data.json")
grep -q '"episodes":\[{"start":1700000000' <<<"$before"

LOCALAPPDATA="$tmp" "$TROVIK_CALL" get_settings >/dev/null
[ "$(history "$tmp/Trovik/data.json")" = "$before" ]
