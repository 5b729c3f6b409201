#!/usr/bin/env bash
# The real program's start without a window to look at: the trace sinks that cannot be written
# (a FIFO with no reader, /dev/full), the failed starts (a real port that cannot start, with and
# without a display; no display at all; no timer), each with its one line and status, and none
# leaving a trace file that it created behind.
#   test_trace_and_failures.sh PANEL PLUGIN_DIR FAIL_TIMER_LIBRARY
set -euo pipefail
# The lines checked here are the English ones, and one start-up failure in Spanish too.
export TRAINER_LANG=en
panel=$1
fail_timer=$3
work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
fail() { echo "FAIL: $*"; exit 1; }

# Runs the program (with up to 20 s to end) and leaves its status in $status, stderr in $work/err.
run() {
    set +e
    timeout 20 "$@" 2>"$work/err" >/dev/null
    status=$?
    set -e
    [ "$status" -ne 124 ] || fail "$* did not end"
}
# The stderr lines without Qt's own remarks (which start with "qt." or name a Qt class).
our_lines() { grep '^trainer-panel: ' "$work/err" || true; }
expect_one_line() {
    [ "$(our_lines)" = "trainer-panel: $1" ] || { echo "FAIL: expected 'trainer-panel: $1', got:"; cat "$work/err"; exit 1; }
    [ "$(grep -c '^trainer-panel: ' "$work/err")" -eq 1 ] || fail "more than one line"
}
missing_port=(--port=ppdev --ppdev=LPT1:/nonexistent-port)
port_reason="LPT1 (888, &H378): there is no /nonexistent-port: load the drivers with 'sudo modprobe parport_pc irq=none && sudo modprobe ppdev', or check --ppdev=LPT1:/nonexistent-port"

# A FIFO with no reader: a bad option at once, not a wait for ever.
mkfifo "$work/fifo"
run env QT_QPA_PLATFORM=offscreen "$panel" --trace="$work/fifo"
[ "$status" -eq 2 ] || fail "FIFO without reader: status $status"
expect_one_line "cannot write the trace file $work/fifo: it is a FIFO with no reader; start the reader first"

# A real port that cannot start, with no display at all: its reason and status 1, not Qt's abort;
# the trace file it would have written is gone, and a trace file that was there stays.
run env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$panel" "${missing_port[@]}" --trace="$work/new"
[ "$status" -eq 1 ] || fail "no display, real port: status $status"
expect_one_line "$port_reason"
[ ! -e "$work/new" ] || fail "the failed start left $work/new"
echo "kept" >"$work/old"
run env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$panel" "${missing_port[@]}" --trace="$work/old"
[ "$status" -eq 1 ] && [ "$(cat "$work/old")" = kept ] || fail "the failed start touched an existing trace"

# The same on a platform without input: the line and status 1 at once, no box waiting.
run env QT_QPA_PLATFORM=offscreen "$panel" "${missing_port[@]}" --trace="$work/new"
[ "$status" -eq 1 ] || fail "offscreen, real port: status $status"
expect_one_line "$port_reason"
[ ! -e "$work/new" ] || fail "the failed start left $work/new"

# No display on the simulated board: one line, status 1.
run env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$panel" --trace="$work/new"
[ "$status" -eq 1 ] || fail "no display: status $status"
expect_one_line "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start the panel in a desktop session, or name a Qt platform, e.g. QT_QPA_PLATFORM=offscreen)"
[ ! -e "$work/new" ] || fail "the failed start left $work/new"

# No timer for the main window: reported as a start-up failure, not an uncaught exception.
run env QT_QPA_PLATFORM=offscreen LD_PRELOAD="$fail_timer" TRAINER_FAIL_TIMER=timerfd_create "$panel" --trace="$work/new"
[ "$status" -eq 1 ] || fail "no timer: status $status"
expect_one_line "cannot create the windows: cannot create the 1 ms timer (timerfd_create): Too many open files"
[ ! -e "$work/new" ] || fail "the failed start left $work/new"
# The same in Spanish, the interface's own language (the system's reason as the C locale says it).
run env QT_QPA_PLATFORM=offscreen TRAINER_LANG=es LC_ALL=C LD_PRELOAD="$fail_timer" TRAINER_FAIL_TIMER=timerfd_create "$panel" --trace="$work/new"
[ "$status" -eq 1 ] || fail "no timer, in Spanish: status $status"
expect_one_line "No se pueden crear las ventanas: no se puede crear el temporizador de 1 ms (timerfd_create): Too many open files"

# /dev/full: the Load's first write fails, one line says so, the panel goes on.
QT_QPA_PLATFORM=offscreen "$panel" --trace=/dev/full 2>"$work/err" &
pid=$!
for _ in $(seq 300); do [ -n "$(our_lines)" ] && break; sleep 0.1; done
expect_one_line "cannot write the trace file /dev/full: No space left on device; tracing stops"
kill -0 "$pid" 2>/dev/null || fail "the panel ended after the failed trace write"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
echo "trace sinks and failed starts: ok"
