// Input monitor: "Lectura " shows the data lines as inputs, live.

#include "panel/form1.h"

namespace panel {

void Form1::Command22_Click() {}

}  // namespace panel
