#pragma once
// The tests' one wait for something that another thread, process or timer brings about: look,
// and between looks let the others run, until the condition holds or a limit passes. The limit
// is far beyond what a loaded machine needs (the suite runs beside two sanitizer builds), so it
// only ends a test that would otherwise hang; no test relies on how long the wait takes.

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

inline constexpr std::chrono::milliseconds WaitLimit = std::chrono::seconds(30);

// True once `done` holds; false when it has not within `limit`. Between looks `between` runs:
// by default a short sleep; a window's test pumps its events there (PumpUntil).
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = WaitLimit,
                      const std::function<void()>& between = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (between) {
            between();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return true;
}

}  // namespace testing_support
