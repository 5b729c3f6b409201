// Thermometer: the input byte as the height of the vertical bar.

#include "panel/form1.h"

namespace panel {

void Form1::Command26_Click() {}

}  // namespace panel
