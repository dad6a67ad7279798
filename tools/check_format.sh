#!/usr/bin/env bash
# Checks that every C++ file of the tree is formatted as .clang-format says.
# Usage: tools/check_format.sh [--fix]   (--fix formats the files in place)
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find src tests tools bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! out=$(clang-format --dry-run -Werror "${files[@]}" 2>&1); then
  echo "Not formatted as .clang-format says (tools/check_format.sh --fix formats them):" >&2
  grep -oE '^[^ :]+:[0-9]+:' <<<"$out" | awk -F: '!seen[$1]++ {print "  " $1 " (line " $2 ")"}' >&2
  exit 1
fi
echo "Format: ${#files[@]} files as .clang-format says"
