#!/usr/bin/env bash
# The accessible tree as a screen reader gets it, through AT-SPI itself: the panel runs in a real
# window on a private D-Bus session with its own accessibility bus, and atspi_tree.py walks the
# tree with pyatspi (see there for what it checks).
source "$(dirname "$0")/preamble.sh"
start_xvfb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# The session bus, the accessibility bus it starts and the panel end with the session's script.
dbus-run-session -- bash -c '
    set -euo pipefail
    "$1" --trace="$2/T" &
    app=$!
    trap "kill $app 2>/dev/null || true" EXIT
    timeout 120 /usr/bin/python3 "$3/atspi_tree.py"
' _ "$panel" "$WORK" "$here"
