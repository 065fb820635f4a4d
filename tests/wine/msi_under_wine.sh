#!/usr/bin/env bash
# The Windows installer under wine: scripts/make-msi.sh packs the built
# programs, msiexec /i /qn installs them in Program Files\Velmora with the
# Start-menu shortcut, the PATH entry and the uninstall entry with the
# version; the installed velmora-cli.exe --version runs, from its folder and
# through PATH; a rebuild of the same version replaces it; msiexec /x /qn
# takes every one of these away again.
# Usage: msi_under_wine.sh WINDOWS_BUILD_DIR   (WINEPREFIX set up by scripts/wine-prefix.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
# The wine session this script starts ends with it.
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() { echo "msi_under_wine: $*"; exit 1; }
version=$(sed -n 's/^project(Velmora VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

mkdir "$work/programs"
cp "$build/velmora.exe" "$build/tools/velmora-cli.exe" "$root/README.md" "$root/LICENSE" "$work/programs/"
"$root/scripts/make-msi.sh" "$work/programs" "$work/velmora.msi" 2>/dev/null
echo "msi_under_wine: velmora-$version-x64.msi is $(stat -c %s "$work/velmora.msi") bytes"

folder="$WINEPREFIX/drive_c/Program Files/Velmora"
# The machine's Start menu (wine 8 puts a per-machine package's shortcut in
# the user's, so either counts here).
shortcuts=("$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"
           "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmora.lnk")
shortcut_there() { [[ -f ${shortcuts[0]} || -f ${shortcuts[1]} ]]; }
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
query() { wine reg query "$@" 2>/dev/null </dev/null | tr -d '\r' || true; }
velmora_entry() {  # the uninstall key whose DisplayName is Velmora, with its values
  query "$uninstall" /s | awk '/^HKEY/ {key=$0} /DisplayName.*Velmora/ {print key}' | head -1
}

path_value() { query "$environment" /v PATH | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'; }
# A removal under wine leaves the separator before the entry it takes out;
# a second install would then make an empty entry, where wine's cmd stops
# searching. Start from the list without it.
before=$(path_value)
if [[ $before == *";" ]]; then
  before=${before%"${before##*[!;]}"}
  wine reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$before" /f </dev/null >/dev/null 2>&1
fi
# The environment is read as a session starts.
new_session() { wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; wineserver -p </dev/null; }

(cd "$work" && timeout -s KILL 120 wine msiexec /i velmora.msi /qn) </dev/null >/dev/null 2>&1 || fail "msiexec /i failed"
new_session
for program in velmora.exe velmora-cli.exe README.md LICENSE.txt; do
  [[ -f $folder/$program ]] || fail "$program is not in Program Files\\Velmora"
done
shortcut_there || fail "no Start-menu shortcut"
query "$environment" /v PATH | grep -qi 'C:\\Program Files\\Velmora' || fail "the folder is not on PATH"
key=$(velmora_entry)
[[ -n $key ]] || fail "no uninstall entry"
query "$key" /v DisplayVersion | grep -q "$version" || fail "the uninstall entry has no version $version"
out=$(timeout -s KILL 60 wine "C:\\Program Files\\Velmora\\velmora-cli.exe" --version </dev/null 2>/dev/null | tr -d '\r')
[[ $out == "Velmora $version" ]] || fail "the installed velmora-cli.exe --version said '$out'"
out=$(timeout -s KILL 60 wine cmd /c velmora-cli --version </dev/null 2>/dev/null | tr -d '\r')
[[ $out == "Velmora $version" ]] || fail "velmora-cli through PATH said '$out'"
echo "msi_under_wine: installed: programs, shortcut, PATH, uninstall entry $version; velmora-cli.exe --version runs"

# A rebuilt installer of the same version (another product code) replaces
# the one installed instead of installing beside it.
"$root/scripts/make-msi.sh" "$work/programs" "$work/rebuilt.msi" 2>/dev/null
[[ "$(msiinfo export "$work/rebuilt.msi" Property | grep ProductCode)" != \
   "$(msiinfo export "$work/velmora.msi" Property | grep ProductCode)" ]] || fail "the rebuild has the same product code"
(cd "$work" && timeout -s KILL 120 wine msiexec /i rebuilt.msi /qn) </dev/null >/dev/null 2>&1 ||
  fail "msiexec /i of the rebuilt installer failed"
entries=$(query "$uninstall" /s | grep -c 'DisplayName.*Velmora' || true)
[[ $entries -eq 1 ]] || fail "$entries uninstall entries after installing a rebuild of the same version"
[[ -f $folder/velmora-cli.exe ]] || fail "the rebuild left no velmora-cli.exe"
echo "msi_under_wine: a rebuild of the same version replaces the one installed"

(cd "$work" && timeout -s KILL 120 wine msiexec /x rebuilt.msi /qn) </dev/null >/dev/null 2>&1 || fail "msiexec /x failed"
[[ ! -e $folder ]] || { ls -la "$folder"; fail "Program Files\\Velmora is still there"; }
! shortcut_there || fail "the shortcut is still there"
after=$(path_value)
[[ ${after%"${after##*[!;]}"} == "$before" ]] || fail "PATH is '$after' after removal, was '$before'"
[[ -z $(velmora_entry) ]] || fail "the uninstall entry is still there"
echo "msi_under_wine: removed: nothing of it is left"
