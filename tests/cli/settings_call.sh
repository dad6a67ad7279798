#!/usr/bin/env bash
# Settings read and written through trovik-call reach "data.json".
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

out=$(LOCALAPPDATA="$tmp" "$TROVIK_CALL" get_settings '{}' set_setting '{"name":"theme","value":"dark"}')
[ "$(wc -l <<<"$out")" = 2 ]
[ "$(grep -c '^OK {' <<<"$out")" = 2 ]
grep -q '"theme":"dark"' <<<"$(sed -n 2p <<<"$out")"
grep -Eq '"theme": *"dark"' "$tmp/Trovik/data.json"

# The program's own load: null before a pass, the app holding trovik-call after.
grep -q '"usage":null' <<<"$(LOCALAPPDATA="$tmp" "$TROVIK_CALL" get_settings)"
grep -Eq '"usage":\{"cpu":[0-9.e+-]+,"mem":[1-9][0-9]*\}' <<<"$(LOCALAPPDATA="$tmp" "$TROVIK_CALL" --passes 1 get_settings)"

# Start with sign-in writes the desktop's autostart entry for this program and
# removes it again.
entry="$tmp/config/autostart/trovik.desktop"
export XDG_CONFIG_HOME="$tmp/config"
LOCALAPPDATA="$tmp" "$TROVIK_CALL" set_setting '{"name":"start_login","value":true}' | grep -q '"start_login":true'
grep -qx "Exec=\"$(readlink -f "$TROVIK_CALL")\" --minimized" "$entry"
grep -qx 'Type=Application' "$entry"
LOCALAPPDATA="$tmp" "$TROVIK_CALL" set_setting '{"name":"start_login","value":false}' | grep -q '"start_login":false'
[ ! -e "$entry" ]
