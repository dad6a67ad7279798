#!/usr/bin/env bash
# The page host's tests against fakes of the web view: its window needs a
# desktop, which the unit tests' Wine has none of, so they run in an X server
# of their own and in shell.windows' Wine prefix (never beside that test:
# the two share a resource lock). Arguments go to the test program.
# Environment: TROVIK_PAGE_HOST_TESTS, TROVIK_WINEPREFIX; TROVIK_SCREEN, the
# screen's size (1600x1000 unless given); TROVIK_WINE_DESKTOP, a size: the
# tests run in a Wine desktop of that size, whose display can change its size
# as a PC's does (Wine's X server display cannot).
set -uo pipefail
# An X server resets when its last client leaves and hangs up on one that
# connects meanwhile: between two Wine programs there may be none.
if [ -z "${TROVIK_IN_XVFB:-}" ]; then
  TROVIK_IN_XVFB=1 exec xvfb-run -a -s "-noreset -screen 0 ${TROVIK_SCREEN:-1600x1000}x24" bash "$0" "$@"
fi
export WINEPREFIX=${TROVIK_WINEPREFIX:?} WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver
trap '"$wineserver" -k 2>/dev/null' EXIT
mkdir -p "$WINEPREFIX"
# A server an earlier run left behind (one ended by a time limit runs no
# trap), with its programs, goes first.
"$wineserver" -k 2>/dev/null
"$wineserver" -w 2>/dev/null
"$wineserver" -p
[ -d "$WINEPREFIX/drive_c/windows/system32" ] || /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1
if [ -z "${TROVIK_WINE_DESKTOP:-}" ]; then
  /usr/lib/wine/wine64 "${TROVIK_PAGE_HOST_TESTS:?}" "$@"
  exit
fi
# Wine's explorer does not pass the program's exit code on: the summary says
# whether every test ran and passed.
out=$(mktemp)
trap '"$wineserver" -k 2>/dev/null; rm -f "$out"' EXIT
exe=$(/usr/lib/wine/wine64 winepath -w "${TROVIK_PAGE_HOST_TESTS:?}" 2>/dev/null | tr -d '\r')
/usr/lib/wine/wine64 explorer "/desktop=trovik-tests,$TROVIK_WINE_DESKTOP" "$exe" "$@" 2>&1 | tee "$out"
grep -q '^\[  PASSED  \]' "$out" && ! grep -Eq '^\[  (FAILED|SKIPPED) \]' "$out"
