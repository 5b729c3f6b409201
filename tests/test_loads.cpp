// Data-line loads, control-line loads and port selection.

#include <random>

#include "panel/data_lines.h"
#include "tests/support/panel_fixture.h"

using panel::ControlLines;
using panel::DataLines;
using testing_support::PanelTest;

namespace {

// Returns a control number that can go straight to Click() or form->Command(). The line indexes
// the table with no range check, so callers pass 0 to 7 for data lines and 0 to 3 for control
// lines.
int DataOn(int line) {
    return DataLines[line].onButton;
}
int DataOff(int line) {
    return DataLines[line].offButton;
}
int ControlOn(int line) {
    return ControlLines[line].onButton;
}
int ControlOff(int line) {
    return ControlLines[line].offButton;
}

}  // namespace

// Tests of the load buttons and port selection, run against a recording port. Each test begins
// with an empty write list, so the counts, "last write" and "nothing written" checks cover only
// what its own clicks cause.
class LoadsTest : public PanelTest {
  protected:
    // The base set-up runs first because the list it leaves behind is the one cleared here.
    // Without the clear, earlier writes would break checks such as the exact count of four or an
    // empty list.
    void SetUp() override {
        PanelTest::SetUp();
        port->writes.clear();
    }
    // Selects an option and applies it with "Seleccion de Puerto".
    void SelectPort(int option) {
        // Checking the option alone does not move the base; the button click applies it.
        form->Option(option)->setChecked(true);
        Click(panel::cmd::SelectPort);
    }
    // Gives the latest byte written to an address, or -1 when there is none. No byte equals -1, so
    // a missing write fails the comparison instead of calling back() on an empty vector.
    int LastWrite(std::uint16_t address) const {
        const std::vector<int> v = port->ValuesAt(address);
        return v.empty() ? -1 : v.back();
    }
};

TEST_F(LoadsTest, DataClicksWriteTheWholeLatch) {
    struct Step {
        int command;
        int written;
    };
    // The latch carries over from step to step: D0 adds 1, D7 adds 128 to make 129, D0 off leaves
    // 128 and D7 off leaves 0.
    const Step steps[] = {{DataOn(0), 1}, {DataOn(7), 129}, {DataOff(0), 128}, {DataOff(7), 0}};
    for (const Step& s : steps) {
        Click(s.command);
        EXPECT_EQ(LastWrite(888), s.written) << "Command" << s.command;
        EXPECT_EQ(form->State.DataLatch, s.written);
    }
    EXPECT_EQ(port->writes.size(), 4u);  // one write per click, nothing to the control register
}

TEST_F(LoadsTest, DataClickPaintsItsIndicatorAndSwapsItsPair) {
    Click(DataOn(2));
    EXPECT_EQ(form->Shape1[2]->backColor(), ui::LitColor);
    EXPECT_FALSE(form->Command(DataOn(2))->isEnabled());
    EXPECT_TRUE(form->Command(DataOff(2))->isEnabled());
    EXPECT_EQ(form->ActivityPanel(), "OUT Datos &378");
    Click(DataOff(2));
    EXPECT_EQ(form->Shape1[2]->backColor(), ui::UnlitColor);
    EXPECT_TRUE(form->Command(DataOn(2))->isEnabled());
    EXPECT_FALSE(form->Command(DataOff(2))->isEnabled());
}

TEST_F(LoadsTest, AllEightOnMake255) {
    for (int n = 0; n < 8; ++n) Click(DataOn(n));
    EXPECT_EQ(form->State.DataLatch, 255);
    EXPECT_EQ(LastWrite(888), 255);
    for (int n = 0; n < 8; ++n) {
        EXPECT_FALSE(form->Command(DataOn(n))->isEnabled());
        EXPECT_TRUE(form->Command(DataOff(n))->isEnabled());
    }
}

TEST_F(LoadsTest, OffClicksLeaveTheActivityText) {
    form->SetActivityPanel("M. Step Der &378");
    Click(DataOn(1));
    // Set again because the ON click just before replaced the text with its own. The two control
    // clicks below are covered by the same final check, so a control ON must leave the text alone
    // too.
    form->SetActivityPanel("M. Step Der &378");
    Click(DataOff(1));
    Click(ControlOn(0));
    Click(ControlOff(0));
    EXPECT_EQ(form->ActivityPanel(), "M. Step Der &378");
}

TEST_F(LoadsTest, ControlClicksWriteTheLatchThroughTheInversionMask) {
    struct Step {
        int command;
        int written;
        int latch;
    };
    // The byte written is the latch XOR 11, while the latch itself keeps the plain sum of the
    // lines. For example C0 and C2 on give latch 5, and 5 XOR 11 is 14; with C3 added the latch is
    // 13 and the byte 6.
    const Step steps[] = {{ControlOn(0), 10, 1},
                          {ControlOn(2), 14, 5},
                          {ControlOn(3), 6, 13},
                          {ControlOn(1), 4, 15},
                          {ControlOff(3), 12, 7}};
    for (const Step& s : steps) {
        Click(s.command);
        EXPECT_EQ(LastWrite(890), s.written) << "Command" << s.command;
        EXPECT_EQ(form->State.ControlLatch, s.latch);
    }
    EXPECT_TRUE(port->ValuesAt(888).empty());
    EXPECT_EQ(form->Shape2[3]->backColor(), ui::UnlitColor);
    EXPECT_EQ(form->Shape2[1]->backColor(), ui::LitColor);
}

// With one line on and then off the latch is back at 0, and 0 XOR 11 is 11. Each round therefore
// leaves the state the next one starts from.
TEST_F(LoadsTest, OnThenOffOfAnyControlLineEndsOnIdle) {
    for (int k = 0; k < 4; ++k) {
        Click(ControlOn(k));
        Click(ControlOff(k));
        EXPECT_EQ(LastWrite(890), 11) << "C" << k;
        EXPECT_TRUE(form->Command(ControlOn(k))->isEnabled());
        EXPECT_FALSE(form->Command(ControlOff(k))->isEnabled());
    }
}

// Which flags each load button clears: all three, except the OFF of D3, which spares ThermoRun.
TEST_F(LoadsTest, LoadClicksClearTheRunFlags) {
    std::vector<int> buttons;
    for (const auto& d : DataLines) buttons.insert(buttons.end(), {d.onButton, d.offButton});
    for (const auto& c : ControlLines) buttons.insert(buttons.end(), {c.onButton, c.offButton});
    for (int command : buttons) {
        // A disabled button ignores its click, which would leave the flags set and fail the checks
        // below for the wrong reason.
        if (!form->Command(command)->isEnabled()) {
            // Bring the pair to the state in which this button is enabled.
            for (const auto& d : DataLines) {
                if (d.offButton == command) Click(d.onButton);
            }
            for (const auto& c : ControlLines) {
                if (c.offButton == command) Click(c.onButton);
            }
        }
        // Set only after the pair has been prepared, since the preparing ON click clears flags
        // itself.
        form->State.MotorRun = form->State.ReadRun = form->State.ThermoRun = panel::True;
        Click(command);
        EXPECT_EQ(form->State.MotorRun, panel::False) << "Command" << command;
        EXPECT_EQ(form->State.ReadRun, panel::False) << "Command" << command;
        EXPECT_EQ(form->State.ThermoRun, command == 8 ? panel::True : panel::False)
            << "Command" << command;
    }
}

// Adding D0 to a latch of 255 gives 256, and taking D5 from a latch of 0 gives -32; neither fits
// in a byte. Both raise error 6, Overflow, before the latch or the port changes.
TEST_F(LoadsTest, AnOverflowIsARuntimeErrorWithLatchAndPortUnchanged) {
    // The paired enabling prevents this in use; force a latch that disagrees with the buttons.
    form->State.DataLatch = 255;
    form->State.ThermoRun = panel::True;
    Click(DataOn(0));
    EXPECT_EQ(platform.runtimeErrors, std::vector<int>{6});
    EXPECT_EQ(form->State.DataLatch, 255);
    EXPECT_TRUE(port->writes.empty());
    // Steps before the arithmetic have run: the text, the flags, the ON button disabled.
    EXPECT_EQ(form->ActivityPanel(), "OUT Datos &378");
    EXPECT_EQ(form->State.ThermoRun, panel::False);
    EXPECT_FALSE(form->Command(DataOn(0))->isEnabled());
    // OFF is enabled only after the arithmetic, so the failed click leaves both buttons of the
    // pair disabled.
    EXPECT_FALSE(form->Command(DataOff(0))->isEnabled());

    form->State.DataLatch = 0;
    // D5 is off, so its OFF button is disabled and has to be enabled by hand for the click to
    // reach the handler.
    form->Command(DataOff(5))->setEnabled(true);
    Click(DataOff(5));
    EXPECT_EQ(platform.runtimeErrors, (std::vector<int>{6, 6}));
    EXPECT_EQ(form->State.DataLatch, 0);
    EXPECT_TRUE(port->writes.empty());
}

// Here 300 plus 1 gives 301, and 301 XOR 11 is 294, too large for a byte. Unlike the data latch,
// the control latch keeps its new value after the error.
TEST_F(LoadsTest, AControlByteOutsideAByteIsARuntimeError) {
    form->State.ControlLatch = 300;
    Click(ControlOn(0));
    EXPECT_EQ(platform.runtimeErrors, std::vector<int>{6});
    EXPECT_EQ(form->State.ControlLatch, 301);  // the latch changes before the byte is formed
    EXPECT_TRUE(port->writes.empty());
}

TEST_F(LoadsTest, PortSelectionSetsTheBaseAndTheTexts) {
    struct Case {
        int option;
        int base;
        const char* label;
        const char* panel;
    };
    // LPT1 comes last because it is the port in use at the start, so selecting it proves a real
    // switch back.
    const Case cases[] = {
        {2, 956, "LPT=2  &H 3BC", "LPT=2  &H 3BC"},
        {3, 632, "LPT=3  &H 278", "LPT=3  &H 278"},
        {1, 888, "LPT=1  &H 378", "LPT=1  &H 378"},
    };
    for (const Case& c : cases) {
        SelectPort(c.option);
        EXPECT_EQ(form->State.PortBase, c.base);
        EXPECT_EQ(form->Label(4)->text(), c.label);
        EXPECT_EQ(form->PortPanel(), c.panel);
    }
    EXPECT_TRUE(port->writes.empty());  // switching ports writes nothing
}

TEST_F(LoadsTest, ApplyingLpt1AtStartChangesOnlyThePanelsAmpersands) {
    EXPECT_EQ(form->PortPanel(), "LPT=1  &&H 378");
    Click(panel::cmd::SelectPort);
    EXPECT_EQ(form->State.PortBase, 888);
    EXPECT_EQ(form->Label(4)->caption(), "LPT=1  &&H 378");
    EXPECT_EQ(form->PortPanel(), "LPT=1  &H 378");
}

TEST_F(LoadsTest, ChoosingAnOptionWithoutTheButtonChangesNothing) {
    form->Option(3)->setChecked(true);
    EXPECT_EQ(form->State.PortBase, 888);
    Click(DataOn(0));
    EXPECT_EQ(LastWrite(888), 1);
}

TEST_F(LoadsTest, NoOptionSelectedLeavesEverythingAsItWas) {
    // Qt does not let the checked button of an exclusive group be unchecked, so exclusivity is
    // turned off first to reach the state with no option chosen.
    form->Option(1)->setAutoExclusive(false);
    form->Option(1)->setChecked(false);
    Click(panel::cmd::SelectPort);
    EXPECT_EQ(form->State.PortBase, 888);
    EXPECT_EQ(form->PortPanel(), "LPT=1  &&H 378");
}

// The latches belong to the panel, not to a port, so they survive a selection. Data goes 1 on
// LPT1, 1 + 2 = 3 at 956, then 3 - 1 = 2 at 632. Control bytes go to the base plus 2: 8 XOR 11 = 3
// at 958, then 0 XOR 11 = 11 at 634.
TEST_F(LoadsTest, LaterClicksGoToTheSelectedPortAndTextsKeep378) {
    Click(DataOn(0));  // LPT1 gets 1
    SelectPort(2);
    Click(DataOn(1));
    Click(ControlOn(3));
    SelectPort(3);
    Click(DataOff(0));
    Click(ControlOff(3));
    EXPECT_EQ(port->ValuesAt(888), std::vector<int>{1});
    EXPECT_EQ(port->ValuesAt(956), std::vector<int>{3});
    EXPECT_EQ(port->ValuesAt(958), std::vector<int>{3});
    EXPECT_EQ(port->ValuesAt(632), std::vector<int>{2});
    EXPECT_EQ(port->ValuesAt(634), std::vector<int>{11});
    EXPECT_EQ(form->ActivityPanel(), "OUT Datos &378");
    EXPECT_EQ(form->Frame(3)->caption(), "Lectura en el puerto &&H378 DATOS IN");
}

// Over long random click sequences the latches equal the sums of the lines that are on and
// exactly one button of each pair is enabled.
TEST_F(LoadsTest, RandomClicksKeepTheLatchesAndPairsConsistent) {
    // The fixed seed repeats the same click sequence on every run, so a failure can be reproduced.
    std::mt19937 random(20261222);
    std::vector<int> buttons;
    for (const auto& d : DataLines) buttons.insert(buttons.end(), {d.onButton, d.offButton});
    for (const auto& c : ControlLines) buttons.insert(buttons.end(), {c.onButton, c.offButton});
    buttons.push_back(panel::cmd::SelectPort);
    for (int i = 0; i < 3000; ++i) {
        const int command = buttons[random() % buttons.size()];
        if (command == panel::cmd::SelectPort)
            form->Option(1 + static_cast<int>(random() % 3))->setChecked(true);
        Click(command);  // a disabled button ignores the click, as on screen
        int dataSum = 0;
        for (const auto& d : DataLines) {
            // An enabled OFF button means its line is on, so the buttons give the expected sum
            // independently of the latch.
            const bool on = form->Command(d.offButton)->isEnabled();
            ASSERT_NE(on, form->Command(d.onButton)->isEnabled());
            if (on) dataSum += d.bit;
        }
        int controlSum = 0;
        for (const auto& c : ControlLines) {
            const bool on = form->Command(c.offButton)->isEnabled();
            ASSERT_NE(on, form->Command(c.onButton)->isEnabled());
            if (on) controlSum += c.bit;
        }
        ASSERT_EQ(form->State.DataLatch, dataSum);
        ASSERT_EQ(form->State.ControlLatch, controlSum);
    }
    EXPECT_TRUE(platform.runtimeErrors.empty());
    for (const auto& w : port->writes) {
        // These are the control registers of the three ports, each base plus 2. A latch of 0 to 15
        // XOR 11 stays within four bits, so a larger value would mean a stray bit.
        if (w.address == 890 || w.address == 958 || w.address == 634) {
            EXPECT_LE(w.value, 15);
        }
    }
}
