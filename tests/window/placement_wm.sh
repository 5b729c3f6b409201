#!/usr/bin/env bash
# The board window's placement under a real window manager, read back with xprop and xdotool:
#   bash placement_wm.sh PANEL WM
# WM is openbox, xfwm4 or icewm (whose taskbar takes the bottom of the screen). On 1920x1200 the
# board window's whole frame lies in the work area (_NET_WORKAREA) and clear of the main
# window's frame (_NET_FRAME_EXTENTS), and stays in the work area when "Cronograma" grows it;
# the grapher opened by "Graficador" lands in the work area clear of both.
# Then on each of the lab's screens with a taskbar (below); on 800x600, where not even the
# board drawn smaller has room, it starts minimised and says so once.
source "$(dirname "$0")/preamble.sh"
wm=$2
source "$here/window_managers.sh"

# Fails unless the frame "X Y W H" lies wholly within the area "X Y W H".
expect_inside() {
    inside "$1" "$2" || { echo "FAIL: $3: the frame $1 is not within the work area $2 ($wm)"; exit 1; }
}

# Fails if the two frames "X Y W H" overlap.
expect_apart() {
    if overlap "$1" "$2"; then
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
start_wm "$wm"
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

# The lab's screens, with a taskbar (icewm's own, tint2 beside the others): the main window
# centred in the work area; the board window visible at once, in the work area and clear of
# the main window, whole or drawn smaller with its LEDs 8 pixels or more across (a client area
# at least 0.67 of the drawing's 590 x 196); the grapher in the work area and never over the
# frame "Lectura" ("Graficador", "Salir"), and clear of the main window where there is room.
for screen in 1024x768 1280x800 1366x768 1280x1024 1920x1080; do
    rm -rf "$XDG_RUNTIME_DIR" "$WORK"
    XVFB_SCREEN=${screen}x24 start_xvfb
    EXTRA_PIDS=
    start_wm "$wm"
    [ "$wm" = icewm ] || start_taskbar tint2
    launch "$panel"
    main=$(wait_window "DEMO Software tavrek")
    board=$(wait_window "Tarjeta simulada")
    LAST_FRAME= wait_until -s 0.1 10 settled "$main" || { echo "FAIL: the main window does not settle ($screen)"; exit 1; }
    LAST_FRAME= wait_until -s 0.1 10 settled "$board" || { echo "FAIL: the board window does not settle ($screen)"; exit 1; }
    area=$(work_area)
    main_frame=$(frame_of "$main")
    board_frame=$(frame_of "$board")
    read -r ax ay aw ah <<<"$area"
    read -r cx cy cw ch < <(xwininfo -id "$main" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
    off_x=$((2 * cx + cw - (2 * ax + aw)))
    off_y=$((2 * cy + ch - (2 * ay + ah)))
    [ "${off_x#-}" -le 2 ] && [ "${off_y#-}" -le 2 ] ||
        { echo "FAIL: the main window at $cx,$cy (${cw}x$ch) is not centred in $area ($wm, $screen)"; exit 1; }
    expect_inside "$main_frame" "$area" "the main window ($screen)"
    [ "$(xwininfo -id "$board" | awk '/Map State/ { print $3 }')" = IsViewable ] ||
        { echo "FAIL: the board window is not on the screen ($wm, $screen)"; exit 1; }
    expect_inside "$board_frame" "$area" "the board window ($screen)"
    expect_apart "$board_frame" "$main_frame" "the board window and the main window ($screen)"
    read -r bw bh < <(xwininfo -id "$board" | awk '/Width:/ { w = $NF } /Height:/ { h = $NF } END { print w, h }')
    [ $((bw * 100)) -ge $((590 * 67)) ] && [ $((bh * 100)) -ge $((196 * 67)) ] ||
        { echo "FAIL: the board window is ${bw}x$bh, less than 0.67 of the drawing ($wm, $screen)"; exit 1; }

    grapher=
    for _ in 1 2 3; do
        click_at "$main" $(centre 120 $((3000 + 240)) 1095 495)
        grapher=$(wait_window "graficador" 3 2>/dev/null) && break
    done
    [ -n "$grapher" ] || { echo "FAIL: Graficador opened no grapher ($wm, $screen)"; exit 1; }
    LAST_FRAME= wait_until -s 0.1 10 settled "$grapher" || { echo "FAIL: the grapher does not settle ($screen)"; exit 1; }
    grapher_frame=$(frame_of "$grapher")
    expect_inside "$grapher_frame" "$area" "the grapher ($screen)"
    # Frame8 "Lectura": (0, 3000) twips in the client area, 1335 x 2415.
    expect_apart "$grapher_frame" "$cx $((cy + 200)) 89 161" "the grapher and the frame Lectura ($screen)"
    if [ "$screen" = 1920x1080 ]; then
        expect_apart "$grapher_frame" "$main_frame" "the grapher and the main window ($screen)"
    fi
    kill "$APP_PID" $EXTRA_PIDS "$XVFB_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
done

# No room on 800x600, even for the board drawn smaller: minimised, said once. (With a taskbar:
# on a desktop without one, the board window comes back as the main window is activated.)
rm -rf "$XDG_RUNTIME_DIR" "$WORK"
XVFB_SCREEN=800x600x24 start_xvfb
EXTRA_PIDS=
start_wm "$wm"
[ "$wm" = icewm ] || start_taskbar tint2
launch "$panel" 2>"$WORK/err"
main=$(wait_window "DEMO Software tavrek")
board_mapped() { xdotool search --name "^Tarjeta simulada" >/dev/null 2>&1; }
wait_until 10 board_mapped || { echo "FAIL: no board window ($wm)"; exit 1; }
# Said in the interface's language, Spanish here.
said() { grep -qx "trainer-panel: la pantalla no tiene lugar para la ventana de la tarjeta junto a la ventana principal; empieza minimizada" "$WORK/err"; }
wait_until 10 said || { echo "FAIL: nothing said of the missing room ($wm):"; cat "$WORK/err"; exit 1; }
[ "$(grep -c "no tiene lugar" "$WORK/err")" -eq 1 ] || { echo "FAIL: said more than once"; cat "$WORK/err"; exit 1; }
board=$(xdotool search --name "^Tarjeta simulada" | head -n 1)
# A manager that maps it all the same has it minimised again once it shows: a busy machine may
# catch it in between, so the test waits for the state it settles in.
map_state() { xwininfo -id "$board" | awk '/Map State/ { print $3 }'; }
unmapped() { [ "$(map_state)" = IsUnMapped ]; }
wait_until 10 unmapped || { echo "FAIL: the board window is $(map_state) on 800x600 ($wm)"; exit 1; }
echo "board window placement under $wm: ok"
