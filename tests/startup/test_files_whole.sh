#!/usr/bin/env bash
# Every file the panel writes is written whole or not at all, and nothing is made or replaced
# before the start is certain. A table of faults: the options and the fault, the status, the one
# line on stderr, and the files afterwards (absent, unchanged, or a VCD that ends with its last
# time stamp). The full disk is a small tmpfs filled up (root only: without root those rows are
# skipped, and said so).
#   test_files_whole.sh PANEL PLUGIN_DIR FAIL_TIMER_LIBRARY
set -euo pipefail
# The lines checked here are the English ones (the Spanish are checked in test_language.sh).
export TRAINER_LANG=en
panel=$1
work=$(mktemp -d)
full=
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
    if [ -n "$full" ]; then umount "$full" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
fail() { echo "FAIL: $*"; [ -f "$work/err" ] && cat "$work/err"; exit 1; }
our_lines() { grep '^trainer-panel: ' "$work/err" || true; }

missing_port=(--port=ppdev --ppdev=LPT1:/nonexistent-port)
port_reason="LPT1 (888, &H378): there is no /nonexistent-port: load the drivers with 'sudo modprobe parport_pc irq=none && sudo modprobe ppdev', or check --ppdev=LPT1:/nonexistent-port"
no_display="no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start the panel in a desktop session, or name a Qt platform, e.g. QT_QPA_PLATFORM=offscreen)"
offscreen=(env QT_QPA_PLATFORM=offscreen)
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)

echo "an earlier recording" >"$work/keep.vcd"
echo "an earlier trace" >"$work/keep.txt"

# Checks the files after a row: each "absent:PATH", "kept:PATH" (as written above) or
# "closed:PATH" (a VCD whose last line is a time stamp, after its definitions).
check_files() {
    local row=$1
    shift
    for f in "$@"; do
        local kind=${f%%:*} path=${f#*:}
        case $kind in
            absent) [ ! -e "$path" ] || fail "$row: $path was left behind" ;;
            kept) [ "$(head -c 12 "$path")" = "an earlier r" ] || [ "$(head -c 12 "$path")" = "an earlier t" ] ||
                fail "$row: $path was touched" ;;
            closed) grep -q '^\$enddefinitions' "$path" && tail -n 1 "$path" | grep -qE '^#[0-9]+$' ||
                { echo "FAIL: $row: $path has no closing time stamp:"; tail -n 3 "$path"; exit 1; } ;;
            only) [ "$(ls -A "${path%%=*}" | tr '\n' ' ')" = "${path#*=} " ] ||
                fail "$row: ${path%%=*} holds $(ls -A "${path%%=*}" | tr '\n' ' ')" ;;
        esac
    done
}

# A row that ends by itself: ROW STATUS LINE -- COMMAND... -- FILES...
ends() {
    local row=$1 want=$2 line=$3
    shift 4  # and the -- before the command
    local cmd=()
    while [ "$1" != -- ]; do cmd+=("$1"); shift; done
    shift
    set +e
    timeout 20 "${cmd[@]}" 2>"$work/err" >/dev/null
    local status=$?
    set -e
    [ "$status" -eq "$want" ] || fail "$row: status $status, not $want"
    [ "$(our_lines)" = "trainer-panel: $line" ] || fail "$row: expected 'trainer-panel: $line'"
    check_files "$row" "$@"
    echo "ok: $row"
}

# A row that keeps running after its line: it is waited for, then the panel is sent SIGNAL and
# must end with 128 + the signal's number: ROW SIGNAL LINE -- COMMAND... -- FILES... (an empty
# LINE: no line; the row waits for WAITFILE to hold the VCD's definitions instead).
runs() {
    local row=$1 signal=$2 line=$3 waitfile=$4
    shift 5  # and the -- before the command
    local cmd=()
    while [ "$1" != -- ]; do cmd+=("$1"); shift; done
    shift
    env --default-signal=INT,HUP,TERM "${cmd[@]}" 2>"$work/err" >/dev/null &
    pid=$!
    local seen=no
    for _ in $(seq 200); do
        if [ -n "$line" ]; then
            [ -n "$(our_lines)" ] && { seen=yes; break; }
        elif [ -f "$waitfile" ] && grep -q '^\$enddefinitions' "$waitfile"; then
            seen=yes
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    [ $seen = yes ] || fail "$row: the panel did not get there"
    [ -z "$line" ] || [ "$(our_lines)" = "trainer-panel: $line" ] || fail "$row: expected 'trainer-panel: $line'"
    kill -0 "$pid" 2>/dev/null || fail "$row: the panel ended"
    kill "-$signal" "$pid"
    set +e
    wait "$pid"
    local status=$?
    set -e
    pid=
    local number
    number=$(kill -l "$signal")
    [ "$status" -eq $((128 + number)) ] || fail "$row: status $status after SIG$signal"
    [ -n "$line" ] || [ -z "$(our_lines)" ] || fail "$row: said something"
    check_files "$row" "$@"
    echo "ok: $row"
}

ends "a VCD that cannot be written, after a new trace" 2 \
    "cannot write the VCD file /nonexistent/x.vcd: No such file or directory" \
    -- "${offscreen[@]}" "$panel" --trace="$work/new.txt" --vcd=/nonexistent/x.vcd \
    -- "absent:$work/new.txt"
ends "no display, with an earlier VCD and trace" 1 "$no_display" \
    -- "${nodisplay[@]}" "$panel" --vcd="$work/keep.vcd" --trace="$work/keep.txt" \
    -- "kept:$work/keep.vcd" "kept:$work/keep.txt"
ends "no display, with a new VCD and trace" 1 "$no_display" \
    -- "${nodisplay[@]}" "$panel" --vcd="$work/new.vcd" --trace="$work/new.txt" \
    -- "absent:$work/new.vcd" "absent:$work/new.txt"
ends "a real port that cannot start, with an earlier VCD" 1 "$port_reason" \
    -- "${offscreen[@]}" "$panel" "${missing_port[@]}" --vcd="$work/keep.vcd" --trace="$work/new.txt" \
    -- "kept:$work/keep.vcd" "absent:$work/new.txt"
ends "a bad --vcd-max" 2 \
    "bad value in --vcd-max=10: give a size of at least 64K, e.g. --vcd-max=10M (K, M, G: 1024, 1024^2, 1024^3 bytes)" \
    -- "${offscreen[@]}" "$panel" --vcd="$work/new.vcd" --vcd-max=10 \
    -- "absent:$work/new.vcd"

for signal in TERM INT HUP; do
    runs "SIG$signal while recording" "$signal" "" "$work/sig-$signal.vcd" \
        -- "${offscreen[@]}" "$panel" --vcd="$work/sig-$signal.vcd" \
        -- "closed:$work/sig-$signal.vcd"
done

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the full-disk rows need root (to mount a small tmpfs)"
    exit 0
fi
full=$work/full
mkdir "$full"
mount -t tmpfs -o size=64k tmpfs "$full" || { full=; echo "SKIP: cannot mount a tmpfs here"; exit 0; }
echo "an earlier recording" >"$full/keep.vcd"
dd if=/dev/zero of="$full/fill" bs=4k 2>/dev/null || true

runs "a new trace on a full disk" TERM \
    "cannot write the trace file $full/t.txt: No space left on device; tracing stops" "" \
    -- "${offscreen[@]}" "$panel" --trace="$full/t.txt" \
    -- "absent:$full/t.txt" "only:$full=fill keep.vcd"
runs "a new VCD on a full disk" TERM \
    "cannot write the VCD file $full/x.vcd: No space left on device; recording stopped" "" \
    -- "${offscreen[@]}" "$panel" --vcd="$full/x.vcd" \
    -- "absent:$full/x.vcd" "only:$full=fill keep.vcd"
runs "an earlier VCD on a full disk" TERM \
    "cannot write the VCD file $full/keep.vcd: No space left on device; recording stopped" "" \
    -- "${offscreen[@]}" "$panel" --vcd="$full/keep.vcd" \
    -- "kept:$full/keep.vcd" "only:$full=fill keep.vcd"
echo "files whole or not at all: ok"
