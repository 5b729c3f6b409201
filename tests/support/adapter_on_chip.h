#pragma once
// What the tests of the USB adapter's backend on the emulated chip share: the chip with the
// backend started on its pty, what the backend says while it runs, and the connector's levels
// as the chip's --pins file shows them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "port/linux/adapter_backend.h"
#include "tests/support/emulated_adapter.h"

namespace testing_support {

// The connector's levels: the data lines and C0-C3.
struct Levels {
    int data;
    int control;
    bool operator==(const Levels&) const = default;
};

inline void PrintTo(const Levels& l, std::ostream* os) {
    *os << "D " << l.data << " C " << l.control;
}

// The levels in a --pins file, a line each ("<us> D <data> C <control>"): a line of any other
// form, or one whose time is before the line above's, fails the test.
inline std::vector<Levels> PinsIn(const std::string& path) {
    std::ifstream file(path);
    std::vector<Levels> shown;
    long long previous = -1;
    for (std::string line; std::getline(file, line);) {
        std::istringstream in(line);
        long long us = 0;
        char d = 0, c = 0;
        Levels l{};
        if (!(in >> us >> d >> l.data >> c >> l.control) || d != 'D' || c != 'C') {
            ADD_FAILURE() << "not a line of levels: " << line;
            continue;
        }
        EXPECT_GE(us, previous) << line;
        previous = us;
        shown.push_back(l);
    }
    return shown;
}

// What the backend says, from whichever thread of it says it.
class Warnings {
  public:
    port::Warning Sink() {
        return [this](const std::string& text) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(text);
            said_.notify_all();
        };
    }
    std::vector<std::string> Lines() {
        const std::lock_guard lock(mutex_);
        return lines_;
    }
    // Waits for the backend's reader thread to say something.
    bool WaitForOne() {
        std::unique_lock lock(mutex_);
        return said_.wait_for(lock, std::chrono::seconds(30), [this] { return !lines_.empty(); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable said_;
    std::vector<std::string> lines_;
};

// The emulated chip run with `options`, and the backend started on its pty (in English, as
// patient as a loaded machine needs); no backend when the emulator did not start.
struct AdapterOnChip {
    explicit AdapterOnChip(const std::vector<std::string>& options) : chip(options) {
        if (!chip.Pty().empty())
            adapter = std::make_unique<port::AdapterBackend>(port::MakeSerialIo(), chip.Pty(), true,
                                                             warnings.Sink(), Patient());
    }

    EmulatedAdapter chip;
    Warnings warnings;
    std::unique_ptr<port::AdapterBackend> adapter;  // ends before the chip and the warnings
};

}  // namespace testing_support
