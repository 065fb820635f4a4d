# One flash, two boards on two drivers: both done, each in its own transfer.
. ./guest_lib.sh
wait_for_path /dev/ttyUSB0
mark_uart 0x2f8 0xa5
expect_status 0 "flash --port /dev/ttyS1 --port /dev/ttyUSB0" \
  velmora-cli flash --port /dev/ttyS1 --port /dev/ttyUSB0 --file qor.bin --timeout 30 --json >flash.json
mark_uart 0x2f8 0x5a
expect_in flash.json "both boards done" \
  '"event":"done","port":"/dev/ttyS1"' '"event":"done","port":"/dev/ttyUSB0"'
starts=$(grep -v '"event":"progress"' flash.json | head -n 2 | grep -c '"event":"start"')
[ "$starts" -eq 2 ] || fail "a board finished before the other started: $(cat flash.json)"
pass "the transfers ran side by side"
