// The board window and a writer on another thread, as the board server is: each write that
// finds the window asleep wakes it, a write made while it falls asleep is not lost, and while
// minimised it follows the motors from the writes it is woken for. The sanitizer run with
// ThreadSanitizer runs these against the window's listener, its sleep and its wake.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "board_window/board_window.h"
#include "port/registers.h"
#include "sim_board/sim_board.h"
#include "tests/support/pump_until.h"
#include "ui/platform.h"

namespace {

// The window's thread may wait up to 10 s for the writer on a loaded machine.
bool PumpUntil(const std::function<bool()>& done) {
    return testing_support::PumpUntil(done, 10000);
}

class BoardWindowThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        sim.Out(port::ControlRegister(port::LPT1Base), port::ControlIdle);
        window.show();
    }
    // Runs `writes` on a thread of its own while this thread pumps events, as the panel's
    // thread does while the server writes. `writes` may call Handshake() to wait until this
    // thread has pumped the events posted so far.
    void WriteFromAnotherThread(const std::function<void()>& writes) {
        std::atomic<bool> done{false};
        std::thread writer([&] {
            writes();
            done.store(true);
        });
        PumpUntil([&] {
            const int asked = asked_.load();
            ui::PumpEvents();
            pumped_.store(asked, std::memory_order_relaxed);
            return done.load();
        });
        gone_.store(true);  // a writer that still waits is let go
        writer.join();
    }
    void Handshake() {
        const int n = asked_.fetch_add(1) + 1;
        while (pumped_.load(std::memory_order_relaxed) < n && !gone_.load())
            std::this_thread::yield();
    }

    sim::SimBoard sim{0};
    board::BoardWindow window{sim};

  private:
    std::atomic<int> asked_{0};
    // Relaxed: the writer learns that this thread has pumped, but nothing this thread did
    // (reading the board) is ordered before the writer's next writes by it.
    std::atomic<int> pumped_{0};
    std::atomic<bool> gone_{false};
};

TEST_F(BoardWindowThreads, EachWriteThatFindsTheWindowAsleepWakesIt) {
    const port::Byte values[] = {0x01, 0x80, 0x5A, 0xA5, 0xFF, 0x00};
    constexpr int Count = static_cast<int>(std::size(values));
    // The writer writes the next value once the window has shown the last and fallen asleep. It
    // learns that through a relaxed atomic, which orders nothing, as an outside program's own
    // timing orders nothing: the window's sleep and the next write are then as unordered as
    // they are in the program.
    std::atomic<int> asleepAfter{-1};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int k = 0; k < Count; ++k) {
            while (asleepAfter.load(std::memory_order_relaxed) < k - 1) {
                if (stop.load(std::memory_order_relaxed)) return;
                std::this_thread::yield();
            }
            sim.Out(port::LPT1Base, values[k]);
        }
    });
    for (int k = 0; k < Count; ++k) {
        const bool slept =
            PumpUntil([&] { return window.Shown().dataLines == values[k] && !window.Looking(); });
        EXPECT_TRUE(slept) << "showing " << +values[k] << " and asleep";
        if (!slept) break;
        asleepAfter.store(k, std::memory_order_relaxed);
    }
    stop.store(true, std::memory_order_relaxed);
    writer.join();
}

TEST_F(BoardWindowThreads, AfterABurstTheWindowShowsTheLastWriteAndSleeps) {
    // Writes go on while the window looks, finds nothing new and falls asleep, many times over.
    constexpr int Writes = 20000;
    WriteFromAnotherThread([&] {
        for (int i = 1; i <= Writes; ++i) sim.Out(port::LPT1Base, static_cast<port::Byte>(i * 7));
    });
    const auto last = static_cast<port::Byte>(Writes * 7);
    EXPECT_TRUE(PumpUntil([&] { return window.Shown().dataLines == last && !window.Looking(); }));
}

TEST_F(BoardWindowThreads, MinimisedItFollowsTheMotorsThatAnotherThreadTurns) {
    window.showMinimized();
    const port::Byte coils[] = {1, 2, 4, 8};
    const int writes = 3 * static_cast<int>(sim::SimBoard::WriteLogSize);
    // The writer lets the window's thread catch up every quarter of the log, so no coil write
    // leaves the log before the window is woken to follow it, however slow that thread is.
    constexpr int Quarter = static_cast<int>(sim::SimBoard::WriteLogSize / 4);
    WriteFromAnotherThread([&] {
        for (int i = 0; i < writes; ++i) {
            sim.Out(port::LPT1Base, coils[i % 4]);
            if (i % Quarter == Quarter - 1) Handshake();
        }
    });
    window.showNormal();
    EXPECT_EQ(window.Shown().motors[0].Steps(), static_cast<std::uint64_t>(writes - 1));
}

}  // namespace
