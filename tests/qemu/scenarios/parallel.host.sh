# The UART and the adapter flashed side by side by one flash, each with its
# own simulator on the host.
host_setup() {
  start_simulator uart1
  start_simulator usb0
  qemu_args+=(
    -serial chardev:uart1
    -device qemu-xhci,id=xhci
    -device usb-serial,bus=xhci.0,chardev=usb0,serial=VELMORA01
    -trace 'usb_serial_*' -trace serial_write -trace serial_update_parameters
  )
}

host_check() {
  check_delivered uart1
  check_delivered usb0
  python3 tests/qemu/check_modem_trace.py ftdi "$run/trace.log" >"$run/ftdi.txt" ||
    fail "the adapter's requests: $(cat "$run/ftdi.txt")"
  python3 tests/qemu/check_modem_trace.py uart "$run/trace.log" >"$run/uart.txt" ||
    fail "the UART's modem lines: $(cat "$run/uart.txt")"
}
