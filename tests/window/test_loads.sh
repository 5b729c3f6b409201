#!/usr/bin/env bash
# The loads in a real window: buttons clicked at their places give the trace the unit tests
# expect, and the indicators over the board picture turn red and white.
source "$(dirname "$0")/preamble.sh"
start_xvfb

launch "$panel" --trace="$WORK/T"
wid=$(wait_window "DEMO Software tavrek")
read -r wx wy < <(window_origin "$wid")

data_on() { centre $((9600 - 480 * $1)) 4440 495 255; }
data_off() { centre $((9600 - 480 * $1)) 4680 495 255; }
control_on() { centre $((0 + 120 + 480 * $1)) $((1680 + 480)) 495 375; }
control_off() { centre $((0 + 120 + 480 * $1)) $((1680 + 840)) 495 375; }
# The screen pixel at the centre of an LED indicator (135 x 135 twips, top 1950) whose left edge
# is $1 twips into the picture; the interior starts 2 px inside Picture1 at (3000, 840) twips.
indicator() { echo $((wx + 200 + 2 + ($1 + 67) / 15)) $((wy + 56 + 2 + (1950 + 67) / 15)); }

wait_main_painted "$wid"
click_at "$wid" $(data_on 0)
expect_pixel $(indicator 3790) "#FF0000" "Shape1(0) after ON D0"
click_at "$wid" $(data_on 7)
click_at "$wid" $(data_off 0)
expect_pixel $(indicator 3790) "#FFFFFF" "Shape1(0) after OFF D0"
expect_pixel $(indicator 2640) "#FF0000" "Shape1(7) after ON D7"
click_at "$wid" $(control_on 3)
expect_pixel $(indicator 990) "#FF0000" "Shape2(3) after ON C3"
click_at "$wid" $(control_off 3)
expect_pixel $(indicator 990) "#FFFFFF" "Shape2(3) after OFF C3"
# LPT2: its option button, then "Seleccion de Puerto".
click_at "$wid" $(((360 + 150) / 15)) $(((120 + 480 + 127) / 15))
click_at "$wid" $(centre 240 $((120 + 1080)) 1935 375)
click_at "$wid" $(data_on 0)
wait_lines "$WORK/T" 8 "the write of ON D0 to LPT2"

expected=$'OUT 890 11\nOUT 888 0\nOUT 888 1\nOUT 888 129\nOUT 888 128\nOUT 890 3\nOUT 890 11\nOUT 956 129'
got=$(cut -d' ' -f2- "$WORK/T")
if [ "$got" != "$expected" ]; then
    echo "FAIL: trace"
    diff <(echo "$expected") <(echo "$got") || true
    exit 1
fi
echo "window loads: ok"
