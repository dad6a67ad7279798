#!/usr/bin/env bash
# The health report through trovik-call: with no PowerShell (this system has
# none) the overview has no boot, crash or drive findings; with the fake
# PowerShell serving the fixture report for the "health" script, it shows them
# with their texts.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/answers"
fakes=$(cd "$(dirname "$TROVIK_CALL")/../fakes" && pwd)
call() { LOCALAPPDATA="$tmp" PATH="$fakes:$PATH" TVK_FAKE_DIR="$tmp/answers" "$TROVIK_CALL" "$@"; }
health_ids='"id":"(slow_boot|app_crashes|drive_health)"'

out=$(LOCALAPPDATA="$tmp" "$TROVIK_CALL" --warm --passes 3 overview '{}')
[[ "$out" == "OK {"* ]]
if grep -Eq "$health_ids" <<<"$out"; then echo "health findings without a report"; exit 1; fi

# The warm-up wrote the script files; the fake answers the health script's
# own file with the fixture, its times moved so that it was logged just now.
script=$(grep -l 'Diagnostics-Performance/Operational' "$tmp"/Trovik/scripts/tvk-*.ps1)
node - "$TROVIK_TEST_FIXTURES/diag/health_report.json" "$(date +%s)" \
  >"$tmp/answers/$(basename "$script").out" <<'JS'
const fs = require('node:fs');
const [file, now] = process.argv.slice(2);
const report = JSON.parse(fs.readFileSync(file, 'utf8'));
const shift = Number(now) - 1765000000;
for (const b of report.boots) b.ts += shift;
for (const a of report.apps) a.last += shift;
process.stdout.write(JSON.stringify(report));
JS

out=$(call --warm --passes 3 overview '{}')
[[ "$out" == "OK {"* ]]
node - "${out#OK }" <<'JS'
const a = JSON.parse(process.argv[2]);
const fail = (why) => { console.error(why); process.exit(1); };
const pick = (id) => a.findings.filter((f) => f.id === id);
const one = (id) => { const f = pick(id); if (f.length !== 1) fail(`${f.length} ${id}`); return f[0]; };
const same = (got, want, what) => {
  if (JSON.stringify(got) !== JSON.stringify(want)) fail(`${what}: ${JSON.stringify(got)}`);
};

const boot = one('slow_boot');
same([boot.title, boot.score, boot.level, boot.action],
  ['Your PC took 3 minutes to start', 36, 'medium', 'open_startup'], 'slow_boot');
same(boot.summary, "That's the last start Windows measured, from power on until the desktop " +
  'was ready to use. Under a minute is typical with an SSD.', 'slow_boot summary');

const crash = one('app_crashes');
same([crash.title, crash.score, crash.action],
  ['Discord crashed or froze 4 times this week', 37, 'tool:reliability'], 'app_crashes');
same(crash.evidence, ['Discord: crashed 3 times, stopped responding once',
  'Excel: stopped responding 3 times'], 'app_crashes evidence');

const drives = pick('drive_health');
same(drives.map((f) => [f.title, f.score, f.evidence]), [
  ['ST2000DM008 is reporting problems', 85, ['Health: Warning (Degraded, Predictive Failure)']],
  ['WDC WD10EZEX is reporting problems', 60, ['Health: Warning (OK)']]], 'drive_health');

if (a.findings.some((f) => f.id === 'all_clear')) fail('all_clear beside felt findings');
a.findings.forEach((f, i) => {
  if (i > 0 && f.score > a.findings[i - 1].score) fail('findings out of order');
});
JS
