#!/usr/bin/env bash
# Prepares a wine prefix for Velmora's Windows tests and starts its server.
# Usage: source scripts/wine-prefix.sh PREFIX_DIR [null-graphics]   (exports WINEPREFIX and friends)
# null-graphics: windows are made without any X server (in-process window tests).
# Otherwise the first wine program with a window fixes the session's display.
# Stop the server afterwards with: wineserver -k
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# The prefix names the folder of its running server; a name left behind by a
# copied prefix or an earlier boot would make wine look for a server that is gone.
if [[ -f $WINEPREFIX/wineserver && ! -d ${TMPDIR:-/tmp}/$(cat "$WINEPREFIX/wineserver") ]]; then
  rm -f "$WINEPREFIX/wineserver"
fi
# Settings are read as a session starts: end any earlier one, set up, and let
# that session end by itself before the persistent server for the tests starts.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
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
if [[ ${2:-} == null-graphics ]]; then
  wine reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f >/dev/null 2>&1 </dev/null || true
fi
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 </dev/null
# The session's background programs start with its first program and keep
# its output open: start them here, on nothing, so that a test runner reading
# a test's output sees its end.
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
