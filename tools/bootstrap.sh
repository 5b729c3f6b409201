#!/usr/bin/env bash
# Sets up a Debian 12 machine for the trainer panel and then either starts it or runs every test:
#   tools/bootstrap.sh run [trainer-panel options]   install what building and running need,
#                                                    build what the README runs (the panel,
#                                                    trainer-board-run and its library, the
#                                                    examples) without the tests, start the
#                                                    panel on the simulated board
#   tools/bootstrap.sh package                       install what building and packaging need,
#                                                    build without the tests, make the Debian
#                                                    package build/trainer-panel_VERSION_ARCH.deb
#   tools/bootstrap.sh test                          install the test toolchain too, build
#                                                    everything with warnings as errors, run
#                                                    every test
# Works as root or as a user with sudo; installs only the Debian packages that are missing.
# The build folder is build/ (TRAINER_BUILD_DIR names another).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${TRAINER_BUILD_DIR:-$here/build}
mode=${1:-}
case "$mode" in
    run)
        shift
        lists=(run)
        ;;
    package)
        shift
        lists=(run package)
        ;;
    test)
        shift
        lists=(run test)
        ;;
    *)
        echo "usage: tools/bootstrap.sh run|package|test" >&2
        exit 2
        ;;
esac

# Installs the packages of tools/debian-packages-LIST.txt, for each LIST given, that are missing.
install_missing_packages() {
    local wanted=() missing=() list
    for list in "$@"; do
        mapfile -t -O "${#wanted[@]}" wanted < <(grep -v -E '^\s*(#|$)' "$here/tools/debian-packages-$list.txt")
    done
    for package in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "bootstrap: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    echo "bootstrap: installing ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What the README's run paths start: the panel, trainer-board-run with the library it preloads,
# the classroom examples (trainer-board-run itself is written when configuring).
run_targets=(trainer-panel trainer-board-run ppdev_counter knight_rider stepper_wave)

if [ "$mode" = run ]; then
    # Said before anything is installed or built: without a display the panel cannot start.
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "bootstrap: no display to show the panel on (DISPLAY is not set)" >&2
        exit 1
    fi
    install_missing_packages "${lists[@]}"
    cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAINER_BUILD_TESTS=OFF \
        -DTRAINER_WERROR=OFF >/dev/null
    cmake --build "$build_dir" -j "$(nproc)" --target "${run_targets[@]}"
    exec "$build_dir/app/trainer-panel" "$@"
fi

if [ "$mode" = package ]; then
    install_missing_packages "${lists[@]}"
    cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAINER_BUILD_TESTS=OFF \
        -DTRAINER_WERROR=OFF >/dev/null
    cmake --build "$build_dir" -j "$(nproc)"
    (cd "$build_dir" && cpack -G DEB)
    exit 0
fi

install_missing_packages "${lists[@]}"
cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAINER_BUILD_TESTS=ON \
    -DTRAINER_WERROR=ON >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
# Run as root, trainer-board-check's tests run the students' programs as nobody, who must pass
# through every folder down to the build tree (a clone made in `mktemp -d` is 0700): each such
# folder is opened to passing through (o+x, not to listing), and said so.
if [ "$(id -u)" -eq 0 ]; then
    folder=$build_dir
    while [ "$folder" != / ] && [ -n "$folder" ]; do
        if [ -d "$folder" ] && [ "$(( 0$(stat -c %a "$folder") & 1 ))" -eq 0 ]; then
            echo "bootstrap: $folder opened to passing through (chmod o+x) for the check's tests"
            chmod o+x "$folder"
        fi
        folder=$(dirname "$folder")
    done
fi
# The sanitizer runs (AddressSanitizer with UBSan, ThreadSanitizer) build and run beside ctest,
# each into a log of its own that is shown when it fails. They take only the time ctest leaves
# (the idle scheduling class where the system offers it), so the timing of the window tests is
# as it would be without them.
idle=(nice -n 19)
if chrt -i 0 true 2>/dev/null; then idle+=(chrt -i 0); fi
sanitizers=()
for kind in address thread; do
    "${idle[@]}" "$here/tools/sanitize.sh" "$kind" >"$build_dir/sanitize-$kind.log" 2>&1 &
    sanitizers+=("$kind:$!")
done
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$(nproc)" || status=$?
for run in "${sanitizers[@]}"; do
    if wait "${run#*:}"; then
        tail -n 1 "$build_dir/sanitize-${run%%:*}.log"
    else
        status=1
        echo "bootstrap: tools/sanitize.sh ${run%%:*} failed:" >&2
        tail -n 200 "$build_dir/sanitize-${run%%:*}.log" >&2
    fi
done
exit "${status:-0}"
