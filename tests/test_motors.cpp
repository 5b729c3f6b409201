// Stepper motor drive: coil sequences, phases kept between runs, the indicator around the wait,
// two pumps a pass, two motors sharing the data register, and the step time from VScroll1.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QComboBox>
#include <QDial>
#include <QDoubleSpinBox>
#include <QLabel>

#include "board_window/board_window.h"
#include "board_window/timeline_panel.h"
#include "board_window/timeline_view.h"
#include "record/pin_recorder.h"
#include "sim_board/board_lines.h"
#include "tests/support/loop_fixture.h"
#include "ui/accessibility.h"

using testing_support::LoopTest;
using testing_support::PostAfterPumps;

class Motors : public LoopTest {
  protected:
    // Runs a motor button until its nth coil write, then "Stop"; returns the coils it wrote.
    std::vector<int> RunSteps(int command, std::size_t steps) {
        const std::size_t before = WrittenSinceLoad(888).size();
        ClickAtWrite(steps, panel::cmd::MotorStop);
        Run(command);
        const std::vector<int> all = WrittenSinceLoad(888);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    ui::VbColor Background() const { return ui::FromQColor(form->palette().color(QPalette::Base)); }
};

TEST_F(Motors, EachButtonFromStartUpWritesItsCoilSequence) {
    struct Case {
        int command;
        std::vector<int> coils;
        const char* activity;
        int motor1, motor2;
    };
    const Case cases[] = {
        {panel::cmd::Motor1Right, {1, 2, 4, 8, 1}, "M. Step Der &378", 1, 4},
        {panel::cmd::Motor1Left, {1, 8, 4, 2, 1}, "M. Step IZQ &378", 3, 4},
        {panel::cmd::Motor2Right, {16, 32, 64, 128, 16}, "M. Step Der &378", 0, 5},
        {panel::cmd::Motor2Left, {16, 128, 64, 32, 16}, "M. Step Izq &378", 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        form->State.Motor1Phase = 0;
        form->State.Motor2Phase = 4;
        EXPECT_EQ(RunSteps(c.command, 5), c.coils);
        EXPECT_EQ(form->ActivityPanel(), c.activity);
        EXPECT_EQ(form->State.Motor1Phase, c.motor1);  // the coil after the last one written
        EXPECT_EQ(form->State.Motor2Phase, c.motor2);
        EXPECT_EQ(DataRegister(), c.coils.back());  // no exit step: the last coil stays on
        for (auto* s : form->Shape1) EXPECT_NE(s->backColor(), ui::LitColor);
    }
    EXPECT_TRUE(WrittenSinceLoad(890).empty());  // the control register is not touched
    EXPECT_EQ(port->reads, 0u);
    EXPECT_EQ(form->State.DataLatch, 0);
}

// A run goes on from the phase its last run left: a reversed run energises the coil after the
// last one written in the old direction, and the wrap comes with the advance.
TEST_F(Motors, PhasesCarryOverBetweenRuns) {
    EXPECT_EQ(RunSteps(panel::cmd::Motor1Right, 3), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(form->State.Motor1Phase, 3);
    EXPECT_EQ(RunSteps(panel::cmd::Motor1Left, 5), (std::vector<int>{8, 4, 2, 1, 8}));
    EXPECT_EQ(RunSteps(panel::cmd::Motor1Right, 2), (std::vector<int>{4, 8}));
    EXPECT_EQ(form->State.Motor1Phase, 0);
    EXPECT_EQ(RunSteps(panel::cmd::Motor2Left, 2), (std::vector<int>{16, 128}));
    EXPECT_EQ(RunSteps(panel::cmd::Motor2Right, 2), (std::vector<int>{64, 128}));
    EXPECT_EQ(form->State.Motor2Phase, 4);
}

// The indicator of the coil is lit from the write through the first pump and the wait, and
// unlit by the second pump; the next pass's write comes before the third pump.
TEST_F(Motors, TheCoilsIndicatorIsLitAroundTheWaitAndEachPassPumpsTwice) {
    form->State.Motor1Phase = 2;
    std::vector<ui::VbColor> seen;
    std::size_t coilsAtThirdPump = 0;
    AtWrite(1, [&] {
        seen.push_back(form->Shape1[2]->backColor());
        PostAfterPumps(0, [&] { seen.push_back(form->Shape1[2]->backColor()); });
        PostAfterPumps(1, [&] { seen.push_back(form->Shape1[2]->backColor()); });
        PostAfterPumps(2, [&] {
            coilsAtThirdPump = WrittenSinceLoad(888).size();
            seen.push_back(form->Shape1[3]->backColor());
            form->Command(panel::cmd::MotorStop)->click();
        });
    });
    Run(panel::cmd::Motor1Right);
    EXPECT_EQ(seen,
              (std::vector<ui::VbColor>{Background(), ui::LitColor, ui::UnlitColor, ui::LitColor}));
    EXPECT_EQ(coilsAtThirdPump, 2u);
    EXPECT_EQ(WrittenSinceLoad(888), (std::vector<int>{4, 8}));
    EXPECT_EQ(form->State.Motor1Phase, 0);
    EXPECT_EQ(form->Shape1[3]->backColor(), ui::UnlitColor);
}

// No event is handled during the wait: a click that comes then waits for the pump after the
// indicator is unlit, and the step still ends with the phase advanced and no further write.
TEST_F(Motors, AStopDuringTheWaitIsHandledAfterTheIndicatorIsUnlit) {
    form->VScroll1->setValue(200);  // the shortest step there is
    ui::VbColor whenStopped = ui::LitColor;
    QObject::connect(form->Command(panel::cmd::MotorStop), &QPushButton::clicked,
                     [&] { whenStopped = form->Shape1[0]->backColor(); });
    // Posted from the first pump, it is still queued while the wait runs.
    AtWrite(1, [&] { PostAfterPumps(0, [&] { PostClick(panel::cmd::MotorStop); }); });
    Run(panel::cmd::Motor1Right);
    EXPECT_EQ(whenStopped, ui::UnlitColor);
    EXPECT_EQ(WrittenSinceLoad(888), (std::vector<int>{1}));
    EXPECT_EQ(form->State.Motor1Phase, 1);
    EXPECT_EQ(form->Shape1[0]->backColor(), ui::UnlitColor);
}

// A screen reader's requests are answered during the wait, and the press of "Stop", the step
// time set on the scroll bar, the toggle of an option button or the values set on the board
// window's knob, frequency, waveform and timeline scale that come then are handled as the mouse's
// actions made then are: after the wait, in the pump after the indicator is unlit, not inside the
// wait. The requests come in the first wait; the columns say which do.
TEST_F(Motors, AScreenReadersRequestsDuringTheWaitAreHandledAfterIt) {
    board::BoardWindow boardWindow{port->sim};
    auto recorded = std::make_unique<sim::SimBoard>();
    sim::SimBoard& recordedBoard = *recorded;
    port::PinRecorder recorder(std::move(recorded), std::chrono::steady_clock::now(),
                               std::make_unique<sim::SimBoardLines>(recordedBoard));
    board::TimelinePanel timeline{nullptr, recorder};
    const std::uint64_t scale = board::TimelinePanel::PerDivisionChoices()[0];
    const std::uint64_t otherScale = board::TimelinePanel::PerDivisionChoices()[1];
    struct Case {
        const char* what;
        bool press, setValue, toggle, board;
    };
    const Case cases[] = {{"press", true, false, false, false},
                          {"value", false, true, false, false},
                          {"toggle", false, false, true, false},
                          {"board", false, false, false, true},
                          {"all", true, true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form->VScroll1->setValue(200);
        form->State.StepDelay = 1;  // a wait of 100 ns: the reader is still served at its start
        form->State.Motor1Phase = 0;
        form->Option(1)->setChecked(true);
        boardWindow.Knob->setValue(128);
        boardWindow.Frequency->setValue(1.0);
        boardWindow.Form->setCurrentIndex(0);
        timeline.PerDivision->setCurrentIndex(0);
        const auto boardChanged = [&] {
            return boardWindow.KnobValue->text() != QStringLiteral("128") ||
                   boardWindow.Generator().Hertz() != 1.0 ||
                   boardWindow.Generator().Form() != sim::Waveform::Sine ||
                   timeline.View->PerDivision() != scale;
        };
        ASSERT_FALSE(boardChanged());
        const std::size_t before = WrittenSinceLoad(888).size();
        int served = 0;
        bool ranInTheWait = false;
        ui::VbColor whenStopped = ui::LitColor;
        const QMetaObject::Connection watch =
            QObject::connect(form->Command(panel::cmd::MotorStop), &QPushButton::clicked,
                             [&] { whenStopped = form->Shape1[0]->backColor(); });
        ui::SetScreenReaderServer([&] {
            if (served++ > 0) return;
            if (c.press) {
                QAccessibleInterface* stop =
                    QAccessible::queryAccessibleInterface(form->Command(panel::cmd::MotorStop));
                ASSERT_NE(stop->actionInterface(), nullptr);
                stop->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            }
            if (c.setValue) {
                QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form->VScroll1);
                ASSERT_NE(bar->valueInterface(), nullptr);
                bar->valueInterface()->setCurrentValue(1000);
            }
            if (c.toggle) {
                QAccessibleInterface* lpt3 = QAccessible::queryAccessibleInterface(form->Option(3));
                ASSERT_NE(lpt3->actionInterface(), nullptr);
                lpt3->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            }
            if (c.board) {
                for (QWidget* control :
                     std::initializer_list<QWidget*>{boardWindow.Knob, boardWindow.Frequency}) {
                    QAccessibleInterface* value = QAccessible::queryAccessibleInterface(control);
                    ASSERT_NE(value->valueInterface(), nullptr);
                    value->valueInterface()->setCurrentValue(control == boardWindow.Knob ? 40
                                                                                         : 7.5);
                }
                // A combo box has no value to set: a reader's choice from its list sets its
                // current item, as this does.
                boardWindow.Form->setCurrentIndex(static_cast<int>(sim::Waveform::Square));
                timeline.PerDivision->setCurrentIndex(1);
            }
            ranInTheWait = form->State.MotorRun == 0 || form->State.StepDelay != 1 ||
                           form->Option(3)->isChecked() || boardChanged();
        });
        // Without a reader's press, a click stops the motor at its second step.
        if (!c.press) ClickAtWrite(2, panel::cmd::MotorStop);
        Run(panel::cmd::Motor1Right);
        ui::SetScreenReaderServer({});
        QObject::disconnect(watch);
        EXPECT_GE(served, 1);
        EXPECT_FALSE(ranInTheWait);
        const std::vector<int> all = WrittenSinceLoad(888);
        EXPECT_EQ(all.size() - before, c.press ? 1u : 2u);
        if (c.press) {
            EXPECT_EQ(whenStopped, ui::UnlitColor);
        }
        EXPECT_EQ(form->State.StepDelay, c.setValue ? 1500000 : 1);
        EXPECT_EQ(form->Option(3)->isChecked(), c.toggle);
        EXPECT_EQ(boardWindow.KnobValue->text(), c.board ? QStringLiteral("40") : "128");
        EXPECT_EQ(boardWindow.Generator().Hertz(), c.board ? 7.5 : 1.0);
        EXPECT_EQ(boardWindow.Generator().Form(),
                  c.board ? sim::Waveform::Square : sim::Waveform::Sine);
        EXPECT_EQ(timeline.View->PerDivision(), c.board ? otherScale : scale);
        EXPECT_TRUE(AllFlagsClear());
    }
}

// Starting motor 2 while motor 1 turns: motor 1 is held, its coil goes off with motor 2's first
// write, and after "Stop" the data register holds motor 2's last coil.
TEST_F(Motors, StartingTheOtherMotorHoldsTheFirst) {
    ClickAtWrite(2, panel::cmd::Motor2Right);  // motor 1's second coil
    ClickAtWrite(4, panel::cmd::MotorStop);    // motor 2's second coil
    Run(panel::cmd::Motor1Right);
    EXPECT_EQ(WrittenSinceLoad(888), (std::vector<int>{1, 2, 16, 32}));
    EXPECT_EQ(DataRegister(), 32);
    EXPECT_EQ(form->State.Motor1Phase, 2);  // held after lighting: it still ends its step
    EXPECT_EQ(form->State.Motor2Phase, 6);
    for (auto* s : form->Shape1) EXPECT_NE(s->backColor(), ui::LitColor);
    EXPECT_TRUE(AllFlagsClear());
}

// PortBase is read at each write: after a port selection during a run the next coil goes to the
// new port, and the old one keeps the last coil it received.
TEST_F(Motors, EachStepWritesThePortSelectedAtThatMoment) {
    AtWrite(1, [&] {
        form->Option(3)->setChecked(true);
        Click(panel::cmd::SelectPort);  // "Seleccion de Puerto"
    });
    ClickAtWrite(2, panel::cmd::MotorStop);
    Run(panel::cmd::Motor1Right);
    EXPECT_EQ(port->ValuesAt(888).back(), 1);
    EXPECT_EQ(port->ValuesAt(632), (std::vector<int>{2}));
}

TEST_F(Motors, TheScrollBarSetsTheStepDelay) {
    struct Case {
        int value;
        int stepDelay;
    };
    const Case cases[] = {{200, 300000}, {1000, 1500000}, {999, 1498500}, {500, 750000}};
    for (const Case& c : cases) {
        form->VScroll1->setValue(c.value == 999 ? 998 : 999);
        form->VScroll1->setValue(c.value);  // Change
        EXPECT_EQ(form->State.StepDelay, c.stepDelay) << c.value;
    }
    // Scroll, while the thumb is dragged.
    form->VScroll1->setSliderDown(true);
    form->VScroll1->setSliderPosition(300);
    EXPECT_EQ(form->State.StepDelay, 450000);
    form->VScroll1->setSliderPosition(301);
    EXPECT_EQ(form->State.StepDelay, 451500);
    form->VScroll1->setSliderDown(false);
    EXPECT_EQ(form->State.StepDelay, 451500);
}
