#!/usr/bin/env bash
# A run that ends while its script warm-up still runs ends cleanly: a hundred
# short trovik-call runs over one data folder, each ending while a slow
# PowerShell keeps the warm-up busy, leave no CRASH line, no crash file and no
# "previous run crashed" report at the next start. A sampling pass holds each
# run a quarter of a second, time for the warm-up to reach PowerShell; the
# PowerShell's delay varies from run to run, so the warm-up's next script
# starts at a different point of the ending each time.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fakes=$(cd "$(dirname "$TROVIK_CALL")/../fakes" && pwd)
log=$tmp/Trovik/logs/trovik.log

for run in $(seq 1 100); do
  answers=$tmp/answers/$run
  mkdir -p "$answers"
  echo $((60 + run * 37 % 150)) >"$answers/powershell.sleep"
  out=$(LOCALAPPDATA="$tmp" PATH="$fakes:$PATH" TVK_FAKE_DIR="$answers" \
    "$TROVIK_CALL" --passes 1 get_settings)
  [[ $out == "OK {"* ]] || { echo "run $run answered: $out"; exit 1; }
done

started=$(grep -c ' INFO Trovik 0\.2\.1 started$' "$log")
[ "$started" = 100 ] || { echo "$started runs logged their start"; exit 1; }
# Most runs ended before their warm-up had started its fourth and last
# script, and the slow PowerShell is what held them up.
cut_short=0 reached=0
for run in $(seq 1 100); do
  scripts=$(grep -c -- '^-File$' "$tmp/answers/$run/powershell.args" 2>/dev/null || true)
  ((${scripts:-0} >= 1)) && reached=$((reached + 1))
  ((${scripts:-0} >= 4)) || cut_short=$((cut_short + 1))
done
((cut_short >= 50 && reached >= 50)) || {
  echo "$cut_short runs ended during their warm-up, $reached reached PowerShell"
  exit 1
}
if grep -E ' CRASH |previous run crashed' "$log"; then
  echo "a run that ended during the warm-up was recorded as a crash"
  exit 1
fi
[ ! -e "$tmp/Trovik/logs/last-crash.txt" ]
