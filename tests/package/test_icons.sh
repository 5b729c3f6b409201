#!/usr/bin/env bash
# The committed PNG icons (the hicolor theme's and the window's own) are the drawing in
# packaging/trainer-panel.svg as tools/render-icons.sh renders it: a changed drawing needs its
# PNGs rendered again.
#   test_icons.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$source_dir/tools/render-icons.sh" "$work"
for size in 48 128 256; do
    committed=$source_dir/packaging/icons/trainer-panel-$size.png
    [ "$(identify -format '%wx%h' "$committed")" = "${size}x$size" ] || { echo "FAIL: $committed is not $size px"; exit 1; }
    # Pixels that differ by more than 2% of full scale; a renderer's rounding stays below.
    differ=$(compare -metric AE -fuzz 2% "$committed" "$work/trainer-panel-$size.png" null: 2>&1) || true
    [ "$differ" = 0 ] || { echo "FAIL: $committed differs from the drawing in $differ pixels (run tools/render-icons.sh)"; exit 1; }
done
echo "icons: ok"
