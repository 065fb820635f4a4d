# Helpers for the guest halves of the scenarios (busybox sh), sourced from the share.
# The verdicts go to descriptor 3, the log, even from a command whose output
# goes to a file.
exec 3>&1
fail() { echo "FAIL: $*" >&3; exit 1; }
pass() { echo "ok: $*" >&3; }

# wait_for_path PATH [TENTHS]: the kernel creates device nodes after probing
# the hardware, which takes a moment under TCG.
wait_for_path() {
  tenths=${2:-150}
  while [ ! -e "$1" ]; do
    [ "$tenths" -le 0 ] && fail "$1 did not appear"
    tenths=$((tenths - 1))
    usleep 100000
  done
  pass "$1 appeared"
}

# expect_in FILE WHAT PATTERN...: every fixed PATTERN occurs in FILE.
expect_in() {
  file=$1 what=$2
  shift 2
  for pattern in "$@"; do
    grep -qF -- "$pattern" "$file" || { cat "$file" >&3; fail "$what: no '$pattern' in $file"; }
  done
  pass "$what"
}

# expect_status WANTED WHAT COMMAND...: COMMAND ends with status WANTED.
expect_status() {
  wanted=$1 what=$2
  shift 2
  status=0
  "$@" || status=$?
  [ "$status" -eq "$wanted" ] || fail "$what: status $status, not $wanted"
  pass "$what (status $status)"
}

# mark_uart BASE VALUE: writes VALUE to the scratch register of the UART at
# I/O port BASE; the host's trace check takes the UART's events between 0xa5
# and 0x5a, apart from the console's.
mark_uart() {
  printf "\\$(printf '%03o' "$2")" | dd of=/dev/port bs=1 seek=$(($1 + 7)) count=1 2>/dev/null
}

# usb_tty SERIAL: the /dev/ttyUSBn of the adapter with that USB serial number,
# from sysfs (the kernel numbers the adapters in the order it finds them).
usb_tty() {
  for tty in /sys/class/tty/ttyUSB*; do
    [ "$(cat "$tty/device/../../serial" 2>/dev/null)" = "$1" ] && { echo "/dev/${tty##*/}"; return; }
  done
  fail "no adapter with the serial number $1"
}
