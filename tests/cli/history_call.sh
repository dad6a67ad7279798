#!/usr/bin/env bash
# The history commands through the real dispatcher over a data folder that
# holds two hours of minutes and three slowdowns ending now: get_history for
# the day and the week, both exports into the Downloads folder of a given
# home (a second export on the same day replaces the first), and
# clear_history, which empties the history and keeps the user's settings.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/Trovik"

now=$(date +%s)
node - "$now" >"$tmp/Trovik/data.json" <<'EOF'
const now = Number(process.argv[2]);
const start = now - now % 60 - 7200;
const minutes = Array.from({ length: 120 }, (_, i) => ({
  ts: start + 60 * i, cpu: 20 + (i % 30), mem: 55, cpu_max: 60 + (i % 30), gpu: 0,
}));
const culprit = (name, cpu) => ({ key: name.toLowerCase(), name, kind: 'app', cpu_avg: cpu, cpu_peak: cpu, mem_peak: 1 << 30, gpu_avg: 0 });
const episode = (ago, reason, culprits) => ({
  start: now - ago, end: now - ago + 90, reason, avg_cpu: 92, peak_cpu: 99, peak_mem: 70, peak_gpu: 0, culprits, game: null,
});
console.log(JSON.stringify({
  version: 2,
  settings: { alert_cpu: 80, alert_mem: 95, keep_days: 90, start_login: false },
  minutes,
  episodes: [
    episode(3 * 86400, 'both', [culprit('Teams, Classic', 12)]),
    episode(3600, 'cpu', [culprit('Chrome', 40)]),
    episode(600, 'cpu', [culprit('Chrome', 55)]),
  ],
}));
EOF

# Linux's Downloads: the home folder's, once it exists (no user-dirs.dirs).
mkdir -p "$tmp/profile/Downloads"
export HOME="$tmp/profile" XDG_CONFIG_HOME="$tmp/profile/.config"
run() { LOCALAPPDATA="$tmp" "$TROVIK_CALL" "$@"; }
out=$(run get_history '{"range":"day"}' get_history '{"range":"week"}' \
  export_history '{"format":"json"}' export_history '{"format":"csv"}' export_history '{"format":"csv"}')
echo "$out" | cut -c1-200

downloads="$tmp/profile/Downloads"
node - "$out" "$downloads" "$now" <<'EOF'
const [text, downloads, now] = [process.argv[2], process.argv[3], Number(process.argv[4])];
const fs = require('fs');
const fail = why => { console.error(why); process.exit(1); };
const lines = text.split('\n');
if (lines.length !== 5 || !lines.every(l => l.startsWith('OK '))) fail('five answers');
const [day, week, json, csv, csv2] = lines.map(l => JSON.parse(l.slice(3)));

const keys = 'boost,bucket,current,episodes,now,points,recordingSince,settings,since,suggestions,verdict';
for (const h of [day, week]) {
  if (Object.keys(h).join() !== keys) fail(`answer keys: ${Object.keys(h)}`);
  if (Math.abs(h.now - now) > 60) fail('now');
  if (h.episodes.length !== 3 || h.episodes[0].end <= h.episodes[1].end) fail('every episode, newest first');
  if (h.current !== null || h.verdict !== null) fail('nothing under way');
  if (h.recordingSince !== now - now % 60 - 7200) fail('recordingSince');
  if (h.settings.alert_cpu !== 80) fail('the settings');
  if (JSON.stringify(h.boost) !== '{"active":false,"apps":[],"game":null}') fail('boost');
  if (h.points.some(p => p.ts % h.bucket !== 0)) fail('buckets aligned to the epoch');
}
if (day.bucket !== 300 || day.since !== day.now - 86400) fail('the day');
if (week.bucket !== 1800 || week.since !== week.now - 604800) fail('the week');
if (day.points.length < 24 || day.points.length > 25) fail(`day points: ${day.points.length}`);
if (week.points.length < 4 || week.points.length > 5) fail(`week points: ${week.points.length}`);
const ids = day.suggestions.map(s => s.id).join();
if (ids !== 'app:chrome,app:teams, classic,memory,start_login') fail(`suggestions: ${ids}`);

const date = new Date(now * 1000).toISOString().slice(0, 10);
const expect = [[json, `trovik-history-${date}.json`], [csv, `trovik-slowdowns-${date}.csv`],
  [csv2, `trovik-slowdowns-${date}.csv`]];
for (const [answer, name] of expect) {
  if (answer.path !== `${downloads}/${name}`) fail(`export path ${answer.path}`);
}
const names = fs.readdirSync(downloads).sort().join();
if (names !== `trovik-history-${date}.json,trovik-slowdowns-${date}.csv`) fail(`the folder holds ${names}`);
const file = JSON.parse(fs.readFileSync(json.path, 'utf8'));
if (file.timeline.length !== 120 || file.slowdowns.length !== 3) fail('the JSON export');
const table = fs.readFileSync(csv.path, 'utf8').split('\r\n');
if (table[0] !== 'start_utc,end_utc,minutes,cause,peak_cpu_pct,peak_memory_pct,game,top_apps') fail('CSV header');
if (!table[1].endsWith(',1.5,both,99,70,,"Teams, Classic (12% CPU)"')) fail(`CSV line: ${table[1]}`);
if (table.length !== 5 || table[4] !== '') fail('three lines, each ended by CRLF');
EOF

# Clearing keeps the settings: the thresholds apply to the new history.
out=$(run clear_history '{}' get_history '{"range":"day"}' get_settings)
[ "$(sed -n 1p <<<"$out")" = 'OK {"ok":true}' ]
grep -q '"episodes":\[\],' <<<"$(sed -n 2p <<<"$out")"
grep -q '"points":\[\],"recordingSince":null,' <<<"$(sed -n 2p <<<"$out")"
grep -q '"alert_cpu":80,"alert_mem":95,' <<<"$(sed -n 3p <<<"$out")"
grep -q '"minutes":\[\],"episodes":\[\]' "$tmp/Trovik/data.json"
grep -q '"alert_cpu":80,"alert_mem":95,' "$tmp/Trovik/data.json"

# Over this machine: a new data folder, a few sampling passes, then both ranges.
mkdir -p "$tmp/fresh"
out=$(LOCALAPPDATA="$tmp/fresh" "$TROVIK_CALL" --passes 3 \
  get_history '{"range":"day"}' get_history '{"range":"week"}')
echo "$out" | cut -c1-200
node - "$out" <<'EOF2'
const fail = why => { console.error(why); process.exit(1); };
const lines = process.argv[2].split('\n');
if (lines.length !== 2 || !lines.every(l => l.startsWith('OK '))) fail('two answers');
const [day, week] = lines.map(l => JSON.parse(l.slice(3)));
if (day.bucket !== 300 || week.bucket !== 1800) fail('the buckets');
for (const h of [day, week]) {
  if (!Array.isArray(h.points) || !Array.isArray(h.episodes) || !Array.isArray(h.suggestions)) fail('lists');
  if (h.points.some(p => p.ts < h.since || p.ts % h.bucket !== 0)) fail('points in the range');
  if (h.settings.onboarded !== false || typeof h.boost.active !== 'boolean') fail('settings and boost');
}
EOF2
