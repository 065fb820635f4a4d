#!/usr/bin/env bash
# Boots the QEMU guest (scripts/qemu-setup.sh) for one scenario and checks its
# report. A scenario is two files in tests/qemu/scenarios:
#   NAME.host.sh   sourced here: host_setup starts the simulators and adds the
#                  guest's devices (and may pick another $initrd, or skip the
#                  scenario with a reason), host_check checks what they received, and
#                  host_drive, if defined, runs beside the guest (the monitor
#                  is at $run/qmp.sock)
#   NAME.guest.sh  run by the guest's init (busybox sh) from the shared folder
# Usage: tests/qemu/run_scenario.sh NAME [BUILD_DIR]
# Exit status 0 when the scenario passed, 77 when it was skipped; its files
# stay in build-qemu/runs/NAME.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$EPOCHREALTIME

name=${1:?usage: tests/qemu/run_scenario.sh NAME [BUILD_DIR]}
build=${2:-build}
here=tests/qemu
cli=$PWD/$build/tools/velmora-cli
run=$PWD/build-qemu/runs/$name
share=$run/share
[[ -f $here/scenarios/$name.guest.sh ]] || { echo "run_scenario: no scenario '$name'" >&2; exit 2; }
[[ -s build-qemu/vmlinux && -s build-qemu/initrd.cpio ]] ||
  { echo "run_scenario: run scripts/qemu-setup.sh first" >&2; exit 2; }
# The initrd holds a copy of velmora-cli: made again when the build is newer.
[[ build-qemu/initrd.cpio -nt $cli && build-qemu/initrd.cpio -nt $here/guest_init.sh ]] ||
  scripts/qemu-setup.sh "$build" >/dev/null

rm -rf "$run" && mkdir -p "$share"
cp "$here/scenarios/$name.guest.sh" "$share/scenario.sh"
cp "$here/guest_lib.sh" "$share/guest_lib.sh"
"$cli" sample "$share/qor.bin" >/dev/null
"$cli" inspect "$share/qor.bin" --image "$run/expected.bin" >/dev/null

qemu_args=(
  -nodefaults -no-user-config -display none -accel tcg -m 256 -no-reboot
  -kernel build-qemu/vmlinux
  -append "console=ttyS0 panic=-1 quiet"
  -chardev "file,id=console,path=$run/console.log" -serial chardev:console
  -fsdev "local,id=share,path=$share,security_model=none"
  -device virtio-9p-pci,fsdev=share,mount_tag=share
  -device isa-debug-exit,iobase=0xf4,iosize=0x04
  -D "$run/trace.log" -msg timestamp=on
)
sim_pids=()
initrd=build-qemu/initrd.cpio
note=""  # what host_check adds to the scenario's line

fail() { echo "FAIL $name: $*" >&2; exit 1; }
skip() { printf 'qemu %-10s skipped: %s\n' "$name" "$*"; exit 77; }

# start_simulator BOARD [fault options]: the device for BOARD, played on the
# host on a pseudo-terminal at $run/BOARD.pty that QEMU's chardev BOARD opens;
# it writes what it received to $run/BOARD.bin.
start_simulator() {
  local board=$1; shift
  "$cli" simulate --baud 115200 --link "$run/$board.pty" --out "$run/$board.bin" "$@" \
    >"$run/$board.sim.log" 2>&1 &
  sim_pids+=($!)
  echo $! >"$run/$board.sim.pid"
  for _ in $(seq 1200); do [[ -e $run/$board.pty ]] && break; sleep 0.05; done  # 60 s: a fail-safe
  [[ -e $run/$board.pty ]] || fail "the simulator for $board made no pseudo-terminal"
  qemu_args+=(-chardev "serial,id=$board,path=$run/$board.pty")
}

# Sets sim_status to the exit status of BOARD's simulator once it has ended
# (it ends after one transfer), or to "running".
simulator_status() {
  local pid
  pid=$(cat "$run/$1.sim.pid")
  for _ in $(seq 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done  # 60 s: a fail-safe
  sim_status=running
  kill -0 "$pid" 2>/dev/null && return
  sim_status=0
  wait "$pid" || sim_status=$?
}

# check_delivered BOARD: BOARD's simulator verified the image, and it is the
# transmit image inspect writes, byte for byte.
check_delivered() {
  simulator_status "$1"
  [[ $sim_status == 0 ]] || fail "$1: the simulator ended with '$sim_status': $(cat "$run/$1.sim.log")"
  cmp "$run/expected.bin" "$run/$1.bin" || fail "$1: the image received differs from inspect --image"
}

stop_simulators() {
  local pid
  [[ -n ${qemu:-} ]] && { kill "$qemu" 2>/dev/null || true; }
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_simulators EXIT

# monitor COMMAND-LINE: a command at the running guest's QEMU monitor.
monitor() { python3 tests/qemu/monitor.py "$run/qmp.sock" "$*"; }

# wait_until WHAT TENTHS COMMAND...: polls COMMAND until it succeeds, as the
# guest changes files in the share; fails after TENTHS tenths of a second.
wait_until() {
  local what=$1 tenths=$2
  shift 2
  until "$@"; do
    ((tenths-- > 0)) || { echo "timed out waiting for $what" >&2; return 1; }
    sleep 0.1
  done
}

source "$here/scenarios/$name.host.sh"
host_setup
qemu_args+=(-initrd "$initrd")

status=0
if declare -F host_drive >/dev/null; then
  qemu_args+=(-qmp "unix:$run/qmp.sock,server=on,wait=off")
  timeout 150 qemu-system-x86_64 "${qemu_args[@]}" &
  qemu=$!
  # In a subshell of its own so that its first failing step ends it.
  set +e
  (set -e; host_drive) >"$run/drive.log" 2>&1
  drive_status=$?
  set -e
  [[ $drive_status -eq 0 ]] || kill "$qemu" 2>/dev/null || true
  wait "$qemu" || status=$?
  [[ $drive_status -eq 0 ]] || fail "driving the guest: $(cat "$run/drive.log")"
else
  timeout 150 qemu-system-x86_64 "${qemu_args[@]}" || status=$?
fi
# isa-debug-exit makes the status (code << 1) | 1: 1 is the guest's pass.
if [[ $status -ne 1 ]]; then
  echo "---- guest console ($run/console.log)" >&2
  tail -n 40 "$run/console.log" >&2 || true
  [[ $status -eq 124 ]] && fail "the guest did not finish within 150 s"
  fail "the guest reported a failure (QEMU status $status)"
fi
host_check
seconds=$(awk "BEGIN { print $EPOCHREALTIME - $started }")
printf 'qemu %-10s passed in %.1f s (guest %s%s)\n' "$name" "$seconds" \
  "$(grep -o 'up after [0-9.]* s' "$run/console.log" | head -n 1)" "$note"
