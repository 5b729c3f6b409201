#!/usr/bin/env bash
# Renders the committed PNG icons (48, 128 and 256 px, for the hicolor theme and the window's
# own icon) from packaging/trainer-panel.svg. Run it after changing the drawing; the test
# command checks that the PNGs are what the drawing renders to.
#   tools/render-icons.sh [OUTPUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/packaging/icons}
mkdir -p "$out"
for size in 48 128 256; do
    rsvg-convert -w "$size" -h "$size" "$here/packaging/trainer-panel.svg" -o "$out/trainer-panel-$size.png"
done
