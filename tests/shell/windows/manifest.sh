#!/usr/bin/env bash
# trovik.exe carries its manifest as resource 1 of type 24, read back from the
# built file with icoutils: common controls 6, run as the invoker, Windows 10
# and 11 named as supported, per-monitor (V2) DPI awareness.
# Usage: manifest.sh TROVIK_EXE
set -euo pipefail
exe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# icoutils knows no form for type 24: the bytes as they stand.
wrestool -x --raw --type=24 --name=1 -o "$tmp/manifest.xml" "$exe"
[ -s "$tmp/manifest.xml" ] || { echo "no manifest (type 24, name 1):"; wrestool -l "$exe"; exit 1; }
# One line, blanks squeezed, so that each check reads as the text it wants.
text=$(tr -s ' \t\r\n' ' ' <"$tmp/manifest.xml")
fail=0
want() {
  case "$text" in
    *"$2"*) echo "ok: $1" ;;
    *) echo "missing: $1 ($2)"; fail=1 ;;
  esac
}
want "common controls 6" 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'
want "trustInfo: as invoker" '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
want "supportedOS: Windows 10 and 11" '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>'
want "per-monitor V2 awareness" '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>'
want "per-monitor awareness before V2" '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>'
# Well-formed XML, when a reader is at hand.
if command -v python3 >/dev/null; then
  python3 -c 'import sys, xml.dom.minidom as m; m.parse(sys.argv[1])' "$tmp/manifest.xml" ||
    { echo "the manifest is not well-formed XML"; fail=1; }
fi
if [ "$fail" != 0 ]; then
  cat "$tmp/manifest.xml"
  exit 1
fi
