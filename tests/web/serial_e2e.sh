#!/usr/bin/env bash
# Runs tests/web/serial_e2e.mjs as root in a private mount namespace, with a
# managed Chromium policy that lets the test page use the serial port without
# a person's pick; the policy file is removed afterwards.
# Usage: tests/web/serial_e2e.sh WEB_OUT_DIR LINUX_BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ $(id -u) -ne 0 ]]; then
  echo "serial_e2e: skipped: it needs root, for a private mount namespace in which the simulator's"
  echo "  pseudo-terminal stands in for /dev/ttyS0 (Chromium lists only real serial devices)"
  exit 0
fi
web=$(cd "$1" && pwd)
cli=$(cd "$2" && pwd)/tools/velmora-cli
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
policy_dir=/etc/chromium/policies/managed
policy=$policy_dir/velmora-serial-test.json
mkdir -p "$policy_dir"
trap 'rm -f "$policy"' EXIT
printf '{"SerialAllowAllPortsForUrls": ["http://127.0.0.1:%s"]}\n' "$port" > "$policy"
unshare -m --propagation private node tests/web/serial_e2e.mjs "$web" "$cli" "$port"
