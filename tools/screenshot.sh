#!/usr/bin/env bash
# Takes the README's screenshot: the real main window under a private Xvfb, cropped to it.
#   tools/screenshot.sh BUILD_DIR OUTPUT.png
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
out=${2:-$here/docs/screenshot.png}
source "$here/tests/window/xvfb.sh"
start_xvfb
launch "$build/app/trainer-panel" "${@:3}"
wid=$(wait_window "DEMO Software tavrek")
sleep 1.5
read -r x y < <(window_origin "$wid")
geometry=$(xdotool getwindowgeometry "$wid" | awk '/Geometry/ { print $2 }')
import -window root -crop "${geometry}+${x}+${y}" +repage "$out"
echo "wrote $out ($geometry)"
