#pragma once
// Pumps the program's events until a condition holds, for at most a limit: the wait of the tests
// whose windows are woken from another thread or by their own timers.

#include <QElapsedTimer>
#include <functional>

#include "ui/platform.h"

namespace testing_support {

// True once `done` holds; false when it has not within `limitMs`.
inline bool PumpUntil(const std::function<bool()>& done, qint64 limitMs = 5000) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs) return false;
        ui::PumpEvents();
    }
    return true;
}

}  // namespace testing_support
