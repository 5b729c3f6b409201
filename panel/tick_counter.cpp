// Tick counter: "Temporizador".

#include "panel/form1.h"

namespace panel {

void Form1::Command25_Click() {}
void Form1::Timer1_Timer() {}

}  // namespace panel
