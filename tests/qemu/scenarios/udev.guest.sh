# udev (systemd-udevd, with Debian's rules) replays the adapters the kernel
# found at boot; velmora-cli then names them as a user would.
. ./guest_lib.sh
(cd / && /lib/systemd/systemd-udevd --daemon) 2>udevd.txt || fail "systemd-udevd did not start: $(cat udevd.txt)"
udevadm trigger --type=subsystems --action=add
udevadm trigger --type=devices --action=add
udevadm settle --timeout=60 || fail "udevadm settle timed out"
pass "udev settled at $(cut -d' ' -f1 /proc/uptime) s"

by_id=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_VELMORA21-if00-port0
[ -L "$by_id" ] || fail "no $by_id: $(ls -l /dev/serial/by-id 2>&1)"
pass "$by_id -> $(readlink "$by_id")"
tty=$(usb_tty VELMORA21)
[ "$(stat -c %G "$tty")" = dialout ] || fail "$tty's group is $(stat -c %G "$tty"), not dialout"
[ "$(stat -c %G "$(usb_tty VELMORA22)")" = dialout ] || fail "the second adapter's group is not dialout"
pass "$tty's group is dialout ($(stat -c %A "$tty"))"

velmora-cli ports --json >ports.json
expect_in ports.json "ports names the by-id link" "\"by_id\":\"$by_id\""
expect_status 0 "flash by the by-id name" \
  velmora-cli flash --port "$by_id" --file qor.bin --timeout 30 --json >flash-by-id.json
expect_status 0 "flash by the serial number" \
  velmora-cli flash --port VELMORA22 --file qor.bin --timeout 30 --json >flash-by-serial.json

timer=/sys/bus/usb-serial/devices/${tty#/dev/}/latency_timer
echo "latency timer $(cat "$timer") ms at plug-in" >latency.txt
echo 16 >"$timer"
expect_status 1 "doctor at 16 ms" velmora-cli doctor "$tty" >doctor-16.txt 2>&1
expect_in doctor-16.txt "doctor names the latency timer" "up to 16 ms" latency_timer
echo 1 >"$timer"
expect_status 0 "doctor at 1 ms" velmora-cli doctor "$tty" >doctor-1.txt 2>&1
udevadm control --exit
