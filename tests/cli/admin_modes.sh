#!/usr/bin/env bash
# The helper modes run before anything touches the data folder, answer through
# the exit code (and, on Linux, an answer line carrying all 32 bits). That a
# helper switch anywhere but in argument 1 is a normal start, with its window,
# is a shell test.
set -euo pipefail
tmp=$(mktemp -d)
sleeper=
trap '[ -z "$sleeper" ] || kill "$sleeper" 2>/dev/null || true; rm -rf "$tmp"' EXIT
export LOCALAPPDATA="$tmp" TROVIK_HKLM_DIR="$tmp/hklm"

# expect CODE usage|quiet ARGS...: exit code and answer line, and whether the
# usage is printed on standard error (for a line the program would never
# build) or nothing is.
expect() {
  local want=$1 told=$2 out code=0
  shift 2
  out=$("$TROVIK" "$@" 2>"$tmp/err") || code=$?
  [ "$code" = "$want" ] || { echo "$*: exit $code, expected $want"; exit 1; }
  [ "$out" = "trovik-helper-exit $want" ] || { echo "$*: answered '$out'"; exit 1; }
  if [ "$told" = usage ]; then
    grep -q '^usage: trovik --admin-kill PID\[,PID...\] PID:START\[,PID:START...\]$' "$tmp/err" || { echo "$*: no usage"; exit 1; }
  else
    [ ! -s "$tmp/err" ] || { echo "$*: printed $(cat "$tmp/err")"; exit 1; }
  fi
}

# said SENTENCE: standard error says what happened, in that sentence.
said() { grep -qxF "trovik: $1" "$tmp/err" || { echo "did not say '$1' but: $(cat "$tmp/err")"; exit 1; }; }

expect 0 usage --admin-kill
said "--admin-kill was given no process id to end, so nothing was ended."
expect 0 usage --admin-kill ",,, 4 ,x"
said "--admin-kill was given no process id to end, so nothing was ended."
expect 90 usage --admin-startup
said "--admin-startup needs four texts, each as hex, that name a startup item of all users; nothing was changed."
expect 90 usage --admin-startup 484b4c4d3a 52756e abc
said "Argument 3 of --admin-startup is not the hex of a text, so it was left out."
# A first argument that is not hex is left out, and the four after it are
# the item: what was left out is said.
expect 0 usage --admin-startup zz 484b4c4d3a 52756e 546f6f6c 30
said "Argument 1 of --admin-startup is not the hex of a text, so it was left out."
expect 90 usage --admin-startup 686b6c6d3a 52756e 546f6f6c 30   # root in lower case
expect 0 usage --admin-cleanup
expect 0 quiet --admin-cleanup " windows_temp,user_temp"
[ ! -e "$tmp/Trovik" ] || { echo "a helper mode touched the data folder"; exit 1; }

# A process is ended only with its start time (clock ticks after boot, field
# 22 of its stat line); a process the helper ends is no longer counted. It
# runs until ended, however slowly the checks before go.
sleep infinity &
sleeper=$!
start=$(sed 's/.*) //' "/proc/$sleeper/stat" | awk '{print $20}')
expect 1 usage --admin-kill "$sleeper"
expect 1 quiet --admin-kill "$sleeper" "$sleeper:$((start + 1))"
kill -0 "$sleeper" || { echo "process $sleeper ended without its start time"; exit 1; }
expect 0 quiet --admin-kill "$sleeper" "$sleeper:$start"
if kill -0 "$sleeper" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$sleeper/status"; then
  echo "process $sleeper survived"; exit 1
fi
