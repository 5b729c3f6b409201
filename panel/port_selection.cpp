// Port selection: "Seleccion de Puerto" applies the option chosen in "Seleccion de LPT". It sets
// PortBase and the two texts naming the port, and writes nothing to any port.

#include "panel/port_selection.h"

#include "panel/form1.h"
#include "port/registers.h"

namespace panel {
namespace {

struct PortOptionRow {
    int option;
    std::int16_t base;
    const char* prefix;  // ends in two blanks
};

const PortOptionRow PortOptions[] = {
    {1, port::LPT1Base, "LPT=1  "},
    {2, port::LPT2Base, "LPT=2  "},
    {3, port::LPT3Base, "LPT=3  "},
};

}  // namespace

QString PortText(const QString& prefix, const QString& ampersandH, std::int16_t base) {
    return prefix + ampersandH + QString::number(base, 16).toUpper();
}

void Form1::Command23_Click() {
    // The first selected option decides; with none selected the click changes nothing.
    const PortOptionRow* chosen = nullptr;
    for (const PortOptionRow& row : PortOptions) {
        if (Option(row.option)->isChecked()) {
            chosen = &row;
            break;
        }
    }
    if (!chosen) return;
    State.PortBase = chosen->base;
    const QString prefix = QString::fromLatin1(chosen->prefix);
    Label(4)->setCaption(PortText(prefix, QStringLiteral("&&H "), State.PortBase));
    SetPortPanel(PortText(prefix, QStringLiteral("&H "), State.PortBase));
}

}  // namespace panel
