#!/usr/bin/env bash
# The cleanup commands through trovik-call over a planted profile (every base
# folder in a temporary folder; the Recycle Bin is never picked, since the
# real one would be emptied), and the elevated cleanup mode, which ignores a
# Windows folder planted in its environment.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" USERPROFILE="$tmp/home" LOCALAPPDATA="$tmp/local"
export TMPDIR="$tmp/tmp" TEMP="$tmp/tmp" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config"
export XDG_DATA_HOME="$tmp/data" SystemRoot="$tmp/win" ProgramData="$tmp/pd"
json() { node -e "const v = JSON.parse(process.argv[1].slice(3)); console.log(JSON.stringify($1))" "$2"; }

mkdir -p "$TMPDIR/old_dir" "$LOCALAPPDATA/CrashDumps" "$SystemRoot/Temp" "$tmp/outside"
head -c 3000 /dev/zero >"$TMPDIR/old.tmp"
head -c 500 /dev/zero >"$TMPDIR/old_dir/inner"
head -c 100 /dev/zero >"$TMPDIR/new.tmp"
head -c 1000 /dev/zero >"$LOCALAPPDATA/CrashDumps/a.dmp"
echo keep >"$tmp/outside/precious"
echo planted >"$SystemRoot/Temp/setup.log"
ln -s "$tmp/outside" "$TMPDIR/link"
touch -d '3 days ago' "$TMPDIR/old.tmp" "$TMPDIR/old_dir/inner" "$tmp/outside/precious" \
  "$SystemRoot/Temp/setup.log"
touch -d '3 days ago' "$TMPDIR/old_dir"

out=$("$TROVIK_CALL" cleanup_scan '{}')
[[ "$out" == OK* ]] || { echo "$out"; exit 1; }
got=$(json 'v.items.filter(i => i.id != "recycle_bin").map(i => [i.id, i.size, i.files, i.denied])' "$out")
[ "$got" = '[["user_temp",3500,2,false],["crash_dumps",1000,1,false],["windows_temp",8,1,false]]' ] ||
  { echo "cleanup_scan: $out"; exit 1; }

out=$("$TROVIK_CALL" cleanup_run '{"ids":["user_temp","crash_dumps","nothing"]}' cleanup_run '{"ids":[]}' \
  cleanup_run '{"ids":"user_temp"}')
expected='OK {"admin":"none","busy":[],"errors":[],"files":3,"freed":4500,"skipped":0}
OK {"admin":"none","busy":[],"errors":[],"files":0,"freed":0,"skipped":0}'
[ "$(head -2 <<<"$out")" = "$expected" ] || { echo "cleanup_run: $out"; exit 1; }
[[ "$(tail -1 <<<"$out")" == ERR* ]] || { echo "ids not a list: $out"; exit 1; }
[ -e "$TMPDIR/new.tmp" ] && [ ! -e "$TMPDIR/old.tmp" ] && [ ! -e "$TMPDIR/old_dir" ]
[ -L "$TMPDIR/link" ] && [ "$(cat "$tmp/outside/precious")" = keep ]
changes=$(node -e 'const s = require("fs").readFileSync(process.argv[1], "utf8");
  console.log(JSON.stringify(JSON.parse(s).changes.map(c => [c.kind, c.title, c.undo])))' \
  "$LOCALAPPDATA/Trovik/data.json")
[ "$changes" = '[["cleanup","Freed 4 KB by clearing Temporary files, Crash dumps",null]]' ] ||
  { echo "changes: $changes"; exit 1; }

# The helper mode: the planted SystemRoot is not where it looks.
code=0
answer=$("$TROVIK" --admin-cleanup windows_temp) || code=$?
[ "$code" = 0 ] && [ "$answer" = "trovik-helper-exit 0" ] || { echo "helper: $code $answer"; exit 1; }
[ "$(cat "$SystemRoot/Temp/setup.log")" = planted ]
