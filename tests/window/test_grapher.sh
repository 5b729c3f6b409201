#!/usr/bin/env bash
# The grapher in a real window: "Graficador" opens it and its Load switches port 888 to input,
# "Inicio" draws the axes and the trace of the DIP switch, "Ayuda" covers and uncovers the plot,
# "Regresar" gives the port back and hides the window, and a second "Graficador" shows the old
# trace without writing to the port.
source "$(dirname "$0")/preamble.sh"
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

wait_main_painted "$main"
graficador=$(centre 120 $((3000 + 240)) 1095 495)  # in Frame8
click_at "$main" $graficador
grapher=$(wait_window "graficador")
geometry=$(xdotool getwindowgeometry "$grapher" | awk '/Geometry/ { print $2 }')
[ "$geometry" = "518x417" ] || { echo "FAIL: grapher geometry $geometry"; exit 1; }
read -r gx gy < <(window_origin "$grapher")
wait_lines "$WORK/T" 4 "the writes of the grapher's Load"
expect_trace $'OUT 890 11\nOUT 888 0\nOUT 888 0\nOUT 890 43' "after Graficador"

# A point of the plot's frame on the screen: Picture1 at (8, 0) px with a 2-pixel border, its
# interior 501 x 357 px from (-11, 256) to (205, -15).
plot() { echo $((gx + 10 + ($1 + 11) * 501 / 216)) $((gy + 2 + (256 - $2) * 357 / 271)); }

click_at "$grapher" $(centre 120 5640 1335 375)  # "Inicio"
expect_pixel $(plot 55 -2) "#0A32FF" "the x axis at x = 55"
expect_pixel $(plot 115 100) "#FF0000" "the trace at x = 115, y = 100"

# The controls' edges measured on the screen: along a row (or a column) of the window, the first
# and the last pixel that differs from the window's colour #EFEFEF.
edges() {  # row Y X0 X1 | column X Y0 Y1
    local crop
    if [ "$1" = row ]; then crop="$(($4 - $3 + 1))x1+$((gx + $3))+$((gy + $2))"; else crop="1x$(($4 - $3 + 1))+$((gx + $2))+$((gy + $3))"; fi
    import -window root -crop "$crop" +repage -depth 8 txt:- |
        awk -F'[,: ]+' -v from="$3" -v along="$1" 'NR > 1 && !/#EFEFEF/ { at = from + (along == "row" ? $1 : $2); if (first == "") first = at; last = at }
            END { print first, last }'
}
# What, where it is scanned, and the edges (first and last pixel) from the twips of the layout:
# Picture1 at (120, 0), 7575 x 5415; the buttons at top 5640, "Inicio" at 120, 1335 x 375,
# "Regresar" at 1560, 1215 x 375, "Ayuda" at 5400, 1575 x 495.
while read -r what along at from to first last; do
    got=$(edges "$along" "$at" "$from" "$to")
    [ "$got" = "$first $last" ] || { echo "FAIL: $what's edges along $along $at are $got, expected $first $last"; exit 1; }
done <<'EDGES'
Picture1  row     200 0   517  8   512
Picture1  column  300 0   370  0   360
Inicio    row     388 0   100  8   96
Inicio    column  52  362 416  376 400
Regresar  row     388 100 200  104 184
Regresar  column  144 362 416  376 400
Ayuda     row     392 340 517  360 464
Ayuda     column  412 362 416  376 408
EDGES

click_at "$grapher" $(centre 5400 5640 1575 495)  # "Ayuda": the help text covers the trace
expect_not_pixel $(plot 115 100) "#FF0000" "the plot under the help text"
click_at "$grapher" $(centre 5400 5640 1575 495)
expect_pixel $(plot 115 100) "#FF0000" "the trace after the help text went"

click_at "$grapher" $(centre 1560 5640 1215 375)  # "Regresar"
wait_no_window graficador "Regresar left it visible"
wait_lines "$WORK/T" 6 "the writes of Regresar"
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
wait_until 10 red_in_row || { echo "FAIL: the old trace is not shown again"; exit 1; }
# Sampling at one tick a millisecond would extend the trace or restart the sweep within its 200
# ticks: the row is watched for 0.3 s, longer than a sweep, and must not change.
first=$(row | md5sum)
until_us=$((${EPOCHREALTIME//[.,]/} + 300000))
while [ "${EPOCHREALTIME//[.,]/}" -lt "$until_us" ]; do
    [ "$(row | md5sum)" = "$first" ] || { echo "FAIL: the trace still changes after Regresar"; exit 1; }
done
expect_trace "$after_regresar" "after the second Graficador"
echo "window grapher: ok"
