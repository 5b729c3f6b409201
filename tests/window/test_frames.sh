#!/usr/bin/env bash
# Paints at the screen's pace, in a real window: with the input monitor reading a square wave
# whose levels last 20 ms (a little over one 60 Hz frame), the screen shows every level on the
# indicator of D0; then, reading the DIP switch (all on), after "Stop" the screen shows the final
# state, all indicators unlit, and keeps it. The screen is read from Xvfb's frame buffer, fast
# enough to see every frame. Prints the levels seen and how long after the click was sent the
# final state reached the screen (figures; the condition is that it does, within a timeout).
source "$(dirname "$0")/preamble.sh"
# The screen watcher, built beside the tests (the test command names it).
watch=${SCREEN_WATCH:-$(cd "$(dirname "$panel")/../tests" && pwd)/screen_watch}
fbdir=$(mktemp -d)
start_xvfb -fbdir "$fbdir"
trap 'kill $APP_PID $XVFB_PID 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR" "$WORK" "$fbdir"' EXIT
fb="$fbdir/Xvfb_screen0"

launch "$panel" --adc=square:25 --dip=255 --trace="$WORK/T"
wid=$(wait_window "DEMO Software tavrek")
read -r wx wy < <(window_origin "$wid")
board=$(wait_window "Tarjeta simulada")
# Shape3(12), the indicator of D0 over the DIP switch: (2440, 2040) twips, 105 x 255, on the
# picture at (3000, 840) twips whose interior starts 2 px in.
d0="$((wx + 200 + 2 + (2440 + 52) / 15)) $((wy + 56 + 2 + (2040 + 127) / 15))"
lectura=$(centre $((3000 + 240)) $((4080 + 600)) 1455 495)
stop=$(centre $((3000 + 1800)) $((4080 + 600)) 975 495)

# The first paint: the indicators start in the window background, white.
"$watch" "$fb" $d0 until FFFFFF 0 5000 >/dev/null || { echo "FAIL: the window is not painted"; exit 1; }
click_at "$wid" $lectura
"$watch" "$fb" $d0 until FF0000 0 5000 >/dev/null || { echo "FAIL: the monitor shows no lit D0"; exit 1; }

# Two seconds of a 25 Hz square: 100 levels of 20 ms each. Every level that lasts a frame is
# shown, but for a few lost to a machine busy elsewhere (a window painted at 40 Hz shows about
# 60). A machine busy with other work takes the panel's time in bursts: up to five recordings
# are made, and one must show 90 levels; a panel that paints too seldom fails all five.
for attempt in 1 2 3 4 5; do
    "$watch" "$fb" $d0 record 2000 >"$WORK/levels"
    seen=$(awk '$2 == "FF0000" || $2 == "FFFFFF" { n++ } END { print n - 1 }' "$WORK/levels")
    others=$(awk '$2 != "FF0000" && $2 != "FFFFFF"' "$WORK/levels" | wc -l)
    # How long the levels stayed on the screen; the first and the last are cut by the recording.
    lasted=$(awk 'NR > 2 { d = $1 - t; if (NR == 3 || d < lo) lo = d; if (d > hi) hi = d } { t = $1 } END { printf "%.1f-%.1f", lo / 1000, hi / 1000 }' "$WORK/levels")
    echo "frames: $seen level changes on the screen in 2 s (the square wave makes 100), each shown for $lasted ms"
    [ "$others" -eq 0 ] || { echo "FAIL: D0 showed other colours"; cat "$WORK/levels"; exit 1; }
    [ "$seen" -lt 90 ] || break
done
[ "$seen" -ge 90 ] || { echo "FAIL: only $seen of 100 levels reached the screen"; cat "$WORK/levels"; exit 1; }

# The DIP switch, all on, drives the inputs instead ("DIP switch" in the board window).
click_at "$board" 172 235
"$watch" "$fb" $d0 until FF0000 300 5000 >/dev/null || { echo "FAIL: D0 not lit from the DIP switch"; exit 1; }

# "Stop": the exit steps unlight all eight indicators; the screen shows that and keeps it.
"$watch" "$fb" $d0 until FFFFFF 500 5000 >"$WORK/final" &
watcher=$!
xdotool mousemove --window "$wid" $stop click 1
wait $watcher || { echo "FAIL: the final state did not reach the screen: $(cat "$WORK/final")"; exit 1; }
echo "frames: the final state on the screen $(cat "$WORK/final") ms after the click was sent"
k=0
for left in 2440 2350 2270 2170 2090 2000 1910 1810; do  # Shape3(12) to Shape3(5): D0 to D7
    expect_pixel $((wx + 200 + 2 + (left + 52) / 15)) $((wy + 56 + 2 + (2040 + 127) / 15)) "#FFFFFF" "the indicator of D$k after Stop"
    k=$((k + 1))
done
[ "$(tail -n 1 "$WORK/T" | cut -d' ' -f2-)" = "OUT 890 11" ] || { echo "FAIL: no ControlIdle after Stop"; exit 1; }
echo "window frames: ok"
