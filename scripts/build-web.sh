#!/usr/bin/env bash
# Builds the web page into OUT_DIR: index.html, its script and style, and
# Velmora's core compiled to WebAssembly (velmora.js + velmora.wasm) with
# Debian's emscripten, installed when missing. Serve OUT_DIR as static files,
# for example: python3 -m http.server -d OUT_DIR 8000
# Usage: scripts/build-web.sh OUT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -eq 1 ]] || { echo "usage: scripts/build-web.sh OUT_DIR" >&2; exit 2; }
out=$(mkdir -p "$1" && cd "$1" && pwd)
scripts/install-deps.sh web
# Debian's emscripten finds its JavaScript modules (acorn) only through NODE_PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
sources=(
  image/byte_sum.cpp image/firmware_loader.cpp image/time_stamps.cpp image/transmit_image.cpp
  image/firmware_file.cpp platform/posix/firmware_file_posix.cpp platform/posix/system_error_text.cpp
  download/protocol.cpp window/progress_math.cpp web/src/velmora_web.cpp
)
exports=_velmora_load,_velmora_report,_velmora_image,_velmora_transfer_length,_velmora_begin,_velmora_on_chunk
exports+=,_velmora_outbox,_velmora_outbox_size,_velmora_outbox_clear,_velmora_position,_velmora_finished
exports+=,_velmora_send_position,_velmora_stop,_velmora_bar_length,_velmora_percent_text,_malloc,_free
# Memory grows up to 2 GiB, the bound web/firmware_read.js sizes its file limit by;
# a _malloc that cannot be served returns 0, which the page checks, instead of
# aborting the module.
em++ -std=c++17 -O2 -I. "${sources[@]}" -o "$out/velmora.js" \
  -s MODULARIZE=1 -s EXPORT_NAME=createVelmora -s ENVIRONMENT=web,node \
  -s ALLOW_MEMORY_GROWTH=1 -s MAXIMUM_MEMORY=2GB -s ABORTING_MALLOC=0 \
  -s EXPORTED_FUNCTIONS="[$exports]" -s EXPORTED_RUNTIME_METHODS='[UTF8ToString]'
cp web/index.html web/app.js web/bar.js web/firmware_read.js web/style.css "$out/"
cp res/icons/velmora-32.png "$out/icon.png"
ls -l "$out"
