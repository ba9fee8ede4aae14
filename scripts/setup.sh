#!/usr/bin/env bash
# Installs every dependency from Debian's archive and configures the build
# trees. The single source of truth for what the project needs.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev zlib1g-dev libdeflate-dev nlohmann-json3-dev
  libre2-dev libfmt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-19 libfuzzer-19-dev libclang-rt-19-dev
  nginx-light tinyproxy libcpp-httplib-dev openssl curl time
  casync  # the peer of bench/update-speed.sh
  radosgw ceph-mon ceph-osd ceph-common  # Ceph's S3 gateway, the object store of the upload tests
  vde2 nftables aria2 iputils-ping  # bench/wan-speed.sh: the link emulator and a peer
  libsdl2-dev libx11-dev libfreetype-dev libfontconfig-dev libharfbuzz-dev libfribidi-dev
  libspng-dev
  xvfb xdotool imagemagick x11-xserver-utils x11-utils fonts-dejavu-core fonts-noto-cjk
  fonts-noto-color-emoji fonts-noto-core fonts-thai-tlwg fonts-lohit-deva
  # The Windows leg: the cross compilers, Wine to run the tests, and what
  # scripts/win-sysroot.sh needs to fetch and build Debian's sources.
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
  dpkg-dev make perl python3 unicode-data
  # The portable Linux archive (scripts/linux-archive.sh) and its test on
  # another Debian release (scripts/test-portable.sh).
  debootstrap binutils libnghttp2-dev
  e2fsprogs  # the power-cut test: an ext4 image, its journal replayed
  # The Windows installer and the executables' Authenticode signatures.
  nsis osslsigncode
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

configure() {  # dir, build type, extra args...
  local dir=$1 type=$2
  shift 2
  cmake -S . -B "build/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
}
configure debug Debug
configure release Release -DLAUNCHER_TESTS=OFF
configure asan Asan -DLAUNCHER_BENCH=OFF
configure tsan Tsan -DLAUNCHER_BENCH=OFF
configure fuzz Debug -DLAUNCHER_FUZZ=ON -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
echo "setup: build trees ready under build/" >&2
