#!/usr/bin/env bash
# Signs one Windows executable in place with Authenticode (osslsigncode):
#   scripts/sign-exe.sh PKCS12_FILE PASSWORD_VARIABLE TIMESTAMP_URL FILE.exe
# TIMESTAMP_URL is an RFC 3161 server, or - for none.
# The password is read from the environment variable PASSWORD_VARIABLE names
# and handed over on a pipe, so it shows neither on a command line nor in the
# build files. Called by the Windows build and by makensis for the setup and
# uninstaller files.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 PKCS12_FILE PASSWORD_VARIABLE TIMESTAMP_URL|- FILE.exe" >&2
  exit 2
fi
pkcs12=$1 passvar=$2 ts=$3 file=$4
if [ -z "${!passvar+set}" ]; then
  echo "sign-exe: the environment variable $passvar (the PKCS#12 password) isn't set" >&2
  exit 1
fi
args=(sign -pkcs12 "$pkcs12" -readpass - -h sha256 -n Vantorra)
[ "$ts" = - ] || args+=(-ts "$ts")
tmp=$file.signing
rm -f "$tmp"
printf '%s' "${!passvar}" | osslsigncode "${args[@]}" -in "$file" -out "$tmp" >/dev/null
mv -f "$tmp" "$file"
