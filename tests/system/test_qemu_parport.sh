#!/usr/bin/env bash
# The ppdev and direct backends against Linux's own parallel-port drivers, with no hardware: a
# QEMU guest (TCG) boots Debian's kernel with a busybox initramfs that loads parport,
# parport_pc (ports at 0x378 and 0xD010) and ppdev, and runs port_probe, a static program built
# from the backends, in several ways. The host checks QEMU's trace of the parallel-port
# registers for the exact traffic of each run, and the guest's console for the messages of the
# failure paths: no driver, no device node, permission denied, busy, direct I/O refused.
#
#   test_qemu_parport.sh PORT_PROBE CACHE_DIR
#
# The kernel package is fetched once with apt-get download into CACHE_DIR.
set -euo pipefail
probe=$1
cache=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# --- The kernel: the package that Debian's linux-image-amd64 depends on, cached. ---
source "$(dirname "$0")/guest_kernel.sh"
guest_kernel "$cache"

# --- The initramfs: busybox, the three modules, port_probe and the script of runs. ---
root=$work/root
mkdir -p "$root"/{bin,dev,etc,proc,sys,tmp}
cp /bin/busybox "$root/bin/busybox"
cp "$kernel"/*.ko "$root/"
cp "$probe" "$root/bin/port_probe"
# student is not in group lp, pupil is.
printf 'root:x:0:0::/:/bin/sh\nstudent:x:1000:1000::/tmp:/bin/sh\npupil:x:1001:1001::/tmp:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nlp:x:7:pupil\nstudent:x:1000:\npupil:x:1001:\n' >"$root/etc/group"
cat >"$root/init" <<'GUEST'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
# A marker in QEMU's trace: a write to port 0x92 with the A20 bit set and the reset bit clear.
mark() { printf "\\$(printf '%03o' $((2 + 4 * $1)))" | dd of=/dev/port bs=1 seek=146 count=1 2>/dev/null; }
run() {
    name=$1
    shift
    "$@" >/tmp/out 2>&1
    status=$?
    sed "s/^/$name: /" /tmp/out
    echo "$name: status $status"
}
as_user() { su -s /bin/sh "$1" -c "$2"; }

run nodriver port_probe 0 --port=ppdev
insmod /parport.ko
insmod /parport_pc.ko io=0x378,0xd010 irq=$(cat /irq)
run nonode port_probe 0 --port=ppdev
insmod /ppdev.ko
for p in /proc/sys/dev/parport/parport*; do echo "$p: $(cat $p/base-addr | tr '\t' ' ') $(cat $p/modes)"; done
# As Debian's udev sets them up.
chgrp lp /dev/parport0 /dev/parport1
chmod 660 /dev/parport0 /dev/parport1

mark 1; run ppdev378 port_probe 165 --port=ppdev
mark 2; run ppdevD010 port_probe 90 --port=ppdev --ppdev=LPT1:/dev/parport1
mark 3; run direct port_probe 60 --port=direct
mark 4; run pupil as_user pupil "port_probe 105 --port=ppdev"
mark 5; run student as_user student "port_probe 0 --port=ppdev"
run studentdirect as_user student "port_probe 0 --port=direct"
mark 6; : >/tmp/hold; port_probe hold --port=ppdev >/tmp/hold 2>&1 &
holder=$!
for i in $(seq 100); do grep -q holding /tmp/hold && break; sleep 0.1; done
run busy port_probe 0 --port=ppdev
kill $holder
wait $holder
mark 7
dmesg | grep -E 'parport|ppdev' | sed 's/^/dmesg: /'
echo "guest: done"
poweroff -f
GUEST
chmod +x "$root/init"

# --- The guest, booted with parport_pc's irq= set to IRQS; its files go to folder OUT. ---
boot() {
    local irqs=$1 out=$2
    mkdir -p "$out"
    echo "$irqs" >"$root/irq"
    boot_guest "$root" "$out" 'parallel_ioport_*' iobase=0x378,irq=7 iobase=0xd010,irq=5
    tr -d '\r' <"$out/console" | grep -E '^([a-zA-Z0-9]+|/proc/[a-z/0-9]+): ' >"$out/results" || true
}

# The parallel-port traffic of trace file $1 between marker $2 and the next, one token per
# access: W2=0b is a write of 0x0B to the control register (offset 2), R0=ff a read of the data
# register. The trace names the register by its offset only, not by the port's base.
segment() {
    awk -v n="$2" '
        function hex(s,   i, v) {
            v = 0
            for (i = 3; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return v
        }
        /port92_write/ { v = hex($NF); if (v % 4 == 2 && v > 2) current = (v - 2) / 4; next }
        /parallel_ioport_(read|write)/ && current == n {
            kind = ($1 ~ /write/) ? "W" : "R"
            for (i = 1; i <= NF; i++) { if ($i == "addr") a = $(i + 1); if ($i == "val") v = $(i + 1) }
            printf "%s%d=%s ", kind, hex(a), substr(v, 3)
        }' "$1" | sed 's/ $//'
}
expect_segment() {
    local out=$1 n=$2 what=$3 want=$4 got
    got=$(segment "$out/trace" "$n")
    [ "$got" = "$want" ] || fail "$what: register traffic
  want: $want
  got:  $got"
    echo "ok: $what: $got"
}
expect_line() {
    grep -qF -- "$2" "$1/results" || { cat "$1/results"; fail "no line '$2'"; }
}

# port_probe's sequence: the Load (ControlIdle, data 0), a data load DATA, ControlReadMode and a
# read, ControlIdle, a control load of all four lines (4), a read, one of C2 alone (&H0F), and
# ControlIdle. Through ppdev, PPCLAIM writes the control register twice (the driver restores the
# port's saved state, then enables its interrupt), and every control byte becomes two writes,
# PPWCONTROL's and PPDATADIR's; OR is what the driver adds to each control byte (&H10 when the
# port has an interrupt line).
ppdev_traffic() {
    local data=$1 or=$2
    c() { printf 'W2=%02x' $(($1 | or)); }
    echo "$(c 0x0c) $(c 0x0c) $(c 0x0b) $(c 0x0b) W0=00 W0=$data $(c 0x2b) $(c 0x2b) R0=ff" \
        "$(c 0x2b) $(c 0x0b) $(c 0x04) $(c 0x04) R0=$data $(c 0x0f) $(c 0x0f) $(c 0x0b) $(c 0x0b)"
}
direct_traffic() {
    echo "W2=0b W0=00 W0=$1 W2=2b R0=ff W2=0b W2=04 R0=$1 W2=0f W2=0b"
}

# The bytes that each QEMU port passed on at a strobe: the data register's byte whenever the
# control register goes to &H0F, which only the control load of C2 alone does. They tell the port
# at 0x378 from the card at 0xD010, which the trace does not.
expect_strobed() {
    local file=$1 want=$2 got
    got=$(od -An -tx1 -v "$file" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
    [ "$got" = "$want" ] || fail "$file passed on '$got', not '$want'"
}

for config in none,none 7,5; do
    out=$work/irq-${config/,/-}
    boot "$config" "$out"
    or=0
    [ "$config" = none,none ] || or=0x10
    echo "--- parport_pc irq=$config"
    grep -E '^(dmesg|/proc)' "$out/results" || true
    expect_segment "$out" 1 "ppdev, LPT1 found at 0x378" "$(ppdev_traffic a5 $or)"
    expect_segment "$out" 2 "ppdev, LPT1 mapped to the card at 0xD010" "$(ppdev_traffic 5a $or)"
    expect_segment "$out" 3 "direct" "$(direct_traffic 3c)"
    expect_segment "$out" 4 "ppdev as a user in group lp" "$(ppdev_traffic 69 $or)"
    expect_segment "$out" 5 "refused as a user not in group lp" ""
    expect_segment "$out" 6 "a holder's claim and release, a second opener refused" \
        "$(printf 'W2=%02x W2=%02x' $((0x0c | or)) $((0x0c | or)))"
    expect_strobed "$out/lp0" "a5 3c 69"
    expect_strobed "$out/lp1" "5a"
    for run in ppdev378 ppdevD010 direct pupil; do
        expect_line "$out" "$run: input-mode read 255"
        expect_line "$out" "$run: LPT2 read 255"
        expect_line "$out" "$run: status 0"
    done
    for run in ppdev378 ppdevD010 pupil; do
        expect_line "$out" "$run: trainer-panel: LPT2 (956, &H3BC): no parallel port there"
        [ "$(grep -c "^$run: trainer-panel:" "$out/results")" -eq 1 ] || fail "$run: more than one warning"
    done
    expect_line "$out" "ppdev378: output-mode read 165"
    expect_line "$out" "ppdevD010: output-mode read 90"
    expect_line "$out" "direct: output-mode read 60"
    expect_line "$out" "nodriver: trainer-panel: no parallel-port driver is loaded: load the drivers with 'sudo modprobe parport_pc irq=none && sudo modprobe ppdev'"
    expect_line "$out" "nodriver: status 1"
    expect_line "$out" "nonode: trainer-panel: LPT1 (888, &H378): there is no /dev/parport0: load the drivers with 'sudo modprobe parport_pc irq=none && sudo modprobe ppdev'"
    expect_line "$out" "nonode: status 1"
    expect_line "$out" "student: trainer-panel: LPT1 (888, &H378): permission denied on /dev/parport0: add the user to group lp"
    expect_line "$out" "student: status 1"
    expect_line "$out" "studentdirect: trainer-panel: --port=direct cannot reach LPT1 (888, &H378): direct port access needs root or the CAP_SYS_RAWIO capability"
    expect_line "$out" "studentdirect: status 1"
    expect_line "$out" "busy: trainer-panel: LPT1 (888, &H378): /dev/parport0 is busy: the lp printer driver or another program holds the port"
    expect_line "$out" "busy: status 1"
done
echo "qemu parallel ports: ok"
