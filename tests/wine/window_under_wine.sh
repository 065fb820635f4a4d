#!/usr/bin/env bash
# The native window under wine on Xvfb, driven with real clicks and keys:
# a missing qor.bin gives the "abort..." box; a valid one the time-stamp
# title; START sends the whole image over a COM port (mapped to the Linux
# simulator's pseudo-terminal) byte for byte, with both fill colours on
# screen mid-transfer and "Download-[qor.bin]" after; the About entry of the
# system menu opens the about box; Escape ends the process; a device that
# hangs up while the reader waits ends the download with its box; a file
# given on the command line opens the window in that file's folder, and any
# file but qor.bin (or one that is not there) is refused with a box.
# Usage: window_under_wine.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR [SCREENSHOT_DIR]
#        (WINEPREFIX set up by scripts/wine-prefix.sh; exit 77: skipped, no Xvfb)
set -euo pipefail
windows=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
shots=${3:-$(mktemp -d)}
mkdir -p "$shots"
for tool in Xvfb xdotool import convert; do
  command -v $tool >/dev/null || { echo "window_under_wine: $tool missing, skipped"; exit 77; }
done
exe=$windows/velmora.exe
cli=$linux/tools/velmora-cli
shim=$linux/tests/libvelmora_modem_shim.so
work=$(mktemp -d)
com=$WINEPREFIX/dosdevices/com9
app="" device="" xvfb=""
cleanup() {
  for pid in $app $device $xvfb; do kill "$pid" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true  # the session this script started
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "window_under_wine: $*"; [[ -f $work/app.log ]] && cat "$work/app.log"; exit 1; }

# A display of its own (wine does not find one that Xvfb picks with -displayfd).
for n in $(seq 120 220); do [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || { display=:$n; break; }; done
Xvfb "$display" -screen 0 800x300x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
export DISPLAY=$display
for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
# A wine session takes the display of its first program: start one afresh on this display.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 </dev/null

find_window() {  # exact name; waits up to 20 s
  local id=""
  for _ in $(seq 200); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1 || true)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
start_app() {  # [arguments...] (from a folder of its own when given any)
  if (( $# == 0 )); then
    (cd "$work" && LD_PRELOAD="$shim" VELMORA_MODEM_LOG="$work/modem.log" exec wine "$exe" --port COM9) \
      > "$work/app.log" 2>&1 & app=$!
  else
    (cd / && LC_ALL=C.UTF-8 LD_PRELOAD="$shim" exec wine "$exe" --port COM9 "$@") > "$work/app.log" 2>&1 & app=$!
  fi
}
wait_app_end() {
  for _ in $(seq 200); do kill -0 "$app" 2>/dev/null || { wait "$app" || true; app=""; return 0; }; sleep 0.1; done
  fail "the program did not end"
}
# Keys go to the window with the focus (there is no window manager to give it).
key() { xdotool windowfocus --sync "$1" 2>/dev/null || true; sleep 0.2; xdotool key "${@:2}"; }

# No qor.bin: one "abort..." box, then the window all the same.
start_app
box=$(find_window "abort...") || fail "no abort... box without qor.bin"
key "$box" Return
main=$(find_window "Velmora") || fail "the window did not open after the box"
key "$main" Escape
wait_app_end
echo "window_under_wine: a missing qor.bin gives the abort... box"

# A valid qor.bin: the title, then START with a real click.
"$cli" sample "$work/qor.bin" --sealed
"$cli" inspect "$work/qor.bin" --image "$work/expected.bin" >/dev/null
"$cli" simulate --link "$com" --baud 115200 --out "$work/received.bin" > "$work/device.log" 2>&1 & device=$!
for _ in $(seq 50); do [[ -e $com ]] && break; sleep 0.1; done
start_app
main=$(find_window "\\[GMT=0\\].*") || fail "no time-stamp title"
sleep 0.5
import -window "$main" "$shots/win32-idle.png"
# START is at 276..315 x 8..22 dialog units of a 320 x 30 client area; with
# the fonts in place a dialog unit is 6/4 x 13/8 pixels. Wine draws the frame
# inside the X window: equal borders left, right and below, the caption above.
eval "$(xdotool getwindowgeometry --shell "$main")"
border=$(( (WIDTH - 480) / 2 ))
top=$(( HEIGHT - border - 48 ))
xdotool mousemove --window "$main" $((border + 443)) $((top + 24)) click 1
sleep 2
import -window "$main" "$shots/win32-mid-transfer.png"
colours=$(convert "$shots/win32-mid-transfer.png" -format %c histogram:info:-)
grep -qi "#FFBA00" <<< "$colours" || fail "no done colour mid-transfer"
grep -qi "#1850E0" <<< "$colours" || fail "no remaining colour mid-transfer"
for _ in $(seq 300); do
  [[ $(xdotool getwindowname "$main") == "Download-[qor.bin]" ]] && ! kill -0 $device 2>/dev/null && break
  sleep 0.1
done
[[ $(xdotool getwindowname "$main") == "Download-[qor.bin]" ]] || fail "the title was not reset"
wait $device || true; device=""
cmp -s "$work/received.bin" "$work/expected.bin" || fail "the device did not receive the image"
import -window "$main" "$shots/win32-done.png"
echo "window_under_wine: START sends the image byte for byte, both colours on screen"

# The About entry is the last of the system menu.
key "$main" alt+space
sleep 0.5
key "$main" Up Return
about=$(find_window "About Velmora") || fail "the about box did not open"
key "$about" Escape
sleep 0.5
key "$main" Escape
wait_app_end
echo "window_under_wine: About from the system menu; Escape ends the program"

# A hang-up while the reader's wait is pending, on a paced line: the device
# stops answering mid-transfer and then goes away. The window returns to
# START with its box saying the download did not complete, without STOP.
"$cli" simulate --link "$com" --baud 115200 --silent-after 3 > "$work/device.log" 2>&1 & device=$!
for _ in $(seq 50); do [[ -e $com ]] && break; sleep 0.1; done
rm -f "$work/modem.log"
start_app
main=$(find_window "\\[GMT=0\\].*") || fail "no time-stamp title before the hang-up"
eval "$(xdotool getwindowgeometry --shell "$main")"
border=$(( (WIDTH - 480) / 2 ))
top=$(( HEIGHT - border - 48 ))
xdotool mousemove --window "$main" $((border + 443)) $((top + 24)) click 1
for _ in $(seq 300); do grep -q "DTR=1" "$work/modem.log" 2>/dev/null && break; sleep 0.1; done
grep -q "DTR=1" "$work/modem.log" 2>/dev/null || fail "START did not start the transfer"
sleep 1  # the three packets take 70 ms; then the reader waits for an answer that never comes
kill -KILL $device; wait $device 2>/dev/null || true; device=""
box=$(find_window "Firmware...") || fail "no box after a hang-up during a pending wait"
[[ $(xdotool getwindowname "$main") == "Download-[qor.bin]" ]] || fail "the window did not return to START"
[[ $(tail -n 1 "$work/modem.log") == "DTR=0 RTS=0" ]] || { cat "$work/modem.log"; fail "DTR stayed high"; }
key "$box" Return
key "$main" Escape
wait_app_end
echo "window_under_wine: a hang-up during a pending wait ends the download with its box"

# A file given on the command line, as Explorer passes one dropped on the
# program: the window loads qor.bin from that file's folder, here a folder
# whose name is outside the ANSI code page.
mkdir "$work/Platine-ü日"
cp "$work/qor.bin" "$work/Platine-ü日/"
start_app "Z:$(tr / '\\' <<< "$work/Platine-ü日/qor.bin")"
main=$(find_window "\\[GMT=0\\].*") || fail "the file's folder was not used"
key "$main" Escape
wait_app_end
echo "window_under_wine: a file given on the command line opens the window in its folder"

# Another file dropped on the program, or one that is not there, beside a
# valid qor.bin: a box says so and the program ends; no window sends qor.bin.
for name in other.bin missing.bin; do
  [[ $name == other.bin ]] && cp "$work/qor.bin" "$work/Platine-ü日/other.bin"
  start_app "Z:$(tr / '\\' <<< "$work/Platine-ü日/$name")"
  box=$(find_window "velmora") || fail "no box for $name given on the command line"
  xdotool search --name "^\\[GMT=0\\]" >/dev/null 2>&1 && fail "the window opened for $name"
  key "$box" Return
  wait_app_end
done
echo "window_under_wine: another file, or a missing one, is refused with a box"
echo "window_under_wine: all passed"
