#!/usr/bin/env bash
# Publishes the sample distribution's two versions into one server folder, as
# the launcher's tests do, and checks what the update between them reuses.
#   sample_dist_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
SRC=$1
BUILD=$2
SRV=$(mktemp -d "${TMPDIR:-/tmp}/sample-dist-test.XXXXXX")
trap 'rm -rf "$SRV"' EXIT
fail() { echo "sample_dist_test: $*" >&2; exit 1; }

one=$("$SRC/scripts/sample-dist.sh" "$BUILD" "$SRV" 1.0.0)
two=$("$SRC/scripts/sample-dist.sh" "$BUILD" "$SRV" 1.1.0)
again=$("$SRC/scripts/sample-dist.sh" "$BUILD" "$SRV" 1.1.0)

grep -q '^verified 1.0.0 on main: 6 files, ' <<<"$one" || fail "1.0.0: $one"
grep -q '^verified 1.1.0 on main: 6 files, ' <<<"$two" || fail "1.1.0: $two"
# The update fetches a few chunks: the changed middle of the world pack, the
# new map, the version file; everything else is reused.
new=$(grep -oE '[0-9]+ new' <<<"$two" | cut -d' ' -f1)
total=$(grep -oE '[0-9]+ chunks' <<<"$two" | head -1 | cut -d' ' -f1)
((new > 0 && new * 5 < total)) || fail "1.1.0 stored $new new chunks of $total"
# Publishing the same version again stores nothing new.
grep -q ', 0 new (0 bytes' <<<"$again" || fail "republished 1.1.0: $again"
# The feed has both releases, newest first, the republished one not doubled.
versions=$(grep -o '"version": "[^"]*"' "$SRV/channels/main/changelog.json" | tr '\n' ' ')
[ "$versions" = '"version": "1.1.0" "version": "1.0.0" ' ] || fail "changelog versions: $versions"
echo "sample distribution: 1.0.0 then 1.1.0 with $new new chunks of $total"
