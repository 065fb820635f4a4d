#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests, stage by stage:
#   ./test.sh              every stage, in the order below
#   ./test.sh STAGE...     only those stages (for example: ./test.sh native tsan)
#   ./test.sh --help       the stages
#   ./test.sh load         the native suite beside four busy loops (not run by default)
set -euo pipefail
cd "$(dirname "$0")"

stages=(native asan tsan web deb windows qemu)
# Run only when named: they run a suite again, several times slower.
extra_stages=(load load-tsan)
declare -A about=(
  [native]="the Linux build and its tests (the window on Xvfb too)"
  [asan]="the same under AddressSanitizer and UndefinedBehaviorSanitizer"
  [tsan]="the same without the window, under ThreadSanitizer"
  [web]="the page: the core in WebAssembly, checked in Node and in headless Chromium over Web Serial"
  [deb]="the Debian package: built, checked with lintian, installed and removed again (as root)"
  [windows]="the mingw-w64 build under wine: unit tests, velmora-cli.exe, the window with real clicks and at high DPI, the installer, signing"
  [qemu]="velmora-cli in a QEMU guest on Debian's kernel: FTDI adapters and a 16550 UART on real drivers, hot-plug, udev"
  [load]="the native tests on a busy machine: four busy loops compete with ctest -j2 (only when named)"
  [load-tsan]="the ThreadSanitizer build's tests on a busy machine, as load does (only when named)"
)
declare -A deps=([native]=test [asan]=test [tsan]=test [web]="test web" [deb]=deb [windows]="test windows" [qemu]=test
                 [load]=test [load-tsan]=test)

usage() {
  echo "usage: ./test.sh [STAGE...]   (every stage but the last two when none is named)"
  for stage in "${stages[@]}" "${extra_stages[@]}"; do printf '  %-9s %s\n' "$stage" "${about[$stage]}"; done
}

run_tests() {
  local dir=$1; shift
  echo "== tests in $dir"
  (cd "$dir" && ctest --output-on-failure --timeout 300 -j2 "$@")
}

stage_native() {
  scripts/build.sh build
  run_tests build
}

# The suite must pass whatever else the machine does (a build beside it, a
# shared CI runner): four busy loops at the tests' own priority take most of
# the processors while the suite runs, as ./test.sh does it. As root the
# suite gets pseudo-terminals of its own (a private devpts instance), so
# that another job's station watching /dev/pts/N never takes this suite's
# simulated boards, nor this suite another job's.
own_pseudo_terminals='mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts && mount --bind /dev/pts/ptmx /dev/ptmx'
run_tests_under_load() {
  local dir=$1 began status=0 isolate=()
  if [[ $(id -u) == 0 ]] && unshare --mount --propagation private sh -c "$own_pseudo_terminals" 2>/dev/null; then
    isolate=(unshare --mount --propagation private sh -c "$own_pseudo_terminals && exec \"\$@\"" sh)
  fi
  busy=()
  # The loops end with the stage, also when the tests fail or the run is stopped.
  trap 'kill "${busy[@]}" 2>/dev/null || true' EXIT
  for _ in 1 2 3 4; do
    bash -c 'while :; do :; done' &
    busy+=($!)
  done
  began=$SECONDS
  echo "== tests in $dir${isolate:+ (with pseudo-terminals of their own)}"
  (cd "$dir" && "${isolate[@]}" ctest --output-on-failure --timeout 300 -j2) || status=$?
  kill "${busy[@]}" 2>/dev/null || true
  trap - EXIT
  echo "== the tests in $dir took $((SECONDS - began)) s beside ${#busy[@]} busy loops"
  return "$status"
}

stage_load() {
  scripts/build.sh build
  run_tests_under_load build
}

stage_load-tsan() {
  scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=thread -DVELMORA_BUILD_UI=OFF
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_tests_under_load build-tsan
}

stage_asan() {
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=address
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
}

stage_tsan() {
  scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=thread -DVELMORA_BUILD_UI=OFF
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_tests build-tsan
}

# The web page's tests play the device with the native simulator.
stage_web() {
  [[ -x build/tools/velmora-cli ]] || scripts/build.sh build
  scripts/build-web.sh build-web >/dev/null
  node tests/web/loader_test.mjs build-web build/tools/velmora-cli
  (cd tests/web && npm ci --no-audit --no-fund --silent)
  node tests/web/page_test.mjs build-web build/tools/velmora-cli
  node tests/web/station_test.mjs build/tools/velmora-cli
  tests/web/serial_e2e.sh build-web build
}

stage_deb() {
  tests/package/check_deb.sh
}

# The Windows programs under wine; the device is the native simulator on a
# pseudo-terminal that wine maps to a COM port.
stage_windows() {
  [[ -x build/tools/velmora-cli ]] || scripts/build.sh build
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
  tests/wine/cli_under_wine.sh build-windows build
  tests/wine/high_dpi_under_wine.sh build-windows
  tests/wine/msi_under_wine.sh build-windows
  tests/package/sign_windows.sh build-windows
  wineserver -k 2>/dev/null || true
  # The window on a display, with real clicks: a prefix that draws through X.
  source scripts/wine-prefix.sh build-windows/wineprefix-x
  tests/wine/window_under_wine.sh build-windows build
}

# Velmora on real Linux drivers: a QEMU guest (TCG) boots Debian's kernel with
# an FTDI adapter and a 16550 UART, each played by the simulator on the host.
stage_qemu() {
  [[ -x build/tools/velmora-cli ]] || scripts/build.sh build
  tests/qemu/run_all.sh build
}

chosen=("$@")
[[ ${#chosen[@]} -eq 0 ]] && chosen=("${stages[@]}")
wanted_deps=()
for stage in "${chosen[@]}"; do
  case $stage in
    -h|--help) usage; exit 0 ;;
  esac
  [[ -n ${about[$stage]:-} ]] || { echo "test.sh: no stage '$stage'" >&2; usage >&2; exit 2; }
  wanted_deps+=(${deps[$stage]})
done
scripts/install-deps.sh "${wanted_deps[@]}"
for stage in "${chosen[@]}"; do
  echo "==== stage $stage: ${about[$stage]}"
  "stage_$stage"
done
echo "== all tests passed (${chosen[*]})"
