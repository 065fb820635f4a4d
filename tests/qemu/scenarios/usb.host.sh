# One FTDI FT232 adapter (0403:6001) on the guest's xHCI controller, driven by
# the kernel's ftdi_sio; its chardev is the simulator on the host. QEMU's
# usb_serial trace records every request the driver sends the adapter (QEMU
# models neither the adapter's latency timer nor its modem status inputs).
host_setup() {
  start_simulator usb0
  qemu_args+=(
    -device qemu-xhci,id=xhci
    -device usb-serial,bus=xhci.0,chardev=usb0,serial=VELMORA01
    -trace 'usb_serial_*'
  )
}

host_check() {
  check_delivered usb0
  python3 tests/qemu/check_modem_trace.py ftdi "$run/trace.log" >"$run/ftdi.txt" ||
    fail "the adapter's requests: $(cat "$run/ftdi.txt")"
  note="; DTR/RTS high for $(grep -o '[0-9.]* ms' "$run/ftdi.txt" | tail -n 1) after the open"
}
