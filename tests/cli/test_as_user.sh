#!/usr/bin/env bash
# tools/test-as-user.sh undoes what it did however it ends: stopped by TERM,
# its test user's ctest ends too, the access list of the folder above the
# tree is as it was, the build folders are root's again and its temporary
# folders are gone; killed outright (KILL), the next run undoes what it left.
# At its normal end a process a test left running is stopped too (also one
# that left the run's process group), and the test user it made is removed
# once no run of any tree uses it.
# It runs on a tree of its own here: a copy of the script over a suite of
# three tests, one that sleeps, one that passes at once and one that leaves
# a process running, below a folder the test user cannot enter. Needs root,
# setfacl and ctest.
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "skip: needs root to run tests as another user"; exit 77; }
for tool in setfacl getfacl setpriv ctest pgrep; do
  command -v "$tool" >/dev/null || { echo "skip: $tool is missing"; exit 77; }
done
here=$(cd "$(dirname "$0")/../.." && pwd)
user=trovik-ci
tmp=$(mktemp -d)
script=
cleanup() {
  [ -z "$script" ] || kill -KILL "$script" 2>/dev/null || true
  # What a failed check may have left: the sleeper, and the access list.
  [ -s "$tmp/group" ] && pkill -KILL -g "$(cat "$tmp/group")" -u "$user" 2>/dev/null || true
  pkill -KILL -u "$user" -f '^(/bin/)?sleep 60[23]$' 2>/dev/null || true
  setfacl -b "$tmp" "$tmp/locked" "$tmp/locked/tree" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

locked=$tmp/locked
tree=$locked/tree
mkdir -p "$tree/tools" "$tree/build/linux"
chmod 700 "$locked"
cp "$here/tools/test-as-user.sh" "$tree/tools/"
cat >"$tree/CMakePresets.json" <<'EOF'
{
  "version": 6,
  "configurePresets": [{"name": "linux", "generator": "Ninja", "binaryDir": "${sourceDir}/build/linux"}],
  "testPresets": [{"name": "linux", "configurePreset": "linux"}]
}
EOF
cat >"$tree/build/linux/CTestTestfile.cmake" <<'EOF'
add_test(sleeper "/bin/sleep" "600")
add_test(quick "/bin/true")
add_test(detached "/bin/sh" "-c" "sleep 601 </dev/null >/dev/null 2>&1 &")
add_test(escaped "/bin/sh" "-c" "setsid sleep 602 </dev/null >/dev/null 2>&1 &")
add_test(escaped_bare "/bin/sh" "-c" "setsid env -i /bin/sleep 603 </dev/null >/dev/null 2>&1 &")
EOF
mark="Trovik tests as an ordinary user"
# A user of that name that an administrator made stays.
ours=1
if id -u "$user" >/dev/null 2>&1 && [ "$(getent passwd "$user" | cut -d: -f5)" != "$mark" ]; then
  ours=0
fi
# The access lists of every folder above the tree the user cannot enter.
acls() { getfacl -p "$tmp" "$locked" "$tree" 2>/dev/null; }
acl_before=$(acls)
state=$tree/build/linux/test-as-user

# Starts a run of the sleeper and waits until the test user's sleep runs;
# its process group goes to $tmp/group, its temporary folders to
# $tmp/folders.
start_sleeper() {
  bash "$tree/tools/test-as-user.sh" -R sleeper >>"$tmp/out" 2>&1 &
  script=$!
  for _ in $(seq 300); do
    if [ -s "$state/group" ] && pgrep -u "$user" -g "$(cat "$state/group")" -x sleep >/dev/null; then
      cp "$state/group" "$tmp/group"
      cp "$state/folders" "$tmp/folders"
      return 0
    fi
    sleep 0.1
  done
  echo "the test user's sleep never started"
  cat "$tmp/out"
  exit 1
}

# expect_undone WHEN: nothing of the stopped run is left.
expect_undone() {
  local group dir
  group=$(cat "$tmp/group")
  # By the group alone: the user may be gone by now.
  for _ in $(seq 50); do
    pgrep -g "$group" >/dev/null || break
    sleep 0.1
  done
  ! pgrep -g "$group" >/dev/null || { echo "$1: the test user's tests still run"; exit 1; }
  [ "$(acls)" = "$acl_before" ] || { echo "$1: an access list was left changed"; acls; exit 1; }
  [ "$(stat -c %U "$tree/build/linux/Testing")" = root ] ||
    { echo "$1: the build folder stays the test user's"; exit 1; }
  while IFS= read -r dir; do
    [ ! -e "$dir" ] || { echo "$1: its temporary folder $dir stays"; exit 1; }
  done <"$tmp/folders"
}

# Stopped by TERM.
start_sleeper
kill -TERM "$script"
wait "$script" || true
script=
expect_undone "after TERM"

# A run of a second tree beside one that uses the user starts at once: it
# does not wait for the first to end.
start_sleeper
second=$locked/second
mkdir -p "$second/tools" "$second/build/linux"
cp "$tree/tools/test-as-user.sh" "$second/tools/"
cp "$tree/CMakePresets.json" "$second/"
cp "$tree/build/linux/CTestTestfile.cmake" "$second/build/linux/"
timeout 60 bash "$second/tools/test-as-user.sh" -R quick >>"$tmp/out" 2>&1 ||
  { echo "a run beside another tree's run waited for it"; cat "$tmp/out"; exit 1; }
kill -TERM "$script"
wait "$script" || true
script=
expect_undone "after TERM, with a second tree's run beside it"

# Killed outright: it stays as it was until the next run, which undoes it
# first and then runs.
start_sleeper
kill -KILL "$script"
wait "$script" || true
script=
[ "$(acls)" != "$acl_before" ] || { echo "after KILL nothing was left to undo: no check"; exit 1; }
bash "$tree/tools/test-as-user.sh" -R quick >>"$tmp/out" 2>&1 ||
  { echo "the run after KILL failed"; cat "$tmp/out"; exit 1; }
grep -q "^== Undoing what a run that was stopped left behind" "$tmp/out"
expect_undone "after KILL and the next run"

# A normal end, with a process the test left running in its group: it is
# stopped with the run, and the user made for it is gone again, unless a
# run of another tree uses it right now.
: >"$tmp/out"
bash "$tree/tools/test-as-user.sh" -R detached >>"$tmp/out" 2>&1 ||
  { echo "the run of the detached test failed"; cat "$tmp/out"; exit 1; }
! pgrep -f '^sleep 601$' >/dev/null || { echo "at a normal end the test's detached process still runs"; exit 1; }
if ((ours)) && flock -x -n /run/trovik-ci-test-as-user.lock true; then
  ! id -u "$user" >/dev/null 2>&1 || { echo "at a normal end the test user stays"; exit 1; }
fi

# A process that left the run's process group (setsid) is stopped with the
# run all the same; one that shed the run's environment too is stopped
# before the user it runs as is removed.
: >"$tmp/out"
bash "$tree/tools/test-as-user.sh" -R 'escaped' >>"$tmp/out" 2>&1 ||
  { echo "the run of the escaped tests failed"; cat "$tmp/out"; exit 1; }
! pgrep -f '^sleep 602$' >/dev/null || { echo "a process that left the group still runs"; exit 1; }
grep -q "could not remove the user" "$tmp/out" && { echo "the user was not removed"; cat "$tmp/out"; exit 1; }
if ((ours)) && flock -x -n /run/trovik-ci-test-as-user.lock true; then
  ! pgrep -f '^/bin/sleep 603$' >/dev/null || { echo "a process of the removed user still runs"; exit 1; }
  ! id -u "$user" >/dev/null 2>&1 || { echo "with a process out of its group the test user stays"; exit 1; }
fi
