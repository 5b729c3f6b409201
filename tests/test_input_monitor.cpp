// Input monitor: the byte read on Label6 and on the eight indicators over the DIP switch, the
// start and exit steps around the loop, a "Stop" after any bit, and a monitor nested in itself.

#include "tests/support/loop_fixture.h"

using testing_support::LoopTest;
using testing_support::PortWrite;
using testing_support::PostAfterPumps;

class InputMonitor : public LoopTest {
  protected:
    // The indicators of bits 0-7 of the byte read (Shape3(12) down to Shape3(5)).
    std::vector<ui::VbColor> BitIndicators() const {
        std::vector<ui::VbColor> colors;
        for (int bit = 0; bit < 8; ++bit) colors.push_back(form->Shape3[12 - bit]->backColor());
        return colors;
    }
    static std::vector<ui::VbColor> Showing(int v) {
        std::vector<ui::VbColor> colors;
        for (int bit = 0; bit < 8; ++bit)
            colors.push_back((v >> bit) & 1 ? ui::LitColor : ui::UnlitColor);
        return colors;
    }
    ui::VbColor Background() const { return ui::FromQColor(form->palette().color(QPalette::Base)); }

    void ExpectEnded() {
        EXPECT_EQ(BitIndicators(), Showing(0));
        EXPECT_EQ(form->Label(6)->caption(), "OFF");
        EXPECT_EQ(form->Label(6)->foreColor(), ui::Black);
        EXPECT_EQ(form->Label(6)->backColor(), ui::UnlitColor);
        EXPECT_EQ(ControlRegister(), port::ControlIdle);
        EXPECT_EQ(form->State.ReadRun, 0);
    }
};

TEST_F(InputMonitor, StartStepsSwitchTheLinesToInputBeforeTheFirstRead) {
    form->State.MotorRun = form->State.ThermoRun = -1;
    form->State.ControlLatch = 15;
    QString caption;
    ui::VbColor fore = 0, back = 0;
    AtRead(1, [&] {
        caption = form->Label(6)->caption();
        fore = form->Label(6)->foreColor();
        back = form->Label(6)->backColor();
        PostClick(panel::cmd::ReadStop);
    });
    Run(panel::cmd::ReadStart);
    EXPECT_EQ(form->ActivityPanel(), "IN Datos &378");
    EXPECT_EQ(caption, "ON");  // the first read comes before the first caption with a number
    EXPECT_EQ(fore, ui::LitColor);
    EXPECT_EQ(back, ui::UnlitColor);
    EXPECT_EQ(WritesSince(),
              (std::vector<PortWrite>{{890, 43}, {890, 11}}));  // whatever ControlLatch holds
    EXPECT_EQ(port->ValuesAt(888).size(),
              1u);  // only the Load's 0: the data register is not written
    EXPECT_EQ(form->State.ControlLatch, 15);
    ExpectEnded();
}

// Each pass shows the byte read: the caption's digits and one indicator per bit, D0 rightmost.
TEST_F(InputMonitor, ShowsTheByteReadOnTheCaptionAndTheIndicators) {
    struct Case {
        int v;
        const char* caption;
    };
    const Case cases[] = {{0, "ON Lectura =0"},
                          {5, "ON Lectura =5"},
                          {37, "ON Lectura =37"},
                          {128, "ON Lectura =128"},
                          {255, "ON Lectura =255"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        port->sim.SetDip(static_cast<port::Byte>(c.v));
        QString caption;
        std::vector<ui::VbColor> indicators;
        AtRead(2, [&] {  // the second pass begins: the first has shown its byte in full
            caption = form->Label(6)->caption();
            indicators = BitIndicators();
            PostClick(panel::cmd::ReadStop);
        });
        Run(panel::cmd::ReadStart);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(indicators, Showing(c.v));
        ExpectEnded();
    }
    EXPECT_EQ(form->Shape3[4]->backColor(), Background());  // the 5-way switch is never painted
}

// A "Stop" handled in the pump after bit k: the pass sets the rest of the bits from the same
// byte without reading again, then the exit steps turn all eight off.
TEST_F(InputMonitor, AStopAfterAnyBitEndsThePassThenTheLoop) {
    for (int k : {0, 3, 7}) {
        SCOPED_TRACE(k);
        port->sim.SetDip(0xFF);
        for (auto* s : form->Shape3) s->setBackColor(Background());
        const std::size_t reads = port->reads;
        std::vector<ui::VbColor> whenStopped;
        AtRead(1, [&, k] {
            port->sim.SetDip(0);  // a later read would see 0
            PostAfterPumps(k, [&] {
                whenStopped = BitIndicators();
                form->Command(panel::cmd::ReadStop)->click();
            });
        });
        Run(panel::cmd::ReadStart);
        std::vector<ui::VbColor> expected(8, Background());
        for (int bit = 0; bit <= k; ++bit) expected[static_cast<std::size_t>(bit)] = ui::LitColor;
        EXPECT_EQ(whenStopped, expected);
        EXPECT_EQ(port->reads - reads, 1u);
        ExpectEnded();
    }
}

// "Lectura " while the monitor runs nests a second monitor; after "Stop" the inner one turns
// the indicators off, the outer one finishes its pass from its older byte, lighting some again,
// and its own exit steps turn them all off.
TEST_F(InputMonitor, ANestedMonitorEndsFirstAndTheOuterEndsTheSame) {
    port->sim.SetDip(0xFF);
    std::vector<ui::VbColor> afterTheInnerEnded;
    ClickAtRead(1, panel::cmd::ReadStart);  // handled after the outer's bit 0
    ClickAtRead(2, panel::cmd::ReadStop);   // handled after the inner's bit 0
    AtWrite(3, [&] {                        // the inner's ControlIdle
        AtRead(1, [] { ADD_FAILURE() << "the outer monitor read again"; });
        PostAfterPumps(0, [&] { afterTheInnerEnded = BitIndicators(); });  // the outer's next pump
    });
    Run(panel::cmd::ReadStart);
    EXPECT_EQ(afterTheInnerEnded, Showing(0x02));  // the outer has set bit 1 again
    EXPECT_EQ(WritesSince(), (std::vector<PortWrite>{{890, 43}, {890, 43}, {890, 11}, {890, 11}}));
    ExpectEnded();
}

// PortBase is read at each access: after a port selection the monitor reads the new port and
// writes its closing ControlIdle there, and the old port keeps ControlReadMode.
TEST_F(InputMonitor, ReadsAndClosesThePortSelectedAtThatMoment) {
    AtRead(1, [&] {
        form->Option(2)->setChecked(true);
        Click(panel::cmd::SelectPort);  // "Seleccion de Puerto"
    });
    ClickAtRead(2, panel::cmd::ReadStop);
    Run(panel::cmd::ReadStart);
    EXPECT_EQ(WritesSince(), (std::vector<PortWrite>{{890, 43}, {958, 11}}));
    EXPECT_EQ(port->sim.RegistersOf(0).control, port::ControlReadMode);
}
