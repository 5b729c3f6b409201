#!/usr/bin/env bash
# tools/bootstrap.sh's three commands each do only their own job. With apt-get, dpkg-query, sudo,
# cmake and cpack replaced by stubs that record their calls (every package missing; for `test`
# cmake stops the script after configuring), `run` installs the run list only, configures without
# tests and without warnings as errors, builds what the README's run paths use (the panel, the
# preload library, the examples) and starts the panel; `package` installs the run and packaging
# lists, configures without tests, builds and makes the .deb with cpack; `test` installs the run
# and test lists and configures with tests and warnings as errors; `run` with no display says so
# and installs and builds nothing.
#   test_bootstrap.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

stubs=$work/stubs
mkdir "$stubs"
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$stubs/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$STUB_LOG"
STUB
cat >"$stubs/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
# cmake --build makes a stand-in panel, so that `run` starts something that says it ran.
cat >"$stubs/cmake" <<'STUB'
#!/bin/sh
echo "cmake $*" >>"$STUB_LOG"
if [ "$1" = --build ]; then
    mkdir -p "$2/app"
    printf '#!/bin/sh\necho "panel $*" >>"$STUB_LOG"\n' >"$2/app/trainer-panel"
    chmod +x "$2/app/trainer-panel"
fi
exit "$STUB_CMAKE_STATUS"
STUB
cat >"$stubs/cpack" <<'STUB'
#!/bin/sh
echo "cpack $* in $(pwd)" >>"$STUB_LOG"
STUB
chmod +x "$stubs"/*

packages() { grep -h -v -E '^\s*(#|$)' "$@" | sort | tr '\n' ' '; }
run_list=$(packages "$source_dir/tools/debian-packages-run.txt")
all_lists=$(packages "$source_dir/tools/debian-packages-run.txt" "$source_dir/tools/debian-packages-test.txt")
package_lists=$(packages "$source_dir/tools/debian-packages-run.txt" "$source_dir/tools/debian-packages-package.txt")
for needed in cmake g++ qt6-base-dev python3-parallel qt6-translations-l10n qt6-l10n-tools qt6-tools-dev; do
    grep -qw -- "$needed" <<<"$run_list" || fail "the run list lacks $needed"
done
for test_only in googletest libgtest-dev libbenchmark-dev qemu-system-x86 tesseract-ocr xvfb lintian; do
    ! grep -qw -- "$test_only" <<<"$run_list" || fail "the run list names $test_only, which only the tests need"
    grep -qw -- "$test_only" <<<"$all_lists" || fail "the test list lacks $test_only"
    ! grep -qw -- "$test_only" <<<"$package_lists" || fail "the packaging lists name $test_only, which only the tests need"
done
for packaging in dpkg-dev file; do
    grep -qw -- "$packaging" <<<"$package_lists" || fail "the packaging list lacks $packaging"
done

# mode, DISPLAY, cmake's status, the packages installed, the cmake options wanted and unwanted,
# the status, the lines the log must hold after configuring (in order, as regular expressions).
while IFS='|' read -r mode display cmake_status installed wanted unwanted expected after; do
    log=$work/$mode-$display.log
    : >"$log"
    screen=(-u DISPLAY)
    [ -z "$display" ] || screen=(DISPLAY="$display")
    set +e
    env -u WAYLAND_DISPLAY "${screen[@]}" \
        PATH="$stubs:$PATH" STUB_LOG="$log" STUB_CMAKE_STATUS="$cmake_status" \
        TRAINER_BUILD_DIR="$work/build" \
        bash "$source_dir/tools/bootstrap.sh" "$mode" >"$work/out" 2>"$work/err"
    status=$?
    set -e
    what="bootstrap.sh $mode with DISPLAY='$display'"
    [ "$status" -eq "$expected" ] || { cat "$work/err"; fail "$what exited $status, expected $expected"; }
    got=$(sed -n 's/^apt-get install .*--no-install-recommends //p' "$log" | tr ' ' '\n' | sort | tr '\n' ' ')
    case "$installed" in
        run) [ "$got" = "$run_list" ] || fail "$what installed: $got" ;;
        all) [ "$got" = "$all_lists" ] || fail "$what installed: $got" ;;
        package) [ "$got" = "$package_lists" ] || fail "$what installed: $got" ;;
        none) [ ! -s "$log" ] || fail "$what ran: $(cat "$log")" ;;
    esac
    configure=$(grep '^cmake -S' "$log" || true)
    for option in $wanted; do
        grep -q -- "$option" <<<"$configure" || fail "$what configured without $option: $configure"
    done
    for option in $unwanted; do
        ! grep -q -- "$option" <<<"$configure" || fail "$what configured with $option: $configure"
    done
    [ "$installed" != none ] || grep -q 'no display' "$work/err" || fail "$what does not say there is no display"
    # What follows the configure step, line by line.
    rest=$(sed -n '/^cmake -S/,$p' "$log" | tail -n +2)
    IFS=';' read -r -a lines <<<"$after"
    [ "$(wc -l <<<"$rest")" -eq "${#lines[@]}" ] || [ -z "$rest$after" ] || fail "$what then ran: $rest"
    i=1
    for line in "${lines[@]}"; do
        grep -qE -- "$line" <<<"$(sed -n "${i}p" <<<"$rest")" || fail "$what then ran: $rest (wanted $line)"
        i=$((i + 1))
    done
done <<'TABLE'
run|:42|0|run|-DTRAINER_BUILD_TESTS=OFF -DTRAINER_WERROR=OFF|-DTRAINER_BUILD_TESTS=ON -DTRAINER_WERROR=ON|0|^cmake --build [^ ]*/build -j [0-9]+ --target trainer-panel trainer-board-run ppdev_counter knight_rider stepper_wave$;^panel $
run||0|none|||1|
package|:42|0|package|-DTRAINER_BUILD_TESTS=OFF -DTRAINER_WERROR=OFF|-DTRAINER_BUILD_TESTS=ON|0|^cmake --build [^ ]*/build -j [0-9]+$;^cpack -G DEB in .*/build$
package||0|package|-DTRAINER_BUILD_TESTS=OFF||0|^cmake --build [^ ]*/build -j [0-9]+$;^cpack -G DEB in .*/build$
test|:42|3|all|-DTRAINER_BUILD_TESTS=ON -DTRAINER_WERROR=ON|-DTRAINER_BUILD_TESTS=OFF -DTRAINER_WERROR=OFF|3|
test||3|all|-DTRAINER_BUILD_TESTS=ON -DTRAINER_WERROR=ON||3|
TABLE
[ ! -e "$work/build/CMakeCache.txt" ] || fail "a real build was configured"
echo "bootstrap run, package and test: ok"
