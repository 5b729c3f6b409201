#!/usr/bin/env bash
# Fails when a source includes a layer above its own. The layers share one include root, so the
# build alone would not notice; this check runs in the test command.
#   rt/          run-time errors and checked arithmetic
#   port/        the port operations, backend interface, register model, trace
#   port/linux/  the ppdev and direct-I/O backends               (port)
#   sim/         the simulated board                             (port)
#   ui/          the toolkit stand-in on Qt                      (rt only)
#   panel/, grapher/                                             (ui, port)
#   board/       the simulated board's window                    (ui, sim, port)
#   app/         start-up                                        (everything above)
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {
    case "$1" in
        rt) echo "rt" ;;
        port) echo "rt port" ;;
        port/linux) echo "rt port port/linux" ;;
        sim) echo "rt port sim" ;;
        ui) echo "rt ui" ;;
        panel) echo "rt port ui panel" ;;
        grapher) echo "rt port ui grapher" ;;
        board) echo "rt port sim ui board" ;;
        app) echo "rt port port/linux sim ui panel grapher board app" ;;
        *) echo "*" ;;
    esac
}

status=0
while IFS= read -r file; do
    layer=$(dirname "$file")
    ok=$(allowed "$layer")
    [ "$ok" = "*" ] && continue
    while IFS= read -r included; do
        target=$(dirname "$included")
        found=no
        for a in $ok; do [ "$target" = "$a" ] && found=yes; done
        if [ $found = no ]; then
            echo "layers: $file includes $included, a layer above $layer" >&2
            status=1
        fi
    done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$file")
done < <(git ls-files -- 'rt/*' 'port/*' 'sim/*' 'ui/*' 'panel/*' 'grapher/*' 'board/*' 'app/*' |
    grep -E '\.(h|cpp)$')
exit $status
