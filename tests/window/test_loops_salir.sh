#!/usr/bin/env bash
# The real program under Xvfb: motor 1 "Derecha" turning, "Lectura " clicked inside it, then
# "Salir" from inside both loops: the process ends at once with status 0, and neither loop writes
# anything more (the data lines stay inputs, no closing ControlIdle).
set -euo pipefail
panel=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xvfb.sh"
start_xvfb

launch "$panel" --trace="$WORK/T"
wid=$(wait_window "DEMO Software tavrek")
sleep 0.5

writes() { cut -d' ' -f2- "$WORK/T"; }

click_at "$wid" $(centre $((7560 + 120)) $((2040 + 360)) 855 375) # Command17, motor 1 "Derecha"
sleep 0.5
grep -q '^OUT 888 2$' <(writes) || { echo "FAIL: the motor does not step"; writes; exit 1; }
click_at "$wid" $(centre $((3000 + 240)) $((4080 + 600)) 1455 495) # Command22, "Lectura "
sleep 0.5
[ "$(writes | tail -n 1)" = "OUT 890 43" ] || { echo "FAIL: the monitor did not start"; writes; exit 1; }
lines=$(wc -l <"$WORK/T")

click_at "$wid" $(centre $((0 + 120)) $((3000 + 960)) 1095 495) # Command37, "Salir"
for _ in $(seq 50); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$APP_PID" 2>/dev/null && { echo "FAIL: Salir did not end the program from inside the loops"; exit 1; }
set +e
wait "$APP_PID"
status=$?
set -e
[ "$status" -eq 0 ] || { echo "FAIL: Salir at depth exited $status"; exit 1; }
[ "$(wc -l <"$WORK/T")" -eq "$lines" ] || { echo "FAIL: written after Salir"; writes; exit 1; }
echo "window Salir from nested loops: ok"
