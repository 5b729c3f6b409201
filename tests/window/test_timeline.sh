#!/usr/bin/env bash
# The board window's timeline in a real window, read by its pixels, and the VCD recording of the
# real program: "Cronograma" grows the window by the strip; D0 switched on from the main window
# is drawn high on the D0 row at the strip's right edge, D1 low; while motor 1 turns at the
# scroll bar's fastest setting, each of D0-D3 is high somewhere in the strip; "Salir" ends the program with the VCD complete (a last
# time line), and sigrok-cli reads from it the same data-register steps that the trace shows.
# Switch 2 of the 5-way switch (pin 10, S6) clicked on the board is drawn high on the S6 row,
# S7 stays low, and sigrok-cli reads S6 rising once in the VCD while S7 stays low.
# A --vcd file that cannot be written is a bad option: status 2, one line, no window.
source "$(dirname "$0")/preamble.sh"
start_xvfb

for bad in --vcd=/nonexistent-dir/p.vcd --vcd=; do
    set +e
    "$panel" "$bad" 2>"$WORK/err" >/dev/null
    status=$?
    set -e
    [ "$status" -eq 2 ] || { echo "FAIL: $bad exited $status"; exit 1; }
    [ "$(wc -l <"$WORK/err")" -eq 1 ] || { echo "FAIL: $bad printed:"; cat "$WORK/err"; exit 1; }
done

launch "$panel" --trace="$WORK/T" --vcd="$WORK/P.vcd"
main=$(wait_window "DEMO Software tavrek")
board=$(wait_window "Tarjeta simulada")
size() { xdotool getwindowgeometry "$1" | awk '/Geometry/ { print $2 }'; }
# Waits up to 3 s for the board window to have a size.
expect_size() {
    for _ in $(seq 30); do
        [ "$(size "$board")" = "$1" ] && return 0
        sleep 0.1
    done
    echo "FAIL: board window is $(size "$board"), expected $1"
    exit 1
}
expect_size 600x290

# Main window places, from twips: "ON" of D0, motor 1 "Derecha", its "Stop", "Salir".
on_d0=$(centre 9600 4440 495 375)
right=$(centre $((7560 + 120)) $((2040 + 360)) 855 375)
stop=$(centre $((7560 + 120)) $((2040 + 840)) 1575 375)
salir=$(centre 120 $((3000 + 960)) 1095 495)
# "Cronograma", under the port choices of "Puerto mostrado" (the frame at (5, 204)).
cronograma="25 275"
# The strip: the timeline part at (0, 290) of the window, the strip at (5, 28) in it; its plot
# from x = 36, 550 columns, the newest at x = 585; row r from y = 4 + 14r, its high level at
# + 2 and its low level at + 11. D7 is row 0, D0 row 7, C0-C3 rows 8-11, S3-S7 rows 12-16 and
# DIR row 17.
strip_x=5
strip_y=318
green="#30D050"
violet="#E070E0"
background="#101418"
strip_pixel() { # COLUMN ROW high|low
    local y=$((4 + 14 * $2 + 2))
    [ "$3" = low ] && y=$((4 + 14 * $2 + 11))
    echo $((bx + strip_x + 36 + $1)) $((by + strip_y + y))
}
# Counts the trace-coloured pixels along a row's high level across the whole plot.
high_pixels() {
    import -window root -crop "550x1+$((bx + strip_x + 36))+$((by + strip_y + 4 + 14 * $1 + 2))" +repage \
        -depth 8 txt:- | grep -c -i "$green" || true
}
show_timeline() {
    click_at "$board" $cronograma
    expect_size 600x$((290 + 28 + 4 + 14 * 18 + 16 + 36))
    # Grown past the screen's edge, the window is moved back onto it: its place is read once it
    # stands still (a busy machine may show it still moving).
    origin_settled() {
        local before
        before=$(window_origin "$board")
        sleep 0.3
        origin=$(window_origin "$board")
        [ "$origin" = "$before" ]
    }
    wait_until 10 origin_settled || { echo "FAIL: the board window does not stand still"; exit 1; }
    read -r bx by <<<"$origin"
}
hide_timeline() {
    click_at "$board" $cronograma
    expect_size 600x290
}

sleep 0.5
click_at "$main" $on_d0
show_timeline
expect_pixel $(strip_pixel 545 7 high) "$green" "D0 high at the right edge"
expect_pixel $(strip_pixel 545 7 low) "$background" "D0's low level at the right edge"
expect_pixel $(strip_pixel 545 6 low) "$green" "D1 low at the right edge"
expect_pixel $(strip_pixel 545 6 high) "$background" "D1's high level at the right edge"
expect_pixel $(strip_pixel 545 15 low) "$violet" "S6 low at the right edge, every switch off"
# Switch 2 of the 5-way switch: its lever at (84 + 7, 108), 5 x 26, in the drawing at (5, 5).
click_at "$board" $((5 + 84 + 7 + 2)) $((5 + 108 + 13))
expect_pixel $(strip_pixel 545 15 high) "$violet" "S6 high at the right edge after switch 2"
expect_pixel $(strip_pixel 545 15 low) "$background" "S6's low level after switch 2"
expect_pixel $(strip_pixel 545 16 low) "$violet" "S7 low at the right edge after switch 2"
hide_timeline

# Motor 1 at the scroll bar's fastest setting: its thumb (VScroll1 at (7200, 2040) twips,
# 17 x 129 px, at the bottom for 999) dragged to the top, 200: 30 ms a step.
xdotool mousemove --window "$main" 488 242 mousedown 1 mousemove --window "$main" 488 200 \
    mousemove --window "$main" 488 100 mouseup 1
sleep 0.3
click_at "$main" $right
for _ in $(seq 30); do [ "$(grep -c ' OUT 888 8$' "$WORK/T")" -ge 4 ] && break; sleep 0.1; done
# (The steps are the fast ones: well under the 150 ms of the default.)
slow=$(awk '$3 == 888 { if (n++ > 2 && $1 - p > 100000) print $1 - p; p = $1 }' "$WORK/T" | head -n 1)
[ -z "$slow" ] || { echo "FAIL: a step of $slow us: the scroll bar is not at its fastest"; exit 1; }
show_timeline
for row in 4 5 6 7; do
    found=0
    for _ in $(seq 30); do
        [ "$(high_pixels $row)" -gt 0 ] && { found=1; break; }
        sleep 0.1
    done
    [ $found = 1 ] || { echo "FAIL: D$((7 - row)) never high in the strip while the motor turns"; exit 1; }
done
import -window root "$WORK/shot.png"
hide_timeline
click_at "$main" $stop
click_at "$main" $salir
wait_exit "the program runs on after Salir"
status=$EXIT_STATUS
[ "$status" -eq 0 ] || { echo "FAIL: Salir exited $status"; exit 1; }

# The VCD after "Salir": complete up to a last time line, at or after the last write.
last_time=$(grep '^#' "$WORK/P.vcd" | tail -n 1 | tr -d '#')
[ "$(tail -n 1 "$WORK/P.vcd")" = "#$last_time" ] || { echo "FAIL: VCD does not end in a time line"; exit 1; }
last_write=$(tail -n 1 "$WORK/T" | cut -d' ' -f1)
[ "$last_time" -ge "$last_write" ] || { echo "FAIL: VCD ends at $last_time, before the last write at $last_write"; exit 1; }
# Its data-register steps, as sigrok-cli reads them, are the trace's writes to 888 (repeats of
# the same byte are no step).
sigrok-cli -I vcd -i "$WORK/P.vcd" -C LPT1_D7,LPT1_D6,LPT1_D5,LPT1_D4,LPT1_D3,LPT1_D2,LPT1_D1,LPT1_D0 -O csv \
    >"$WORK/csv" 2>"$WORK/sigrok.err" || { echo "FAIL: sigrok-cli"; cat "$WORK/sigrok.err"; exit 1; }
grep '^; Channels' "$WORK/csv" | grep -q 'LPT1_D7, LPT1_D6, LPT1_D5, LPT1_D4, LPT1_D3, LPT1_D2, LPT1_D1, LPT1_D0$' ||
    { echo "FAIL: channels"; grep '^;' "$WORK/csv"; exit 1; }
grep -E '^[01](,[01]){7}$' "$WORK/csv" | tr -d , | uniq | while read -r bits; do echo $((2#$bits)); done >"$WORK/vcd-steps"
awk '$2 == "OUT" && $3 == 888 { print $4 }' "$WORK/T" | uniq >"$WORK/trace-steps"
diff "$WORK/trace-steps" "$WORK/vcd-steps" >/dev/null || {
    echo "FAIL: the VCD's data steps differ from the trace's"
    diff "$WORK/trace-steps" "$WORK/vcd-steps" | head
    exit 1
}
[ "$(wc -l <"$WORK/vcd-steps")" -ge 6 ] || { echo "FAIL: too few steps"; cat "$WORK/vcd-steps"; exit 1; }
# The status wires: S6 low, then high from the click on; S7 low throughout.
sigrok-cli -I vcd -i "$WORK/P.vcd" -C LPT1_S6,LPT1_S7 -O csv >"$WORK/status.csv" 2>"$WORK/sigrok.err" ||
    { echo "FAIL: sigrok-cli on the status wires"; cat "$WORK/sigrok.err"; exit 1; }
status_steps=$(grep -E '^[01],[01]$' "$WORK/status.csv" | uniq | tr '\n' ' ')
[ "$status_steps" = "0,0 1,0 " ] || { echo "FAIL: S6, S7 in the VCD: $status_steps"; exit 1; }
echo "timeline strip and VCD: ok"
