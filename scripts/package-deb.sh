#!/usr/bin/env bash
# Builds the Debian package velmora_1.0_amd64.deb with CPack into OUT_DIR
# (default: the repository): both programs, the desktop entry, icons,
# AppStream metadata, manual pages and bash completion; the runtime
# dependencies are worked out from the binaries (dpkg-shlibdeps).
# Usage: scripts/package-deb.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mkdir -p "${1:-.}" && cd "${1:-.}" && pwd)
scripts/install-deps.sh build deb
scripts/build.sh build-deb -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
(cd build-deb && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/velmora_*_amd64.deb
