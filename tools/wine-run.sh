#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest. Now and then Wine ends a
# program before it has started at all: a failure with nothing printed, not
# even the first line every test program prints. Such a run is tried once
# more; a program that started and failed is never run twice.
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
for try in 1 2; do
  /usr/lib/wine/wine64 "$@" 2>&1 | tee "$out"
  code=${PIPESTATUS[0]}
  if [[ $code == 0 || -s $out || $try == 2 ]]; then break; fi
  echo "wine-run: the program ended with code $code before it started; running it again" >&2
done
exit "$code"
