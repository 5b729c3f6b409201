// Run loops and their stop flags: the "Stop" buttons, the flags each start button writes, nested
// loops unwinding inner-first, the nesting cap, "Salir" and the close box at depth, and timer
// ticks inside the loops' pumps. Clicks inside a running loop are posted, or fired after the Nth
// port access.

#include <QTimer>

#include "panel/loop_level.h"
#include "tests/support/loop_fixture.h"

using testing_support::LoopTest;
using testing_support::PortWrite;
using testing_support::PostAfterPumps;

namespace {

constexpr int StopButtons[] = {panel::cmd::MotorStop, panel::cmd::ReadStop,
                               panel::cmd::ThermometerStop};
constexpr int StartButtons[] = {panel::cmd::Motor1Right, panel::cmd::Motor1Left,
                                panel::cmd::Motor2Right, panel::cmd::Motor2Left,
                                panel::cmd::ReadStart,   panel::cmd::ThermometerOn};

// A motor loop writes the data register once a pass; the two readers read it once a pass.
bool IsMotor(int command) {
    return command != panel::cmd::ReadStart && command != panel::cmd::ThermometerOn;
}

struct Flags {
    int motor, read, thermo;
    bool operator==(const Flags&) const = default;
};

}  // namespace

class RunLoops : public LoopTest {
  protected:
    Flags FlagsNow() const {
        return {form->State.MotorRun, form->State.ReadRun, form->State.ThermoRun};
    }
    void SetAllFlags() { form->State.MotorRun = form->State.ReadRun = form->State.ThermoRun = -1; }

    // Fires fn at the start of the nth pass from now of loops of that kind: right after its
    // coil write for a motor, right after its read for the readers.
    void AtPass(int command, std::size_t n, std::function<void()> fn) {
        if (IsMotor(command)) {
            AtWrite(n, std::move(fn));
        } else {
            AtRead(n, std::move(fn));
        }
    }
    void ClickAtPass(int command, std::size_t n, int click) {
        AtPass(command, n, [this, click] { PostClick(click); });
    }

    using LoopTest::WritesSince;
    std::vector<PortWrite> WritesSince(std::size_t from) const {
        return {port->writes.begin() + static_cast<std::ptrdiff_t>(from), port->writes.end()};
    }
};

TEST_F(RunLoops, StopWhileNoLoopRunsChangesTheFlagsOnly) {
    for (int stop : StopButtons) {
        SetAllFlags();
        Click(stop);
        EXPECT_TRUE(AllFlagsClear()) << stop;
    }
    EXPECT_EQ(port->writes.size(), loadWrites);
    EXPECT_EQ(port->reads, 0u);
    EXPECT_EQ(form->ActivityPanel(), "");
    EXPECT_EQ(platform.beeps, 0);
}

TEST_F(RunLoops, EveryStopButtonEndsEveryKindOfLoopAfterOnePass) {
    for (int start : {panel::cmd::Motor1Right, panel::cmd::ReadStart, panel::cmd::ThermometerOn}) {
        for (int stop : StopButtons) {
            SCOPED_TRACE(testing::Message() << "start " << start << ", stop " << stop);
            const std::size_t writes = port->writes.size();
            const std::size_t reads = port->reads;
            ClickAtPass(start, 1, stop);
            Run(start);
            EXPECT_TRUE(AllFlagsClear());
            EXPECT_EQ(panel::LoopLevel::Depth(), 0);
            if (IsMotor(start)) {
                EXPECT_EQ(port->writes.size() - writes, 1u);  // one coil and no exit steps
                EXPECT_EQ(port->reads, reads);
            } else {
                EXPECT_EQ(port->reads - reads, 1u);
                EXPECT_EQ(WritesSince(writes), (std::vector<PortWrite>{{890, 43}, {890, 11}}));
            }
        }
    }
}

// What each start handler has written to the three flags by its first pass, starting from all
// three set: a motor button clears the other two, "Lectura " clears MotorRun only, and the
// thermometer's "ON" sets its own flag and clears nothing.
TEST_F(RunLoops, EachStartButtonWritesItsFlags) {
    struct Case {
        int command;
        Flags atFirstPass;
    };
    const Case cases[] = {
        {17, {-1, 0, 0}}, {19, {-1, 0, 0}},  {20, {-1, 0, 0}},
        {21, {-1, 0, 0}}, {22, {0, -1, -1}}, {26, {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SetAllFlags();
        Flags seen{};
        AtPass(c.command, 1, [&] {
            seen = FlagsNow();
            PostClick(panel::cmd::MotorStop);
        });
        Run(c.command);
        EXPECT_EQ(seen, c.atFirstPass);
    }
}

// A second click on a loop's own start button nests a second instance; one "Stop" ends both,
// the inner one first, and the outer one's exit steps repeat the same final state.
TEST_F(RunLoops, OneStopEndsANestedPairOfTheSameKindInnerFirst) {
    struct Case {
        int command;
        std::vector<PortWrite> writes;
        std::vector<int> depthAtWrites;
    };
    const Case cases[] = {
        // The inner motor writes the coil that the outer one lit: the outer has not advanced.
        {panel::cmd::Motor1Right, {{888, 1}, {888, 1}}, {1, 2}},
        {panel::cmd::ReadStart, {{890, 43}, {890, 43}, {890, 11}, {890, 11}}, {1, 2, 2, 1}},
        {panel::cmd::ThermometerOn, {{890, 43}, {890, 43}, {890, 11}, {890, 11}}, {1, 2, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::size_t before = port->writes.size();
        std::vector<int> depths;
        onEveryWrite = [&] { depths.push_back(panel::LoopLevel::Depth()); };
        ClickAtPass(c.command, 1, c.command);  // the outer's first pass starts the inner
        ClickAtPass(c.command, 2, panel::cmd::MotorStop);  // the inner's first pass
        Run(c.command);
        onEveryWrite = nullptr;
        EXPECT_EQ(WritesSince(before), c.writes);
        EXPECT_EQ(depths, c.depthAtWrites);
        EXPECT_TRUE(AllFlagsClear());
        EXPECT_EQ(ControlRegister(), port::ControlIdle);
    }
    for (auto* s : form->Shape1) EXPECT_NE(s->backColor(), ui::LitColor);
    for (int i = 5; i <= 12; ++i) EXPECT_EQ(form->Shape3[i]->backColor(), ui::UnlitColor);
}

TEST_F(RunLoops, NestedMotorRunsOfOneMotorEachAdvanceItsPhaseOnce) {
    ClickAtWrite(1, panel::cmd::Motor1Right);
    ClickAtWrite(2, panel::cmd::MotorStop);
    Run(panel::cmd::Motor1Right);
    EXPECT_EQ(WrittenSinceLoad(888), (std::vector<int>{1, 1}));
    EXPECT_EQ(form->State.Motor1Phase, 2);
    for (auto* s : form->Shape1) EXPECT_NE(s->backColor(), ui::LitColor);
}

// Motor 1 turning right, then "Lectura ", then "Stop", with the motor suspended in either of its
// two pumps: it stands still while the monitor runs and writes nothing more after it.
TEST_F(RunLoops, LecturaDuringAMotorRunHoldsItAndStopEndsBoth) {
    struct Case {
        int pumpsAfterTheCoil;
        ui::VbColor coilIndicatorWhenHeld;
    };
    const Case cases[] = {{0, ui::LitColor}, {1, ui::UnlitColor}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pumpsAfterTheCoil);
        form->State.Motor1Phase = 0;
        const std::size_t before = port->writes.size();
        ui::VbColor held = 0;
        int motorRunWhenMonitorReads = 1;
        AtWrite(1, [&] {
            PostAfterPumps(c.pumpsAfterTheCoil, [&] {
                held = form->Shape1[0]->backColor();
                form->Command(panel::cmd::ReadStart)
                    ->click();  // runs the monitor nested in this pump
            });
        });
        AtRead(1, [&] {
            motorRunWhenMonitorReads = form->State.MotorRun;
            PostClick(panel::cmd::ReadStop);
        });
        Run(panel::cmd::Motor1Right);
        EXPECT_EQ(held, c.coilIndicatorWhenHeld);
        EXPECT_EQ(motorRunWhenMonitorReads, 0);
        EXPECT_EQ(WritesSince(before), (std::vector<PortWrite>{{888, 1}, {890, 43}, {890, 11}}));
        EXPECT_EQ(DataRegister(), 1);
        EXPECT_EQ(ControlRegister(), port::ControlIdle);
        EXPECT_EQ(form->State.Motor1Phase, 1);
        EXPECT_EQ(form->Shape1[0]->backColor(), ui::UnlitColor);
        EXPECT_EQ(form->Label(6)->caption(), "OFF");
        EXPECT_TRUE(AllFlagsClear());
    }
}

// The input monitor running, then a motor button: the coils reach the data register while the
// lines are inputs; on "Stop" the monitor finishes its pass and switches them back to output.
TEST_F(RunLoops, AMotorRunDuringTheMonitorEndsItWithTheLastCoilOnTheLines) {
    port->sim.SetDip(0xA5);
    std::uint8_t linesDuringTheRun = 0;
    ClickAtRead(1, panel::cmd::Motor1Right);
    AtWrite(2, [&] {  // the motor's first coil, after the monitor's ControlReadMode
        linesDuringTheRun = port->sim.DataLines(0);
        PostClick(panel::cmd::MotorStop);
    });
    Run(panel::cmd::ReadStart);
    EXPECT_EQ(linesDuringTheRun, 0xA5);
    EXPECT_EQ(WritesSince(loadWrites), (std::vector<PortWrite>{{890, 43}, {888, 1}, {890, 11}}));
    EXPECT_EQ(port->sim.DataLines(0), 1);
    EXPECT_EQ(port->reads, 1u);
    EXPECT_TRUE(AllFlagsClear());
}

// The thermometer running, then "Lectura ": ThermoRun stays set. Command8 (D3 "OFF") clears
// the other two flags only: the monitor ends and switches the lines to output, and the
// thermometer resumes and reads them as outputs until a click clears ThermoRun.
TEST_F(RunLoops, Command8EndsTheMonitorButTheThermometerBelowItGoesOn) {
    Click(panel::cmd::DataLineOn(3));  // D3 "ON", so that its "OFF" can be clicked
    port->sim.SetDip(0x81);
    Flags whenTheMonitorReads{};
    std::uint8_t readByTheThermometerAfter = 0xFF;
    ClickAtRead(1, panel::cmd::ReadStart);  // the thermometer's first read
    AtRead(2, [&] {                         // the monitor's first read
        whenTheMonitorReads = FlagsNow();
        PostClick(panel::cmd::DataLineOff(3));
    });
    AtRead(3, [&] {  // the thermometer goes on; its bar is set before its pump
        PostAfterPumps(0, [&] {
            readByTheThermometerAfter = static_cast<std::uint8_t>(form->ProgressBar1->value());
        });
    });
    ClickAtRead(4, panel::cmd::MotorStop);
    Run(panel::cmd::ThermometerOn);
    EXPECT_EQ(whenTheMonitorReads, (Flags{0, -1, -1}));
    EXPECT_EQ(readByTheThermometerAfter,
              0);  // D3 off: the data register holds 0, the lines are outputs
    EXPECT_EQ(port->reads, 4u);
    EXPECT_EQ(WritesSince(loadWrites + 1),
              (std::vector<PortWrite>{{890, 43}, {890, 43}, {888, 0}, {890, 11}, {890, 11}}));
    EXPECT_EQ(form->Label(6)->caption(), "OFF");
    EXPECT_EQ(form->Label(17)->caption(), "OFF");
    EXPECT_TRUE(AllFlagsClear());
}

// A data-line load during a motor run ends it with DataLatch in the data register: the load's
// write comes after the last coil, and the rest of the motor's pass writes nothing.
TEST_F(RunLoops, ADataLoadDuringAMotorRunLeavesTheLatchInTheDataRegister) {
    ClickAtWrite(2, panel::cmd::DataLineOn(5));  // D5 "ON", handled after motor 1's second coil
    Run(panel::cmd::Motor1Right);
    EXPECT_EQ(WrittenSinceLoad(888), (std::vector<int>{1, 2, 32}));
    EXPECT_EQ(DataRegister(), 32);
    EXPECT_EQ(form->State.DataLatch, 32);
    EXPECT_EQ(form->State.Motor1Phase, 2);
    EXPECT_EQ(form->Shape1[5]->backColor(), ui::LitColor);
    EXPECT_EQ(form->Shape1[1]->backColor(), ui::UnlitColor);
    EXPECT_TRUE(AllFlagsClear());
}

// A control-line load while a reader runs stops it, and its exit steps undo the load on the
// port: the control register ends at ControlIdle while ControlLatch and the load's indicator
// and buttons still show the line on.
TEST_F(RunLoops, AControlLoadDuringAReaderIsUndoneByItsExitSteps) {
    for (int reader : {panel::cmd::ReadStart, panel::cmd::ThermometerOn}) {
        SCOPED_TRACE(reader);
        if (form->State.ControlLatch != 0)
            Click(panel::cmd::ControlLineOff(0));  // C0 "OFF" from the case before
        const std::size_t before = port->writes.size();
        ClickAtRead(1, panel::cmd::ControlLineOn(0));  // C0 "ON"
        Run(reader);
        EXPECT_EQ(WritesSince(before), (std::vector<PortWrite>{{890, 43}, {890, 10}, {890, 11}}));
        EXPECT_EQ(ControlRegister(), port::ControlIdle);
        EXPECT_EQ(form->State.ControlLatch, 1);
        EXPECT_EQ(form->Shape2[0]->backColor(), ui::LitColor);
        EXPECT_FALSE(form->Command(panel::cmd::ControlLineOn(0))->isEnabled());
        EXPECT_TRUE(form->Command(panel::cmd::ControlLineOff(0))->isEnabled());
        EXPECT_EQ(port->reads, reader == panel::cmd::ReadStart ? 1u : 2u);
        EXPECT_TRUE(AllFlagsClear());
    }
}

// ---- nesting depth ----

TEST_F(RunLoops, LoopsNestToTheCapAndAStartClickBeyondItBeeps) {
    for (int n = 1; n < panel::MaxLoopDepth; ++n)
        ClickAtRead(static_cast<std::size_t>(n), panel::cmd::ThermometerOn);
    int depthAtTheCap = 0;
    AtRead(panel::MaxLoopDepth, [&] {  // the first read of the loop at the cap
        PostClick(panel::cmd::ThermometerOn);
        PostAfterPumps(0, [&] { depthAtTheCap = panel::LoopLevel::Depth(); });
        PostClick(panel::cmd::MotorStop);
    });
    Run(panel::cmd::ThermometerOn);
    EXPECT_EQ(depthAtTheCap, panel::MaxLoopDepth);
    EXPECT_EQ(platform.beeps, 1);
    EXPECT_EQ(WrittenSinceLoad(890).size(), 2u * panel::MaxLoopDepth);  // 43s in, 11s out
    EXPECT_EQ(port->reads, static_cast<std::size_t>(panel::MaxLoopDepth));
    EXPECT_EQ(panel::LoopLevel::Depth(), 0);
    EXPECT_EQ(ControlRegister(), port::ControlIdle);
}

// Beyond the cap a start click changes nothing: no flag, no text, no port access.
TEST_F(RunLoops, AStartClickBeyondTheCapChangesNothing) {
    for (int refused : StartButtons) {
        SCOPED_TRACE(refused);
        const int beeps = platform.beeps;
        // Thermometers nested to one below the cap, and the monitor innermost, at the cap.
        for (int n = 1; n < panel::MaxLoopDepth - 1; ++n)
            ClickAtRead(static_cast<std::size_t>(n), panel::cmd::ThermometerOn);
        ClickAtRead(panel::MaxLoopDepth - 1, panel::cmd::ReadStart);
        struct Seen {
            Flags flags;
            QString activity;
            QString label6;
            std::size_t accesses;
        };
        Seen before{}, after{};
        auto look = [this] {
            return Seen{FlagsNow(), form->ActivityPanel(), form->Label(6)->caption(),
                        port->writes.size() + port->reads};
        };
        AtRead(panel::MaxLoopDepth, [&] {  // the monitor's first read
            PostAfterPumps(0, [&] { before = look(); });
            PostClick(refused);
            PostAfterPumps(0, [&] { after = look(); });
            PostClick(panel::cmd::MotorStop);
        });
        Run(panel::cmd::ThermometerOn);
        EXPECT_EQ(platform.beeps, beeps + 1);
        EXPECT_EQ(after.flags, (Flags{0, -1, -1}));
        EXPECT_EQ(after.flags, before.flags);
        EXPECT_EQ(after.activity, "IN Datos &378");
        EXPECT_EQ(after.label6, before.label6);
        EXPECT_EQ(after.accesses, before.accesses);
        EXPECT_EQ(panel::LoopLevel::Depth(), 0);
    }
    EXPECT_TRUE(WrittenSinceLoad(888).empty());
}

// Clicks on all six start buttons in turn, one at each port access of whichever loop is
// innermost: the first 200 nest, the rest beep, and one "Stop" unwinds them all.
TEST_F(RunLoops, TenThousandRapidStartClicksNestToTheCapAndUnwind) {
    constexpr int Clicks = 10000;
    int posted = 1;
    int deepest = 0;
    auto clickNext = [&] {
        deepest = std::max(deepest, panel::LoopLevel::Depth());
        if (posted < Clicks) {
            PostClick(StartButtons[posted++ % 6]);
        } else if (posted++ == Clicks) {
            PostClick(panel::cmd::MotorStop);
        }
    };
    onEveryWrite = clickNext;
    onEveryRead = clickNext;
    Run(StartButtons[0]);
    EXPECT_EQ(deepest, panel::MaxLoopDepth);
    EXPECT_EQ(platform.beeps, Clicks - panel::MaxLoopDepth);
    EXPECT_EQ(panel::LoopLevel::Depth(), 0);
    EXPECT_TRUE(AllFlagsClear());
    EXPECT_EQ(ControlRegister(), port::ControlIdle);
    EXPECT_TRUE(platform.runtimeErrors.empty());
}

// ---- the end of the program at depth ----

// "Salir" and the close box end the program from inside nested loops, before any loop runs its
// exit steps. (The real EndProgram never returns; here it records and the test unwinds after.)
TEST_F(RunLoops, SalirAndTheCloseBoxEndTheProgramAtDepthWithoutExitSteps) {
    struct AtEnd {
        int status = -1;
        int depth = 0;
        std::size_t writes = 0;
        std::uint8_t control = 0;
    };
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Salir");
        AtEnd end;
        ui::SetPlatformHooks(
            {{},
             [&](int status) {
                 end = {status, panel::LoopLevel::Depth(), port->writes.size(), ControlRegister()};
                 form->State.MotorRun = form->State.ReadRun = form->State.ThermoRun = 0;
             },
             {},
             {}});
        if (closeBox) form->show();
        ClickAtRead(1, panel::cmd::ReadStart);    // nested in the thermometer
        ClickAtRead(2, panel::cmd::Motor2Right);  // nested in the monitor
        std::size_t lastCoil = 0;
        AtWrite(3, [&] {  // the motor's first coil
            lastCoil = port->writes.size();
            if (closeBox) {
                QMetaObject::invokeMethod(form.get(), "close", Qt::QueuedConnection);
            } else {
                PostClick(panel::cmd::Exit);
            }
        });
        Run(panel::cmd::ThermometerOn);
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.depth, 3);
        EXPECT_EQ(end.writes, lastCoil);                // nothing written after the coil
        EXPECT_EQ(end.control, port::ControlReadMode);  // no reader's exit steps ran
    }
}

// ---- timers ----

TEST_F(RunLoops, TimerTicksComeInsideTheLoopsPumps) {
    for (int start : {panel::cmd::Motor1Right, panel::cmd::ReadStart, panel::cmd::ThermometerOn}) {
        SCOPED_TRACE(start);
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        int ticks = 0;
        int depth = 0;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            depth = panel::LoopLevel::Depth();
            if (++ticks == 3) form->Command(panel::cmd::MotorStop)->click();
        });
        AtPass(start, 1, [&] { timer.start(); });
        Run(start);
        EXPECT_EQ(ticks, 3);
        EXPECT_EQ(depth, 1);
    }
}
