#!/usr/bin/env bash
# Builds the Windows programs and writes velmora-1.0-windows-x64.zip in OUT_DIR
# (default: the repository): velmora.exe, velmora-cli.exe and the README.
# Usage: scripts/package-windows.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mkdir -p "${1:-.}" && cd "${1:-.}" && pwd)
scripts/install-deps.sh windows package
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
scripts/build-windows.sh "$stage/velmora-1.0" --no-tests >/dev/null
cp README.md "$stage/velmora-1.0/"
[[ -f LICENSE ]] && cp LICENSE "$stage/velmora-1.0/"
rm -f "$out/velmora-1.0-windows-x64.zip"
(cd "$stage" && zip -qr "$out/velmora-1.0-windows-x64.zip" velmora-1.0)
unzip -l "$out/velmora-1.0-windows-x64.zip"
