#!/usr/bin/env bash
# The display the panel opens in a Wayland session, and a Qt platform plugin that cannot start.
# With both DISPLAY and WAYLAND_DISPLAY and no platform named, the panel takes the X server
# (XWayland), where its windows can be placed and minimised, and never tries Wayland. A platform
# plugin that cannot start (a Wayland socket with no compositor, a platform that does not exist,
# no plugins at all) is one line on stderr and status 1, not Qt's abort (status 134), and a trace
# file that the start created is removed.
#   test_platform_plugin.sh PANEL PLUGIN_DIR FAIL_TIMER_LIBRARY
set -euo pipefail
# The lines checked here are the English ones (the Spanish are checked in test_language.sh).
export TRAINER_LANG=en
panel=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_dir/tests/window/xvfb.sh"
start_xvfb
fail() {
    echo "FAIL: $*"
    exit 1
}

# XWayland is there: the windows open on it, and Wayland is not tried (which would leave Qt's
# remarks about the missing compositor on stderr).
launch env -u QT_QPA_PLATFORM WAYLAND_DISPLAY=wayland-nobody XDG_SESSION_TYPE=wayland \
    "$panel" 2>"$WORK/xwayland.err"
wait_window "DEMO Software tavrek" 30 >/dev/null || fail "no main window on XWayland"
if grep -i wayland "$WORK/xwayland.err"; then fail "Wayland was tried with XWayland there"; fi
kill "$APP_PID"
wait "$APP_PID" 2>/dev/null || true
APP_PID=

# A copy of the panel beside a qt.conf whose plugin folder is empty: no platform plugin at all.
mkdir -p "$WORK/bare/bin" "$WORK/bare/plugins"
cp "$panel" "$WORK/bare/bin/trainer-panel"
printf '[Paths]\nPlugins = %s\n' "$WORK/bare/plugins" >"$WORK/bare/bin/qt.conf"

# The environment, the program, the line expected after "trainer-panel: ".
while IFS='|' read -r environment program line; do
    [ "$program" = bare ] && program=$WORK/bare/bin/trainer-panel || program=$panel
    rm -f "$WORK/trace"
    set +e
    # shellcheck disable=SC2086  # the environment column is a list of words
    timeout 20 env -u QT_QPA_PLATFORM $environment "$program" --trace="$WORK/trace" >/dev/null 2>"$WORK/err"
    status=$?
    set -e
    what="'$environment' ($program)"
    [ "$status" -eq 1 ] || { cat "$WORK/err"; fail "$what: status $status, expected 1"; }
    [ "$(cat "$WORK/err")" = "trainer-panel: $line" ] || { cat "$WORK/err"; fail "$what: not the one line '$line'"; }
    [ ! -e "$WORK/trace" ] || fail "$what: the failed start left its trace file"
done <<'TABLE'
QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-nobody|panel|no Qt platform plugin could open the display (QT_QPA_PLATFORM=wayland): is the Wayland compositor running (WAYLAND_DISPLAY=wayland-nobody)? Or start the panel in an X11 session
QT_QPA_PLATFORM=nosuch|panel|no Qt platform plugin could open the display (QT_QPA_PLATFORM=nosuch): name one that is installed, e.g. xcb, wayland or offscreen
DISPLAY= WAYLAND_DISPLAY=wayland-nobody|panel|no Qt platform plugin could open the display (Qt's default platform): is the Wayland compositor running (WAYLAND_DISPLAY=wayland-nobody)? Or start the panel in an X11 session
DISPLAY= WAYLAND_DISPLAY=wayland-nobody|bare|no Qt platform plugin could open the display (Qt's default platform): for Wayland install qt6-wayland, or start the panel in an X11 session
QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-nobody|bare|no Qt platform plugin could open the display (QT_QPA_PLATFORM=wayland): for Wayland install qt6-wayland, or start the panel in an X11 session
TABLE
echo "platform plugins: ok"
