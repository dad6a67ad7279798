#!/usr/bin/env bash
# The app, startup, installed-apps and open commands through trovik-call: the
# app list after sampling passes, refusals that start nothing, the startup
# list and uninstall from a fake PowerShell, and what the opener receives for
# hostile paths and links.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/answers"
# A stand-in opener that records its arguments, one per line.
cat >"$tmp/bin/xdg-open" <<SH
#!/bin/sh
for a in "\$@"; do printf '%s\n' "\$a"; done >>"$tmp/opened.tmp"
mv "$tmp/opened.tmp" "$tmp/opened"
SH
chmod +x "$tmp/bin/xdg-open"
fakes=$(cd "$(dirname "$TROVIK_CALL")/../fakes" && pwd)
call() { LOCALAPPDATA="$tmp" PATH="$tmp/bin:$fakes:$PATH" TVK_FAKE_DIR="$tmp/answers" "$TROVIK_CALL" "$@"; }

# Waits for the opener started without waiting (up to five minutes, for a
# loaded machine), and prints what it got.
opened() {
  for _ in $(seq 6000); do [ -e "$tmp/opened" ] && break; sleep 0.05; done
  [ -e "$tmp/opened" ] || { echo "the opener did not run within five minutes" >&2; return 1; }
  cat "$tmp/opened"
  rm -f "$tmp/opened"
}

out=$(call --passes 2 apps)
grep -Eq '^OK \{"groups":\[\{"about":.*"series":\[[^]]*\],"vram":[0-9]+\}.*\],"memTotal":[1-9][0-9]*,"ncpu":[1-9][0-9]*\}$' <<<"$out"
grep -q '"key":"trovik-call"' <<<"$out"

out=$(call end_process '{"pid":4}' end_group '{"key":"no such app"}' end_pids_admin '{"pids":[4]}' \
  end_pids_admin '{"pids":[]}' set_startup '{"root":"hklm:","sub":"Run","name":"x","enable":true}' \
  set_startup_admin '{"root":"HKLM:","sub":"RunOnce","name":"x","enable":false}' \
  open_tool '{"which":"taskmgr"}' open_tool '{"which":"TASKMGR"}' \
  open_url '{"url":"http://example.com"}' open_url '{"url":"https://example.com/\"; rm -rf ~"}')
expected='OK {"ok":false}
ERR "That app isn'"'"'t running any more."
ERR "Trovik won'"'"'t close your system'"'"'s own processes."
OK {"ok":true,"remaining":[]}
ERR "Unknown startup item."
ERR "Unknown startup item."
ERR "Couldn'"'"'t open taskmgr.exe: it'"'"'s a Windows tool, and this system has none."
ERR "Unknown tool"
ERR "Only https links can be opened."
ERR "Only https links can be opened."'
[ "$out" = "$expected" ] || { echo "$out"; exit 1; }
[ ! -e "$tmp/opened" ]

# The sign-in items here are the desktop's autostart entries, services and
# tasks Windows' alone; an entry of the system's is switched off by a user
# entry, its own file left as it was.
mkdir -p "$tmp/xdg/autostart"
entry='[Desktop Entry]
Type=Application
Name=Tool
Exec=tool --tray'
printf '%s\n' "$entry" >"$tmp/xdg/autostart/tool.desktop"
out=$(XDG_CONFIG_HOME="$tmp/config" XDG_CONFIG_DIRS="$tmp/xdg" call startup \
  set_startup '{"root":"XDG:","sub":"autostart","name":"tool.desktop","enable":false}' startup)
item='"command":"tool --tray","company":"","enabled":%s,"exe":"tool","id":"%s|tool.desktop","kind":"folder","name":"Tool","root":"XDG:","scope":"machine","sub":"autostart","valueName":"tool.desktop"'
expected="OK {\"items\":[{$(printf "$item" true "$tmp/xdg/autostart")}],\"services\":null,\"tasks\":null}
OK {\"ok\":true}
OK {\"items\":[{$(printf "$item" false "$tmp/config/autostart")}],\"services\":null,\"tasks\":null}"
[ "$out" = "$expected" ] || { echo "$out"; exit 1; }
[ "$(cat "$tmp/xdg/autostart/tool.desktop")" = "$entry" ]
grep -qx 'Hidden=true' "$tmp/config/autostart/tool.desktop"
find "$tmp" -name data.json -exec grep -q 'Turned off Tool at sign-in' {} +
echo '[]' >"$tmp/answers/powershell.out"

[ "$(call open_path '{"path":"/tmp/a b/\"; rm -rf ~","select":false}')" = 'OK {"ok":true}' ]
[ "$(opened)" = 'file:///tmp/a%20b/%3B%20rm%20-rf%20~' ]
[ "$(call open_path '{"path":"-rf\n&calc","select":true}')" = 'OK {"ok":true}' ]
[ "$(opened)" = "file://$(pwd | sed 's/ /%20/g')" ]
[ "$(call open_url '{"url":"https://example.com/?a=1&b=%20"}')" = 'OK {"ok":true}' ]
[ "$(opened)" = 'https://example.com/?a=1&b=%20' ]

# Installed apps: the script's list as it is; an uninstall id outside the
# Uninstall keys starts nothing; an accepted one reaches the script byte for
# byte (capitals, braces, brackets, a wildcard) and is recorded.
[ "$(call installed_apps)" = 'OK []' ]
out=$(call uninstall_app '{"id":"HKEY_CLASSES_ROOT\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\x","name":"X"}')
[ "$out" = 'ERR "Unknown app."' ] || { echo "$out"; exit 1; }
[ ! -e "$tmp/answers/powershell.env" ]
echo '{"ok":true}' >"$tmp/answers/powershell.out"
out=$(call uninstall_app '{"id":"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{AB-cd} [x]*"}')
[ "$out" = 'OK {"ok":true}' ] || { echo "$out"; exit 1; }
[ "$(cat "$tmp/answers/powershell.env")" = 'HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\{AB-cd} [x]*' ]
find "$tmp" -name data.json -exec grep -q 'Opened the uninstaller for an app' {} +
