#!/usr/bin/env bash
# Fails when a source includes a layer above its own, and when a folder holds sources but is no
# known layer. The layers share one include root, so the build alone would not notice; this check
# runs in the test command (ctest tree.layers). Every folder with a C or C++ source is listed
# here: a new folder fails until it is given its place (and docs/architecture.md says why).
#   rt/          run-time errors and checked arithmetic
#   port/        the port operations, backend interface, register model, trace
#   port/linux/  the ppdev and direct-I/O backends               (port)
#   record/      pin history, recorder, VCD file                 (port)
#   sim/         the simulated board                             (port, record)
#   preload/     the library preloaded into outside programs     (port, sim; no Qt)
#   preload/agent/  freestanding code mapped into outside programs (sim, preload headers)
#   ui/          the toolkit stand-in on Qt                      (rt only)
#   panel/, grapher/                                             (ui, port)
#   board/       the simulated board's window                    (ui, sim, port)
#   app/         start-up                                        (everything above)
#   check/       trainer-board-check: programs graded on private boards (record, sim, board)
#   examples/    the classroom's C programs                      (nothing of ours)
#   tests/, bench/                                               (anything)
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {
    case "$1" in
        rt) echo "rt" ;;
        port) echo "rt port" ;;
        port/linux) echo "rt port port/linux" ;;
        record) echo "rt port record" ;;
        sim) echo "rt port record sim" ;;
        preload) echo "rt port sim preload preload/agent" ;;
        preload/agent) echo "sim preload preload/agent" ;;
        ui) echo "rt ui" ;;
        panel) echo "rt port ui panel" ;;
        grapher) echo "rt port ui grapher" ;;
        board) echo "rt port record sim ui board" ;;
        app) echo "rt port port/linux record sim ui panel grapher board app" ;;
        check) echo "rt port record sim ui board check" ;;
        examples | examples/*) echo "" ;;
        tests | tests/* | bench) echo "*" ;;
        *) echo "?" ;;
    esac
}

status=0
while IFS= read -r file; do
    layer=$(dirname "$file")
    ok=$(allowed "$layer")
    if [ "$ok" = "?" ]; then
        echo "layers: $file is in $layer/, which is no known layer (add it to tools/check-layers.sh)" >&2
        status=1
        continue
    fi
    [ "$ok" = "*" ] && continue
    while IFS= read -r included; do
        target=$(dirname "$included")
        found=no
        for a in $ok; do [ "$target" = "$a" ] && found=yes; done
        if [ $found = no ]; then
            echo "layers: $file includes $included, which $layer/ may not use" >&2
            status=1
        fi
    done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$file")
done < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp' '*.c')
exit $status
