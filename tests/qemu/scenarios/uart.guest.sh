# The flash on the second UART, /dev/ttyS1, through the 8250 driver.
. ./guest_lib.sh
velmora-cli ports --json >ports.json
expect_in ports.json "ports lists the UART" '"path":"/dev/ttyS1"'
mark_uart 0x2f8 0xa5
expect_status 0 "flash --port /dev/ttyS1" \
  velmora-cli flash --port /dev/ttyS1 --file qor.bin --timeout 30 --json >flash.json
mark_uart 0x2f8 0x5a
expect_in flash.json "flash reports the board done" '"event":"done"'
