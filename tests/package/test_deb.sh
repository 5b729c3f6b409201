#!/usr/bin/env bash
# The Debian package, as a lab PC would get it: built by CPack from the build folder, checked by
# lintian at --pedantic (nothing to say), its control fields (the shared libraries found by
# dpkg-shlibdeps, Qt's translations, the recommended Wayland plugin and pyparallel, nothing of the
# test toolchain, no maintainer scripts), unpacked into a scratch root with the same files as
# `cmake --install`; the installed desktop entry, icons, AppStream metadata (no home page or
# screenshot while none is set) and a man page for every command validated; the installed
# launcher finding its library; the installed binary run from another folder: --version, and a
# start under Xvfb that shows the main window with the program's icon and the desktop entry's name
# as its WM_CLASS.
#   test_deb.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
source "$source_dir/tests/window/xvfb.sh"
start_xvfb
fail() {
    echo "FAIL: $*"
    exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$WORK/pkg" >"$WORK/cpack.log" 2>&1 ||
    { cat "$WORK/cpack.log"; fail "cpack -G DEB"; }
deb=$WORK/pkg/trainer-panel_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$WORK/pkg"; fail "no $deb"; }

# lintian, pedantic: no error, warning or pedantic remark; its informational tags (unneeded
# .comment sections, fortify) are printed for the record.
set +e
lintian --pedantic --display-info --fail-on error,warning,pedantic "$deb" >"$WORK/lintian.log" 2>&1
status=$?
set -e
grep -v 'running with root privileges' "$WORK/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian --pedantic has remarks (status $status)"
# Every binary hardened as Debian builds its programs: bound at start, checked functions.
! grep -E 'hardening-no-(bindnow|fortify-functions|relro)' "$WORK/lintian.log" ||
    fail "lintian finds a binary without Debian's hardening"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = trainer-panel ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
[ "$(field Description | wc -l)" -ge 3 ] || fail "no long description: $(field Description)"
depends=$(field Depends | tr ',' '\n' | sed -E 's/^ *//; s/ .*//')
for wanted in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 fonts-liberation qt6-translations-l10n; do
    grep -qx "$wanted" <<<"$depends" || fail "Depends lacks $wanted: $(field Depends)"
done
recommends=$(field Recommends | tr ',' '\n' | sed -E 's/^ *//; s/ .*//')
for wanted in qt6-wayland python3-parallel; do
    grep -qx "$wanted" <<<"$recommends" || fail "Recommends lacks $wanted: $(field Recommends)"
done
# The preloaded library is found by its path, never by the dynamic linker: no ldconfig, and no
# maintainer script at all. No home page is set: no Homepage field.
dpkg-deb --ctrl-tarfile "$deb" | tar -t >"$WORK/control-files"
! grep -E 'postinst|postrm|preinst|prerm' "$WORK/control-files" || fail "the package has maintainer scripts"
[ -z "$(field Homepage)" ] || fail "Homepage is $(field Homepage), with none set"
test_only=$(grep -v -E '^\s*(#|$)' "$source_dir/tools/debian-packages-test.txt")
build_only="cmake g++ make pkg-config qt6-base-dev libgl-dev libxcb1-dev"
for unwanted in $test_only $build_only; do
    ! grep -qx -- "$unwanted" <<<"$depends" || fail "Depends names $unwanted, which only building or testing needs"
done

# The package's files are what `cmake --install` installs, under /usr.
root=$WORK/root
dpkg-deb -x "$deb" "$root"
cmake --install "$build" --prefix "$WORK/prefix" >/dev/null
diff <(cd "$root/usr" && find . -type f | sort) <(cd "$WORK/prefix" && find . -type f | sort) ||
    fail "the package's files differ from cmake --install's"
usr=$root/usr
for file in bin/trainer-panel bin/trainer-board-run \
    share/applications/trainer-panel.desktop \
    share/icons/hicolor/scalable/apps/trainer-panel.svg share/man/man1/trainer-panel.1.gz \
    share/doc/trainer-panel/README.md share/doc/trainer-panel/copyright \
    share/doc/trainer-panel/changelog.gz; do
    [ -f "$usr/$file" ] || fail "the package has no /usr/$file"
done
for size in 48 128 256; do
    png=$usr/share/icons/hicolor/${size}x$size/apps/trainer-panel.png
    [ "$(identify -format '%wx%h' "$png")" = "${size}x$size" ] || fail "$png is not $size px"
done
grep -q '/usr/share/common-licenses/GPL-3' "$usr/share/doc/trainer-panel/copyright" ||
    fail "the copyright file does not name the licence"

# The desktop entry: valid, starting the installed binary, with the installed icon, and named
# as the windows' WM_CLASS.
desktop=$usr/share/applications/trainer-panel.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ -x "$usr/bin/$(entry Exec | cut -d' ' -f1)" ] || fail "Exec=$(entry Exec) is not the installed binary"
[ -f "$usr/share/icons/hicolor/48x48/apps/$(entry Icon).png" ] || fail "Icon=$(entry Icon) is not installed"
[ "$(entry StartupWMClass)" = trainer-panel ] || fail "StartupWMClass=$(entry StartupWMClass)"
grep -q '^Name\[es\]=' "$desktop" && grep -q '^Comment\[es\]=' "$desktop" || fail "no Spanish name or comment"

# The AppStream metadata: valid, launching the installed entry, of this version.
metainfo=$(find "$usr/share/metainfo" -name '*.metainfo.xml')
[ "$(wc -l <<<"$metainfo")" -eq 1 ] || fail "metainfo files: $metainfo"
appstreamcli validate --pedantic "$metainfo" || fail "appstreamcli validate"
! grep -E '<url|<screenshot|example\.org' "$metainfo" || fail "the metainfo names a home page or screenshot, with none set"
grep -q '<launchable type="desktop-id">trainer-panel.desktop</launchable>' "$metainfo" || fail "launchable"
grep -q "<release version=\"$version\"" "$metainfo" || fail "no release $version in the metainfo"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" || fail "project_license"
# Each installed command is listed, and the description is given in Spanish too.
for binary in trainer-panel trainer-board-run trainer-board-check; do
    grep -q "<binary>$binary</binary>" "$metainfo" || fail "the metainfo does not list $binary"
    [ -x "$usr/bin/$binary" ] || fail "the package has no /usr/bin/$binary"
done
grep -q '<p xml:lang="es">' "$metainfo" || fail "the metainfo has no Spanish description"
grep -q 'trainer-board-check' <<<"$(field Description)" || fail "the Description does not name trainer-board-check"
# With a home page set, the metainfo names it and the screenshot under it, and still validates.
cmake -S "$source_dir" -B "$WORK/homepage" -DTRAINER_BUILD_TESTS=OFF \
    -DTRAINER_HOMEPAGE=https://trainer.lab.test >/dev/null || fail "configure with a home page"
with_home=$(find "$WORK/homepage/packaging" -name '*.metainfo.xml')
appstreamcli validate --no-net --pedantic "$with_home" >/dev/null || fail "appstreamcli validate with a home page"
grep -q '<url type="homepage">https://trainer.lab.test</url>' "$with_home" &&
    grep -q '<image>https://trainer.lab.test/docs/screenshot.png</image>' "$with_home" ||
    fail "the home page or the screenshot is missing from the metainfo when set"

# A man page for every installed command, formatting without warnings; trainer-panel's names
# every option that --help lists, and the tools that open its VCD recordings.
for command in "$usr"/bin/*; do
    name=$(basename "$command")
    page=$usr/share/man/man1/$name.1.gz
    [ -f "$page" ] || fail "no man page for $name"
    MANWIDTH=100 man --warnings -l "$page" >"$WORK/$name.txt" 2>"$WORK/man.err" || fail "man $name"
    [ ! -s "$WORK/man.err" ] || { cat "$WORK/man.err"; fail "the man page of $name has formatting warnings"; }
    grep -q "^NAME" "$WORK/$name.txt" && grep -q "^       $name " "$WORK/$name.txt" || fail "man $name is not $name's page"
done
man_text=$WORK/trainer-panel.txt
see_also=$(sed -n '/^SEE ALSO/,/^[A-Z]/p' "$man_text")
for reader in 'pulseview(1)' 'sigrok-cli(1)' 'gtkwave(1)' 'trainer-board-run(1)'; do
    grep -qF "$reader" <<<"$see_also" || fail "SEE ALSO does not name $reader"
done
options=$("$usr/bin/trainer-panel" --help | grep -o -E -- '--[a-z]+(=[a-z]+)?' | sort -u)
[ -n "$options" ] || fail "--help lists no options"
for option in $options; do
    grep -q -- "$option" "$man_text" || fail "the man page does not describe $option"
done

# The installed launcher runs a program as usual, with its arguments and its exit status.
status=0
"$usr/bin/trainer-board-run" sh -c 'exit "$1"' sh 3 2>/dev/null || status=$?
[ "$status" -eq 3 ] || fail "the installed trainer-board-run does not run a program as usual (status $status)"
# ... with its fast library from where it is installed, after the user's own preloads.
fast=$(find "$usr/lib" -name libtrainer-board-fast.so)
[ -n "$fast" ] || fail "the package has no libtrainer-board-fast.so"
preloaded=$(LD_PRELOAD=libm.so.6 "$usr/bin/trainer-board-run" sh -c 'echo "$LD_PRELOAD"' 2>/dev/null)
[ "$preloaded" = "libm.so.6:$(realpath "$fast")" ] ||
    fail "the installed trainer-board-run preloads '$preloaded', not $fast after the user's own"

# The installed binary, from another folder.
cd "$WORK"
[ "$("$usr/bin/trainer-panel" --version)" = "trainer-panel $version" ] || fail "--version"
launch "$usr/bin/trainer-panel"
main=$(wait_window "DEMO Software tavrek" 30) || fail "the installed program shows no main window"
wm_class=$(xprop -id "$main" WM_CLASS | sed -E 's/^[^=]*= "([^"]*)".*/\1/')
[ "$wm_class" = "$(basename "$desktop" .desktop)" ] || fail "WM_CLASS instance is '$wm_class'"
# The window's 48 px icon (_NET_WM_ICON: width, height, then ARGB pixels) is the installed
# icon, pixel for pixel.
xprop -id "$main" -f _NET_WM_ICON 32c _NET_WM_ICON | sed 's/^[^=]*= //' | tr -d ' ' | tr ',' '\n' |
    awk 'NR <= 2 + 48 * 48' >"$WORK/window-icon"
convert "$usr/share/icons/hicolor/48x48/apps/trainer-panel.png" -depth 8 rgba:- | od -An -v -tu1 |
    awk 'BEGIN { print 48; print 48 } { for (i = 1; i <= NF; i++) b[n++] = $i }
         END { for (i = 0; i < n; i += 4) printf "%.0f\n", b[i+3] * 16777216 + b[i] * 65536 + b[i+1] * 256 + b[i+2] }' \
        >"$WORK/installed-icon"
cmp -s "$WORK/window-icon" "$WORK/installed-icon" ||
    fail "the window's icon is not the installed 48 px icon ($(head -2 "$WORK/window-icon" | tr '\n' ' '))"
echo "package $(basename "$deb"): ok"
