#!/usr/bin/env bash
# Installs the Debian packages Velmora needs that are not installed yet.
# Usage: scripts/install-deps.sh build|test|bench|fuzz|windows|package|deb|web|qemu ...
set -euo pipefail

declare -A groups=(
  [build]="cmake g++ make pkg-config qt6-base-dev libcli11-dev nlohmann-json3-dev libtomlplusplus-dev"
  [test]="cmake g++ make pkg-config qt6-base-dev libcli11-dev nlohmann-json3-dev libtomlplusplus-dev libgtest-dev librapidcheck-dev xvfb xdotool imagemagick python3 ser2net"
  [bench]="libbenchmark-dev lrzsz gcc python3 ser2net"
  [fuzz]="clang libclang-rt-dev"
  [package]="zip unzip wixl msitools osslsigncode"
  [deb]="dpkg-dev file man-db desktop-file-utils appstream lintian"
  [web]="cmake make emscripten nodejs npm chromium python3 libcli11-dev nlohmann-json3-dev libtomlplusplus-dev"
  [qemu]="qemu-system-x86 busybox-static cpio xz-utils python3"
  [windows]="cmake make libcli11-dev nlohmann-json3-dev libtomlplusplus-dev g++-mingw-w64-x86-64-posix wine64 wine fonts-wine libgtest-dev xvfb xdotool imagemagick wixl msitools osslsigncode openssl"
)

wanted=()
for group in "$@"; do
  [[ -n "${groups[$group]:-}" ]] || { echo "install-deps: unknown group '$group'" >&2; exit 2; }
  for pkg in ${groups[$group]}; do
    # Node.js from other sources brings its own npm, which Debian's npm package conflicts with.
    [[ $pkg == npm ]] && command -v npm >/dev/null && continue
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || wanted+=("$pkg")
  done
done
[[ ${#wanted[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${wanted[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "install-deps: installing ${wanted[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || echo "install-deps: apt-get update failed; trying with the package lists at hand" >&2
$sudo apt-get install -y -qq --no-install-recommends "${wanted[@]}"
