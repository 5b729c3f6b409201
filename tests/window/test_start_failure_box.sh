#!/usr/bin/env bash
# A real port that cannot start, with a display: the line on stderr and a box titled "Tavrek"
# that says the same, both in Spanish (the windows' language), with the commands to type as they
# are; closing the box ends the program with status 1 and no main window ever shown.
source "$(dirname "$0")/preamble.sh"
start_xvfb

launch "$panel" --port=ppdev --ppdev=LPT1:/nonexistent-port 2>"$WORK/err"
box=$(wait_window "Tavrek")
expected="trainer-panel: LPT1 (888, &H378): no existe /nonexistent-port: cargue los controladores con 'sudo modprobe parport_pc irq=none && sudo modprobe ppdev', o revise --ppdev=LPT1:/nonexistent-port"
[ "$(grep "^trainer-panel: " "$WORK/err" || true)" = "$expected" ] || { echo "FAIL: stderr:"; cat "$WORK/err"; exit 1; }

# The box's text, read off the screen.
import -window "$box" -resize 300% "$WORK/box.png"
tesseract "$WORK/box.png" "$WORK/box" >/dev/null 2>&1
text=$(tr '\n' ' ' <"$WORK/box.txt" | tr -s ' ')
for words in "cargue los controladores" "sudo modprobe parport_pc irq=none && sudo modprobe ppdev" "revise"; do
    grep -qF "$words" <<<"$text" || { echo "FAIL: the box lacks '$words': $text"; exit 1; }
done
for english in "load the drivers" "there is no" "or check"; do
    ! grep -qF "$english" <<<"$text" || { echo "FAIL: the box is in English: $text"; exit 1; }
done
if [ -n "$(find_windows "DEMO Software tavrek")" ]; then
    echo "FAIL: the main window is shown"
    exit 1
fi

xdotool windowfocus --sync "$box" key Return
wait_exit "the program runs on after its start failure box"
status=$EXIT_STATUS
[ "$status" -eq 1 ] || { echo "FAIL: closing the box ended with status $status"; exit 1; }
echo "start failure box in Spanish: ok"
