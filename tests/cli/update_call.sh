#!/usr/bin/env bash
# The update commands through trovik-call against an HTTPS server on
# loopback, with a certificate authority, keys and signatures made here.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
source "$here/updates/serve.sh"

bash "$here/updates/make_keys.sh" "$tmp/keys"
keys=$tmp/keys
www=$tmp/www
mkdir -p "$www"
serve_updates "$www" "$keys"
base=https://127.0.0.1:$server_port
call() {
  LOCALAPPDATA=$tmp TROVIK_TEST_MARKER=$tmp/marker "$TROVIK_CALL" \
    --update-endpoint "$base/download/update.json" --update-key "$(cat "$keys/a.pub.b64")" \
    --update-ca "$keys/ca.pem" "$@"
}
offer() { # offer SIGNATURE-FILE
  put_response "$www/download/update.json" 200 <<JSON
{"version":"9.9.9","notes":"New.","pub_date":"2025-03-04T05:06:07.25+01:00",
 "platforms":{"linux-x86_64":{"url":"$base/pkg","signature":"$(cat "$keys/$1")"}}}
JSON
}
put_response "$www/pkg" 200 application/octet-stream <"$keys/package"

# A build without a key: not set up, but the check time moves.
out=$(LOCALAPPDATA=$tmp "$TROVIK_CALL" update_status check_update update_status)
[ "$(sed -n 1p <<<"$out")" = 'OK {"available":null,"configured":false,"current":"0.2.1","lastCheck":0}' ]
[ "$(sed -n 2p <<<"$out")" = "ERR \"Updates aren't set up in this build.\"" ]
grep -Eq '^OK \{"available":null,"configured":false,"current":"0.2.1","lastCheck":[1-9][0-9]*\}$' <<<"$(sed -n 3p <<<"$out")"

# A newer version on offer.
offer package.ed.minisig.b64
out=$(call update_status check_update)
[ "$(sed -n 1p <<<"$out")" = 'OK {"available":null,"configured":true,"current":"0.2.1","lastCheck":0}' ]
grep -q '^OK {"available":{"date":"2025-03-04 5:06:07.25 +01:00:00","notes":"New.","version":"9.9.9"},"configured":true' <<<"$(sed -n 2p <<<"$out")"

# Signed by another key: nothing is installed, the state file is saved.
offer package.b.minisig.b64
rm -f "$tmp/Trovik/data.json"
out=$(call install_update)
grep -q '^ERR "The update didn.t install: the package is signed with another key' <<<"$out"
[ -f "$tmp/Trovik/data.json" ]
[ ! -e "$tmp/marker" ] && [ ! -e "$tmp/Trovik/updates/trovik-update-9.9.9" ]
grep -q ' INFO installing update 9.9.9$' "$tmp/Trovik/logs/trovik.log"
grep -q ' ERROR update install: the package is signed with another key' "$tmp/Trovik/logs/trovik.log"

# Signed by the build's key: the package runs and the program restarts.
offer package.ed.minisig.b64
out=$(call install_update)
[ "$out" = RESTART ]
# The package runs on its own: up to half a minute on a loaded machine.
for _ in $(seq 600); do [ -s "$tmp/marker" ] && break; sleep 0.05; done
[ -s "$tmp/marker" ] || { echo "the package did not run within half a minute"; exit 1; }
[ "$(cat "$tmp/marker")" = "ran " ]
[ "$(stat -c %a "$tmp/Trovik/updates")" = 700 ]
cmp "$keys/package" "$tmp/Trovik/updates/trovik-update-9.9.9"
echo "update calls: ok"
