#!/usr/bin/env bash
# The board window's place when the taskbar reserves its room only after the panel has placed
# its windows (a session that starts both at once, a busy machine), under openbox on 1280x800:
# with no taskbar yet the board window goes beside the main window, in part where tint2 then
# takes the bottom of the screen. Once tint2 has reserved its room the board window stands on
# the screen, not minimised, with its whole frame in the new work area (_NET_WORKAREA), clear of
# the main window's frame, and no window stacked above it covers any of it. Then the same with
# tint2 started together with the panel, whichever of the two is first.
source "$(dirname "$0")/preamble.sh"
source "$here/window_managers.sh"

# The mapped windows of the root stacked above the one that holds window $1, as "X Y W H"
# (xwininfo lists the root's children bottom first).
above() {
    local top seen=0 id
    top=$(top_level_of "$1") || return 1
    while read -r id; do
        if [ "$seen" = 1 ]; then
            xwininfo -id "$id" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } /Map State/ { s = $3 } END { if (s == "IsViewable") print x, y, w, h }'
        fi
        [ "$(printf '%d' "$id")" = "$top" ] && seen=1
    done < <(xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }')
}

# Why the board window is not yet where it may stand, or nothing once it is.
WHY=
where_it_may_stand() {
    local area board_frame main_frame r
    WHY="it is $(xwininfo -id "$board" | awk '/Map State/ { print $3 }')"
    [ "$(xwininfo -id "$board" | awk '/Map State/ { print $3 }')" = IsViewable ] || return 1
    WHY="it is minimised"
    ! xprop -id "$board" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN || return 1
    area=$(work_area)
    board_frame=$(frame_of "$board")
    main_frame=$(frame_of "$main")
    WHY="its frame $board_frame is not within the work area $area"
    inside "$board_frame" "$area" || return 1
    WHY="its frame $board_frame overlaps the main window's $main_frame"
    ! overlap "$board_frame" "$main_frame" || return 1
    while read -r r; do
        [ -n "$r" ] || continue
        WHY="its frame $board_frame is covered by a window at $r"
        ! overlap "$board_frame" "$r" || return 1
    done < <(above "$board")
    WHY=
}

# The board window's frame stays the same for 0.5 s: the manager and the panel are done.
LAST=
unmoved() {
    local now
    now=$(frame_of "$board") || return 1
    [ "$now" = "$LAST" ] && return 0
    LAST=$now
    return 1
}

# 1. tint2 once the board window is on the screen.
XVFB_SCREEN=1280x800x24 start_xvfb
EXTRA_PIDS=
start_wm openbox
launch "$panel"
main=$(wait_window "DEMO Software tavrek")
board=$(wait_window "Tarjeta simulada")
before=$(frame_of "$board")
start_taskbar tint2
wait_until 20 where_it_may_stand ||
    { echo "FAIL: after tint2 came, the board window is not where it may stand: $WHY (it stood at $before)"; exit 1; }
LAST= wait_until -s 0.5 20 unmoved || { echo "FAIL: the board window does not stand still"; exit 1; }
where_it_may_stand || { echo "FAIL: once still, the board window is not where it may stand: $WHY"; exit 1; }
echo "tint2 after the panel: the board window stood at $before, then at $(frame_of "$board") in $(work_area)"
kill "$APP_PID" $EXTRA_PIDS "$XVFB_PID" 2>/dev/null || true
wait "$APP_PID" 2>/dev/null || true

# 2. tint2 and the panel at once: whichever comes first, the board window ends where it may
# stand, never minimised for want of room.
rm -rf "$XDG_RUNTIME_DIR" "$WORK"
XVFB_SCREEN=1280x800x24 start_xvfb
EXTRA_PIDS=
start_wm openbox
launch "$panel" 2>"$WORK/err"
tint2 >/dev/null 2>&1 &
EXTRA_PIDS="$EXTRA_PIDS $!"
main=$(wait_window "DEMO Software tavrek")
board=$(wait_window "Tarjeta simulada")
reserved() { ! xprop -root _NET_WORKAREA | grep -q "= 0, 0, 1280, 800,"; }
wait_until -s 0.1 30 reserved || { echo "FAIL: tint2 reserves no room on the screen"; exit 1; }
wait_until 20 where_it_may_stand || { echo "FAIL: with tint2 at once, the board window is not where it may stand: $WHY"; exit 1; }
LAST= wait_until -s 0.5 20 unmoved || { echo "FAIL: the board window does not stand still"; exit 1; }
where_it_may_stand || { echo "FAIL: once still, the board window is not where it may stand: $WHY"; exit 1; }
! grep -q "no tiene lugar" "$WORK/err" || { echo "FAIL: a want of room was said:"; cat "$WORK/err"; exit 1; }
echo "board window placement with a late taskbar: ok"
