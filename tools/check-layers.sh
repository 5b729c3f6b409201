#!/usr/bin/env bash
# Fails when a source includes a layer above its own, and when a folder holds sources but is no
# known layer. The layers share one include root, so the build alone would not notice; this check
# runs in the test command (ctest tree.layers). Every folder with a C or C++ source is listed
# here: a new folder fails until it is given its place (and docs/architecture.md says why).
#   rt/            run-time errors and checked arithmetic
#   port/          the port operations, backend interface, register model, trace
#   port/linux/    the ppdev, direct-I/O and USB adapter backends   (port, adapter)
#   adapter/       the USB adapter's protocol, shared with its firmware (nothing of ours)
#   adapter/firmware/  the adapter's firmware, for avr-gcc           (adapter)
#   adapter/sim/   trainer-adapter-sim, the firmware on simavr      (adapter)
#   record/        pin history, recorder, VCD file                  (port)
#   sim_board/     the simulated board, its server and channel      (port, record)
#   ppdev_model/   Linux's ppdev as a model, /proc/sys/dev/parport  (port; no Qt)
#   fast_library/  libtrainer-board-fast.so, inside outside programs (sim_board headers, the
#                  agent's freestanding decoder and layout; no Qt)
#   agent/         freestanding code mapped into outside programs   (sim_board, fast_library headers)
#   supervisor/    trainer-board-run                                (port, sim_board, ppdev_model,
#                                                                    fast_library, agent; no Qt)
#   ui/            the toolkit stand-in on Qt                       (rt only)
#   panel/, grapher/                                                (ui, port)
#   board_window/  the simulated board's window                     (ui, sim_board, port)
#   app/           start-up                                         (everything above but the
#                                                                    outside programs' side)
#   check/         trainer-board-check: programs graded on private boards (record, sim_board,
#                                                                    board_window)
#   examples/      the classroom's C programs                       (nothing of ours)
#   tests/, bench/                                                  (anything)
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {
    case "$1" in
        rt) echo "rt" ;;
        port) echo "rt port" ;;
        port/linux) echo "rt port port/linux adapter" ;;
        adapter) echo "adapter" ;;
        adapter/firmware | adapter/sim) echo "adapter $1" ;;
        record) echo "rt port record" ;;
        sim_board) echo "rt port record sim_board" ;;
        ppdev_model) echo "rt port ppdev_model" ;;
        fast_library) echo "sim_board fast_library agent" ;;
        agent) echo "sim_board fast_library agent" ;;
        supervisor) echo "rt port sim_board ppdev_model fast_library agent supervisor" ;;
        ui) echo "rt ui" ;;
        panel) echo "rt port ui panel" ;;
        grapher) echo "rt port ui grapher" ;;
        board_window) echo "rt port record sim_board ui board_window" ;;
        app) echo "rt port port/linux record sim_board ui panel grapher board_window app" ;;
        check) echo "rt port record sim_board ui board_window check" ;;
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
