#!/usr/bin/env bash
# A screen reader keeps up while the motors turn: the panel runs in a real window on a private
# D-Bus session with its own accessibility bus; with motor 1 turning (clicked through XTEST),
# atspi_motors.py times AT-SPI round trips to the board window's motor and checks that what it
# says follows the motor (see there).
source "$(dirname "$0")/preamble.sh"
start_xvfb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
dbus-run-session -- bash -c '
    set -euo pipefail
    source "$3/xvfb.sh"
    "$1" --trace="$2/T" &
    APP_PID=$!
    trap "kill $APP_PID 2>/dev/null || true" EXIT
    main=$(wait_window "DEMO Software tavrek")
    wait_main_painted "$main"
    export MOTOR_START="xdotool mousemove --window $main $(centre $((7560 + 120)) $((2040 + 360)) 855 375) click --delay 0 1"
    export MOTOR_STOP="xdotool mousemove --window $main $(centre $((7560 + 120)) $((2040 + 840)) 1575 375) click --delay 0 1"
    timeout 120 /usr/bin/python3 "$3/atspi_motors.py"
' _ "$panel" "$WORK" "$here"
