#!/usr/bin/env bash
# trovik-call runs each call through the real dispatcher in order and prints
# one line per call; unknown names, any payload and quit_app are
# answered without a crash.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
call() { LOCALAPPDATA="$tmp" "$TROVIK_CALL" "$@"; }

# The support report over a fresh data folder: no facts yet, default
# settings, and the run's own "started" line first in the log (the script
# warm-up may add its lines after it).
out=$(call support_info)
[ "$(wc -l <<<"$out")" = 1 ]
grep -Eq '^OK \{"text":"Trovik 0\.2\.1\\nWindows:  \(build \)\\nPC:  \\nProcessor: \\nMemory: \?\\nGraphics: \\nSettings: check every 3 s, alerts true, game boost false, start with Windows false\\n\\nRecent log:\\n[0-9T:-]+Z INFO Trovik 0\.2\.1 started(\\n[^"]*)?"\}$' <<<"$out"
grep -q ' INFO Trovik 0.2.1 started$' "$tmp/Trovik/logs/trovik.log"

# Names match whole and case-sensitively; the payload after a name is
# optional, and one that is not JSON is the next name.
out=$(call --warm --passes 2 Support_info 'support_info ' support_info null support_info '{"x":[1]}' '{bad' support_inf)
expected='ERR "Command Support_info not found"
ERR "Command support_info  not found"
OK {"text":
OK {"text":
ERR "Command {bad not found"
ERR "Command support_inf not found"'
[ "$(sed -E 's/^(OK \{"text":).*/\1/' <<<"$out")" = "$expected" ]

# A payload nested 60,000 deep (120 KB, about what one argument may hold) is
# refused as the bridge refuses such a call, and the next call still runs.
deep=$(printf '%*s' 60000 '' | tr ' ' '[')$(printf '%*s' 60000 '' | tr ' ' ']')
out=$(call set_setting "{\"key\":\"interval\",\"value\":$deep}" get_settings)
[ "$(wc -l <<<"$out")" = 2 ]
grep -q '^ERR "invalid args `value` for command `set_setting`: the value nests deeper than 64 levels"$' <<<"$out"
grep -q '^OK {' <<<"$(sed -n 2p <<<"$out")"

# quit_app answers null and ends the run like the program: exit code 0, and
# the calls after it are not run.
out=$(call support_info quit_app '{"ignored":true}' support_info)
[ "$(sed -n 2p <<<"$out")" = "OK null" ]
[ "$(wc -l <<<"$out")" = 2 ]

# Any payload for any name: one line per call, each an answer or one of the
# texts of the command surface. (Payloads that fail to decode only, so that
# no body with an effect runs.)
names=(overview apps end_group end_process end_pids_admin storage scan_folder installed_apps
       uninstall_app recycle cleanup_scan cleanup_run open_path open_tool startup set_startup
       set_startup_admin devtools graphics set_gpu_pref get_history set_setting clear_history
       get_settings check_update reset_settings open_url export_history undo_change support_info
       update_status install_update)
no_args=" overview apps storage installed_apps cleanup_scan startup devtools clear_history get_settings check_update reset_settings support_info update_status install_update "
args=()
count=0
for name in "${names[@]}"; do
  if [[ "$no_args" == *" $name "* ]]; then
    [ "$name" = support_info ] || continue
  fi
  for payload in '{}' null 7 '"x"' '[]' '{"pid":-1,"key":1,"path":[],"id":1.0,"exe":null,"format":{},"range":true,"url":2,"name":[],"which":0,"root":1,"ids":"a","pids":{},"full":"y"}'; do
    args+=("$name" "$payload")
    count=$((count + 1))
  done
done
out=$(call "${args[@]}")
[ "$(wc -l <<<"$out")" = "$count" ]
if grep -Ev '^(OK \{"text":.*|ERR "Command [a-z_]+ not found"|ERR "invalid args `[a-z]+` for command `[a-z_]+`: .+")$' <<<"$out"; then
  echo "unexpected answers above" >&2
  exit 1
fi

# A wrong command line runs nothing and prints the usage on standard error:
# a missing name or count, an unknown option, an option after a name.
for bad in "" "--passes" "--passes x support_info" "--warm" "--bogus support_info" \
  "support_info --warm" "-x"; do
  set +e
  # shellcheck disable=SC2086
  call $bad >"$tmp/out" 2>"$tmp/err"
  rc=$?
  set -e
  [ "$rc" = 2 ] || { echo "'$bad': exit $rc"; exit 1; }
  [ ! -s "$tmp/out" ] && grep -q '^usage: trovik-call ' "$tmp/err" || { echo "'$bad': no usage"; exit 1; }
done
# --help prints it on standard output.
for help in --help -h; do
  call $help >"$tmp/out" 2>"$tmp/err"
  grep -q '^usage: trovik-call ' "$tmp/out" && [ ! -s "$tmp/err" ]
done
