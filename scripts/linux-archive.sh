#!/usr/bin/env bash
# Builds the portable Linux archive players unpack and run:
#   build/dist/vantorra-launcher-<version>-linux-x86_64.tar.gz
# The launcher inside has its engine libraries linked in (curl, OpenSSL,
# nghttp2, RE2, {fmt}, libdeflate, zlib, libstdc++, libgcc) and needs only the
# C library; the window's libraries are opened when a window opens, as always.
# Extra arguments go to CMake (-DLAUNCHER_PUBLIC_KEY=..., -DLAUNCHER_VERSION=...);
# BUILD_DIR (default build/portable) is the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$(realpath -m "${BUILD_DIR:-$ROOT/build/portable}")
DIST=$ROOT/build/dist

scripts/linux-sysroot.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_PORTABLE=ON \
  -DLAUNCHER_TESTS=OFF -DLAUNCHER_BENCH=OFF "$@" >/dev/null
cmake --build "$BUILD" -j"${JOBS:-4}" --target vantorra-launcher
exe=$BUILD/src/launcher/vantorra-launcher
version=$(sed -n 's/^LAUNCHER_VERSION:STRING=//p' "$BUILD/CMakeCache.txt")

# Nothing but the C library's own files may be needed at start.
needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
if [ "$needed" != "ld-linux-x86-64.so.2 libc.so.6 libm.so.6 " ]; then
  echo "linux-archive: the launcher needs more than the C library: $needed" >&2
  exit 1
fi
glibc=$(objdump -T "$exe" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n 1)

name=vantorra-launcher-$version-linux-x86_64
stage=$DIST/$name
rm -rf "$stage"
mkdir -p "$stage"
install -m 755 -s "$exe" "$stage/vantorra-launcher"
cp assets/LICENSE-*.txt "$stage/"
cat >"$stage/README.txt" <<TEXT
Vantorra launcher $version for Linux (x86-64, glibc ${glibc#GLIBC_} or newer)

Unpack this folder where the game should live and start vantorra-launcher.
On its first start it installs the game into the folder beside it and adds
Vantorra to your applications menu; from then on it keeps the game up to date
and updates itself. Settings go in launcher.json beside it, for example
{"DesktopEntry": false} to leave the menu alone.
TEXT
# The same bytes for the same inputs: fixed order, owner and times.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
tar -C "$DIST" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -cf - "$name" |
  gzip -n -9 >"$DIST/$name.tar.gz"
rm -rf "$stage"
echo "linux-archive: $DIST/$name.tar.gz ($(stat -c %s "$DIST/$name.tar.gz") bytes; needs $glibc)"
