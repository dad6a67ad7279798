#!/usr/bin/env bash
# trovik.exe under Wine, run as Windows runs it: a fresh start that keeps
# sampling, its tray icon, a second start that hands over, the tray's "Quit",
# WM_CLOSE to the hand-over window and the end of the session, each ending
# with the state saved; and the icon group as Windows loads it. Wine has no
# WebView2 runtime: the real loader finds none, and the program says so, runs
# from the tray, and tries the window again each time it is asked for.
#
# It brings its own X server (Wine's tray needs a display) and its own Wine
# prefix and server, so that it never meets the unit tests' Wine. The probe
# (probe.cpp) acts on the program from outside.
# Environment: TROVIK_EXE, TROVIK_PROBE, TROVIK_WINEPREFIX.
set -uo pipefail
# An X server resets when its last client leaves and hangs up on one that
# connects meanwhile: between two Wine programs there may be none.
if [ -z "${TROVIK_IN_XVFB:-}" ]; then
  TROVIK_IN_XVFB=1 exec xvfb-run -a -s "-noreset -screen 0 1024x768x24" bash "$0" "$@"
fi
exe=${TROVIK_EXE:?}
probe=${TROVIK_PROBE:?}
export WINEPREFIX=${TROVIK_WINEPREFIX:?} WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
tmp=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; "$wineserver" -k 2>/dev/null; rm -rf "$tmp"' EXIT

passed=0 failed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
bad() { echo "FAIL $1"; failed=$((failed + 1)); }
check() {
  local name=$1
  shift
  if "$@"; then ok "$name"; else bad "$name"; fi
}
# Runs the command until it succeeds, for at most $within seconds (120: Wine
# on a loaded machine can take long to start a program).
poll() {
  local until=$((SECONDS + ${within:-120}))
  until "$@"; do
    ((SECONDS < until)) || { echo "     still not so after ${within:-120} s ($(date +%T))"; return 1; }
    sleep 0.2
  done
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }
probe() { "$wine" "$probe" "$@" 2>>"$tmp/stderr"; }
# An action on the program: one that Wine ended before it started (a failure
# with nothing printed) is tried once more, as tools/wine-run.sh does.
act() {
  local out code
  out=$(probe "$@")
  code=$?
  if [ "$code" != 0 ] && [ -z "$out" ]; then
    out=$(probe "$@")
    code=$?
  fi
  [ -z "$out" ] || printf '%s\n' "$out"
  return "$code"
}
ready() { probe ready; }
gone() { ! probe ready; }
tray_icons_are() { [ "$(probe tray | tr -d '\r')" = "$1" ]; }
running() { kill -0 "$1" 2>/dev/null; }
started_lines() { grep -c ' INFO Trovik 0\.2\.1 started$' "$1" 2>/dev/null || true; }
state_is() { node -e "const s = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8')); process.exit(($1) ? 0 : 1);" "$2"; }

# start DATA [ARG...]: trovik.exe over the data folder, in the background;
# its exit code becomes that of $pid.
pid=""
start() {
  local data=$1
  shift
  mkdir -p "$data"
  "$wine" "$probe" run "LOCALAPPDATA=$(winpath "$data")" -- "$(winpath "$exe")" "$@" >>"$tmp/stderr" 2>&1 &
  pid=$!
}
# Waits for the program started last to end; its exit code.
ended_with() {
  local code
  within=${within:-120} poll eval '! running "$pid"' || return 1
  wait "$pid"
  code=$?
  [ "$code" = "$1" ] || { echo "     exit code $code" >&2; return 1; }
}

echo "== The Wine prefix"
# A persistent server first (it needs the folder to be there), so that the
# prefix's creation does not start one of its own that ends when idle.
mkdir -p "$WINEPREFIX"
# A server an earlier run left behind (one ended by a time limit runs no
# trap), with its programs, goes first.
"$wineserver" -k 2>/dev/null
"$wineserver" -w 2>/dev/null
"$wineserver" -p
if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
  "$wine" wineboot -i >/dev/null 2>&1
fi
"$wine" wineboot >/dev/null 2>&1
# Wine closes its desktop a moment after the last program on it ends: a
# program starting just then makes its windows where the probe finds none
# (the hand-over window answered while the shell's window stayed unseen for
# minutes). A program that waits on its input for the whole run keeps it.
sleep infinity > >(exec "$wine" cmd.exe /c pause >/dev/null 2>&1) &
holder=$!
check "no program is running yet" gone
check "Wine's tray is empty" tray_icons_are 0

echo "== The icon group as Windows loads it"
act icon "$(winpath "$exe")" | tr -d '\r' >"$tmp/icon"
expected=$(for n in 16 24 32 48 64 128 256; do echo "$n: ${n}x$n 32 bits"; done)
check "each of the seven sizes loads at its size with 32 bits" [ "$(cat "$tmp/icon")" = "$expected" ]

echo "== A first start with a fresh data folder"
data=$tmp/first
log=$data/Trovik/logs/trovik.log
start "$data"
first=$pid
check "the program starts and makes its hand-over window" poll ready
ready_at=$(date +%s)
check "its icon is in the tray" poll tray_icons_are 1
check "the log starts with the started line" \
  grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z INFO Trovik 0\.2\.1 started$' <(head -n 1 "$log")
check "data.json holds the defaults" state_is 's.version === 2 && s.settings.onboarded === false && s.minutes.length === 0' "$data/Trovik/data.json"
no_runtime="Trovik can't show its window: the Microsoft Edge WebView2 Runtime isn't installed on this PC. Install the WebView2 Runtime from Microsoft, then open Trovik again. It keeps watching from the tray next to the clock."
dialog_says() { [ "$(probe dialog | tr -d '\r')" = "$1" ]; }
check "without the WebView2 runtime a message box says so" poll dialog_says "$no_runtime"
check "the log says so too" grep -q ' ERROR the WebView2 runtime is not installed: the window cannot be shown$' "$log"
check "no main window is left" eval '! probe main-window'
check "the web view's folder is in the data folder" [ -d "$data/Trovik/webview" ]

echo "== A second start hands over"
timeout 300 "$wine" "$probe" run "LOCALAPPDATA=$(winpath "$data")" -- "$(winpath "$exe")" --minimized >>"$tmp/stderr" 2>&1
check "the second start ends with code 0" [ $? = 0 ]
check "the first keeps running" running "$first"
check "the log has two started lines" [ "$(started_lines "$log")" = 2 ]
check "there is still one icon in the tray" tray_icons_are 1

echo "== It samples; \"Quit\" in the tray menu saves and ends it"
# Minutes are kept when a sample of the next minute comes: wait for a minute
# boundary that follows a few samples (one each 3 s), and for samples after it.
boundary=$(((ready_at + 10 + 59) / 60 * 60))
while (($(date +%s) < boundary + 15)); do sleep 1; done
check "it still runs" running "$first"
act click right
check "a right click on the icon opens its menu" poll act menu-shown
# Up from no item is the last one, "Quit".
act key up
act key enter
check "choosing \"Quit\" ends it with code 0" ended_with 0
check "data.json holds the minutes it sampled" \
  state_is "s.minutes.some((m) => m.ts === $boundary - 60)" "$data/Trovik/data.json"
check "its icon left the tray" poll tray_icons_are 0
check "its hand-over window is gone" gone

echo "== A click on the icon, \"Open Trovik\" and a second start try the window again, and tell that it can't be shown"
# Overload alerts (the test machine may well be busy) would take the balloon.
data=$tmp/close
mkdir -p "$data/Trovik"
printf '{"version":2,"settings":{"alerts":false}}' >"$data/Trovik/data.json"
start "$data" --minimized
log=$data/Trovik/logs/trovik.log
# Each attempt at the window: the runtime looked for, after a give-up with
# the log's line for the new attempt.
attempts_are() {
  [ "$(grep -c ' ERROR the WebView2 runtime is not installed: the window cannot be shown$' "$log")" = "$1" ] &&
    [ "$(grep -c ' INFO opening the window again after it could not be shown$' "$log")" = $(($1 - 1)) ]
}
check "the program starts" poll ready
check "it finds no runtime" poll attempts_are 1
sleep 1
check "and, started hidden, shows no message box" eval '! probe dialog'
act click left
check "the first click on the icon tries the window again" poll attempts_are 2
check "and, with no runtime still, shows the message box" poll dialog_says "$no_runtime"
no_window=$no_runtime
notice_shown() { probe notices | tr -d '\r' | grep -qxF "$no_window"; }
gone_after_a_while() { within=60 poll eval '! notice_shown'; }
act click left
check "a second left click tries again" poll attempts_are 3
check "and shows the notice" poll notice_shown
check "and opens no menu" eval '! act menu-shown'
check "the notice goes after a while" gone_after_a_while
act click right
check "a right click opens the menu" poll act menu-shown
# Up twice from no item is "Open Trovik".
act key up
act key up
act key enter
check "\"Open Trovik\" tries again" poll attempts_are 4
check "and shows the notice" poll notice_shown
check "which goes again" gone_after_a_while
timeout 300 "$wine" "$probe" run "LOCALAPPDATA=$(winpath "$data")" -- "$(winpath "$exe")" >>"$tmp/stderr" 2>&1
check "a second start hands over" [ $? = 0 ]
check "and the first tries again" poll attempts_are 5
check "and shows the notice" poll notice_shown
check "no main window is left" eval '! probe main-window'

echo "== WM_CLOSE to the hand-over window"
rm -f "$data/Trovik/data.json"
check "WM_CLOSE reaches the hand-over window" act close
check "it ends with code 0" ended_with 0
check "the exit event saved data.json" state_is 's.version === 2' "$data/Trovik/data.json"
check "its icon left the tray" poll tray_icons_are 0

echo "== The end of the session"
data=$tmp/session
start "$data" --minimized
check "the program starts" poll ready
rm -f "$data/Trovik/data.json"
act end-session | tr -d '\r' >"$tmp/session-answer"
check "it lets the session end" grep -qx 'may end: yes' "$tmp/session-answer"
check "it ends with code 0" ended_with 0
check "the exit event saved data.json" state_is 's.version === 2' "$data/Trovik/data.json"
check "its icon left the tray" poll tray_icons_are 0
check "one started line, no crash" [ "$(started_lines "$data/Trovik/logs/trovik.log")" = 1 ] 
check "and no crash file" [ ! -e "$data/Trovik/logs/last-crash.txt" ]

if [ "$failed" != 0 ]; then
  echo "--- the programs' error output"
  tail -n 40 "$tmp/stderr"
  for f in "$tmp"/*/Trovik/logs/trovik.log; do
    echo "--- $f"
    tail -n 20 "$f"
  done
fi
echo "trovik.exe under Wine: $passed passed, $failed failed"
[ "$failed" = 0 ]
