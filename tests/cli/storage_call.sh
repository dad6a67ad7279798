#!/usr/bin/env bash
# The storage overview of a made-up profile, a folder map checked against
# find(1), and moving items to the freedesktop trash as Debian's trash-list
# (trash-cli) reads it: the home trash, and the ".Trash-$uid" folder of
# another file system (a tmpfs mounted in a private mount namespace).
set -euo pipefail
tmp=$(mktemp -d)
trap 'umount "$tmp/other" 2>/dev/null || true; rm -rf "$tmp"' EXIT
unset TEMP TMPDIR SystemRoot SystemDrive ProgramData 'ProgramFiles(x86)' 2>/dev/null || true
export HOME="$tmp/profile" USERPROFILE="$tmp/profile" LOCALAPPDATA="$tmp/local"
export XDG_DATA_HOME="$tmp/xdg"
call() { "$TROVIK_CALL" "$@"; }
json() { node -e "const v = JSON.parse(process.argv[1].slice(3)); console.log(JSON.stringify($1))" "$2"; }

# ---- storage ------------------------------------------------------------------
mkdir -p "$HOME/Downloads/old" "$HOME/Videos"
head -c 1000 /dev/zero >"$HOME/Downloads/setup.exe"
head -c 200 /dev/zero >"$HOME/Downloads/notes.zip"
head -c 30 /dev/zero >"$HOME/Downloads/old/a.msi"
wsl="$LOCALAPPDATA/Packages/CanonicalGroupLimited.Ubuntu_79rhkp1fndgsc/LocalState"
mkdir -p "$wsl" "$LOCALAPPDATA/Packages/Microsoft.WindowsStore_8wekyb3d8bbwe/LocalState"
head -c 5000 /dev/zero >"$wsl/ext4.vhdx"

out=$(call storage '{}')
[[ "$out" == OK* ]] || { echo "$out"; exit 1; }
got=$(json '{home: v.home, locations: v.locations, disks: Array.isArray(v.disks)}' "$out")
expected=$(node -e 'console.log(JSON.stringify({home: process.argv[1], locations: [
  {category: "dev", exists: true, label: "WSL disk (Ubuntu)", path: process.argv[2] + "/ext4.vhdx",
   size: 5000, tip: "WSL disks grow but don'"'"'t shrink. Clean inside the distro, then compact the .vhdx."},
  {category: "files", exists: true, label: "Downloads", path: process.argv[1] + "/Downloads", size: 1230,
   tip: "Old installers and archives pile up here. Sort by size and delete what you'"'"'ve already installed."}],
  disks: true}))' "$HOME" "$wsl")
[ "$got" = "$expected" ] || { echo "storage: $got"; echo "expected: $expected"; exit 1; }
# Linux has one home: a USERPROFILE of its own, relative or full, is not it.
for profile in relative/profile "$tmp/elsewhere"; do
  out=$(USERPROFILE="$profile" call storage '{}')
  got=$(json 'v.home' "$out")
  [ "$got" = "\"$HOME\"" ] || { echo "storage with USERPROFILE=$profile: home $got"; exit 1; }
done

# ---- scan_folder ----------------------------------------------------------------
tree="$tmp/tree"
for d in $(seq 1 30); do
  mkdir -p "$tree/d$((d % 7))/e$d"
  head -c $((d * 37)) /dev/urandom >"$tree/d$((d % 7))/e$d/f"
done
for f in $(seq 1 40); do head -c $((f * 3)) /dev/urandom >"$tree/top$f"; done
ln -s / "$tree/d1/root_link"
ln -s "$tree" "$tree/d2/loop"
total=$(find "$tree" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
out=$(call scan_folder "{\"path\":\"$tree\"}" scan_folder '{"path":"relative/dir"}')
root=$(head -1 <<<"$out")
[ "$(json 'v.root.size' "$root")" = "$total" ] || { echo "scan_folder: $root"; exit 1; }
[ "$(json 'v.root.files' "$root")" = 70 ]
# 47 entries: the 7 smallest files fold into one.
[ "$(json '[v.truncated, v.root.children.length, v.root.children.at(-1)]' "$root")" = \
  '[false,41,{"can_recycle":false,"children":[],"denied":0,"files":7,"is_dir":false,"name":"7 smaller items","path":"","size":84}]' ] ||
  { echo "$root"; exit 1; }
# Every entry with a path may be moved to the Recycle Bin here; inside /etc,
# a protected place, none may.
[ "$(json 'v.root.children.slice(0, -1).every((c) => c.can_recycle === true && c.children.every((k) => k.can_recycle === true))' "$root")" = true ] ||
  { echo "$root"; exit 1; }
[ "$(tail -1 <<<"$out")" = 'ERR "Pick a full folder path, like /home/you."' ]
etc=$(call scan_folder '{"path":"/etc"}')
[ "$(json 'v.root.children.length > 0 && v.root.children.every((c) => c.can_recycle === false)' "$etc")" = true ] ||
  { echo "$etc"; exit 1; }

# ---- recycle ----------------------------------------------------------------------
mkdir -p "$tmp/docs"
echo one >"$tmp/docs/report final.txt"
out=$(call recycle "{\"path\":\"$tmp/docs/report final.txt\"}" \
  recycle '{"path":"docs/x"}' recycle "{\"path\":\"$HOME/.\"}" \
  recycle "{\"path\":\"$tmp/docs/missing\"}")
refusal='ERR "Trovik doesn'"'"'t remove system folders or top-level home folders. Remove apps with your package manager instead."'
expected="OK {\"ok\":true}
$refusal
$refusal
OK {\"error\":\"It isn't there any more, so nothing was moved.\",\"ok\":false}"
[ "$out" = "$expected" ] || { echo "$out"; exit 1; }
[ ! -e "$tmp/docs/report final.txt" ]
trash-list | grep -qE "^[0-9-]+ [0-9:]+ $tmp/docs/report final.txt\$" ||
  { echo "trash-list: $(trash-list)"; exit 1; }
changes=$(node -e 'const s = require("fs").readFileSync(process.argv[1], "utf8");
  console.log(JSON.stringify(JSON.parse(s).changes.map(c => [c.kind, c.title, c.undo])))' \
  "$LOCALAPPDATA/Trovik/data.json")
[ "$changes" = "[[\"recycle\",\"Moved report final.txt to the Trash\",{\"path\":\"$tmp/docs/report final.txt\"}]]" ] ||
  { echo "changes: $changes"; exit 1; }

# Another file system: the item goes to ".Trash-$uid" at its top, with a
# path relative to that top.
mkdir -p "$tmp/other"
if unshare -m true 2>/dev/null; then
  unshare -m bash -euo pipefail -c '
    mount -t tmpfs none "$1/other"
    mkdir "$1/other/clips"
    echo film >"$1/other/clips/clip.mp4"
    [ "$("$TROVIK_CALL" recycle "{\"path\":\"$1/other/clips/clip.mp4\"}")" = "OK {\"ok\":true}" ]
    trash_dir="$1/other/.Trash-$(id -u)"
    [ "$(cat "$trash_dir/files/clip.mp4")" = film ]
    grep -qx "Path=clips/clip.mp4" "$trash_dir/info/clip.mp4.trashinfo"
    [ "$(stat -c %a "$trash_dir")" = 700 ]
    trash-list | grep -qE "^[0-9-]+ [0-9:]+ $1/other/clips/clip.mp4\$" || { trash-list; exit 1; }
  ' _ "$tmp"
else
  echo "no private mount namespace here: the other file system's trash is not tried"
fi
