#!/usr/bin/env bash
# Builds the web page into OUT_DIR: index.html, its script and style, and
# Velmora's core compiled to WebAssembly (velmora.js + velmora.wasm) through
# the project's CMake build with Debian's emscripten, installed when missing.
# The module is the velmora_web target (web/CMakeLists.txt), built in
# build-web-cmake/ from the core's own targets. Serve OUT_DIR as static files,
# for example: python3 -m http.server -d OUT_DIR 8000
# Usage: scripts/build-web.sh OUT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -eq 1 ]] || { echo "usage: scripts/build-web.sh OUT_DIR" >&2; exit 2; }
out=$(mkdir -p "$1" && cd "$1" && pwd)
scripts/install-deps.sh web
# Debian's emscripten finds its JavaScript modules (acorn) only through NODE_PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
build=build-web-cmake
# Release: -O3 at the link also shrinks the loader script (22 KB at -O2, 16 KB).
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)" --target velmora_web
cp "$build/web/velmora.js" "$build/web/velmora.wasm" "$out/"
cp web/index.html web/app.js web/bar.js web/firmware_read.js web/port_failures.js web/sound.js web/style.css "$out/"
cp res/icons/velmora-32.png "$out/icon.png"
ls -l "$out"
