#!/usr/bin/env bash
# Each of the panel's windows comes to the front under a real window manager, read back as the
# X server stacks the windows' frames and as the manager says which is active
# (_NET_ACTIVE_WINDOW):
#   bash stacking_wm.sh PANEL WM
# The main window, the board window and the grapher are raised and made active by a click on
# them, and by the request that a taskbar button or a pager sends (_NET_ACTIVE_WINDOW); Alt+Tab
# from the main window brings the board window, which has a taskbar button, to the front. None
# of them is transient for another or for the program (a window manager keeps such a window
# above the others); the main window and the grapher have no taskbar button, and the grapher
# is a tool window.
source "$(dirname "$0")/preamble.sh"
source "$here/window_managers.sh"

XVFB_SCREEN=1920x1080x24 start_xvfb
start_wm "$2"
launch "$panel"
main=$(wait_window "DEMO Software tavrek")
board=$(wait_window "Tarjeta simulada")
# The main window's first paint, the green of its board picture at (250, 100), read where the
# X server has the window (xdotool's place of a framed window counts the frame twice).
read -r mx my < <(xwininfo -id "$main" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
expect_pixel $((mx + 250)) $((my + 100)) "#12663E" "the board picture of the main window"

# "Graficador" (Frame8 at (0, 3000) twips, the button at (120, 240) in it, 1095 x 495). The
# window manager may take a first click on the main window for itself.
grapher=
for _ in 1 2 3; do
    click_at "$main" $(centre 120 $((3000 + 240)) 1095 495)
    grapher=$(wait_window "graficador" 3 2>/dev/null) && break
done
[ -n "$grapher" ] || { echo "FAIL: Graficador opened no grapher ($WM_NAME)"; exit 1; }

for w in "$main" "$board" "$grapher"; do
    ! xprop -id "$w" WM_TRANSIENT_FOR | grep -q "window id" ||
        { echo "FAIL: $(xdotool getwindowname "$w" | cut -c1-20) is transient ($WM_NAME)"; exit 1; }
done
xprop -id "$main" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || { echo "FAIL: the main window has a taskbar button"; exit 1; }
xprop -id "$grapher" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || { echo "FAIL: the grapher has a taskbar button"; exit 1; }
! xprop -id "$board" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || { echo "FAIL: the board window has no taskbar button"; exit 1; }
xprop -id "$grapher" _NET_WM_WINDOW_TYPE | grep -q "_NET_WM_WINDOW_TYPE_UTILITY" || { echo "FAIL: the grapher is not a tool window"; exit 1; }

# Spots that do nothing when clicked: the board picture of the main window, the top right of
# the board's drawing, the grapher's sample label.
declare -A spot=([$main]="300 100" [$board]="565 25" [$grapher]="290 383")
declare -A name=([$main]="the main window" [$board]="the board window" [$grapher]="the grapher")
others() { for w in "$main" "$board" "$grapher"; do [ "$w" = "$1" ] || echo "$w"; done; }

# Brings window $1 to the front by $2 (click, activate) and fails unless it is then active and
# above the other two. A window manager may give a click on a window that it has just
# activated otherwise to itself, so a click is made again until the deadline.
raise_by() {
    local w=$1 how=$2
    # shellcheck disable=SC2046
    came() { on_top "$w" $(others "$w"); }
    case $how in
        click)
            clicked() { came || { click_at "$w" ${spot[$w]}; sleep 0.05; came; }; }
            wait_until -s 0.2 15 clicked ;;
        activate)
            xdotool windowactivate "$w" 2>/dev/null || true
            wait_until 15 came ;;
    esac || {
        echo "FAIL: $how did not bring ${name[$w]} to the front ($WM_NAME): active $(active_window), stacking:"
        stacking "$main" "$board" "$grapher"
        exit 1
    }
}

for how in click activate; do
    for w in "$main" "$board" "$grapher" "$main" "$grapher" "$board"; do
        raise_by "$w" "$how"
    done
done

# Alt+Tab from the main window goes to the window used before it, the board window.
raise_by "$board" click
raise_by "$main" click
# shellcheck disable=SC2046
came() { on_top "$board" $(others "$board"); }
# On a very busy machine the keys may reach no one: pressed again only while nothing has changed,
# the main window still the active one.
main_active() { [ "$(active_window)" = "$(printf '%d' "$main")" ]; }
for _ in 1 2 3; do
    xdotool keydown alt key Tab keyup alt
    wait_until 5 came && break
    main_active || break
done
came || { echo "FAIL: Alt+Tab did not bring the board window to the front ($WM_NAME)"; stacking "$main" "$board" "$grapher"; exit 1; }
echo "stacking under $WM_NAME: ok"
