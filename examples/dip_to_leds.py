#!/usr/bin/python3
"""Copies the board's 8-way DIP switch to its data LEDs, with python3-parallel (pyparallel).

    trainer-board-run ./dip_to_leds.py [TIMES [SECONDS]]

The DIP switch and the LEDs share the data lines: the program switches them to input to read
the switch, then back to output to show the byte on the LEDs. TIMES copies (default: until
Ctrl-C), one every SECONDS (default 0.2). The status lines (the 5-way DIP switch) are printed
along with each byte.
"""
import sys
import time

import parallel

times = int(sys.argv[1]) if len(sys.argv) > 1 else None
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 0.2

port = parallel.Parallel()  # /dev/parport0, claimed; the data lines out, 0 on them
n = 0
try:
    while times is None or n < times:
        port.setDataDir(False)  # data lines in: the board drives them from the DIP switch
        switch = port.getData()
        port.setDataDir(True)   # data lines out again
        port.setData(switch)    # and the LEDs show the switch
        print("DIP %3d  status &H%02X" % (switch, port.PPRSTATUS()), flush=True)
        n += 1
        time.sleep(seconds)
except KeyboardInterrupt:
    pass
