#!/usr/bin/env bash
# The panel as the X server's only client, on a server that ends when its last client leaves
# (-reset -terminate, as a bare server started for one program ends): the panel's look for a
# display must not leave the server without clients before Qt connects, or the server is gone and
# the start fails. The test itself keeps off the display until the panel has written its two
# start-up bytes (its windows exist by then); the main window shows, and program and server run on.
source "$(dirname "$0")/preamble.sh"
start_xvfb -reset -terminate

launch "$panel" --trace="$WORK/T" 2>"$WORK/err"
started_or_ended() { [ "$(wc -l <"$WORK/T" 2>/dev/null || echo 0)" -ge 2 ] || ! kill -0 "$APP_PID" 2>/dev/null; }
wait_until 20 started_or_ended || { echo "FAIL: no start-up writes within 20 s"; exit 1; }
kill -0 "$APP_PID" 2>/dev/null || { echo "FAIL: the program ended:"; cat "$WORK/err"; exit 1; }
wait_window "DEMO Software tavrek" >/dev/null
kill -0 "$APP_PID" 2>/dev/null || { echo "FAIL: the program ended:"; cat "$WORK/err"; exit 1; }
kill -0 "$XVFB_PID" 2>/dev/null || { echo "FAIL: the X server ended"; exit 1; }
echo "the panel as the server's only client: ok"
