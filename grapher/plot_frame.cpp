// The plot's coordinate frame and axes: the Load of the grapher and "Inicio".

#include "grapher/form2.h"
#include "port/port.h"

namespace grapher {

void Form2::Form_Load() {
    Timer1->stop();
    Timer1->Restart();  // nothing read before the Load is drawn
    Picture1->setScale({-11, 256}, {205, -15});
    State.PlotX = 0;
    State.GraphPort = port::LPT1Base;
    port::PortOut(port::DataRegister(State.GraphPort), 0);
    // The data lines become inputs, driven by whatever the board connects to them.
    port::PortOut(port::ControlRegister(State.GraphPort), port::ControlReadMode);
    State.PrevSample = 0;
}

// "Inicio". The bytes read before it are drawn first; the sweep then counts from x = 0 on the
// sampling thread too.
void Form2::Command1_Click() {
    Draw(Timer1->Restart());
    RestartPlot();
    Timer1->start();  // a running timer (the restart from within a tick) goes on as it is
}

// Every line names its start point, so nothing depends on where a print leaves the pen.
void Form2::RestartPlot(std::optional<double> atMs) {
    Picture1->cls();
    Picture1->line({-1, -2}, {200, -2}, XAxisColor);
    Picture1->line({0, -2}, {0, 256});
    for (int x = 0; x <= 200; x += 10) {
        Picture1->line({double(x), 5}, {double(x), -5}, TickColor);
        Picture1->printNumber(x);
    }
    for (int y = 0; y <= 255; y += 10) {
        Picture1->line({-3, double(y)}, {3, double(y)}, TickColor);
    }
    for (int y = 10; y <= 255; y += 10) {
        Picture1->line({-12, y + 4.0}, {-12, y + 4.0}, TickColor);  // moves the pen
        Picture1->printNumber(y);
    }
    State.PlotX = 0;
    BeginSweep(atMs);
}

}  // namespace grapher
