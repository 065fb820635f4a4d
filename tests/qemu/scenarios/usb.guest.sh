# The adapter appears as /dev/ttyUSB0; ports describes it from the real sysfs
# and flash finds it by its USB ids.
. ./guest_lib.sh
wait_for_path /dev/ttyUSB0
velmora-cli ports >ports.txt
expect_in ports.txt "ports shows the adapter" ttyUSB0 /dev/ttyUSB0 0403:6001 VELMORA01
velmora-cli ports --json >ports.json
expect_in ports.json "ports --json describes the adapter from sysfs" \
  '"path":"/dev/ttyUSB0"' '"vid":"0403"' '"pid":"6001"' '"serial":"VELMORA01"' \
  '"manufacturer":"QEMU"' '"description":"QEMU USB SERIAL"' '"driver":"ftdi_sio"'
expect_status 0 "flash --port usb:0403:6001" \
  velmora-cli flash --port usb:0403:6001 --file qor.bin --timeout 30 --json >flash.json
expect_in flash.json "flash reports the board done" '"event":"done"'
