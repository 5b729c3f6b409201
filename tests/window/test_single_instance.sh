#!/usr/bin/env bash
# One panel per user and display, in real windows under openbox: a second start, while the board
# window is in front, brings the running panel's main window to the front (active, above the
# board window) and ends at once with status 0 and one line in the windows' language, opening no
# window and writing nothing to the port; --new-instance opens a second panel all the same. The
# lock and the socket lie in the user's private folder (0700), the socket 0600; SIGTERM, SIGHUP
# and "Salir" each end the panel with its sockets removed, and a later start is the display's
# panel again.
source "$(dirname "$0")/preamble.sh"
source "$here/window_managers.sh"
XVFB_SCREEN=1920x1080x24 start_xvfb
start_wm openbox
folder=$XDG_RUNTIME_DIR/trainer-panel
fail() { echo "FAIL: $*"; exit 1; }

# Spots that do nothing when clicked: the board picture of the main window, the top right of
# the board's drawing.
bring_board_forward() {
    came() { on_top "$board" "$main"; }
    clicked() { came || { click_at "$board" 565 25; sleep 0.05; came; }; }
    wait_until -s 0.2 15 clicked || fail "the board window does not come to the front"
}

launch "$panel" --trace="$WORK/T"
main=$(wait_window "DEMO Software tavrek")
board=$(wait_window "Tarjeta simulada")
wait_lines "$WORK/T" 2 "the start-up writes"
[ "$(stat -c %a "$folder")" = 700 ] || fail "the folder is $(stat -c %a "$folder")"
socket=$(find "$folder" -name 'panel-*' -type s)
[ -n "$socket" ] || { ls -l "$folder"; fail "no panel socket in $folder"; }
[ "$(stat -c %a "$socket")" = 600 ] || fail "the panel socket is $(stat -c %a "$socket")"

# The second start, in each language, with a trace of its own that it never makes.
for lang in es en; do
    bring_board_forward
    set +e
    timeout 30 "$panel" --lang=$lang --trace="$WORK/T2" >"$WORK/out" 2>"$WORK/err"
    status=$?
    set -e
    [ "$status" -eq 0 ] || { cat "$WORK/err"; fail "the second start ($lang) ended with $status"; }
    case $lang in
        es) want="trainer-panel: ya hay un panel abierto en esta pantalla; se lo ha traído al frente (--new-instance abre otro)" ;;
        en) want="trainer-panel: a panel is already open on this display; it has been brought to the front (--new-instance opens another)" ;;
    esac
    [ "$(cat "$WORK/err")" = "$want" ] || { cat "$WORK/err"; fail "the second start ($lang) said something else"; }
    [ ! -e "$WORK/T2" ] || fail "the second start made its trace"
    came() { on_top "$main" "$board"; }
    wait_until 10 came || fail "the main window did not come to the front ($lang)"
    [ "$(find_windows "DEMO Software tavrek" | wc -l)" -eq 1 ] || fail "a second main window opened"
done
[ "$(wc -l <"$WORK/T")" -eq 2 ] || { cat "$WORK/T"; fail "the port was written"; }

# --new-instance: a second main window, whose board is not shared (the first shares its own).
"$panel" --new-instance 2>"$WORK/err2" &
second=$!
two() { [ "$(find_windows "DEMO Software tavrek" | wc -l)" -eq 2 ]; }
wait_until 20 two || fail "--new-instance opened no second panel"
kill "$second"
wait "$second" 2>/dev/null || true

# The panel's ends: each removes the panel's socket and the board's, and the next start is the
# display's panel again (it listens where the last one did).
board_socket=$folder/board
for end in TERM HUP Salir; do
    [ -S "$socket" ] && [ -S "$board_socket" ] || fail "no sockets before the end by $end"
    if [ "$end" = Salir ]; then
        # "Salir": Frame8 at (0, 3000) twips, the button at (120, 960) in it, 1095 x 495.
        came() { on_top "$main" "$board"; }
        clicked() { ! kill -0 "$APP_PID" 2>/dev/null || { click_at "$main" $(centre 120 $((3000 + 960)) 1095 495); sleep 0.2; ! kill -0 "$APP_PID" 2>/dev/null; }; }
        wait_until -s 0.2 15 clicked || fail "Salir did not end the panel"
    else
        kill -"$end" "$APP_PID"
    fi
    wait_exit "the panel did not end by $end"
    [ ! -e "$socket" ] || fail "the panel socket is left after $end"
    [ ! -e "$board_socket" ] || fail "the board socket is left after $end"
    launch "$panel"
    main=$(wait_window "DEMO Software tavrek")
    board=$(wait_window "Tarjeta simulada")
    gone() { [ "$(find_windows "DEMO Software tavrek" | wc -l)" -eq 1 ]; }
    wait_until 10 gone || fail "the window of the panel ended by $end is still there"
    main=$(find_windows "DEMO Software tavrek")
    listening() { [ -S "$socket" ] && [ -S "$board_socket" ]; }
    wait_until 10 listening || fail "the start after $end does not listen"
done
echo "one panel per display: ok"
