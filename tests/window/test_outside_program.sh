#!/usr/bin/env bash
# An outside program lights the board window's LEDs: with the panel running on the simulated
# board, the classroom counter run under trainer-board-run writes 0, 1, 2 to LPT1 through ppdev,
# and the board window shows D1 lit and D0 unlit; the trace records the counter's writes with
# its PID, and the panel's own "ON" of C3 still lights C3 beside them.
source "$(dirname "$0")/preamble.sh"
build=$(cd "$(dirname "$panel")/.." && pwd)
start_xvfb

launch "$panel" --trace="$WORK/T"
main=$(wait_window "DEMO Software tavrek")
board=$(wait_window "Tarjeta simulada")
read -r bx by < <(window_origin "$board")
# In the board window the drawing lies at (5, 5); LED Dn's centre is at (266 + 15(7 - n), 122)
# and LED Ck's at (20 + 15k, 122).
data_led() { echo $((bx + 5 + 266 + 15 * (7 - $1))) $((by + 5 + 122)); }
control_led() { echo $((bx + 5 + 20 + 15 * $1)) $((by + 5 + 122)); }
lit="#FF1E1E"
unlit="#691E1E"

expect_pixel $(data_led 1) "$unlit" "D1 LED at start"
# The socket is there once the windows are.
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/trainer-panel/board" ] && break; sleep 0.1; done
"$build/supervisor/trainer-board-run" "$build/examples/ppdev_counter" 3 0 &
counter=$!
wait $counter || { echo "FAIL: the counter ended with status $?"; exit 1; }
expect_pixel $(data_led 1) "$lit" "D1 LED after the outside counter"
expect_pixel $(data_led 0) "$unlit" "D0 LED after the outside counter"

on_c3=$(centre $((120 + 480 * 3)) $((1680 + 480)) 495 375)
click_at "$main" $on_c3
expect_pixel $(control_led 3) "$lit" "C3 LED after ON of C3"
expect_pixel $(data_led 1) "$lit" "D1 LED beside the panel's write"

outside=$(grep -c " OUT 888 [0-9]* PID $counter\$" "$WORK/T" || true)
[ "$outside" -eq 3 ] || { echo "FAIL: the trace has $outside of the counter's 3 writes"; cat "$WORK/T"; exit 1; }
grep -q ' OUT 890 3$' "$WORK/T" || { echo "FAIL: the trace lacks the panel's own write"; cat "$WORK/T"; exit 1; }
echo "outside program: ok"
