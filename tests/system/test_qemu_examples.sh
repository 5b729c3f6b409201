#!/usr/bin/env bash
# The classroom examples leave the same pin levels, write for write, on Linux's real drivers as
# on the simulated board: a QEMU guest (TCG) boots Debian's kernel with parport_pc (a port at
# 0x378, no interrupt line, as Debian loads it) and ppdev, and runs the static builds of
# ppdev_counter and stepper_wave through ppdev and knight_rider by direct I/O as root; QEMU traces
# every register access. On the host the same programs run under trainer-board-run against
# trainer-panel --board-only, whose trace records their writes. Each write becomes the levels it
# leaves at the connector (D0-D7, C0-C3 and the data lines' direction) and the two sequences must
# be equal.
#
#   test_qemu_examples.sh PORT_PROBE CACHE_DIR
#
# PORT_PROBE locates the build tree (its examples/ and app/); the kernel package comes from
# CACHE_DIR, fetched once with apt-get download as tests/system/test_qemu_parport.sh does.
set -euo pipefail
probe=$1
cache=$2
build=$(cd "$(dirname "$probe")/.." && pwd)
work=$(mktemp -d)
panel_pid=
trap '[ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# The runs: name, program, arguments.
runs=("counter ppdev_counter 6 0" "stepper stepper_wave 9 0" "knight knight_rider 1 0")

# --- The kernel: Debian's, with the parallel-port modules, fetched once into the cache. ---
source "$(dirname "$0")/guest_kernel.sh"
guest_kernel "$cache"

# --- The guest: busybox, the modules, the examples; a marker write to port 0x92 before each. ---
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp}
cp /bin/busybox "$root/bin/busybox"
cp "$kernel"/*.ko "$root/"
for program in ppdev_counter stepper_wave knight_rider; do
    cp "$build/examples/static/$program" "$root/bin/$program"
done
{
    echo '#!/bin/busybox sh'
    echo '/bin/busybox --install -s /bin'
    echo 'mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev'
    echo "mark() { printf \"\\\\\$(printf '%03o' \$((2 + 4 * \$1)))\" | dd of=/dev/port bs=1 seek=146 count=1 2>/dev/null; }"
    echo 'insmod /parport.ko; insmod /parport_pc.ko io=0x378 irq=none; insmod /ppdev.ko'
    n=1
    for run in "${runs[@]}"; do
        read -r name program arguments <<<"$run"
        echo "mark $n; $program $arguments; echo \"$name: status \$?\""
        n=$((n + 1))
    done
    echo "mark $n"
    echo 'echo "guest: done"'
    echo 'poweroff -f'
} >"$root/init"
chmod +x "$root/init"
boot_guest "$root" "$work" 'parallel_ioport_write' iobase=0x378,irq=7

# The writes of trace segment N as "OFFSET VALUE" lines, in decimal.
guest_writes() {
    awk -v n="$1" '
        function hex(s,   i, v) {
            v = 0
            for (i = 3; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return v
        }
        /port92_write/ { v = hex($NF); if (v % 4 == 2 && v > 2) current = (v - 2) / 4; next }
        /parallel_ioport_write/ && current == n {
            for (i = 1; i <= NF; i++) { if ($i == "addr") a = $(i + 1); if ($i == "val") v = $(i + 1) }
            print hex(a), hex(v)
        }' "$work/trace"
}

# The levels each write leaves at the connector: the data lines' byte (while the port drives
# them), C0-C3 (the control register with bits 0, 1 and 3 inverted) and the direction.
levels() {
    awk 'BEGIN { data = 0; control = 12 }
        { if ($1 == 0) data = $2; else if ($1 == 2) control = $2; else next
          reverse = int(control / 32) % 2
          lines = 0
          for (k = 0; k < 4; k++) { bit = int(control / 2 ^ k) % 2; if (k != 2) bit = 1 - bit; lines += bit * 2 ^ k }
          printf "D=%s C=%d %s\n", reverse ? "in" : data, lines, reverse ? "in" : "out" }'
}

# --- The same programs on the simulated board. ---
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
QT_QPA_PLATFORM=offscreen "$build/app/trainer-panel" --board-only --trace="$work/simtrace" 2>"$work/panel.err" &
panel_pid=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/trainer-panel/board" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/trainer-panel/board" ] || { cat "$work/panel.err"; fail "the board did not start"; }

n=1
for run in "${runs[@]}"; do
    read -r name program arguments <<<"$run"
    grep -qx "$name: status 0" <(tr -d '\r' <"$work/console") || { cat "$work/console"; fail "$name failed in the guest"; }
    # shellcheck disable=SC2086
    "$build/supervisor/trainer-board-run" "$build/examples/$program" $arguments &
    pid=$!
    wait $pid || fail "$name failed under trainer-board-run"
    # Its writes are all in the trace once the board has served its last message; a read of
    # the board through a second program comes after them.
    "$build/supervisor/trainer-board-run" "$build/examples/ppdev_counter" 0 0 >/dev/null 2>&1 || true
    awk -v pid="$pid" '$NF == pid && $5 == "PID" { print $3 - 888, $4 }' "$work/simtrace" >"$work/$name.sim"
    guest_writes "$n" >"$work/$name.guest"
    levels <"$work/$name.guest" >"$work/$name.guest-levels"
    levels <"$work/$name.sim" >"$work/$name.sim-levels"
    [ -s "$work/$name.guest-levels" ] || fail "$name: no register writes in the guest's trace"
    if ! cmp -s "$work/$name.guest-levels" "$work/$name.sim-levels"; then
        echo "--- $name: real drivers vs simulated board (pin levels after each write)"
        diff "$work/$name.guest-levels" "$work/$name.sim-levels" || true
        fail "$name leaves other pin levels on the simulated board"
    fi
    echo "ok: $name: $(wc -l <"$work/$name.guest-levels") writes, the same pin levels"
    n=$((n + 1))
done
echo "qemu examples: ok"
