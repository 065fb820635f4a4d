#!/usr/bin/env bash
# Writes the Windows installer from built programs with Debian's wixl
# (msitools): SOURCE_DIR holds velmora.exe, velmora-cli.exe, README.md and
# LICENSE. The version is the project's, from CMakeLists.txt.
# Usage: scripts/make-msi.sh SOURCE_DIR OUT.msi
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source_dir=$(cd "${1:?usage: scripts/make-msi.sh SOURCE_DIR OUT.msi}" && pwd)
out=${2:?usage: scripts/make-msi.sh SOURCE_DIR OUT.msi}
version=$(sed -n 's/^project(Velmora VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { echo "make-msi: no version in CMakeLists.txt" >&2; exit 1; }
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl finds the files by names relative to where it runs.
cp "$source_dir"/{velmora.exe,velmora-cli.exe,README.md,LICENSE} "$root/res/icons/velmora.ico" "$work/"
(cd "$work" && wixl --arch x64 -D Version="$version" -D SourceDir=. -D IconFile=velmora.ico -o "$out" \
   "$root/res/windows/velmora.wxs")
# The install folder at the end of the system's PATH, with the command-line
# tool's component, taken out again on removal: "=-*" sets it on install,
# removes it on uninstall, in the machine's environment; "[~];" appends.
# wixl has no Environment element, so the table goes in with msibuild,
table=$work
printf 'Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\nPathEntry\t=-*PATH\t[~];[INSTALLDIR]\tCommandLine\n' \
  > "$table/Environment.idt"
# and its actions into the sequence, where Windows' own installer tools put them.
msiinfo export "$out" InstallExecuteSequence > "$table/InstallExecuteSequence.idt"
printf 'RemoveEnvironmentStrings\t\t3300\nWriteEnvironmentStrings\t\t5200\n' >> "$table/InstallExecuteSequence.idt"
# A rebuilt installer of the same version replaces the one installed instead
# of installing beside it (WiX's AllowSameVersionUpgrades, which wixl lacks):
# the row that finds the older versions to remove takes the same version too
# (msidbUpgradeAttributesVersionMaxInclusive, 0x200).
msiinfo export "$out" Upgrade | tr -d '\r' |
  awk -F'\t' -v OFS='\t' 'NR > 3 && $7 == "WIX_UPGRADE_DETECTED" && int($5 / 512) % 2 == 0 { $5 += 512 } { print }' \
  > "$table/Upgrade.idt"
msibuild "$out" -i "$table/Environment.idt" -i "$table/InstallExecuteSequence.idt" -i "$table/Upgrade.idt"
