#!/usr/bin/env bash
# The download rate limit, measured: a fresh install of a game of SIZE
# (64 MiB) of random bytes, which the blobs can't shrink, over HTTPS from
# nginx on 127.0.0.1, with launcher.json's MaxDownloadRate at RATE (5M, that
# is 5 MiB/s), timed from the launcher's start to its end, beside the time
# the bytes fetched should take at that rate and the same install unlimited.
#   bench/rate-limit.sh [SIZE] [RATE]     BUILD_DIR=build/release
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE=${1:-64M}
RATE=${2:-5M}
BUILD=${BUILD_DIR:-build/release}
[ -f "$BUILD/build.ninja" ] || scripts/setup.sh
ninja -C "$BUILD" -j2 vantorra-launcher vantorra-publish >/dev/null
LAUNCHER=$PWD/$BUILD/src/launcher/vantorra-launcher
PUBLISH=$PWD/$BUILD/tools/publish/vantorra-publish
KEY=$PWD/testdata/dev-key/dev-private.pem

WORK=$(mktemp -d "${TMPDIR:-/tmp}/rate-limit.XXXXXX")
. scripts/https-server.sh # start_https, stop_https
trap 'stop_https; rm -rf "$WORK"' EXIT

bytes() { numfmt --from=iec "$1"; }
mkdir -p "$WORK/game/bin" "$WORK/game/data"
printf '#!/bin/sh\n' >"$WORK/game/bin/game"
# Four packs of random bytes.
for i in 1 2 3 4; do head -c $(($(bytes "$SIZE") / 4)) /dev/urandom >"$WORK/game/data/pack$i.pak"; done
"$PUBLISH" publish --key "$KEY" --game "$WORK/game" --out "$WORK/server" --channel main \
  --version 1.0.0 --launch bin/game >/dev/null
start_https "$WORK/server" "$WORK/nginx"

# One install into a fresh folder with launcher.json holding MaxDownloadRate
# (none when empty); prints its seconds and the bytes it downloaded.
install() {
  local dir=$WORK/install-$1 t0 t1 got
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ -n "$1" ]; then
    printf '{"MaxDownloadRate": "%s"}\n' "$1" >"$dir/launcher.json"
  fi
  t0=$(date +%s.%N)
  SSL_CERT_FILE=$HTTPS_CA "$LAUNCHER" -headless -no-launch -dir "$dir" -cdn "$HTTPS_URL" >"$dir.out"
  t1=$(date +%s.%N)
  got=$(grep -oE 'downloaded_bytes=[0-9]+' "$dir.out" | cut -d= -f2)
  echo "$t0 $t1 $got" | awk '{printf "%.2f %d\n", $2 - $1, $3}'
}

read -r free fetched < <(install "")
read -r limited limitedBytes < <(install "$RATE")
rate=$(bytes "$RATE")
awk -v s="$limited" -v b="$limitedBytes" -v r="$rate" -v f="$free" -v R="$RATE" -v S="$SIZE" 'BEGIN {
  want = b / r
  printf "install of %s (%d bytes fetched) at MaxDownloadRate %s: %.2f s; at the rate %.2f s (%+.1f %%); unlimited %.2f s\n",
    S, b, R, s, want, (s - want) / want * 100, f
}'
