#!/usr/bin/env bash
# Cross-builds a library for the Windows build from Debian's source package,
# once: the library and its headers land in PREFIX and later runs find them
# there. apt reads a source list of its own under WORK, so the machine's own
# lists are never touched.
# Usage: tools/mingw-lib.sh libsodium|brotli WORK PREFIX
#   libsodium: lib/libsodium.a
#   brotli: lib/libbrotlidec.a (the decoder alone: the page files are packed
#           on the build machine and only decoded by the program)
set -euo pipefail
name=$1
work=$2
prefix=$3
case $name in
  libsodium) lib=libsodium.a header=sodium.h ;;
  brotli) lib=libbrotlidec.a header=brotli/decode.h ;;
  *) echo "unknown library: $name" >&2; exit 2 ;;
esac
[ -f "$prefix/lib/$lib" ] && [ -f "$prefix/include/$header" ] && exit 0

started=$SECONDS
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cat >sources.list <<'LIST'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
LIST
# The newest source of the release, with Debian's patches applied; when the
# mirror lacks a security update's source, the release's own.
fetch() {
  local list=$1
  rm -rf lists cache && mkdir -p lists/partial cache/archives/partial
  local apt=(apt-get -q -o Dir::Etc::sourcelist="$work/$list" -o Dir::Etc::sourceparts=-
             -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache")
  "${apt[@]}" update >>apt.log 2>&1 && "${apt[@]}" source --download-only "$name" >>apt.log 2>&1
}
if ! fetch sources.list; then
  head -n 1 sources.list >release.list
  rm -f ./*.dsc ./*.tar.* ./*.diff.gz
  fetch release.list || { cat apt.log; exit 1; }
fi
dpkg-source -q -x "${name}"_*.dsc source >>apt.log 2>&1 || { cat apt.log; exit 1; }

cd source
cc=x86_64-w64-mingw32-gcc-posix
build_brotli_decoder() {
  mkdir -p "$prefix/lib" "$prefix/include" objects
  local src
  for src in c/common/*.c c/dec/*.c; do
    "$cc" -O2 -Ic/include -c "$src" -o "objects/$(basename "${src%.c}").o"
  done
  x86_64-w64-mingw32-ar rcs "$prefix/lib/$lib" objects/*.o
  cp -r c/include/brotli "$prefix/include/"
}
case $name in
  libsodium)
    (./autogen.sh -s &&
      ./configure --host=x86_64-w64-mingw32 CC="$cc" \
        --enable-minimal --disable-shared --enable-static --disable-dependency-tracking \
        --prefix="$prefix" &&
      make -j"$(nproc)" && make install) >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; exit 1; }
    ;;
  brotli)
    build_brotli_decoder >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; exit 1; }
    ;;
esac
echo "$name for Windows built in $((SECONDS - started)) s"
