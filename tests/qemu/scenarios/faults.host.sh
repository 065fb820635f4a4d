# Four adapters and the UART in one flash, each on its own simulator with its
# own fault. QEMU unplugs an adapter whose chardev closes, so the simulator's
# hang-up reaches the guest as an adapter pulled out: ftdi_sio hangs up the
# tty and the board is lost, as on a pseudo-terminal.
host_setup() {
  start_simulator resend --resend-every 3
  start_simulator damage --corrupt-every 4
  start_simulator silent --silent-after 0
  start_simulator hangup --hangup-after 5
  start_simulator uart1 --noise
  qemu_args+=(-serial chardev:uart1 -device qemu-xhci,id=xhci)
  local board
  for board in resend damage silent hangup; do
    qemu_args+=(-device "usb-serial,bus=xhci.0,chardev=$board,serial=${board^^}")
  done
}

host_check() {
  check_delivered resend
  check_delivered damage
  check_delivered uart1
  grep -q "hung up after 5 packets" "$run/hangup.sim.log" ||
    fail "the hang-up simulator did not hang up: $(cat "$run/hangup.sim.log")"
}
