#!/usr/bin/env bash
# Builds the Debian package and checks it: its files, its dependencies,
# lintian (an error fails the check; warnings and remarks are shown), that
# the dialout note comes at the first install only, and, as root, that
# installing it gives a working velmora-cli --version, manual page, desktop
# entry and AppStream metadata. The package is removed again.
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
            usr/share/man/man1/velmora.1.gz usr/share/man/man1/velmora-cli.1.gz \
            usr/share/bash-completion/completions/velmora-cli usr/share/doc/velmora/LICENSE \
            usr/share/doc/velmora/copyright usr/share/doc/velmora/changelog.gz; do
  grep -q " \./$file" <<< "$contents" || fail "the package lacks $file"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
# dpkg runs "postinst configure" with the version configured before, empty
# at the first install: the note comes then, and not on an upgrade or a reinstall.
dpkg-deb -e "$deb" "$out/control"
first=$(sh "$out/control/postinst" configure "")
again=$(sh "$out/control/postinst" configure 1.0)
grep -q dialout <<< "$first" || fail "no note about the dialout group at the first install"
[[ -z $again ]] || fail "the dialout note comes again on a reinstall: $again"
echo "check_deb: files, dependencies and the dialout note are in $(basename "$deb")"

# lintian: errors fail the check; its warnings and remarks (I:) are shown.
lintian_options=(--fail-on error --display-info)
[[ $(id -u) -eq 0 ]] && lintian_options+=(--allow-root)
findings=$(lintian "${lintian_options[@]}" "$deb") || fail "lintian reports errors:"$'\n'"$findings"
if [[ -n $findings ]]; then
  echo "check_deb: lintian finds no errors; its remarks:"
  sed 's/^/  /' <<< "$findings"
else
  echo "check_deb: lintian finds nothing"
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "check_deb: installing needs root; skipped the installed checks"
  exit 0
fi
dpkg -s velmora >/dev/null 2>&1 && fail "a velmora package is installed already; not touching it"
trap 'dpkg -r velmora >/dev/null 2>&1 || true; rm -rf "$out"' EXIT
installed=$(dpkg -i "$deb")
grep -q dialout <<< "$installed" || fail "the first install does not print the dialout note"
reinstalled=$(dpkg -i "$deb")
grep -q dialout <<< "$reinstalled" && fail "a reinstall prints the dialout note again"
[[ $(/usr/bin/velmora-cli --version) == "Velmora 1.0" ]] || fail "velmora-cli --version says '$(/usr/bin/velmora-cli --version)'"
man -w velmora-cli >/dev/null || fail "man velmora-cli finds no page"
MANWIDTH=80 man velmora-cli 2>/dev/null | grep -q "doctor" || fail "the manual page lacks the doctor command"
desktop-file-validate /usr/share/applications/velmora.desktop || fail "the desktop entry does not validate"
appstreamcli validate --no-net /usr/share/metainfo/io.velmora.Velmora.metainfo.xml >/dev/null ||
  fail "the AppStream metadata does not validate"
echo "check_deb: installed (the dialout note once, not on the reinstall): velmora-cli --version, man velmora-cli, desktop entry and AppStream metadata work"
