#!/usr/bin/env bash
# The developer view over this machine: a server the test starts on loopback
# is listed with its process, joined with the monitor's pass.
set -euo pipefail
tmp=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# A listener on an ephemeral loopback port that lives at most a minute; it
# writes its port once it listens.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
time.sleep(60)
' "$tmp/port" &
server=$!
# Up to five minutes: a loaded machine may take many seconds to start Python.
for _ in $(seq 6000); do
  [ -s "$tmp/port" ] && break
  sleep 0.05
done
[ -s "$tmp/port" ] || { echo "the listener wrote no port within five minutes"; exit 1; }
port=$(cat "$tmp/port")

out=$(LOCALAPPDATA="$tmp" "$TROVIK_CALL" --passes 1 devtools '{}')
[ "$(wc -l <<<"$out")" = 1 ]

node - "$out" "$port" "$server" <<'NODE'
const [line, port, pid] = process.argv.slice(2);
const fail = (why) => { console.error(why); process.exit(1); };
if (!line.startsWith('OK ')) fail(line);
const a = JSON.parse(line.slice(3));
if (Object.keys(a).join() !== 'docker,gpu,groups,lmstudio,ollama,ports,wsl') fail(`keys: ${Object.keys(a)}`);
if (a.docker !== null || a.wsl !== null) fail('docker and wsl are null on Linux');
if (!Array.isArray(a.groups) || !Array.isArray(a.gpu.apps) || !Array.isArray(a.gpu.cards)) fail('lists');
const sorted = a.ports.every((p, i) => i === 0 || a.ports[i - 1].port <= p.port);
if (!sorted) fail('ports not sorted by port');
const mine = a.ports.find((p) => p.port === Number(port));
if (!mine) fail(`port ${port} not listed: ${JSON.stringify(a.ports)}`);
const keys = 'address,cmd,cwd,group,kind,mem,name,pid,port,project,runSecs';
if (Object.keys(mine).join() !== keys) fail(`port keys: ${Object.keys(mine)}`);
if (mine.address !== '127.0.0.1' || mine.pid !== Number(pid)) fail(JSON.stringify(mine));
if (!mine.name.startsWith('python') || !mine.cmd.includes('s.listen(1)')) fail(JSON.stringify(mine));
if (!(mine.mem > 0) || typeof mine.group !== 'string') fail(JSON.stringify(mine));
NODE
