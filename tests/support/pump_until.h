#pragma once
// Pumps the program's events until a condition holds, for at most a limit: the wait of the tests
// whose windows are woken from another thread or by their own timers (WaitUntil, pumping).

#include <chrono>
#include <functional>

#include "tests/support/wait_until.h"
#include "ui/platform.h"

namespace testing_support {

// True once `done` holds; false when it has not within `limitMs`.
inline bool PumpUntil(const std::function<bool()>& done, long long limitMs = 5000) {
    return WaitUntil(done, std::chrono::milliseconds(limitMs), [] { ui::PumpEvents(); });
}

}  // namespace testing_support
