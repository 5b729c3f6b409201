"""What the AT-SPI scripts of the real-window tests share: failing with a line, waiting for a
probe, and walking the accessible tree."""

import sys
import time


def fail(what):
    print("FAIL: " + what)
    sys.exit(1)


def wait_for(what, probe, seconds=20.0):
    """Polls probe() every 50 ms until it returns something true, for at most seconds."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            found = probe()
        except Exception:  # a tree that is still being built
            found = None
        if found or time.monotonic() >= deadline:
            break
        time.sleep(0.05)
    if not found:
        fail(what)
    return found


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def walk(node):
    yield node
    for child in children(node):
        if child is not None:
            yield from walk(child)
