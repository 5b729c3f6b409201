// Data-line loads: the eight ON/OFF pairs of "Control de cargas independientes Puerto de DAtos".

#include "panel/data_lines.h"
#include "panel/form1.h"

namespace panel {

void Form1::DataLineOn_Click(int) {}
void Form1::DataLineOff_Click(int) {}

}  // namespace panel
