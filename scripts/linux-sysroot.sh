#!/usr/bin/env bash
# Builds the one engine library whose Debian static archive can't be linked
# into a portable launcher: Debian's libcurl.a wants Kerberos, LDAP, libssh2,
# RTMP, IDN and PSL, which have no static archives. curl is built from
# Debian's source package with only what the launcher uses (HTTP and HTTPS
# over Debian's static OpenSSL, HTTP/2 through Debian's static nghttp2) into
# build/linux-sysroot. The other engine libraries are Debian's own static
# archives (cmake/portable-deps.cmake). Reused while the source version,
# the compiler and this script match the stamp.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SYSROOT=$ROOT/build/linux-sysroot
WORK=$ROOT/build/linux-src
APT=$WORK/apt
JOBS=${JOBS:-4}

. scripts/lib/debian-sources.sh

mkdir -p "$WORK"
update_apt_sources linux-sysroot

v=$(source_version curl)
[ -n "$v" ] || { echo "linux-sysroot: no source package curl in the archive's lists" >&2; exit 1; }
listed="curl $v"$'\n'"compiler $(gcc -dumpfullversion)"$'\n'"script $(sha256sum "$0" | cut -c1-16)"$'\n'
if sysroot_is_current "$listed"; then
  echo "linux-sysroot: $SYSROOT is current, reused" >&2
  exit 0
fi

rm -rf "$SYSROOT" "$WORK/src"
mkdir -p "$SYSROOT" "$WORK/src"
BUILT=""
SUMMARY=""
LIBDIR=/usr/lib/x86_64-linux-gnu

build_curl() {
  local src=$1
  # No default CA bundle or folder: systems keep them in different places, so
  # the launcher points curl at the one it finds (SSL_CERT_FILE/SSL_CERT_DIR
  # still win). No zlib, IDN, PSL, SSH, LDAP or cookies' public-suffix list.
  cmake -S "$src" -B "$src/build-portable" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$SYSROOT" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
    -DUSE_NGHTTP2=ON -DNGHTTP2_LIBRARY="$LIBDIR/libnghttp2.a" -DNGHTTP2_INCLUDE_DIR=/usr/include \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_GSSAPI=OFF -DUSE_LIBRTMP=OFF -DENABLE_MANUAL=OFF \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none \
    -DCURL_CA_FALLBACK=OFF
  cmake --build "$src/build-portable" -j"$JOBS"
  cmake --install "$src/build-portable"
}

total=$SECONDS
start=$SECONDS
fetch curl
SUMMARY+=$(printf '%-16s %4ds' "fetch curl" $((SECONDS - start)))$'\n'
timed curl build_curl "$FETCHED"

write_sysroot_stamp "$listed"
printf '%s' "$SUMMARY" >&2
echo "linux-sysroot: built in $((SECONDS - total))s into $SYSROOT" >&2
