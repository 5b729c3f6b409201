#!/usr/bin/env bash
# The windows' places across starts, under openbox with tint2 on 1280x800: the board window
# starts drawn smaller, "Controles" gives it its controls back and "Cronograma" its timeline;
# moved, it and the grapher are where they were, in the same layout, at the next start, from
# the settings file under XDG_CONFIG_HOME. The main window is centred each time.
source "$(dirname "$0")/preamble.sh"
source "$here/window_managers.sh"
XVFB_SCREEN=1280x800x24 start_xvfb
start_wm openbox
start_taskbar tint2
command -v wmctrl >/dev/null || { echo "SKIP: wmctrl is not installed"; exit 77; }
settings=$XDG_CONFIG_HOME/trainer-panel/windows.conf
fail() { echo "FAIL: $*"; exit 1; }
size_of() { xwininfo -id "$1" | awk '/Width:/ { w = $NF } /Height:/ { h = $NF } END { print w, h }'; }
frame_corner() {
    local x y l t
    read -r x y < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
    read -r l t < <(xprop -id "$1" _NET_FRAME_EXTENTS | awk -F' = ' '{ gsub(",", "", $2); split($2, e, " "); print e[1], e[3] }')
    echo $((x - l)) $((y - t))
}
at() { [ "$(frame_corner "$1")" = "$2" ]; }

start_panel() {
    launch "$panel"
    main=$(wait_window "DEMO Software tavrek")
    board=$(wait_window "Tarjeta simulada")
}

start_panel
read -r bw bh < <(size_of "$board")
[ "$bw" -lt 590 ] || fail "the board window is ${bw}x$bh, not drawn smaller, on 1280x800"
# "Controles", in the corner of the drawing: the whole window, then its timeline.
click_at "$board" $((bw - 15)) $((bh - 9))
whole() { [ "$(size_of "$board")" = "600 290" ]; }
wait_until 10 whole || fail "Controles gave the board window $(size_of "$board")"
grown() { read -r _ h < <(size_of "$board"); [ "$h" -gt 290 ]; }
# The whole window may not fit the strip it stood in: it is moved where all of it shows first,
# and then "Cronograma" is clicked (again only after seconds without growth, so that a slow
# machine's first click is not taken back by a second).
wmctrl -i -r "$board" -e 1,20,20,-1,-1
wait_until 10 at "$board" "20 20" || fail "the board window did not move to 20,20: $(frame_corner "$board")"
for _ in 1 2 3; do
    click_at "$board" 25 275
    wait_until 4 grown && break
done
grown || fail "Cronograma did not grow the board window"
wait_until 10 at "$board" "20 20" || fail "the board window left 20,20 as it grew: $(frame_corner "$board")"
remembered() { [ -f "$settings" ] && grep -q "board\\\\place=@Point(20 20)" "$settings" && grep -q "board\\\\timeline=true" "$settings"; }
wait_until 10 remembered || { cat "$settings" 2>/dev/null; fail "the board window's place was not remembered"; }

open_grapher() {
    # The board window, grown, lies over part of the main window: the main window first.
    xdotool windowactivate "$main" 2>/dev/null || true
    front() { on_top "$main" "$board"; }
    wait_until 10 front || fail "the main window does not come to the front"
    grapher=
    for _ in 1 2 3; do
        click_at "$main" $(centre 120 $((3000 + 240)) 1095 495)
        grapher=$(wait_window "graficador" 3 2>/dev/null) && break
    done
    [ -n "$grapher" ] || fail "Graficador opened no grapher"
}
open_grapher
wmctrl -i -r "$grapher" -e 1,700,40,-1,-1
wait_until 10 at "$grapher" "700 40" || fail "the grapher did not move to 700,40: $(frame_corner "$grapher")"
grapher_remembered() { grep -q "grapher\\\\place=@Point(700 40)" "$settings"; }
wait_until 10 grapher_remembered || { cat "$settings"; fail "the grapher's place was not remembered"; }
kill -TERM "$APP_PID"
wait_exit "the panel did not end"

# The next start: both where they were, the board window whole with its timeline.
start_panel
wait_until 10 at "$board" "20 20" || fail "the board window starts at $(frame_corner "$board"), not 20,20"
wait_until 10 grown || fail "the board window starts without its timeline: $(size_of "$board")"
read -r bw _ < <(size_of "$board")
[ "$bw" -eq 600 ] || fail "the board window starts ${bw} wide, not whole"
grep -q "1280x800" "$settings" || fail "the places are not kept by screen size"
open_grapher
wait_until 10 at "$grapher" "700 40" || fail "the grapher opens at $(frame_corner "$grapher"), not 700,40"
echo "windows remembered: ok"
