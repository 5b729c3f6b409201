#!/usr/bin/env bash
# The simulated board's window in a real window: it opens beside the main window without
# covering it or taking the focus; its C3 LED lights when "ON" of C3 is clicked on the main
# window; the DIP switch set to 5 by clicks on it is what "Lectura " reads, Label6 showing
# "ON Lectura =5" (read back from the screen by OCR), and it stays live while the monitor loops.
source "$(dirname "$0")/preamble.sh"
start_xvfb

launch "$panel" --trace="$WORK/T"
main=$(wait_window "DEMO Software tavrek")
board=$(wait_window "Tarjeta simulada")
read -r mx my < <(window_origin "$main")
read -r bx by < <(window_origin "$board")
size() { xdotool getwindowgeometry "$1" | awk '/Geometry/ { split($2, s, "x"); print s[1], s[2] }'; }
read -r mw mh < <(size "$main")
read -r bw bh < <(size "$board")
[ "$bw"x"$bh" = 600x290 ] || { echo "FAIL: board window is ${bw}x$bh"; exit 1; }
if [ $((bx + bw)) -gt "$mx" ] && [ "$bx" -lt $((mx + mw)) ] && [ $((by + bh)) -gt "$my" ] && [ "$by" -lt $((my + mh)) ]; then
    echo "FAIL: board window at $bx,$by covers the main window at $mx,$my"
    exit 1
fi
[ "$(xdotool getwindowfocus)" = "$main" ] || { echo "FAIL: the main window does not have the focus"; exit 1; }

# Places in the board window: its drawing lies at (5, 5); in the drawing, LED Ck's centre is at
# (20 + 15k, 122) and switch s's lever (12 x 30) at (128 + 16(s - 1), 106).
control_led() { echo $((bx + 5 + 20 + 15 * $1)) $((by + 5 + 122)); }
lever() { echo $((5 + 128 + 16 * ($1 - 1) + 6)) $((5 + 106 + 15)); }
lit="#FF1E1E"
unlit="#691E1E"
# Main window places, from twips: "ON" of C3, "Lectura ", "Stop" of the input monitor.
on_c3=$(centre $((120 + 480 * 3)) $((1680 + 480)) 495 375)
lectura=$(centre $((3000 + 240)) $((4080 + 600)) 1455 495)
stop=$(centre $((3000 + 1800)) $((4080 + 600)) 975 495)

# Label6 (Frame3 at (3000, 4080) twips, the label at (1080, 240) in it: (272, 288) px) by OCR:
# red or black on white, enlarged and made black on white first.
label6() {
    import -window root -crop "120x22+$((mx + 266))+$((my + 283))" +repage "$WORK/label6.png"
    convert "$WORK/label6.png" -colorspace Gray -resize 400% -threshold 60% -bordercolor white -border 20 \
        "$WORK/label6-big.png"
    tesseract "$WORK/label6-big.png" - --psm 7 2>/dev/null | tr -s ' \n' ' ' | sed 's/ *$//'
}
expect_label6() {
    local got
    label6_reads() { got=$(label6) && [ "$got" = "$1" ]; }
    wait_until 10 label6_reads "$1" || { echo "FAIL: Label6 reads '$got', expected '$1'"; exit 1; }
}

wait_main_painted "$main"
expect_pixel $(control_led 3) "$unlit" "C3 LED at start"
click_at "$main" $on_c3
expect_pixel $(control_led 3) "$lit" "C3 LED after ON of C3"
expect_pixel $(control_led 2) "$unlit" "C2 LED after ON of C3"

click_at "$board" $(lever 8)
click_at "$board" $(lever 6)
click_at "$main" $lectura
reading() { grep -q ' OUT 890 43$' "$WORK/T"; }
wait_until 10 reading || { echo "FAIL: \"Lectura \" does not switch the data lines to input"; cat "$WORK/T"; exit 1; }
expect_label6 "ON Lectura =5"
# The board shows the pins, not the panel: ControlReadMode puts C3 low whatever ControlLatch holds.
expect_pixel $(control_led 3) "$unlit" "C3 LED while the data lines are inputs"
# The board window answers while the monitor loops, and the monitor sees its switches.
click_at "$board" $(lever 1)
expect_label6 "ON Lectura =133"
click_at "$board" $(lever 1)
expect_label6 "ON Lectura =5"
click_at "$main" $stop
expect_label6 "OFF"
idle_again() { [ "$(tail -n 1 "$WORK/T" | cut -d' ' -f2-)" = "OUT 890 11" ]; }
wait_until 10 idle_again || { echo "FAIL: trace"; cat "$WORK/T"; exit 1; }
echo "board window: ok"
