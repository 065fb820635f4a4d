#!/usr/bin/env bash
# Cross-builds velmora.exe and velmora-cli.exe with mingw-w64 (and, unless
# --no-tests, the tests) and leaves the programs in OUT_DIR.
# Usage: scripts/build-windows.sh OUT_DIR [--no-tests]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?usage: scripts/build-windows.sh OUT_DIR [--no-tests]}
tests=ON dir=build-windows
[[ ${2:-} == --no-tests ]] && tests=OFF dir=build-windows-dist
scripts/install-deps.sh windows
scripts/build.sh "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_TESTS=$tests
mkdir -p "$out"
for program in ui/win32/velmora.exe velmora.exe tools/velmora-cli.exe; do
  [[ -f $dir/$program ]] && cp "$dir/$program" "$out/"
done
ls -l "$out"
