# Debian's kernel for the QEMU guests, with the parallel-port modules: the package that
# linux-image-amd64 depends on, fetched once with apt-get download into a cache folder.
# Source this file; it needs fail() and $work (a scratch folder).
#
#   guest_kernel CACHE_DIR    sets $kernel to the folder with vmlinuz, parport.ko,
#                             parport_pc.ko and ppdev.ko

kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-.*-amd64/ { print $2; exit }'
}

guest_kernel() {
    local cache=$1 package deb
    package=$(kernel_package)
    if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq
        package=$(kernel_package)
    fi
    [ -n "$package" ] || fail "apt-cache knows no linux-image-amd64 (run apt-get update)"
    kernel=$cache/$package
    [ -f "$kernel/ppdev.ko" ] && return 0
    mkdir -p "$cache"
    # The system tests run at the same time: one fetches, the others wait for it.
    local lock
    exec {lock}>"$cache/.lock"
    flock "$lock"
    [ -f "$kernel/ppdev.ko" ] && { exec {lock}>&-; return 0; }
    rm -rf "$kernel" "$cache"/*.deb
    fetch() { (cd "$cache" && apt-get download -q "$package" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true); }
    fetch
    deb=$(ls "$cache/$package"_*.deb 2>/dev/null | head -1)
    if [ -z "$deb" ] && [ "$(id -u)" -eq 0 ]; then
        # Stale package lists name a version the archive no longer has: refresh and try again.
        apt-get update -qq
        package=$(kernel_package)
        kernel=$cache/$package
        fetch
        deb=$(ls "$cache/$package"_*.deb 2>/dev/null | head -1)
    fi
    [ -n "$deb" ] || fail "apt-get download $package fetched nothing"
    dpkg-deb -x "$deb" "$work/kernel"
    mkdir -p "$kernel.part"
    cp "$work"/kernel/boot/vmlinuz-* "$kernel.part/vmlinuz"
    for module in drivers/parport/parport drivers/parport/parport_pc drivers/char/ppdev; do
        cp "$work"/kernel/lib/modules/*/kernel/$module.ko "$kernel.part/"
    done
    rm -rf "$work/kernel" "$deb"
    mv "$kernel.part" "$kernel"
    exec {lock}>&-
}

#   boot_guest ROOT OUT EVENTS PORT...
#                             packs folder ROOT as the initramfs and boots $kernel with it and
#                             one ISA parallel port per PORT (QEMU's options, e.g.
#                             "iobase=0x378,irq=7"), the Nth writing to OUT/lpN; the console goes
#                             to OUT/console and QEMU's trace of EVENTS (and of the marker port
#                             0x92) to OUT/trace. Fails unless the guest said "guest: done".
boot_guest() {
    local root=$1 out=$2 events=$3
    shift 3
    (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$out/initrd.gz"
    local devices=() n=0 port
    for port in "$@"; do
        devices+=(-chardev "file,id=lp$n,path=$out/lp$n" -device "isa-parallel,chardev=lp$n,$port")
        n=$((n + 1))
    done
    # no_timer_check: an emulated machine on a busy host may let too few timer ticks through
    # while the kernel checks its interrupt controller's timer, which it then takes for broken.
    timeout 300 qemu-system-x86_64 -machine pc -accel tcg -smp 1 -m 256 -no-reboot \
        -display none -monitor none -serial "file:$out/console" -nic none \
        -kernel "$kernel/vmlinuz" -initrd "$out/initrd.gz" -append "console=ttyS0 loglevel=1 panic=-1 no_timer_check" \
        -parallel none "${devices[@]}" -trace "$events" -trace port92_write -D "$out/trace" ||
        { cat "$out/console"; fail "qemu ended with status $?"; }
    grep -q '^guest: done' <(tr -d '\r' <"$out/console") || { cat "$out/console"; fail "the guest did not finish"; }
}
