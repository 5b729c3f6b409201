#!/usr/bin/env bash
# A 1 ms timer that the system refuses to set: "Inicio" reports it as a run-time error (the line
# on stderr, the box), and closing the box ends the program with status 1.
#   test_timer_refused.sh PANEL PLUGIN_DIR FAIL_TIMER_LIBRARY
set -euo pipefail
# The lines checked here are the English ones (the Spanish are checked in test_language.sh).
export TRAINER_LANG=en
panel=$1
fail_timer=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../window/xvfb.sh"
start_xvfb

TRAINER_FAIL_TIMER=timerfd_settime LD_PRELOAD="$fail_timer" launch "$panel" 2>"$WORK/err"
wid=$(wait_window "DEMO Software tavrek")
# "Inicio": Frame5 at (7200, 120) twips, the button at (240, 360) in it, 975 x 375.
click_at "$wid" $(((7200 + 240 + 975 / 2) / 15)) $(((120 + 360 + 375 / 2) / 15))
box=$(wait_window "Tavrek")
expected="trainer-panel: run-time error 51: cannot set the 1 ms timer (timerfd_settime): Invalid argument"
[ "$(grep "^trainer-panel: " "$WORK/err" || true)" = "$expected" ] || { echo "FAIL: stderr:"; cat "$WORK/err"; exit 1; }
xdotool windowfocus --sync "$box" key Return
wait_exit "the program runs on after the run-time error box"
status=$EXIT_STATUS
[ "$status" -eq 1 ] || { echo "FAIL: status $status"; exit 1; }
echo "a refused timer setting is a run-time error: ok"
