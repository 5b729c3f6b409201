// Input monitor: "Lectura " shows the data lines as inputs, live, on the indicators over the
// 8-way DIP switch and as a decimal number in Label6.

#include "panel/form1.h"
#include "panel/loop_level.h"
#include "port/port.h"
#include "ui/language.h"
#include "ui/platform.h"

namespace panel {
namespace {

// The indicator of bit k of the byte read: Shape3(12) is D0, the rightmost switch, Shape3(5) D7.
constexpr int FirstBitIndicator = 5;
constexpr int BitIndicator(int bit) {
    return 12 - bit;
}

}  // namespace

void Form1::Command22_Click() {
    const LoopLevel level;
    if (!level) return;
    SetActivityPanel(ui::Tr("IN Datos &378"));
    State.MotorRun = False;
    Label(6)->setBackColor(ui::UnlitColor);
    Label(6)->setForeColor(ui::LitColor);
    Label(6)->setCaption(QStringLiteral("ON"));
    port::PortOut(port::ControlRegister(State.PortBase), port::ControlReadMode);
    State.ReadRun = True;
    while (State.ReadRun != False) {
        const port::Byte v = port::PortIn(port::DataRegister(State.PortBase));
        Label(6)->setCaption(ui::Tr("ON Lectura =") + QString::number(v));
        // A pump after each bit keeps the window live; a loop nested in one of them leaves the
        // rest of these bits to be set from this same v when it returns.
        for (int k = 0; k < 8; ++k) {
            const bool high = (v & (1u << k)) != 0;
            Shape3.at(BitIndicator(k))->setBackColor(high ? ui::LitColor : ui::UnlitColor);
            ui::PumpEvents();
        }
    }
    for (int i = FirstBitIndicator; i <= BitIndicator(0); ++i)
        Shape3.at(i)->setBackColor(ui::UnlitColor);
    Label(6)->setForeColor(ui::Black);
    port::PortOut(port::ControlRegister(State.PortBase), port::ControlIdle);
    Label(6)->setCaption(QStringLiteral("OFF"));
}

}  // namespace panel
