#!/usr/bin/env bash
# Installs the Debian packages that building, running or testing needs and
# that are missing. Usage: tools/deps.sh run|test
set -euo pipefail

build=(cmake ninja-build g++ pkg-config nlohmann-json3-dev libbrotli-dev brotli
       libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
       fonts-texgyre woff-tools librsvg2-bin libcurl4-openssl-dev libsodium-dev)
# The Windows build cross-builds libsodium from Debian's source package
# (dpkg-dev, autoconf, automake, libtool, make); the update tests make keys
# and signatures with minisign and serve them with openssl; the run as an
# ordinary user may need an ACL (acl) to reach a tree under a closed folder.
test=(googletest libgtest-dev libgmock-dev libbenchmark-dev
      g++-mingw-w64-x86-64-posix wine64 dpkg-dev autoconf automake libtool make
      minisign openssl
      xvfb xauth dbus dbus-x11 chromium nodejs clang-format python3 icoutils
      trash-cli gdu acl)

wanted=("${build[@]}")
[ "${1:-test}" = test ] && wanted+=("${test[@]}")

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$pkg")
done
# Node.js may come from elsewhere than Debian; a working node and npm will do.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
