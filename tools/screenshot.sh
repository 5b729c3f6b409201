#!/usr/bin/env bash
# Takes the README's screenshot: the real main window and the simulated board's window under a
# private Xvfb, after "ON" of D0, D2 and C3 on the main window, so the board shows them lit.
#   tools/screenshot.sh BUILD_DIR OUTPUT.png [trainer-panel options]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
out=${2:-$here/docs/screenshot.png}
source "$here/tests/window/xvfb.sh"
start_xvfb
launch "$build/app/trainer-panel" "${@:3}"
main=$(wait_window "DEMO Software tavrek")
board=$(wait_window "Tarjeta simulada")
sleep 1
# "ON" of D0 and D2 (over Frame1), "ON" of C3 (in Frame7), at their places in twips.
for place in "9600 4440" "8640 4440" "1560 2160"; do
    read -r x y <<<"$place"
    click_at "$main" $(((x + 247) / 15)) $(((y + 187) / 15))
done
sleep 0.5

# Both windows on a white ground, each at its place relative to the other.
geometry() { xdotool getwindowgeometry "$1" | awk '/Position/ { split($2, p, ","); x = p[1]; y = p[2] } /Geometry/ { split($2, s, "x"); print x, y, s[1], s[2] }'; }
read -r mx my mw mh < <(geometry "$main")
read -r bx by bw bh < <(geometry "$board")
left=$((mx < bx ? mx : bx))
top=$((my < by ? my : by))
right=$((mx + mw > bx + bw ? mx + mw : bx + bw))
bottom=$((my + mh > by + bh ? my + mh : by + bh))
import -window root "$WORK/root.png"
convert -size "$((right - left))x$((bottom - top))" xc:'#ffffff' \
    \( "$WORK/root.png" -crop "${mw}x${mh}+${mx}+${my}" +repage \) -geometry "+$((mx - left))+$((my - top))" -composite \
    \( "$WORK/root.png" -crop "${bw}x${bh}+${bx}+${by}" +repage \) -geometry "+$((bx - left))+$((by - top))" -composite \
    "$out"
echo "wrote $out ($((right - left))x$((bottom - top)))"
