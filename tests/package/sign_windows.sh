#!/usr/bin/env bash
# scripts/sign-windows.sh with a throwaway self-signed certificate made here:
# both programs and the installer are signed (SHA-256), osslsigncode verify
# accepts each against that certificate, a signed program still runs, one
# changed byte breaks a signature, and a wrong password signs nothing.
# Usage: sign_windows.sh WINDOWS_BUILD_DIR   (wine set up by scripts/wine-prefix.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "sign_windows: $*"; exit 1; }
version=$(sed -n 's/^project(Velmora VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj "/CN=Velmora test signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
echo "throwaway password" > password.txt
openssl pkcs12 -export -inkey key.pem -in cert.pem -out signer.pfx -passout file:password.txt
mkdir programs
cp "$build/velmora.exe" "$build/tools/velmora-cli.exe" "$root/README.md" "$root/LICENSE" programs/
"$root/scripts/make-msi.sh" programs "velmora-$version-x64.msi" 2>/dev/null
cp programs/velmora.exe programs/velmora-cli.exe .

echo "not it" > wrong.txt
! "$root/scripts/sign-windows.sh" signer.pfx wrong.txt velmora.exe >/dev/null 2>&1 || fail "signed with a wrong password"
cmp -s velmora.exe programs/velmora.exe || fail "a failed signing changed the file"

"$root/scripts/sign-windows.sh" signer.pfx password.txt >/dev/null  # the default files
for file in velmora.exe velmora-cli.exe "velmora-$version-x64.msi"; do
  report=$(osslsigncode verify -CAfile cert.pem -in "$file" 2>&1) || { echo "$report"; fail "$file does not verify"; }
  grep -q "Signature verification: ok" <<< "$report" || { echo "$report"; fail "$file: no ok"; }
  grep -qi "digest algorithm *: *SHA256" <<< "$report" || { echo "$report"; fail "$file is not signed with SHA-256"; }
done
echo "sign_windows: velmora.exe, velmora-cli.exe and the installer signed (SHA-256) and verified"

out=$(timeout -s KILL 60 wine ./velmora-cli.exe --version </dev/null 2>/dev/null | tr -d '\r')
[[ $out == "Velmora $version" ]] || fail "the signed velmora-cli.exe said '$out'"

# One byte changed inside what the signature covers (the code, the cabinet).
for file in velmora-cli.exe "velmora-$version-x64.msi"; do
  python3 -c 'import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 3] ^= 0x01
open(sys.argv[1], "wb").write(data)' "$file"
  ! osslsigncode verify -CAfile cert.pem -in "$file" >/dev/null 2>&1 || fail "$file verifies after a change"
done
echo "sign_windows: the signed program runs; a changed byte breaks the signature; a wrong password signs nothing"
