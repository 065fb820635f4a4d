#!/usr/bin/env bash
# Installs what is missing, builds Velmora, writes a sample firmware file and
# shows what Velmora makes of it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build
scripts/build.sh build
mkdir -p demo
build/tools/velmora-cli sample demo/qor.bin
build/tools/velmora-cli inspect demo/qor.bin
