#!/usr/bin/env bash
# Builds and runs every test: the format and module-order checks, the
# PowerShell syntax check, the Linux unit and cli tests (also under the
# sanitizers), the Windows build with its unit tests under Wine, the page
# tests in headless Chromium and the shell tests under Xvfb. Every build
# treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
# The pinned npm packages of the script check and the page tests.
npm ci --no-audit --no-fund --loglevel=error

echo "== C++ format and module order"
tools/check_format.sh
python3 tools/check_modules.py

echo "== PowerShell scripts: syntax"
node tests/scripts/parse.mjs

echo "== Linux: build and unit tests"
cmake --preset linux >/dev/null
cmake --build --preset linux
ctest --preset linux

echo "== Linux under AddressSanitizer and UndefinedBehaviorSanitizer: unit and cli tests"
cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan
# The sanitizers write their reports into files (the preset says where), so
# that a report counts even from a program whose failure a test expects.
reports=build/linux-asan/reports
rm -rf "$reports" && mkdir -p "$reports"
asan_status=0
ctest --preset linux-asan || asan_status=$?
if [ -n "$(ls -A "$reports")" ]; then
  cat "$reports"/*
  echo "Sanitizer reports above (in $reports)"
  exit 1
fi
[ "$asan_status" = 0 ]

echo "== Windows: cross-build and unit tests under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
# One persistent wineserver for the whole suite (each test would otherwise
# start its own); it also serves the first-time creation of the prefix.
/usr/lib/wine/wineserver -p 2>/dev/null || true
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
[ -d "$WINEPREFIX/drive_c/windows/system32" ] || /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
# Wine's own services start with its first program and keep that program's
# output open: start them here, not under a test whose output CTest reads.
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1 || true
ctest --preset windows --timeout 120

if [ -f tests/page/run.mjs ]; then
  echo "== Page tests (headless Chromium)"
  node tests/page/run.mjs
fi

if [ -x tests/shell/run.sh ]; then
  echo "== Shell tests (Xvfb)"
  dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" tests/shell/run.sh
fi
echo "== All tests passed"
