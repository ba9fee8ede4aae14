#!/usr/bin/env bash
# The portable Linux archive on another Debian release: a minimal root file
# system of Debian 13 (no -dev package in it) made with debootstrap from the
# archive this machine uses and kept under build/chroot/, the archive unpacked
# into it, and the launcher run there -headless (chroot shares the network,
# so it reaches nginx on 127.0.0.1): a fresh install that starts the game, an
# update that also replaces the launcher, and the new launcher's first start.
# Needs root; skipped, with the reason, without it or without the archive.
#   scripts/test-portable.sh     (PORTABLE_RELEASE=trixie by default)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RELEASE=${PORTABLE_RELEASE:-trixie}
ROOTFS=$ROOT/build/chroot/$RELEASE
LINUX_BUILD=$ROOT/build/debug

skip() {
  echo "test-portable: skipped: $*"
  exit 0
}
fail() {
  echo "test-portable: FAILED: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || skip "debootstrap and chroot need root"

# The first archive URI of the machine's own sources that isn't the security one.
mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      $0 !~ /Suites:[^\n]*-security/ { for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", $i); split($i, u, " "); print u[1]; exit } }' "$f"
  done
  if [ -f /etc/apt/sources.list ]; then
    awk '$1 == "deb" && $3 !~ /-security/ { print $2 }' /etc/apt/sources.list
  fi
}

make_rootfs() {
  [ -f "$ROOTFS/.made" ] && return 0
  local url
  url=$(mirror | head -n 1)
  [ -n "$url" ] || skip "no Debian archive in this machine's APT sources"
  curl -sfI --max-time 20 "$url/dists/$RELEASE/Release" >/dev/null ||
    skip "the archive $url doesn't serve $RELEASE"
  rm -rf "$ROOTFS.tmp"
  mkdir -p "$(dirname "$ROOTFS")"
  debootstrap --variant=minbase "$RELEASE" "$ROOTFS.tmp" "$url" >"$ROOTFS.log" 2>&1 ||
    { tail -n 20 "$ROOTFS.log" >&2; fail "debootstrap $RELEASE from $url"; }
  rm -rf "$ROOTFS"
  mv "$ROOTFS.tmp" "$ROOTFS"
  echo "$RELEASE from $url" >"$ROOTFS/.made"
}

SERVER_DIR=""
PROC_MOUNTED=""
cleanup() {
  stop_https
  [ -z "$PROC_MOUNTED" ] || umount "$ROOTFS/proc" || true
  # The cached root file system keeps no trace of this run.
  rm -f "$ROOTFS/etc/pki/tls/certs/ca-bundle.crt"
}

# Runs the launcher inside the root file system with a clean environment:
# no SSL_CERT_FILE, so it has to find the bundle where Fedora keeps it.
CHROOT=$(command -v chroot)
in_rootfs() {  # arguments of the launcher
  env -i PATH=/usr/bin:/bin HOME=/root SAMPLE_GAME_LOG=/opt/vantorra-test/game.log \
    "$CHROOT" "$ROOTFS" /opt/vantorra-test/launcher/vantorra-launcher -headless -cdn "$HTTPS_URL" "$@"
}

expect_log() {  # text, what it proves
  grep -qF -- "$1" "$INSTALL/launcher-data/launcher.log" || {
    cat "$INSTALL/launcher-data/launcher.log" >&2
    fail "$2: no \"$1\" in the log"
  }
}

start=$SECONDS
make_rootfs
echo "-- root file system: $(cat "$ROOTFS/.made") ($((SECONDS - start))s)"
if chroot "$ROOTFS" dpkg-query -W -f '${Package}\n' | grep -- '-dev$'; then
  fail "the root file system has -dev packages"
fi

start=$SECONDS
# Built with the development key, as every test build is: its warning goes
# to the log with the rest.
ARCHIVE_LOG=$ROOT/build/chroot/archives.log
{
  scripts/linux-archive.sh
  BUILD_DIR=build/portable-next scripts/linux-archive.sh -DLAUNCHER_VERSION=1.2.1
  cmake --build "$LINUX_BUILD" --target vantorra-publish sample-game
} >"$ARCHIVE_LOG" 2>&1 || { tail -n 30 "$ARCHIVE_LOG" >&2; fail "building the archives"; }
grep '^linux-archive: ' "$ARCHIVE_LOG"
echo "-- archives built ($((SECONDS - start))s)"

start=$SECONDS
. scripts/https-server.sh
trap cleanup EXIT
WORK=$ROOT/build/chroot/run-$RELEASE
rm -rf "$WORK" "$ROOTFS/opt/vantorra-test"
mkdir -p "$WORK/server" "$ROOTFS/opt/vantorra-test" "$WORK/next"
start_https "$WORK/server" "$WORK/nginx"
mkdir -p "$ROOTFS/etc/pki/tls/certs"
cp "$HTTPS_CA" "$ROOTFS/etc/pki/tls/certs/ca-bundle.crt"
mount -t proc proc "$ROOTFS/proc"
PROC_MOUNTED=1

# The player's steps: unpack, run.
tar -xzf build/dist/vantorra-launcher-1.2.0-linux-x86_64.tar.gz -C "$ROOTFS/opt/vantorra-test"
mv "$ROOTFS/opt/vantorra-test/vantorra-launcher-1.2.0-linux-x86_64" "$ROOTFS/opt/vantorra-test/launcher"
INSTALL=$ROOTFS/opt/vantorra-test/launcher
EXE=$INSTALL/vantorra-launcher

scripts/sample-dist.sh "$LINUX_BUILD" "$WORK/server" 1.0.0 >/dev/null
in_rootfs -- --in-chroot >"$WORK/run1.out" 2>&1 || { cat "$WORK/run1.out" >&2; fail "fresh install"; }
expect_log "installed 1.0.0" "fresh install"
for _ in $(seq 50); do [ -s "$ROOTFS/opt/vantorra-test/game.log" ] && break; sleep 0.1; done
[ "$(cat "$ROOTFS/opt/vantorra-test/game.log" 2>/dev/null)" = $'1.0.0\t--in-chroot' ] ||
  fail "the game didn't start with its arguments"
echo "-- fresh install and game start in $RELEASE"

# The update publishes the next launcher too, the archive's own file.
tar -xzf build/dist/vantorra-launcher-1.2.1-linux-x86_64.tar.gz -C "$WORK/next"
NEXT=$WORK/next/vantorra-launcher-1.2.1-linux-x86_64/vantorra-launcher
scripts/sample-dist.sh "$LINUX_BUILD" "$WORK/server" 1.1.0 --launcher "$NEXT" \
  --launcher-version 1.2.1 >/dev/null
in_rootfs -no-launch >"$WORK/run2.out" 2>&1 || { cat "$WORK/run2.out" >&2; fail "update"; }
expect_log "installed 1.1.0" "update"
expect_log "files_deleted=1" "update"
[ ! -e "$INSTALL/game/data/legacy.dat" ] && [ -f "$INSTALL/game/data/harbor.map" ] ||
  fail "the update left the wrong files"
expect_log "launcher updated to 1.2.1 (" "self-update"
cmp -s "$EXE" "$NEXT" || fail "the launcher wasn't replaced by the published one"
echo "-- update and self-update in $RELEASE"

in_rootfs -no-launch >"$WORK/run3.out" 2>&1 || { cat "$WORK/run3.out" >&2; fail "the new launcher"; }
expect_log "launcher 1.2.1 start, install /opt/vantorra-test/launcher" "the new launcher"
expect_log "removed vantorra-launcher.old" "the new launcher"
[ ! -e "$EXE.old" ] || fail "vantorra-launcher.old is still there"
grep -qF "files_rebuilt=0" <(tail -n 3 "$INSTALL/launcher-data/launcher.log") ||
  fail "the new launcher rebuilt files of an up-to-date game"
echo "-- the new launcher's first start in $RELEASE ($((SECONDS - start))s)"
echo "test-portable: passed"
