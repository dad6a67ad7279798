#!/usr/bin/env bash
# Makes what the update tests need, fresh each run, in OUT: a certificate
# authority and a server certificate for 127.0.0.1 (openssl), two minisign
# keys A and B with their public keys as the build carries them (base64 of
# the whole key file), and a package signed four ways with Debian's minisign:
#   package.ed.minisig       A, pre-hashed (BLAKE2b-512, "ED")
#   package.legacy.minisig   A, plain ("Ed")
#   package.comment.minisig  A, pre-hashed, its trusted comment edited after
#   package.b.minisig        B
# Each .minisig also comes as .b64 (base64 of the whole file, as a release
# document carries it). The package is a stand-in update for Linux: a script
# that writes "ran" and its arguments into the file TROVIK_TEST_MARKER names.
# Usage: make_keys.sh OUT
set -euo pipefail
out=$1
# Emptied rather than removed: an ordinary user's run may own the folder but
# not the one it sits in.
mkdir -p "$out"
find "$out" -mindepth 1 -delete
cd "$out"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=Trovik-test-CA -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
  -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null

for k in a b; do
  minisign -G -W -p "$k.pub" -s "$k.key" >/dev/null
  base64 -w0 "$k.pub" >"$k.pub.b64"
done

printf '#!/bin/sh\necho "ran $*" >"$TROVIK_TEST_MARKER"\n' >package
minisign -S -s a.key -m package -x package.ed.minisig -t 'trovik 9.9.9' >/dev/null
minisign -S -l -s a.key -m package -x package.legacy.minisig -t 'trovik 9.9.9' >/dev/null
minisign -S -s b.key -m package -x package.b.minisig -t 'trovik 9.9.9' >/dev/null
sed 's/^trusted comment: .*/trusted comment: trovik 6.6.6/' package.ed.minisig >package.comment.minisig
for s in ed legacy comment b; do base64 -w0 "package.$s.minisig" >"package.$s.minisig.b64"; done
# The oracle agrees: the first two verify, the other two do not.
minisign -V -q -p a.pub -m package -x package.ed.minisig
minisign -V -q -p a.pub -m package -x package.legacy.minisig
! minisign -V -q -p a.pub -m package -x package.comment.minisig 2>/dev/null
! minisign -V -q -p a.pub -m package -x package.b.minisig 2>/dev/null
