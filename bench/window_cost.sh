#!/usr/bin/env bash
# What the running program costs the machine, with its window hidden in the
# tray and then shown: processor time of the main process and of each WebKit
# process, and their private memory, beside `top -b -d 3` run over the same
# span. The real program (built with the page driver, so the page's state can
# be read) runs under Xvfb with a data folder of its own; each phase settles
# first, then is measured. Beside each figure the page's state is printed:
# its view, the animations running and the bridge calls it made per minute,
# so that a run in a costly state shows as one.
#
#   bash bench/window_cost.sh [settle-seconds] [measure-seconds] [churn-count] [churn-seconds]
#   (30, 120, none, the settle time)
#
# TROVIK_BUILD names the build (build/linux); TROVIK_OTHER_BUILD a second
# build, run beside the first over the same spans (its own data and runtime
# folders), whose figures follow the first's, with the ratio of each to the
# first's. The programs (and their WebKit processes) and the churn are pinned
# to the same cores: TROVIK_BENCH_CORES ("2,3" unless set; "" for none).
#
# With a churn count, processes come and go (bench/churn.sh) for the churn
# time with the window hidden: that many are kept alive at once however fast
# the machine is (each lives up to 8 seconds, under 300 program names, with
# long command lines), and each main process's private memory (Private_Clean
# plus Private_Dirty of smaps_rollup) is printed every 30 seconds over the
# whole span, with its peak, and at the end where it sits (the main heap, the
# other threads' arenas, other anonymous memory; bench/memory_places.py), and
# the WebKit processes' own. Once they end, it is followed for two minutes
# (back within 5 MB of the fresh figure?), then 300 are kept for three
# minutes (no growth at a flat count?; TROVIK_BENCH_FLAT sets the seconds, 0
# leaves it out).
#
# TROVIK_BENCH_VIEWS names the views to measure shown, each in turn (such as
# "overview apps history storage settings"); the first view otherwise.
#
# Targets: hidden, each program with its WebKit processes costs no more than
# top; shown, the main process at most 2 % of a core and the web process 3 %; the
# main process's private memory at most 40 MB at about 300 processes, at most
# 60 MB with 1,000 churning for 30 minutes and back within 5 MB of fresh two
# minutes after.
set -uo pipefail
# Run again under Xvfb below from the tree's top: by its full path.
self=$(realpath "$0")
cd "$(dirname "$self")/.."
settle=${1:-30}
span=${2:-120}
churn_count=${3:-0}
churn_secs=${4:-$settle}
. bench/bench_lib.sh
bench_pin 2,3

# The program needs a display and a session bus: start both around this
# script when they are not there.
if [ -z "${TROVIK_BENCH_INNER:-}" ]; then
  export TROVIK_BENCH_INNER=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" bash "$self" "$settle" "$span" "$churn_count" "$churn_secs"
fi

builds=("${TROVIK_BUILD:-build/linux}")
[ -n "${TROVIK_OTHER_BUILD:-}" ] && builds+=("$TROVIK_OTHER_BUILD")
probe=${builds[0]}/shell-probe
for b in "${builds[@]}"; do
  [ -x "$b/trovik-driven" ] && [ -x "$b/trovik" ] ||
    { echo "no $b/trovik-driven: build first (cmake --build --preset linux)" >&2; exit 1; }
done
tmp=$(mktemp -d)
export XDG_CONFIG_HOME=$tmp/config
pids=() to_page=() from_page=() churner=""
finish() {
  [ -n "$churner" ] && kill "$churner" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap finish EXIT
trap '' PIPE

tick=$(getconf CLK_TCK)
# Processor ticks (user + system) of a process; 0 once it has gone.
ticks() {
  local stat f
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) }
  read -r -a f <<<"$stat"
  echo $((f[11] + f[12]))
}
# "(ratio a/b)" of two figures, or nothing with one build.
ratio() { [ "$2" != "" ] && awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf " (%.2f of the first)", a / b }'; }
percent() { awk -v d="$1" -v s="$span" -v t="$tick" 'BEGIN { printf "%.2f", d / t / s * 100 }'; }
process_count() { ls -d /proc/[0-9]* 2>/dev/null | wc -l; }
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

# js N BODY: runs the body of an async function in program N's page and
# prints the JSON of what it returns.
js_id=0
js() {
  local n=$1 id=$((++js_id)) line
  printf '%s %s\n' "$id" "${2//$'\n'/ }" >&"${to_page[n]}" || return 1
  while read -r -t 30 -u "${from_page[n]}" line; do
    case $line in
      "RESULT $id ok "*) echo "${line#"RESULT $id ok "}"; return 0 ;;
      "RESULT $id err "*) echo "error: ${line#"RESULT $id err "}"; return 1 ;;
    esac
  done
  echo "no answer"
  return 1
}
# Counts the page's bridge calls from now on (the page looks its `invoke` up
# at each call), and prints what the page is doing.
count_calls='if (!window.__benchCalls) { window.__benchCalls = {}; const real = invoke;
  invoke = (cmd, args) => { __benchCalls[cmd] = (__benchCalls[cmd] || 0) + 1; return real(cmd, args); }; }
  for (const k of Object.keys(__benchCalls)) delete __benchCalls[k]; return true;'
page_state='const running = document.getAnimations().filter(a => a.playState === "running")
  .map(a => a.animationName || a.transitionProperty || "?");
  return { view: current, hidden: document.visibilityState, spinners:
  [...document.querySelectorAll(".spinner, .btn.busy")].filter(e => e.offsetParent).length,
  running, calls: window.__benchCalls || {} };'

# churn COUNT SECONDS: keeps COUNT short-lived processes alive for that long
# on the programs' cores, then lets the last of them end.
churn() { "${pin[@]}" bash bench/churn.sh "$1" "$2" "$tmp/bin"; }

# follow SECONDS EVERY [UNTIL-PID]: prints the main processes' private memory
# and the machine's process count and load every EVERY seconds for that long
# (or until that process ends), and keeps each one's peak.
peak=()
follow() {
  local until=$((SECONDS + $1)) n line mb
  while [ "$SECONDS" -lt "$until" ]; do
    [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null && break
    sleep "$2"
    line="  +$((SECONDS - started))s: $(process_count) processes, load $(cut -d' ' -f1 /proc/loadavg);"
    for n in "${!pids[@]}"; do
      mb=$(private_mb "${pids[n]}")
      awk -v a="$mb" -v b="${peak[n]:-0}" 'BEGIN { exit !(a > b) }' && peak[n]=$mb
      line+=" ${builds[n]}: $mb MB"
    done
    echo "$line"
  done
}

# Where each program's memory sits, and its WebKit processes' own.
places() {
  local n p name
  for n in "${!pids[@]}"; do
    python3 bench/memory_places.py "${pids[n]}" "${builds[n]} main"
    while read -r p name; do
      python3 bench/memory_places.py "$p" "${builds[n]} $name"
    done < <(descendants "${pids[n]}")
  done
}

# measure LABEL: settles, then prints each process's share of a core over
# the span beside top's, with the page's state.
measure() {
  local label=$1 n p name i d procs=() names=() owner=() before=() after=() top_pid top_ticks
  local first_main="" first_web="" first_sum="" first_kb=""
  sleep "$settle"
  for n in "${!pids[@]}"; do
    js "$n" "$count_calls" >/dev/null
    procs+=("${pids[n]}") names+=("main") owner+=("$n")
    while read -r p name; do procs+=("$p") names+=("$name") owner+=("$n"); done < <(descendants "${pids[n]}")
  done
  for p in "${procs[@]}"; do before+=("$(ticks "$p")"); done
  # top in a shell of its own, whose `times` then holds top's processor time.
  (top -b -d 3 -n $((span / 3 + 1)) >/dev/null; times) >"$tmp/top-times" &
  top_pid=$!
  local count_before
  count_before=$(process_count)
  sleep "$span"
  for p in "${procs[@]}"; do after+=("$(ticks "$p")"); done
  wait "$top_pid"
  # The second line of `times` is the children's: "0m0.123s 0m0.045s".
  top_ticks=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); t += a[1] * 60 + a[2] } printf "%.0f", t * '"$tick"' }' "$tmp/top-times")
  echo "== window $label: ${span} s after ${settle} s of settling, load $(cut -d' ' -f1-3 /proc/loadavg), $count_before processes"
  echo "  top -b -d 3 over the same span: $(percent "$top_ticks") % of one core"
  for n in "${!pids[@]}"; do
    local sum=0 main=0 web=0 main_kb
    echo "  -- ${builds[n]}   page: $(js "$n" "$page_state")"
    for i in "${!procs[@]}"; do
      [ "${owner[i]}" = "$n" ] || continue
      d=$((after[i] - before[i]))
      sum=$((sum + d))
      [ "${names[i]}" = main ] && main=$d
      [[ ${names[i]} == WebKitWebProces* ]] && web=$((web + d))
      printf '  %-26s %6s %%   private %6s MB\n' "${names[i]} (${procs[i]})" "$(percent "$d")" \
        "$(private_mb "${procs[i]}")"
    done
    printf '  %-26s %6s %%   together / top: %s\n' together "$(percent "$sum")" \
      "$(awk -v a="$sum" -v b="$top_ticks" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
    echo "  main process $(percent "$main") %$(ratio "$main" "${first_main:-}"), web $(percent "$web") %$(ratio "$web" "${first_web:-}"), together$(ratio "$sum" "${first_sum:-}")"
    [ "$n" = 0 ] && first_main=$main first_web=$web first_sum=$sum
    main_kb=$(private_kb "${pids[n]}")
    echo "  main process private $(private_mb "${pids[n]}") MB$(ratio "$main_kb" "${first_kb:-}"); target 40 MB: $([ "$main_kb" -le 40960 ] && echo met || echo MISSED)"
    [ "$n" = 0 ] && first_kb=$main_kb
    if [[ $label == shown* ]]; then
      echo "  target main process <= 2 %, web process <= 3 %: $(awk -v m="$(percent "$main")" -v w="$(percent "$web")" 'BEGIN { print (m <= 2 && w <= 3 ? "met" : "MISSED") }')"
    else
      echo "  target together <= top: $([ "$sum" -le "$top_ticks" ] && echo met || echo MISSED)"
    fi
  done
}

echo "Trovik's window under Xvfb, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
started=$SECONDS
for n in "${!builds[@]}"; do
  data=$tmp/data$n
  mkdir -p "$data/Trovik" "$tmp/run$n"
  chmod 700 "$tmp/run$n"
  # A user who finished the first run: its card would be drawn over the view.
  printf '{"version":2,"settings":{"onboarded":true}}' >"$data/Trovik/data.json"
  mkfifo "$tmp/in$n" "$tmp/out$n"
  LOCALAPPDATA=$data XDG_RUNTIME_DIR=$tmp/run$n "${pin[@]}" "${builds[n]}/trovik-driven" --minimized \
    <"$tmp/in$n" >"$tmp/out$n" 2>"$tmp/log$n" &
  pids[n]=$!
  exec {fd}>"$tmp/in$n"
  to_page[n]=$fd
  exec {fd}<"$tmp/out$n"
  from_page[n]=$fd
  within=30
  until [[ $("$probe" window "${pids[n]}" 2>/dev/null) == hidden* ]]; do
    kill -0 "${pids[n]}" 2>/dev/null && ((within-- > 0)) || { echo "${builds[n]} did not start" >&2; cat "$tmp/log$n" >&2; exit 1; }
    sleep 1
  done
done
measure hidden

if [ "$churn_count" -gt 0 ]; then
  line="== private memory, fresh:"
  for n in "${!pids[@]}"; do fresh[n]=$(private_mb "${pids[n]}"); line+=" ${builds[n]}: ${fresh[n]} MB"; done
  echo "$line"
  echo "== $churn_count processes kept alive for ${churn_secs} s on cores ${cores:-any}"
  churn "$churn_count" "$churn_secs" &
  churner=$!
  follow "$((churn_secs + 60))" 30 "$churner"
  wait "$churner"
  churner=""
  for n in "${!pids[@]}"; do
    echo "  ${builds[n]}: peak ${peak[n]:-?} MB, at the end $(private_mb "${pids[n]}") MB; target 60 MB: $(awk -v a="${peak[n]:-0}" 'BEGIN { print (a <= 60 ? "met" : "MISSED") }')"
  done
  echo "== where the memory sits at the end of the churn (MB)"
  places
  after=${TROVIK_BENCH_AFTER:-120}
  echo "== the churn has ended: $after s"
  follow "$after" 20
  for n in "${!pids[@]}"; do
    echo "  ${builds[n]}: $(private_mb "${pids[n]}") MB against ${fresh[n]} MB fresh; target within 5 MB: $(awk -v a="$(private_mb "${pids[n]}")" -v b="${fresh[n]}" 'BEGIN { print (a - b <= 5 ? "met" : "MISSED") }')"
  done
  places
  flat=${TROVIK_BENCH_FLAT:-180}
fi
if [ "$churn_count" -gt 0 ] && [ "$flat" -gt 0 ]; then
  echo "== 300 processes kept alive for $flat s"
  churn 300 "$flat" &
  churner=$!
  sleep 30
  for n in "${!pids[@]}"; do at30[n]=$(private_mb "${pids[n]}"); done
  follow $((flat - 30)) 30
  wait "$churner"
  churner=""
  for n in "${!pids[@]}"; do
    echo "  ${builds[n]}: $(private_mb "${pids[n]}") MB at the end against ${at30[n]} MB after 30 s; target no growth (within 2 MB): $(awk -v a="$(private_mb "${pids[n]}")" -v b="${at30[n]}" 'BEGIN { print (a - b <= 2 ? "met" : "MISSED") }')"
  done
fi

# A second start hands over to the first, which shows its window.
for n in "${!pids[@]}"; do
  LOCALAPPDATA=$tmp/data$n XDG_RUNTIME_DIR=$tmp/run$n timeout 30 "${builds[n]}/trovik" >>"$tmp/log$n" 2>&1
  [[ $("$probe" window "${pids[n]}") == shown* ]] || { echo "${builds[n]}: the window was not shown" >&2; exit 1; }
done
views=${TROVIK_BENCH_VIEWS:-}
if [ -z "$views" ]; then
  measure shown
fi
# Each view in turn, in every build's window at once.
for view in $views; do
  for n in "${!pids[@]}"; do js "$n" "location.hash = '#$view'; return true;" >/dev/null; done
  measure "shown, $view"
done
