#include "grapher/help_text.h"

namespace grapher {
namespace {

// Line by line, blanks included: the text box breaks them at its width.
const char* const HelpLines[] = {
    "Este proyecto debe ser conectado ",
    "a un ADC 0804  para  visualizar la ",
    "graficación.                                    ",
    " ",
    " Puedes simular un convertidor ",
    "analógico digital conecta la tarjeta ",
    "al puerto                                        ",
    "           ",
    "Paralelo, sube  los botones del ",
    "DIPSW(8) con esta acción ",
    "obtendrás todas las ",
    "combinaciones que es entregada ",
    "por un convertidor analógico ",
    "digital",
    " Para serrar esta Ventana ",
    "presiona el botón de ayuda",
};

}  // namespace

QString HelpText() {
    QString text;
    for (const char* line : HelpLines) text += QString::fromUtf8(line) + QStringLiteral("\r\n");
    return text;
}

}  // namespace grapher
