#!/usr/bin/env bash
# Builds and runs every test: the format and module-order checks, the
# page's lint, the PowerShell syntax check, the Linux unit and cli tests
# (also as an ordinary user and under the sanitizers), the Windows build with
# its unit tests under Wine, the page tests in headless Chromium and the
# shell tests under Xvfb.
# Every build treats warnings as errors.
#
# The three builds run one after another, each with every core; the tests of
# a finished build run beside the next build. A stage's output is kept in
# build/logs and printed whole when the stage ends.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
# The pinned npm packages of the page's lint and tests and the script check.
npm ci --no-audit --no-fund --loglevel=error

logs=build/logs
rm -rf "$logs" && mkdir -p "$logs"
declare -A stage_pid=()
failed=()
# Each stage is a job of its own (with its own process group), so that a
# failed build stops the stages still running, with everything they started.
set -m
stop_stages() {
  local pid
  for pid in "${stage_pid[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
}
trap stop_stages EXIT

# Starts a stage in the background: its name, then the command.
start() {
  local name=$1
  shift
  echo "== $name: started $(date +%T)"
  ("$@") >"$logs/$name.log" 2>&1 &
  stage_pid[$name]=$!
}

# Waits for a stage, prints its output and notes a failure.
finish() {
  local name=$1 status=0
  wait "${stage_pid[$name]}" || status=$?
  unset "stage_pid[$name]"
  echo "== $name: ended $(date +%T) with status $status"
  cat "$logs/$name.log"
  [ "$status" = 0 ] || failed+=("$name")
}

# Builds a preset: its name, then any further settings for its configure.
build() {
  cmake --preset "$@" >/dev/null
  cmake --build --preset "$1"
}

# The sanitizers write their reports into files (the preset says where), so
# that a report counts even from a program whose failure a test expects.
asan_tests() {
  local reports=build/linux-asan/reports status=0
  rm -rf "$reports" && mkdir -p "$reports"
  ctest --preset linux-asan || status=$?
  if [ -n "$(ls -A "$reports")" ]; then
    cat "$reports"/*
    echo "Sanitizer reports above (in $reports)"
    return 1
  fi
  return "$status"
}

wine_tests() {
  export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
  # One persistent wineserver for the whole suite; it also serves the
  # first-time creation of the prefix. It cannot start for a folder that is
  # not there yet, and a server that Wine starts by itself ends whenever no
  # program is left: the next test would then start it again, with Wine's
  # services, which would hold that test's output open.
  mkdir -p "$WINEPREFIX"
  { /usr/lib/wine/wineserver -k && /usr/lib/wine/wineserver -w; } 2>/dev/null || true
  /usr/lib/wine/wineserver -p
  [ -d "$WINEPREFIX/drive_c/windows/system32" ] || /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
  # Wine's own services start with its first program and keep that program's
  # output open: start them here, not under a test whose output CTest reads.
  /usr/lib/wine/wine64 wineboot >/dev/null 2>&1 || true
  # Wine closes the desktop a moment after the last program on it ends, and
  # a test program starting just then gets no window from CreateWindowEx (and
  # no error). A program that waits on its input for the whole suite keeps
  # the desktop.
  sleep infinity > >(exec /usr/lib/wine/wine64 cmd.exe /c pause >/dev/null 2>&1) &
  local holder=$!
  local status=0
  ctest --preset windows --timeout 120 || status=$?
  kill "$holder" 2>/dev/null
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  return "$status"
}

shell_tests() {
  dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" tests/shell/run.sh
}

# The Windows build's libsodium and Brotli decoder are cross-built from
# source (some minutes of mostly waiting and configuring): done beside the
# Linux build, so that the Windows build finds them ready.
mingw_libs() {
  local lib
  for lib in libsodium brotli; do
    bash tools/mingw-lib.sh "$lib" "$PWD/build/windows/third_party/$lib-work" \
      "$PWD/build/windows/third_party/$lib"
  done
}
start "Libraries for the Windows build" mingw_libs

echo "== C++ format and module order"
tools/check_format.sh
python3 tools/check_modules.py

echo "== Page scripts: lint"
node_modules/.bin/eslint --max-warnings 0 ui src/shell

echo "== PowerShell scripts: syntax"
node tests/scripts/parse.mjs

echo "== Linux: build"
build linux
start "Linux unit and cli tests" ctest --preset linux
# The page tests keep a browser drawing (in software): beside the Windows
# build on two cores they ran for 23 minutes and stretched that build from 8
# minutes to 26. With few cores they start once the builds are done; with
# more, beside them.
page_tests_early=$(( $(nproc) >= 4 ))
if ((page_tests_early)); then
  start "Page tests (headless Chromium)" node tests/page/run.mjs
fi

finish "Libraries for the Windows build"
echo "== Windows: cross-build"
build windows
start "Windows unit tests under Wine" wine_tests

echo "== Linux under AddressSanitizer and UndefinedBehaviorSanitizer: build"
# The sanitizer build compiles each of the program's sources on its own,
# which shows an include a source lacks that a neighbour in its batch would
# hide; that costs it several times the processor time of batches. With few
# cores it is batched as the other builds are, so CI on two cores stays
# within its time.
asan_batches=()
((page_tests_early)) || asan_batches=(-DTROVIK_UNITY_BATCH=8)
build linux-asan "${asan_batches[@]}"
finish "Linux unit and cli tests"
if ((page_tests_early)); then
  finish "Page tests (headless Chromium)"
else
  start "Page tests (headless Chromium)" node tests/page/run.mjs
fi
start "Linux under the sanitizers: unit and cli tests" asan_tests
# Root hides what an ordinary user meets (priorities, permissions, other
# users' files): the same tests once more as one.
start "Linux unit and cli tests as an ordinary user" tools/test-as-user.sh
# The Wine suite's last test runs an X server of its own: the Linux shell
# tests start once it has ended, since a start beside that server's end
# twice found no display.
finish "Windows unit tests under Wine"
start "Shell tests (Xvfb)" shell_tests

finish "Linux unit and cli tests as an ordinary user"
finish "Linux under the sanitizers: unit and cli tests"
((page_tests_early)) || finish "Page tests (headless Chromium)"
finish "Shell tests (Xvfb)"

if [ ${#failed[@]} -gt 0 ]; then
  printf '== Failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "== All tests passed"
