#!/usr/bin/env bash
# A start over a fresh data folder writes the "started" line; a crash file of
# the previous run is reported once and removed; a data folder that cannot be
# written never stops the start.
set -euo pipefail
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp"; rm -rf "$tmp"' EXIT

LOCALAPPDATA="$tmp" "$TROVIK"
log="$tmp/Trovik/logs/trovik.log"
head -n 1 "$log" | grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z INFO Trovik 0\.2\.1 started$'
[ "$(stat -c %a "$tmp/Trovik")" = 700 ]

printf '2026-01-01T00:00:00Z boom at main.cpp:1\n' > "$tmp/Trovik/logs/last-crash.txt"
LOCALAPPDATA="$tmp" "$TROVIK"
grep -q ' ERROR previous run crashed: 2026-01-01T00:00:00Z boom at main.cpp:1$' "$log"
[ ! -e "$tmp/Trovik/logs/last-crash.txt" ]

# A data folder that cannot be written: the start goes on without a log.
chmod 755 "$tmp"
mkdir "$tmp/ro"
chmod 555 "$tmp/ro"
as_other=()
[ "$(id -u)" = 0 ] && as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
"${as_other[@]}" env LOCALAPPDATA="$tmp/ro" "$TROVIK"
[ ! -e "$tmp/ro/Trovik" ]

# A data folder whose parents are missing is created whole.
LOCALAPPDATA="$tmp/missing/deep" "$TROVIK"
[ -s "$tmp/missing/deep/Trovik/logs/trovik.log" ]
