#!/usr/bin/env bash
# The simulated board's ppdev against Linux's own: ppdev_exercise (tests/system/ppdev_exercise.c)
# goes through PPRCONTROL, PPFCONTROL, PPWCONTROL with bit 5, PPDATADIR with PPRDATA, the status,
# PPNEGOT to several modes (also from modes that PPSETMODE set), read(), pread(), lseek, write(),
# pwrite, poll, PPSETTIME's rounding, reads in nibble and byte mode with O_NONBLOCK (and one
# without it, ended by a signal), another process's exclusive claim and another's shared claim
# that waits for the release, write() before the claim, once in a QEMU guest (TCG)
# on Debian's kernel with parport_pc (a port at 0x378, irq=none, as Debian loads it) and ppdev,
# and once on the host under trainer-board-run against the simulated board, whose switches are
# set to the levels of QEMU's port (nothing on its data lines: 255; its status lines at rest).
# Both runs must print the same values and errors, call for call, and leave the same register
# writes in the same order. tests/outside/port_files.c's "vectors" (readv, writev, preadv, pwritev
# and the 2 forms on /dev/port and a parport, mmap, sendfile, splice, tee, copy_file_range,
# vmsplice) must give the same results, and outb_p after ioperm of the port's three registers must
# end the program alike (the delay port 0x80 is not granted). Then tests/outside/port_forms.c's "forms16" (every in/out/ins/outs
# form, 8 and 16 bits, forced with inline assembly; QEMU's ISA ports drop a 32-bit access that a
# PC's bus would split into bytes) runs as root in the guest and under trainer-board-run: the data
# and control registers must take the same writes in the same order, a 16-bit access split as
# QEMU's port decodes it. Last, dd and a shell's descriptor on /dev/port (copied below the
# descriptors an open gets, as dd and the shell's redirections do) in busybox's sh in the guest
# and in bash on the board: the same values and register writes.
#
#   test_qemu_ppdev_model.sh PORT_PROBE CACHE_DIR
#
# PORT_PROBE locates the build tree; the kernel package comes from CACHE_DIR, fetched once with
# apt-get download as tests/system/test_qemu_parport.sh does.
set -euo pipefail
probe=$1
cache=$2
build=$(cd "$(dirname "$probe")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

source "$(dirname "$0")/guest_kernel.sh"
guest_kernel "$cache"

# --- The guest: busybox, the modules and the static exercise, between two markers. ---
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp}
cp /bin/busybox "$root/bin/busybox"
cp "$kernel"/*.ko "$root/"
cp "$build/tests/ppdev_exercise_static" "$root/bin/ppdev_exercise"
cp "$build/tests/port_forms_static" "$root/bin/port_forms"
cp "$build/tests/port_files_static" "$root/bin/port_files"
cp "$build/tests/port_user_static" "$root/bin/port_user"
# dd and a shell's own descriptor on /dev/port: each copies the file below the descriptors a
# program's open gets (dup2 onto a standard descriptor), writes the data register and reads it
# back. The same script runs in the guest (busybox's sh, dd and od) and on the board.
cat >"$work/shell.sh" <<'SHELL'
printf '\125' | dd of=/dev/port bs=1 seek=888 count=1 conv=notrunc 2>/dev/null; echo "dd-write $?"
echo "dd-read $(dd if=/dev/port bs=1 skip=888 count=1 2>/dev/null | od -An -tu1 | tr -d ' ')"
echo "od-read $(od -An -tu1 -j888 -N1 /dev/port | tr -d ' ')"
exec 3<>/dev/port
exec 4>&3
exec 3>&-
printf '\146' | dd bs=1 seek=888 count=1 conv=notrunc >&4 2>/dev/null; echo "exec4-write $?"
exec 4>&-
exec 3<>/dev/port
printf '\167' | dd bs=1 seek=888 count=1 conv=notrunc >&3 2>/dev/null; echo "exec3-write $?"
exec 3>&-
exec 3</dev/port
echo "exec3-read $(dd bs=1 skip=888 count=1 <&3 2>/dev/null | od -An -tu1 | tr -d ' ')"
SHELL
cp "$work/shell.sh" "$root/shell.sh"
cat >"$root/init" <<'GUEST'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
mark() { printf "\\$(printf '%03o' $((2 + 4 * $1)))" | dd of=/dev/port bs=1 seek=146 count=1 2>/dev/null; }
insmod /parport.ko; insmod /parport_pc.ko io=0x378 irq=none; insmod /ppdev.ko
mark 1
ppdev_exercise /dev/parport0 /bin/ppdev_exercise | sed 's/^/guest: /'
mark 2
port_forms forms16 >/tmp/forms 2>&1; echo "forms: status $?"
mark 3
ppdev_exercise /dev/parport0 --blocking | sed 's/^/blocking: /'
mark 4
port_files vectors | sed 's/^/vectors: /'
mark 5
port_user ungranted80 >/dev/null 2>&1; echo "ungranted80: status $?"
mark 6
sh /shell.sh | sed 's/^/shell: /'
mark 7
echo "guest: done"
poweroff -f
GUEST
chmod +x "$root/init"
boot_guest "$root" "$work" 'parallel_ioport_*' iobase=0x378,irq=7
tr -d '\r' <"$work/console" | sed -n 's/^guest: //p' | grep -v '^done$' >"$work/guest.out" || true
[ -s "$work/guest.out" ] || { cat "$work/console"; fail "the exercise printed nothing in the guest"; }

# The register writes in QEMU's trace between markers N and N + 1, one token each; with OFFSETS,
# only those registers' (e.g. "02": data and control).
guest_writes() {
    awk -v n="$1" -v offsets="${2:-}" '
    function hex(s,   i, v) {
        v = 0
        for (i = 3; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
        return v
    }
    /port92_write/ { v = hex($NF); if (v % 4 == 2 && v > 2) current = (v - 2) / 4; next }
    /parallel_ioport_write/ && current == n {
        for (i = 1; i <= NF; i++) { if ($i == "addr") a = $(i + 1); if ($i == "val") v = $(i + 1) }
        if (offsets != "" && index(offsets, hex(a)) == 0) next
        printf "%sW%d=%s", count++ ? " " : "", hex(a), substr(v, 3)
    }
    END { print "" }' "$work/trace"
}
guest_writes 1 >"$work/guest.writes"

# The status lines of QEMU's port at rest, as its first PPRSTATUS read them: the board's 5-way
# switch is set to match (bit k of the switch is status bit k + 3; BUSY, bit 7, inverted).
status=$(awk '$1 == "status" { print $4 }' "$work/guest.out")
[ -n "$status" ] || fail "no status in the guest's output"
switch=$(((status ^ 0x80) >> 3))

# --- The same program on the simulated board. ---
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$build/tests/board_host" "$XDG_RUNTIME_DIR/trainer-panel/board" 255 "$switch" "$work/sim.writes" \
    "$build/supervisor/trainer-board-run" "$build/tests/ppdev_exercise" /dev/parport0 \
    "$build/tests/ppdev_exercise" \
    >"$work/sim.all" 2>"$work/sim.err" || { cat "$work/sim.err"; fail "the exercise failed on the board"; }
grep -v '^done$' "$work/sim.all" >"$work/sim.out" || true

if ! cmp -s "$work/guest.out" "$work/sim.out"; then
    echo "--- values and errors: real driver (<) vs simulated board (>)"
    diff "$work/guest.out" "$work/sim.out" || true
    fail "the board answers otherwise than the driver"
fi
echo "ok: $(wc -l <"$work/guest.out") calls give the same values and errors"
if ! cmp -s "$work/guest.writes" "$work/sim.writes"; then
    echo "--- register writes: real driver, then simulated board"
    tr ' ' '\n' <"$work/guest.writes" >"$work/guest.lines"
    tr ' ' '\n' <"$work/sim.writes" >"$work/sim.lines"
    diff "$work/guest.lines" "$work/sim.lines" || true
    fail "the board takes other register writes than the driver makes"
fi
echo "ok: $(wc -w <"$work/guest.writes") register writes, the same and in the same order"

# --- A blocking read in nibble mode, ended by a signal: the same values and errors (its
# register traffic goes on for as long as it waits). ---
tr -d '\r' <"$work/console" | sed -n 's/^blocking: //p' >"$work/blocking.guest"
grep -qx "read-blocking -1 EINTR" "$work/blocking.guest" || { cat "$work/console"; fail "the guest's blocking read did not end by the signal"; }
"$build/tests/board_host" "$XDG_RUNTIME_DIR/trainer-panel/board" 255 "$switch" "$work/blocking.writes" \
    "$build/supervisor/trainer-board-run" "$build/tests/ppdev_exercise" /dev/parport0 --blocking \
    >"$work/blocking.sim" 2>"$work/blocking.err" || { cat "$work/blocking.err"; fail "the blocking read failed on the board"; }
if ! cmp -s "$work/blocking.guest" "$work/blocking.sim"; then
    diff "$work/blocking.guest" "$work/blocking.sim" || true
    fail "the blocking read ends otherwise than on the driver"
fi
echo "ok: a blocking read waits until a signal, as on the driver"

# --- The vector calls on /dev/port and a parport, mmap and the splice family. ---
tr -d '\r' <"$work/console" | sed -n 's/^vectors: //p' >"$work/vectors.guest"
[ -s "$work/vectors.guest" ] || { cat "$work/console"; fail "port_files vectors printed nothing in the guest"; }
"$build/tests/board_host" "$XDG_RUNTIME_DIR/trainer-panel/board" 255 "$switch" "$work/vectors.writes" \
    "$build/supervisor/trainer-board-run" "$build/tests/port_files" vectors \
    >"$work/vectors.sim" 2>"$work/vectors.err" || { cat "$work/vectors.err"; fail "port_files vectors failed on the board"; }
if ! cmp -s "$work/vectors.guest" "$work/vectors.sim"; then
    diff "$work/vectors.guest" "$work/vectors.sim" || true
    fail "the vector and splice calls answer otherwise than the drivers' files"
fi
echo "ok: $(wc -l <"$work/vectors.guest") vector, mmap and splice calls give the same results"

# --- outb_p after a grant of the port's three: the delay port 0x80 is not granted. ---
guest80=$(tr -d '\r' <"$work/console" | sed -n 's/^ungranted80: //p')
sim80=$("$build/tests/board_host" "$XDG_RUNTIME_DIR/trainer-panel/board" 255 "$switch" "$work/ungranted80.writes" \
    "$build/supervisor/trainer-board-run" /bin/sh -c '"$0" ungranted80 >/dev/null 2>&1; echo "status $?"' \
    "$build/tests/port_user_static")
[ "$guest80" = "$sim80" ] || fail "outb_p without a grant of port 0x80: $guest80 in the guest, $sim80 on the board"
echo "ok: outb_p without a grant of port 0x80 ends the program alike ($guest80)"

# --- dd and a shell's descriptor on /dev/port: the same values and the same register writes. ---
tr -d '\r' <"$work/console" | sed -n 's/^shell: //p' >"$work/shell.guest"
[ -s "$work/shell.guest" ] || { cat "$work/console"; fail "the shell's script printed nothing in the guest"; }
guest_writes 6 >"$work/shell.guest.writes"
"$build/tests/board_host" "$XDG_RUNTIME_DIR/trainer-panel/board" 255 "$switch" "$work/shell.writes" \
    "$build/supervisor/trainer-board-run" /bin/bash "$work/shell.sh" \
    >"$work/shell.sim" 2>"$work/shell.err" || { cat "$work/shell.err"; fail "the shell's script failed on the board"; }
[ ! -s "$work/shell.err" ] || { cat "$work/shell.err"; fail "the shell's script said something on the board"; }
if ! cmp -s "$work/shell.guest" "$work/shell.sim"; then
    diff "$work/shell.guest" "$work/shell.sim" || true
    fail "dd and the shell's descriptor on /dev/port answer otherwise than the driver"
fi
if ! cmp -s "$work/shell.guest.writes" "$work/shell.writes"; then
    echo "--- register writes: real driver, then simulated board"
    cat "$work/shell.guest.writes" "$work/shell.writes"
    fail "dd and the shell's descriptor on /dev/port write otherwise than on the driver"
fi
echo "ok: dd and the shell's descriptor on /dev/port: $(cat "$work/shell.guest.writes")"

# --- Direct I/O: every instruction form. ---
grep -qx "forms: status 0" <(tr -d '\r' <"$work/console") || { cat "$work/console"; fail "port_forms failed in the guest"; }
guest_writes 2 02 >"$work/forms.guest"
"$build/tests/board_host" "$XDG_RUNTIME_DIR/trainer-panel/board" 255 "$switch" "$work/forms.sim" \
    "$build/supervisor/trainer-board-run" "$build/tests/port_forms" forms16 \
    >"$work/forms.out" 2>"$work/forms.err" || { cat "$work/forms.err"; fail "port_forms failed on the board"; }
if ! cmp -s "$work/forms.guest" "$work/forms.sim"; then
    echo "--- in/out forms: register writes on QEMU's port, then on the simulated board"
    cat "$work/forms.guest" "$work/forms.sim"
    fail "the board takes the instruction forms' writes otherwise than the port decodes them"
fi
echo "ok: the instruction forms: $(cat "$work/forms.guest")"
echo "qemu ppdev model: ok"
