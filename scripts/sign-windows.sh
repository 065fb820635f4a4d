#!/usr/bin/env bash
# Signs Windows programs and installers in place (Authenticode, SHA-256) with
# Debian's osslsigncode and the code-signing certificate in a PKCS#12 file.
# Usage: scripts/sign-windows.sh PFX PASSWORD-FILE [FILE...]
#   PASSWORD-FILE holds the certificate's password (kept out of the command
#   line, where other users could read it). Without FILE: velmora.exe,
#   velmora-cli.exe and velmora-VERSION-x64.msi in the current folder.
#   SIGN_TIMESTAMP_URL=URL has a time-stamp server (RFC 3161) countersign,
#   so the signature stays valid after the certificate expires.
set -euo pipefail
usage="usage: scripts/sign-windows.sh PFX PASSWORD-FILE [FILE...]"
pfx=${1:?$usage}
password=${2:?$usage}
shift 2
[[ -r $pfx && -r $password ]] || { echo "sign-windows: cannot read $pfx or $password" >&2; exit 2; }
files=("$@")
if [[ ${#files[@]} -eq 0 ]]; then
  version=$(sed -n 's/^project(Velmora VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
  files=(velmora.exe velmora-cli.exe "velmora-$version-x64.msi")
fi
for file in "${files[@]}"; do
  [[ -f $file ]] || { echo "sign-windows: no file $file" >&2; exit 2; }
  signed="$file.signed"
  options=(sign -pkcs12 "$pfx" -readpass "$password" -h sha256 -n Velmora -in "$file" -out "$signed")
  [[ -n ${SIGN_TIMESTAMP_URL:-} ]] && options+=(-ts "$SIGN_TIMESTAMP_URL")
  # A file signed before is signed anew (osslsigncode would otherwise refuse it).
  if osslsigncode extract-signature -in "$file" -out /dev/null >/dev/null 2>&1; then
    osslsigncode remove-signature -in "$file" -out "$file.unsigned" >/dev/null && mv "$file.unsigned" "$file"
  fi
  if ! osslsigncode "${options[@]}" >/dev/null; then
    rm -f "$signed"
    echo "sign-windows: could not sign $file" >&2
    exit 1
  fi
  mv "$signed" "$file"
  echo "signed $file"
done
