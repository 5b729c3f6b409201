#!/usr/bin/env bash
# The board window's placement under a real window manager, read back with xprop and xdotool:
#   bash placement_wm.sh PANEL WM
# WM is openbox, xfwm4 or icewm (whose taskbar takes the bottom of the screen). On 1920x1200 the
# board window's whole frame lies in the work area (_NET_WORKAREA) and clear of the main
# window's frame (_NET_FRAME_EXTENTS), and stays in the work area when "Cronograma" grows it;
# the grapher opened by "Graficador" lands in the work area clear of both.
# On 1366x768, where no side has room, it starts minimised and says so once.
source "$(dirname "$0")/preamble.sh"
wm=$2

start_wm() {
    case $wm in
        openbox) openbox --sm-disable >/dev/null 2>&1 & ;;
        # xfwm4 reads its settings through xfconf, which it reaches on a session bus.
        xfwm4) dbus-run-session -- xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 & ;;
        icewm) icewm >/dev/null 2>&1 & ;;
        *) echo "FAIL: unknown window manager $wm"; exit 1 ;;
    esac
    WM_PID=$!
    trap 'kill $APP_PID $WM_PID $XVFB_PID 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR" "$WORK"' EXIT
    # A window mapped before the manager manages windows would never be managed; icewm's work
    # area is less than the screen once its taskbar is up.
    managing() {
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" &&
            xprop -root _NET_WORKAREA 2>/dev/null | grep -q "=" &&
            { [ "$wm" != icewm ] || ! xprop -root _NET_WORKAREA | grep -q "= 0, 0, $1, $2,"; }
    }
    wait_until -s 0.1 20 managing "$@" || { echo "FAIL: $wm does not manage the screen"; exit 1; }
}

# Prints "X Y W H" of a window's frame: its client area grown by the manager's frame extents.
# (xwininfo's absolute corner: xdotool's adds the client's place in the frame a second time.)
frame_of() {
    local x y w h l r t b
    read -r x y w h < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
    read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | awk -F' = ' '{ gsub(",", "", $2); print $2 }')
    echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}

work_area() { xprop -root _NET_WORKAREA | awk -F' = ' '{ gsub(",", "", $2); split($2, a, " "); print a[1], a[2], a[3], a[4] }'; }

# Fails unless the frame "X Y W H" lies wholly within the area "X Y W H".
expect_inside() {
    local fx fy fw fh ax ay aw ah
    read -r fx fy fw fh <<<"$1"
    read -r ax ay aw ah <<<"$2"
    if [ "$fx" -lt "$ax" ] || [ "$fy" -lt "$ay" ] || [ $((fx + fw)) -gt $((ax + aw)) ] || [ $((fy + fh)) -gt $((ay + ah)) ]; then
        echo "FAIL: $3: the frame $1 is not within the work area $2 ($wm)"
        exit 1
    fi
}

# Fails if the two frames "X Y W H" overlap.
expect_apart() {
    local ax ay aw ah bx by bw bh
    read -r ax ay aw ah <<<"$1"
    read -r bx by bw bh <<<"$2"
    if [ $((ax + aw)) -gt "$bx" ] && [ "$ax" -lt $((bx + bw)) ] && [ $((ay + ah)) -gt "$by" ] && [ "$ay" -lt $((by + bh)) ]; then
        echo "FAIL: $3: the frames $1 and $2 overlap ($wm)"
        exit 1
    fi
}

# Waits for a window's frame extents and its place to settle: the same twice, 0.1 s apart.
settled() {
    local now
    now=$(frame_of "$1" 2>/dev/null) || return 1
    [ -n "$now" ] && [ "$now" = "${LAST_FRAME:-}" ] && return 0
    LAST_FRAME=$now
    return 1
}

XVFB_SCREEN=1920x1200x24 start_xvfb
start_wm 1920 1200
launch "$panel" --vcd="$WORK/P.vcd"
main=$(wait_window "DEMO Software tavrek")
board=$(wait_window "Tarjeta simulada")
LAST_FRAME= wait_until -s 0.1 10 settled "$main" || { echo "FAIL: the main window does not settle"; exit 1; }
LAST_FRAME= wait_until -s 0.1 10 settled "$board" || { echo "FAIL: the board window does not settle"; exit 1; }
area=$(work_area)
main_frame=$(frame_of "$main")
board_frame=$(frame_of "$board")
expect_inside "$board_frame" "$area" "the board window"
expect_apart "$board_frame" "$main_frame" "the board window and the main window"

# "Graficador" (Frame8 at (0, 3000) twips, the button at (120, 240) in it, 1095 x 495): the
# grapher too lands in the work area, clear of both frames. The window manager may take a first
# click on the main window for itself.
grapher=
for _ in 1 2 3; do
    click_at "$main" $(centre 120 $((3000 + 240)) 1095 495)
    grapher=$(wait_window "graficador" 3 2>/dev/null) && break
done
[ -n "$grapher" ] || { echo "FAIL: Graficador opened no grapher ($wm)"; exit 1; }
LAST_FRAME= wait_until -s 0.1 10 settled "$grapher" || { echo "FAIL: the grapher does not settle"; exit 1; }
grapher_frame=$(frame_of "$grapher")
expect_inside "$grapher_frame" "$area" "the grapher"
expect_apart "$grapher_frame" "$main_frame" "the grapher and the main window"
expect_apart "$grapher_frame" "$board_frame" "the grapher and the board window"

# "Cronograma", under the port choices of "Puerto mostrado" (the frame at (5, 204)): the
# window grows downwards, and moves up as far as it must.
click_at "$board" 25 275
grown() { [ "$(xdotool getwindowgeometry "$board" | awk '/Geometry/ { split($2, s, "x"); print s[2] }')" -gt 290 ]; }
wait_until 10 grown || { echo "FAIL: Cronograma did not grow the board window ($wm)"; exit 1; }
LAST_FRAME= wait_until -s 0.1 10 settled "$board" || { echo "FAIL: the grown window does not settle"; exit 1; }
expect_inside "$(frame_of "$board")" "$area" "the board window with its timeline"
kill "$APP_PID" "$WM_PID" "$XVFB_PID" 2>/dev/null || true
wait "$APP_PID" 2>/dev/null || true

# No room on 1366x768: minimised, said once.
XVFB_SCREEN=1366x768x24 start_xvfb
start_wm 1366 768
launch "$panel" 2>"$WORK/err"
main=$(wait_window "DEMO Software tavrek")
board_mapped() { xdotool search --name "^Tarjeta simulada" >/dev/null 2>&1; }
wait_until 10 board_mapped || { echo "FAIL: no board window ($wm)"; exit 1; }
said() { grep -q "no room for the board window" "$WORK/err"; }
wait_until 10 said || { echo "FAIL: nothing said of the missing room ($wm):"; cat "$WORK/err"; exit 1; }
[ "$(grep -c "no room" "$WORK/err")" -eq 1 ] || { echo "FAIL: said more than once"; cat "$WORK/err"; exit 1; }
board=$(xdotool search --name "^Tarjeta simulada" | head -n 1)
state=$(xwininfo -id "$board" | awk '/Map State/ { print $3 }')
[ "$state" = IsUnMapped ] || { echo "FAIL: the board window is $state on 1366x768 ($wm)"; exit 1; }
echo "board window placement under $wm: ok"
