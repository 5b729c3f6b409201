# Helpers for the real-window tests and the screenshot script: a private Xvfb, the window's
# geometry, clicks through XTEST and pixel reads. Source this file.

# Starts Xvfb on a free display, with any Xvfb arguments given, and exports DISPLAY, and makes a
# scratch folder $WORK. When the calling script exits, the program started with `launch`, Xvfb
# and the folder go.
start_xvfb() {
    local fifo dir
    dir=$(mktemp -d)
    fifo="$dir/displayfd"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp "$@" 3>"$fifo" >/dev/null 2>&1 &
    XVFB_PID=$!
    local number
    read -r -t 20 number <"$fifo" || { echo "Xvfb did not start" >&2; return 1; }
    rm -rf "$dir"
    export DISPLAY=":$number"
    export QT_QPA_PLATFORM=xcb
    export XDG_RUNTIME_DIR
    XDG_RUNTIME_DIR=$(mktemp -d)
    chmod 700 "$XDG_RUNTIME_DIR"
    WORK=$(mktemp -d)
    APP_PID=
    trap 'kill $APP_PID $XVFB_PID 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR" "$WORK"' EXIT
}

# Starts a program in the background on the Xvfb display; its pid is $APP_PID.
launch() {
    "$@" &
    APP_PID=$!
}

# Waits for a visible window whose title starts with $1 and prints its id.
wait_window() {
    xdotool search --sync --onlyvisible --name "^$1" | awk 'NR == 1'
}

# Prints "X Y" of a window's upper-left corner on the screen.
window_origin() {
    xdotool getwindowgeometry "$1" | awk '/Position/ { split($2, p, ","); print p[1], p[2] }'
}

# Clicks at a point of the window's client area (no window manager: no decorations).
click_at() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep 0.3
}

# Prints the colour of a screen pixel as #RRGGBB. (The whole pipeline runs to its end, so that
# pipefail never sees a writer cut off.)
pixel_at() {
    import -window root -crop "1x1+$1+$2" +repage -depth 8 txt:- |
        awk 'NR == 2 && !done { for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9A-Fa-f]+$/) { print $i; done = 1; break } }'
}

# Prints the centre, in window pixels, of a control at (left, top) with (width, height), twips.
centre() { echo $((($1 + $3 / 2) / 15)) $((($2 + $4 / 2) / 15)); }

# Waits up to 3 s for a screen pixel to show a colour (#RRGGBB); fails the test if it does not.
#   expect_pixel X Y COLOUR WHAT
expect_pixel() {
    local got
    for _ in $(seq 30); do
        got=$(pixel_at "$1" "$2")
        [ "$got" = "$3" ] && return 0
        sleep 0.1
    done
    echo "FAIL: $4 is $got, expected $3"
    exit 1
}

# Waits up to 3 s for a screen pixel to show any other colour than the one given.
expect_not_pixel() {
    local got
    for _ in $(seq 30); do
        got=$(pixel_at "$1" "$2")
        [ "$got" != "$3" ] && return 0
        sleep 0.1
    done
    echo "FAIL: $4 stays $got"
    exit 1
}
