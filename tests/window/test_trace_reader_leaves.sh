#!/usr/bin/env bash
# A FIFO trace whose reader goes away while the panel runs: the next click's write fails with
# EPIPE instead of ending the panel (SIGPIPE is ignored), one line on stderr says that tracing
# stopped, and the panel goes on answering clicks without saying it again.
source "$(dirname "$0")/preamble.sh"
# The lines checked here are the English ones (the Spanish are checked in test_language.sh).
export TRAINER_LANG=en
start_xvfb

mkfifo "$WORK/fifo"
head -n 1 "$WORK/fifo" >"$WORK/first" &
reader=$!
launch "$panel" --trace="$WORK/fifo" 2>"$WORK/err"
wid=$(wait_window "DEMO Software tavrek")
wait "$reader" # has read the Load's first line and gone
[ "$(cut -d' ' -f2- "$WORK/first")" = "OUT 890 11" ] || { echo "FAIL: the reader got:"; cat "$WORK/first"; exit 1; }

stopped="trainer-panel: cannot write the trace file $WORK/fifo: Broken pipe; tracing stops"
# D0 "ON" and "OFF", then "ON" again: each writes the data register.
read -r x y < <(centre 9600 4440 495 255)
read -r ox oy < <(centre 9600 4680 495 255)
click_at "$wid" "$x" "$y"
for _ in $(seq 50); do grep -q 'tracing stops' "$WORK/err" && break; sleep 0.1; done
click_at "$wid" "$ox" "$oy"
click_at "$wid" "$x" "$y"
# The panel is alive and still handles clicks: D0's indicator lights after the last "ON".
kill -0 "$APP_PID" 2>/dev/null || { echo "FAIL: the panel ended"; cat "$WORK/err"; exit 1; }
read -r wx wy < <(window_origin "$wid")
read -r lx ly < <(centre 3790 1950 135 135)
expect_pixel $((wx + 200 + 2 + lx)) $((wy + 56 + 2 + ly)) "#FF0000" "D0's indicator"
[ "$(grep -c '^trainer-panel: ' "$WORK/err")" -eq 1 ] && [ "$(grep '^trainer-panel: ' "$WORK/err")" = "$stopped" ] ||
    { echo "FAIL: expected once '$stopped', stderr:"; cat "$WORK/err"; exit 1; }
echo "trace reader leaves: the panel goes on and says so once: ok"
