# The station flashes each adapter as the host plugs it in; a flash with
# --wait starts once its port appears.
. ./guest_lib.sh
velmora-cli flash --station --all --file qor.bin --json >station.json 2>station.txt &
station=$!
touch station.started
wait_for_path station.stop 600
kill -INT "$station"
status=0
wait "$station" || status=$?
cat station.txt
grep -v '"event":"progress"' station.json >events.json
grep -q '"results":\[{[^}]*"result":"ok"[^}]*},{[^}]*"result":"lost"[^}]*},{[^}]*"result":"ok"[^}]*}\]' events.json ||
  fail "the station's boards are not done, lost, done: $(cat events.json)"
# Stopped with Ctrl-C, a station ends with the status of its first failed board.
[ "$status" -eq 3 ] || fail "the station ended with $status, not 3 (lost)"
pass "the first and third boards done, the one pulled out lost (status $status)"

[ -e /dev/ttyUSB0 ] && fail "/dev/ttyUSB0 is still there before the flash that waits for it"
velmora-cli flash --wait --port /dev/ttyUSB0 --file qor.bin --json >wait.json 2>wait.txt &
waiting=$!
touch waiting.started
status=0
wait "$waiting" || status=$?
cat wait.txt
[ "$status" -eq 0 ] || fail "flash --wait ended with $status"
expect_in wait.json "flash --wait flashed the adapter plugged in later" '"event":"done","port":"/dev/ttyUSB0"'
