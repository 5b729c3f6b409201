// Sampling and the trace: the grapher's tick, "Regresar" and "Ayuda".

#include "grapher/form2.h"
#include "port/port.h"

namespace grapher {

// One sample per tick. The tick runs to its end without pumping events, the restart included.
void Form2::Timer1_Timer() {
    DrawSample(port::PortIn(port::DataRegister(State.GraphPort)), std::nullopt, false);
    Timer1->Follow(State.PlotX);
}

void Form2::CatchUp() {
    Draw(Timer1->Take());
}

void Form2::Draw(const std::vector<Sampler::Reading>& readings) {
    for (const Sampler::Reading& r : readings) {
        // A sweep held at the right edge shows nothing more (a byte read as the hold began).
        if (held_) break;
        DrawSample(r.value, r.ms, true);
    }
}

void Form2::DrawSample(port::Byte sample, std::optional<double> readMs, bool late) {
    State.Sample = sample;
    // A fall to 0 drops the pen: the segment runs along y = 0, with no falling edge.
    if (State.Sample == 0) State.PrevSample = 0;
    State.PlotX = rt::CheckedAdd(State.PlotX, 1);
    Label1->setCaption(QString::number(State.Sample));
    Picture1->line({State.PlotX - 1.0, double(State.PrevSample)},
                   {double(State.PlotX), double(State.Sample)}, TraceColor);
    State.PrevSample = State.Sample;
    Sweeps.Add(State.Sample, readMs);
    if (State.PlotX == 200) {
        if (singleSweep_) {
            EndOfSweep();  // "Barrido único": the sweep stays at the right edge
        } else if (late) {
            RestartPlot(readMs);
        } else {
            Command1_Click();
        }
    }
}

// "Regresar": the window is only hidden; its plot, Label1 and GrapherState stay.
// Every byte read before the click is drawn first; once the sampling has stopped none is read,
// so the port's last accesses are the two writes.
void Form2::Command2_Click() {
    Timer1->stop();
    CatchUp();
    SamplingStopped();
    port::PortOut(port::DataRegister(State.GraphPort), 0);
    // The data lines are outputs again and carry the 0 just written.
    port::PortOut(port::ControlRegister(State.GraphPort), port::ControlIdle);
    hide();
}

// "Ayuda": the help text stays read-only, readable but out of reach of the cursor.
void Form2::Command3_Click() {
    Text1->setHidden(!Text1->isHidden());
}

}  // namespace grapher
