#!/usr/bin/env bash
# The project's test command: set up, build, run the unit and end-to-end
# tests, run them again under ASan+UBSan, the engine and HTTP tests under
# ThreadSanitizer, a bounded fuzz run, the portable Linux archive on another
# Debian release, then the Windows leg under Wine. Each
# stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-30}

STAGE=""
STAGE_START=$SECONDS
stage() {  # the next stage's name; ends the previous one
  [ -z "$STAGE" ] || echo "-- $STAGE took $((SECONDS - STAGE_START))s"
  STAGE=$1
  STAGE_START=$SECONDS
  [ -z "$STAGE" ] || echo "== $STAGE"
}

stage "setup"
scripts/setup.sh

stage "debug build and tests"
cmake --build build/debug
ctest --test-dir build/debug --output-on-failure -j2

stage "ASan+UBSan build and tests"
cmake --build build/asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j2

stage "ThreadSanitizer: the download workers, the parallel rebuild, the file writer's threads and the shared HTTP client"
cmake --build build/tsan --target engine_test http_test base_test
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/support/tsan.supp" \
  ctest --test-dir build/tsan --output-on-failure -j2 \
  -R '^(Engine|SelfUpdate|HttpTest|Fs|FsTest|FsPosix|ParallelFor|FirstFailure|Slots)\.'

stage "fuzzing, ${FUZZ_SECONDS}s per target"
cmake --build build/fuzz
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  cp -n fuzz/seeds/"${name#fuzz_}"/* "$corpus"/ 2>/dev/null || true
  echo "-- $name"
  "$target" -max_total_time="$FUZZ_SECONDS" -max_len=65536 -rss_limit_mb=2048 "$corpus" 2>&1 | tail -n 2
done
stage "portable Linux archive in a Debian 13 chroot"
scripts/test-portable.sh

stage "Windows cross-build and tests under Wine"
scripts/test-windows.sh

stage ""
echo "== all tests passed"
