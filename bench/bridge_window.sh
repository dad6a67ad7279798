#!/usr/bin/env bash
# Hostile bridge messages against the real window: the test build of the
# program (trovik-driven) under Xvfb posts, from inside its own page, batches
# of messages that a hostile page could send (strings of 1 MiB and more,
# calls with 95,000 objects, arrays 400,000 deep as text and as values, text
# that is no JSON, unknown commands), and after each batch prints the main
# process's private memory (RssAnon). A window whose process dies is counted
# as a crash, with the end of its standard error. Run by hand, as root or
# not, inside a session bus and an X server:
#
#   dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" \
#     bash bench/bridge_window.sh [WINDOWS] [BATCHES] [PER_BATCH] [BUSY]
#
# BUSY busy loops (default 0) share the program's processor cores at the
# lowest priority with it (CORES, default "0,1", names them; the program and
# its web processes run there too): 60 on two cores is a machine at load 60
# that takes nothing from the rest of this one. KINDS (say "0,4") sends only
# those kinds of message of the list below.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${TROVIK_BUILD:-build/linux}
driven=$build/trovik-driven
windows=${1:-5}
batches=${2:-6}
per_batch=${3:-500}
busy=${4:-0}
cores=${CORES:-0,1}
tmp=$(mktemp -d)
trap '' PIPE
export XDG_CONFIG_HOME=$tmp/config
pinned=(nice -n 19)
[[ $busy -gt 0 ]] && pinned=(nice -n 19 taskset -c "$cores")

loops=()
stop_loops() {
  for p in "${loops[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${loops[@]}"; do wait "$p" 2>/dev/null; done
  loops=()
}
trap 'stop_loops; rm -rf "$tmp"' EXIT
for ((i = 0; i < busy; i++)); do
  "${pinned[@]}" bash -c 'while :; do :; done' &
  loops+=($!)
done

# The storm, defined once in the page: one batch of n messages, up to 16 in
# flight, each awaited; answers and refusals alike are counted (a value that
# is no text, where only the bridge's event reaches the program, counts as
# refused at once: nothing answers it). The page's scripts reach the handler
# itself where it is in their world; else they send the bridge's event. The
# script is sent as one line: no "//" comments in it.
read -r -d '' storm <<'JS'
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.trovik;
let sent = 0;
const answers = new Map();
document.addEventListener('trovik-answer', (e) => {
  if (typeof e.detail !== 'string') return;
  const id = e.detail.slice(0, e.detail.indexOf(' '));
  const done = answers.get(id);
  if (done) { answers.delete(id); done(); }
});
const post = (message) => {
  if (handler) return handler.postMessage(message);
  if (typeof message !== 'string') {
    document.dispatchEvent(new CustomEvent('trovik-call', { detail: message }));
    return Promise.reject('dropped');
  }
  const id = 'storm' + (++sent);
  return new Promise((resolve) => {
    answers.set(id, resolve);
    document.dispatchEvent(new CustomEvent('trovik-call', { detail: id + ' ' + message }));
  });
};
const MiB = 1024 * 1024;
const deepText = n => '['.repeat(n) + ']'.repeat(n);
const deepValue = n => { let a = []; for (let i = 0; i < n; i++) a = [a]; return a; };
const objects = n => Array.from({ length: n }, (_, i) => ({ id: i, name: 'x' + i }));
const kinds = [
  i => '{"cmd":"set_setting","args":{"name":"theme","value":"' + 'x'.repeat(MiB + i) + '"}}',
  i => 'x'.repeat(MiB + 7 * i),
  () => JSON.stringify({ cmd: 'end_pids_admin', args: { pids: objects(95000) } }),
  () => ({ cmd: 'end_pids_admin', args: { pids: objects(95000) } }),
  () => '{"cmd":"end_process","args":{"pid":' + deepText(400000) + '}}',
  () => deepValue(400000),
  () => deepText(400000),
  i => '{"cmd":"no_such_' + i + '","args":{}}',
  () => '{"cmd":',
  () => 'not json at all \u0000 \ud800',
  () => '{"cmd":"get_settings","args":{}}',
  () => 12345,
];
window.__storm = async (n, seed, only) => {
  let answered = 0, refused = 0, next = 0;
  const chosen = only.length ? only.map(k => kinds[k]) : kinds;
  const one = async () => {
    while (next < n) {
      const i = next++;
      const message = chosen[(i * 7 + seed) % chosen.length](i);
      try { await post(message); answered++; } catch (e) { refused++; }
    }
  };
  await Promise.all(Array.from({ length: 16 }, one));
  return answered + '/' + refused;
};
return 'ready';
JS
storm=${storm//$'\n'/ }

private_mb() { awk '/^RssAnon/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null; }

crashes=0 not_loaded=0 stalled=0
for ((w = 1; w <= windows; w++)); do
  data=$tmp/w$w
  rm -f "$tmp/in" "$tmp/out"
  mkfifo "$tmp/in" "$tmp/out"
  : >"$tmp/stderr"
  LOCALAPPDATA=$data "${pinned[@]}" "$driven" <"$tmp/in" >"$tmp/out" 2>"$tmp/stderr" &
  pid=$!
  exec {to_page}>"$tmp/in" {from_page}<"$tmp/out"
  loaded=0
  while read -r -t 600 -u "$from_page" line; do
    [[ $line == "EVENT loaded trovik://localhost/"* ]] && { loaded=1; break; }
  done
  if ((!loaded)); then
    not_loaded=$((not_loaded + 1))
    echo "window $w: the page did not load"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exec {to_page}>&- {from_page}<&-
    continue
  fi
  printf '0 %s\n' "$storm" >&"$to_page"
  read -r -t 600 -u "$from_page" line
  line_out="window $w: private $(private_mb "$pid") MB at start"
  died=0
  for ((b = 1; b <= batches; b++)); do
    printf '%s return await window.__storm(%s, %s, [%s]);\n' "$b" "$per_batch" "$((w * 31 + b))" \
      "${KINDS:-}" >&"$to_page"
    result=""
    while read -r -t 900 -u "$from_page" line; do
      [[ $line == "RESULT $b "* ]] && { result=${line#"RESULT $b "}; break; }
    done
    if ! kill -0 "$pid" 2>/dev/null; then
      died=1
      break
    fi
    if [[ -z $result ]]; then
      stalled=$((stalled + 1))
      line_out+=", no answer to batch $b within 900 s"
      break
    fi
    line_out+=", $(private_mb "$pid") after batch $b ($result)"
    echo "  window $w batch $b: $result, private $(private_mb "$pid") MB"
  done
  echo "$line_out"
  exec {to_page}>&- {from_page}<&-
  if ((died)); then
    wait "$pid"
    status=$?
    crashes=$((crashes + 1))
    echo "window $w: CRASH in batch $b (status $status); its standard error ends:"
    tail -n 5 "$tmp/stderr" | cut -c1-300
  else
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
done
echo "crashes: $crashes of $windows windows ($not_loaded never loaded its page, $stalled stopped answering) (batches of $per_batch, $busy busy loops on cores $cores)"
