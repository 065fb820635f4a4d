#!/usr/bin/env bash
# Prepares a wine prefix for Velmora's Windows tests and starts its server.
# Usage: source scripts/wine-prefix.sh PREFIX_DIR   (exports WINEPREFIX and friends)
# Stop the server afterwards with: wineserver -k
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# The prefix names the folder of its running server; a name left behind by a
# copied prefix or an earlier boot would make wine look for a server that is gone.
if [[ -f $WINEPREFIX/wineserver && ! -d ${TMPDIR:-/tmp}/$(cat "$WINEPREFIX/wineserver") ]]; then
  rm -f "$WINEPREFIX/wineserver"
fi
wineserver -p >/dev/null 2>&1 </dev/null
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1 </dev/null || true
fi
# Debian's wine leaves the Fonts folder empty: without the fonts "MS Sans Serif"
# falls back to a wider face and dialogs do not land where their templates put them.
fonts=$WINEPREFIX/drive_c/windows/Fonts
if [[ -d /usr/share/wine/fonts && ! -f $fonts/.velmora ]]; then
  mkdir -p "$fonts"
  cp /usr/share/wine/fonts/* "$fonts/" && touch "$fonts/.velmora"
fi
# Xvfb has no window manager: wine manages its windows itself.
wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1 </dev/null || true
