// The frame clock with the run loops: a motor step's lit indicator reaches the screen before the
// step's wait, however the screen's frames fall, since nothing can paint during the wait. Time
// stands still for the frame clock here, so no frame ends by itself.

#include <QEvent>
#include <vector>

#include "tests/support/loop_fixture.h"
#include "ui/frame_clock.h"

using testing_support::LoopTest;

namespace {

// Notes each paint of an indicator that shows it lit.
class LitPaints : public QObject {
  public:
    LitPaints(const std::array<ui::Shape*, 8>& shapes) : shapes_(shapes) {
        for (ui::Shape* s : shapes_) s->installEventFilter(this);
    }
    std::vector<int> lit;  // the indicator's index, paint after paint

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        for (std::size_t i = 0; i < shapes_.size(); ++i) {
            if (watched == shapes_[i] && shapes_[i]->backColor() == ui::LitColor)
                lit.push_back(static_cast<int>(i));
        }
        return false;
    }

  private:
    std::array<ui::Shape*, 8> shapes_;
};

class FramePace : public LoopTest {
  protected:
    void SetUp() override {
        LoopTest::SetUp();
        form->show();
        for (int i = 0; i < 10; ++i) ui::PumpEvents();
        clock = ui::FrameClock::Running();
        ASSERT_NE(clock, nullptr);
        clock->EndFrame();
        clock->SetClockForTest([] { return qint64(1) << 50; });
    }
    void TearDown() override {
        clock->SetClockForTest({});
        clock->EndFrame();
        LoopTest::TearDown();
    }
    ui::FrameClock* clock = nullptr;
};

TEST_F(FramePace, EveryMotorStepShowsItsLitIndicatorDuringItsWait) {
    const LitPaints paints(form->Shape1);
    form->State.StepDelay = 1;  // a wait, however short, comes after every lit indicator
    ClickAtWrite(8, 18);        // "Stop" after eight steps
    Run(17);                    // motor 1 "Derecha" from phase 0
    EXPECT_EQ(paints.lit, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3}));
}

}  // namespace
