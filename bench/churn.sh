#!/usr/bin/env bash
# Processes that come and go: keeps COUNT short-lived processes alive at once
# for SECONDS, starting one as soon as one ends, however fast the machine is.
# Each lives 0 to 8 seconds under one of 300 program names (copies of
# `sleep` in a folder of its own) with a long command line, as a busy PC's
# helpers, build tools and browser children do. At the end it lets the last
# of them end and prints how many it started.
#
#   bash bench/churn.sh COUNT SECONDS [FOLDER]
#
# FOLDER keeps the 300 programs (a fresh temporary folder by default, removed
# at the end). Pin it with taskset to share cores with what it loads.
set -uo pipefail
count=${1:?count}
seconds=${2:?seconds}
own_folder=""
folder=${3:-}
if [ -z "$folder" ]; then
  folder=$(mktemp -d)
  own_folder=$folder
fi
trap '[ -n "$own_folder" ] && rm -rf "$own_folder"' EXIT
trap 'kill $(jobs -p) 2>/dev/null; exit 1' TERM INT
mkdir -p "$folder"
for i in $(seq 300); do
  [ -e "$folder/busy-app-$i" ] || cp "$(command -v sleep)" "$folder/busy-app-$i"
done
# sleep adds up its arguments: a long command line (about 2 KB) of nothing.
words=$(printf '0.%064d ' $(seq 30))
live=0
started=0
until=$((SECONDS + seconds))
while [ "$SECONDS" -lt "$until" ]; do
  while [ "$live" -lt "$count" ]; do
    # shellcheck disable=SC2086 # one argument per word
    "$folder/busy-app-$((RANDOM % 300 + 1))" "$((RANDOM % 8)).$((RANDOM % 10))" $words &
    live=$((live + 1))
    started=$((started + 1))
  done
  wait -n
  live=$((live - 1))
done
wait
echo "churn: $started processes started in $seconds s, $count alive at once"
