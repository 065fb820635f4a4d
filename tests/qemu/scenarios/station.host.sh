# Three FTDI adapters plugged one after another into a running station at
# QEMU's monitor; each lands on its own port of the xHCI controller, so each
# has its own USB path, and the station's API names the slots by them.
host_setup() {
  start_simulator board1
  start_simulator board2
  start_simulator board3
  qemu_args+=(-device qemu-xhci,id=xhci)
}

plug() { monitor "device_add usb-serial,bus=xhci.0,chardev=$1,serial=${1^^},id=$1"; }

# done_count COUNT: the station has printed COUNT boards done.
done_count() { (($(grep -c ": done:" "$share/station.txt" 2>/dev/null) >= $1)); }

host_drive() {
  wait_until "the station to start" 300 test -e "$share/station.started"
  plug board1
  wait_until "board1 done" 150 done_count 1
  plug board2
  wait_until "board2 done" 150 done_count 2
  plug board3
  wait_until "board3 done" 150 done_count 3
  touch "$share/station.stop"
}

host_check() {
  check_delivered board1
  check_delivered board2
  check_delivered board3
}
