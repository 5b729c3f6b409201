#!/usr/bin/env bash
# A held key presses once in a real window, on a busy machine: with the processors loaded, Space
# held for 1.5 s on the focused "OFF" of D7 writes once, and so does Return held on its "ON",
# though the focus passes to the other button of the pair at each press; Return held on
# "Graficador" opens the grapher once, and its repeats press nothing there. The X server repeats a
# held key (checked first with xev, which asks for no detectable auto-repeat: release and press
# pairs); the port trace counts the writes.
source "$(dirname "$0")/preamble.sh"
start_xvfb

# The server repeats a key held by XTEST.
xev -name keywatch >"$WORK/xev" 2>&1 &
xev_pid=$!
watch=$(wait_window keywatch)
xdotool mousemove --window "$watch" 10 10 keydown space sleep 1 keyup space
sleep 0.2
kill "$xev_pid"
presses=$(grep -c KeyPress "$WORK/xev" || true)
[ "$presses" -ge 5 ] || { echo "SKIP: the X server does not repeat a held key ($presses presses)"; exit 77; }

launch "$panel" --trace="$WORK/T"
wid=$(wait_window "DEMO Software tavrek")
wait_main_painted "$wid"
wait_lines "$WORK/T" 2 "the start-up writes"
# "ON" of D7, in the window made active (there is no window manager): writes 128 and hands the
# focus to its "OFF".
xdotool windowfocus --sync "$wid"
click_at "$wid" 432 304
wait_lines "$WORK/T" 3 "the write of D7 ON"

# Busy processors for the holds: one spinning shell per processor but one, ended after them.
load=()
for _ in $(seq 2 "$(nproc)"); do
    timeout 20 sh -c 'while :; do :; done' &
    load+=($!)
done
trap 'kill "${load[@]}" 2>/dev/null || true; kill $APP_PID $XVFB_PID 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR" "$WORK"' EXIT

hold() {
    xdotool mousemove --window "$wid" 700 20 keydown "$1" sleep 1.5 keyup "$1"
    sleep 0.5  # the last repeats and the release reach the panel
}
hold space   # D7 OFF: 888 <- 0, the focus to D7 ON
hold Return  # D7 ON: 888 <- 128, the focus to D7 OFF
# "Graficador" focused by a press that ends off it (no click), then Return held: the grapher
# opens once (888 <- 0, 890 <- 43) and takes the keyboard, and the repeats that reach it press
# none of its buttons ("Regresar" would hide it again, writing 888 <- 0 and 890 <- 11).
read -r bx by <<<"$(centre 120 $((3000 + 240)) 1095 495)"
xdotool mousemove --window "$wid" "$bx" "$by" mousedown 1 mousemove --window "$wid" 700 5 mouseup 1
hold Return
kill "${load[@]}" 2>/dev/null || true
[ -n "$(find_windows graficador)" ] || { echo "FAIL: the grapher is not shown after the hold"; exit 1; }

got=$(cut -d' ' -f2- "$WORK/T")
expected=$'OUT 890 11\nOUT 888 0\nOUT 888 128\nOUT 888 0\nOUT 888 128\nOUT 888 0\nOUT 890 43'
if [ "$got" != "$expected" ]; then
    echo "FAIL: held keys wrote"
    diff <(echo "$expected") <(echo "$got") || true
    exit 1
fi
echo "held keys press once under load ($presses repeats of a 1 s hold): ok"
