// Run loops and their stop flags: the three "Stop" buttons.

#include "panel/form1.h"

namespace panel {

void Form1::Stop_Click() {}

}  // namespace panel
