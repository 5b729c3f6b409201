#!/usr/bin/env python3
"""Times AT-SPI round trips while motor 1 turns: each is one text request to the board window's
"Motor 1", which the screen reader would make. The motor is started and stopped by the clicks in
MOTOR_START and MOTOR_STOP. Every request made while the motor turns is answered, and the motor's
text follows it: it changes while the motor turns, and it says the last step once the motor has
stopped. The round trips' times are printed as a measurement (0.7 ms median here, where a flooded
bus made them half a second), not judged: a loaded machine may stretch them. Prints the figures,
FAIL lines, and exits 1 on a failure."""

import os
import statistics
import subprocess
import time

import pyatspi

from atspi_common import children, fail, wait_for, walk

BOARD = "Tarjeta simulada"


def board_window():
    for app in children(pyatspi.Registry.getDesktop(0)):
        for window in children(app) if app is not None else []:
            if window is not None and window.name == BOARD:
                return window
    return None


def said(node):
    text = node.queryText()
    return text.getText(0, -1)


def round_trips(node, count):
    """The times of count text requests, in ms, and the texts they got."""
    times, texts = [], []
    for _ in range(count):
        start = time.perf_counter()
        texts.append(said(node))
        times.append((time.perf_counter() - start) * 1000.0)
        time.sleep(0.02)
    return times, texts


def main():
    board = wait_for("no board window in the accessible tree", board_window)
    motor = wait_for("no Motor 1 in the board window",
                     lambda: next((n for n in walk(board) if n.name == "Motor 1"), None))
    idle, _ = round_trips(motor, 20)
    subprocess.run(os.environ["MOTOR_START"], shell=True, check=True)
    before = said(motor)
    wait_for("the motor's text does not change after Derecha", lambda: said(motor) != before, 10.0)
    running, texts = round_trips(motor, 60)
    subprocess.run(os.environ["MOTOR_STOP"], shell=True, check=True)
    print("AT-SPI round trip: idle median %.2f ms; motor turning median %.2f ms, max %.2f ms"
          % (statistics.median(idle), statistics.median(running), max(running)))
    if len(set(texts)) < 2:
        fail("the motor's text did not follow the motor: %s" % texts[:3])
    # Stopped: the text settles on the last step, and stays.
    settled = wait_for("the motor's text does not settle after Stop",
                       lambda: (lambda a: a if (time.sleep(0.5) or said(motor) == a) else None)(said(motor)))
    if "Pasos: " not in settled:
        fail("the motor says %r" % settled)
    print("AT-SPI with the motors turning: ok")


main()
