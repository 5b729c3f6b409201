#!/usr/bin/env bash
# The panel's memory over a long run on the simulated board, under a private Xvfb: WRITERS
# outside programs under trainer-board-run each writing RATE times a second (which fills the
# pin history of 2^20 changes within seconds), and a random click on the board window
# ("Tarjeta simulada": its switches, choices and knob) every 0.2 s. Prints the resident set
# size every 10 s and, at the end, its slope (least squares) over the samples taken once the
# history is full.
#   tools/soak-rss.sh BUILD_DIR [SECONDS (600)] [WRITERS (4)] [RATE (20000)]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
seconds=${2:-600}
writers=${3:-4}
rate=${4:-20000}
source "$here/tests/window/xvfb.sh"
start_xvfb
pids=()
trap 'kill "${pids[@]}" $APP_PID $XVFB_PID 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR" "$WORK"' EXIT

launch "$build/app/trainer-panel" --port=sim
board=$(wait_window "Tarjeta simulada")
for _ in $(seq "$writers"); do
    "$build/supervisor/trainer-board-run" "$build/bench/outside_rate" pace "$rate" &
    pids+=($!)
done
read -r width height < <(xdotool getwindowgeometry "$board" |
    awk '/Geometry/ { split($2, g, "x"); print g[1], g[2] }')
(
    while sleep 0.2; do
        xdotool mousemove --window "$board" $((RANDOM % width)) $((RANDOM % height)) \
            click --delay 0 1 2>/dev/null || true
    done
) &
pids+=($!)

# The history is full after 2^20 changes; a margin of 10 s for the programs' start.
full=$((1048576 / (writers * rate) + 10))
start=$(date +%s)
samples="$WORK/rss"
while :; do
    now=$(($(date +%s) - start))
    [ "$now" -ge "$seconds" ] && break
    if ! kill -0 "$APP_PID" 2>/dev/null; then
        echo "the panel ended after $now s" >&2
        exit 1
    fi
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$APP_PID/status")
    echo "$now s: $rss kB"
    echo "$now $rss" >>"$samples"
    sleep 10
done
awk -v full="$full" '
    $1 >= full { n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2; last = $2; if (!first) first = $2 }
    END {
        if (n < 2) { print "too short: no samples after the history filled (" full " s)"; exit }
        slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
        printf "after the history filled (%d s): %d samples, %d kB to %d kB, slope %.1f kB a minute\n",
            full, n, first, last, slope * 60
    }' "$samples"
