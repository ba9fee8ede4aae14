#!/usr/bin/env bash
# Makes the sample game's distribution for one version and publishes it on
# channel "main" with the development key, using the built binaries (built
# here if missing). The same inputs give the same files, so it can be run
# again; publishing 1.0.0 and then 1.1.0 into one server folder makes an
# update in which one pack changes in the middle, one file is added and one
# removed.
#   scripts/sample-dist.sh BUILD_DIR SERVER_DIR VERSION [PUBLISH_ARGS...]
# VERSION is 1.0.0 or 1.1.0; PUBLISH_ARGS go to the publisher as they are
# (--launcher FILE --launcher-version TEXT, say).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 3 ]; then
  echo "usage: $0 BUILD_DIR SERVER_DIR VERSION [PUBLISH_ARGS...]   (VERSION: 1.0.0 or 1.1.0)" >&2
  exit 2
fi
BUILD=$(realpath -m "$1")
SERVER=$(realpath -m "$2")
VERSION=$3
shift 3
case $VERSION in
  1.0.0) DATE="1 May 2024" ;;
  1.1.0) DATE="15 June 2024" ;;
  *) echo "sample-dist: version $VERSION: only 1.0.0 and 1.1.0 are defined" >&2; exit 2 ;;
esac

PUBLISH=$BUILD/tools/publish/vantorra-publish
GAME_BIN=$BUILD/tools/sample-game/sample-game
if [ ! -x "$PUBLISH" ] || [ ! -x "$GAME_BIN" ]; then
  cmake --build "$BUILD" --target vantorra-publish sample-game -j 2
fi
KEY=$ROOT/testdata/dev-key/dev-private.pem

# A private work folder: tests may run this script several times at once.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/sample-dist.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
GAME=$WORK/game
mkdir -p "$GAME/bin" "$GAME/data"

# Deterministic incompressible bytes: AES-CTR over zeros with a fixed key.
random_bytes() {  # count, key (32 hex digits)
  head -c "$1" /dev/zero | openssl enc -aes-128-ctr -nosalt -K "$2" -iv 00000000000000000000000000000000
}
# Deterministic text that compresses well.
text_lines() {  # count, label
  awk -v n="$1" -v label="$2" 'BEGIN {
    split("harbor lantern coast mill forge market tower bridge cliff river", w, " ")
    for (i = 1; i <= n; i++)
      printf "%s %06d: the %s by the %s keeps %d lights until the %s bell\n", label, i, w[i % 10 + 1],
        w[(i * 7) % 10 + 1], i % 97, w[(i * 3) % 10 + 1]
  }'
}

cp "$GAME_BIN" "$GAME/bin/vantorra"
chmod 755 "$GAME/bin/vantorra"
printf '%s\n' "$VERSION" >"$GAME/bin/version.txt"  # the game reads it beside its executable
cat >"$GAME/README.txt" <<'TEXT'
Vantorra sample game

A stand-in for the real game, used to show and test the launcher: it prints
its version and arguments, and logs them when SAMPLE_GAME_LOG is set.
TEXT

# world.pak: text, then 2 MiB of random bytes, then text. Version 1.1.0
# changes the middle: a patch block goes in between the two random halves.
random_bytes 2097152 000102030405060708090a0b0c0d0e0f >"$WORK/world-random"
{
  text_lines 12000 region
  head -c 1048576 "$WORK/world-random"
  if [ "$VERSION" = 1.1.0 ]; then text_lines 400 patch-1.1.0; fi
  tail -c 1048576 "$WORK/world-random"
  text_lines 12000 coast
} >"$GAME/data/world.pak"
rm "$WORK/world-random"
random_bytes 1572864 f0e0d0c0b0a090807060504030201000 >"$GAME/data/music.pak"
if [ "$VERSION" = 1.0.0 ]; then
  text_lines 800 legacy >"$GAME/data/legacy.dat"
else
  { text_lines 2000 map; random_bytes 65536 11111111111111111111111111111111; } >"$GAME/data/harbor.map"
fi

if [ "$VERSION" = 1.0.0 ]; then
  cat >"$WORK/notes.md" <<'TEXT'
# Vantorra 1.0.0

The first release of the sample game.

- **New:** the harbor district and its lantern market
- **New:** music by the coastal choir
- Read the [release announcement](https://vantorra.example/news/1.0.0)
TEXT
else
  cat >"$WORK/notes.md" <<'TEXT'
# Vantorra 1.1.0

- **Changed:** the northern coast of the world
- **Added:** the harbor map
- **Removed:** the legacy data file
- All the details in the [patch notes](https://vantorra.example/news/1.1.0)
TEXT
fi

# Small chunks, so that even this small game has many of them to fetch and reuse.
# --allow-older: the sample may be published again, or 1.0.0 after 1.1.0;
# each run is then a new release of the channel.
"$PUBLISH" publish --key "$KEY" --game "$GAME" --out "$SERVER" --channel main --version "$VERSION" \
  --launch bin/vantorra --notes "$WORK/notes.md" --date "$DATE" \
  --chunk-min 16K --chunk-avg 64K --chunk-max 256K --allow-older "$@"
PUBLIC_KEY=$("$PUBLISH" public-key --key "$KEY")
"$PUBLISH" verify --out "$SERVER" --channel main --public-key "$PUBLIC_KEY"
