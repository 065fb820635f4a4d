# velmora-cli station --all: three adapters plugged in while it runs, each
# flashed; its /api/state names the slots by their USB paths, all done.
. ./guest_lib.sh
busybox ifconfig lo 127.0.0.1 up
velmora-cli station --all --no-browser --listen 127.0.0.1:8600 --file qor.bin >station.txt 2>station.err &
station=$!
tenths=300
until grep -q "station page:" station.err 2>/dev/null; do
  [ "$tenths" -le 0 ] && { cat station.err >&3; fail "the station printed no page address"; }
  tenths=$((tenths - 1))
  usleep 100000
done
token=$(sed -n 's/.*token=\([0-9a-f]*\).*/\1/p' station.err)
touch station.started
wait_for_path station.stop 900
busybox wget -q -O state.json --header "Authorization: Bearer $token" http://127.0.0.1:8600/api/state ||
  fail "no answer from /api/state"
busybox wget -q -O /dev/null http://127.0.0.1:8600/api/state 2>/dev/null && fail "/api/state answered without the token"
kill -INT "$station"
wait "$station" || true
cat station.err
expect_in state.json "three slots done, with the counts" '"counts":{"ok":3,"failed":0,"total":3}'
done=$(grep -o '"slot":"[0-9]*-[0-9.]*","name":"[^"]*","port":"/dev/ttyUSB[0-9]","state":"done"' state.json | wc -l)
[ "$done" -eq 3 ] || fail "not three slots named by their USB paths and done: $(cat state.json)"
pass "three slots named by their USB paths, each done"
