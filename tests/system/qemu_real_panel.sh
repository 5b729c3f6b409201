#!/usr/bin/env bash
# The real trainer-panel on Linux's own parallel-port drivers: a QEMU guest (TCG) boots Debian's
# kernel with an initramfs that holds the program, its shared libraries, Qt's xcb platform
# plugin, fonts, Xvfb and xdotool. In the guest, xdotool clicks the main window's controls
# (start-up, a data ON, a control ON, "Lectura " to "Stop", a port change and a data ON there,
# "Salir") while the panel writes its own --trace; the host compares every write that QEMU's
# trace shows at the parallel ports' absolute addresses with what the ppdev driver makes of the
# panel's trace: the driver's claim writes for each port found, and two writes (PPWCONTROL and
# PPDATADIR) for each control byte, with bit 4 set when the port has an IRQ.
#
# Three guests: ports at 0x378 and 0xD010 with parport_pc irq=none, the same with IRQs, and
# ports at 0x3BC, 0x378 and 0x278 (parport0 is the one at 0x3BC, so LPT1 must be found by its
# address, not by its number). The error cases run the real program too, each with --diagnose:
# no driver, no device node, no permission, busy, a mapping by hand that takes the port at
# another LPT's address, the dialog that picks a card at another address, and direct I/O refused.
#
#   qemu_real_panel.sh TRAINER_PANEL CACHE_DIR
set -euo pipefail
panel=$1
cache=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
source "$here/guest_kernel.sh"
guest_kernel "$cache"

# --- The initramfs: busybox, the modules, and the program with what it needs to run. ---
root=$work/root
mkdir -p "$root"/{bin,dev,etc,proc,sys,tmp,usr/lib,usr/lib64,usr/bin,var/lib/xkb}
ln -s usr/lib "$root/lib"
ln -s usr/lib64 "$root/lib64"
cp /bin/busybox "$root/bin/busybox"
cp "$kernel"/*.ko "$root/"
# A file at its own path in the guest; /lib, /lib64 and /bin are /usr's, as on the host.
put() {
    local from to
    for from in "$@"; do
        to=${from#/}
        case $to in lib/* | lib64/* | bin/*) to=usr/$to ;; esac
        mkdir -p "$root/$(dirname "$to")"
        cp -L "$from" "$root/$to"
    done
}
# Programs with every shared library they load.
put_with_libraries() {
    put "$@"
    ldd "$@" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// && $1 !~ /:$/ { print $1 }' |
        sort -u | while read -r lib; do put "$lib"; done
}
qt_plugins=$(dirname "$(dirname "$(ldd "$panel" | awk '/libQt6Core/ { print $3 }')")")/qt6/plugins
[ -f "$qt_plugins/platforms/libqxcb.so" ] || qt_plugins=/usr/lib/x86_64-linux-gnu/qt6/plugins
cp "$panel" "$root/usr/bin/trainer-panel"
put_with_libraries "$panel" "$qt_plugins/platforms/libqxcb.so" "$(command -v Xvfb)" \
    "$(command -v xkbcomp)" "$(command -v xdotool)" "$(command -v xwininfo)"
put /etc/ld.so.cache
mkdir -p "$root/usr/share/X11" "$root/usr/share/fonts/truetype" "$root/etc"
cp -r /usr/share/X11/xkb "$root/usr/share/X11/"
cp -r /etc/fonts "$root/etc/"
cp -r /usr/share/fontconfig "$root/usr/share/" 2>/dev/null || true
cp -r /usr/share/fonts/truetype/liberation "$root/usr/share/fonts/truetype/"
[ -f /usr/lib/xorg/protocol.txt ] && put /usr/lib/xorg/protocol.txt
# Qt's Spanish texts, which the panel loads for its dialogs (qt6-translations-l10n).
put /usr/share/qt6/translations/qtbase_es.qm
# student is not in group lp, pupil is.
printf 'root:x:0:0::/:/bin/sh\nstudent:x:1000:1000::/tmp:/bin/sh\npupil:x:1001:1001::/tmp:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nlp:x:7:pupil\nstudent:x:1000:\npupil:x:1001:\n' >"$root/etc/group"

cat >"$root/init" <<'GUEST'
#!/bin/busybox sh
/bin/busybox --install -s /bin
# The panel's lines checked here are the English ones.
export PATH=/bin:/usr/bin HOME=/tmp TRAINER_LANG=en
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
chmod 1777 /tmp
. /config
# A marker in QEMU's trace: a write to port 0x92 with the A20 bit set and the reset bit clear.
mark() { printf "\\$(printf '%03o' $((2 + 4 * $1)))" | dd of=/dev/port bs=1 seek=146 count=1 2>/dev/null; }
as() { su -s /bin/sh "$1" -c "export XDG_RUNTIME_DIR=/tmp/run-$1 TRAINER_LANG=en; $2"; }
for user in root student pupil; do
    mkdir -p /tmp/run-$user
    chown $user /tmp/run-$user
    chmod 700 /tmp/run-$user
done
# Waits up to $2 seconds (default 30) for the shell condition $1.
until_true() {
    local i=0
    while ! eval "$1"; do
        i=$((i + 1))
        [ $i -gt $((${2:-30} * 10)) ] && { echo "guest: timed out waiting for: $1"; return 1; }
        sleep 0.1
    done
}
report() { sed "s/^/$1: /" "$2"; }
# --diagnose as user $2; its lines and status under name $1.
diagnose() {
    as "$2" "trainer-panel --diagnose $3" >/tmp/out 2>&1
    echo "$1-diagnose: status $?"
    report "$1-diagnose" /tmp/out
}

# The mapped window whose title starts with $1, or nothing. (xdotool's search finds no window in
# this guest; xwininfo lists them.)
window() {
    for id in $(xwininfo -root -children 2>/dev/null | awk -v t="$1" '
        { name = $0; if (sub(/^ *0x[0-9a-f]+ "/, "", name) && index(name, t) == 1) print $1 }'); do
        xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && { echo "$id"; return; }
    done
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# The centre, in window pixels, of a control at (left, top) with (width, height), twips.
centre() { echo $((($1 + $3 / 2) / 15)) $((($2 + $4 / 2) / 15)); }
lines() { [ -f "$1" ] && wc -l <"$1" || echo 0; }

# The program as user $2 with options $3, run to its end: a window that it opens on the way
# (a message box about an error) is answered with Return, a dialog with key $4 (default Return).
run_to_end() {
    name=$1
    as "$2" "exec trainer-panel $3" >/tmp/out 2>&1 &
    pid=$!
    until_true "! kill -0 $pid 2>/dev/null || [ -n \"\$(window Tavrek)\" ]" 60
    w=$(window Tavrek)
    if [ -n "$w" ]; then
        echo "$name: window $(xdotool getwindowname "$w")"
        xdotool mousemove --window "$w" 5 5
        xdotool key "${4:-Return}"
    fi
    until_true "! kill -0 $pid 2>/dev/null" 30 || kill $(pidof trainer-panel)
    wait $pid
    echo "$name: status $?"
    report "$name" /tmp/out
}

# The main window's session: every action that writes waits for its write in the trace. With
# a fourth argument, the card dialog comes first and is accepted with Return.
session() {
    name=$1 user=$2 options=$3 trace=/tmp/$1.trace
    as "$user" "exec trainer-panel --trace=$trace --vcd=/tmp/$name.vcd $options" >/tmp/$name.err 2>&1 &
    pid=$!
    if [ -n "${4:-}" ]; then
        until_true "[ -n \"\$(window Tavrek)\" ]" 60 && w=$(window Tavrek) &&
            echo "$name: dialog $(xwininfo -id $w | awk '/Width|Height/ { printf "%s ", $2 }')" &&
            xdotool mousemove --window "$w" 5 5 key Return
    fi
    until_true "[ -n \"\$(window 'DEMO Software tavrek')\" ]" 60 &&
    w=$(window 'DEMO Software tavrek') &&
    until_true "[ \$(lines $trace) -ge 2 ]" &&                       # the Load
    click $w $(centre 9600 4440 495 255) &&                           # ON D0
    until_true "[ \$(lines $trace) -ge 3 ]" &&
    click $w $(centre $((120 + 480 * 3)) $((1680 + 480)) 495 375) &&  # ON C3
    until_true "[ \$(lines $trace) -ge 4 ]" &&
    click $w $(centre $((3000 + 240)) $((4080 + 600)) 1455 495) &&    # "Lectura "
    until_true "[ \$(lines $trace) -ge 5 ]" &&
    sleep 0.5 &&                                                      # the monitor reads a while
    click $w $(centre $((3000 + 1800)) $((4080 + 600)) 975 495) &&    # its "Stop"
    until_true "[ \$(lines $trace) -ge 6 ]" &&
    click $w $(((360 + 150) / 15)) $(((120 + 480 + 127) / 15)) &&     # the LPT2 option
    sleep 0.3 &&
    click $w $(centre 240 $((120 + 1080)) 1935 375) &&                # "Seleccion de Puerto"
    sleep 0.3 &&
    click $w $(centre 9600 4680 495 255) &&                           # OFF D0, now on LPT2
    until_true "[ \$(lines $trace) -ge 7 ]" &&
    click $w $(centre 120 $((3000 + 960)) 1095 495) &&                # "Salir"
    until_true "! kill -0 $pid 2>/dev/null" || { xwininfo -root -tree | grep '"' | head; kill $(pidof trainer-panel); }
    wait $pid
    echo "$name: status $?"
    report "$name" /tmp/$name.err
    report "$name-trace" $trace
    report "$name-vcd" /tmp/$name.vcd
}

# -noreset: the panel is started many times here, and a client that connects while the server
# resets after the last one left is refused.
Xvfb :1 -screen 0 1280x1024x24 -nolisten tcp -noreset >/tmp/xvfb.log 2>&1 &
export DISPLAY=:1 QT_QPA_PLATFORM=xcb
until_true "[ -S /tmp/.X11-unix/X1 ]" 60 || cat /tmp/xvfb.log

if [ "$layout" = full ]; then
    diagnose nodriver root
    run_to_end nodriver root --port=ppdev
fi
insmod /parport.ko
insmod /parport_pc.ko io=$io irq=$irq
if [ "$layout" = full ]; then
    diagnose nonode root
    run_to_end nonode root --port=ppdev
fi
insmod /ppdev.ko
for p in /proc/sys/dev/parport/parport*; do echo "$p: $(cat $p/base-addr | tr '\t' ' ') $(cat $p/modes)"; done
# As Debian's udev sets them up.
chgrp lp /dev/parport*
chmod 660 /dev/parport*

diagnose pupil pupil
mark 1; session main pupil --port=ppdev
mark 2
if [ "$layout" = full ]; then
    diagnose student student
    run_to_end student student --port=ppdev
    run_to_end studentdirect student --port=direct
    # The panel itself holds the port: a second one of its own (--new-instance: a plain second
    # start would bring the first to the front), and --diagnose, meet it busy.
    as pupil "exec trainer-panel --port=ppdev" >/tmp/holder 2>&1 &
    holder=$!
    until_true "[ -n \"\$(window 'DEMO Software tavrek')\" ]" 60
    echo "holder: pid $holder"
    diagnose busy pupil
    run_to_end busy pupil "--port=ppdev --new-instance"
    kill $(pidof trainer-panel)
    wait $holder
    until_true "[ -z \"\$(pidof trainer-panel)\" ]"
    # The port at 888 mapped by hand to LPT2: LPT1 does without it.
    mark 3; session collision pupil "--port=ppdev --ppdev=LPT2:/dev/parport0"
    mark 4
    diagnose collision pupil --ppdev=LPT2:/dev/parport0
    # The card alone: the dialog picks it, or Cancelar ends the program.
    rmmod ppdev
    rmmod parport_pc
    insmod /parport_pc.ko io=0xd010 irq=none
    insmod /ppdev.ko
    chgrp lp /dev/parport*
    chmod 660 /dev/parport*
    diagnose card pupil
    run_to_end cardcancel pupil --port=ppdev Escape
    mark 5; session card pupil --port=ppdev dialog
    mark 6
fi
if [ "$layout" = three ]; then
    # The port at 0x3BC mapped by hand to LPT1, so that the grapher (always 888) reaches it.
    mark 3; session bylpt1 pupil "--port=ppdev --ppdev=LPT1:/dev/parport0"
    mark 4
fi
echo "guest: done"
poweroff -f
GUEST
chmod +x "$root/init"
(cd "$root" && find . ! -name config | cpio -o -H newc --quiet | gzip -1) >"$work/base.gz"

# --- A guest: parport_pc's io= and irq= and QEMU's ports; its files go to folder OUT. ---
boot() {
    local out=$1 layout=$2 io=$3 irq=$4
    shift 4
    mkdir -p "$out/c"
    printf 'layout=%s\nio=%s\nirq=%s\n' "$layout" "$io" "$irq" >"$out/c/config"
    (cd "$out/c" && echo config | cpio -o -H newc --quiet | gzip -1) >"$out/config.gz"
    cat "$work/base.gz" "$out/config.gz" >"$out/initrd.gz"
    local devices=() n=0 port
    for port in "$@"; do
        devices+=(-chardev "file,id=lp$n,path=$out/lp$n" -device "isa-parallel,chardev=lp$n,$port")
        n=$((n + 1))
    done
    # no_timer_check: an emulated machine on a busy host may let too few timer ticks through
    # while the kernel checks its interrupt controller's timer, which it then takes for broken.
    timeout 300 qemu-system-x86_64 -machine pc -accel tcg -smp 1 -m 768 -no-reboot \
        -display none -monitor none -serial "file:$out/console" -nic none \
        -kernel "$kernel/vmlinuz" -initrd "$out/initrd.gz" -append "console=ttyS0 loglevel=1 panic=-1 no_timer_check" \
        -parallel none "${devices[@]}" \
        -trace memory_region_ops_write -trace parallel_ioport_read -trace port92_write \
        -D "$out/trace" ||
        { cat "$out/console"; fail "qemu ended with status $?"; }
    tr -d '\r' <"$out/console" | grep -E '^([a-zA-Z0-9-]+|/proc/[a-z/0-9]+): ' >"$out/results" || true
    grep -q '^guest: done' "$out/console" || { cat "$out/console"; fail "the guest did not finish"; }
}

# The writes to the parallel ports in trace file $1 between marker $2 and the next, one token
# per write with the register's absolute address: W37a=0b writes &H0B to 0x37A.
writes() {
    awk -v n="$2" '
        function hex(s,   i, v) {
            v = 0
            for (i = 3; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return v
        }
        /port92_write/ { v = hex($NF); if (v % 4 == 2 && v > 2) current = (v - 2) / 4; next }
        /memory_region_ops_write/ && /name .parallel./ && current == n {
            for (i = 1; i <= NF; i++) { if ($i == "addr") a = $(i + 1); if ($i == "value") v = $(i + 1) }
            printf "W%x=%02x ", hex(a), hex(v)
        }' "$1" | sed 's/ $//'
}

# The values of the data-register reads in trace file $1 between marker $2 and the next, one hex
# byte each. QEMU names the register by its offset in the device's eight ports, which begin at
# 0x3B8 for the port at 0x3BC (its data register is offset 4 there); the panel reads no other
# register at offset 0 or 4.
data_reads() {
    awk -v n="$2" '
        function hex(s,   i, v) {
            v = 0
            for (i = 3; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return v
        }
        /port92_write/ { v = hex($NF); if (v % 4 == 2 && v > 2) current = (v - 2) / 4; next }
        /parallel_ioport_read/ && current == n {
            for (i = 1; i <= NF; i++) { if ($i == "addr") a = $(i + 1); if ($i == "val") v = $(i + 1) }
            if (hex(a) % 4 == 0) printf "%02x\n", hex(v)
        }' "$1"
}

# The byte on LPT1's data lines in the panel's VCD of session $1 just before the lines go back
# to outputs after "Lectura " (the time step before its DIR falls): what its last read found.
vcd_read_byte() {
    sed -n "s/^$1-vcd: //p" "$out/results" | awk '
        $1 == "$var" && $5 ~ /^LPT1_D[0-7]$/ { bit[$4] = substr($5, 7) + 0 }
        $1 == "$var" && $5 == "LPT1_DIR" { dir = $4 }
        /^#/ { for (k = 0; k < 8; k++) before[k] = level[k] }
        /^[01xz]/ {
            value = substr($0, 1, 1); id = substr($0, 2)
            if (id in bit) level[bit[id]] = value
            if (id == dir) {
                if (value == "1") high = 1
                if (value == "0" && high) {
                    byte = 0
                    for (k = 0; k < 8; k++) { if (before[k] != "0" && before[k] != "1") { print "unknown"; exit } byte += (before[k] == "1") * 2 ^ k }
                    print byte; exit
                }
            }
        }'
}

# What the driver makes of the panel's trace $1: first the claim of each port found, in the order
# of the LPTs, CLAIMS (base addresses, decimal), two writes of &H0C each; then, for each OUT of
# the trace to an LPT that MAP serves ("888=53264 632=632": LPT base=port base), the data byte as
# it is, and a control byte as two writes: PPWCONTROL's (bits 0-3, the direction bit as it was)
# and PPDATADIR's, or the other way round when the direction bit is set. OR is what the driver
# adds to each control write (16 for bit 4, when the port has an IRQ).
expected_writes() {
    awk -v or="$2" -v claims="$3" -v map="$4" '
        BEGIN {
            n = split(map, m, " ")
            for (i = 1; i <= n; i++) { split(m[i], kv, "="); port[kv[1]] = kv[2] }
            n = split(claims, c, " ")
            for (i = 1; i <= n; i++) {
                low[c[i]] = 12; dir[c[i]] = 0
                printf "W%x=%02x W%x=%02x ", c[i] + 2, 12 + or, c[i] + 2, 12 + or
            }
        }
        $2 == "OUT" {
            a = $3; v = $4; offset = (a == 890 || a == 958 || a == 634) ? 2 : 0
            b = port[a - offset]
            if (b == "") next
            if (offset == 0) { printf "W%x=%02x ", b, v; next }
            lines = v % 16
            if (int(v / 32) % 2) {
                printf "W%x=%02x W%x=%02x ", b + 2, low[b] + 32 + or, b + 2, lines + 32 + or
                dir[b] = 1
            } else {
                printf "W%x=%02x W%x=%02x ", b + 2, lines + 32 * dir[b] + or, b + 2, lines + or
                dir[b] = 0
            }
            low[b] = lines
        }' <(sed -n "s/^$1-trace: //p" "$out/results") | sed 's/ $//'
}

# What the session's clicks must write, as "address value" at the LPT addresses, whatever the
# panel's own trace says: the Load (&H0B, then data 0), ON D0 (1), ON C3 (&H08 ^ &H0B = 3),
# "Lectura " (&H2B), its "Stop" (&H0B), OFF D0 on LPT2 (0).
clicks="890 11,888 0,888 1,890 3,890 43,890 11,956 0"

# The session $1 of the guest in folder $out, between markers $2 and $2 + 1.
expect_session() {
    local name=$1 n=$2 or=$3 claims=$4 map=$5 want got
    expect_line "$name: status 0"
    expect_line "$name-trace: " # the panel wrote its trace
    [ "$(grep -c "^$name-trace: " "$out/results")" -eq 7 ] || fail "$name: the trace is not 7 writes"
    got=$(sed -n "s/^$name-trace: [0-9]* OUT //p" "$out/results" | tr '\n' ',' | sed 's/,$//')
    [ "$got" = "$clicks" ] || fail "$out: $name: the clicks wrote
  $got, not
  $clicks"
    # The reads: "Lectura " read LPT1's data lines on the driver (QEMU's empty inputs give 255),
    # and what the panel recorded of them is that byte.
    if [[ " $map " == *" 888="* ]]; then
        got=$(data_reads "$out/trace" "$n" | sort -u | tr '\n' ' ')
        [ "$got" = "ff " ] || fail "$out: $name: the data-register reads gave '$got', not 'ff '"
        got=$(vcd_read_byte "$name")
        [ "$got" = 255 ] || fail "$out: $name: the panel's recording read $got, not 255"
    fi
    want=$(expected_writes "$name" "$or" "$claims" "$map")
    got=$(writes "$out/trace" "$n")
    [ "$got" = "$want" ] || fail "$out: $name: the register writes are not the trace's
  trace: $(sed -n "s/^$name-trace: [0-9]* OUT //p" "$out/results" | tr '\n' ',')
  want:  $want
  got:   $got"
    echo "ok: $(basename "$out"): $name: $got"
}
expect_line() {
    grep -qF -- "$1" "$out/results" || { cat "$out/results"; fail "$(basename "$out"): no line '$1'"; }
}
# Exactly the lines of the run $1 that start with "$1: trainer-panel:" are $2 (one per line).
expect_stderr() {
    local got
    got=$(grep "^$1: trainer-panel:" "$out/results" | sed "s/^$1: trainer-panel: //" || true)
    [ "$got" = "$2" ] || fail "$(basename "$out"): $1 said
$got
  not
$2"
}

# The three guests at once.
ppdev_fix="load the drivers with 'sudo modprobe parport_pc irq=none && sudo modprobe ppdev'"
busy_text="/dev/parport0 is busy: the lp printer driver or another program holds the port; unload the printer driver with 'sudo modprobe -r lp' (and keep it from loading at boot) or end the other program ('trainer-panel --diagnose' names it)"
absent() { echo "$1: no parallel port there; its writes go nowhere and its reads give 255"; }
boot "$work/irq-none" full 0x378,0xd010 none iobase=0x378,irq=7 iobase=0xd010,irq=5 &
boot_a=$!
boot "$work/irq" main 0x378,0xd010 7,5 iobase=0x378,irq=7 iobase=0xd010,irq=5 &
boot_b=$!
boot "$work/three" three 0x3bc,0x378,0x278 none iobase=0x3bc,irq=7 iobase=0x378,irq=5 iobase=0x278,irq=9 &
boot_c=$!
wait $boot_a || fail "the guest with irq=none"
wait $boot_b || fail "the guest with IRQs"
wait $boot_c || fail "the guest with three ports"

# parport0 at 0x3BC, parport1 at 0x378, parport2 at 0x278: each LPT by its address.
out=$work/three
expect_session main 1 0 "888 956 632" "888=888 956=956 632=632"
expect_stderr main ""
expect_line "pupil-diagnose: ok: parport1 (888, &H378): modes PCSPP,TRISTATE, IRQ none, DMA none; serves LPT1 (by its address)"
expect_line "pupil-diagnose: ok: parport0 (956, &H3BC): modes PCSPP,TRISTATE, IRQ none, DMA none; serves LPT2 (by its address)"
expect_line "pupil-diagnose: ok: verdict: trainer-panel --port=ppdev can start: LPT1 /dev/parport1, LPT2 /dev/parport0, LPT3 /dev/parport2"
# The port at 0x3BC mapped by hand to LPT1, as for the grapher: LPT2 does without it.
expect_session bylpt1 3 0 "956 632" "888=956 632=632"
expect_stderr bylpt1 "LPT2 (956, &H3BC): /dev/parport0, the port at its address, serves LPT1 by --ppdev=LPT1:/dev/parport0; LPT2 has no port: its writes go nowhere and its reads give 255"

out=$work/irq-none
expect_session main 1 0 "888" "888=888"
expect_stderr main "$(absent "LPT2 (956, &H3BC)")"
expect_line "pupil-diagnose: status 0"
expect_line "pupil-diagnose: ok: parport0 (888, &H378): modes PCSPP,TRISTATE, IRQ none, DMA none; serves LPT1 (by its address)"
expect_line "pupil-diagnose: ok: parport0 (888, &H378): this user can open and claim /dev/parport0"
expect_line "pupil-diagnose: ok: parport1 (53264, &HD010): modes PCSPP,TRISTATE, IRQ none, DMA none; serves no LPT (use it with --ppdev=LPT1:/dev/parport1)"
expect_line "pupil-diagnose: ok: verdict: trainer-panel --port=ppdev can start: LPT1 /dev/parport0, LPT2 none, LPT3 none"
expect_line "pupil-diagnose: note: direct: this user lacks CAP_SYS_RAWIO"
for run in nodriver nonode student busy cardcancel; do expect_line "$run: status 1"; done
for run in nodriver nonode student busy card; do expect_line "$run-diagnose: status 1"; done
expect_stderr nodriver "no parallel-port driver is loaded: $ppdev_fix"
expect_line "nodriver-diagnose: problem: driver: no parallel-port driver is loaded (no /proc/sys/dev/parport); fix: sudo modprobe parport_pc irq=none && sudo modprobe ppdev"
expect_stderr nonode "LPT1 (888, &H378): there is no /dev/parport0: $ppdev_fix"
expect_line "nonode-diagnose: problem: parport0 (888, &H378): there is no /dev/parport0 (ppdev is not loaded); fix: sudo modprobe ppdev"
expect_stderr student "LPT1 (888, &H378): permission denied on /dev/parport0: add the user to group lp ('sudo adduser \$USER lp') and log in again"
expect_line "student-diagnose: problem: parport0 (888, &H378): this user may not open /dev/parport0; fix: sudo adduser \$USER lp, then log out and in again"
expect_line "student-diagnose: note: direct: this user lacks CAP_SYS_RAWIO, so --port=direct cannot work"
expect_line "studentdirect: status 1"
expect_line "studentdirect: trainer-panel: --port=direct cannot reach LPT1 (888, &H378): direct port access needs root or the CAP_SYS_RAWIO capability"
expect_stderr busy "LPT1 (888, &H378): $busy_text"
holder=$(sed -n 's/^busy-diagnose: problem: parport0 (888, &H378): \/dev\/parport0 is busy: process \([0-9]*\) (trainer-panel) has it open; fix: end it (kill \([0-9]*\))$/\1 \2/p' "$out/results")
[ -n "$holder" ] || { cat "$out/results"; fail "--diagnose does not name the panel that holds the port"; }
for run in nodriver nonode student busy; do expect_line "$run: window Tavrek"; done
# The port at 888 mapped by hand to LPT2: one notice, no "busy", and LPT2 drives it.
expect_session collision 3 0 "888" "956=888"
expect_stderr collision "LPT1 (888, &H378): /dev/parport0, the port at its address, serves LPT2 by --ppdev=LPT2:/dev/parport0; LPT1 has no port: its writes go nowhere and its reads give 255"
expect_line "collision-diagnose: status 0"
expect_line "collision-diagnose: note: LPT1 (888, &H378): /dev/parport0, the port at its address, serves LPT2"
# The card alone: the dialog, then the card is LPT1; Cancelar ends with status 1.
expect_line "card-diagnose: ok: parport0 (53264, &HD010): modes PCSPP,TRISTATE"
expect_line ", IRQ none, DMA none; serves no LPT (use it with --ppdev=LPT1:/dev/parport0)"
expect_line "card-diagnose: problem: verdict: trainer-panel --port=ppdev cannot start: no parallel port at 888, 956 or 632"
expect_line "cardcancel: window Tavrek"
expect_stderr cardcancel "no port chosen for --port=ppdev"
expect_line "card: dialog "
expect_session card 5 0 "53264" "888=53264"
expect_stderr card "the ports chosen, as options for the command line or the desktop entry: --port=ppdev --ppdev=LPT1:/dev/parport0
$(absent "LPT2 (956, &H3BC)")"

out=$work/irq
expect_session main 1 16 "888" "888=888"
expect_stderr main "$(absent "LPT2 (956, &H3BC)")"
expect_line "pupil-diagnose: status 0"
expect_line "pupil-diagnose: note: parport0 (888, &H378): IRQ 7: the driver sets bit 4 (interrupt enable) on every control write"
expect_line "pupil-diagnose: ok: parport0 (888, &H378): modes PCSPP,TRISTATE, IRQ 7,"

echo "the real panel on the real drivers: ok"
