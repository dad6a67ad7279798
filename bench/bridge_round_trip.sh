#!/usr/bin/env bash
# The round trip of a plain bridge call (get_settings, one at a time, timed
# inside the page) in the real window of each build given, side by side: each
# build's test program (trovik-driven) runs in turn, PASSES times (default
# 3), so that the machine's changes fall on all alike. Prints each
# build's median time per call and its ratio to the first build's. Run by
# hand, inside a session bus and an X server, on a quiet machine (under the
# load lock, which keeps the other heavy runs away):
#
#   flock /work/locks/heavy.lock dbus-run-session -- \
#     xvfb-run -a -s "-screen 0 1600x1000x24" \
#     bash bench/bridge_round_trip.sh BUILD_DIR [BUILD_DIR...]
#
# Each pass times ROUNDS (default 5) rounds of CALLS (default 200) calls.
# The programs run on TROVIK_BENCH_CORES when set.
set -uo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
bench_pin
(($# > 0)) || set -- build/linux
passes=${PASSES:-3}
rounds=${ROUNDS:-5}
calls=${CALLS:-200}
tmp=$(mktemp -d)
trap '' PIPE
export XDG_CONFIG_HOME=$tmp/config
pid=""
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid"; rm -rf "$tmp"' EXIT

builds=("$@")
# start BUILD_INDEX: its program, with its page loaded.
start() {
  local i=$1 dir=$tmp/b$1 line
  rm -rf "$dir"
  mkdir -p "$dir/runtime"
  chmod 700 "$dir/runtime"
  mkfifo "$dir/in" "$dir/out"
  XDG_RUNTIME_DIR=$dir/runtime LOCALAPPDATA=$dir/data "${pin[@]}" "${builds[$i]}/trovik-driven" \
    <"$dir/in" >"$dir/out" 2>"$dir/stderr" &
  pid=$!
  exec {to}>"$dir/in" {from}<"$dir/out"
  while read -r -t 120 -u "$from" line; do
    [[ $line == "EVENT loaded trovik://localhost/"* ]] && return 0
  done
  echo "${builds[$i]}: the page did not load"
  return 1
}
stop() {
  exec {to}>&- {from}<&-
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
}

id=0
# ms_per_call N: N calls in a row, the mean time of one in ms.
ms_per_call() {
  local n=$1 line
  id=$((id + 1))
  printf '%s const t = performance.now(); for (let i = 0; i < %s; i++) await window.__TROVIK__.invoke("get_settings", {}); return (performance.now() - t) / %s;\n' \
    "$id" "$n" "$n" >&"$to"
  while read -r -t 300 -u "$from" line; do
    [[ $line == "RESULT $id ok "* ]] && { echo "${line#"RESULT $id ok "}"; return; }
    [[ $line == "RESULT $id "* ]] && { echo "error: $line" >&2; return 1; }
  done
}

# One window at a time (two windows on one screen are not served alike),
# the builds taking turns pass after pass.
for ((p = 0; p < passes; p++)); do
  for i in "${!builds[@]}"; do
    start "$i" || exit 1
    ms_per_call 50 >/dev/null # the page's own first calls settle
    for ((r = 0; r < rounds; r++)); do ms_per_call "$calls" >>"$tmp/times$i"; done
    stop
  done
done
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
first=$(median "$tmp/times0")
echo "a plain call's round trip (get_settings), median of $((passes * rounds)) rounds of $calls calls:"
for i in "${!builds[@]}"; do
  m=$(median "$tmp/times$i")
  awk -v b="${builds[$i]}" -v m="$m" -v f="$first" 'BEGIN { printf "  %-40s %.3f ms  (%.2f x the first)\n", b, m, m / f }'
done
