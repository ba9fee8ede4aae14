#!/usr/bin/env bash
# The main job on the embedded default: sets up and builds, publishes the
# sample game into a local update server folder, serves it over HTTPS on
# 127.0.0.1 with nginx and a CA made here, and lets the launcher install (or
# update) and start the game in demo/install.
#   scripts/demo.sh            publish version 1.0.0 (first run) and install it
#   scripts/demo.sh 1.1.0      publish the second version and update to it
# The window opens when a display is available (DISPLAY or WAYLAND_DISPLAY);
# otherwise, or with HEADLESS=1, the launcher runs headless.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
VERSION=${1:-1.0.0}
DEMO=$ROOT/demo
BUILD=$ROOT/build/release

scripts/setup.sh
cmake --build "$BUILD" --target vantorra-launcher vantorra-publish sample-game -- -j2 >/dev/null

mkdir -p "$DEMO/server"
echo "== publishing the sample game $VERSION into demo/server"
scripts/sample-dist.sh "$BUILD" "$DEMO/server" "$VERSION" | sed 's/^/   /'

. scripts/https-server.sh
start_https "$DEMO/server" "$DEMO/nginx"
trap stop_https EXIT
echo "== update server: $HTTPS_URL (nginx, pid $HTTPS_PID)"

MODE=(-headless)
if [ -z "${HEADLESS:-}" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then MODE=(); fi
echo "== running the launcher ${MODE[*]:-(window)} in demo/install"
set +e
SSL_CERT_FILE=$HTTPS_CA SAMPLE_GAME_LOG=$DEMO/game.log \
  "$BUILD/src/launcher/vantorra-launcher" "${MODE[@]}" -dir "$DEMO/install" -cdn "$HTTPS_URL" \
  -- --demo
STATUS=$?
set -e
sleep 0.3  # the game runs detached; give it a moment to write its line
echo "== launcher exit status: $STATUS"
if [ -f "$DEMO/game.log" ]; then
  echo "== the sample game ran (version, then its arguments):"
  tail -n 1 "$DEMO/game.log" | sed 's/^/   /'
fi
exit $STATUS
