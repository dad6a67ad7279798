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
set -euo pipefail
cd "$(dirname "$0")/.."
user=trovik-ci
build=build/linux

[ "$(id -u)" = 0 ] || { echo "test-as-user.sh: run it as root" >&2; exit 2; }
[ -f "$build/CTestTestfile.cmake" ] || { echo "test-as-user.sh: build $build first" >&2; exit 2; }
id -u "$user" >/dev/null 2>&1 ||
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"

own=$(mktemp -d /tmp/trovik-ci.XXXXXX)
# Root's own: the access lists of the folders opened below, as they were.
acls=$(mktemp /tmp/trovik-ci-acls.XXXXXX)
cleanup() {
  [ -s "$acls" ] && setfacl --restore="$acls"
  rm -rf "$own" "$acls"
}
trap cleanup EXIT

# Every folder above the tree must let the user through (a clone under
# root's home does not): such a folder lets this one user pass, and nothing
# more, for the length of the run.
dir=$PWD
while [ "$dir" != / ]; do
  if ! setpriv --reuid "$user" --regid "$user" --clear-groups test -x "$dir"; then
    getfacl -p "$dir" >>"$acls" 2>/dev/null
    setfacl -m "u:$user:x" "$dir" || { echo "test-as-user.sh: $user cannot enter $dir" >&2; exit 2; }
  fi
  dir=$(dirname "$dir")
done
# The folders the run writes into inside the build: ctest's logs and the
# update tests' keys, made afresh by each run.
writable=("$build/Testing" "$build/update-keys")
mkdir -p "$own/home" "$own/tmp" "${writable[@]}"
chown -R "$user:" "$own" "${writable[@]}"

# Test discovery writes the lists of test names beside the executables:
# done here, so the user's run only reads them.
ctest --preset linux -N >/dev/null
status=0
setpriv --reuid "$user" --regid "$user" --clear-groups --inh-caps=-all \
  env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$own/home" TMPDIR="$own/tmp" \
  USER="$user" LOGNAME="$user" ctest --preset linux "$@" || status=$?
# What the skipped tests said: each needs what an ordinary user lacks.
echo "== Skipped as $user, and why:"
awk '/^\[  SKIPPED \] [^ ]+ \(/ { print "  " $4 ": " why } / Skipped$/ { getline why }' \
  "$build/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u || true
# Root's own runs write there too; they can, whoever owns it.
chown -R root: "${writable[@]}"
exit "$status"
