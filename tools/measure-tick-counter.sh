#!/usr/bin/env bash
# Measures the tick counter in a real window on the simulated board: how long a count to "999"
# takes from the click of "Inicio" to the finish, from the port trace's timestamps. Runs the
# real-window test RUNS times (default 10) and prints each figure and the spread.
#   tools/measure-tick-counter.sh BUILD_DIR [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
runs=${2:-10}
figures=()
for _ in $(seq "$runs"); do
    line=$(bash "$here/tests/window/test_tick_counter.sh" "$build/app/trainer-panel" | grep '^tick counter:')
    echo "$line"
    figures+=("$(awk '{ print $6 }' <<<"$line")")
done
printf '%s\n' "${figures[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { printf "%d runs: min %.4f s, median %.4f s, max %.4f s\n", NR, v[1], v[int((NR + 1) / 2)], v[NR] }'
