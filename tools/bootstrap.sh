#!/usr/bin/env bash
# Sets up a Debian 12 machine for the trainer panel and then builds it and either starts it or
# runs every test:
#   tools/bootstrap.sh run [trainer-panel options]   install, build, start on the simulated board
#   tools/bootstrap.sh test                          install, build, run every test
# Works as root or as a user with sudo; installs only the Debian packages that are missing.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
case "$mode" in
    run | test) shift ;;
    *)
        echo "usage: tools/bootstrap.sh run|test" >&2
        exit 2
        ;;
esac

install_missing_packages() {
    local wanted missing=()
    wanted=$(grep -v -E '^\s*(#|$)' "$here/tools/debian-packages.txt")
    for package in $wanted; do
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

build() {
    cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAINER_WERROR=ON >/dev/null
    cmake --build "$here/build" -j "$(nproc)"
}

install_missing_packages
build

if [ "$mode" = run ]; then
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "bootstrap: no display to show the panel on (DISPLAY is not set)" >&2
        exit 1
    fi
    exec "$here/build/app/trainer-panel" "$@"
fi

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$here/build" --output-on-failure -j "$(nproc)" || status=$?
"$here/tools/sanitize.sh" || status=$?; exit "${status:-0}"
