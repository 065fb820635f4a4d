# Each board's result as on a pseudo-terminal; the run's exit status is that
# of the first failed port in the order given (the silent one: no progress).
. ./guest_lib.sh
wait_for_path /dev/ttyUSB3
expect_status 3 "flash by usb:0403:6001 with four such adapters" \
  velmora-cli flash --port usb:0403:6001 --file qor.bin >ambiguous.txt 2>&1
expect_in ambiguous.txt "the four matches are listed" ttyUSB0 ttyUSB1 ttyUSB2 ttyUSB3
resend=$(usb_tty RESEND) damage=$(usb_tty DAMAGE) silent=$(usb_tty SILENT) hangup=$(usb_tty HANGUP)
expect_status 4 "flash of five boards with four faults" \
  velmora-cli flash --port usb:0403:6001:RESEND --port usb:0403:6001:DAMAGE \
  --port usb:0403:6001:SILENT --port usb:0403:6001:HANGUP --port /dev/ttyS1 \
  --file qor.bin --timeout 3 --json >flash.json
grep '"event":"summary"' flash.json >summary.json
expect_in summary.json "each board's result" \
  "\"port\":\"$resend\",\"result\":\"ok\"" "\"port\":\"$damage\",\"result\":\"ok\"" \
  "\"port\":\"$silent\",\"result\":\"no-progress\"" "\"port\":\"$hangup\",\"result\":\"lost\"" \
  '"port":"/dev/ttyS1","result":"ok"'
