#!/usr/bin/env bash
# The Debian package, as a lab PC would get it: built by CPack from the build folder, checked by
# lintian (no errors), its control fields (the shared libraries found by dpkg-shlibdeps, nothing
# of the test toolchain), unpacked into a scratch root with the same files as `cmake --install`;
# the installed desktop entry, icons, AppStream metadata and man page validated; the installed
# binary run from another folder: --version, and a start under Xvfb that shows the main window
# with the program's icon and the desktop entry's name as its WM_CLASS.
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

# lintian: no errors; whatever else it says is printed for the record.
set +e
lintian --fail-on error "$deb" >"$WORK/lintian.log" 2>&1
status=$?
set -e
grep -v 'running with root privileges' "$WORK/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian reports errors (status $status)"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = trainer-panel ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
[ "$(field Description | wc -l)" -ge 3 ] || fail "no long description: $(field Description)"
depends=$(field Depends | tr ',' '\n' | sed -E 's/^ *//; s/ .*//')
for wanted in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 fonts-liberation; do
    grep -qx "$wanted" <<<"$depends" || fail "Depends lacks $wanted: $(field Depends)"
done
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
for file in bin/trainer-panel share/applications/trainer-panel.desktop \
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
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -q '<launchable type="desktop-id">trainer-panel.desktop</launchable>' "$metainfo" || fail "launchable"
grep -q "<release version=\"$version\"" "$metainfo" || fail "no release $version in the metainfo"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" || fail "project_license"

# The man page: formats without warnings and names every option that --help lists.
man_text=$WORK/man.txt
MANWIDTH=100 man --warnings -l "$usr/share/man/man1/trainer-panel.1.gz" >"$man_text" 2>"$WORK/man.err" ||
    fail "man"
[ ! -s "$WORK/man.err" ] || { cat "$WORK/man.err"; fail "the man page has formatting warnings"; }
options=$("$usr/bin/trainer-panel" --help | grep -o -E -- '--[a-z]+(=[a-z]+)?' | sort -u)
[ -n "$options" ] || fail "--help lists no options"
for option in $options; do
    grep -q -- "$option" "$man_text" || fail "the man page does not describe $option"
done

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
