// The board window at rest on Qt's offscreen platform: it stops looking at the simulator when a
// look finds nothing changed and while it is minimised, the board's first change wakes it, the
// signal generator keeps it looking, and minimised it still counts every step of the motors.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <functional>

#include "board_window/board_window.h"
#include "port/registers.h"
#include "sim_board/sim_board.h"
#include "sim_board/stepper_rotor.h"
#include "tests/support/pump_until.h"
#include "ui/platform.h"

namespace {

using testing_support::PumpUntil;

class BoardIdleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim.Out(890, port::ControlIdle);  // the data lines are outputs
        window.show();
    }
    sim::SimBoard sim{0};
    board::BoardWindow window{sim};
};

TEST_F(BoardIdleTest, SleepsWhileNothingChangesAndWakesOnTheFirstWrite) {
    ASSERT_TRUE(PumpUntil([&] { return !window.Looking(); }));
    sim.Out(888, 0x81);
    ASSERT_TRUE(PumpUntil([&] { return window.Looking(); }));
    EXPECT_EQ(window.Shown().dataLines, 0x81);  // looked at once, not a frame later
    ASSERT_TRUE(PumpUntil([&] { return !window.Looking(); }));
    sim.SetDip(0x42);
    ASSERT_TRUE(PumpUntil([&] { return window.Looking(); }));
    EXPECT_EQ(window.Shown().dip, 0x42);
}

TEST_F(BoardIdleTest, KeepsLookingWhileTheGeneratorMovesTheConverter) {
    window.UseGenerator(sim::SignalGenerator(sim::Waveform::Ramp, 50));
    // No port access at all: the drawing follows the converter by itself, look after look.
    int changes = 0;
    port::Byte last = window.Shown().converterOutput;
    ASSERT_TRUE(PumpUntil([&] {
        if (window.Shown().converterOutput != last) {
            last = window.Shown().converterOutput;
            ++changes;
        }
        return changes >= 3;
    }));
    EXPECT_TRUE(window.Looking());
}

TEST_F(BoardIdleTest, StopsLookingWhileMinimisedOrHiddenAndLooksAgainWhenShown) {
    window.showMinimized();
    EXPECT_FALSE(window.Looking());
    sim.Out(888, 0x0F);
    for (int i = 0; i < 20; ++i) ui::PumpEvents();
    EXPECT_FALSE(window.Looking());
    window.showNormal();
    EXPECT_EQ(window.Shown().dataLines, 0x0F);
    window.hide();
    EXPECT_FALSE(window.Looking());
    window.show();
    EXPECT_TRUE(window.Looking());
}

TEST_F(BoardIdleTest, MinimisedItStillCountsEveryStepOfTheMotors) {
    sim::BoardMotors reference(sim);
    window.showMinimized();
    // Motor 1 turning in wave drive for several times the simulator's write log, pumping as the
    // motor loop does.
    const port::Byte coils[] = {1, 2, 4, 8};
    const int writes = 3 * static_cast<int>(sim::SimBoard::WriteLogSize);
    for (int i = 0; i < writes; ++i) {
        sim.Out(888, coils[i % 4]);
        reference.Follow();
        if (i % 16 == 0) ui::PumpEvents();
    }
    EXPECT_FALSE(window.Looking());
    window.showNormal();
    EXPECT_EQ(window.Shown().motors[0].Steps(), reference.Rotor(0, 0).Steps());
    EXPECT_EQ(reference.Rotor(0, 0).Steps(), static_cast<std::uint64_t>(writes - 1));
}

}  // namespace
