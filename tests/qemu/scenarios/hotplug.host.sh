# Boards plugged in and pulled out at QEMU's monitor while the guest runs:
# three adapters one after another into a running station (the second pulled
# out mid-transfer), then one into a flash that waits for its port.
host_setup() {
  start_simulator board1
  start_simulator board2 --silent-after 5
  start_simulator board3
  start_simulator board4
  qemu_args+=(-device qemu-xhci,id=xhci)
}

plug() { monitor "device_add usb-serial,bus=xhci.0,chardev=$1,serial=${1^^},id=$1"; }

listed() { monitor "info usb" | grep -q "ID: $1\$"; }
not_listed() { ! listed "$1"; }

# Pulls the adapter out and waits until QEMU no longer lists it: its chardev
# is only let go then.
unplug() {
  monitor "device_del $1"
  wait_until "$1 to leave info usb" 100 not_listed "$1"
}

# gone COUNT: the station has seen COUNT adapters leave. The next is plugged
# in only then: plugged in while the guest's xHCI driver still handles the
# last one's disconnect, it is refused an address and never appears.
left() { (($(grep -c "unplugged; waiting" "$share/station.txt" 2>/dev/null) >= $1)); }
gone() { wait_until "the station to see adapter $1 leave" 150 left "$1"; }

# station_has COUNT PATTERN: the station's JSON Lines hold COUNT lines with PATTERN.
station_has() { (($(grep -c -- "$2" "$share/station.json" 2>/dev/null) >= $1)); }

# sending BOARD: the station's BOARD-th board has had bytes acknowledged.
sending() {
  awk -v board="$1" '/"event":"start"/ { n++ } n == board && /"event":"progress".*"sent":[1-9]/ { found = 1 }
    END { exit !found }' "$share/station.json" 2>/dev/null
}

host_drive() {
  wait_until "the station to start" 300 test -e "$share/station.started"
  plug board1
  wait_until "board1 done" 150 station_has 1 '"event":"done"'
  unplug board1
  gone 1
  plug board2
  # board2 answers five packets and then falls silent: it is pulled out mid-transfer.
  wait_until "board2 under way" 150 sending 2
  unplug board2
  wait_until "board2 lost" 150 station_has 1 '"reason":"lost"'
  gone 2
  plug board3
  wait_until "board3 done" 150 station_has 2 '"event":"done"'
  unplug board3
  gone 3  # so that the flash that waits finds no /dev/ttyUSB0 at first
  touch "$share/station.stop"
  wait_until "the flash that waits" 300 test -e "$share/waiting.started"
  plug board4
}

host_check() {
  check_delivered board1
  check_delivered board3
  check_delivered board4
}
