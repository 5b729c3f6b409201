#!/usr/bin/env bash
# Under a real window manager that ignores the windows' hints (openbox), a minimised main window
# or grapher comes straight back, so neither can be lost, and the board window, which may be
# minimised, stays minimised until the main window is activated (there is no taskbar here).
source "$(dirname "$0")/preamble.sh"
start_xvfb
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $APP_PID $wm $XVFB_PID 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR" "$WORK"' EXIT
# Openbox names its theme on the root window once it manages windows; a window mapped before
# that is never managed.
for _ in $(seq 100); do xprop -root _OB_THEME 2>/dev/null | grep -q "=" && break; sleep 0.1; done

# Polls up to 10 s (TRIES tenths) for a visible window whose title starts with $1; prints its id.
find_window() {
    local id
    for _ in $(seq "${TRIES:-100}"); do
        id=$(xdotool search --onlyvisible --name "^$1" 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    echo "FAIL: no window $1" >&2
    return 1
}

map_state() { xwininfo -id "$1" | awk '/Map State/ { print $3 }'; }

# Waits up to 5 s for a window to be in a map state (IsViewable, IsUnMapped).
expect_state() {
    for _ in $(seq 50); do
        [ "$(map_state "$1")" = "$2" ] && return 0
        sleep 0.1
    done
    echo "FAIL: $3 is $(map_state "$1"), expected $2"
    exit 1
}

launch "$panel"
wid=$(find_window "DEMO Software tavrek")
bid=$(find_window "Tarjeta simulada")

xdotool windowminimize "$wid"
expect_state "$wid" IsViewable "the main window after a minimise"

# "Graficador": Frame8 at (0, 3000) twips, the button at (120, 240) in it, 1095 x 495.
# The window manager may take a first click on a window that has just come back for itself;
# a second "Graficador" on an open grapher only shows it again.
gid=
for _ in 1 2 3; do
    xdotool mousemove --window "$wid" $(((120 + 1095 / 2) / 15)) $(((3000 + 240 + 495 / 2) / 15)) click 1
    gid=$(TRIES=20 find_window "graficador" 2>/dev/null) && break
done
[ -n "$gid" ] || { echo "FAIL: Graficador opened no grapher"; exit 1; }
xdotool windowminimize "$gid"
expect_state "$gid" IsViewable "the grapher after a minimise"

xdotool windowminimize "$bid"
expect_state "$bid" IsUnMapped "the board window after a minimise"
sleep 0.5
[ "$(map_state "$bid")" = IsUnMapped ] || { echo "FAIL: the board window came back"; exit 1; }

# Without a taskbar nothing else would bring it back: the main window's activation does, and the
# main window keeps the focus.
xdotool windowactivate --sync "$gid"
xdotool windowactivate --sync "$wid"
expect_state "$bid" IsViewable "the board window after the main window is activated"
for _ in $(seq 50); do [ "$(xdotool getactivewindow)" = "$wid" ] && break; sleep 0.1; done
[ "$(xdotool getactivewindow)" = "$wid" ] || { echo "FAIL: the board window took the focus"; exit 1; }
echo "windows under openbox: ok"
