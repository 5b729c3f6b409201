// The frame clock on Qt's offscreen platform: a window's repaint is held while its last paint is
// less than a frame old, the changes made meanwhile are painted together at the frame's end from
// the state they left, and a change after a quiet frame is painted at the next pump. Frames are
// timed by a clock the test sets; the frame's end is the clock's own call (its timer makes it).

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QProgressBar>
#include <QWidget>
#include <memory>

#include "ui/frame_clock.h"
#include "ui/label.h"
#include "ui/platform.h"
#include "ui/progress_bar.h"
#include "ui/shape.h"

namespace {

// An indicator that notes each paint and the colour it painted.
class WatchedShape : public ui::Shape {
  public:
    using ui::Shape::Shape;
    int paints = 0;
    ui::VbColor painted = 0;

  protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        painted = backColor();
        ui::Shape::paintEvent(event);
    }
};

constexpr ui::VbColor Red = 0x000000FF;
constexpr ui::VbColor Green = 0x0000FF00;
constexpr ui::VbColor Blue = 0x00FF0000;
constexpr ui::VbColor White = 0x00FFFFFF;

class FrameClockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::FrameClock::Start();
        clock = ui::FrameClock::Running();
        ASSERT_NE(clock, nullptr);
        clock->EndFrame();  // nothing held from earlier tests
        clock->SetClockForTest([this] { return now; });
        window = std::make_unique<QWidget>();
        window->resize(100, 100);
        shape = new WatchedShape(window.get(), ui::Shape::Kind::Rectangle, QRect(10, 10, 30, 30));
        window->show();
        // The first paint, then a quiet frame: the next change is painted at once.
        Pump();
        clock->EndFrame();
        Pump();
        now += 10 * Frame();
    }
    void TearDown() override {
        window.reset();
        clock->SetClockForTest({});
        clock->EndFrame();
    }

    static qint64 Frame() { return ui::FrameClock::FrameNs(); }
    static void Pump() {
        for (int i = 0; i < 5; ++i) ui::PumpEvents();
    }

    ui::FrameClock* clock = nullptr;
    qint64 now = 1'000'000'000'000;
    std::unique_ptr<QWidget> window;
    WatchedShape* shape = nullptr;
};

TEST_F(FrameClockTest, AChangeAfterAQuietFrameIsPaintedAtTheNextPump) {
    const int paints = shape->paints;
    shape->setBackColor(Red);
    Pump();
    EXPECT_EQ(shape->paints, paints + 1);
    EXPECT_EQ(shape->painted, Red);
    EXPECT_FALSE(clock->holding());
}

TEST_F(FrameClockTest, ChangesWithinAFrameArePaintedOnceAtItsEndInTheirLastState) {
    shape->setBackColor(Red);
    Pump();  // painted at once: a frame begins
    const int paints = shape->paints;
    for (const ui::VbColor colour : {Green, Blue, White, Blue}) {
        now += Frame() / 8;
        shape->setBackColor(colour);
        Pump();
    }
    EXPECT_EQ(shape->paints, paints);
    EXPECT_EQ(shape->painted, Red);
    EXPECT_TRUE(clock->holding());
    EXPECT_EQ(shape->backColor(), Blue);  // the model is set at once all the same

    now += Frame();
    clock->EndFrame();
    EXPECT_EQ(shape->paints, paints + 1);
    EXPECT_EQ(shape->painted, Blue);
    EXPECT_FALSE(clock->holding());
}

// The frame timer counts whole milliseconds and fires at the first one after the frame's end;
// the next frame begins at that exact end all the same, so frames keep the screen's refresh
// period (16.67 ms at 60 Hz, not 16 or 17), and no change is held for more than a frame.
TEST_F(FrameClockTest, FramesKeepTheRefreshPeriodToTheNanosecondAndHoldAChangeAtMostAFrame) {
    shape->setBackColor(Red);
    Pump();  // painted at once: a frame begins
    const qint64 firstEnd = clock->FrameEndNs();
    constexpr int Frames = 120;
    for (int i = 0; i < Frames; ++i) {
        const qint64 end = clock->FrameEndNs();
        now = end - Frame() / 3;  // a change in the last third of the frame
        const qint64 changed = now;
        const int paints = shape->paints;
        shape->setBackColor(i % 2 ? Green : Blue);
        Pump();
        ASSERT_TRUE(clock->holding()) << i;
        ASSERT_EQ(shape->paints, paints) << i;
        now = (end + 999999) / 1000000 * 1000000;  // when the millisecond timer fires
        clock->EndFrame();
        ASSERT_EQ(shape->paints, paints + 1) << i;
        ASSERT_LE(now - changed, Frame()) << i;  // held at most one frame
        ASSERT_EQ(clock->FrameEndNs(), end + Frame()) << i;
    }
    EXPECT_EQ(clock->FrameEndNs() - firstEnd, Frames * Frame());
}

TEST_F(FrameClockTest, AFrameThatCouldNotEndOnTimeEndsAtAnotherWindowsRequest) {
    QWidget second;
    second.resize(50, 50);
    auto* other = new WatchedShape(&second, ui::Shape::Kind::Oval, QRect(10, 10, 20, 20));
    second.show();
    Pump();
    clock->EndFrame();
    now += 10 * Frame();
    shape->setBackColor(Red);
    Pump();
    now += Frame() / 2;
    shape->setBackColor(Green);
    Pump();
    ASSERT_TRUE(clock->holding());
    // A handler ran past the frame's end without pumping; the next request ends the frame, and
    // both windows' changes are painted.
    now += 2 * Frame();
    other->setBackColor(Blue);
    Pump();
    EXPECT_EQ(shape->painted, Green);
    now += Frame();
    clock->EndFrame();
    EXPECT_EQ(other->painted, Blue);
}

TEST_F(FrameClockTest, RepaintsThatQtWouldDoAtOnceAreHeldToo) {
    shape->setBackColor(Red);
    Pump();
    const int paints = shape->paints;
    now += Frame() / 4;
    shape->repaint();
    EXPECT_EQ(shape->paints, paints);
    now += Frame();
    clock->EndFrame();
    EXPECT_EQ(shape->paints, paints + 1);
}

// Held no longer than the frame: wherever in it a request comes, the frame's end is set for the
// rest of the frame (to the millisecond), and a request a whole frame after its start goes through.
// (repaint sends the request at once, so the frame's timer cannot run in between.)
TEST_F(FrameClockTest, ARequestIsHeldForTheRestOfItsFrameAndNoLonger) {
    const qint64 msNs = 1'000'000;
    const ui::VbColor colours[] = {Red, Green, Blue, White};
    int next = 0;
    for (const qint64 into : {qint64{0}, Frame() / 4, Frame() / 2, Frame() - msNs}) {
        clock->EndFrame();  // a frame begins at `now`
        const qint64 begun = now;
        now = begun + into;
        shape->setBackColor(colours[next++ % 4]);
        shape->repaint();
        ASSERT_TRUE(clock->holding()) << into;
        const qint64 rest = Frame() - into;
        // The timer counts whole milliseconds, rounded up: the hold ends within the millisecond
        // after the frame's end, never before it.
        EXPECT_GE(qint64{clock->HoldMs()} * msNs, rest) << into;
        EXPECT_LT(qint64{clock->HoldMs()} * msNs, rest + msNs) << into;
        // A frame after it began, the next request ends it: the window is painted in the state
        // both changes left.
        now = begun + Frame();
        const int paints = shape->paints;
        shape->setBackColor(colours[next++ % 4]);
        shape->repaint();
        EXPECT_EQ(shape->paints, paints + 1) << into;
        EXPECT_EQ(shape->painted, shape->backColor()) << into;
        now += 10 * Frame();  // a quiet frame before the next case
    }
}

TEST_F(FrameClockTest, TheFrameTimerEndsAHeldFrame) {
    clock->SetClockForTest({});  // real time from here
    shape->setBackColor(Red);
    Pump();
    shape->setBackColor(Green);
    Pump();
    QElapsedTimer waited;
    waited.start();
    while (shape->painted != Green && waited.elapsed() < 5000) ui::PumpEvents();
    EXPECT_EQ(shape->painted, Green);
    EXPECT_FALSE(clock->holding());
}

TEST(FrameClockRate, FollowsTheScreenWithinPlausibleRates) {
    const qint64 frame = ui::FrameClock::FrameNs();
    EXPECT_GE(frame, 2'000'000);   // 500 Hz
    EXPECT_LE(frame, 50'000'000);  // 20 Hz
}

// The thermometer's bar draws what Qt's own vertical bar draws, for every value it shows.
TEST(ProgressBar, DrawsLikeQtsBar) {
    const QRect rect(0, 0, 25, 129);
    QWidget parent;
    ui::ProgressBar ours(&parent, rect, Qt::Vertical, 0, 255);
    QProgressBar qts(&parent);
    qts.setGeometry(rect);
    qts.setOrientation(Qt::Vertical);
    qts.setRange(0, 255);
    qts.setTextVisible(false);
    QImage empty;
    for (const int value : {0, 1, 37, 128, 254, 255}) {
        ours.setValue(value);
        qts.setValue(value);
        EXPECT_EQ(ours.value(), value);
        const QImage drawn = ours.grab().toImage();
        EXPECT_EQ(drawn, qts.grab().toImage()) << value;
        if (value == 0) empty = drawn;
        if (value == 255) {
            EXPECT_NE(drawn, empty);
        }
    }
    // Out of range: ignored, as Qt's bar ignores it.
    ours.setValue(256);
    ours.setValue(-1);
    EXPECT_EQ(ours.value(), 255);
}

// An auto-size label measures a caption once, and again after its font changes.
TEST(LabelSize, AnAutoSizeLabelFitsItsCaptionAgainAfterAFontChange) {
    QWidget parent;
    ui::Label label(&parent, QStringLiteral("OFF"), QRect(0, 0, 20, 13), true);
    label.setCaption(QStringLiteral("ON Lectura =255"));
    const QSize normal = label.size();
    label.setCaption(QStringLiteral("OFF"));
    QFont bigger = label.font();
    bigger.setPixelSize(2 * QFontInfo(bigger).pixelSize());
    label.setFont(bigger);
    label.setCaption(QStringLiteral("ON Lectura =255"));
    EXPECT_GT(label.width(), normal.width());
    EXPECT_GT(label.height(), normal.height());
    // A size that cannot change asks its parent for no layout pass at every caption.
    EXPECT_EQ(label.minimumSize(), label.maximumSize());
}

}  // namespace
