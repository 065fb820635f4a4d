#!/usr/bin/env bash
# velmora-cli.exe under wine against the Linux device simulator, over a COM
# port that wine maps to the simulator's pseudo-terminal: the image arrives
# byte for byte despite faults, failures end with their exit codes, the line
# settings read back from the pseudo-terminal, and the modem lines follow
# the download. A preloaded shim gives the pseudo-terminal modem lines
# (without them wine's WaitCommEvent fails every few milliseconds).
# Usage: cli_under_wine.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR   (WINEPREFIX set up by scripts/wine-prefix.sh)
set -euo pipefail
windows=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
exe=$windows/tools/velmora-cli.exe
cli=$linux/tools/velmora-cli
shim=$linux/tests/libvelmora_modem_shim.so
work=$(mktemp -d)
com=$WINEPREFIX/dosdevices/com9
device="" watcher=""
cleanup() {
  [[ -n $device ]] && kill $device 2>/dev/null
  [[ -n $watcher ]] && kill $watcher 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "cli_under_wine: $*"; exit 1; }

"$cli" sample "$work/qor.bin" --sealed
"$cli" inspect "$work/qor.bin" --image "$work/expected.bin" >/dev/null

start_device() {  # options...
  "$cli" simulate --link "$com" "$@" > "$work/device.log" 2>/dev/null & device=$!
  # a link to its pseudo-terminal; 60 s is a fail-safe for a loaded machine
  for _ in $(seq 600); do [[ -c $com ]] && break; sleep 0.1; done
  [[ -c $com ]] || fail "the simulator made no COM9"
}
# Any command (the locale tells wine how to read the command line's bytes).
wine_cli() {  # expected-exit arguments...
  local expected=$1; shift
  local status=0
  (cd "$work" && env LC_ALL=C.UTF-8 LD_PRELOAD="$shim" VELMORA_MODEM_LOG="$work/modem.log" \
     timeout -s KILL 60 wine "$exe" "$@") > "$work/flash.log" 2>&1 || status=$?
  [[ $status -eq $expected ]] || { cat "$work/flash.log"; fail "exit $status, expected $expected ($*)"; }
}
wine_flash() {  # expected-exit options...
  local expected=$1; shift
  wine_cli "$expected" flash --port COM9 "$@"
}

watch_opens() {  # PATH: counts in $work/opens.log each time PATH is opened
  : > "$work/opens.log"
  python3 -c 'import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init()
if fd < 0 or libc.inotify_add_watch(fd, sys.argv[1].encode(), 0x20) < 0: sys.exit("inotify failed")
print("watching", flush=True)
while True:
    for _ in range(0, len(os.read(fd, 4096)), 16): print("opened", flush=True)' "$1" >> "$work/opens.log" & watcher=$!
  for _ in $(seq 100); do grep -q watching "$work/opens.log" && break; sleep 0.05; done
}
opens() { grep -c opened "$work/opens.log" || true; }
await_opens() {  # COUNT PID: waits until PATH was opened COUNT times more than now, while PID runs
  local want=$(( $(opens) + $1 ))
  for _ in $(seq 600); do
    (( $(opens) >= want )) && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
end_watch() { kill $watcher 2>/dev/null; wait $watcher 2>/dev/null || true; watcher=""; }

# The whole image, through resends, damaged packets and noise.
start_device --out "$work/received.bin" --resend-every 5 --corrupt-every 11 --noise
wine_flash 0 --file qor.bin --log rec.jsonl
wait $device; device=""
cmp -s "$work/received.bin" "$work/expected.bin" || fail "the received image differs"
grep -q "done:" "$work/flash.log" || fail "no summary"
echo "cli_under_wine: byte-exact through faults"

# The modem lines: low as the port opens (one EscapeCommFunction per line, so
# DTR goes first), DTR up for the transfer, down at the end; RTS never up.
[[ $(cat "$work/modem.log") == $'DTR=0 RTS=1\nDTR=0 RTS=0\nDTR=1 RTS=0\nDTR=0 RTS=0' ]] || {
  cat "$work/modem.log"; fail "modem lines out of order"; }
echo "cli_under_wine: modem lines in order"

# The record as CSV: each row ends with one CR LF (the C library's text
# mode would turn its LF into a CR LF of its own).
(cd "$work" && env LC_ALL=C.UTF-8 timeout -s KILL 60 wine "$exe" log summary rec.jsonl --csv) > "$work/rec.csv" ||
  fail "log summary --csv"
python3 -c 'import sys
rows = open(sys.argv[1], "rb").read()
assert rows.count(b"\n") >= 2 and rows.count(b"\n") == rows.count(b"\r\n") and b"\r\r" not in rows, rows' "$work/rec.csv" ||
  fail "the CSV rows do not end with one CR LF each"
echo "cli_under_wine: log summary --csv ends each row with one CR LF"

# A record the disk takes only in part (a file size limit of 1 KiB plays the
# full disk) is refused with the disk's reason, not "Success".
start_device --out "$work/received.bin"
printf '%1000s\n' "" > "$work/full.jsonl"
status=0
(cd "$work" && ulimit -f 1 && trap '' XFSZ && exec env LC_ALL=C.UTF-8 timeout -s KILL 60 wine "$exe" flash \
   --port COM9 --file qor.bin --log full.jsonl) 2>&1 | cat > "$work/flash.log" || status=$?
wait $device || true; device=""
[[ $status -eq 2 ]] || { cat "$work/flash.log"; fail "a full disk: exit $status, expected 2"; }
grep -q "could not record it: cannot write to full.jsonl: Disk full" "$work/flash.log" ||
  { cat "$work/flash.log"; fail "a full disk is not named as the reason"; }
echo "cli_under_wine: a record the disk takes only in part names the full disk"

# --config naming a COM port is refused by its name: the port is never
# opened to be read (opening it could change its modem lines).
start_device --silent-after 0
watch_opens "$(readlink "$com")"
wine_flash 2 --file qor.bin --config COM9
grep -q "cannot read the configuration file COM9: it is a device, not a regular file" "$work/flash.log" ||
  { cat "$work/flash.log"; fail "--config COM9 was not refused"; }
[[ $(opens) -eq 0 ]] || fail "--config COM9 opened the port before refusing it"
end_watch
kill $device; wait $device 2>/dev/null || true; device=""
echo "cli_under_wine: --config COM9 is refused without opening the port"

# The command before each attempt runs through cmd /c with the board in its
# environment; one that fails ends the attempt before the port is opened.
start_device --out "$work/hooked.bin"
wine_flash 0 --file qor.bin --before-each 'echo [%VELMORA_PORT%:%VELMORA_ATTEMPT%]>hook.txt'
wait $device; device=""
[[ $(tr -d '\r\n' < "$work/hook.txt") == "[COM9:1]" ]] || fail "the hook saw $(cat "$work/hook.txt")"
start_device --silent-after 0
wine_flash 3 --file qor.bin --retries 1 --before-each 'echo no power & exit /b 7'
grep -q "before attempt 2 (echo no power & exit /b 7) failed with exit code 7; it said: no power" "$work/flash.log" ||
  { cat "$work/flash.log"; fail "the failing hook"; }
wine_flash 3 --file qor.bin --hook-timeout 1 --before-each 'ping -n 30 127.0.0.1 >nul'
grep -q "took longer than 1 s and was ended" "$work/flash.log" || { cat "$work/flash.log"; fail "the hook's time-out"; }
kill $device; wait $device 2>/dev/null || true; device=""
echo "cli_under_wine: the command before each attempt, through cmd /c, failing and timed out"

# COM1 to COM9 have file attributes whether or not a port is there, so a
# run must look for the device itself. To see it look, COM9 first names a
# plain file (opened, it is no serial device, so no board): the run opens it
# to look and waits; once the simulator's link takes its place, the board
# is there. Wine's COM9 is in neither SetupAPI nor SERIALCOMM, so it is
# found by opening it.
absent_com9() { : > "$work/not-a-port"; ln -sfn "$work/not-a-port" "$com"; watch_opens "$work/not-a-port"; }

absent_com9
(wine_flash 0 --file qor.bin --wait) & flash=$!
await_opens 2 $flash || { cat "$work/flash.log"; fail "--wait did not wait for COM9"; }
start_device --out "$work/waited.bin"
wait $flash || fail "--wait on COM9 did not flash the board that appeared"
wait $device; device=""
end_watch
cmp -s "$work/waited.bin" "$work/expected.bin" || fail "--wait on an unlisted COM port"
echo "cli_under_wine: --wait waits while COM9 is absent and flashes it once it appears"

# flash --station on COM9, started before any board: it waits, flashes the
# board plugged in, sees it leave (the simulator ends and its link goes)
# and flashes the next one.
absent_com9
(cd "$work" && exec env LC_ALL=C.UTF-8 LD_PRELOAD="$shim" timeout -s KILL 120 wine "$exe" flash --station \
   --port COM9 --file qor.bin) > "$work/station.log" 2>&1 & station=$!
await_opens 2 $station || { cat "$work/station.log"; fail "the station did not wait for COM9"; }
end_watch
until_logged() {  # COUNT TEXT: waits until the station's log holds TEXT COUNT times
  for _ in $(seq 600); do (( $(grep -c -- "$2" "$work/station.log" || true) >= $1 )) && return 0; sleep 0.1; done
  cat "$work/station.log" "$work/device.log"; kill $station; fail "the station: no '$2' (x$1)"
}
start_device --out "$work/station1.bin"
until_logged 1 "COM9: done"
wait $device; device=""
until_logged 1 "unplugged; waiting for the next board"
start_device --out "$work/station2.bin"
until_logged 1 "ok 2 · failed 0 · total 2"
wait $device; device=""
kill $station; wait $station 2>/dev/null || true
cmp -s "$work/station1.bin" "$work/expected.bin" && cmp -s "$work/station2.bin" "$work/expected.bin" ||
  fail "a station's image differs"
echo "cli_under_wine: flash --station on COM9 waits for the board, sees it leave and flashes the next"

# The command's shell is the system's cmd.exe, never one planted in the
# current folder; cmd /s /c runs a quoted program path with spaces as
# written; what the command prints in the console's code page arrives as UTF-8.
hook_case() {  # hook, the file where the text must be ("" for the run's messages), the text
  rm -f "$work/hook.txt"
  wine_cli 3 flash --port COM42 --file qor.bin --before-each "$1"
  local seen=$work/${2:-flash.log}
  grep -qF -- "$3" "$seen" 2>/dev/null || { cat "$work/flash.log"; fail "hook '$1': '$3' is not in $seen"; }
}
mkdir -p "$work/my tools"
printf '@echo [%%~1]>"%%~2"\r\n' > "$work/my tools/say it.cmd"
printf 'gr\x81\xe1e\r\n' > "$work/oem.txt"  # "grüße" in code page 437 (and 850)
cp "$exe" "$work/cmd.exe"
hook_case 'echo real>hook.txt' hook.txt real
hook_case '"my tools\say it.cmd" "two words" hook.txt' hook.txt '[two words]'
hook_case 'type oem.txt & exit /b 5' "" 'failed with exit code 5; it said: grüße'
rm "$work/cmd.exe"
echo "cli_under_wine: the system's cmd.exe, a quoted path with spaces, output in the OEM code page"

# A device that hangs up, and one that stays silent.
start_device --hangup-after 3
wine_flash 3 --file qor.bin
grep -q "vanished or hung up" "$work/flash.log" || fail "no hang-up message"
wait $device || true; device=""
start_device --silent-after 2
wine_flash 4 --file qor.bin --timeout 0.5
grep -q "stayed silent" "$work/flash.log" || fail "no time-out message"
wait $device || true; device=""
echo "cli_under_wine: hang-up exit 3, silence exit 4"

# A hang-up while the reader's wait is pending, on a line paced like a real
# one: the device stops answering mid-transfer, so the reader waits, and
# then goes away. Wine never ends that wait by itself (the shim's modem
# lines answer after the hang-up) and no cancel reaches it: only the port's
# own look at the device ends the run, without --timeout, as a lost port.
start_device --baud 115200 --silent-after 3
rm -f "$work/modem.log"
status=0
(wine_flash 3 --file qor.bin) & flash=$!
for _ in $(seq 300); do grep -q "DTR=1" "$work/modem.log" 2>/dev/null && break; sleep 0.1; done
sleep 1  # the three packets take 70 ms; then the reader waits for an answer that never comes
kill -KILL $device; wait $device 2>/dev/null || true; device=""
wait $flash || status=$?
[[ $status -eq 0 ]] || fail "a hang-up during a pending wait"
grep -q "lost the connection to COM9: the device vanished or hung up" "$work/flash.log" || {
  cat "$work/flash.log"; fail "no lost-port message after a hang-up during a pending wait"; }
echo "cli_under_wine: a hang-up during a pending wait ends the run with exit 3"

# A name outside the ANSI code page, through the UTF-16 command line: the
# sample is written, inspected and flashed under it, and printed in UTF-8.
name="fïrmwäre-日本.bin"
wine_cli 0 sample "$name" --sealed
wine_cli 0 inspect "$name" --image "image-$name"
cmp -s "$work/image-$name" "$work/expected.bin" || fail "the image written under a UTF-8 name differs"
start_device --out "$work/received.bin"
wine_flash 0 --file "$name"
wait $device; device=""
cmp -s "$work/received.bin" "$work/expected.bin" || fail "the image from a UTF-8 name differs"
grep -qF "flashing $name" "$work/flash.log" || { cat "$work/flash.log"; fail "the name is not printed in UTF-8"; }
echo "cli_under_wine: a file name outside the ANSI code page is read, written and printed"

# The user's velmora.toml under an %APPDATA% outside the ANSI code page is
# opened by its wide path, named on standard error and in force (it was
# skipped without a word). cmd sets the variable: wine sets its own APPDATA.
appdata="$work/Zoë Ωmega"
mkdir -p "$appdata/Velmora"
printf 'label = "from appdata"\n' > "$appdata/Velmora/velmora.toml"
cp "$exe" "$work/velmora-cli.exe"
(cd "$work" && env LC_ALL=C.UTF-8 timeout -s KILL 60 \
   wine cmd /c "set APPDATA=Z:$(printf '%s' "$appdata" | tr / '\\')&&velmora-cli.exe config") > "$work/config.log" 2>&1 ||
  { cat "$work/config.log"; fail "config under a UTF-8 %APPDATA%"; }
grep -q "settings read from .*Zoë Ωmega.Velmora.velmora.toml" "$work/config.log" &&
  grep -q "label  *from appdata" "$work/config.log" || { cat "$work/config.log"; fail "the user's file under a UTF-8 %APPDATA%"; }
echo "cli_under_wine: the user's velmora.toml under an %APPDATA% outside the ANSI code page is read"

# COM names without case and with the device prefix; a folder is no serial device.
for port in com9 '\\.\com9'; do
  start_device --out "$work/received.bin"
  wine_cli 0 flash --port "$port" --file qor.bin
  wait $device; device=""
  cmp -s "$work/received.bin" "$work/expected.bin" || fail "the image through $port differs"
done
wine_cli 3 flash --port 'C:\windows' --file qor.bin
grep -q "not a serial device" "$work/flash.log" || { cat "$work/flash.log"; fail "a folder as the port"; }
echo "cli_under_wine: com9 and \\.\com9 are COM9; a folder is not a serial device"

# The record must be a regular file on a disk: the board's own COM port, NUL,
# a named pipe and the firmware file are refused before any port is opened.
start_device --silent-after 0
for log in COM9 '\\.\COM9' NUL 'C:\nul.txt' '\\.\pipe\velmora-record' qor.bin; do
  rm -f "$work/modem.log"
  wine_flash 2 --file qor.bin --log "$log"
  grep -Eq "is (a device or a pipe, not a regular file on a disk|the firmware file)" "$work/flash.log" ||
    { cat "$work/flash.log"; fail "--log $log was not refused"; }
  [[ ! -e $work/modem.log ]] || fail "--log $log: a port was opened before the record was refused"
done
kill $device; wait $device 2>/dev/null || true; device=""
echo "cli_under_wine: a COM port, NUL, a named pipe and the firmware are refused as the record"

# The port table and the doctor: wine's SERIALCOMM lists its own ports
# (COM1 for /dev/ttyS0) and its SetupAPI no serial device, so the table has
# COM names without descriptions; a COM port mapped to the simulator opens
# and is fine, one that is not there is said to be missing, exit 1.
wine_cli 0 ports --json
python3 -c 'import json, sys
ports = json.load(open(sys.argv[1]))
keys = {"schema", "name", "path", "description", "manufacturer", "vid", "pid", "serial", "by_id", "driver"}
assert all(set(p) == keys and p["name"].startswith("COM") for p in ports), ports' "$work/flash.log" ||
  { cat "$work/flash.log"; fail "ports --json"; }
start_device --out "$work/received.bin"
wine_cli 0 doctor COM9
grep -q "^COM9 (COM9): ok" "$work/flash.log" || { cat "$work/flash.log"; fail "doctor on a working port"; }
kill $device; wait $device 2>/dev/null || true; device=""
wine_cli 1 doctor COM42
grep -q "COM42 does not exist" "$work/flash.log" || { cat "$work/flash.log"; fail "doctor on a missing port"; }
wine_cli 3 flash --port usb:0403:6001 --file qor.bin
grep -q "no port matches 'usb:0403:6001'" "$work/flash.log" || { cat "$work/flash.log"; fail "usb pattern"; }
echo "cli_under_wine: ports --json, doctor on a working and a missing port, usb:VID:PID without a match"

# The line settings as the pseudo-terminal has them while the transfer runs.
start_device --silent-after 1
pty=$(readlink "$com")
(cd "$work" && env LD_PRELOAD="$shim" timeout -s KILL 60 wine "$exe" flash --port COM9 --file qor.bin --timeout 3 \
   > "$work/flash.log" 2>&1) & flash=$!
settings=""
for _ in $(seq 100); do
  grep -q "progress" "$work/flash.log" 2>/dev/null && settings=$(stty -F "$pty" -a 2>/dev/null) && break
  sleep 0.1
done
wait $flash || true
wait $device || true; device=""
[[ $settings == *"speed 115200 baud"* ]] || { echo "$settings"; fail "not at 115200 bit/s"; }
for want in cs8 -parenb -cstopb -crtscts -ixon -ixoff; do
  tr ' ' '\n' <<< "$settings" | grep -qx -- "$want" || { echo "$settings"; fail "line setting '$want' missing"; }
done
echo "cli_under_wine: 115200 8N1, no flow control, as the pseudo-terminal reads it"
# Network ports: ser2net on 127.0.0.1 serves the simulator's pseudo-terminal
# over RFC 2217 and raw TCP; wine's sockets are the host's.
read -r telnet_port raw_port < <(python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
"$cli" simulate --serve --resend-every 5 --link "$work/net.pty" --out "$work/net.bin" > "$work/net.log" 2>/dev/null &
device=$!
for _ in $(seq 50); do [[ -e $work/net.pty ]] && break; sleep 0.1; done
{
  for name in rfc raw; do
    [[ $name == rfc ]] && accepter="telnet(rfc2217),tcp,127.0.0.1,$telnet_port" || accepter="tcp,127.0.0.1,$raw_port"
    printf 'connection: &%s\n  accepter: %s\n  connector: serialdev,%s,115200n81,local\n' "$name" "$accepter" "$work/net.pty"
    printf '  options:\n    kickolduser: true\n    chardelay: false\n'
  done
} > "$work/ser2net.yaml"
ser2net -n -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >/dev/null 2>&1 & server=$!
# Listening, as /proc/net/tcp says (a test connection would make ser2net open
# and flush the device, which could swallow the first run's hello).
listening() { grep -qi " 0100007F:$(printf %04X "$1") [0-9A-F:]* 0A " /proc/net/tcp; }
for _ in $(seq 100); do listening "$telnet_port" && listening "$raw_port" && break; sleep 0.05; done
verified=0
for port in "rfc2217://127.0.0.1:$telnet_port" "tcp://127.0.0.1:$raw_port"; do
  status=0
  (cd "$work" && timeout -s KILL 60 wine "$exe" flash --port "$port" --file qor.bin) > "$work/flash.log" 2>&1 || status=$?
  [[ $status -eq 0 ]] || { cat "$work/flash.log"; kill $server; fail "exit $status through $port"; }
  verified=$((verified + 1))  # the simulator writes the image before it prints its verdict
  for _ in $(seq 100); do (( $(grep -c "image verified" "$work/net.log") >= verified )) && break; sleep 0.05; done
  cmp -s "$work/net.bin" "$work/expected.bin" || { kill $server; fail "the image through $port differs"; }
done
kill $server; wait $server 2>/dev/null || true
kill $device; wait $device 2>/dev/null || true; device=""
echo "cli_under_wine: byte-exact through ser2net over RFC 2217 and raw TCP"
# The station: its page's API answers from Windows too, with one done slot
# (slots are named by their ports there).
# Once, under a loaded full run, the station's first board ended as lost at
# 0% and was not seen again in a dozen reruns; until that is understood, a
# lost first board is shown with both sides' logs and the check runs once more.
station_once() {  # returns 1 when no board ended done
  start_device --out "$work/station.bin"
  (cd "$work" && exec env LC_ALL=C.UTF-8 LD_PRELOAD="$shim" timeout -s KILL 60 wine "$exe" station --no-browser \
     --listen 127.0.0.1:0 --port COM9 --file qor.bin) > "$work/station.log" 2>&1 & station=$!
  address=""
  for _ in $(seq 300); do
    address=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/station.log" || true)
    [[ -n $address ]] && break
    sleep 0.1
  done
  [[ -n $address ]] || { cat "$work/station.log"; fail "the station printed no page address"; }
  for _ in $(seq 300); do state | grep -q '"slot":"COM9"[^}]*"state":"\(done\|failed\)"' && break; sleep 0.1; done
  local done=0
  state | grep -q '"counts":{"ok":1,"failed":0,"total":1}' && done=1
  [[ $done -eq 1 ]] || { state; cat "$work/station.log" "$work/device.log"; }
  [[ $done -eq 0 ]] ||
    [[ $(curl -s -o /dev/null -w '%{http_code}' "${address%%/\?*}/api/state") == 401 ]] || fail "the API answered without the token"
  kill $station 2>/dev/null; wait $station 2>/dev/null || true
  [[ $done -eq 1 ]] || kill $device 2>/dev/null  # a device that saw no transfer waits on
  wait $device 2>/dev/null || true; device=""
  [[ $done -eq 1 ]]
}
state() { curl -s -H "Authorization: Bearer ${address##*token=}" "${address%%/\?*}/api/state"; }
station_once || { echo "cli_under_wine: WARNING: the station's board was not done; once more"; station_once; } ||
  fail "no done slot"
cmp -s "$work/station.bin" "$work/expected.bin" || fail "the station's image differs"
echo "cli_under_wine: the station serves /api/state with one done slot"
# This build has no MQTT client: --publish says so before anything is opened.
wine_flash 2 --file qor.bin --log published.jsonl --publish mqtt://st1@127.0.0.1/factory/line3
grep -q "this build has no MQTT client" "$work/flash.log" || { cat "$work/flash.log"; fail "--publish not refused"; }
[[ ! -e $work/published.jsonl ]] || fail "--publish refused after the log was made"
echo "cli_under_wine: --publish refused without an MQTT client"
echo "cli_under_wine: all passed"
