// Run loops and their stop flags: the three "Stop" buttons and the nesting count of the loops.

#include "panel/form1.h"
#include "panel/loop_level.h"
#include "ui/platform.h"

namespace panel {
namespace {

thread_local int depth = 0;

}  // namespace

LoopLevel::LoopLevel() : admitted_(depth < MaxLoopDepth) {
    if (admitted_) {
        ++depth;
    } else {
        ui::Beep();
    }
}

LoopLevel::~LoopLevel() {
    if (admitted_) --depth;
}

int LoopLevel::Depth() {
    return depth;
}

// Command18, Command24 and Command27: each stops every kind of loop, whichever frame it sits in.
// A loop sees its flag clear at its next test; nothing else changes here.
void Form1::Stop_Click() {
    State.MotorRun = False;
    State.ReadRun = False;
    State.ThermoRun = False;
}

}  // namespace panel
