# What the bench scripts share; sourced, not run.
#
# private_kb PID / private_mb PID: a process's private memory, Private_Clean
# plus Private_Dirty of /proc/PID/smaps_rollup (what a library's pages count
# as once no other process maps them too, and every private page it wrote),
# in kB and in MB with one decimal; 0 once the process has gone.
private_kb() { awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s + 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
private_mb() { awk -v k="$(private_kb "$1")" 'BEGIN { printf "%.1f", k / 1024 }'; }

# bench_pin [DEFAULT]: sets `cores` to TROVIK_BENCH_CORES (DEFAULT when it
# is unset; "" for no pinning) and `pin` to the taskset words that run a
# command on them, or to none.
bench_pin() {
  cores=${TROVIK_BENCH_CORES-${1:-}}
  pin=()
  [ -n "$cores" ] && pin=(taskset -c "$cores")
  return 0
}
