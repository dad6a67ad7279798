#!/usr/bin/env bash
# Hostile bridge calls against the real window, on a busy machine: WINDOWS
# copies of the test build of the program (trovik-driven) under Xvfb, side by
# side, each storming its own page's bridge from inside that page with
# batches of calls a hostile page could make (strings of 1 MiB and more, calls
# with 95,000 objects, arrays nested 20,000 deep and 400,000 brackets as text, unknown commands, requests
# without the bridge's key: no key, a wrong one, bodies that are no JSON or
# larger than the limit). After each batch it prints the load average and
# each program's private memory (Private_Clean + Private_Dirty of
# /proc/PID/smaps_rollup), and at the end how far each program's memory is
# from where it started. A window whose process dies is a crash: its core
# dump is kept (ulimit -c unlimited; each program runs in a folder of its own
# under CORES_DIR, default build/bridge-cores, where a core_pattern of "core"
# puts it) for gdb. Run by hand, inside a session bus and an X server, and
# under the machine's load lock when LOAD is given:
#
#   flock /work/locks/heavy.lock dbus-run-session -- \
#     xvfb-run -a -s "-screen 0 1600x1000x24" \
#     bash bench/bridge_window.sh [WINDOWS=3] [BATCHES=10] [PER_BATCH=500] [LOAD=0]
#
# LOAD stress-ng workers (apt-get install stress-ng) keep every processor
# core (of TROVIK_BENCH_CORES when set) busy at the lowest priority (nice
# 19), so the load average is above
# LOAD; the programs run at NICE (default 0, their normal priority: at nice
# 10 among other work at load 130 their pages did not load within minutes).
# SETTLE (default 90) is how many seconds the windows stay open after their
# last batch before the memory is read again: the figure that counts.
# KINDS (say "0,4") sends only those kinds of call of the list below;
# TROVIK_BUILD names the build (default build/linux); TROVIK_OTHER_BUILD a
# second build, whose windows run beside the first's at the same time (each
# build WINDOWS of them, on the same load and churn), with each build's
# figures and their ratio to the first's printed at the end. The programs
# and the stress-ng workers run on TROVIK_BENCH_CORES when set. CHURN keeps
# that many short-lived processes alive at once throughout (bench/churn.sh,
# with long command lines among them, on the same cores), as a machine
# running builds does; what it started a second is printed at the end.
# IDLE (default 1) more windows of each build get no call at all: they load
# their page and stand beside the others and the churn, so what the churn
# alone leaves in the program shows apart from what the calls leave.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. bench/bench_lib.sh
bench_pin
builds=("${TROVIK_BUILD:-build/linux}")
[[ -n ${TROVIK_OTHER_BUILD:-} ]] && builds+=("$TROVIK_OTHER_BUILD")
for n in "${!builds[@]}"; do
  [[ ${builds[n]} == /* ]] || builds[n]=$root/${builds[n]}
  [[ -x ${builds[n]}/trovik-driven ]] ||
    { echo "no ${builds[n]}/trovik-driven: build first (cmake --build --preset linux)" >&2; exit 1; }
done
windows=${1:-3}
idle=${IDLE:-1}
# Every window of every build has a slot: each build's WINDOWS storming
# windows, then its IDLE ones.
per_build=$((windows + idle))
slots=$((per_build * ${#builds[@]}))
slot_build() { echo $((($1 - 1) / per_build)); }
slot_idle() { (((($1 - 1) % per_build) >= windows)); }
batches=${2:-10}
per_batch=${3:-500}
load=${4:-0}
settle=${SETTLE:-90}
cores_dir=${CORES_DIR:-$root/build/bridge-cores}
tmp=$(mktemp -d)
trap '' PIPE
export XDG_CONFIG_HOME=$tmp/config
ulimit -c unlimited

stress="" churner=""
stop_all() {
  [[ -n $stress ]] && kill "$stress" 2>/dev/null && wait "$stress" 2>/dev/null
  [[ -n $churner ]] && kill "$churner" 2>/dev/null && wait "$churner" 2>/dev/null
  for ((w = 1; w <= slots; w++)); do
    [[ -f $tmp/w$w/pid ]] && kill "$(cat "$tmp/w$w/pid")" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap stop_all EXIT
if ((load > 0)); then
  "${pin[@]}" nice -n 19 stress-ng --cpu "$load" --timeout 4h --quiet &
  stress=$!
fi
if ((${CHURN:-0} > 0)); then
  # Long enough for any run; stopped once the windows have read their figures.
  "${pin[@]}" python3 bench/churn.py "$CHURN" 14400 >"$tmp/churn" &
  churner=$!
fi

# The storm, defined once in each page: one batch of n calls, up to 16 in
# flight, each awaited; answers and refusals alike are counted. Each value is
# built once and posted again and again. The deepest value is 20,000 arrays,
# which the page can still write and post: at 400,000 the page's own
# JSON.stringify took seconds a call in WebKit's script engine before
# refusing it (a batch took over a quarter of an hour, the program idle);
# 400,000 brackets still come as text. The script is sent as one line: no
# "//" comments in it.
read -r -d '' storm <<'JS'
const MiB = 1024 * 1024;
const once = (make) => { let v; return () => (v === undefined ? (v = make()) : v); };
const deepText = n => '['.repeat(n) + ']'.repeat(n);
const deepValue = n => { let a = []; for (let i = 0; i < n; i++) a = [a]; return a; };
const objects = once(() => Array.from({ length: 95000 }, (_, i) => ({ id: i, name: 'x' + i })));
const deep20k = once(() => deepValue(20000));
const deep1k = once(() => deepValue(1000));
const raw = async (body, headers) => {
  const r = await fetch('trovik://localhost/call/' + (1 + Math.floor(Math.random() * 1e9)),
    { method: 'POST', body, headers });
  const answer = JSON.parse(await r.text());
  if (!answer.ok) throw answer.error;
  return answer.value;
};
const invoke = (cmd, args) => window.__TROVIK__.invoke(cmd, args);
const kinds = [
  i => invoke('set_setting', { name: 'theme', value: 'x'.repeat(MiB + i) }),
  i => invoke('set_setting', { name: 'theme', value: 'x'.repeat(MiB - 100 - (i % 50)) }),
  i => invoke('set_setting', { name: 'theme', value: '\u00e9'.repeat(MiB / 2 + i) }),
  () => invoke('end_pids_admin', { pids: objects() }),
  () => invoke('end_process', { pid: deep20k() }),
  () => invoke('end_process', { pid: deep1k() }),
  () => invoke('end_process', { pid: deepText(400000) }),
  i => invoke('no_such_' + i, {}),
  () => raw('{"cmd":'),
  () => raw('not json at all \u0000 \ud800', { 'Trovik-Key': 'guess' }),
  i => raw('x'.repeat(MiB + 7 * i)),
  () => raw(JSON.stringify({ cmd: 'get_settings', args: {} })),
  () => invoke('get_settings', {}),
];
window.__storm = async (n, seed, only) => {
  let answered = 0, refused = 0, next = 0;
  const chosen = only.length ? only.map(k => kinds[k]) : kinds;
  const one = async () => {
    while (next < n) {
      const i = next++;
      try { await chosen[(i * 7 + seed) % chosen.length](i); answered++; } catch (e) { refused++; }
    }
  };
  await Promise.all(Array.from({ length: 16 }, one));
  return answered + '/' + refused;
};
return 'ready';
JS
storm=${storm//$'\n'/ }

load_now() { cut -d' ' -f1 /proc/loadavg; }

# One window: starts its build's program in a folder of its own, sends the
# batches (none to an idle window, which stands until every storming window
# has read its figures), and writes what it saw to $tmp/w<N>/report.
one_window() {
  local w=$1 dir=$tmp/w$1 line pid result start status name kind=storm
  local driven=${builds[$(slot_build "$w")]}/trovik-driven
  slot_idle "$w" && kind=idle
  name="window $w ($kind, ${driven%/trovik-driven})"
  name=${name//"$root/"/}
  local cwd=$cores_dir/window$w
  mkdir -p "$dir/runtime" "$cwd"
  chmod 700 "$dir/runtime"
  rm -f "$cwd"/core*
  mkfifo "$dir/in" "$dir/out"
  (cd "$cwd" && XDG_RUNTIME_DIR=$dir/runtime LOCALAPPDATA=$dir/data exec "${pin[@]}" nice -n "${NICE:-0}" "$driven" \
    <"$dir/in" >"$dir/out" 2>"$dir/stderr") &
  pid=$!
  echo "$pid" >"$dir/pid"
  exec {to_page}>"$dir/in" {from_page}<"$dir/out"
  report() { echo "$*" >>"$dir/report"; }
  while read -r -t 900 -u "$from_page" line; do
    [[ $line == "EVENT loaded trovik://localhost/"* ]] && break
  done
  if [[ $line != "EVENT loaded"* ]]; then
    report "$name: the page did not load"
    echo stalled >"$dir/end"
    return
  fi
  local peak
  if [[ $kind == storm ]]; then
    printf '0 %s\n' "$storm" >&"$to_page"
    read -r -t 900 -u "$from_page" line
    start=$(private_mb "$pid")
    report "$name: private $start MB at start"
    for ((b = 1; b <= batches; b++)); do
      printf '%s return await window.__storm(%s, %s, [%s]);\n' "$b" "$per_batch" "$((w * 31 + b))" \
        "${KINDS:-}" >&"$to_page"
      result=""
      while read -r -t 1800 -u "$from_page" line; do
        [[ $line == "RESULT $b "* ]] && { result=${line#"RESULT $b "}; break; }
      done
      if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        status=$?
        report "$name: CRASH in batch $b (status $status); core: $(ls "$cwd"/core* 2>/dev/null || echo none)"
        report "  its standard error ends: $(tail -n 3 "$dir/stderr" | cut -c1-300 | tr '\n' '|')"
        echo crashed >"$dir/end"
        return
      fi
      if [[ -z $result ]]; then
        report "$name: no answer to batch $b within 1800 s"
        echo stalled >"$dir/end"
        return
      fi
      report "$name batch $b: $result, private $(private_mb "$pid") MB, load $(load_now)"
    done
    end=$(private_mb "$pid")
    report "$name: private $start MB at start, $end MB right after $batches batches"
    report "  $(python3 "$root/bench/memory_places.py" "$pid" "right after")"
    # What stays once the program has had time to give back what the calls
    # freed (its allocator's trim after a large call, WebKit's own scavenger).
    sleep "$settle"
  else
    # Read every 10 s until the storming windows have all read their
    # figures, then once more beside them.
    start=$(private_mb "$pid")
    peak=$start
    report "$name: private $start MB at start (its page loaded, no call)"
    local others=1 other t=0
    while ((others)); do
      others=0
      for ((other = 1; other <= slots; other++)); do
        slot_idle "$other" || [[ -f $tmp/w$other/end ]] || others=1
      done
      ((others)) || break
      sleep 1
      if ((++t % 10 == 0)); then
        if ! kill -0 "$pid" 2>/dev/null; then
          wait "$pid"
          report "$name: CRASH after $t s with no call (status $?)"
          echo crashed >"$dir/end"
          return
        fi
        local now
        now=$(private_mb "$pid")
        awk -v a="$now" -v b="$peak" 'BEGIN { exit !(a > b) }' && peak=$now
        ((t % 60 == 0)) && report "$name +${t}s: private $now MB, load $(load_now)"
      fi
    done
    report "$name: peak $peak MB over $t s"
  fi
  end=$(private_mb "$pid")
  report "$name: private $start MB at start, $end MB at the end ($(awk -v a="$start" -v b="$end" 'BEGIN { printf "%+.1f", b - a }') MB)"
  report "  $(python3 "$root/bench/memory_places.py" "$pid" "at the end")"
  echo "$end $start" >"$dir/end"
  # Every window stays open until each has read its figure: a library's
  # pages (WebKit's, GTK's, the program's own) count as private to the last
  # process that maps them, so a window read after the others had closed
  # showed some 14 MB more of "private" memory that it had not allocated.
  local other
  for ((other = 1; other <= slots; other++)); do
    while [[ ! -f $tmp/w$other/end ]]; do sleep 1; done
  done
  exec {to_page}>&- {from_page}<&-
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

echo "${builds[*]}: $windows windows storming and $idle idle each, $batches batches of $per_batch calls, $load stress-ng workers, cores ${cores:-any}; load $(load_now) before"
pids=()
for ((w = 1; w <= slots; w++)); do
  one_window "$w" &
  pids+=($!)
done
# The load while the batches run, every 10 seconds.
(while sleep 10; do load_now; done) >"$tmp/loads" &
sampler=$!
wait "${pids[@]}"
kill "$sampler" 2>/dev/null
if [[ -n $churner ]]; then
  kill "$churner" 2>/dev/null && wait "$churner" 2>/dev/null
  churner=""
  cat "$tmp/churn"
fi
for ((w = 1; w <= slots; w++)); do cat "$tmp/w$w/report" 2>/dev/null; done
sort -n "$tmp/loads" | awk '{ v[NR] = $1 } END { if (NR) printf "load while the batches ran: %s to %s (median %s)\n", v[1], v[NR], v[int((NR + 1) / 2)] }'
# Per build: each window's change from its start, the storming windows'
# mean end, and the ratio of each mean to the first build's.
first_storm="" first_idle=""
for n in "${!builds[@]}"; do
  crashes=0 grown=0 storm_sum=0 storm_n=0 idle_sum=0 idle_n=0 changes=""
  for ((w = n * per_build + 1; w <= (n + 1) * per_build; w++)); do
    case $(cat "$tmp/w$w/end" 2>/dev/null) in
      crashed) crashes=$((crashes + 1)) changes+=" crashed" ;;
      "" | stalled) grown=$((grown + 1)) changes+=" stalled" ;;
      *) read -r end start <"$tmp/w$w/end"
         awk -v a="$start" -v b="$end" 'BEGIN { exit !(b - a > 10) }' && grown=$((grown + 1))
         changes+=$(awk -v a="$start" -v b="$end" 'BEGIN { printf " %+.1f", b - a }')
         slot_idle "$w" && changes+="(idle)"
         if slot_idle "$w"; then
           idle_sum=$(awk -v s="$idle_sum" -v e="$end" 'BEGIN { print s + e }') idle_n=$((idle_n + 1))
         else
           storm_sum=$(awk -v s="$storm_sum" -v e="$end" 'BEGIN { print s + e }') storm_n=$((storm_n + 1))
         fi ;;
    esac
  done
  storm_mean=$(awk -v s="$storm_sum" -v k="$storm_n" 'BEGIN { if (k) printf "%.1f", s / k }')
  idle_mean=$(awk -v s="$idle_sum" -v k="$idle_n" 'BEGIN { if (k) printf "%.1f", s / k }')
  of_first() { [[ -n $1 && -n $2 ]] && awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf " (%.2f of the first)", a / b }'; }
  echo "${builds[n]}: crashes: $crashes of $per_build windows; $grown ended more than 10 MB above their start or never finished; change from the start (MB):$changes"
  echo "  at the end: storming windows ${storm_mean:-?} MB on average$(of_first "$storm_mean" "$first_storm"), idle ${idle_mean:-?} MB$(of_first "$idle_mean" "$first_idle")"
  ((n == 0)) && first_storm=$storm_mean first_idle=$idle_mean
done
