#!/bin/sh
# Runs a cross-built program under Wine: ctest's emulator. The prefix lives in
# the build tree (WINEPREFIX overrides it); scripts/test-windows.sh makes it.
# Without winedbg a crash ends the process at once instead of after a second.
: "${WINEPREFIX:=$(cd "$(dirname "$0")/.." && pwd)/build/win/wineprefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d"
exec wine "$@"
