#!/usr/bin/env bash
# The run path, as `tools/bootstrap.sh run` takes it on a machine with only the run packages:
# into a scratch build folder it configures without the tests and benchmarks (GoogleTest and
# Google Benchmark are never looked for) and without warnings as errors, builds the program
# with what the README's run paths use (the panel, trainer-board-run and its library, the
# examples), and starts the panel, whose main window and simulated board's window show under
# Xvfb; the README's own programs then run on its board: a C example and the Python one.
#   test_run_path.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source_dir=$2
source "$source_dir/tests/window/xvfb.sh"
start_xvfb
fail() {
    echo "FAIL: $*"
    exit 1
}

build=$WORK/build
launch env TRAINER_BUILD_DIR="$build" bash "$source_dir/tools/bootstrap.sh" run
for title in "DEMO Software tavrek" "Tarjeta simulada"; do
    window=$(wait_window "$title" 280) || fail "bootstrap.sh run shows no window \"$title\""
done

cache=$build/CMakeCache.txt
grep -qx 'TRAINER_BUILD_TESTS:BOOL=OFF' "$cache" || fail "configured with the tests"
grep -qx 'TRAINER_WERROR:BOOL=OFF' "$cache" || fail "configured with warnings as errors"
if grep -i -E '^(GTEST|GMOCK|benchmark)[A-Za-z_]*:' "$cache"; then
    fail "the run path looked for the test toolchain"
fi
[ ! -e "$build/tests" ] && [ ! -e "$build/bench" ] || fail "the run path made the test or benchmark folders"
# The README's examples, as it gives them, from the source folder.
cd "$source_dir"
"$build/supervisor/trainer-board-run" "$build/examples/ppdev_counter" 3 1 >"$WORK/counter.out" 2>&1 ||
    { cat "$WORK/counter.out"; fail "trainer-board-run ppdev_counter after the run path"; }
"$build/supervisor/trainer-board-run" examples/dip_to_leds.py 2 0 >"$WORK/dip.out" 2>&1 ||
    { cat "$WORK/dip.out"; fail "trainer-board-run dip_to_leds.py after the run path"; }
cd - >/dev/null
# TRAINER_WERROR defaults to off in a plain configure as well.
cmake -S "$source_dir" -B "$WORK/plain" -DTRAINER_BUILD_TESTS=OFF >/dev/null
grep -qx 'TRAINER_WERROR:BOOL=OFF' "$WORK/plain/CMakeCache.txt" || fail "a plain build has warnings as errors"
echo "bootstrap run path: ok"
