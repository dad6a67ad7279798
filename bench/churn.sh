#!/usr/bin/env bash
# Processes that come and go: keeps COUNT short-lived processes alive at once
# for SECONDS (bench/churn.py: each lives 0 to 8 s under one of 300 program
# names, most with a command line of about 2 KB, one in 50 with about 32 KB
# and one in 500 with about 256 KB), then lets the last of them end and
# prints how many it started and how many were alive.
#
#   bash bench/churn.sh COUNT SECONDS [FOLDER]
#
# FOLDER keeps the 300 programs (a fresh temporary folder by default, removed
# at the end). Pinned to TROVIK_BENCH_CORES when set ("" or unset: not
# pinned; a caller that pins it already may leave it unset).
set -uo pipefail
. "$(dirname "$0")/bench_lib.sh"
bench_pin
exec "${pin[@]}" python3 "$(dirname "$0")/churn.py" "$@"
