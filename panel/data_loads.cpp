// Data-line loads: the eight ON/OFF pairs of "Control de cargas independientes Puerto de DAtos".
// DataLatch holds the sum of the lines that are on, and every click writes the whole byte.

#include "panel/data_lines.h"
#include "panel/form1.h"
#include "port/port.h"
#include "ui/language.h"

namespace panel {

void Form1::DataLineOn_Click(int line) {
    const DataLineRow& d = DataLines[line];
    SetActivityPanel(ui::Tr("OUT Datos &378"));
    State.ReadRun = False;
    State.ThermoRun = False;
    State.MotorRun = False;
    Command(d.onButton)->setEnabled(false);
    State.DataLatch = rt::CheckedAdd(State.DataLatch, d.bit);  // a carry past 255 traps
    port::PortOut(port::DataRegister(State.PortBase), State.DataLatch);
    Shape1[static_cast<std::size_t>(line)]->setBackColor(ui::LitColor);
    Command(d.offButton)->setEnabled(true);
}

void Form1::DataLineOff_Click(int line) {
    const DataLineRow& d = DataLines[line];
    State.ReadRun = False;
    // The OFF button of D3 (Command8) leaves the thermometer running.
    if (d.offButton != cmd::D3Off) State.ThermoRun = False;
    State.MotorRun = False;
    Command(d.offButton)->setEnabled(false);
    State.DataLatch = rt::CheckedSub(State.DataLatch, d.bit);  // a borrow below 0 traps
    port::PortOut(port::DataRegister(State.PortBase), State.DataLatch);
    Shape1[static_cast<std::size_t>(line)]->setBackColor(ui::UnlitColor);
    Command(d.onButton)->setEnabled(true);
}

}  // namespace panel
