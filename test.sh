#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build and a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test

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
echo "== all tests passed"
