#!/usr/bin/env bash
# The module checker on a small tree of its own: each case adds one include
# to one file and expects the checker to pass it or to refuse it.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

make_tree() {
  rm -rf "$tmp/t" && mkdir -p "$tmp/t/tools" "$tmp/t/cmake" "$tmp/t/src"
  cp "$top/tools/check_modules.py" "$tmp/t/tools/"
  local f
  for f in base/json.h platform/file.h platform/linux/file_linux.cpp core/log.h store/state.h \
    diag/finding.h diag/overview.cpp logic/names.h updates/minisign.cpp app_state.h \
    commands/apps.cpp shell/linux/tray.cpp main.cpp; do
    mkdir -p "$tmp/t/src/$(dirname "$f")" && : >"$tmp/t/src/$f"
  done
  (cd "$tmp/t" && find src -name '*.cpp' | sed 's/^/  /') >"$tmp/t/cmake/sources.cmake"
  : >"$tmp/t/CMakeLists.txt"
}

# file | line added | 0 when it passes, 1 when it is refused
cases='
diag/finding.h|#include "logic/names.h"|0
diag/finding.h|#include "store/state.h"|1
diag/finding.h|#include "app_state.h"|1
diag/overview.cpp|#include "commands/apps.cpp"|1
commands/apps.cpp|#include "app_state.h"|0
app_state.h|#include "commands/apps.cpp"|1
core/log.h|#include "platform/file.h"|0
platform/file.h|#include "core/log.h"|1
store/state.h|#include <vector>|0
store/state.h|#include <unistd.h>|1
store/state.h|#include <windows.h>|1
store/state.h|#include <base/json.h>|1
platform/linux/file_linux.cpp|#include <unistd.h>|0
platform/linux/file_linux.cpp|#include <core/log.h>|1
shell/linux/tray.cpp|#include <gtk/gtk.h>|0
base/json.h|#include <nlohmann/json.hpp>|0
store/state.h|#include <nlohmann/json.hpp>|1
updates/minisign.cpp|#include <sodium.h>|0
logic/names.h|#include <sodium.h>|1
'
failed=0
make_tree
python3 "$tmp/t/tools/check_modules.py" >/dev/null || { echo "the bare tree fails"; exit 1; }
while IFS='|' read -r file line want; do
  [ -n "$file" ] || continue
  make_tree
  echo "$line" >>"$tmp/t/src/$file"
  got=0
  python3 "$tmp/t/tools/check_modules.py" >/dev/null 2>&1 || got=1
  if [ "$got" != "$want" ]; then
    echo "src/$file with $line: exit $got, expected $want"
    failed=1
  fi
done <<<"$cases"

# A source file that no CMake list names is refused.
make_tree
: >"$tmp/t/src/logic/unlisted.cpp"
if python3 "$tmp/t/tools/check_modules.py" >/dev/null 2>&1; then
  echo "an unlisted source passed"
  failed=1
fi
exit "$failed"
