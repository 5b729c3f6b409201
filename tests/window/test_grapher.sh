#!/usr/bin/env bash
# The grapher in a real window: "Graficador" opens it and its Load switches port 888 to input,
# "Inicio" draws the axes and the trace of the DIP switch, "Ayuda" covers and uncovers the plot,
# "Regresar" gives the port back and hides the window, and a second "Graficador" shows the old
# trace without writing to the port.
set -euo pipefail
panel=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xvfb.sh"
start_xvfb

launch "$panel" --trace="$WORK/T" --dip=100
main=$(wait_window "DEMO Software tavrek")

expect_trace() {  # expected what
    local got
    got=$(cut -d' ' -f2- "$WORK/T")
    if [ "$got" != "$1" ]; then
        echo "FAIL: trace $2"
        diff <(echo "$1") <(echo "$got") || true
        exit 1
    fi
}

sleep 0.5
graficador=$(centre 120 $((3000 + 240)) 1095 495)  # in Frame8
click_at "$main" $graficador
grapher=$(wait_window "graficador")
geometry=$(xdotool getwindowgeometry "$grapher" | awk '/Geometry/ { print $2 }')
[ "$geometry" = "518x417" ] || { echo "FAIL: grapher geometry $geometry"; exit 1; }
read -r gx gy < <(window_origin "$grapher")
sleep 0.3
expect_trace $'OUT 890 11\nOUT 888 0\nOUT 888 0\nOUT 890 43' "after Graficador"

# A point of the plot's frame on the screen: Picture1 at (8, 0) px with a 2-pixel border, its
# interior 501 x 357 px from (-11, 256) to (205, -15).
plot() { echo $((gx + 10 + ($1 + 11) * 501 / 216)) $((gy + 2 + (256 - $2) * 357 / 271)); }

click_at "$grapher" $(centre 120 5640 1335 375)  # "Inicio"
expect_pixel $(plot 55 -2) "#0A32FF" "the x axis at x = 55"
expect_pixel $(plot 115 100) "#FF0000" "the trace at x = 115, y = 100"

click_at "$grapher" $(centre 5400 5640 1575 495)  # "Ayuda": the help text covers the trace
expect_not_pixel $(plot 115 100) "#FF0000" "the plot under the help text"
click_at "$grapher" $(centre 5400 5640 1575 495)
expect_pixel $(plot 115 100) "#FF0000" "the trace after the help text went"

click_at "$grapher" $(centre 1560 5640 1215 375)  # "Regresar"
sleep 0.3
if xdotool search --onlyvisible --name '^graficador' >/dev/null; then echo "FAIL: Regresar left it visible"; exit 1; fi
after_regresar=$'OUT 890 11\nOUT 888 0\nOUT 888 0\nOUT 890 43\nOUT 888 0\nOUT 890 11'
expect_trace "$after_regresar" "after Regresar"

click_at "$main" $graficador
grapher=$(wait_window "graficador")
read -r gx gy < <(window_origin "$grapher")
# The sampling stopped at some x of its sweep; the trace drawn up to there is shown again. Read
# the row y = 100 of the plot twice: it is red somewhere, and it no longer changes.
row() {
    local x0 y0 x1 rest
    read -r x0 y0 < <(plot 1 100)
    read -r x1 rest < <(plot 199 100)
    import -window root -crop "$((x1 - x0))x1+${x0}+${y0}" +repage -depth 8 txt:- | tail -n +2
}
red_in_row() { [[ "$(row)" == *"#FF0000"* ]]; }
for _ in $(seq 30); do red_in_row && break; sleep 0.1; done
red_in_row || { echo "FAIL: the old trace is not shown again"; exit 1; }
first=$(row | md5sum)
sleep 0.3
[ "$(row | md5sum)" = "$first" ] || { echo "FAIL: the trace still changes after Regresar"; exit 1; }
expect_trace "$after_regresar" "after the second Graficador"
echo "window grapher: ok"
