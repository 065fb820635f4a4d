#!/usr/bin/env bash
# The window's tests again with wine's screen at 144 and 192 DPI (LogPixels):
# the controls where the template puts them in that DPI's dialog units, the
# bar's pixels exactly as its font draws them there (no stretched, blurred
# text), the icons at that DPI's sizes. The prefix's DPI is put back to 96
# at the end.
# Usage: high_dpi_under_wine.sh WINDOWS_BUILD_DIR   (WINEPREFIX set up by scripts/wine-prefix.sh)
set -euo pipefail
tests=$(cd "$1" && pwd)/tests/ui/win32/velmora_win32_ui_tests.exe
set_dpi() {  # The user's setting, and the machine's that wine falls back to.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 </dev/null
  wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' /v LogPixels /t REG_DWORD \
    /d "$1" /f >/dev/null 2>&1 </dev/null
  wineserver -k >/dev/null 2>&1 || true  # read as a session starts
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1 </dev/null
}
# Back to 96 DPI, and the wine session this script started ends with it.
trap 'set_dpi 96; wineserver -k >/dev/null 2>&1 || true' EXIT
for dpi in 144 192; do
  set_dpi "$dpi"
  log=$(mktemp)
  if ! VELMORA_EXPECT_DPI=$dpi WINEDEBUG=-all timeout -s KILL 300 wine "$tests" > "$log" 2>&1; then
    grep -E "Failure|FAILED|Expected|Which|actual" "$log" | head -40
    rm -f "$log"
    echo "high_dpi_under_wine: the window's tests fail at $dpi DPI"
    exit 1
  fi
  grep "^dpi $dpi:" "$log" | sed 's/^/high_dpi_under_wine: /'
  rm -f "$log"
done
echo "high_dpi_under_wine: all passed at 144 and 192 DPI"
