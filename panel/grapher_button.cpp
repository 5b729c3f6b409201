// "Graficador": opens the grapher window, modeless.

#include "panel/form1.h"

namespace panel {

void Form1::Command36_Click() {
    SetActivityPanel(QStringLiteral("Graficador"));
    if (openGrapher_) openGrapher_();
}

}  // namespace panel
