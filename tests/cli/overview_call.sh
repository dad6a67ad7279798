#!/usr/bin/env bash
# The overview over this machine after three sampling passes: one whole
# answer with its keys in byte order at every level, numbers finite or null,
# the machine's drives and its busiest apps.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

out=$(LOCALAPPDATA="$tmp" "$TROVIK_CALL" --passes 3 overview '{}')
[ "$(wc -l <<<"$out")" = 1 ]
[[ "$out" == "OK {"* ]]

node - "${out#OK }" <<'EOF'
const text = process.argv[2];
const fail = (why) => { console.error(why); process.exit(1); };
// JSON.parse refuses NaN and Infinity, so every number it reads is finite.
const a = JSON.parse(text);

const byteOrder = (keys) => keys.every((k, i) => i === 0 || Buffer.compare(
  Buffer.from(keys[i - 1]), Buffer.from(k)) < 0);
// Objects keep their text order in JSON.parse unless a key looks like an
// array index; none of the answer's keys does.
(function walk(v, path) {
  if (Array.isArray(v)) return v.forEach((x, i) => walk(x, `${path}[${i}]`));
  if (v === null || typeof v !== 'object') return;
  if (!byteOrder(Object.keys(v))) fail(`keys out of order at ${path}: ${Object.keys(v)}`);
  for (const [k, x] of Object.entries(v)) walk(x, `${path}.${k}`);
})(a, '$');

const keys = ['cpu', 'cpuBrand', 'cpuSeries', 'disks', 'findings', 'gpu', 'gpuSeries', 'hasGpu',
  'interval', 'memSeries', 'memTotal', 'memUsed', 'ncpu', 'processCount', 'samples', 'swapTotal',
  'swapUsed', 'system', 'top', 'uptime'];
if (Object.keys(a).join() !== keys.join()) fail(`answer keys: ${Object.keys(a)}`);

const count = (v) => Number.isInteger(v) && v >= 0;
const load = (v) => v === null || typeof v === 'number';
if (a.samples !== 3 || a.interval !== 3) fail(`samples ${a.samples}, interval ${a.interval}`);
for (const s of ['cpuSeries', 'memSeries', 'gpuSeries']) {
  if (a[s].length !== 3) fail(`${s} has ${a[s].length} values`);
}
if (!a.cpuSeries.every(load) || !a.gpuSeries.every(load) || !a.memSeries.every(count)) {
  fail('series values');
}
if (!(a.memTotal > 0) || !(a.memUsed <= a.memTotal) || !count(a.swapTotal) || !count(a.uptime)) {
  fail('memory figures');
}
if (!(a.ncpu >= 1) || !(a.processCount > 0) || typeof a.cpuBrand !== 'string') fail('processor');

if (a.disks.length === 0) fail('no drives');
for (const d of a.disks) {
  if (Object.keys(d).join() !== 'available,is_system,kind,label,mount,total') fail('drive keys');
  if (!(d.total > 0) || !(d.available <= d.total) || !d.mount) fail(`drive ${JSON.stringify(d)}`);
}

if (a.top.length === 0 || a.top.length > 8) fail(`top has ${a.top.length} apps`);
for (const t of a.top) {
  if (Object.keys(t).join() !== 'count,cpu,key,kind,mem,name') fail('top keys');
  if (!t.key || !count(t.count) || !load(t.cpu)) fail(`top app ${JSON.stringify(t)}`);
}
for (let i = 1; i < a.top.length; i++) {
  if ((a.top[i].cpu ?? 0) > (a.top[i - 1].cpu ?? 0)) fail('top is not busiest first');
}

if (a.findings.length === 0) fail('no findings');
const levels = { ok: [0, 0], low: [1, 34], medium: [35, 59], high: [60, 99] };
a.findings.forEach((f, i) => {
  const [lo, hi] = levels[f.level] ?? fail(`level ${f.level}`);
  if (!(f.score >= lo && f.score <= hi)) fail(`score ${f.score} is not ${f.level}`);
  if (i > 0 && f.score > a.findings[i - 1].score) fail('findings out of order');
  if (!f.title || !Array.isArray(f.evidence) || !Array.isArray(f.fixes)) fail('finding');
});
EOF

