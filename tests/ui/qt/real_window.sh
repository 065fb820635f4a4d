#!/usr/bin/env bash
# The real window under Xvfb: opens it on a sample firmware with a simulated
# device paced at 115200 bit/s, presses START with a real mouse click, and
# takes screenshots idle, mid-transfer and done. Checks the bar's two colours
# mid-transfer and the title and button at the end.
# Usage: real_window.sh BUILD_DIR [SCREENSHOT_DIR]   (exit 77: skipped, no Xvfb)
set -euo pipefail
build=$(cd "$1" && pwd)
shots=${2:-$(mktemp -d)}
mkdir -p "$shots"
for tool in Xvfb xdotool import convert; do
  command -v $tool >/dev/null || { echo "real_window: $tool missing, skipped"; exit 77; }
done

work=$(mktemp -d)
# Waits until a command succeeds, looking again every tenth of a second; the
# bound is only a fail-safe for a loaded machine. Whether it succeeded.
until_true() {
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  return 1
}
cleanup() { kill ${app:-} ${device:-} ${xvfb:-} 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
# Xvfb picks a free display and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 800x300x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & xvfb=$!
until_true test -s "$work/display" || { echo "real_window: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")
until_true xdotool getmouselocation >/dev/null 2>&1 || true

"$build/tools/velmora-cli" sample "$work/qor.bin" --sealed
"$build/tools/velmora-cli" simulate --link "$work/device.pty" --baud 115200 > "$work/device.log" 2>&1 & device=$!
until_true test -e "$work/device.pty" || { echo "real_window: the device did not start"; exit 1; }
# The shim gives the pseudo-terminal modem lines and logs them: DTR up says a download runs.
(cd "$work" && QT_QPA_PLATFORM=xcb LD_PRELOAD="$build/tests/libvelmora_modem_shim.so" VELMORA_MODEM_LOG="$work/modem.log" \
   "$build/velmora" --port "$work/device.pty") > "$work/app.log" 2>&1 & app=$!

window=""
find_window() { window=$(xdotool search --name 'GMT=0' 2>/dev/null | head -n 1) && [[ -n $window ]]; }
until_true find_window || { echo "real_window: the window did not appear"; cat "$work/app.log"; exit 1; }
sleep 0.5
import -window "$window" "$shots/idle.png"

# START sits at the right end of the window: x 276..315 and y 8..22 of 320 x 30 dialog units.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH * 2955 / 3200)) $((HEIGHT * 15 / 30)) click 1
# Mid-transfer is when the bar shows both colours: the shot is taken again
# until it does, and the transfer (some 6 s at this speed) must not end first.
both_colours() {
  import -window "$window" "$shots/mid-transfer.png"
  colours=$(convert "$shots/mid-transfer.png" -format %c histogram:info:-)
  grep -qi "#FFBA00" <<< "$colours" && grep -qi "#1850E0" <<< "$colours"
}
mid_transfer() { both_colours || ! kill -0 $device 2>/dev/null; }
until_true mid_transfer || true
grep -qi "#FFBA00" <<< "$colours" || { echo "real_window: no done colour mid-transfer"; exit 1; }
grep -qi "#1850E0" <<< "$colours" || { echo "real_window: no remaining colour mid-transfer"; exit 1; }

finished() { [[ $(xdotool getwindowname "$window") == "Download-[qor.bin]" ]] && ! kill -0 $device 2>/dev/null; }
until_true finished || true
sleep 0.5
import -window "$window" "$shots/done.png"
grep -q "image verified" "$work/device.log" || { echo "real_window: the device did not verify"; cat "$work/device.log"; exit 1; }
[[ $(xdotool getwindowname "$window") == "Download-[qor.bin]" ]] || { echo "real_window: title not reset"; exit 1; }

# SIGTERM during a download: the window stops it, lets go of the port and ends.
"$build/tools/velmora-cli" simulate --link "$work/device.pty" --silent-after 3 > "$work/device2.log" 2>&1 & device=$!
until_true grep -q "device ready" "$work/device2.log" 2>/dev/null || { echo "real_window: no second device"; exit 1; }
times_raised() { local n; n=$(grep -c "DTR=1" "$work/modem.log" 2>/dev/null) || true; echo "${n:-0}"; }
raised_before=$(times_raised)
xdotool mousemove --window "$window" $((WIDTH * 2955 / 3200)) $((HEIGHT * 15 / 30)) click 1
# SIGTERM once the second download runs: DTR has gone up again.
dtr_raised() { (( $(times_raised) > raised_before )); }
until_true dtr_raised || { echo "real_window: the second download did not start"; cat "$work/app.log"; exit 1; }
kill -TERM $app
status=0
ended() { ! kill -0 "$1" 2>/dev/null; }
until_true ended $app || true
kill -0 $app 2>/dev/null && { echo "real_window: the window did not end on SIGTERM"; exit 1; }
wait $app || status=$?
[[ $status -eq 0 ]] || { echo "real_window: exit status $status after SIGTERM"; cat "$work/app.log"; exit 1; }
until_true ended $device || true
kill -0 $device 2>/dev/null && { echo "real_window: the port was not released on SIGTERM"; exit 1; }
echo "real_window: screenshots in $shots"
