#!/usr/bin/env bash
# The panel looks the same whatever the desktop says: under a dark style override and under the
# qt6ct platform theme with a large serif font and a dark palette, the main window and the board
# window are drawn pixel for pixel as on a plain X display (the clock panels of the status bar
# aside). At a device pixel ratio of 2 the board picture is drawn at device resolution, not
# enlarged from 1x.
source "$(dirname "$0")/preamble.sh"
export XVFB_SCREEN=2000x1600x24
start_xvfb

mkdir -p "$WORK/config/qt6ct"
cat >"$WORK/config/qt6ct/qt6ct.conf" <<'CONF'
[Appearance]
color_scheme_path=/usr/share/qt6ct/colors/darker.conf
custom_palette=true
style=Windows

[Fonts]
fixed="DejaVu Sans Mono,14,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"
general="DejaVu Serif,14,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"
CONF

# Starts the panel with the environment given, waits until the main window is painted (the
# light window background at a free spot of "Temporizador"), and saves both windows' pictures
# as $WORK/NAME-main.png and $WORK/NAME-board.png.
shoot() {
    local name=$1
    shift
    launch env "$@" "$panel"
    local wid bid x y
    wid=$(wait_window "DEMO Software tavrek")
    bid=$(wait_window "Tarjeta simulada")
    read -r x y < <(window_origin "$wid")
    expect_pixel $((x + 680)) $((y + 30)) "#EFEFEF" "the main window's background ($name)"
    sleep 0.3  # the board window's first refresh
    # The status bar's last two panels show the date and the time.
    import -window "$wid" -crop 692x366+0+0 +repage "$WORK/$name-main.png"
    import -window "$bid" +repage "$WORK/$name-board.png"
    kill "$APP_PID"
    wait "$APP_PID" 2>/dev/null || true
}

same() {
    local differ
    differ=$(compare -metric AE "$WORK/plain-$1.png" "$WORK/$2-$1.png" null: 2>&1 || true)
    [ "$differ" = "0" ] || { echo "FAIL: the $1 window under $2 differs in $differ pixels"; exit 1; }
}

shoot plain
shoot dark QT_STYLE_OVERRIDE=Adwaita-Dark
shoot qt6ct QT_QPA_PLATFORMTHEME=qt6ct XDG_CONFIG_HOME="$WORK/config"
for look in dark qt6ct; do
    same main "$look"
    same board "$look"
done

# At a device pixel ratio of 2, a picture enlarged from 1x consists of uniform 2 x 2 blocks:
# sampling every other pixel and enlarging again gives it back unchanged. The board picture
# (272 x 207 at (202, 58) in the window) drawn at device resolution does not: about 16,000 of its
# pixels differ, against 1,600 (the indicators laid over it) when it is enlarged.
launch env QT_SCALE_FACTOR=2 "$panel"
wid=$(wait_window "DEMO Software tavrek")
read -r x y < <(window_origin "$wid")
expect_pixel $((x + 1360)) $((y + 60)) "#EFEFEF" "the main window's background at ratio 2"
import -window "$wid" -crop 544x414+404+116 +repage "$WORK/picture.png"
convert "$WORK/picture.png" -sample 50% -sample 200% "$WORK/blocky.png"
differ=$(compare -metric AE "$WORK/picture.png" "$WORK/blocky.png" null: 2>&1 || true)
[ "$differ" -gt 8000 ] || { echo "FAIL: the board picture at ratio 2 is enlarged from 1x ($differ)"; exit 1; }

# The same holds for the grapher's persistent image: "Graficador", then "Inicio" draws the axes
# with their labels; its interior (501 x 357 at (10, 2)) is compared as above (about 11,000
# pixels differ when drawn at device resolution, none when enlarged).
xdotool mousemove --window "$wid" $(((120 + 1095 / 2) * 2 / 15)) $(((3000 + 240 + 495 / 2) * 2 / 15)) click 1
gid=$(wait_window "graficador")
read -r gx gy < <(window_origin "$gid")
for _ in 1 2 3; do
    xdotool mousemove --window "$gid" $(((120 + 1335 / 2) * 2 / 15)) $(((5640 + 375 / 2) * 2 / 15)) click 1
    # The y axis's first label, "250", in black near the upper left of the plot.
    if wait_until 2 sh -c "import -window $gid -crop 60x40+20+4 +repage txt:- | grep -q '#000000'"; then break; fi
done
import -window "$gid" -crop 1002x714+20+4 +repage "$WORK/plot.png"
convert "$WORK/plot.png" -sample 50% -sample 200% "$WORK/plot-blocky.png"
differ=$(compare -metric AE "$WORK/plot.png" "$WORK/plot-blocky.png" null: 2>&1 || true)
[ "$differ" -gt 3000 ] || { echo "FAIL: the grapher's plot at ratio 2 is enlarged from 1x ($differ)"; exit 1; }
echo "look under a dark style, qt6ct and ratio 2 (board picture and plot): ok"
