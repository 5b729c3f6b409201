#!/usr/bin/env bash
# The real program under Xvfb: the window's title and size, no taskbar button, the two start-up writes in the
# trace, and "Salir" clicked at its place ending the process with status 0 and writing nothing.
source "$(dirname "$0")/preamble.sh"
# The lines checked here are the English ones (the Spanish are checked in test_language.sh).
export TRAINER_LANG=en
start_xvfb

# Bad options end before any window, with status 2 and this one line on stderr.
while IFS='|' read -r bad line; do
    set +e
    LC_ALL=C "$panel" "$bad" 2>"$WORK/err" >/dev/null
    status=$?
    set -e
    [ "$status" -eq 2 ] || { echo "FAIL: $bad exited $status"; exit 1; }
    [ "$(cat "$WORK/err")" = "trainer-panel: $line" ] || { echo "FAIL: $bad printed:"; cat "$WORK/err"; exit 1; }
done <<'BAD'
--dip=300|bad value in --dip=300: the DIP switch takes a number from 0 to 255
--frobnicate|unknown option '--frobnicate' (see --help)
--trace=/nonexistent-dir/t|cannot write the trace file /nonexistent-dir/t: No such file or directory
BAD

launch "$panel" --trace="$WORK/T"
title="DEMO Software tavrek$(printf '%101s' '')Corvanta"
wid=$(wait_window "DEMO Software tavrek")
[ "$(xdotool getwindowname "$wid")" = "$title" ] || { echo "FAIL: title"; exit 1; }
geometry=$(xdotool getwindowgeometry "$wid" | awk '/Geometry/ { print $2 }')
[ "$geometry" = "692x389" ] || { echo "FAIL: geometry $geometry"; exit 1; }
xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || { echo "FAIL: taskbar button"; exit 1; }
wait_lines "$WORK/T" 2 "the start-up writes"
[ "$(cut -d' ' -f2- "$WORK/T")" = "$(printf 'OUT 890 11\nOUT 888 0')" ] || { echo "FAIL: trace"; cat "$WORK/T"; exit 1; }

# "Salir": Frame8 at (0, 3000) twips, the button at (120, 960) in it, 1095 x 495.
click_at "$wid" $(((0 + 120 + 1095 / 2) / 15)) $(((3000 + 960 + 495 / 2) / 15))
wait_exit "Salir did not end the program"
[ "$EXIT_STATUS" -eq 0 ] || { echo "FAIL: Salir exited $EXIT_STATUS"; exit 1; }
[ "$(wc -l <"$WORK/T")" -eq 2 ] || { echo "FAIL: Salir wrote to the port"; cat "$WORK/T"; exit 1; }
echo "window startup and Salir: ok"
