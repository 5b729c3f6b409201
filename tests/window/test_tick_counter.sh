#!/usr/bin/env bash
# The tick counter in a real window: "999" typed into the target box and "Inicio" clicked give
# ControlIdle, 999 ticks holding D0 high and the 0 of the finish in the trace; an empty target
# opens the message box titled "Tavrek". Prints how long the count took after the click, from
# the trace's timestamps (a measurement, not a pass/fail condition).
source "$(dirname "$0")/preamble.sh"
start_xvfb

launch "$panel" --trace="$WORK/T"
wid=$(wait_window "DEMO Software tavrek")
wait_main_painted "$wid"

# Controls of Frame5, which lies at (7200, 120) twips.
text1=$(centre $((7200 + 480)) $((120 + 1200)) 615 285)
inicio=$(centre $((7200 + 240)) $((120 + 360)) 975 375)

click_at "$wid" $text1
xdotool key --window "$wid" ctrl+a
xdotool type --window "$wid" 999
click_at "$wid" $inicio
wait_lines "$WORK/T" 1003 "the count to 999" 10

expected=$(printf 'OUT 890 11\nOUT 888 0\nOUT 890 11\n'; for _ in $(seq 999); do echo 'OUT 888 1'; done; echo 'OUT 888 0')
got=$(cut -d' ' -f2- "$WORK/T")
if [ "$got" != "$expected" ]; then
    echo "FAIL: trace"
    diff <(echo "$expected") <(echo "$got") | head -20 || true
    exit 1
fi
# From the write of ControlIdle, the click's first step, to the 0 of the finish.
awk 'NR == 3 { click = $1 } END { printf "tick counter: 999 ticks in %.4f s from the click\n", ($1 - click) / 1e6 }' "$WORK/T"

# An empty target: the message box, and nothing written but ControlIdle. (The clicks wait in the
# queue behind the 300 beeps of the finish.)
click_at "$wid" $text1
xdotool key --window "$wid" ctrl+a BackSpace
click_at "$wid" $inicio
box=$(wait_window 'Tavrek$')
xdotool windowfocus --sync "$box" key Return  # OK
wait_no_window 'Tavrek$' "the message box did not close"
# "ON" of D0 after the box has gone marks the end of what the empty target wrote.
click_at "$wid" $(centre 9600 4440 495 255)
wait_lines "$WORK/T" 1005 "the write of ON D0"
[ "$(tail -n 2 "$WORK/T" | cut -d' ' -f2-)" = $'OUT 890 11\nOUT 888 1' ] &&
    [ "$(wc -l <"$WORK/T")" -eq 1005 ] || { echo "FAIL: empty target trace"; tail -n 3 "$WORK/T"; exit 1; }
echo "window tick counter: ok"
