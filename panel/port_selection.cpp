// Port selection: "Seleccion de Puerto" applies the option chosen in "Seleccion de LPT".

#include "panel/port_selection.h"

#include "panel/form1.h"

namespace panel {

QString PortText(const QString& prefix, const QString& ampersandH, std::int16_t base) {
    return prefix + ampersandH + QString::number(base, 16).toUpper();
}

void Form1::Command23_Click() {}

}  // namespace panel
