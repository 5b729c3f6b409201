// Thermometer: the byte read as the height of the bar, the start and exit steps around the loop,
// and how it holds a motor run or the input monitor it was started in.

#include "tests/support/loop_fixture.h"

using testing_support::LoopTest;
using testing_support::PortWrite;

class Thermometer : public LoopTest {};

TEST_F(Thermometer, TheBarShowsTheByteReadAndDropsToZeroAtTheEnd) {
    for (int v : {0, 37, 255}) {
        SCOPED_TRACE(v);
        port->sim.SetDip(static_cast<port::Byte>(v));
        int bar = -1;
        QString caption;
        ui::VbColor back = 0;
        AtRead(2, [&] {
            bar = form->ProgressBar1->value();
            caption = form->Label(17)->caption();
            back = form->Label(17)->backColor();
            PostClick(panel::cmd::ThermometerStop);
        });
        Run(panel::cmd::ThermometerOn);
        EXPECT_EQ(bar, v);
        EXPECT_EQ(caption, "ON");
        EXPECT_EQ(back, ui::LitColor);
        EXPECT_EQ(form->ProgressBar1->value(), 0);
        EXPECT_EQ(form->Label(17)->caption(), "OFF");
        EXPECT_EQ(form->Label(17)->backColor(), ui::UnlitColor);
        EXPECT_EQ(ControlRegister(), port::ControlIdle);
    }
    EXPECT_EQ(form->ProgressBar1->maximum(), 255);
    EXPECT_EQ(form->ProgressBar1->orientation(), Qt::Vertical);
    EXPECT_EQ(
        WritesSince(),
        (std::vector<PortWrite>{{890, 43}, {890, 11}, {890, 43}, {890, 11}, {890, 43}, {890, 11}}));
    EXPECT_EQ(form->ActivityPanel(), "");  // the thermometer does not write it
}

// "ON" during a motor run clears no flag: the motor is held, standing still with the lines
// switched to input, and once the thermometer has returned it finishes its pass without a write.
TEST_F(Thermometer, AMotorRunHeldByTheThermometerNeverStepsAgain) {
    port->sim.SetDip(0x3C);
    int motorRun = 0;
    std::uint8_t lines = 0;
    ClickAtWrite(1, panel::cmd::ThermometerOn);  // motor 1's first coil
    AtRead(1, [&] {
        motorRun = form->State.MotorRun;
        lines = port->sim.DataLines(0);
    });
    ClickAtRead(3, panel::cmd::ThermometerStop);
    Run(panel::cmd::Motor1Right);
    EXPECT_EQ(motorRun, -1);
    EXPECT_EQ(lines, 0x3C);
    EXPECT_EQ(WritesSince(), (std::vector<PortWrite>{{888, 1}, {890, 43}, {890, 11}}));
    EXPECT_EQ(form->State.Motor1Phase, 1);
    EXPECT_TRUE(AllFlagsClear());
}

// "ON" while the input monitor runs holds the monitor: its caption and indicators stay as they
// were until the thermometer ends, then it finishes its pass from the byte it had read.
TEST_F(Thermometer, TheMonitorHeldByTheThermometerKeepsItsDisplay) {
    port->sim.SetDip(0x05);
    const ui::VbColor background = ui::FromQColor(form->palette().color(QPalette::Base));
    ClickAtRead(1, panel::cmd::ThermometerOn);  // handled after the monitor's bit 0
    std::vector<std::pair<QString, ui::VbColor>> seen;
    auto look = [&] {
        seen.emplace_back(form->Label(6)->caption(), form->Shape3[10]->backColor());
    };
    AtRead(2, look);
    AtRead(3, [&] {
        look();
        port->sim.SetDip(0);
        PostClick(panel::cmd::ThermometerStop);
    });
    Run(panel::cmd::ReadStart);
    const std::pair<QString, ui::VbColor> held{"ON Lectura =5", background};  // bit 2 not yet set
    EXPECT_EQ(seen, (std::vector<std::pair<QString, ui::VbColor>>{held, held}));
    EXPECT_EQ(port->reads, 3u);
    EXPECT_EQ(ControlRegister(), port::ControlIdle);
    EXPECT_EQ(form->Label(6)->caption(), "OFF");
}

// After a port selection during a run the thermometer reads the new port and closes it, and the
// old port keeps ControlReadMode.
TEST_F(Thermometer, ReadsAndClosesThePortSelectedAtThatMoment) {
    AtRead(1, [&] {
        form->Option(3)->setChecked(true);
        Click(panel::cmd::SelectPort);  // "Seleccion de Puerto"
    });
    ClickAtRead(2, panel::cmd::ThermometerStop);
    Run(panel::cmd::ThermometerOn);
    EXPECT_EQ(WritesSince(), (std::vector<PortWrite>{{890, 43}, {634, 11}}));
    EXPECT_EQ(port->sim.RegistersOf(0).control, port::ControlReadMode);
}
