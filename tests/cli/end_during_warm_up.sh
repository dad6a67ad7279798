#!/usr/bin/env bash
# A run that ends while its script warm-up still runs ends cleanly: short
# trovik-call runs over one data folder, each ending while a slow PowerShell
# keeps the warm-up busy, leave no CRASH line, no crash file and no "previous
# run crashed" report at the next start. A sampling pass holds each run a
# quarter of a second, time for the warm-up to reach PowerShell; the
# PowerShell's delay varies from run to run, so the warm-up's next script
# starts at a different point of the ending each time.
#
# Up to a hundred runs, one after another: no new run starts once the time
# budget is spent and the fewest runs have been made, so that a loaded
# machine (a start then takes seconds) ends the test in time. Each run has a
# time limit of its own, and one that hangs is named.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fakes=$(cd "$(dirname "$TROVIK_CALL")/../fakes" && pwd)
log=$tmp/Trovik/logs/trovik.log
most_runs=100
fewest_runs=10
budget_secs=90
run_limit_secs=300 # a hang never ends: minutes find it as surely as seconds

runs=0
SECONDS=0
while ((runs < most_runs && (runs < fewest_runs || SECONDS < budget_secs))); do
  runs=$((runs + 1))
  answers=$tmp/answers/$runs
  mkdir -p "$answers"
  echo $((60 + runs * 37 % 150)) >"$answers/powershell.sleep"
  started=$SECONDS
  status=0
  out=$(LOCALAPPDATA="$tmp" PATH="$fakes:$PATH" TVK_FAKE_DIR="$answers" \
    timeout --kill-after=5 "$run_limit_secs" "$TROVIK_CALL" --passes 1 get_settings) || status=$?
  if ((status == 124 || status == 137)); then
    echo "run $runs hung: it had not ended $((SECONDS - started)) s after its start"
    exit 1
  fi
  [[ $status == 0 && $out == "OK {"* ]] || { echo "run $runs ended with $status: $out"; exit 1; }
done
echo "$runs runs in $SECONDS s"

started=$(grep -c ' INFO Trovik 0\.2\.1 started$' "$log")
[ "$started" = "$runs" ] || { echo "$started of $runs runs logged their start"; exit 1; }
# Most runs ended before their warm-up had started its fourth and last
# script, and the slow PowerShell is what held them up.
cut_short=0 reached=0
for run in $(seq 1 "$runs"); do
  scripts=$(grep -c -- '^-File$' "$tmp/answers/$run/powershell.args" 2>/dev/null || true)
  ((${scripts:-0} >= 1)) && reached=$((reached + 1))
  ((${scripts:-0} >= 4)) || cut_short=$((cut_short + 1))
done
((cut_short * 2 >= runs && reached * 2 >= runs)) || {
  echo "of $runs runs, $cut_short ended during their warm-up, $reached reached PowerShell"
  exit 1
}
if grep -E ' CRASH |previous run crashed' "$log"; then
  echo "a run that ended during the warm-up was recorded as a crash"
  exit 1
fi
[ ! -e "$tmp/Trovik/logs/last-crash.txt" ]
