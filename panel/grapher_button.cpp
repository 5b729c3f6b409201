// "Graficador": opens the grapher window, modeless.

#include "panel/form1.h"
#include "ui/language.h"

namespace panel {

void Form1::Command36_Click() {
    SetActivityPanel(ui::Tr("Graficador"));
    if (openGrapher_) openGrapher_();
}

}  // namespace panel
