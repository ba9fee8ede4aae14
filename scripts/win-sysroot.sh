#!/usr/bin/env bash
# Cross-builds the libraries the Windows build needs and Debian packages no
# mingw build of (nghttp2, curl, OpenSSL's libcrypto, RE2, libdeflate, GoogleTest)
# into build/win-sysroot, from Debian's own source packages. The sysroot is
# reused while the source versions match its stamp file.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SYSROOT=$ROOT/build/win-sysroot
WORK=$ROOT/build/win-src
APT=$WORK/apt
HOST=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc)}
# nghttp2 before curl, which is built with it.
SOURCES=(nghttp2 curl openssl re2 libdeflate)

. scripts/lib/debian-sources.sh

# The test servers' cpp-httplib, whole: Debian's binary package ships a header
# cut down to declarations over a Linux library, so the source package's
# single header is used. Kept beside the sysroot and put into it on every run,
# so it never makes the libraries rebuild.
HTTPLIB=$ROOT/build/win-src-httplib
httplib_header() {
  local v
  v=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)
  if [ "$(cat "$HTTPLIB/version" 2>/dev/null)" != "$v" ]; then
    rm -rf "$HTTPLIB"
    mkdir -p "$HTTPLIB"
    (cd "$HTTPLIB" && apt_private apt-get source --only-source -o APT::Sandbox::User=root \
      "cpp-httplib=$v") >"$HTTPLIB/fetch.log" 2>&1 ||
      { echo "win-sysroot: cpp-httplib $v could not be fetched (see $HTTPLIB/fetch.log)" >&2; exit 1; }
    cp "$HTTPLIB"/cpp-httplib-*/httplib.h "$HTTPLIB/httplib.h"
    echo "$v" >"$HTTPLIB/version"
  fi
  mkdir -p "$SYSROOT/header-only"
  cp "$HTTPLIB/httplib.h" "$SYSROOT/header-only/"
}

mkdir -p "$WORK"
update_apt_sources win-sysroot

# The newest listed version of each source package decides whether the sysroot
# is current; the version actually built may be older when the archive no
# longer serves the newest one.
listed=""
for s in "${SOURCES[@]}"; do
  v=$(source_version "$s")
  [ -n "$v" ] || { echo "win-sysroot: no source package $s in the archive's lists" >&2; exit 1; }
  listed+="$s $v"$'\n'
done
listed+="googletest $(dpkg-query -W -f='${Version}' googletest)"$'\n'
listed+="compiler $(${HOST}-gcc-posix -dumpfullversion)"$'\n'
if sysroot_is_current "$listed"; then
  echo "win-sysroot: $SYSROOT is current, reused" >&2
  httplib_header
  exit 0
fi

rm -rf "$SYSROOT" "$WORK/src"
mkdir -p "$SYSROOT/include" "$SYSROOT/lib" "$WORK/src"
TOOLCHAIN=$ROOT/cmake/mingw-w64.cmake
CMAKE_CROSS=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DMINGW_NO_EMULATOR=ON -DWIN_SYSROOT="$SYSROOT"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$SYSROOT" -DBUILD_SHARED_LIBS=OFF)
BUILT=""
SUMMARY=""

build_openssl() {
  local src=$1
  cd "$src"
  # libcrypto alone: SHA-256 and Ed25519. Static, no tests or engines.
  CC=${HOST}-gcc-posix AR=${HOST}-ar RANLIB=${HOST}-ranlib RC=${HOST}-windres \
    ./Configure mingw64 no-shared no-tests no-engine no-module no-dso no-ui-console \
    --prefix="$SYSROOT" --libdir=lib
  make -j"$JOBS" build_generated
  make -j"$JOBS" libcrypto.a
  cp libcrypto.a "$SYSROOT/lib/"
  mkdir -p "$SYSROOT/include/openssl"
  cp include/openssl/*.h "$SYSROOT/include/openssl/"
}

build_nghttp2() {
  local src=$1
  # The library alone, static: HTTP/2 for curl.
  cmake -S "$src" -B "$src/build-win" "${CMAKE_CROSS[@]}" \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
    -DENABLE_APP=OFF -DENABLE_HPACK_TOOLS=OFF -DENABLE_EXAMPLES=OFF -DWITH_LIBXML2=OFF \
    -DWITH_JEMALLOC=OFF -DHAVE_CLOCK_GETTIME=0
  # (With winpthreads' clock_gettime found beside GetTickCount64, this
  # version's time source calls a function it then leaves out: the
  # GetTickCount64 one alone.)
  cmake --build "$src/build-win" -j"$JOBS"
  cmake --install "$src/build-win"
}

build_curl() {
  local src=$1
  # Schannel is the only TLS backend: Windows' own certificate store. HTTP(S)
  # only, HTTP/2 with the static nghttp2 above; curl reads the proxy
  # variables itself.
  cmake -S "$src" -B "$src/build-win" "${CMAKE_CROSS[@]}" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DHTTP_ONLY=ON \
    -DCURL_DISABLE_LDAP=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=ON \
    -DNGHTTP2_INCLUDE_DIR="$SYSROOT/include" -DNGHTTP2_LIBRARY="$SYSROOT/lib/libnghttp2.a" \
    -DCMAKE_C_FLAGS="-DNGHTTP2_STATICLIB" \
    -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DENABLE_MANUAL=OFF \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
  cmake --build "$src/build-win" -j"$JOBS"
  cmake --install "$src/build-win"
}

build_re2() {
  local src=$1
  cd "$src"
  # The +dfsg source drops the generated Unicode tables: make them again from
  # Debian's unicode-data (the packaging's patch points the scripts there).
  make REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc
  make -j"$JOBS" CXX=${HOST}-g++-posix AR=${HOST}-ar CXXFLAGS="-O2" obj/libre2.a
  cp obj/libre2.a "$SYSROOT/lib/"
  mkdir -p "$SYSROOT/include/re2"
  cp re2/filtered_re2.h re2/re2.h re2/set.h re2/stringpiece.h "$SYSROOT/include/re2/"
}

build_libdeflate() {
  local src=$1
  cd "$src"
  make -j"$JOBS" CC=${HOST}-gcc-posix AR=${HOST}-ar CFLAGS="-O2" libdeflatestatic.lib
  cp libdeflatestatic.lib "$SYSROOT/lib/libdeflate.a"
  cp libdeflate.h "$SYSROOT/include/"
}

build_googletest() {
  cmake -S /usr/src/googletest -B "$WORK/src/googletest-win" "${CMAKE_CROSS[@]}" -DBUILD_GMOCK=ON
  cmake --build "$WORK/src/googletest-win" -j"$JOBS"
  cmake --install "$WORK/src/googletest-win"
}

header_only() {
  # nlohmann-json and {fmt} need no build: a folder that holds only them, so
  # the build machine's /usr/include never reaches the cross compiler.
  mkdir -p "$SYSROOT/header-only"
  cp -r /usr/include/nlohmann /usr/include/fmt "$SYSROOT/header-only/"
}

total=$SECONDS
for s in "${SOURCES[@]}"; do
  start=$SECONDS
  fetch "$s"
  SUMMARY+=$(printf '%-16s %4ds' "fetch $s" $((SECONDS - start)))$'\n'
  timed "$s" "build_$s" "$FETCHED"
done
timed googletest build_googletest
header_only
httplib_header

write_sysroot_stamp "$listed"
printf '%s' "$SUMMARY" >&2
echo "win-sysroot: built in $((SECONDS - total))s into $SYSROOT" >&2
