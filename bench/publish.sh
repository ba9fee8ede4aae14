#!/usr/bin/env bash
# Publish benchmark: generates a mixed game (1 GiB unless SIZE is given, e.g.
# 256M), publishes it with the Release build, then publishes an edited second
# version into the same folder. Prints throughput, chunking and compression
# figures, peak memory, and sha256sum over the same files as a reference
# measured in the same run.
#   bench/publish.sh [SIZE]        BUILD_DIR=build/release by default
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE=${1:-1G}
BUILD=${BUILD_DIR:-build/release}

[ -f "$BUILD/build.ninja" ] || scripts/setup.sh
ninja -C "$BUILD" -j2 vantorra-publish gen-game >/dev/null
PUBLISH=$BUILD/tools/publish/vantorra-publish
GEN=$BUILD/tools/gen-game/gen-game

WORK=$(mktemp -d "${TMPDIR:-/tmp}/publish-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

"$GEN" --out "$WORK/v1" --size "$SIZE" --seed 1 >/dev/null
"$GEN" --out "$WORK/v2" --edit-from "$WORK/v1" --seed 1 >/dev/null
bytes=$(find "$WORK/v1" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
files=$(find "$WORK/v1" -type f | wc -l)

# Reference: SHA-256 of the same files, already in the page cache as the
# publisher will find them.
start=$(date +%s.%N)
(cd "$WORK/v1" && find . -type f -print0 | xargs -0 sha256sum >/dev/null)
sha_secs=$(echo "$(date +%s.%N) $start" | awk '{printf "%.2f", $1 - $2}')

publish() {  # game folder, version; prints the summary line, leaves time in $WORK/time
  /usr/bin/time -f '%e %M %U %S' -o "$WORK/time" "$PUBLISH" publish --key testdata/dev-key/dev-private.pem \
    --game "$1" --out "$WORK/srv" --channel bench --version "$2" --launch packs/data00.pak
}
field() {  # summary line, pattern with one number before the given words
  echo "$1" | grep -oE "[0-9]+ $2" | head -1 | cut -d' ' -f1
}

line1=$(publish "$WORK/v1" 1.0.0)
read -r secs rss user sys <"$WORK/time"
line2=$(publish "$WORK/v2" 1.1.0)
read -r secs2 rss2 _ _ <"$WORK/time"
"$PUBLISH" verify --out "$WORK/srv" --channel bench --public-key "$(grep -oE 'LAUNCHER_DEV_PUBLIC_KEY "[^"]+' CMakeLists.txt | cut -d'"' -f2)" >/dev/null

chunks=$(field "$line1" "chunks")
unique=$(echo "$line1" | grep -oE 'unique \([0-9]+' | grep -oE '[0-9]+')
blobs=$(field "$line1" "bytes of blobs")
new2=$(echo "$line2" | grep -oE 'new \([0-9]+' | grep -oE '[0-9]+')
newc2=$(echo "$line2" | grep -oE '[0-9]+ new' | cut -d' ' -f1)
bytes2=$(echo "$line2" | grep -oE '[0-9]+ bytes,' | head -1 | cut -d' ' -f1)

awk -v b="$bytes" -v f="$files" -v s="$secs" -v u="$user" -v y="$sys" -v r="$rss" -v c="$chunks" \
    -v q="$unique" -v z="$blobs" -v h="$sha_secs" -v s2="$secs2" -v r2="$rss2" -v n2="$new2" \
    -v c2="$newc2" -v b2="$bytes2" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  printf "game:                %d files, %.1f MB (load average %s)\n", f, b / 1e6, load
  printf "publish:             %.2f s, %.0f MB/s of game content (CPU %.2f s user + %.2f s sys)\n", s, b / 1e6 / s, u, y
  printf "sha256sum reference: %.2f s, %.0f MB/s (publish takes %.2fx its time)\n", h, b / 1e6 / h, s / h
  printf "chunks:              %d, average %.0f KiB\n", c, b / c / 1024
  printf "dedupe ratio:        %.4f (unique chunk bytes / total bytes)\n", q / b
  printf "compression ratio:   %.4f (blob bytes / unique chunk bytes)\n", z / q
  printf "peak RSS:            %.1f MiB\n", r / 1024
  printf "second version:      %.2f s, %.0f MB/s; %d new chunks, %.1f MB to download (%.1f%% of %.1f MB), peak RSS %.1f MiB\n", s2, b2 / 1e6 / s2, c2, n2 / 1e6, 100 * n2 / b2, b2 / 1e6, r2 / 1024
}'
