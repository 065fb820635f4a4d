#!/usr/bin/env bash
# Installs what is missing, builds Velmora and runs the demo: a sample qor.bin
# in demo/, a simulated device on a pseudo-terminal (paced like a real line at
# 115200 bit/s), and the window on that folder with the device's port
# selected: press START and watch the download. Without a display the same
# download runs on the terminal with velmora-cli flash.
# ./run.sh web builds the web page and serves it on http://127.0.0.1:8000/.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build
scripts/build.sh build
demo=$(pwd)/demo
mkdir -p "$demo"
cli=$(pwd)/build/tools/velmora-cli
"$cli" sample "$demo/qor.bin" --sealed
"$cli" inspect "$demo/qor.bin"

if [[ ${1:-} == web ]]; then
  scripts/build-web.sh build-web >/dev/null
  echo "demo: open http://127.0.0.1:8000/ in Chrome or Edge and pick $demo/qor.bin (Ctrl-C ends)"
  exec python3 -m http.server --bind 127.0.0.1 --directory build-web 8000
fi

port=$demo/device.pty
"$cli" simulate --link "$port" --serve --baud 115200 > "$demo/device.log" 2>&1 &
device=$!
trap 'kill $device 2>/dev/null; wait $device 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -e $port ]] && break; sleep 0.1; done

if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  echo "demo: the window opens on $demo; press START (the device's log: $demo/device.log)"
  (cd "$demo" && ../build/velmora --port "$port")
else
  echo "demo: no display, so the download runs here in the terminal"
  (cd "$demo" && "$cli" flash --port "$port")
fi
