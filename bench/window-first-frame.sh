#!/usr/bin/env bash
# Time from the launcher's start to its first frame, on a virtual X display
# started here (Xvfb, stopped by its PID at the end).
#   bench/window-first-frame.sh BUILD_DIR [RUNS]
set -euo pipefail
BUILD=$(realpath "${1:?usage: $0 BUILD_DIR [RUNS]}")
RUNS=${2:-20}
cmake --build "$BUILD" --target vantorra-launcher window_first_frame -- -j2 >/dev/null
n=$((200 + $$ % 200))
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
trap 'kill $XVFB 2>/dev/null; wait $XVFB 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
DISPLAY=":$n" WAYLAND_DISPLAY= "$BUILD/bench/window_first_frame" "$BUILD/src/launcher/vantorra-launcher" "$RUNS"
