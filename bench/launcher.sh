#!/usr/bin/env bash
# Launcher benchmark: a generated ~1 GiB game (SIZE to change it) and an
# edited second version, published with the tool and served by nginx over
# HTTPS on 127.0.0.1. Measures fresh install, unchanged re-check, update and
# -verify with peak memory, beside references from the same run: a parallel
# curl download of the same blobs and sha256sum over the installed tree.
# Then the re-check of an install of FILES (100,000) small files.
#   bench/launcher.sh [SIZE] [FILES]          BUILD_DIR=build/release by default
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE=${1:-1G}
MANY=${2:-100000}
BUILD=${BUILD_DIR:-build/release}
[ -f "$BUILD/build.ninja" ] || scripts/setup.sh
ninja -C "$BUILD" -j2 vantorra-launcher vantorra-publish gen-game >/dev/null
LAUNCHER=$BUILD/src/launcher/vantorra-launcher
PUBLISH=$BUILD/tools/publish/vantorra-publish
GEN=$BUILD/tools/gen-game/gen-game
KEY=testdata/dev-key/dev-private.pem

WORK=$(mktemp -d "${TMPDIR:-/tmp}/launcher-bench.XXXXXX")
. scripts/https-server.sh
trap 'stop_https; rm -rf "$WORK"' EXIT

"$GEN" --out "$WORK/v1" --size "$SIZE" --seed 7 >/dev/null
"$GEN" --out "$WORK/v2" --edit-from "$WORK/v1" --seed 7 >/dev/null
launch=$(cd "$WORK/v1" && find . -type f | sed 's|^\./||' | sort | sed -n 1p)
bytes=$(find "$WORK/v1" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
"$PUBLISH" publish --key "$KEY" --game "$WORK/v1" --out "$WORK/srv" --channel main --version 1.0.0 \
  --launch "$launch" >/dev/null
start_https "$WORK/srv" "$WORK/nginx"

run() {  # label, extra flags...; prints "label secs MB/s peakMiB" and keeps the log
  local label=$1
  shift
  SSL_CERT_FILE=$HTTPS_CA /usr/bin/time -f '%e %M' -o "$WORK/time" "$LAUNCHER" -headless -no-launch \
    -dir "$WORK/inst" -cdn "$HTTPS_URL" "$@" >"$WORK/out.log"
  read -r secs rss <"$WORK/time"
  printf '%-22s %7.2f s  %8.1f MB/s  peak %6.1f MiB\n' "$label" "$secs" \
    "$(awk -v b="$bytes" -v s="$secs" 'BEGIN {print (s > 0 ? b / s / 1e6 : 0)}')" "$(awk -v r="$rss" 'BEGIN {print r / 1024}')"
}
stat_of() { grep -oE "$1=[0-9]+" "$WORK/out.log" | tail -1 | cut -d= -f2; }

echo "game: $(find "$WORK/v1" -type f | wc -l) files, $((bytes / 1000000)) MB"

# Reference: the same blobs fetched with 8 parallel curl processes over keep-alive connections.
(cd "$WORK/srv" && find chunks -type f) | sed "s|^|$HTTPS_URL/|" >"$WORK/urls"
blob_bytes=$(find "$WORK/srv/chunks" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
t0=$(date +%s.%N)
split -n l/8 "$WORK/urls" "$WORK/urls."
pids=()
for f in "$WORK"/urls.??; do
  sed 's/^/url = /; s/$/\noutput = \/dev\/null/' "$f" >"$f.cfg"
  curl -s --cacert "$HTTPS_CA" -K "$f.cfg" &
  pids+=($!)
done
wait "${pids[@]}"
curl_secs=$(echo "$(date +%s.%N) $t0" | awk '{printf "%.2f", $1 - $2}')
printf '%-22s %7.2f s  %8.1f MB/s of game content (%d MB of blobs)\n' "reference: curl x8" "$curl_secs" \
  "$(awk -v b="$bytes" -v s="$curl_secs" 'BEGIN {print b / s / 1e6}')" "$((blob_bytes / 1000000))"

# The generator and the publisher leave gigabytes to write back; let the disk
# settle, and have the served files in memory as a real server would, so
# that the install isn't timed against either.
sync
find "$WORK/srv" -type f -exec cat {} + >/dev/null
run "fresh install"
run "unchanged re-check"

"$PUBLISH" publish --key "$KEY" --game "$WORK/v2" --out "$WORK/srv" --channel main --version 1.1.0 \
  --launch "$launch" >/dev/null
run "update 1.0.0 -> 1.1.0"
downloaded=$(stat_of downloaded_bytes)
# Expected: the blobs of chunks that exist nowhere in the installed 1.0.0 files.
m1=$(ls -t "$WORK/srv/manifests" | tail -1)
m2=$(ls -t "$WORK/srv/manifests" | sed -n 1p)
grep -oE '"h":"[0-9a-f]{64}"' "$WORK/srv/manifests/$m1" | cut -d'"' -f4 | sort -u >"$WORK/h1"
grep -oE '"h":"[0-9a-f]{64}"' "$WORK/srv/manifests/$m2" | cut -d'"' -f4 | sort -u >"$WORK/h2"
expected=0
while read -r h; do
  expected=$((expected + $(stat -c %s "$WORK/srv/chunks/${h:0:2}/$h")))
done < <(comm -13 "$WORK/h1" "$WORK/h2")
echo "  update downloaded $downloaded bytes; blobs of chunks missing on disk: $expected bytes"

sync
cat "$WORK/inst/game" -r >/dev/null 2>&1 || find "$WORK/inst/game" -type f -exec cat {} + >/dev/null
run "-verify (warm cache)" -verify
t0=$(date +%s.%N)
(cd "$WORK/inst/game" && find . -type f -print0 | xargs -0 sha256sum >/dev/null)
sha_secs=$(echo "$(date +%s.%N) $t0" | awk '{printf "%.2f", $1 - $2}')
printf '%-22s %7.2f s  %8.1f MB/s\n' "reference: sha256sum" "$sha_secs" \
  "$(awk -v b="$bytes" -v s="$sha_secs" 'BEGIN {print b / s / 1e6}')"

# Re-check of a large install: many small files.
stop_https
rm -rf "$WORK/inst" "$WORK/srv" "$WORK/v1" "$WORK/v2"
"$GEN" --out "$WORK/many" --size 400M --files "$MANY" --seed 3 >/dev/null
count=$(find "$WORK/many" -type f | wc -l)
launch=$(cd "$WORK/many" && find . -type f | sed 's|^\./||' | sort | sed -n 1p)
"$PUBLISH" publish --key "$KEY" --game "$WORK/many" --out "$WORK/srv" --channel main --version 1.0.0 \
  --launch "$launch" >/dev/null
start_https "$WORK/srv" "$WORK/nginx"
bytes=$(find "$WORK/many" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
run "install $count files"
run "re-check $count files"
