// The tick counter: "Inicio" and the tick of Timer1, driven by calling the tick directly; and
// the counter with the run loops, "Inicio" stopping them and ticks landing in their pumps.

#include <QCoreApplication>
#include <limits>

#include "panel/data_lines.h"
#include "tests/support/loop_fixture.h"

using testing_support::LoopTest;
using testing_support::PanelTest;
using testing_support::PortWrite;
using testing_support::PostAfterPumps;

class TickCounterTest : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        port->writes.clear();
    }

    void Inicio() { Click(panel::cmd::TickStart); }
    // One tick as the timer delivers it, through the platform's handler invocation.
    void Tick() {
        ui::Invoke([this] { form->Timer1_Timer(); });
    }
    // Ticks while the timer is on, at most `limit` times; returns how many ticks ran.
    int TickWhileRunning(int limit) {
        int ticks = 0;
        while (form->Timer1->isActive() && ticks < limit) {
            Tick();
            ++ticks;
        }
        return ticks;
    }
    QString Count() const { return form->Label(16)->caption(); }
    QString StateText() const { return form->Label(20)->caption(); }
};

TEST_F(TickCounterTest, StartsIdle) {
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 1);
    EXPECT_TRUE(form->Text1->isEnabled());
    EXPECT_EQ(form->Text1->text(), "1");
    EXPECT_EQ(form->Text1->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(StateText(), "OFF");
    EXPECT_EQ(Count(), "000");
    EXPECT_EQ(form->Label(16)->font().pixelSize(), 18);  // 13.5 pt at 96 dpi
    EXPECT_EQ(form->Command(panel::cmd::TickStart)->text(), "Inicio");
    EXPECT_EQ(form->Frame(5)->caption(), "Temporizador");
}

// A target of 1000 or more cannot be entered: typing and pasting stop at 3 characters.
TEST_F(TickCounterTest, TargetBoxTakesAtMostThreeCharacters) {
    form->Text1->clear();
    form->Text1->insert("1000");  // what typing and pasting do
    EXPECT_EQ(form->Text1->text(), "100");
}

TEST_F(TickCounterTest, ControlsStandInTheirFrame) {
    EXPECT_EQ(form->Frame(5)->geometry(), QRect(480, 8, 209, 121));
    struct Case {
        QWidget* widget;
        QRect px;
    };
    const Case cases[] = {
        {form->Command(panel::cmd::TickStart), {16, 24, 65, 25}},
        {form->Label(15), {8, 56, 89, 25}},
        {form->Text1, {32, 80, 41, 19}},
        {form->Label(16), {128, 72, 41, 25}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.widget->geometry(), c.px) << c.widget->metaObject()->className();
        EXPECT_EQ(c.widget->parentWidget(), form->Frame(5));
    }
    EXPECT_EQ(form->Label(20)->pos(), QPoint(96, 32));
    EXPECT_TRUE(form->Label(20)->autoSize());
}

TEST_F(TickCounterTest, InicioClearsEveryRunFlagAndWritesControlIdleToTheSelectedPort) {
    form->Option(3)->setChecked(true);
    Click(panel::cmd::SelectPort);  // LPT3
    port->writes.clear();
    form->State.MotorRun = panel::True;
    form->State.ReadRun = panel::True;
    form->State.ThermoRun = panel::True;
    Inicio();
    EXPECT_EQ(form->State.MotorRun, panel::False);
    EXPECT_EQ(form->State.ReadRun, panel::False);
    EXPECT_EQ(form->State.ThermoRun, panel::False);
    // Starting writes nothing to the data register; the first tick writes 1.
    EXPECT_EQ(port->writes, (std::vector<PortWrite>{{634, 11}}));
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_FALSE(form->Text1->isEnabled());
    EXPECT_EQ(StateText(), "RUN");
}

TEST_F(TickCounterTest, DefaultTargetFinishesInTheFirstTick) {
    Inicio();
    port->writes.clear();
    Tick();
    EXPECT_EQ(port->writes, (std::vector<PortWrite>{{888, 1}, {888, 0}}));
    EXPECT_EQ(Count(), "1");
    EXPECT_EQ(StateText(), "Conteo finalizado");
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->State.TickCount, 0);
    EXPECT_TRUE(form->Text1->isEnabled());
    EXPECT_EQ(form->Text1->text(), "1");
    EXPECT_EQ(platform.beeps, 300);
    EXPECT_TRUE(platform.messageBoxes.empty());
}

TEST_F(TickCounterTest, TargetThreeCountsUpFinishesAndStartsAgainFromOne) {
    form->Text1->setText("3");
    Inicio();
    std::vector<QString> shown;
    while (form->Timer1->isActive() && shown.size() < 10) {
        Tick();
        shown.push_back(Count());
        if (shown.size() < 3) {  // still counting
            EXPECT_EQ(StateText(), "RUN");
            EXPECT_FALSE(form->Text1->isEnabled());
            EXPECT_EQ(form->State.TickCount, static_cast<int>(shown.size()));
        }
    }
    EXPECT_EQ(shown, (std::vector<QString>{"1", "2", "3"}));
    EXPECT_EQ(StateText(), "Conteo finalizado");
    EXPECT_EQ(port->ValuesAt(888), (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(platform.beeps, 300);

    Inicio();
    EXPECT_EQ(StateText(), "RUN");
    EXPECT_EQ(Count(), "3");  // "Inicio" leaves the count shown alone
    Tick();
    EXPECT_EQ(Count(), "1");
    EXPECT_EQ(form->State.TickCount, 1);
}

// Targets not written exactly like a count run into the 1000 guard. The tick after the one that
// showed "1000" stops the timer and sets the target to "1", yet still counts to 1001 and holds
// D0 high; "RUN" and the disabled target box stay.
class NeverMatchingTarget : public TickCounterTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(NeverMatchingTarget, HaltsAfterTheTickPast1000) {
    form->Text1->setText(GetParam());
    Inicio();
    EXPECT_EQ(TickWhileRunning(5000), 1001);
    EXPECT_EQ(form->State.TickCount, 1001);
    EXPECT_EQ(Count(), "1001");
    EXPECT_EQ(port->ValuesAt(888).back(), 1);
    EXPECT_EQ(port->sim.DataLines(0), 1);
    EXPECT_EQ(StateText(), "RUN");
    EXPECT_FALSE(form->Text1->isEnabled());
    EXPECT_EQ(form->Text1->text(), "1");
    EXPECT_EQ(platform.beeps, 0);
}

INSTANTIATE_TEST_SUITE_P(TickCounter, NeverMatchingTarget,
                         ::testing::Values("0", "05", " 5", "5 ", "+5", "-1", "a", "1a"));

// From the halted state the count resumes above 1000 with the target "1": it never matches and
// never meets the guard again, so only a pause stops it.
TEST_F(TickCounterTest, InicioAfterTheHaltResumesFrom1002AndRunsOn) {
    form->Text1->setText("0");
    Inicio();
    TickWhileRunning(5000);
    Inicio();
    EXPECT_EQ(StateText(), "RUN");
    EXPECT_TRUE(form->Timer1->isActive());
    Tick();
    EXPECT_EQ(Count(), "1002");
    EXPECT_EQ(TickWhileRunning(3000), 3000);
    EXPECT_EQ(form->State.TickCount, 4002);
    EXPECT_FALSE(form->Text1->isEnabled());
    EXPECT_EQ(platform.beeps, 0);
    Inicio();
    EXPECT_EQ(StateText(), "PAUSA");
    EXPECT_FALSE(form->Timer1->isActive());
}

// The target can be empty only in Idle and in Finished, where the box can be edited.
class EmptyTarget : public TickCounterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EmptyTarget, ShowsTheMessageBoxAndChangesNothingElse) {
    const bool finishedFirst = GetParam();
    if (finishedFirst) {
        Inicio();
        Tick();
        port->writes.clear();
    }
    const QString stateText = StateText();
    const QString count = Count();
    form->Text1->setText("");
    Inicio();
    EXPECT_EQ(platform.messageBoxes,
              (std::vector<QString>{"Contador en cero introduce un Valor "}));
    EXPECT_EQ(port->writes, (std::vector<PortWrite>{{890, 11}}));
    EXPECT_TRUE(form->Text1->isEnabled());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(StateText(), stateText);
    EXPECT_EQ(Count(), count);
    EXPECT_EQ(form->State.TickCount, 0);

    // Typing a target and clicking again starts counting.
    form->Text1->setText("5");
    Inicio();
    EXPECT_EQ(StateText(), "RUN");
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(platform.messageBoxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(TickCounter, EmptyTarget, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "FromFinished" : "FromIdle");
                         });

// A pause writes 0 over the whole data register, lines the loads switched on included; the
// latch and the indicators keep their values and the next load writes the latch again.
TEST_F(TickCounterTest, PauseWritesZeroOverTheLoadsAndResumeGoesOnFromTheCount) {
    Click(panel::DataLines[2].onButton);
    Click(panel::DataLines[5].onButton);
    form->Text1->setText("9");
    Inicio();
    Tick();
    Tick();
    port->writes.clear();

    Inicio();
    EXPECT_EQ(port->writes, (std::vector<PortWrite>{{890, 11}, {888, 0}}));
    EXPECT_EQ(StateText(), "PAUSA");
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_FALSE(form->Text1->isEnabled());
    EXPECT_EQ(form->State.TickCount, 2);
    EXPECT_EQ(Count(), "2");
    EXPECT_EQ(form->State.DataLatch, 36);
    EXPECT_EQ(form->Shape1[2]->backColor(), ui::LitColor);
    EXPECT_EQ(form->Shape1[5]->backColor(), ui::LitColor);

    Inicio();
    EXPECT_EQ(StateText(), "RUN");
    Tick();
    EXPECT_EQ(Count(), "3");

    Click(panel::DataLines[0].onButton);
    EXPECT_EQ(port->ValuesAt(888).back(), 37);
}

TEST_F(TickCounterTest, TicksFollowAChangeOfPortDuringTheCount) {
    form->Text1->setText("2");
    Inicio();
    Tick();
    form->Option(2)->setChecked(true);
    Click(panel::cmd::SelectPort);  // LPT2
    port->writes.clear();
    Tick();
    EXPECT_EQ(port->writes, (std::vector<PortWrite>{{956, 1}, {956, 0}}));
}

// The tick handles no event, not even during the 300 beeps: a click posted before it waits.
TEST_F(TickCounterTest, TheTickPumpsNoEvents) {
    Inicio();
    PostClick(panel::cmd::TickStart);
    Tick();
    EXPECT_EQ(StateText(), "Conteo finalizado");
    EXPECT_FALSE(form->Timer1->isActive());
    form->Text1->setText("9");  // so a real tick during the pump cannot finish the count
    QCoreApplication::processEvents();
    EXPECT_EQ(StateText(), "RUN");
}

TEST_F(TickCounterTest, CountPastTheLargest32BitIntegerIsAnOverflowError) {
    form->Text1->setText("7");
    Inicio();
    form->State.TickCount = std::numeric_limits<std::int32_t>::max() - 1;
    Tick();
    EXPECT_EQ(Count(), "2147483647");
    EXPECT_TRUE(platform.runtimeErrors.empty());
    port->writes.clear();
    Tick();
    EXPECT_EQ(platform.runtimeErrors, (std::vector<int>{6}));
    EXPECT_EQ(form->State.TickCount, std::numeric_limits<std::int32_t>::max());
    EXPECT_TRUE(port->writes.empty());
    EXPECT_EQ(Count(), "2147483647");
}

// ---- with the run loops ----

class TickCounterWithLoops : public LoopTest {
  protected:
    // The control-register writes from the nth write on.
    std::vector<PortWrite> ControlWritesFrom(std::size_t n) const {
        std::vector<PortWrite> control;
        for (std::size_t i = n; i < port->writes.size(); ++i) {
            if (port->writes[i].address == 890) control.push_back(port->writes[i]);
        }
        return control;
    }
    // A tick as the timer delivers it, inside the running loop's pump `later` pumps from now.
    void TickInPump(int later) {
        PostAfterPumps(later, [this] { ui::Invoke([this] { form->Timer1_Timer(); }); });
    }
};

struct LoopKind {
    const char* name;
    int start;
    bool motor;  // a motor pass begins with a write, a reader's with a read
    std::vector<PortWrite>
        fromInicio;  // control writes from the click of "Inicio" to the loop's end
};

void PrintTo(const LoopKind& kind, std::ostream* os) {
    *os << kind.name;
}

class InicioDuringALoop : public TickCounterWithLoops,
                          public ::testing::WithParamInterface<LoopKind> {};

// "Inicio" handled in a pump of the loop's second pass clears every flag and writes ControlIdle
// at once, before a reader's exit steps; the loop finishes that pass without a port access of its
// own but its exit steps, and the data lines are outputs for the first tick. (A real tick may
// land in the loop's last pumps; it writes only the data register, and "999" is far off.)
TEST_P(InicioDuringALoop, StopsItAndWritesControlIdleAtOnce) {
    const LoopKind& kind = GetParam();
    form->Text1->setText("999");
    std::size_t writesAtClick = 0, readsAtClick = 0;
    auto postInicio = [&] {
        writesAtClick = port->writes.size();
        readsAtClick = port->reads;
        PostClick(panel::cmd::TickStart);
    };
    if (kind.motor) {
        AtWrite(2, postInicio);
    } else {
        AtRead(2, postInicio);
    }
    Run(kind.start);  // returns when the loop has ended
    ASSERT_GT(writesAtClick, 0u);
    EXPECT_EQ(port->writes[writesAtClick], (PortWrite{890, 11}));
    EXPECT_EQ(ControlWritesFrom(writesAtClick), kind.fromInicio);
    EXPECT_EQ(port->reads, readsAtClick);
    EXPECT_TRUE(AllFlagsClear());
    EXPECT_EQ(ControlRegister(), port::ControlIdle);
    EXPECT_EQ(form->Label(20)->caption(), "RUN");
    EXPECT_TRUE(form->Timer1->isActive());

    ui::Invoke([this] { form->Timer1_Timer(); });
    EXPECT_EQ(port->sim.DataLines(0), 1);  // D0 high at the pins
}

INSTANTIATE_TEST_SUITE_P(
    TickCounter, InicioDuringALoop,
    ::testing::Values(
        LoopKind{"InputMonitor", panel::cmd::ReadStart, false, {{890, 11}, {890, 11}}},
        LoopKind{"Thermometer", panel::cmd::ThermometerOn, false, {{890, 11}, {890, 11}}},
        LoopKind{"Motor", panel::cmd::Motor1Right, true, {{890, 11}}}),
    [](const ::testing::TestParamInfo<LoopKind>& p) { return std::string(p.param.name); });

// Ticks delivered in the pumps of a running input monitor count on and finish between its reads;
// their writes reach the data register while the lines are inputs, and the monitor goes on.
TEST_F(TickCounterWithLoops, TicksInsideTheInputMonitorCountOnAndFinish) {
    form->Text1->setText("3");
    Click(panel::cmd::TickStart);
    form->Timer1->stop();  // only the ticks the test delivers
    AtRead(1, [this] {
        TickInPump(0);
        TickInPump(2);
        TickInPump(4);
    });
    ClickAtRead(3, panel::cmd::ReadStop);  // "Stop"
    Run(panel::cmd::ReadStart);
    EXPECT_EQ(WrittenSinceLoad(888), (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(form->Label(20)->caption(), "Conteo finalizado");
    EXPECT_EQ(platform.beeps, 300);
    EXPECT_EQ(port->reads, 3u);  // the monitor read on after the finish
    EXPECT_EQ(WrittenSinceLoad(890), (std::vector<int>{11, 43, 11}));
}
