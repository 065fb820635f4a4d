#!/usr/bin/env bash
# Cross-builds velmora.exe and velmora-cli.exe (and, unless --no-tests, the
# tests) with mingw-w64 and leaves the programs in OUT_DIR.
# Usage: scripts/build-windows.sh OUT_DIR [--no-tests]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?usage: scripts/build-windows.sh OUT_DIR [--no-tests]}
tests=ON
[[ ${2:-} == --no-tests ]] && tests=OFF
scripts/install-deps.sh windows
scripts/build.sh build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_UI=OFF -DVELMORA_BUILD_TESTS=$tests
mkdir -p "$out"
for program in velmora.exe tools/velmora-cli.exe; do
  [[ -f build-windows/$program ]] && cp "build-windows/$program" "$out/"
done
ls -l "$out"
