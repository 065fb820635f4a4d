# Debian's udev in the guest names and groups two adapters: the by-id link,
# the dialout group, and flash by the by-id name and by the serial number.
# QEMU's adapter answers a latency timer of 0 at plug-in, not a real FT232's
# 16 ms, and the value has no effect on its timing: the scenario sets 16 and 1
# itself through sysfs, checks from the trace that the driver passed 16 on to
# the adapter, and checks what doctor says of each.
host_setup() {
  [[ -f build-qemu/initrd-udev.missing ]] && skip "$(cat build-qemu/initrd-udev.missing)"
  initrd=build-qemu/initrd-udev.cpio
  start_simulator byid
  start_simulator byserial
  qemu_args+=(
    -device qemu-xhci,id=xhci
    -device usb-serial,bus=xhci.0,chardev=byid,serial=VELMORA21
    -device usb-serial,bus=xhci.0,chardev=byserial,serial=VELMORA22
    -trace usb_serial_handle_control
  )
}

host_check() {
  check_delivered byid
  check_delivered byserial
  # The driver passed each latency written in sysfs on to the adapter.
  grep -q 'got control 0x4009, value 0x10$' "$run/trace.log" ||
    fail "the adapter was never set to 16 ms"
  note="; $(cat "$share/latency.txt")"
}
