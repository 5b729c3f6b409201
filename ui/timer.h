#pragma once
// Timers that keep to their interval. Qt rounds every wait of its event loop up to the next
// whole millisecond, so a 1 ms timer left to itself runs about 5-10 % slow when the program is
// otherwise idle. A kernel timer with the same period wakes the event loop on time while the
// timer runs, and the timer then fires at its due time.

#include <QTimer>

namespace ui {

// A precise timer with the interval in milliseconds, created off. Start and stop it as any
// QTimer; its ticks come through the event loop like every other event.
QTimer* NewTimer(QObject* parent, int intervalMs);

}  // namespace ui
