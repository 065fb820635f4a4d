#!/usr/bin/env bash
# Builds the Debian package and checks it: its files, its dependencies, and,
# as root, that installing it gives a working velmora-cli --version, manual
# page, desktop entry and AppStream metadata. The package is removed again.
# Usage: tests/package/check_deb.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "check_deb: $*"; exit 1; }

scripts/package-deb.sh "$out" >/dev/null
deb=$out/velmora_1.0_amd64.deb
[[ -f $deb ]] || fail "no $deb"
contents=$(dpkg-deb -c "$deb")
for file in usr/bin/velmora usr/bin/velmora-cli usr/share/applications/velmora.desktop \
            usr/share/metainfo/io.velmora.Velmora.metainfo.xml usr/share/icons/hicolor/scalable/apps/velmora.svg \
            usr/share/icons/hicolor/16x16/apps/velmora.png usr/share/icons/hicolor/256x256/apps/velmora.png \
            usr/share/man/man1/velmora.1 usr/share/man/man1/velmora-cli.1 \
            usr/share/bash-completion/completions/velmora-cli usr/share/doc/velmora/LICENSE; do
  grep -q " \./$file" <<< "$contents" || fail "the package lacks $file"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
dpkg-deb -I "$deb" postinst | grep -q dialout || fail "no note about the dialout group"
echo "check_deb: files, dependencies and the dialout note are in $(basename "$deb")"

if [[ $(id -u) -ne 0 ]]; then
  echo "check_deb: installing needs root; skipped the installed checks"
  exit 0
fi
dpkg -s velmora >/dev/null 2>&1 && fail "a velmora package is installed already; not touching it"
trap 'dpkg -r velmora >/dev/null 2>&1 || true; rm -rf "$out"' EXIT
dpkg -i "$deb" >/dev/null
[[ $(/usr/bin/velmora-cli --version) == "Velmora 1.0" ]] || fail "velmora-cli --version says '$(/usr/bin/velmora-cli --version)'"
man -w velmora-cli >/dev/null || fail "man velmora-cli finds no page"
MANWIDTH=80 man velmora-cli 2>/dev/null | grep -q "doctor" || fail "the manual page lacks the doctor command"
desktop-file-validate /usr/share/applications/velmora.desktop || fail "the desktop entry does not validate"
appstreamcli validate --no-net /usr/share/metainfo/io.velmora.Velmora.metainfo.xml >/dev/null ||
  fail "the AppStream metadata does not validate"
echo "check_deb: installed: velmora-cli --version, man velmora-cli, desktop entry and AppStream metadata work"
