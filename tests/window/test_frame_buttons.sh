#!/usr/bin/env bash
# The main window's frame under real window managers: a close box alone, as a fixed dialog's.
# Read back from what each manager says the user may do with the window
# (_NET_WM_ALLOWED_ACTIONS, from which it draws its boxes): under openbox and xfwm4 the main
# window may be closed and moved, never minimised, maximised or resized; the board window, for
# comparison, may be minimised.
source "$(dirname "$0")/preamble.sh"
source "$here/window_managers.sh"

actions() { xprop -id "$1" _NET_WM_ALLOWED_ACTIONS; }
for wm in openbox xfwm4; do
    command -v "$wm" >/dev/null || { echo "SKIP: $wm is not installed"; exit 77; }
done
for wm in openbox xfwm4; do
    rm -rf "${XDG_RUNTIME_DIR:-}" "${WORK:-}"
    XVFB_SCREEN=1280x1024x24 start_xvfb
    EXTRA_PIDS=
    start_wm "$wm"
    launch "$panel"
    main=$(wait_window "DEMO Software tavrek")
    board=$(wait_window "Tarjeta simulada")
    told() { actions "$main" | grep -q _NET_WM_ACTION_CLOSE && actions "$board" | grep -q _NET_WM_ACTION_CLOSE; }
    wait_until 10 told || { echo "FAIL: $wm tells no actions of the windows: $(actions "$main")"; exit 1; }
    said=$(actions "$main")
    for action in CLOSE MOVE; do
        grep -q "_NET_WM_ACTION_$action\b" <<<"$said" || { echo "FAIL: the main window may not $action under $wm: $said"; exit 1; }
    done
    for action in MINIMIZE MAXIMIZE_HORZ MAXIMIZE_VERT RESIZE; do
        ! grep -q "_NET_WM_ACTION_$action\b" <<<"$said" || { echo "FAIL: the main window may $action under $wm: $said"; exit 1; }
    done
    actions "$board" | grep -q "_NET_WM_ACTION_MINIMIZE\b" || { echo "FAIL: the board window may not be minimised under $wm: $(actions "$board")"; exit 1; }
    echo "$wm: the main window may: $(sed 's/.*= //; s/_NET_WM_ACTION_//g' <<<"$said")"
    kill "$APP_PID" $EXTRA_PIDS "$XVFB_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
done
echo "frame buttons: ok"
