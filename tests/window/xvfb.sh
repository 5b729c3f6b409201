# Helpers for the real-window tests and the screenshot script: a private Xvfb, the window's
# geometry, clicks through XTEST and pixel reads. Source this file.

# Starts Xvfb on a free display (screen XVFB_SCREEN, 1280x1024x24 unless set), with any Xvfb
# arguments given, and exports DISPLAY, and makes a scratch folder $WORK (XDG_CONFIG_HOME in it). When the calling script
# exits, the program started with `launch`, Xvfb and the folder go. The server does not reset
# when its last client leaves (-noreset; `-reset` among the arguments undoes it): a client that
# connects during a reset is refused, and a test's short-lived clients come and go all the time.
start_xvfb() {
    local fifo dir
    dir=$(mktemp -d)
    fifo="$dir/displayfd"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset "$@" 3>"$fifo" >/dev/null 2>&1 &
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
    # The panel remembers its windows' places in the user's settings: a test starts afresh and
    # leaves the user's own alone.
    export XDG_CONFIG_HOME=$WORK/config
    APP_PID=
    trap 'kill $APP_PID $XVFB_PID 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR" "$WORK"' EXIT
}

# Starts a program in the background on the Xvfb display; its pid is $APP_PID.
launch() {
    "$@" &
    APP_PID=$!
}

# Runs a command every 20 ms (or every STEP seconds) until it succeeds, for at most SECONDS (a
# whole number); fails if it never does. The last run begins after the whole wait, so that a slow
# check (a screen read by OCR) begun before a late change still gets to see it.
#   wait_until [-s STEP] SECONDS COMMAND [ARG]...
wait_until() {
    local step=0.02
    if [ "$1" = -s ]; then
        step=$2
        shift 2
    fi
    local deadline=$((${EPOCHREALTIME//[.,]/} + $1 * 1000000))
    shift
    until "$@"; do
        if [ "${EPOCHREALTIME//[.,]/}" -ge "$deadline" ]; then
            "$@"
            return
        fi
        sleep "$step"
    done
}

# Prints the ids of the visible windows whose title starts with $1, one a line (none: nothing).
# A window that goes while xdotool walks the window tree (a menu, a tooltip, a closing dialog)
# makes xdotool end on BadWindow; the search is then made again. Fails only if it never completes.
find_windows() {
    local out
    for _ in $(seq 25); do
        out=$(xdotool search --onlyvisible --name "^$1" 2>&1) || true
        case "$out" in
            *"X Error"* | *"failed request"*) sleep 0.02 ;;
            *) grep -E '^[0-9]+$' <<<"$out" || true; return 0 ;;
        esac
    done
    return 1
}

# Waits up to 20 s (or SECONDS) for a visible window whose title starts with $1 and prints its
# id; fails the test if none appears.
#   wait_window TITLE [SECONDS]
wait_window() {
    local ids
    has_window() { ids=$(find_windows "$1") && [ -n "$ids" ]; }
    wait_until -s 0.05 "${2:-20}" has_window "$1" ||
        { echo "FAIL: no window \"$1\" within ${2:-20} s" >&2; exit 1; }
    awk 'NR == 1' <<<"$ids"
}

# Waits up to 10 s until no visible window's title starts with $1; fails the test otherwise.
#   wait_no_window TITLE WHAT
wait_no_window() {
    local ids
    no_window() { ids=$(find_windows "$1") && [ -z "$ids" ]; }
    wait_until 10 no_window "$1" || { echo "FAIL: $2"; exit 1; }
}

# Waits up to 10 s (or SECONDS) for a file to hold at least N lines; fails the test if it does not.
#   wait_lines FILE N WHAT [SECONDS]
wait_lines() {
    at_least() { [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ]; }
    wait_until "${4:-10}" at_least "$1" "$2" ||
        { echo "FAIL: $3: $(wc -l <"$1" 2>/dev/null || echo no) lines of $1, expected $2"; exit 1; }
}

# Waits up to 15 s for the program started with `launch` to end, and sets EXIT_STATUS to its
# status; fails the test if it goes on running.
#   wait_exit WHAT
wait_exit() {
    ended() { ! kill -0 "$APP_PID" 2>/dev/null; }
    wait_until 15 ended || { echo "FAIL: $1"; exit 1; }
    EXIT_STATUS=0
    wait "$APP_PID" || EXIT_STATUS=$?
}

# Prints "X Y" of a window's upper-left corner on the screen.
window_origin() {
    xdotool getwindowgeometry "$1" | awk '/Position/ { split($2, p, ","); print p[1], p[2] }'
}

# Clicks at a point of the window's client area (no window manager: no decorations). The X
# server queues the click behind every earlier input of the test, and the program handles them in
# that order: a test waits only for what it checks. (Without --delay 0, xdotool sleeps 0.1 s
# after the click.)
click_at() {
    xdotool mousemove --window "$1" "$2" "$3" click --delay 0 1
}

# Prints the colour of a screen pixel as #RRGGBB. (The whole pipeline runs to its end, so that
# pipefail never sees a writer cut off.)
pixel_at() {
    import -window root -crop "1x1+$1+$2" +repage -depth 8 txt:- |
        awk 'NR == 2 && !done { for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9A-Fa-f]+$/) { print $i; done = 1; break } }'
}

# Prints the centre, in window pixels, of a control at (left, top) with (width, height), twips.
centre() { echo $((($1 + $3 / 2) / 15)) $((($2 + $4 / 2) / 15)); }

# Waits up to 10 s for a screen pixel to show a colour (#RRGGBB); fails the test if it does not.
#   expect_pixel X Y COLOUR WHAT
expect_pixel() {
    local got
    pixel_is() { got=$(pixel_at "$1" "$2") && [ "$got" = "$3" ]; }
    wait_until 10 pixel_is "$1" "$2" "$3" || { echo "FAIL: $4 is $got, expected $3"; exit 1; }
}

# Waits up to 10 s for a screen pixel to show any other colour than the one given.
expect_not_pixel() {
    local got
    pixel_is_not() { got=$(pixel_at "$1" "$2") && [ "$got" != "$3" ]; }
    wait_until 10 pixel_is_not "$1" "$2" "$3" || { echo "FAIL: $4 stays $got"; exit 1; }
}

# Waits for the main window's first paint: the green of the board picture at (250, 100) px.
#   wait_main_painted WINDOW_ID
wait_main_painted() {
    local x y
    read -r x y < <(window_origin "$1")
    expect_pixel $((x + 250)) $((y + 100)) "#12663E" "the board picture of the main window"
}
