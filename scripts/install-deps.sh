#!/usr/bin/env bash
# Installs the Debian packages Velmora needs that are not installed yet.
# Usage: scripts/install-deps.sh build|test|bench|fuzz|windows|package|deb|web|qemu ...
set -euo pipefail

declare -A groups=(
  [build]="cmake g++ make pkg-config qt6-base-dev libcli11-dev nlohmann-json3-dev libtomlplusplus-dev libcpp-httplib-dev libmosquitto-dev"
  [test]="cmake g++ make pkg-config qt6-base-dev libcli11-dev nlohmann-json3-dev libtomlplusplus-dev libcpp-httplib-dev libgtest-dev librapidcheck-dev xvfb xdotool imagemagick python3 ser2net libmosquitto-dev mosquitto mosquitto-clients openssl"
  [bench]="libbenchmark-dev lrzsz gcc python3 ser2net"
  [fuzz]="clang libclang-rt-dev"
  [package]="zip unzip wixl msitools osslsigncode"
  [deb]="dpkg-dev file man-db desktop-file-utils appstream lintian"
  [web]="cmake make emscripten nodejs npm chromium python3 libcli11-dev nlohmann-json3-dev libtomlplusplus-dev"
  [qemu]="qemu-system-x86 busybox-static cpio xz-utils python3"
  [windows]="cmake make libcli11-dev nlohmann-json3-dev libtomlplusplus-dev g++-mingw-w64-x86-64-posix wine64 wine fonts-wine libgtest-dev xvfb xdotool imagemagick wixl msitools osslsigncode openssl dpkg-dev"
)

# The Windows build's cpp-httplib: Debian ships it split into a header and a
# Linux library, so the header-only httplib.h of the same version comes from
# Debian's source package, fetched with a private apt state (the system's
# sources are left as they are) into a folder cmake/header_only.cmake links.
httplib_folder=/usr/local/share/velmora/cpp-httplib
fetch_httplib_header() {
  [[ -f $httplib_folder/httplib.h ]] && return 0
  local version state
  version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null || true)
  state=$(mktemp -d)
  chmod 755 "$state"  # apt downloads as its own user, _apt
  trap 'rm -rf "$state"' RETURN
  mkdir -p "$state/lists/partial"
  sed -n 's/^Types: deb$/Types: deb-src/;p' /etc/apt/sources.list.d/*.sources >"$state/sources" 2>/dev/null || true
  [[ -s $state/sources ]] || grep -h '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' >"$state/sources.list"
  local options=(-o Dir::Etc::sourceparts=/nonexistent -o "Dir::State::Lists=$state/lists" -o APT::Get::List-Cleanup=0)
  if [[ -s $state/sources ]]; then
    mv "$state/sources" "$state/velmora.sources"
    options+=(-o Dir::Etc::sourcelist=/nonexistent -o "Dir::Etc::sourceparts=$state")
  else
    options+=(-o "Dir::Etc::sourcelist=$state/sources.list")
  fi
  apt-get "${options[@]}" update -qq
  (cd "$state" && apt-get "${options[@]}" source -qq "cpp-httplib${version:+=$version}" >/dev/null 2>&1)
  local header
  header=$(find "$state" -maxdepth 2 -name httplib.h -path '*cpp-httplib-*' | head -1)
  [[ -n $header ]] || { echo "install-deps: Debian's source package of cpp-httplib holds no httplib.h" >&2; return 1; }
  $sudo mkdir -p "$httplib_folder"
  $sudo cp "$header" "$httplib_folder/httplib.h"
  echo "install-deps: $httplib_folder/httplib.h from Debian's cpp-httplib ${version:-(its current version)}"
}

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
sudo=""
if [[ ${#wanted[@]} -eq 0 ]]; then
  [[ " $* " == *" windows "* ]] && { [[ $(id -u) -ne 0 ]] && sudo="sudo"; fetch_httplib_header; }
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${wanted[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "install-deps: installing ${wanted[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || echo "install-deps: apt-get update failed; trying with the package lists at hand" >&2
$sudo apt-get install -y -qq --no-install-recommends "${wanted[@]}"
[[ " $* " == *" windows "* ]] && fetch_httplib_header
exit 0
