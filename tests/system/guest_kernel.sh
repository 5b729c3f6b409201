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
