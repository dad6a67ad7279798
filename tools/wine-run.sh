#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest.
#
# The program writes to a file, which is shown as it grows: a Wine helper that
# the program happens to start (a service, the desktop) keeps the output it was
# started with open for as long as it lives, and were that CTest's pipe, CTest
# would wait on it long after the program ended.
#
# Now and then Wine ends a program before it has started at all: a failure with
# nothing printed, not even the first line every test program prints. Such a
# run is tried once more; a program that started and failed is never run twice.
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
for try in 1 2; do
  : >"$out"
  /usr/lib/wine/wine64 "$@" </dev/null >>"$out" 2>&1 &
  pid=$!
  tail -n +1 -s 0.1 --pid="$pid" -f "$out"
  wait "$pid"
  code=$?
  if [[ $code == 0 || -s $out || $try == 2 ]]; then break; fi
  echo "wine-run: the program ended with code $code before it started; running it again" >&2
done
exit "$code"
