#!/usr/bin/env bash
# The grapher's plot menu and keys in a real window, on a sine from the simulated converter
# sampled every 10 ms: Space on the focused plot pauses (the plot stops changing) and resumes; Ctrl+S saves the paused
# plot as a PNG whose pixels are those on the screen; the right-click menu's "Guardar datos…"
# saves the samples as CSV through the file dialog. None of it writes to the port.
source "$(dirname "$0")/preamble.sh"
start_xvfb
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR

launch "$panel" --trace="$WORK/T" --adc=sine:2 --sample-ms=10
main=$(wait_window "DEMO Software tavrek")
sleep 0.5
click_at "$main" $(centre 120 $((3000 + 240)) 1095 495)  # "Graficador"
grapher=$(wait_window "graficador")
read -r gx gy < <(window_origin "$grapher")
click_at "$grapher" $(centre 120 5640 1335 375)  # "Inicio"
writes=$(wc -l <"$WORK/T")

# Waits up to 5 s for a window to have the keyboard's focus (a dialog takes it when it is
# ready for typing).
wait_focus() {
    wait_until 10 sh -c "[ \"\$(xdotool getwindowfocus)\" = $1 ]" || true
    sleep 0.2
}

# The plot's interior on the screen: 501 x 357 px from (gx + 10, gy + 2).
plot_image() { import -window root -crop "501x357+$((gx + 10))+$((gy + 2))" +repage -depth 8 "$1"; }
plot_sum() { import -window root -crop "501x357+$((gx + 10))+$((gy + 2))" +repage -depth 8 rgb:- | md5sum; }
# Waits up to 5 s for the plot to keep still over 0.3 s (20 samples would change it), or to change.
wait_still() {
    local a b
    for _ in $(seq 15); do
        a=$(plot_sum); sleep 0.3; b=$(plot_sum)
        [ "$a" = "$b" ] && return 0
    done
    echo "FAIL: $1"; exit 1
}
wait_moving() {
    local a
    a=$(plot_sum)
    for _ in $(seq 50); do
        sleep 0.1
        [ "$(plot_sum)" != "$a" ] && return 0
    done
    echo "FAIL: $1"; exit 1
}

wait_moving "the plot does not move after Inicio"
# The keys go to the window under the pointer (there is no window manager). Space pauses only
# with the plot focused: a click on the plot gives it the focus (Inicio had it, and Space there
# would press Inicio). The pointer then rests below the plot, so that no readout covers it.
click_at "$grapher" 260 200
xdotool mousemove --window "$grapher" 260 380
xdotool key space
wait_still "Space did not pause the plot"
xdotool key space
wait_moving "a second Space did not resume"
# A whole period of the 2 Hz sine (50 samples) is sampled before the plot is paused for good, so
# the saved samples swing over the converter's range however fast the keys came before.
sleep 0.6
xdotool key space
wait_still "Space did not pause the plot again"

# Ctrl+S: the file dialog, a name, and the PNG is the plot as shown.
xdotool key ctrl+s
dialog=$(wait_window "Guardar imagen")
wait_focus "$dialog"
xdotool key ctrl+a
xdotool type "$WORK/grafica.png"
xdotool key Return
for _ in $(seq 50); do [ -s "$WORK/grafica.png" ] && break; sleep 0.1; done
[ -s "$WORK/grafica.png" ] || { echo "FAIL: no PNG written"; exit 1; }
for _ in $(seq 30); do [ -n "$(find_windows 'Guardar imagen')" ] || break; sleep 0.1; done
# Where the dialog was, the plot is painted again once it has gone: compare until then.
for _ in $(seq 30); do
    plot_image "$WORK/screen.png"
    differing=$(compare -metric AE "$WORK/grafica.png" "$WORK/screen.png" null: 2>&1 || true)
    [ "$differing" = "0" ] && break
    sleep 0.1
done
[ "$differing" = "0" ] || { echo "FAIL: the PNG differs from the screen in $differing pixels"; exit 1; }

# The right-click menu on the plot: its last entry is "Guardar datos…".
# The menu opens at the pointer; its keys are pressed once it is on the screen (a pixel just
# below and right of the pointer turns from the plot's to the menu's), and the click is made again
# if a busy machine lost it.
xdotool mousemove --window "$grapher" 250 150
under_menu=$(pixel_at $((gx + 250 + 30)) $((gy + 150 + 12)))
for _ in 1 2 3; do
    xdotool click 3
    wait_until 3 sh -c "[ \"\$(import -window root -crop 1x1+$((gx + 280))+$((gy + 162)) +repage -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -n 1)\" != '$under_menu' ]" && break
done
xdotool key Up Return
dialog=$(wait_window "Guardar datos")
wait_focus "$dialog"
xdotool key ctrl+a
xdotool type "$WORK/datos.csv"
xdotool key Return
for _ in $(seq 50); do [ -s "$WORK/datos.csv" ] && break; sleep 0.1; done
[ -s "$WORK/datos.csv" ] || { echo "FAIL: no CSV written"; exit 1; }
[ "$(head -n 1 "$WORK/datos.csv")" = "time_ms,sample,value" ] || { echo "FAIL: CSV header"; exit 1; }
rows=$(tail -n +2 "$WORK/datos.csv" | awk -F, 'NF == 3 && $1 ~ /^[0-9]+\.[0-9][0-9][0-9]$/ && $2 >= 1 && $2 <= 200 && $3 >= 0 && $3 <= 255' | wc -l)
[ "$rows" -ge 20 ] && [ "$rows" -eq "$(($(wc -l <"$WORK/datos.csv") - 1))" ] ||
    { echo "FAIL: CSV rows"; head "$WORK/datos.csv"; exit 1; }
# The sine swings over most of the converter's range within the saved samples.
span=$(tail -n +2 "$WORK/datos.csv" | awk -F, 'NR == 1 { lo = hi = $3 } { if ($3 < lo) lo = $3; if ($3 > hi) hi = $3 } END { print hi - lo }')
[ "$span" -ge 200 ] || { echo "FAIL: the saved sine spans only $span"; exit 1; }

[ "$(wc -l <"$WORK/T")" -eq "$writes" ] || { echo "FAIL: the menu and keys wrote to the port"; exit 1; }
echo "window grapher tools: ok"
