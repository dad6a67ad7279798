#!/usr/bin/env bash
# What the running program costs the machine, with its window hidden in the
# tray and then shown: processor time of the main process and of each WebKit
# process, and their private memory, beside `top -b -d 3` run over the same
# span. The real program runs under Xvfb with a data folder of its own; each
# phase settles first, then is measured.
#
#   bash bench/window_cost.sh [settle-seconds] [measure-seconds] [churn]   (30, 120)
#
# With "churn", processes come and go while the hidden window settles (about
# 800 at a time, each for up to 8 seconds, under 300 program names and with
# long command lines), as on a busy machine; they have ended before the
# measuring starts, so the private memory shown is what the program keeps
# once the count has fallen.
#
# Targets: hidden, the main process and its WebKit processes together cost no
# more than top; shown, the web process at most 3 % of a core; the main
# process's private memory at most 40 MB.
set -uo pipefail
cd "$(dirname "$0")/.."
settle=${1:-30}
span=${2:-120}
churn=${3:-}

# The program needs a display and a session bus: start both around this
# script when they are not there.
if [ -z "${TROVIK_BENCH_INNER:-}" ]; then
  export TROVIK_BENCH_INNER=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$settle" "$span" "$churn"
fi

build=${TROVIK_BUILD:-build/linux}
trovik=$build/trovik
probe=$build/shell-probe
[ -x "$trovik" ] || { echo "no $trovik: build first (cmake --build --preset linux)" >&2; exit 1; }
tmp=$(mktemp -d)
data=$tmp/data
mkdir -p "$data/Trovik"
# A user who finished the first run: its card would be drawn over the view.
printf '{"version":2,"settings":{"onboarded":true}}' >"$data/Trovik/data.json"
export XDG_CONFIG_HOME=$tmp/config
pid=""
finish() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap finish EXIT

tick=$(getconf CLK_TCK)
# Processor ticks (user + system) of a process; 0 once it has gone.
ticks() {
  local stat f
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) }
  read -r -a f <<<"$stat"
  echo $((f[11] + f[12]))
}
# kB of a field of /proc/PID/status, such as RssAnon.
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null; }
# The program's descendants as "pid name" lines (WebKit's web and network
# processes, and whatever they start).
descendants() {
  local queue=("$1") p child
  while [ ${#queue[@]} -gt 0 ]; do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    for child in $(cat "/proc/$p/task/"*/children 2>/dev/null); do
      echo "$child $(cat "/proc/$child/comm" 2>/dev/null)"
      queue+=("$child")
    done
  done
}

# churn SECONDS: short-lived processes come and go for that long, then the
# last of them end.
churn() (
  # A shell of its own: its `wait` waits for these processes only.
  mkdir -p "$tmp/bin"
  for i in $(seq 300); do cp "$(command -v sleep)" "$tmp/bin/busy-app-$i"; done
  # sleep adds up its arguments: a long command line of nothing.
  words=$(printf '0.%064d ' $(seq 30))
  until=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$until" ]; do
    for i in $(seq 100); do
      # shellcheck disable=SC2086 # one argument per word
      "$tmp/bin/busy-app-$((RANDOM % 300 + 1))" "$((RANDOM % 8)).$((RANDOM % 10))" $words &
    done
    sleep 0.5
  done
  wait
)

# measure LABEL: settles (with processes coming and going when asked, for
# the hidden window), then prints each process's share of a core over the
# span beside top's.
measure() {
  local label=$1 procs=() names=() before=() p name i top_pid top_ticks
  if [ "$label" = hidden ] && [ "$churn" = churn ]; then
    echo "== processes coming and going for ${settle} s"
    churn "$settle"
    echo "  main process after them: private (RssAnon) $(($(status_kb "$pid" RssAnon) / 1024)) MB"
  else
    sleep "$settle"
  fi
  procs=("$pid")
  names=("main")
  while read -r p name; do
    procs+=("$p")
    names+=("$name")
  done < <(descendants "$pid")
  for p in "${procs[@]}"; do before+=("$(ticks "$p")"); done
  # top in a shell of its own, whose `times` then holds top's processor time.
  (top -b -d 3 -n $((span / 3 + 1)) >/dev/null; times) >"$tmp/top-times" &
  top_pid=$!
  sleep "$span"
  local after=()
  for p in "${procs[@]}"; do after+=("$(ticks "$p")"); done
  wait "$top_pid"
  # The second line of `times` is the children's: "0m0.123s 0m0.045s".
  top_ticks=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); t += a[1] * 60 + a[2] } printf "%.0f", t * '"$tick"' }' "$tmp/top-times")
  echo "== window $label: ${span} s after ${settle} s of settling (% of one core, private memory)"
  local sum=0 web=0 d
  for i in "${!procs[@]}"; do
    d=$((after[i] - before[i]))
    sum=$((sum + d))
    [[ ${names[i]} == WebKitWebProces* ]] && web=$((web + d))
    printf '  %-24s %6s %%   private %6s MB\n' "${names[i]} (${procs[i]})" \
      "$(awk -v d="$d" -v s="$span" -v t="$tick" 'BEGIN { printf "%.2f", d / t / s * 100 }')" \
      "$(awk -v k="$(status_kb "${procs[i]}" RssAnon)" 'BEGIN { printf "%.1f", k / 1024 }')"
  done
  local all top_pct
  all=$(awk -v d="$sum" -v s="$span" -v t="$tick" 'BEGIN { printf "%.2f", d / t / s * 100 }')
  top_pct=$(awk -v d="$top_ticks" -v s="$span" -v t="$tick" 'BEGIN { printf "%.2f", d / t / s * 100 }')
  printf '  %-24s %6s %%\n' "together" "$all"
  printf '  %-24s %6s %%   (top -b -d 3 over the same span)\n' "top" "$top_pct"
  echo "  together / top: $(awk -v a="$sum" -v b="$top_ticks" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "top used no measurable time" }')"
  local main_kb
  main_kb=$(status_kb "$pid" RssAnon)
  echo "  main process: VmRSS $(($(status_kb "$pid" VmRSS) / 1024)) MB, private (RssAnon) $((main_kb / 1024)) MB; target 40 MB: $([ "$main_kb" -le 40960 ] && echo met || echo MISSED)"
  if [ "$label" = hidden ]; then
    echo "  target together <= top: $([ "$sum" -le "$top_ticks" ] && echo met || echo MISSED)"
  else
    local web_pct
    web_pct=$(awk -v d="$web" -v s="$span" -v t="$tick" 'BEGIN { printf "%.2f", d / t / s * 100 }')
    echo "  web process $web_pct %; target 3 %: $(awk -v w="$web_pct" 'BEGIN { print (w <= 3 ? "met" : "MISSED") }')"
  fi
}

echo "Trovik's window under Xvfb, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
LOCALAPPDATA=$data "$trovik" --minimized >"$tmp/log" 2>&1 &
pid=$!
within=30
until [[ $("$probe" window "$pid" 2>/dev/null) == hidden* ]]; do
  kill -0 "$pid" 2>/dev/null && ((within-- > 0)) || { echo "the program did not start" >&2; cat "$tmp/log" >&2; exit 1; }
  sleep 1
done
measure hidden

# A second start hands over to the first, which shows its window.
LOCALAPPDATA=$data timeout 30 "$trovik" >>"$tmp/log" 2>&1
[[ $("$probe" window "$pid") == shown* ]] || { echo "the window was not shown" >&2; exit 1; }
measure shown
