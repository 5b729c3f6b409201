#!/usr/bin/env bash
# "Guardar imagen…" on a screen at twice the pixel density (QT_SCALE_FACTOR=2): the PNG has two
# pixels for each of the plot's, and they are the pixels the screen shows.
source "$(dirname "$0")/preamble.sh"
start_xvfb
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
export QT_SCALE_FACTOR=2

launch "$panel" --adc=sine:1 --sample-ms=10
main=$(wait_window "DEMO Software tavrek")
sleep 0.5
twice() { read -r x y; echo $((x * 2)) $((y * 2)); }
click_at "$main" $(centre 120 $((3000 + 240)) 1095 495 | twice)  # "Graficador"
grapher=$(wait_window "graficador")
read -r gx gy < <(window_origin "$grapher")
click_at "$grapher" $(centre 120 5640 1335 375 | twice)  # "Inicio"

# The plot's interior on the screen: 1002 x 714 device pixels from (gx + 20, gy + 4).
plot_sum() { import -window root -crop "1002x714+$((gx + 20))+$((gy + 4))" +repage -depth 8 rgb:- | md5sum; }
# Space pauses with the plot focused: a click on the plot gives it the focus from "Inicio".
click_at "$grapher" 520 400
xdotool mousemove --window "$grapher" 500 780  # below the plot: no readout over it
xdotool key space
still=no
for _ in $(seq 15); do
    a=$(plot_sum); sleep 0.3
    [ "$a" = "$(plot_sum)" ] && { still=yes; break; }
done
[ $still = yes ] || { echo "FAIL: Space did not pause the plot"; exit 1; }

xdotool key ctrl+s
dialog=$(wait_window "Guardar imagen")
wait_until 10 sh -c "[ \"\$(xdotool getwindowfocus)\" = $dialog ]" || true
sleep 0.2
xdotool key ctrl+a
xdotool type "$WORK/grafica.png"
xdotool key Return
for _ in $(seq 50); do [ -s "$WORK/grafica.png" ] && break; sleep 0.1; done
[ -s "$WORK/grafica.png" ] || { echo "FAIL: no PNG written"; exit 1; }
for _ in $(seq 30); do [ -n "$(find_windows 'Guardar imagen')" ] || break; sleep 0.1; done
size=$(identify -format '%wx%h' "$WORK/grafica.png")
[ "$size" = "1002x714" ] || { echo "FAIL: the PNG is $size, not 1002x714"; exit 1; }
# Where the dialog was, the plot is painted again once it has gone: compare until then.
for _ in $(seq 30); do
    import -window root -crop "1002x714+$((gx + 20))+$((gy + 4))" +repage -depth 8 "$WORK/screen.png"
    differing=$(compare -metric AE "$WORK/grafica.png" "$WORK/screen.png" null: 2>&1 || true)
    [ "$differing" = "0" ] && break
    sleep 0.1
done
[ "$differing" = "0" ] || { echo "FAIL: the PNG differs from the screen in $differing pixels"; exit 1; }
echo "window grapher PNG at twice the density: ok"
