# A 16550 UART (the guest's COM2, /dev/ttyS1) driven by the kernel's 8250
# driver; its chardev is the simulator on the host. QEMU's serial trace
# records the writes of the modem-control register and each change of the
# line settings (QEMU models no modem status inputs here either).
host_setup() {
  start_simulator uart1
  qemu_args+=(
    -serial chardev:uart1
    -trace serial_write -trace serial_update_parameters
  )
}

host_check() {
  check_delivered uart1
  python3 tests/qemu/check_modem_trace.py uart "$run/trace.log" >"$run/uart.txt" ||
    fail "the UART's modem lines: $(cat "$run/uart.txt")"
  note="; DTR/RTS high for $(grep -o '[0-9.]* ms' "$run/uart.txt" | tail -n 1) after the open"
}
