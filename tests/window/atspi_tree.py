#!/usr/bin/env python3
"""Walks the running panel's accessible tree through AT-SPI, as a screen reader does, and checks
what it finds: the windows are frames, the LEDs say "encendido" or "apagado", the thermometer is a
progress bar with its value, every element of the board window is there, and the data-line
buttons are inside their frame, D7 to D0, and the generator's controls are labelled by their
labels. Pressing "D3 encender" through its action lights LED D3
in both windows. Prints FAIL lines and exits 1 on the first failure."""


import pyatspi

from atspi_common import children, fail, wait_for, walk

MAIN = "DEMO Software tavrek"
BOARD = "Tarjeta simulada"
DATA_FRAME = "Control de cargas independientes Puerto de DAtos"


def windows():
    desktop = pyatspi.Registry.getDesktop(0)
    found = {}
    for app in children(desktop):
        if app is None:
            continue
        for window in children(app):
            if window is not None:
                found[window.name.split(" ")[0] if window.name.startswith("DEMO") else window.name] = window
    return found


def window(title):
    key = "DEMO" if title == MAIN else title
    return wait_for("no window %r in the accessible tree" % title, lambda: windows().get(key))


def named(root, name):
    for node in walk(root):
        if node.name == name:
            return node
    fail("no %r under %r" % (name, root.name))


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def expect_text(node, expected, what):
    wait_for("%s says %r, expected %r" % (what, text_of(node), expected),
             lambda: text_of(node) == expected, 10.0)


def main():
    main_window = window(MAIN)
    board = window(BOARD)
    for title, node in ((MAIN, main_window), (BOARD, board)):
        if node.getRole() != pyatspi.ROLE_FRAME:
            fail("the window %r is a %s, not a frame" % (title, node.getRoleName()))

    led = named(main_window, "LED D3")
    if led.getRole() != pyatspi.ROLE_LABEL:
        fail("LED D3 is a %s" % led.getRoleName())
    expect_text(led, "apagado", "LED D3")

    # The board picture's indicators as it shows them: C0-C3 at the left, then D7-D0.
    picture = named(main_window, "Tarjeta entrenadora")
    if picture.getRole() == pyatspi.ROLE_FRAME:
        fail("the board picture is a frame, as if it were a window")
    leds = [child.name for child in children(picture.getChildAtIndex(0))][:12]
    expected = ["LED C%d" % k for k in range(4)] + ["LED D%d" % n for n in range(7, -1, -1)]
    if leds != expected:
        fail("the board picture's indicators are %s" % leds)

    thermometer = named(main_window, "Termómetro")
    if thermometer.getRole() != pyatspi.ROLE_PROGRESS_BAR:
        fail("the thermometer is a %s" % thermometer.getRoleName())
    value = thermometer.queryValue()
    if (value.minimumValue, value.maximumValue, value.currentValue) != (0, 255, 0):
        fail("the thermometer's value is %s of %s-%s" %
             (value.currentValue, value.minimumValue, value.maximumValue))

    frame = named(main_window, DATA_FRAME)
    names = [child.name for child in children(frame)]
    expected = (["D%d encender" % n for n in range(7, -1, -1)] +
                ["D%d apagar" % n for n in range(7, -1, -1)] +
                ["D%d" % n for n in range(7, -1, -1)])
    if names != expected:
        fail("the data-line frame holds %s" % names)
    button = children(frame)[4]  # D3 encender
    if button.parent.name != DATA_FRAME or button.getIndexInParent() != 4:
        fail("D3 encender's parent is %r at %d" % (button.parent.name, button.getIndexInParent()))
    top = [child.name for child in children(main_window)]
    if "D3 encender" in top:
        fail("D3 encender is also a child of the window")

    view = named(board, "Tarjeta TB-410")
    parts = [child.name for child in children(view)]
    expected = (["LED C%d de la tarjeta" % k for k in range(4)] +
                ["Interruptor de estado %d (S%d)" % (s, 8 - s) for s in range(1, 6)] +
                ["Interruptor DIP %d (D%d)" % (s, 8 - s) for s in range(1, 9)] +
                ["LED D%d de la tarjeta" % n for n in range(7, -1, -1)] +
                ["Motor 1", "Motor 2"])
    if parts != expected:
        fail("the board window's drawing holds %s" % parts)
    for motor in ("Motor 1", "Motor 2"):
        said = text_of(named(view, motor))
        if "Pasos: 0" not in said or "posición" not in said:
            fail("%s says %r" % (motor, said))
    # The generator's choices are read with their labels: each is labelled by its label.
    for label in ("Forma", "Frecuencia"):
        labelled = [relation.getTarget(0).name
                    for node in walk(board) if node.getRole() in (pyatspi.ROLE_COMBO_BOX,
                                                                  pyatspi.ROLE_SPIN_BUTTON)
                    for relation in node.getRelationSet()
                    if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY]
        if label not in labelled:
            fail("no control of the board window is labelled by %r (labels: %s)" % (label, labelled))
    board_d3 = named(view, "LED D3 de la tarjeta")
    expect_text(board_d3, "apagado", "the board's LED D3")

    # "D3 encender" pressed by its action: both LEDs light.
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        fail("D3 encender's actions are %s" % names)
    action.doAction(names.index("Press"))
    expect_text(led, "encendido", "LED D3 after D3 encender")
    expect_text(board_d3, "encendido", "the board's LED D3 after D3 encender")
    print("accessible tree through AT-SPI: ok")


main()
