#!/usr/bin/env bash
# trainer-panel --board-only: the board window alone, without the main window, serving outside
# programs: the wave drive run under trainer-board-run lights D2 last; python3-parallel reads the
# status register as the clicked 5-way switch sets it (switch 1, pin 11, high: BUSY reads 0);
# and the window's close box (WM_DELETE_WINDOW, sent as a window manager sends it) ends the
# program with status 0 and takes its socket away.
source "$(dirname "$0")/preamble.sh"
build=$(cd "$(dirname "$panel")/.." && pwd)
start_xvfb

launch "$panel" --board-only
board=$(wait_window "Tarjeta simulada")
if [ -n "$(find_windows "DEMO Software tavrek")" ]; then
    echo "FAIL: the main window is shown with --board-only"
    exit 1
fi
read -r bx by < <(window_origin "$board")
data_led() { echo $((bx + 5 + 266 + 15 * (7 - $1))) $((by + 5 + 122)); }
lit="#FF1E1E"
unlit="#691E1E"
socket=$XDG_RUNTIME_DIR/trainer-panel/board
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done

run=$build/supervisor/trainer-board-run
"$run" "$build/examples/stepper_wave" 3 0
expect_pixel $(data_led 2) "$lit" "D2 LED after three steps"
expect_pixel $(data_led 1) "$unlit" "D1 LED after three steps"

status() { "$run" /usr/bin/python3 -c 'import parallel; print(parallel.Parallel().PPRSTATUS())'; }
[ "$(status)" = 128 ] || { echo "FAIL: status with every switch off is $(status)"; exit 1; }
# Switch 1 of the 5-way switch: its lever at (84, 108), 5 x 26, in the drawing at (5, 5).
click_at "$board" $((5 + 84 + 2)) $((5 + 108 + 13))
for _ in $(seq 30); do [ "$(status)" = 0 ] && break; sleep 0.1; done
[ "$(status)" = 0 ] || { echo "FAIL: status after switch 1 is $(status)"; exit 1; }

# The close box: WM_DELETE_WINDOW through WM_PROTOCOLS, by Xlib from Python's ctypes.
/usr/bin/python3 - "$board" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("FAIL: cannot open the display")
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = int(sys.argv[1])
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.l[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.POINTER(Event)]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
if not x.XSendEvent(display, int(sys.argv[1]), 0, 0, ctypes.byref(event)):
    sys.exit("FAIL: XSendEvent could not send the close message")
# A round trip before the end: a server that finds a client gone may drop the requests it had
# not read yet, and the close message with them.
x.XSync(display, 0)
x.XCloseDisplay(display)
PY
wait_exit "the program runs on after its close box"
code=$EXIT_STATUS
APP_PID=
[ "$code" -eq 0 ] || { echo "FAIL: the program ended with status $code"; exit 1; }
[ ! -e "$socket" ] || { echo "FAIL: the socket stays after the program"; exit 1; }
echo "board only: ok"
