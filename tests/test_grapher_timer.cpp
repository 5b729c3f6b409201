// The grapher's sampling timer: on and off, one tick however late it is delivered, and no tick
// after it is switched off.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "ui/interval_timer.h"
#include "ui/platform.h"

namespace {

struct CountingTimer {
    CountingTimer() {
        QObject::connect(&timer, &ui::IntervalTimer::timeout, [this] { ++ticks; });
    }
    ui::IntervalTimer timer{nullptr, 1};
    int ticks = 0;
};

TEST(IntervalTimer, StartsOffAndSwitchesOnAndOff) {
    CountingTimer t;
    EXPECT_EQ(t.timer.interval(), 1);
    EXPECT_FALSE(t.timer.isActive());
    t.timer.start();
    t.timer.start();  // on already: goes on as it is
    EXPECT_TRUE(t.timer.isActive());
    t.timer.stop();
    EXPECT_FALSE(t.timer.isActive());
}

TEST(IntervalTimer, TicksArriveThroughTheEventLoop) {
    CountingTimer t;
    QEventLoop loop;
    QObject::connect(&t.timer, &ui::IntervalTimer::timeout, &loop, [&] {
        if (t.ticks == 3) loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // a guard, never reached when it works
    t.timer.start();
    loop.exec();
    EXPECT_EQ(t.ticks, 3);
}

TEST(IntervalTimer, ALateDeliveryIsOneTickNotAQueue) {
    CountingTimer t;
    t.timer.start();
    QThread::msleep(10);  // ten intervals pass without a pump
    ui::PumpEvents();
    EXPECT_EQ(t.ticks, 1);
}

TEST(IntervalTimer, NoTickAfterStopEvenIfItsTimeHadCome) {
    CountingTimer t;
    t.timer.start();
    QThread::msleep(3);
    t.timer.stop();
    ui::PumpEvents();
    EXPECT_EQ(t.ticks, 0);
}

}  // namespace
