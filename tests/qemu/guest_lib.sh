# Helpers for the guest halves of the scenarios (busybox sh), sourced from the share.
fail() { echo "FAIL: $*"; exit 1; }
pass() { echo "ok: $*"; }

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
    grep -qF -- "$pattern" "$file" || { cat "$file"; fail "$what: no '$pattern' in $file"; }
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
