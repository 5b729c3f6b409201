# Window managers and taskbars for the real-window tests, on the display that start_xvfb made.
# Source this file after xvfb.sh.

# Starts a window manager (openbox, xfwm4, icewm with its taskbar, mutter) and waits until it
# manages the screen; its pid is $WM_PID. A window mapped before the manager manages windows
# would never be managed. Exits with 77 (skipped) when the manager is not installed.
#   start_wm NAME
start_wm() {
    WM_NAME=$1
    command -v "$WM_NAME" >/dev/null || { echo "SKIP: $WM_NAME is not installed"; exit 77; }
    export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config
    mkdir -p "$XDG_CONFIG_HOME"
    case $WM_NAME in
        openbox) openbox --sm-disable >/dev/null 2>&1 & ;;
        # xfwm4 reads its settings through xfconf, and mutter its own through dconf: each on a
        # session bus of its own.
        xfwm4) dbus-run-session -- xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 & ;;
        icewm) icewm >/dev/null 2>&1 & ;;
        mutter) dbus-run-session -- mutter --x11 --replace --sm-disable >/dev/null 2>&1 & ;;
        *) echo "FAIL: unknown window manager $WM_NAME"; exit 1 ;;
    esac
    WM_PID=$!
    EXTRA_PIDS="${EXTRA_PIDS:-} $WM_PID"
    trap 'kill $APP_PID $EXTRA_PIDS $XVFB_PID 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR" "$WORK"' EXIT
    local size
    size=$(xdpyinfo | awk '/dimensions:/ { split($2, s, "x"); print s[1] ", " s[2] }')
    managing() {
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" &&
            xprop -root _NET_WORKAREA 2>/dev/null | grep -q "=" &&
            { [ "$WM_NAME" != icewm ] || ! xprop -root _NET_WORKAREA | grep -q "= 0, 0, $size,"; }
    }
    wait_until -s 0.1 30 managing || { echo "FAIL: $WM_NAME does not manage the screen"; exit 1; }
}

# Starts a taskbar (tint2 or xfce4-panel) at the bottom of the screen and waits until the window
# manager's work area leaves room for it. Exits with 77 when it is not installed.
#   start_taskbar NAME
start_taskbar() {
    command -v "$1" >/dev/null || { echo "SKIP: $1 is not installed"; exit 77; }
    local size before
    size=$(xdpyinfo | awk '/dimensions:/ { split($2, s, "x"); print s[1] ", " s[2] }')
    case $1 in
        tint2) tint2 >/dev/null 2>&1 & ;;
        xfce4-panel) dbus-run-session -- xfce4-panel --disable-wm-check >/dev/null 2>&1 & ;;
        *) echo "FAIL: unknown taskbar $1"; exit 1 ;;
    esac
    EXTRA_PIDS="${EXTRA_PIDS:-} $!"
    reserved() { ! xprop -root _NET_WORKAREA | grep -q "= 0, 0, $size,"; }
    wait_until -s 0.1 30 reserved || { echo "FAIL: $1 reserves no room on the screen"; exit 1; }
}

# The window of the root that holds window $1 (its frame, under a reparenting window manager),
# in decimal. A manager's own list (_NET_CLIENT_LIST_STACKING) may lag behind a restack (icewm's
# does), so the order is the X server's.
top_level_of() {
    local w root parent
    w=$(printf '%d' "$1")
    root=$(printf '%d' "$(xwininfo -root | awk '/Window id:/ { print $4 }')")
    for _ in 1 2 3 4 5 6 7 8; do
        parent=$(xwininfo -id "$w" -tree | awk '/Parent window id:/ { print $4 }')
        parent=$(printf '%d' "$parent")
        [ "$parent" = "$root" ] && { echo "$w"; return 0; }
        w=$parent
    done
    return 1
}

# The windows given, in the X server's stacking order of the windows that hold them, bottom
# first, one id a line, as given.
stacking() {
    local order w top
    order=$(xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }' | while read -r id; do printf '%d\n' "$id"; done | tac)
    for w in "$@"; do
        top=$(top_level_of "$w") || continue
        echo "$(grep -n -x "$top" <<<"$order" | cut -d: -f1) $w"
    done | sort -n | cut -d' ' -f2
}

# The window that the window manager says is active (decimal; 0 for none).
active_window() {
    printf '%d\n' "$(xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //; s/,.*//')"
}

# Whether window $1 is the active one and stands above each of the windows that follow it.
#   on_top WINDOW OTHER...
on_top() {
    [ "$(active_window)" = "$1" ] && [ "$(stacking "$@" | tail -n 1)" = "$1" ]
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

# Whether the frame "X Y W H" lies wholly within the area "X Y W H".
inside() {
    local fx fy fw fh ax ay aw ah
    read -r fx fy fw fh <<<"$1"
    read -r ax ay aw ah <<<"$2"
    [ "$fx" -ge "$ax" ] && [ "$fy" -ge "$ay" ] && [ $((fx + fw)) -le $((ax + aw)) ] && [ $((fy + fh)) -le $((ay + ah)) ]
}

# Whether the two rectangles "X Y W H" overlap.
overlap() {
    local ax ay aw ah bx by bw bh
    read -r ax ay aw ah <<<"$1"
    read -r bx by bw bh <<<"$2"
    [ $((ax + aw)) -gt "$bx" ] && [ "$ax" -lt $((bx + bw)) ] && [ $((ay + ah)) -gt "$by" ] && [ "$ay" -lt $((by + bh)) ]
}
