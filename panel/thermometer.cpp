// Thermometer: the input byte as the height of the vertical bar, 0 at the bottom, 255 at the top.

#include "panel/form1.h"
#include "panel/loop_level.h"
#include "port/port.h"
#include "ui/platform.h"

namespace panel {

void Form1::Command26_Click() {
    const LoopLevel level;
    if (!level) return;
    State.ThermoRun = True;
    port::PortOut(port::ControlRegister(State.PortBase), port::ControlReadMode);
    Label(17)->setBackColor(ui::LitColor);
    Label(17)->setCaption(QStringLiteral("ON"));
    while (State.ThermoRun != False) {
        ProgressBar1->setValue(port::PortIn(port::DataRegister(State.PortBase)));
        ui::PumpEvents();
    }
    Label(17)->setBackColor(ui::UnlitColor);
    Label(17)->setCaption(QStringLiteral("OFF"));
    port::PortOut(port::ControlRegister(State.PortBase), port::ControlIdle);
    ProgressBar1->setValue(0);
}

}  // namespace panel
