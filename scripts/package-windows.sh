#!/usr/bin/env bash
# Builds the Windows programs and writes, in OUT_DIR (default: the
# repository), velmora-1.0-windows-x64.zip (velmora.exe, velmora-cli.exe, the
# README and the licence) and the installer velmora-1.0-x64.msi. With a
# certificate (SIGN_PFX and SIGN_PASSWORD_FILE, optionally SIGN_TIMESTAMP_URL)
# the programs are signed before they are packed, and the installer after.
# Usage: scripts/package-windows.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mkdir -p "${1:-.}" && cd "${1:-.}" && pwd)
scripts/install-deps.sh windows package
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
scripts/build-windows.sh "$stage/velmora-1.0" --no-tests >/dev/null
cp README.md LICENSE "$stage/velmora-1.0/"
sign() { [[ -z ${SIGN_PFX:-} ]] || scripts/sign-windows.sh "$SIGN_PFX" "${SIGN_PASSWORD_FILE:?SIGN_PASSWORD_FILE names the file with the password of SIGN_PFX}" "$@"; }
sign "$stage/velmora-1.0/velmora.exe" "$stage/velmora-1.0/velmora-cli.exe"
rm -f "$out/velmora-1.0-windows-x64.zip" "$out/velmora-1.0-x64.msi"
(cd "$stage" && zip -qr "$out/velmora-1.0-windows-x64.zip" velmora-1.0)
scripts/make-msi.sh "$stage/velmora-1.0" "$out/velmora-1.0-x64.msi"
sign "$out/velmora-1.0-x64.msi"
unzip -l "$out/velmora-1.0-windows-x64.zip"
ls -l "$out/velmora-1.0-x64.msi"
