// Control-line loads: the four ON/OFF pairs of "Control de cargas pto. Control". ControlLatch
// holds the sum of the lines that are on; the byte written passes through the inversion mask so
// that a line that is on has its pin high.

#include "panel/data_lines.h"
#include "panel/form1.h"
#include "port/port.h"

namespace panel {

void Form1::ControlLineOn_Click(int line) {
    const ControlLineRow& c = ControlLines[line];
    State.ReadRun = False;
    State.ThermoRun = False;
    State.MotorRun = False;
    Command(c.onButton)->setEnabled(false);
    State.ControlLatch += c.bit;
    const port::Byte byte = port::ControlByte(State.ControlLatch);  // traps outside 0-255
    port::PortOut(port::ControlRegister(State.PortBase), byte);
    Shape2[static_cast<std::size_t>(line)]->setBackColor(ui::LitColor);
    Command(c.offButton)->setEnabled(true);
}

// The OFF click enables its ON button first and disables itself last.
void Form1::ControlLineOff_Click(int line) {
    const ControlLineRow& c = ControlLines[line];
    State.ReadRun = False;
    State.ThermoRun = False;
    State.MotorRun = False;
    Command(c.onButton)->setEnabled(true);
    State.ControlLatch -= c.bit;
    const port::Byte byte = port::ControlByte(State.ControlLatch);
    port::PortOut(port::ControlRegister(State.PortBase), byte);
    Shape2[static_cast<std::size_t>(line)]->setBackColor(ui::UnlitColor);
    Command(c.offButton)->setEnabled(false);
}

}  // namespace panel
