#!/usr/bin/env bash
# Runs the Linux unit and cli tests (ctest --preset linux, after the Linux
# build) once more as an ordinary user, which finds the faults that running
# as root hides: priorities, permissions, other users' files. Run by root
# from anywhere in the tree; extra arguments go to ctest (for example
# -R 'ProcTable|cli\.'). Exits with ctest's status.
#
# The user (trovik-ci, made when missing) gets a home and a temporary folder
# of its own for the run, and the two folders of the build that the run
# writes into; it reads the rest of the tree as any user may.
#
# Whatever ends the run (its end, a failure, INT, TERM or HUP), what it did
# is undone: the user's tests are stopped (with whatever they left running,
# in the run's process group or out of it),
# the access lists are restored, the build folders go back to root, the
# temporary folders are removed, and the user goes again once no run of any
# tree uses it (only a user that a run of this script made). A run killed
# outright (KILL) cannot do that: it leaves what to undo in
# build/linux/test-as-user/, and the next run undoes it first.
set -euo pipefail
cd "$(dirname "$0")/.."
user=trovik-ci
build=build/linux
# The mark of a user this script made, in its comment field.
mark="Trovik tests as an ordinary user"

[ "$(id -u)" = 0 ] || { echo "test-as-user.sh: run it as root" >&2; exit 2; }
[ -f "$build/CTestTestfile.cmake" ] || { echo "test-as-user.sh: build $build first" >&2; exit 2; }

# Root's own record of what the run changed, written before each change.
state=$build/test-as-user
# The folders the run writes into inside the build: ctest's logs and the
# update tests' keys, made afresh by each run.
writable=("$build/Testing" "$build/update-keys")

# The user's processes of the run marked MARK: those whose environment
# carries the mark, which a test that left the run's process group (setsid)
# still does.
marked() {
  local pid
  for pid in $(pgrep -u "$user" 2>/dev/null); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "TROVIK_TEST_AS_USER_RUN=$1" &&
      echo "$pid"
  done
  return 0
}

# stop LIST: TERM to the processes LIST (a command that prints their ids)
# names, KILL to those still there after 5 s, and a wait of up to 5 s more
# for them to be gone.
stop() {
  local pids signal i
  for signal in TERM KILL; do
    for i in $(seq 50); do
      pids=$("$@" || true)
      [ -n "$pids" ] || return 0
      # shellcheck disable=SC2086
      if [ "$i" = 1 ]; then kill -"$signal" $pids 2>/dev/null || true; fi
      sleep 0.1
    done
  done
}

undo() {
  # The user's ctest and the tests it started: their own process group, and
  # whatever of the run left it.
  if [ -s "$state/group" ]; then
    stop pgrep -g "$(cat "$state/group")" -u "$user"
  fi
  if [ -s "$state/run" ]; then
    stop marked "$(cat "$state/run")"
  fi
  # The access lists of the folders opened above the tree, as they were.
  if [ -s "$state/acls" ]; then
    setfacl --restore="$state/acls" || echo "test-as-user.sh: could not restore the access lists" >&2
  fi
  if [ -s "$state/folders" ]; then
    while IFS= read -r dir; do
      case "$dir" in /tmp/trovik-ci.*) rm -rf -- "$dir" ;; esac
    done <"$state/folders"
  fi
  # Root's own runs write there too; they can, whoever owns it.
  for dir in "${writable[@]}"; do
    if [ -e "$dir" ]; then chown -R root: "$dir"; fi
  done
  rm -f "$state/group" "$state/run" "$state/acls" "$state/folders"
  # The last run out removes the user it made, once nothing of it runs: no
  # run of any tree uses the user now, so every process it has is a test's
  # leftover (one that left both its group and its environment too).
  if flock -x -n 8 2>/dev/null && [ "$(getent passwd "$user" | cut -d: -f5)" = "$mark" ]; then
    stop pgrep -u "$user"
    userdel "$user" || echo "test-as-user.sh: could not remove the user $user" >&2
  fi
}

mkdir -p "$state"
chmod 700 "$state"
# One run at a time in a tree: a second one would undo the first's.
exec 9>"$state/lock"
flock -n 9 || { echo "test-as-user.sh: another run in this tree is going on" >&2; exit 2; }
# A run that was killed outright left this to undo.
if [ -s "$state/group" ] || [ -s "$state/run" ] || [ -s "$state/acls" ] ||
  [ -s "$state/folders" ]; then
  echo "== Undoing what a run that was stopped left behind"
fi
undo
trap undo EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs of every tree share the user: each holds this lock shared while it
# runs, and the user is made or removed only under it held alone. A run
# takes it alone only to make the user: while the user is there another
# run may be using it, and waiting for that run to end would stall this one
# for as long (the CI runs two at once).
exec 8>/run/trovik-ci-test-as-user.lock
flock -s 8
if ! id -u "$user" >/dev/null 2>&1; then
  flock -x 8
  id -u "$user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      --comment "$mark" "$user"
  flock -s 8
fi

own=$(mktemp -d /tmp/trovik-ci.XXXXXX)
echo "$own" >>"$state/folders"

# Every folder above the tree must let the user through (a clone under
# root's home does not): such a folder lets this one user pass, and nothing
# more, for the length of the run.
dir=$PWD
while [ "$dir" != / ]; do
  if ! setpriv --reuid "$user" --regid "$user" --clear-groups test -x "$dir"; then
    getfacl -p "$dir" >>"$state/acls" 2>/dev/null
    setfacl -m "u:$user:x" "$dir" || { echo "test-as-user.sh: $user cannot enter $dir" >&2; exit 2; }
  fi
  dir=$(dirname "$dir")
done
# Test discovery writes the lists of test names beside the executables:
# done here, so the user's run only reads them (and before the hand-over
# below, since it writes into Testing/ too).
ctest --preset linux -N >/dev/null
mkdir -p "$own/home" "$own/tmp" "${writable[@]}"
chown -R "$user:" "$own" "${writable[@]}"
status=0
# The run's mark, in the environment of all it starts.
run_mark="$(basename "$own")-$$"
echo "$run_mark" >"$state/run"
# In a session of its own, so that the whole of it can be stopped; waited
# for in the background, so that a signal to this script is taken at once.
setsid setpriv --reuid "$user" --regid "$user" --clear-groups --inh-caps=-all \
  env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$own/home" TMPDIR="$own/tmp" \
  USER="$user" LOGNAME="$user" TROVIK_TEST_AS_USER_RUN="$run_mark" \
  ctest --preset linux "$@" 8>&- 9>&- &
run=$!
echo "$run" >"$state/group"
# The group stays recorded until the undo: a process a test left running in
# it is stopped there.
wait "$run" || status=$?
# What the skipped tests said: each needs what an ordinary user lacks.
echo "== Skipped as $user, and why:"
awk '/^\[  SKIPPED \] [^ ]+ \(/ { print "  " $4 ": " why } / Skipped$/ { getline why }' \
  "$build/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u || true
exit "$status"
