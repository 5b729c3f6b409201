// The timeline at rest: with nothing changing it stops ticking once every change has scrolled
// off it, the next change recorded (the panel's, another thread's) starts it again, it ticks no
// more often than it moves by a column, and hidden it does not tick at all.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "board_window/timeline_view.h"
#include "port/registers.h"
#include "record/pin_recorder.h"
#include "sim_board/board_lines.h"
#include "sim_board/sim_board.h"
#include "tests/support/pump_until.h"
#include "ui/frame_clock.h"
#include "ui/platform.h"

namespace {

using testing_support::PumpUntil;

class TimelineIdle : public ::testing::Test {
  protected:
    TimelineIdle() {
        auto board = std::make_unique<sim::SimBoard>();
        sim = board.get();
        recorder =
            std::make_unique<port::PinRecorder>(std::move(board), std::chrono::steady_clock::now(),
                                                std::make_unique<sim::SimBoardLines>(*sim));
        view = std::make_unique<board::TimelineView>(nullptr, *recorder);
        view->SetPerDivision(1000);  // 1 ms a division: a change leaves the strip in 10 ms
        view->show();
    }
    void SetUp() override {
        // The window system tells when the window is on the screen, after the show.
        ASSERT_TRUE(PumpUntil([&] { return view->windowHandle()->isExposed(); }));
    }
    sim::SimBoard* sim = nullptr;
    std::unique_ptr<port::PinRecorder> recorder;
    std::unique_ptr<board::TimelineView> view;  // goes before the recorder
};

TEST_F(TimelineIdle, StopsTickingOnceEveryChangeHasLeftItAndTheNextChangeStartsIt) {
    ASSERT_TRUE(PumpUntil([&] { return view->Still() && !view->Ticking(); }));
    for (int i = 0; i < 20; ++i) ui::PumpEvents();
    EXPECT_FALSE(view->Ticking());
    recorder->Out(888, 0x55);
    ASSERT_TRUE(PumpUntil([&] { return view->Ticking(); }));
    EXPECT_FALSE(view->Still());
    ASSERT_TRUE(PumpUntil([&] { return view->Still() && !view->Ticking(); }));
    // A write on another thread (an outside program's, through the board server) wakes it too.
    std::thread other([&] {
        sim->Out(888, 0xAA);
        const auto lock = sim->Lock();  // as the board server records it
        recorder->OutsideWrite(888, 0xAA);
    });
    other.join();
    ASSERT_TRUE(PumpUntil([&] { return view->Ticking(); }));
    ASSERT_TRUE(PumpUntil([&] { return !view->Ticking(); }));
}

TEST_F(TimelineIdle, APointerOrACursorOnTheStripKeepsItTicking) {
    ASSERT_TRUE(PumpUntil([&] { return view->Still() && !view->Ticking(); }));
    const QPointF at(view->PlotLeft() + board::TimelineView::PlotColumns / 2, 20);
    QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &move);
    EXPECT_FALSE(view->Still());
    ASSERT_TRUE(PumpUntil([&] { return view->Ticking(); }));
}

// A tick comes when the strip has moved on by a column, never sooner, and no sooner than a
// frame after the last: 550 columns over ten divisions are 1.8 us each at 1 ms a division,
// 182 us at 10 ms and 18.2 ms at 1 s.
TEST_F(TimelineIdle, TicksOnlyAsOftenAsTheStripMovesByAColumn) {
    for (const std::uint64_t perDivision : {1000, 10000, 100000, 1000000}) {
        SCOPED_TRACE(perDivision);
        view->SetPerDivision(perDivision);
        const board::ColumnScale scale(view->SpanUs(), board::TimelineView::PlotColumns);
        const std::uint64_t columnUs = view->SpanUs() / board::TimelineView::PlotColumns;
        recorder->Out(888, static_cast<std::uint8_t>(perDivision / 1000));  // not still
        for (int i = 0; i < 3; ++i) {
            view->Frame();
            ASSERT_TRUE(view->Ticking());
            const std::uint64_t interval = std::uint64_t(view->TickIntervalMs()) * 1000;
            EXPECT_GE(view->TickIntervalMs(), board::TimelineView::FrameMs);
            EXPECT_GE(view->EndUs() + interval, scale.Start(scale.ColumnOf(view->EndUs()) + 1));
            EXPECT_LE(interval, std::max<std::uint64_t>(board::TimelineView::FrameMs * 1000,
                                                        columnUs + 1000));
        }
    }
}

TEST_F(TimelineIdle, HiddenItDoesNotTickAndShownItLooksAgain) {
    // A strip of 10 s, which the changes do not leave while the window is shown again, however
    // slowly (a sanitizer's build, a busy machine): at 10 ms they could, and nothing would tick.
    view->SetPerDivision(1000000);
    recorder->Out(888, 1);
    view->hide();
    EXPECT_FALSE(view->Ticking());
    recorder->Out(888, 2);
    for (int i = 0; i < 20; ++i) ui::PumpEvents();
    EXPECT_FALSE(view->Ticking());
    view->show();
    ASSERT_TRUE(PumpUntil([&] { return view->Ticking(); }));
}

}  // namespace

namespace {

// What the window shows, from its backing store, against a paint of the whole strip afresh.
QImage Shown(QWidget& w) {
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}
QImage Fresh(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The strip scrolled by drawing only its newest columns looks as the whole strip drawn anew,
// frame after frame, with changes coming in, in the columns that move and at a grid line.
TEST(TimelineScroll, DrawingOnlyTheNewColumnsShowsWhatAWholeRepaintShows) {
    auto owned = std::make_unique<sim::SimBoard>();
    sim::SimBoard* sim = owned.get();
    std::uint64_t now = 0;
    port::PinRecorder recorder(std::move(owned), std::chrono::steady_clock::now(),
                               std::make_unique<sim::SimBoardLines>(*sim), [&now] { return now; });
    recorder.Out(890, port::ControlIdle);
    board::TimelineView view(nullptr, recorder);
    view.SetPerDivision(1000);  // a column is 10000 / 550 us
    view.show();
    ASSERT_TRUE(PumpUntil([&] { return view.windowHandle()->isExposed(); }));
    for (int frame = 0; frame < 60; ++frame) {
        SCOPED_TRACE(frame);
        now += 37 + 13 * (frame % 5);  // 2 to 5 columns a frame
        if (frame % 3 == 0) recorder.Out(888, static_cast<std::uint8_t>(frame * 29));
        view.Frame();
        for (int i = 0; i < 3; ++i) ui::PumpEvents();
        if (ui::FrameClock* clock = ui::FrameClock::Running()) clock->EndFrame();
        for (int i = 0; i < 3; ++i) ui::PumpEvents();
        ASSERT_EQ(Shown(view), Fresh(view));
    }
}

}  // namespace
