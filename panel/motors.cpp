// Stepper motor drive: "Control de Motores STEP" and the step-time scroll bar.

#include "panel/form1.h"

namespace panel {

void Form1::Command17_Click() {}
void Form1::Command19_Click() {}
void Form1::Command20_Click() {}
void Form1::Command21_Click() {}

// The step time: the bar's value (200-1000) times 1500, in 32 bits.
void Form1::VScroll1_Change() { State.StepDelay = static_cast<std::int32_t>(VScroll1->value()) * 1500; }
void Form1::VScroll1_Scroll() { State.StepDelay = static_cast<std::int32_t>(VScroll1->value()) * 1500; }

}  // namespace panel
