// Control-line loads: the four ON/OFF pairs of "Control de cargas pto. Control".

#include "panel/data_lines.h"
#include "panel/form1.h"

namespace panel {

void Form1::ControlLineOn_Click(int) {}
void Form1::ControlLineOff_Click(int) {}

}  // namespace panel
