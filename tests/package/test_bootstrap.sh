#!/usr/bin/env bash
# tools/bootstrap.sh's two commands each do only their own job. With apt-get, dpkg-query, sudo
# and cmake replaced by stubs that record their calls (every package missing; cmake stops the
# script after configuring), `run` installs the run list only and configures without tests and
# without warnings as errors, `test` installs the run and test lists and configures with tests and
# warnings as errors; `run` with no display says so and installs and builds nothing.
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
cat >"$stubs/cmake" <<'STUB'
#!/bin/sh
echo "cmake $*" >>"$STUB_LOG"
exit 3
STUB
chmod +x "$stubs"/*

packages() { grep -h -v -E '^\s*(#|$)' "$@" | sort | tr '\n' ' '; }
run_list=$(packages "$source_dir/tools/debian-packages-run.txt")
all_lists=$(packages "$source_dir/tools/debian-packages-run.txt" "$source_dir/tools/debian-packages-test.txt")
for needed in cmake g++ qt6-base-dev; do
    grep -qw -- "$needed" <<<"$run_list" || fail "the run list lacks $needed"
done
for test_only in googletest libgtest-dev libbenchmark-dev qemu-system-x86 tesseract-ocr xvfb lintian; do
    ! grep -qw -- "$test_only" <<<"$run_list" || fail "the run list names $test_only, which only the tests need"
    grep -qw -- "$test_only" <<<"$all_lists" || fail "the test list lacks $test_only"
done

# mode, DISPLAY, the packages installed, the cmake options wanted and unwanted, the status.
while IFS='|' read -r mode display installed wanted unwanted expected; do
    log=$work/$mode-$display.log
    : >"$log"
    screen=(-u DISPLAY)
    [ -z "$display" ] || screen=(DISPLAY="$display")
    set +e
    env -u WAYLAND_DISPLAY "${screen[@]}" \
        PATH="$stubs:$PATH" STUB_LOG="$log" TRAINER_BUILD_DIR="$work/build" \
        bash "$source_dir/tools/bootstrap.sh" "$mode" >"$work/out" 2>"$work/err"
    status=$?
    set -e
    what="bootstrap.sh $mode with DISPLAY='$display'"
    [ "$status" -eq "$expected" ] || { cat "$work/err"; fail "$what exited $status, expected $expected"; }
    got=$(sed -n 's/^apt-get install .*--no-install-recommends //p' "$log" | tr ' ' '\n' | sort | tr '\n' ' ')
    case "$installed" in
        run) [ "$got" = "$run_list" ] || fail "$what installed: $got" ;;
        all) [ "$got" = "$all_lists" ] || fail "$what installed: $got" ;;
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
done <<'TABLE'
run|:42|run|-DTRAINER_BUILD_TESTS=OFF -DTRAINER_WERROR=OFF|-DTRAINER_BUILD_TESTS=ON -DTRAINER_WERROR=ON|3
run||none|||1
test|:42|all|-DTRAINER_BUILD_TESTS=ON -DTRAINER_WERROR=ON|-DTRAINER_BUILD_TESTS=OFF -DTRAINER_WERROR=OFF|3
test||all|-DTRAINER_BUILD_TESTS=ON -DTRAINER_WERROR=ON||3
TABLE
[ ! -e "$work/build" ] || fail "a build folder was made"
echo "bootstrap run and test: ok"
