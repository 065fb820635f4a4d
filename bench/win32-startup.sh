#!/usr/bin/env bash
# The Windows programs' size and imports, and how long velmora.exe takes
# under wine on Xvfb from launch until its window is there (a warm wine
# server, as a second start on a desktop). Prints figures; asserts nothing.
# Usage: bench/win32-startup.sh WINDOWS_BUILD_DIR [RUNS=5]   (WINEPREFIX set up by scripts/wine-prefix.sh)
set -euo pipefail
windows=$(cd "$1" && pwd)
runs=${2:-5}
for program in velmora.exe tools/velmora-cli.exe; do
  file=$windows/$program
  echo "$program: $(stat -c %s "$file") bytes; imports: $(x86_64-w64-mingw32-objdump -p "$file" | awk '/DLL Name/ {print $3}' | sort | tr '\n' ' ')"
done
work=$(mktemp -d)
cleanup() { pkill -f "$windows/velmora.exe" 2>/dev/null || true; kill ${xvfb:-} 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
for n in $(seq 120 220); do [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || { display=:$n; break; }; done
Xvfb "$display" -screen 0 800x300x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
export DISPLAY=$display
for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
# A wine session takes the display of its first program: start one afresh on this display.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 </dev/null
"${VELMORA_CLI:-$(dirname "$0")/../build/tools/velmora-cli}" sample "$work/qor.bin" --sealed
times=()
for run in $(seq 0 "$runs"); do
  started=$(date +%s.%N)
  (cd "$work" && exec wine "$windows/velmora.exe") >/dev/null 2>&1 & app=$!
  until xdotool search --name 'GMT=0' >/dev/null 2>&1; do sleep 0.01; done
  ended=$(date +%s.%N)
  pkill -f "$windows/velmora.exe" || true
  wait "$app" 2>/dev/null || true
  [[ $run -gt 0 ]] && times+=("$(echo "$ended - $started" | bc)")  # run 0 warms the wine server
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "window visible after launch: median %.2f s, min %.2f s, max %.2f s (%d runs)\n", a[int((NR+1)/2)], a[1], a[NR], NR}'
