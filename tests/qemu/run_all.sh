#!/usr/bin/env bash
# Runs every QEMU scenario (tests/qemu/run_scenario.sh), one line each, and
# the total wall time. Skips, with exit status 0 and a message, only where
# QEMU cannot run here: its packages cannot be installed, no TCG, or no
# kernel package to be had (no network and nothing in the cache).
# Usage: tests/qemu/run_all.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
scenarios=(usb uart parallel faults hotplug udev station)

skip() { echo "qemu: skipped: $*"; exit 0; }
mkdir -p build-qemu
scripts/install-deps.sh qemu >build-qemu/deps.log 2>&1 ||
  skip "its packages cannot be installed: $(tail -n 1 build-qemu/deps.log)"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
qemu-system-x86_64 -accel help 2>/dev/null | grep -qx tcg || skip "this qemu-system-x86_64 has no TCG"
status=0
scripts/qemu-setup.sh "$build" >build-qemu/setup.log 2>&1 || status=$?
[[ $status -eq 75 ]] && skip "$(tail -n 1 build-qemu/setup.log)"
[[ $status -eq 0 ]] || { cat build-qemu/setup.log >&2; exit "$status"; }

started=$EPOCHREALTIME
failed=() skipped=()
for scenario in "${scenarios[@]}"; do
  status=0
  tests/qemu/run_scenario.sh "$scenario" "$build" || status=$?
  case $status in
    0) ;;
    77) skipped+=("$scenario") ;;
    *) failed+=("$scenario") ;;
  esac
done
seconds=$(awk "BEGIN { printf \"%.0f\", $EPOCHREALTIME - $started }")
[[ ${#failed[@]} -eq 0 ]] || { echo "qemu: failed: ${failed[*]} (${seconds} s)" >&2; exit 1; }
echo "qemu: $((${#scenarios[@]} - ${#skipped[@]})) scenarios passed${skipped:+, skipped: ${skipped[*]},} in ${seconds} s"
