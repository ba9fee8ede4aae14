#!/usr/bin/env bash
# The Windows leg: cross-builds the libraries (or reuses them), cross-builds
# the Windows programs and the installer into build/win, signed with a test
# certificate, checks the signatures, runs the test programs under Wine, then
# the launcher, its installer and uninstaller end to end under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build/win
export WINEPREFIX=$BUILD/wineprefix
export WINEDEBUG=-all
# No debugger on a crash; no Mono or Gecko installer while the prefix is made.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="

stage() {  # name, command...
  local name=$1 start=$SECONDS
  shift
  echo "== windows: $name"
  "$@"
  STAGES+=$(printf '%-22s %4ds' "$name" $((SECONDS - start)))$'\n'
}
STAGES=""

# A code-signing certificate made for the test under a CA of its own, once
# per build tree: the build signs with it, and every signature is checked
# against that CA. Its password is made here too and given to the build the
# way a studio's is, in the environment.
SIGNING=$BUILD/signing
export LAUNCHER_SIGN_PASSWORD=""
make_signing_cert() {
  if [ ! -f "$SIGNING/test.p12" ]; then
    rm -rf "$SIGNING"
    mkdir -p "$SIGNING"
    openssl rand -hex 16 >"$SIGNING/password"
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Vantorra test signing CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout "$SIGNING/ca.key" -out "$SIGNING/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=Vantorra test publisher" \
      -keyout "$SIGNING/sign.key" -out "$SIGNING/sign.csr" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
      >"$SIGNING/ext.cnf"
    openssl x509 -req -in "$SIGNING/sign.csr" -CA "$SIGNING/ca.pem" -CAkey "$SIGNING/ca.key" \
      -CAcreateserial -days 30 -extfile "$SIGNING/ext.cnf" -out "$SIGNING/sign.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$SIGNING/sign.key" -in "$SIGNING/sign.pem" -certfile "$SIGNING/ca.pem" \
      -passout "file:$SIGNING/password" -out "$SIGNING/test.p12.tmp"
    mv "$SIGNING/test.p12.tmp" "$SIGNING/test.p12"
  fi
  LAUNCHER_SIGN_PASSWORD=$(cat "$SIGNING/password")
}

configure() {
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BENCH=OFF -DLAUNCHER_SIGN_PKCS12="$SIGNING/test.p12" >/dev/null
}

# Every shipped executable carries a signature the test CA vouches for, in
# the PE file's Security Directory.
check_signatures() {
  local f headers
  for f in src/launcher/vantorra-launcher.exe tools/publish/vantorra-publish.exe \
    installer/vantorra-setup.exe tools/uninstall/uninstall-files.exe; do
    if ! osslsigncode verify -CAfile "$SIGNING/ca.pem" -in "$BUILD/$f" >"$SIGNING/verify.log" 2>&1; then
      cat "$SIGNING/verify.log" >&2
      echo "$f: the signature doesn't verify" >&2
      return 1
    fi
    # Read whole first: grep -q stopping early would fail the pipe.
    headers=$(objdump -p "$BUILD/$f")
    if ! grep -Eq '^Entry 4[[:space:]]+[0-9a-f]+[[:space:]]+0*[1-9a-f][0-9a-f]*[[:space:]]+Security Directory' \
      <<<"$headers"; then
      echo "$f: no Security Directory" >&2
      return 1
    fi
    echo "   signed: $f"
  done
}

make_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
}

SERVER_PID=""
stop_server() {
  [ -n "$SERVER_PID" ] || return 0
  # Only this prefix's server: -k reaches the one WINEPREFIX names.
  wineserver -k 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=""
}
XVFB_PID=""
stop_xvfb() {
  [ -n "$XVFB_PID" ] || return 0
  kill "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=""
}
trap 'stop_server; stop_xvfb' EXIT

run_tests() {
  # One persistent server for the whole run; otherwise every test program
  # starts and stops its own, seconds each.
  wineserver -f -p &
  SERVER_PID=$!
  # Wine's background services start with the first program and keep its
  # output open: start them here, away from ctest's pipes, or ctest waits
  # for them until its time-out.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1
  local rc=0
  ctest --test-dir "$BUILD" --output-on-failure || rc=$?
  stop_server
  return $rc
}

# The launcher end to end under Wine: a Linux test program (the Linux build's
# publisher, nginx, tinyproxy) drives the cross-built .exe files.
run_e2e() {
  local linux=$ROOT/build/debug
  if [ ! -f "$linux/build.ninja" ]; then
    cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
  fi
  cmake --build "$linux" --target wine_e2e_test
  wineserver -f -p &
  SERVER_PID=$!
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1
  local rc=0
  WINE_E2E_BUILD=$BUILD "$linux/tests/e2e/wine_e2e_test" || rc=$?
  stop_server
  return $rc
}

# The launcher's window under Wine on an Xvfb of its own, big enough for the
# window at 144 DPI. Wine's desktop takes its size from the display of the
# server's first program, so the server starts on this display.
run_window_e2e() {
  local linux=$ROOT/build/debug
  cmake --build "$linux" --target wine_window_test
  local n=150
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  wineserver -f -p &
  SERVER_PID=$!
  DISPLAY=":$n" wine cmd.exe /c exit </dev/null >/dev/null 2>&1
  local rc=0
  DISPLAY=":$n" WINE_E2E_BUILD=$BUILD "$linux/tests/window/wine_window_test" || rc=$?
  stop_server
  stop_xvfb
  return $rc
}

# A thread_local object's destructor runs after mingw-w64 has freed the
# thread's storage (docs/conventions.md): the shipped code has none.
no_thread_local() {
  if grep -rnw --include='*.cc' --include='*.h' thread_local src tools; then
    echo "thread_local in shipped code: hand per-thread scratch in instead" >&2
    return 1
  fi
}

stage "no thread_local" no_thread_local
stage "sysroot" scripts/win-sysroot.sh
stage "signing certificate" make_signing_cert
stage "configure" configure
stage "build" cmake --build "$BUILD"
stage "signatures" check_signatures
stage "wine prefix" make_prefix
stage "tests under wine" run_tests
stage "launcher e2e under wine" run_e2e
stage "window under wine" run_window_e2e
printf '%s' "$STAGES"
