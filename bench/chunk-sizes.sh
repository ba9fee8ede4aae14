#!/usr/bin/env bash
# What the publisher's chunk sizes cost: publishes a generated game (SIZE,
# 256 MiB) and its edited second version with each MIN:AVG:MAX given, and
# prints the chunks of v1, the blob bytes an update from v1 downloads (the
# blobs of v2 that v1 doesn't have), the update in all (those blobs, v2's
# manifest and the release pointer; HTTP heads aside), and each against the
# edit's new bytes as raw DEFLATE blobs.
#   bench/chunk-sizes.sh [SIZE] [MIN:AVG:MAX ...]     BUILD_DIR=build/release
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE=${1:-256M}
shift || true
SETS=("$@")
((${#SETS[@]})) || SETS=(16K:64K:256K 32K:64K:256K 32K:128K:512K 64K:256K:1M 256K:1M:4M)
BUILD=${BUILD_DIR:-build/release}
[ -f "$BUILD/build.ninja" ] || scripts/setup.sh
ninja -C "$BUILD" -j2 vantorra-publish gen-game >/dev/null
PUBLISH=$BUILD/tools/publish/vantorra-publish
GEN=$BUILD/tools/gen-game/gen-game
KEY=testdata/dev-key/dev-private.pem

WORK=$(mktemp -d "${TMPDIR:-/tmp}/chunk-sizes.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

"$GEN" --out "$WORK/v1" --size "$SIZE" --seed 7 >/dev/null
"$GEN" --out "$WORK/v2" --edit-from "$WORK/v1" --seed 7 --new-pieces "$WORK/pieces" >/dev/null
deflate=$(python3 - "$WORK/pieces" <<'PY'
import os, sys, zlib
total = 0
for name in os.listdir(sys.argv[1]):
    data = open(os.path.join(sys.argv[1], name), "rb").read()
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    total += 1 + min(len(data), len(c.compress(data) + c.flush()))
print(total)
PY
)
ratio() { awk -v u="$1" -v d="$deflate" 'BEGIN {printf "%.3f", u / d}'; }  # to the DEFLATE figure
printf '%-16s %8s %12s %14s %10s %12s %14s %10s %8s\n' "min:avg:max" "chunks" "blob bytes" \
  "update blobs" "/ DEFLATE" "manifest" "update in all" "/ DEFLATE" "CPU s"
for set in "${SETS[@]}"; do
  IFS=: read -r min avg max <<<"$set"
  rm -rf "$WORK/srv"
  args=(--key "$KEY" --out "$WORK/srv" --channel main --launch packs/data00.pak
    --chunk-min "$min" --chunk-avg "$avg" --chunk-max "$max")
  line1=$(/usr/bin/time -f '%U %S' -o "$WORK/time" "$PUBLISH" publish --game "$WORK/v1" --version 1.0.0 "${args[@]}")
  cpu=$(awk '{printf "%.1f", $1 + $2}' "$WORK/time")
  first=$(ls "$WORK/srv/manifests")
  line2=$("$PUBLISH" publish --game "$WORK/v2" --version 1.1.0 "${args[@]}")
  chunks=$(echo "$line1" | grep -oE '[0-9]+ chunks' | head -1 | cut -d' ' -f1)
  blobs=$(echo "$line1" | grep -oE '[0-9]+ bytes of blobs' | cut -d' ' -f1)
  # The blobs the second version added: what v1 doesn't have.
  update=$(echo "$line2" | grep -oE '[0-9]+ bytes of blobs' | cut -d' ' -f1)
  pointer=$(stat -c %s "$WORK/srv/channels/main/latest.json")
  manifest=$(stat -c %s "$WORK/srv/manifests/$(ls "$WORK/srv/manifests" | grep -vx "$first")")
  all=$((update + manifest + pointer))
  printf '%-16s %8d %12d %14d %10s %12d %14d %10s %8s\n' "$set" "$chunks" "$blobs" "$update" \
    "$(ratio "$update")" "$manifest" "$all" "$(ratio "$all")" "$cpu"
done
echo "new bytes as DEFLATE blobs (level 9): $deflate; load average $(cut -d' ' -f1-3 /proc/loadavg)"
