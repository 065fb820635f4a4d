#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, a ThreadSanitizer build,
# the web page (WebAssembly, headless Chromium), the Debian package, and the
# Windows build (mingw-w64) under wine.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test windows web deb

run_tests() {
  local dir=$1; shift
  echo "== tests in $dir"
  (cd "$dir" && ctest --output-on-failure --timeout 300 -j2 "$@")
}

scripts/build.sh build
run_tests build

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=address
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan

scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=thread -DVELMORA_BUILD_UI=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_tests build-tsan

echo "== The web page: the core in WebAssembly, checked in Node and in headless Chromium over Web Serial"
scripts/build-web.sh build-web >/dev/null
node tests/web/loader_test.mjs build-web build/tools/velmora-cli
(cd tests/web && npm ci --no-audit --no-fund --silent)
node tests/web/page_test.mjs build-web build/tools/velmora-cli
tests/web/serial_e2e.sh build-web build

echo "== The Debian package: built with CPack, its contents checked, installed and removed again (as root)"
tests/package/check_deb.sh

echo "== Windows: cross-built with mingw-w64, tested under wine"
scripts/build.sh build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
source scripts/wine-prefix.sh build-windows/wineprefix null-graphics
trap 'kill ${quiet:-} 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT
# The serial port tests get a quiet device on COM8; the shim gives its
# pseudo-terminal the modem lines wine asks for.
export LD_PRELOAD=$PWD/build/tests/libvelmora_modem_shim.so
build/tools/velmora-cli simulate --serve --silent-after 0 --link "$WINEPREFIX/dosdevices/com8" >/dev/null 2>&1 &
quiet=$!
for _ in $(seq 50); do [[ -e $WINEPREFIX/dosdevices/com8 ]] && break; sleep 0.1; done
VELMORA_TEST_COM=COM8 run_tests build-windows
kill -INT $quiet 2>/dev/null || true
unset LD_PRELOAD
tests/win32/cli_under_wine.sh build-windows build
wineserver -k 2>/dev/null || true
# The window on a display, with real clicks: a prefix that draws through X.
source scripts/wine-prefix.sh build-windows/wineprefix-x
tests/win32/window_under_wine.sh build-windows build
echo "== all tests passed"
