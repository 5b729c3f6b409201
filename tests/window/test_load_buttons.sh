#!/usr/bin/env bash
# Every data-load and control-load button in a real window, each clicked once at its place from
# start-up: the "ON" of D0 to D7, their "OFF", the "ON" of C0 to C3 and their "OFF", and the byte
# each click writes, by the port trace. The places and bytes are written out here, not taken from
# the program: a button at a wrong place or a wrong bit value shows.
source "$(dirname "$0")/preamble.sh"
start_xvfb

launch "$panel" --trace="$WORK/T"
wid=$(wait_window "DEMO Software tavrek")
wait_main_painted "$wid"

# The clicks in order, each at its button's centre in window pixels, and the byte it writes.
# The data buttons (495 x 255 twips) are children of the window, D7's column at 6240 twips and
# D0's at 9600, "ON" at top 4440 and "OFF" at 4680: they write the sum of the bits of the lines
# that are on. The control buttons (495 x 375) lie in Frame7 at (0, 1680), C0's column at 120
# twips and C3's at 1560, "ON" at top 480 and "OFF" at 840 in the frame: they write that sum
# through the inversion of C0, C1 and C3, 11 with every line off.
#   button   x    y    address byte
clicks=(
    "ON-D0    656  304  888  1"
    "ON-D1    624  304  888  3"
    "ON-D2    592  304  888  7"
    "ON-D3    560  304  888  15"
    "ON-D4    528  304  888  31"
    "ON-D5    496  304  888  63"
    "ON-D6    464  304  888  127"
    "ON-D7    432  304  888  255"
    "OFF-D0   656  320  888  254"
    "OFF-D1   624  320  888  252"
    "OFF-D2   592  320  888  248"
    "OFF-D3   560  320  888  240"
    "OFF-D4   528  320  888  224"
    "OFF-D5   496  320  888  192"
    "OFF-D6   464  320  888  128"
    "OFF-D7   432  320  888  0"
    "ON-C0    24   156  890  10"
    "ON-C1    56   156  890  8"
    "ON-C2    88   156  890  12"
    "ON-C3    120  156  890  4"
    "OFF-C0   24   180  890  5"
    "OFF-C1   56   180  890  7"
    "OFF-C2   88   180  890  3"
    "OFF-C3   120  180  890  11"
)

# The start-up writes, then one line per click; each click is waited for.
expected=$'OUT 890 11\nOUT 888 0'
lines=2
for row in "${clicks[@]}"; do
    read -r button x y address byte <<<"$row"
    click_at "$wid" "$x" "$y"
    lines=$((lines + 1))
    expected+=$'\n'"OUT $address $byte"
    wait_lines "$WORK/T" "$lines" "the write of $button"
done

got=$(cut -d' ' -f2- "$WORK/T")
if [ "$got" != "$expected" ]; then
    echo "FAIL: trace"
    diff <(echo "$expected") <(echo "$got") || true
    exit 1
fi
echo "window load buttons: ok"
