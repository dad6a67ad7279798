#!/usr/bin/env bash
# Cross-builds libsodium for the Windows build from Debian's source package,
# once: the library and its headers land in PREFIX and later runs find them
# there. apt reads a source list of its own under WORK, so the machine's own
# lists are never touched. Usage: tools/libsodium-mingw.sh WORK PREFIX
set -euo pipefail
work=$1
prefix=$2
[ -f "$prefix/lib/libsodium.a" ] && [ -f "$prefix/include/sodium.h" ] && exit 0

started=$SECONDS
rm -rf "$work"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
cd "$work"
cat >sources.list <<'LIST'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
LIST
apt=(apt-get -q -o Dir::Etc::sourcelist="$work/sources.list" -o Dir::Etc::sourceparts=-
     -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache")
"${apt[@]}" update >apt.log 2>&1 || { cat apt.log; exit 1; }
# The newest source of the release, with Debian's patches applied.
"${apt[@]}" source --download-only libsodium >>apt.log 2>&1 || { cat apt.log; exit 1; }
dpkg-source -q -x libsodium_*.dsc source >>apt.log 2>&1 || { cat apt.log; exit 1; }

cd source
(./autogen.sh -s &&
  ./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
    --enable-minimal --disable-shared --enable-static --disable-dependency-tracking \
    --prefix="$prefix" &&
  make -j"$(nproc)" && make install) >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; exit 1; }
echo "libsodium for Windows built in $((SECONDS - started)) s"
