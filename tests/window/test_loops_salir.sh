#!/usr/bin/env bash
# The real program under Xvfb: motor 1 "Derecha" turning, "Lectura " clicked inside it, then
# "Salir" from inside both loops: the process ends at once with status 0, and neither loop writes
# anything more (the data lines stay inputs, no closing ControlIdle).
source "$(dirname "$0")/preamble.sh"
start_xvfb

launch "$panel" --trace="$WORK/T"
wid=$(wait_window "DEMO Software tavrek")
wait_main_painted "$wid"

writes() { cut -d' ' -f2- "$WORK/T"; }
stepped() { grep -q '^OUT 888 2$' <(writes); }
monitoring() { [ "$(writes | tail -n 1)" = "OUT 890 43" ]; }

click_at "$wid" $(centre $((7560 + 120)) $((2040 + 360)) 855 375) # Command17, motor 1 "Derecha"
wait_until 10 stepped || { echo "FAIL: the motor does not step"; writes; exit 1; }
click_at "$wid" $(centre $((3000 + 240)) $((4080 + 600)) 1455 495) # Command22, "Lectura "
wait_until 10 monitoring || { echo "FAIL: the monitor did not start"; writes; exit 1; }
lines=$(wc -l <"$WORK/T")

click_at "$wid" $(centre $((0 + 120)) $((3000 + 960)) 1095 495) # Command37, "Salir"
wait_exit "Salir did not end the program from inside the loops"
[ "$EXIT_STATUS" -eq 0 ] || { echo "FAIL: Salir at depth exited $EXIT_STATUS"; exit 1; }
[ "$(wc -l <"$WORK/T")" -eq "$lines" ] || { echo "FAIL: written after Salir"; writes; exit 1; }
echo "window Salir from nested loops: ok"
